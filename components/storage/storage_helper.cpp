/*
 * Reads and writes the parts of component streams that go beyond plain published properties:
 * renamed or skipped entries, dotted sub-properties, collections and encoded strings. On a reader
 * the current property name acts as a token: whoever consumes the value clears it, and a name
 * still set means nothing has taken the value. Renames and nested objects share one route, in
 * which read_renamed resolves a dotted target and then fills the published property found or asks
 * the reached object's defined properties. Writers carry a path prefix instead, which
 * PropPathGuard puts back after a nested write.
 */
#include "components/storage/storage_helper.h"

#include <span>

#include "common/format.h"
#include "components/foundation/component_version.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_struct.h"
#include "components/storage/stream_faces.h"
#include "platform/classes/graphics.h"
#include "platform/core/messages.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using vcl::TReader;
using vcl::TWriter;

namespace {

constexpr const char* SItemData = "__ItemData__";
constexpr const char* SItemEnd = "__ItemEnd__";
constexpr const char* SRenamedPrefix = "renamed_";
constexpr const char* SErrorRenaming = "Error renaming property '%s' to '%s'.";
constexpr const char* SInvalidPath = "Invalid property path '%s' at '%s'";
constexpr size_t MaxSubPropertyName = 255;

// Colour names that the class library's own colour map lacks.
constexpr vcl::TIdentMapEntry ExtraColors[] = {
    {0x0000001E, "clHotLight"},
    {0x0000001F, "clGradientActiveCaption"},
    {0x0000001C, "clGradientInactiveCaption"},
    {0x0000001D, "clMenuHighlight"},
    {static_cast<int32_t>(0x8000001Eu), "clMenuBar"},
    {0x00C0DCC0, "clMoneyGreen"},
    {0x00F0CAA6, "clSkyBlue"},
    {0x00F0FBFF, "clCream"},
    {0x00A4A0A0, "clMedGray"},
    {0x20000000, "clDefault"},
};

bool is_int_tag(vcl::TValueType t) {
    return t == vcl::vaInt8 || t == vcl::vaInt16 || t == vcl::vaInt32;
}

// TQuorvelComponent keeps a second set of states beside ComponentState. The two are joined here,
// so csWriting in either one counts.
bool is_being_written(const vcl::TComponent* component) {
    vcl::TComponentState state = component->ComponentState();
    if (auto* q = dynamic_cast<const Quorvelcube::TQuorvelComponent*>(component))
        state = state + q->object_state();
    return state.Contains(vcl::csWriting);
}

// WriteObject, WriteCollection and WriteComponentCollection store properties through here, so a
// writer that also implements TStoredPropertiesWriter decides what is stored in all three.
void write_properties(TWriter* writer, vcl::TPersistent* instance) {
    if (auto* stored = dynamic_cast<TStoredPropertiesWriter*>(writer))
        stored->write_stored_properties(instance);
    else
        writer->WriteProperties(instance);
}

[[noreturn]] void rename_error(const std::string& old_name, const std::string& new_name) {
    throw vcl::Exception(vorn::format_to_string(SErrorRenaming, old_name.c_str(), new_name.c_str()));
}

// Restores a writer's property path (and ancestor) on every exit.
class PropPathGuard {
public:
    explicit PropPathGuard(TWriter* writer)
        : writer_(writer), path_(writer->PropPath()), ancestor_(writer->Ancestor()) {}
    // Runs on a throw as well, so a failed nested write cannot leave its prefix on entries written
    // later. The path is held as a copy because the writer's own path changes while the guard
    // lives.
    ~PropPathGuard() {
        writer_->SetPropPath(path_);
        writer_->SetAncestor(ancestor_);
    }
    PropPathGuard(const PropPathGuard&) = delete;
    PropPathGuard& operator=(const PropPathGuard&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    TWriter* writer_;
    std::string path_;
    vcl::TPersistent* ancestor_;
};

bool read_renamed(TReader* reader, vcl::TPersistent* instance, const std::string& new_name,
                  const std::string& old_name) {
    // A rename map that leads back to itself would recurse without end.
    TReader::TNestingLevel level(*reader);
    const std::string current = reader->PropName();
    // An empty new name marks a dropped property. Its value still has to be consumed, or the
    // reader would take those bytes for the next property name.
    if (new_name.empty()) {
        TStorageHelper::SkipPropertyValue(reader);
        reader->SetPropName({});
        return true;
    }
    // Only the old name is replaced and the rest is kept: with old name TitleFont and new name
    // Title.Font, TitleFont.Color becomes Title.Font.Color. The start is limited to the length of
    // current so that substr cannot throw.
    const std::string target = new_name + current.substr(std::min(old_name.size(), current.size()));
    const TResolvedPath path = resolve_property_path(instance, target);
    auto* reached = dynamic_cast<vcl::TPersistent*>(path.instance);
    if (!reached) rename_error(old_name, new_name);
    if (path.prop) {
        vcl::PPropInfo prop = path.prop;
        // The definition uses the name from the stream, since the reader compares it with its
        // current name, which is still the old one. The callback stores the value in the property
        // reached under the new name.
        reader->DefineProperty(
            current, [reached, prop](TReader* r) { ReadPublishedValue(r, reached, prop); }, nullptr, false);
        return reader->PropName().empty();
    }
    // The target is the same entry on the same object, so asking its DefineProperties again would
    // only lead back here. The name stays set for others to take.
    if (reached == instance && path.name == current) return false;
    // The target is not a published property, so the object reached is asked as though the stream
    // held the new name. That name may still contain dots if the walk stopped early. If it is
    // still set afterwards, nothing took the value.
    reader->SetPropName(path.name);
    TStorageHelper::DefineProperties(reached, reader);
    if (!reader->PropName().empty()) rename_error(old_name, new_name);
    return true;
}

} // namespace

// The match must end at a segment boundary: TitleFont matches TitleFont.Color but not TitleFonts,
// where an s follows instead of a dot. An empty name would be a prefix of everything, so it
// matches nothing.
bool PropNameMatches(const std::string& name_read, const std::string& name) {
    if (name.empty() || name_read.size() < name.size()) return false;
    if (!vcl::SameText(std::string_view(name_read).substr(0, name.size()), name)) return false;
    return name_read.size() == name.size() || name_read[name.size()] == '.';
}

// For Font.Color the first pass looks up Font and moves to the object it holds; the second finds
// no more dots and looks up Color there. A null instance has no properties, so the path comes back
// unresolved without a throw.
TResolvedPath resolve_property_path(vcl::TObject* instance, const std::string& path) {
    TResolvedPath result;
    result.instance = instance;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            result.name = path.substr(start);
            result.prop = result.instance ? vcl::GetPropInfo(result.instance, result.name) : nullptr;
            return result;
        }
        const std::string segment = path.substr(start, dot - start);
        vcl::PPropInfo prop = result.instance ? vcl::GetPropInfo(result.instance, segment) : nullptr;
        if (!prop) {
            result.name = path.substr(start);
            result.prop = nullptr;
            return result;
        }
        vcl::TObject* next = prop->Category == vcl::TPropCategory::Object
                                 ? vcl::GetObjectProp(result.instance, prop)
                                 : nullptr;
        // A referenced component is stored by name, never through its
        // properties: a stream may not reach into it.
        if (auto* c = dynamic_cast<vcl::TComponent*>(next);
            c && !c->ComponentStyle().Contains(vcl::csSubComponent))
            next = nullptr;
        // Reached when the property holds null, is not of an object kind, or refers to a component
        // that is not a subcomponent. An unknown segment, handled above, does not throw because it
        // may still be a defined property.
        if (!next)
            throw vcl::EPropertyError(vorn::format_to_string(SInvalidPath, path.c_str(), segment.c_str()));
        result.instance = next;
        start = dot + 1;
    }
}

// Identifiers for integer properties are converted here rather than by the library, so that the
// names in ExtraColors work too. NextValue only looks at the tag, which leaves the value whole for
// whichever branch reads it.
void ReadPublishedValue(TReader* reader, vcl::TPersistent* instance, vcl::PPropInfo prop) {
    if (prop->Kind() == vcl::tkInteger && prop->HasSetter && reader->NextValue() == vcl::vaIdent) {
        vcl::SetOrdProp(instance, prop, TStorageHelper::ReadIdentValue(prop->PropType, reader));
        return;
    }
    reader->ReadPropValue(instance, prop);
}

// ---- versions ----

uint32_t TStorageHelper::GetCurrentResourceVersion() {
    return Quorvelcube::CurrentResourceVersion;
}

void TStorageHelper::InitVersions(std::string& version, uint32_t& resource_version) {
    Quorvelcube::InitComponentVersions(version, resource_version);
}

void TStorageHelper::ResetVersions(std::string& version, uint32_t& resource_version) {
    Quorvelcube::ResetComponentVersions(version, resource_version);
}

void TStorageHelper::DefineComponentVersion(vcl::TFiler* filer, std::string& version) {
    Quorvelcube::DefineComponentVersion(filer, version);
}

void TStorageHelper::DefineResourceVersion(vcl::TFiler* filer, uint32_t& resource_version) {
    Quorvelcube::DefineResourceVersion(filer, resource_version);
}

uint32_t TStorageHelper::convert(const std::string& text) {
    return Quorvelcube::PackVersion(text);
}

std::string TStorageHelper::convert(uint32_t packed) {
    return Quorvelcube::VersionText(packed);
}

// ---- typed defined properties ----

TStorageHelper::TStatus TStorageHelper::DefineProperty(vcl::TFiler* filer, const std::string& name,
                                                       int32_t& value, bool has_data) {
    // Reset first because neither callback may run. The filer calls them before its DefineProperty
    // returns, so the status describes this call and not an earlier one; a read that throws leaves
    // stNothing. Readers go by the name, and has_data matters to writers only.
    status_ = stNothing;
    filer->DefineProperty(
        name,
        [this, &value](TReader* r) {
            value = r->ReadInteger();
            status_ = stRead;
        },
        [this, &value](TWriter* w) {
            w->WriteInteger(value);
            status_ = stWritten;
        },
        has_data);
    return status_;
}

TStorageHelper::TStatus TStorageHelper::DefineProperty(vcl::TFiler* filer, const std::string& name,
                                                       std::string& value, bool has_data) {
    status_ = stNothing;
    filer->DefineProperty(
        name,
        [this, &value](TReader* r) {
            value = ReadStringValue(r);
            status_ = stRead;
        },
        [this, &value](TWriter* w) {
            w->WriteString(value);
            status_ = stWritten;
        },
        has_data);
    return status_;
}

TStorageHelper::TStatus TStorageHelper::DefineProperty(vcl::TFiler* filer, const std::string& name,
                                                       bool& value, bool has_data) {
    status_ = stNothing;
    filer->DefineProperty(
        name,
        [this, &value](TReader* r) {
            value = r->ReadBoolean();
            status_ = stRead;
        },
        [this, &value](TWriter* w) {
            w->WriteBoolean(value);
            status_ = stWritten;
        },
        has_data);
    return status_;
}

TStorageHelper::TStatus TStorageHelper::DefineProperty(vcl::TFiler* filer, const std::string& name,
                                                       vcl::TStrings* value, bool has_data) {
    status_ = stNothing;
    filer->DefineProperty(
        name,
        [this, value](TReader* r) {
            value->BeginUpdate();
            try {
                // The list tag is read before Clear, so a value of another type throws with the
                // old strings still in place. A failure further on leaves the strings read so far.
                r->ReadListBegin();
                value->Clear();
                vcl::TReader::TNestingLevel level(*r);
                while (!r->EndOfList()) value->Add(ReadStringValue(r));
                r->ReadListEnd();
            } catch (...) {
                value->EndUpdate();
                throw;
            }
            value->EndUpdate();
            status_ = stRead;
        },
        [this, value](TWriter* w) {
            w->WriteListBegin();
            for (int i = 0; i < value->Count(); ++i) w->WriteString(value->Get(i));
            w->WriteListEnd();
            status_ = stWritten;
        },
        has_data);
    return status_;
}

bool TStorageHelper::ReadProperty(vcl::TFiler* filer, const std::string& name, int32_t& value,
                                  const vcl::TTypeInfo* type) {
    status_ = stNothing;
    filer->DefineProperty(
        name,
        [this, &value, type](TReader* r) {
            value = r->NextValue() == vcl::vaIdent ? ReadIdentValue(type, r) : r->ReadInteger();
            status_ = stRead;
        },
        nullptr, false);
    return status_ == stRead;
}

// ---- old properties ----

bool TStorageHelper::IgnoreProperty(vcl::TFiler* filer, const std::string& name) {
    auto* reader = dynamic_cast<TReader*>(filer);
    if (!reader || !vcl::SameText(reader->PropName(), name)) return false;
    SkipPropertyValue(reader);
    reader->SetPropName({});
    return true;
}

bool TStorageHelper::ReadRenamedProperty(vcl::TFiler* filer, vcl::TPersistent* instance,
                                         const TRenamePropMap* map) {
    auto* reader = dynamic_cast<TReader*>(filer);
    if (!reader || !map) return false;
    // The first match decides, even if read_renamed then returns false. Since Font also matches
    // Font.Color, a pair for Font.Color takes effect only when it stands before the pair for Font.
    for (; map->OldName; ++map) {
        if (PropNameMatches(reader->PropName(), map->OldName))
            return read_renamed(reader, instance, map->NewName ? map->NewName : "", map->OldName);
    }
    return false;
}

bool TStorageHelper::ReadRenamedProperty(vcl::TFiler* filer, vcl::TPersistent* instance,
                                         const std::string& new_name, const std::string& old_name) {
    auto* reader = dynamic_cast<TReader*>(filer);
    if (!reader || !PropNameMatches(reader->PropName(), old_name)) return false;
    return read_renamed(reader, instance, new_name, old_name);
}

// ---- nested objects ----

void TStorageHelper::WriteObject(vcl::TFiler* filer, vcl::TPersistent* instance, const std::string& name) {
    auto* writer = dynamic_cast<TWriter*>(filer);
    if (!writer || !instance) return;
    PropPathGuard guard(writer);
    // The trailing dot makes the path a prefix: with an empty outer path and the name Font, the
    // sub-property Color is stored as Font.Color.
    writer->SetPropPath(guard.path() + name + ".");
    auto* component = dynamic_cast<vcl::TComponent*>(instance);
    // The emulator has no access to the real writer; only the callback does, and it passes on
    // properties. No component header therefore reaches the stream for a nested component.
    if (component && !is_being_written(component)) {
        TWriterEmulator emulator(
            [writer](vcl::TPersistent* object, int32_t) { write_properties(writer, object); }, 0);
        emulator.WriteComponent(component);
    } else {
        write_properties(writer, instance);
    }
}

bool TStorageHelper::ReadObject(vcl::TFiler* filer, vcl::TPersistent* instance, const std::string& name) {
    auto* reader = dynamic_cast<TReader*>(filer);
    if (!reader) return false;
    const std::string current = reader->PropName();
    if (!PropNameMatches(current, name)) return false;
    // An entry with the bare name has no sub-property to go to. Its value is consumed although the
    // result is false, so a caller can tell the skip only by the empty property name.
    if (current.size() == name.size()) {
        SkipPropertyValue(reader);
        reader->SetPropName({});
        return false;
    }
    const std::string part = current.substr(name.size() + 1, MaxSubPropertyName);
    // Font.Color is passed on as a rename from renamed_Color to Color, which reuses the path walk
    // of read_renamed. The prefix keeps the two names different; if they were equal, a defined
    // property such as Strings would count as a rename onto itself and be left unread.
    const std::string renamed = SRenamedPrefix + part;
    reader->SetPropName(renamed);
    const bool read = ReadRenamedProperty(reader, instance, part, renamed);
    if (!read && reader->PropName() == renamed) reader->SetPropName(current);
    return read;
}

// ---- collections and owned components ----

void TStorageHelper::WriteCollection(vcl::TCollection* collection, TWriter* writer) {
    PropPathGuard guard(writer);
    // Names inside an item are relative to that item, so the outer prefix must not be put before
    // them.
    writer->SetPropPath({});
    writer->WriteValue(vcl::vaCollection);
    if (collection) {
        for (int i = 0; i < collection->Count(); ++i) {
            writer->WriteListBegin();
            write_properties(writer, collection->Items(i));
            writer->WriteListEnd();
        }
    }
    writer->WriteListEnd();
}

bool TStorageHelper::CollectionsEqual(vcl::TCollection* a, vcl::TComponent* owner_a, vcl::TCollection* b,
                                      vcl::TComponent* owner_b) {
    return vcl::CollectionsEqual(a, b, owner_a, owner_b);
}

void TStorageHelper::WriteComponentCollection(TWriter* writer, const TComponentEnumerator& next) {
    PropPathGuard guard(writer);
    writer->SetPropPath({});
    writer->WriteValue(vcl::vaCollection);
    while (vcl::TComponent* component = next ? next() : nullptr) {
        writer->WriteListBegin();
        TWriterEmulator emulator(
            [writer, component](vcl::TPersistent* object, int32_t) {
                writer->WriteStr(SItemData);
                writer->WriteString(component->ClassName());
                writer->WriteStr(component->ClassName());
                writer->WriteStr({});
                write_properties(writer, object);
                writer->WriteStr(SItemEnd);
                // Only the tag is written, and the end marker that follows can serve as its value
                // byte, 0. SkipCollection can thus pass over an item as one plain property list:
                // the empty component name reads as a null value for the class name, and the
                // marker written after the callback ends the list. A component reader instead
                // takes the two markers as the ends of the properties and of the children.
                writer->WriteValue(vcl::vaInt8);
                writer->WriteListEnd();
            },
            0);
        emulator.WriteComponent(component);
        writer->WriteListEnd();
    }
    writer->WriteListEnd();
}

void TStorageHelper::ReadComponentCollection(TReader* reader, vcl::TComponent* owner, vcl::TComponent* parent,
                                             const TComponentReadProc& callback) {
    reader->CheckValue(vcl::vaCollection);
    TReader::TNestingLevel level(*reader);
    vcl::TComponent* old_owner = reader->Owner();
    vcl::TComponent* old_parent = reader->Parent();
    reader->SetOwner(owner);
    reader->SetParent(parent);
    try {
        while (!reader->EndOfList()) {
            reader->ReadListBegin();
            if (reader->ReadStr() != SItemData) throw Quorvelcube::EOLAPCubeRead(0);
            ReadStringValue(reader);
            vcl::TComponent* component;
            if (auto* meta = dynamic_cast<TCollectionComponentReader*>(reader))
                component = meta->read_collection_component();
            else
                component = reader->ReadComponent(nullptr);
            if (callback) callback(component);
        }
        reader->ReadListEnd();
    } catch (...) {
        // The reader stays in use after this call, so its owner and parent go back on a throw too;
        // components read later would otherwise be attached to the wrong ones.
        reader->SetOwner(old_owner);
        reader->SetParent(old_parent);
        throw;
    }
    reader->SetOwner(old_owner);
    reader->SetParent(old_parent);
}

void TStorageHelper::ReadComponentCollection(TReader* reader, vcl::TComponent* owner, vcl::TComponent* parent,
                                             vcl::TClass item_class) {
    ReadComponentCollection(reader, owner, parent, [item_class](vcl::TComponent* component) {
        if (component && item_class && !component->InheritsFrom(item_class))
            throw vcl::EReadError(Quorvelcube::OLAPException::format_message(
                Quorvelcube::ERR_METADATA_BAG_COMPCHILD, {item_class->ClassName(), component->ClassName()}));
    });
}

void TStorageHelper::ReadItemEnd(TReader* reader) {
    // Takes the tag alone and leaves the byte after it, which is the end marker of the component's
    // property list. Reading a whole integer here would swallow that marker.
    reader->CheckValue(vcl::vaInt8);
}

// ---- values ----

std::string TStorageHelper::ReadStringValue(TReader* reader) {
    switch (reader->NextValue()) {
    case vcl::vaString:
    case vcl::vaLString:
    case vcl::vaWString:
    case vcl::vaUTF8String:
        return reader->ReadString();
    default:
        PropertyValueError();
    }
}

int32_t TStorageHelper::ReadIdentValue(const vcl::TTypeInfo* type, TReader* reader) {
    const std::string ident = reader->ReadIdent();
    int32_t value = 0;
    // The type's own map is asked first, so ExtraColors adds names without overriding any. For the
    // colour type, clCream gives 0x00F0FBFF when that map lacks it.
    if (vcl::TIdentToInt map = vcl::FindIdentToInt(type); map && map(ident, value)) return value;
    if (type && vcl::SameType(type, vcl::TypeInfoTColor()) && vcl::IdentToInt(ident, value, ExtraColors))
        return value;
    PropertyValueError();
}

// Lists and collections are walked here so that the values inside them come back through this
// method. ReadValue consumes their tag first, because SkipList and SkipCollection start just after
// it.
void TStorageHelper::SkipPropertyValue(TReader* reader) {
    switch (reader->NextValue()) {
    case vcl::vaList:
        reader->ReadValue();
        SkipList(reader);
        return;
    case vcl::vaCollection:
        reader->ReadValue();
        SkipCollection(reader);
        return;
    default:
        reader->SkipValue();
    }
}

void TStorageHelper::SkipList(TReader* reader) {
    TReader::TNestingLevel level(*reader);
    while (!reader->EndOfList()) SkipPropertyValue(reader);
    reader->ReadListEnd();
}

void TStorageHelper::SkipCollection(TReader* reader) {
    TReader::TNestingLevel level(*reader);
    while (!reader->EndOfList()) {
        // An item may begin with an integer, which is passed over. WriteCollection writes none, so
        // its items start directly with the list tag.
        if (is_int_tag(reader->NextValue())) reader->SkipValue();
        reader->ReadListBegin();
        SkipProperties(reader);
    }
    reader->ReadListEnd();
}

void TStorageHelper::SkipProperties(TReader* reader) {
    while (!reader->EndOfList()) {
        reader->ReadStr();
        SkipPropertyValue(reader);
    }
    reader->ReadListEnd();
}

void TStorageHelper::PropertyValueError() {
    throw vcl::EReadError(vcl::msg::SInvalidPropertyValue);
}

void TStorageHelper::DefineProperties(vcl::TPersistent* instance, vcl::TFiler* filer) {
    auto* strings = dynamic_cast<vcl::TStrings*>(instance);
    if (strings && dynamic_cast<TReader*>(filer)) {
        // Goes through the string list overload, so that each element is read by ReadStringValue
        // in whichever encoding it has. An entry not named Strings stays unread, with the reader's
        // name still set.
        TStorageHelper helper;
        helper.DefineProperty(filer, "Strings", strings, false);
        return;
    }
    instance->DefineProperties(filer);
}

// The two results differ in form: a reader gives the full name, such as Font.Color, while a writer
// inside WriteObject gives only the prefix with its final dot.
std::string TStorageHelper::GetPropName(vcl::TFiler* filer) {
    if (auto* reader = dynamic_cast<TReader*>(filer)) return reader->PropName();
    if (auto* writer = dynamic_cast<TWriter*>(filer)) return writer->PropPath();
    return {};
}

void TStorageHelper::SetPropName(vcl::TFiler* filer, const std::string& name) {
    if (auto* reader = dynamic_cast<TReader*>(filer))
        reader->SetPropName(name);
    else if (auto* writer = dynamic_cast<TWriter*>(filer))
        writer->SetPropPath(name);
}

} // namespace Quorvelutils

namespace Quorvelutf8 {
std::string ReadStringValue(vcl::TReader* reader) {
    return Quorvelutils::TStorageHelper::ReadStringValue(reader);
}
} // namespace Quorvelutf8
