/*
 * Turns a component tree into a component stream and back, with meta objects deciding which
 * properties take part. The writer opens a root entry holding the resource version, WriteObject
 * recurses through the children, and DumpInto closes the root and converts the buffered binary to
 * text. The reader normalises its source to binary and takes the version from the root, then
 * ReadObject builds the tree, fixes up references and runs Loaded. Both sides keep the meta object
 * at hand in a current or parent pointer that scope guards put back, so nested calls and
 * exceptions leave it as it was.
 */
#include "components/storage/meta_stream.h"

#include "common/format.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/classes/collection.h"
#include "platform/core/messages.h"
#include "platform/sysutils/strutils.h"
#include "platform/textform/textform.h"

namespace Quorvelutils {

using namespace Quorvelcube;
using vcl::TReader;

namespace {

constexpr const char* MetaDataObjectType = "TMetaDataObject";
constexpr const char* VersionProperty = "Version";
// TInternalReader::Error recognises this message by its wording: it must start with "property" and
// contain "does not exist", in any letter case. Rewording it would stop ignore_unknown_properties
// from working.
constexpr const char* SPropertyDoesNotExist = "Property '%s' does not exist in '%s'.";

// Joins the component's own state with the separate object_state of a TQuorvelComponent, so a
// writing flag set in either place counts.
bool being_written(const vcl::TComponent* component) {
    vcl::TComponentState state = component->ComponentState();
    if (auto* q = dynamic_cast<const TQuorvelComponent*>(component)) state = state + q->object_state();
    return state.Contains(vcl::csWriting);
}

// The integer tags that may stand before a collection item; read_collection_items uses this to
// tell such a number from the item's list.
bool is_int_tag(vcl::TValueType t) {
    return t == vcl::vaInt8 || t == vcl::vaInt16 || t == vcl::vaInt32;
}

// Puts a value back on every exit.
template <class T> class Restore {
public:
    // Keeps a reference, so the guarded variable must outlive the guard. Guards in one scope
    // unwind in reverse order of declaration, which several callers depend on.
    explicit Restore(T& ref) : ref_(ref), saved_(ref) {}
    ~Restore() { ref_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& ref_;
    T saved_;
};

class PropPathRestore {
public:
    // The path is reached through a getter and setter, so Restore cannot hold it. saved() lets the
    // caller build new paths from the original one while the writer's path changes.
    explicit PropPathRestore(vcl::TWriter* writer) : writer_(writer), saved_(writer->PropPath()) {}
    ~PropPathRestore() { writer_->SetPropPath(saved_); }
    PropPathRestore(const PropPathRestore&) = delete;
    PropPathRestore& operator=(const PropPathRestore&) = delete;
    const std::string& saved() const noexcept { return saved_; }

private:
    vcl::TWriter* writer_;
    std::string saved_;
};

class RootRestore {
public:
    // Keeps the filer's root while ReadObjectProperties points it at another object's owner.
    explicit RootRestore(vcl::TFiler* filer) : filer_(filer), saved_(filer->Root()) {}
    ~RootRestore() { filer_->SetRoot(saved_); }
    RootRestore(const RootRestore&) = delete;
    RootRestore& operator=(const RootRestore&) = delete;

private:
    vcl::TFiler* filer_;
    vcl::TComponent* saved_;
};

} // namespace

// ---- writing ----

TInternalWriter::TInternalWriter(TQuorvelMetaWriter* owner)
    : vcl::TWriter(memory_stream.get(), vcl::FilerBufferSize), owner_(owner) {}

void TInternalWriter::DefineProperty(const std::string& name, vcl::TReaderProc read_data,
                                     vcl::TWriterProc write_data, bool has_data) {
    // The filter works only inside WriteDefinedProperties; at depth 0 everything passes, including
    // the Version property written while the owner is still being constructed. The test uses the
    // full path: with prefix_ "A." and name "B" it asks for "A.B".
    if (filter_depth_ > 0 && (!has_data || !owner_->IsPropertyStored(prefix_ + name))) return;
    Restore<std::string> prefix(prefix_);
    // Properties defined from within this one's write procedure are checked under its path, so
    // after "A.B" a nested "C" is looked up as "A.B.C".
    prefix_ += name + ".";
    vcl::TWriter::DefineProperty(name, std::move(read_data), std::move(write_data), has_data);
}

void TInternalWriter::write_stored_properties(vcl::TPersistent* instance) {
    owner_->write_stored_properties(instance);
}

TQuorvelMetaWriter::TQuorvelMetaWriter(bool with_cube_data)
    : writer_(vcl::Create<TInternalWriter>(this)), with_cube_data_(with_cube_data) {
    // Writes the root's header and its property list only. The root's child list stays open, so
    // each later WriteObject call adds a child to it, until DumpInto ends it.
    write_object_header(MetaDataObjectType, std::string());
    std::string version = TStorageHelper::convert(get_res_version());
    TStorageHelper helper;
    helper.DefineProperty(writer_.get(), VersionProperty, version, true);
    writer_->WriteListEnd();
}

TQuorvelMetaWriter::~TQuorvelMetaWriter() = default;

uint32_t TQuorvelMetaWriter::get_res_version() {
    return TStorageHelper::GetCurrentResourceVersion();
}

void TQuorvelMetaWriter::write_object_header(const std::string& type_name, const std::string& name) {
    // The signature belongs once at the very start, so it is tied to position 0 and later objects
    // get just their type name and name.
    if (writer_->Position() == 0) writer_->WriteSignature();
    writer_->WriteStr(type_name);
    writer_->WriteStr(name);
}

void TQuorvelMetaWriter::WriteObject(vcl::TObject* object) {
    if (!object) NullArgument();
    // The meta type is chosen for the same version that the root's Version property records, and
    // the reader looks types up by that recorded version.
    TQuorvelMetaObject::TMetaObjectPtr meta = TQuorvelMetaObject::GetMetaObject(get_res_version(), object);
    if (!meta) return;
    // Declared after meta, so current_ is put back before the meta object it points to is
    // destroyed. It also brings the parent back once a child has been written.
    Restore<TQuorvelMetaObject*> current(current_);
    current_ = meta.get();
    writer_->SetRoot(meta->Owner());
    WriteMetaObject();
}

// An object is its header, a property list and a child list, each list with its own end marker.
// Both markers are written even when the lists are empty, because ReadObjectProperties and
// ReadObjectChildren each consume one.
void TQuorvelMetaWriter::WriteMetaObject() {
    TQuorvelMetaObject* meta = current_;
    write_object_header(meta->GetObjectTypeName(), meta->GetObjectName());
    WriteObjectProperties();
    writer_->WriteListEnd();
    meta->enum_children([this](vcl::TObject* child) { WriteObject(child); });
    writer_->WriteListEnd();
}

void TQuorvelMetaWriter::WriteObjectProperties() {
    auto* instance = dynamic_cast<vcl::TPersistent*>(current_->object());
    // An object that is not a TPersistent gets an empty property list; the caller still ends that
    // list.
    if (!instance) return;
    TStateGuard guard(current_, {vcl::csWriting});
    WriteObjectProperties(instance, current_->GetStoredPropNames(action()));
}

void TQuorvelMetaWriter::WriteObjectProperties(vcl::TPersistent* instance,
                                               const TQuorvelMetaObject::TStoredNames* names) {
    // A null list means no restriction, which differs from an empty list: the latter writes no
    // published properties and still filters the defined ones.
    if (!names) {
        write_stored_properties(instance);
        return;
    }
    for (const std::string& name : *names) {
        vcl::PPropInfo prop = vcl::GetPropInfo(instance, name);
        // A listed name that the class does not publish is passed over without an error.
        if (prop && vcl::IsStoredProp(instance, prop)) write_property(instance, prop);
    }
    WriteDefinedProperties(instance);
}

void TQuorvelMetaWriter::WriteDefinedProperties(vcl::TPersistent* instance) {
    // A counter put back by the guard, so the filter is switched off again even if a write
    // procedure throws.
    Restore<int> depth(writer_->filter_depth_);
    ++writer_->filter_depth_;
    TStorageHelper::DefineProperties(instance, writer_.get());
}

bool TQuorvelMetaWriter::IsPropertyStored(const std::string& path) {
    // Without a current meta object there is nothing to filter by, so every path counts as stored.
    return !current_ || current_->IsPropertyStored(path, action());
}

// Writes by the class's own property list instead of the meta type's names. Sub-objects and
// collection items come through here; their defined properties are still filtered when the call
// happens inside WriteDefinedProperties.
void TQuorvelMetaWriter::write_stored_properties(vcl::TPersistent* instance) {
    for (vcl::PPropInfo prop : vcl::GetPropList(instance->ClassType()))
        if (vcl::IsStoredProp(instance, prop)) write_property(instance, prop);
    TStorageHelper::DefineProperties(instance, writer_.get());
}

void TQuorvelMetaWriter::write_property(vcl::TPersistent* instance, vcl::PPropInfo prop) {
    switch (prop->Kind()) {
    case vcl::tkEnumeration:
        write_enum_property(instance, prop);
        return;
    case vcl::tkClass:
        write_class_property(instance, prop);
        return;
    // Method properties are left out without an error.
    case vcl::tkMethod:
        return;
    default:
        writer_->WriteProperty(instance, prop);
    }
}

void TQuorvelMetaWriter::write_enum_property(vcl::TPersistent* instance, vcl::PPropInfo prop) {
    if (!prop->HasSetter) return;
    const int64_t value = vcl::GetOrdProp(instance, prop);
    // Checked on the 64-bit value before anything is written, so a bad value leaves no
    // half-written property. With a range of 0 to 2, a value of 5 throws, and the error carries
    // the path from prefix_ plus the property name.
    if (value < prop->PropType->MinValue || value > prop->PropType->MaxValue)
        throw EOLAPCubeWrite(ERR_METADATA_ENUM_RANGE,
                             {static_cast<int32_t>(value), writer_->prefix_ + prop->Name});
    writer_->WriteProperty(instance, prop);
}

void TQuorvelMetaWriter::write_class_property(vcl::TPersistent* instance, vcl::PPropInfo prop) {
    vcl::TObject* object = vcl::GetObjectProp(instance, prop);
    if (!object) return;
    auto* component = dynamic_cast<vcl::TComponent*>(object);
    // A component that is not a subcomponent is a reference to something living elsewhere: just
    // its name is written, and only if the property can be set again on reading. Subcomponents and
    // other persistent objects belong to the instance and are written in place.
    if (component && !component->ComponentStyle().Contains(vcl::csSubComponent)) {
        if (!prop->HasSetter) return;
        // A reference is resolved by name, so an unnamed component must be given one before the
        // identifier is written.
        const std::string name = TQuorvelMetaObject::EnsureComponentName(component);
        writer_->write_prop_name(prop->Name);
        writer_->WriteIdent(name);
        return;
    }
    if (auto* persistent = dynamic_cast<vcl::TPersistent*>(object)) {
        write_object_property(prop, persistent);
        return;
    }
    writer_->WriteProperty(instance, prop);
}

// Flattens a sub-object into dotted names. Two paths advance together: PropPath goes into the
// stream, while prefix_ serves the stored-path filter and error texts. For property "B" under "A."
// both become "A.B.".
void TQuorvelMetaWriter::write_object_property(vcl::PPropInfo prop, vcl::TPersistent* object) {
    Restore<std::string> prefix(writer_->prefix_);
    PropPathRestore path(writer_.get());
    writer_->prefix_ += prop->Name + ".";
    writer_->SetPropPath(path.saved() + prop->Name + ".");
    auto* component = dynamic_cast<vcl::TComponent*>(object);
    // A component not yet flagged as writing goes through the emulator, whose callback returns to
    // write_stored_properties for the actual output. One already being written takes the direct
    // route below.
    if (component && !being_written(component)) {
        TWriterEmulator emulator([this](vcl::TPersistent* o, int32_t) { write_stored_properties(o); }, 0);
        emulator.WriteComponent(component);
        return;
    }
    write_stored_properties(object);
    if (auto* collection = dynamic_cast<vcl::TCollection*>(object)) {
        // The collection's own properties went out under "A.B."; the item list needs the bare name
        // "A.B", so the path steps back first. It is then cleared because names inside an item are
        // relative to that item, while prefix_ goes on as "A.B.Items[].".
        writer_->SetPropPath(path.saved());
        writer_->write_prop_name(prop->Name);
        writer_->SetPropPath(std::string());
        writer_->prefix_ += "Items[].";
        write_collection_items(collection);
    }
}

void TQuorvelMetaWriter::write_collection_items(vcl::TCollection* collection) {
    // The tag opens the item list, each item is a list of its own, and the last end marker closes
    // the collection. No index is written before an item.
    writer_->WriteValue(vcl::vaCollection);
    for (int i = 0; i < collection->Count(); ++i) {
        writer_->WriteListBegin();
        write_stored_properties(collection->Items(i));
        writer_->WriteListEnd();
    }
    writer_->WriteListEnd();
}

void TQuorvelMetaWriter::DumpInto(vcl::TStream* stream) {
    if (!stream) NullArgument();
    // Ends the root's child list left open by the constructor. The order matters: the buffer must
    // be flushed before the memory stream is rewound and converted, or the tail would be missing.
    writer_->WriteListEnd();
    writer_->FlushBuffer();
    vcl::TMemoryStream* memory = writer_->memory();
    memory->SetPosition(0);
    vcl::ObjectBinaryToText(memory, stream);
    writer_->SetPosition(0);
}

// ---- reading ----

TInternalReader::TInternalReader(TQuorvelMetaReader* owner, TStreamProvider* source)
    : detail::SourceHolder(source), vcl::TReader(source, vcl::FilerBufferSize), owner_(owner) {}

// A true result makes read_property carry on after the error, false makes it rethrow. With the
// switch on, other messages give false without asking the base class.
bool TInternalReader::Error(const std::string& message) {
    if (owner_->ignore_unknown_properties) {
        const std::string lower = vcl::LowerCase(message);
        return lower.rfind("property", 0) == 0 && lower.find("does not exist", 1) != std::string::npos;
    }
    return vcl::TReader::Error(message);
}

vcl::TComponent* TInternalReader::read_collection_component() {
    return owner_->read_collection_component();
}

TStreamProvider* TQuorvelMetaReader::prepare_source(vcl::TStream* stream) {
    if (!stream) NullArgument();
    switch (vcl::TestStreamFormat(stream)) {
    case vcl::sofBinary:
        return vcl::Create<TStreamProvider>(stream, false);
    case vcl::sofText: {
        vcl::TOwned<vcl::TMemoryStream> binary(vcl::Create<vcl::TMemoryStream>());
        try {
            vcl::ObjectTextToBinary(stream, binary.get());
        } catch (const vcl::EParserError&) {
            throw EOLAPCubeRead(ERR_METADATA_TEXT_FMT);
        } catch (const vcl::EReadError&) {
            throw EOLAPCubeRead(ERR_METADATA_TEXT_FMT);
        }
        // The conversion leaves the position at the end, so the provider would find nothing to
        // read without this.
        binary->SetPosition(0);
        // The provider is created with its owning flag set, and the local pointer lets go only
        // afterwards, so the memory stream is freed if creation throws.
        auto* source = vcl::Create<TStreamProvider>(binary.get(), true);
        binary.release();
        return source;
    }
    default:
        throw EOLAPCubeRead(ERR_METADATA_STREAM_FMT);
    }
}

TQuorvelMetaReader::TQuorvelMetaReader(vcl::TStream* stream, vcl::TComponent* owner)
    : reader_(vcl::Create<TInternalReader>(this, prepare_source(stream))), owner_(owner) {
    reader_->ReadSignature();
    ReadMetaDataObject();
}

TQuorvelMetaReader::~TQuorvelMetaReader() {
    while (!read_.empty()) read_.pop_back();
}

// Stops after the root's property list, leaving the reader at its child list, where ReadObject
// picks up the tree. The root's name is read and dropped, and properties other than Version are
// skipped.
void TQuorvelMetaReader::ReadMetaDataObject() {
    TReader::TNestingLevel level(*reader_);
    vcl::TFilerFlags flags;
    int child_pos = 0;
    reader_->ReadPrefix(flags, child_pos);
    const std::string type_name = reader_->ReadStr();
    reader_->ReadStr();
    if (type_name != MetaDataObjectType)
        throw EOLAPCubeRead(ERR_METAOBJ_BADOBJECT, {type_name, std::string(MetaDataObjectType)});
    while (!reader_->EndOfList()) {
        const std::string name = reader_->ReadStr();
        if (vcl::SameText(name, VersionProperty))
            version_ = TStorageHelper::convert(TStorageHelper::ReadStringValue(reader_.get()));
        else
            TStorageHelper::SkipPropertyValue(reader_.get());
    }
    reader_->ReadListEnd();
}

vcl::TObject* TQuorvelMetaReader::ReadObject(vcl::TObject* root) {
    reader_->BeginReferences();
    vcl::TObject* result = nullptr;
    try {
        TQuorvelMetaObject::TMetaObjectPtr root_meta =
            root ? TQuorvelMetaObject::GetMetaObject(version_, root) : nullptr;
        TQuorvelMetaObject* meta = ReadMetaObject(root_meta.release());
        // References can point forward to objects read later, so they are resolved once the whole
        // tree exists, and Loaded runs only after that.
        reader_->FixupReferences();
        for (size_t i = 0; i < read_.size(); ++i) read_[i]->Loaded();
        // The meta object belongs to read_, so the component is taken from it before read_ is
        // emptied.
        result = meta ? meta->object() : nullptr;
    } catch (...) {
        reader_->EndReferences();
        while (!read_.empty()) read_.pop_back();
        throw;
    }
    reader_->EndReferences();
    while (!read_.empty()) read_.pop_back();
    return result;
}

TQuorvelMetaObject* TQuorvelMetaReader::ReadMetaObject(TQuorvelMetaObject* given) {
    TQuorvelMetaObject::TMetaObjectPtr meta(given);
    TReader::TNestingLevel level(*reader_);
    vcl::TFilerFlags flags;
    int child_pos = 0;
    reader_->ReadPrefix(flags, child_pos);
    const std::string type_name = reader_->ReadStr();
    const std::string name = reader_->ReadStr();
    if (!meta) {
        // The parent's meta type is asked first, so it can supply its own kind of child; the
        // registry for the stream's version is the fallback.
        if (parent_) meta = parent_->GetMetaObject(type_name);
        if (!meta) meta = TQuorvelMetaObject::GetMetaObject(version_, type_name);
        if (!meta) {
            if (!skip_unknown_objects) throw EOLAPCubeRead(ERR_METADATA_UNKNOWN_OBJ, {type_name});
            // The header has been consumed by now, so only the object's lists are skipped.
            // SkipObject would read a second header.
            SkipObjectData();
            return nullptr;
        }
    }
    TQuorvelMetaObject* m = meta.get();
    // Stored before its contents are read, so parents precede children in read_ and the raw
    // pointer m stays valid until ReadObject empties it.
    read_.push_back(std::move(meta));
    if (!m->object()) {
        m->set_object(m->create_object(owner_));
        // A created object, or one that came with its meta object, takes the name from the stream.
        // A root given by the caller keeps its own.
        m->set_object_name(name);
    } else if (!given) {
        m->set_object_name(name);
    }
    m->set_object_state(m->get_object_state() + vcl::TComponentState{vcl::csLoading});
    ReadObjectProperties(m);
    ReadObjectChildren(m);
    // Attached only after its properties and children have been read. For the outermost object
    // parent_ is null.
    if (!m->set_parent_object(parent_)) m->invalid_parent(parent_);
    return m;
}

void TQuorvelMetaReader::ReadObjectProperties(TQuorvelMetaObject* meta) {
    RootRestore root(reader_.get());
    // The root is the meta object's owner while its properties are read, and the guard puts the
    // previous one back before the children follow.
    reader_->SetRoot(meta->Owner());
    TStateGuard guard(meta, {vcl::csReading});
    meta->InitBeforeReading();
    while (!reader_->EndOfList()) ReadObjectProperty(meta);
    reader_->ReadListEnd();
}

void TQuorvelMetaReader::ReadObjectProperty(TQuorvelMetaObject* meta) {
    Restore<TQuorvelMetaObject*> current(reader_->current_);
    reader_->current_ = meta;
    // Filtering applies at this level only; collection items are read unfiltered because the
    // property holding them has already passed.
    read_property(meta->object(), true);
}

void TQuorvelMetaReader::ReadObjectChildren(TQuorvelMetaObject* meta) {
    Restore<TQuorvelMetaObject*> parent(parent_);
    parent_ = meta;
    while (!reader_->EndOfList()) ReadMetaObject(nullptr);
    reader_->ReadListEnd();
}

// Reads the header itself, then skips the lists. Together with SkipObjectData it recurses through
// the subtree, creating nothing.
void TQuorvelMetaReader::SkipObject() {
    TReader::TNestingLevel level(*reader_);
    vcl::TFilerFlags flags;
    int child_pos = 0;
    reader_->ReadPrefix(flags, child_pos);
    reader_->ReadStr();
    reader_->ReadStr();
    SkipObjectData();
}

void TQuorvelMetaReader::SkipObjectData() {
    while (!reader_->EndOfList()) {
        reader_->ReadStr();
        TStorageHelper::SkipPropertyValue(reader_.get());
    }
    reader_->ReadListEnd();
    while (!reader_->EndOfList()) SkipObject();
    reader_->ReadListEnd();
}

void TQuorvelMetaReader::read_property(vcl::TObject* instance, bool filtered) {
    TInternalReader* r = reader_.get();
    const std::string name = r->ReadStr();
    TResolvedPath path{instance, nullptr, name};
    try {
        path = resolve_property_path(instance, name);
    } catch (const vcl::EPropertyError&) {
        // An unresolvable path is no error yet: the full name goes back to the original instance,
        // whose defined properties may know it.
        path = TResolvedPath{instance, nullptr, name};
    }
    // A published property that the meta type does not store is not read
    // (a file must not set, say, where a cube takes its data from): it is
    // offered to the defined properties like any unknown name.
    if (filtered && path.prop && r->current_) {
        // Only the first segment is checked, so "A.B.C" is allowed when "A" is stored.
        const std::string top = name.substr(0, name.find('.'));
        if (!r->current_->IsPropertyStored(top, TQuorvelMetaObject::pa_store_data))
            path = TResolvedPath{instance, nullptr, name};
    }
    r->SetPropName(path.name);
    try {
        auto* reached = dynamic_cast<vcl::TPersistent*>(path.instance);
        if (reached && path.prop) {
            read_property_value(reached, path.prop);
            return;
        }
        auto* target = reached ? reached : dynamic_cast<vcl::TPersistent*>(instance);
        if (target) TStorageHelper::DefineProperties(target, r);
        // A defined property that takes the value clears PropName, so a name still set means
        // nobody read it. The value is skipped before the throw to leave the reader at the next
        // name, which lets reading continue if Error swallows the exception.
        if (!r->PropName().empty()) {
            TStorageHelper::SkipPropertyValue(r);
            r->SetPropName(std::string());
            throw vcl::EReadError(
                vorn::format_to_string(SPropertyDoesNotExist, name.c_str(), instance->ClassName().c_str()));
        }
    } catch (const vcl::EReadError& e) {
        if (!r->Error(e.Message())) throw;
    }
}

void TQuorvelMetaReader::read_property_value(vcl::TPersistent* instance, vcl::PPropInfo prop) {
    TInternalReader* r = reader_.get();
    if (prop->Kind() == vcl::tkClass && r->NextValue() == vcl::vaCollection) {
        auto* collection = dynamic_cast<vcl::TCollection*>(vcl::GetObjectProp(instance, prop));
        if (!collection) r->PropValueError();
        // Consumes the collection tag that NextValue only peeked at, leaving the reader at the
        // first item.
        r->ReadValue();
        read_collection_items(collection);
        return;
    }
    ReadPublishedValue(r, instance, prop);
}

void TQuorvelMetaReader::read_collection_items(vcl::TCollection* collection) {
    TInternalReader* r = reader_.get();
    TReader::TNestingLevel level(*r);
    collection->BeginUpdate();
    try {
        // The stream's items replace those already present; they are not merged.
        collection->Clear();
        while (!r->EndOfList()) {
            // An item may be preceded by a number; it is read and dropped, so items keep the order
            // of the stream.
            if (is_int_tag(r->NextValue())) r->ReadInteger();
            vcl::TCollectionItem* item = collection->Add();
            r->ReadListBegin();
            while (!r->EndOfList()) read_property(item, false);
            r->ReadListEnd();
        }
        r->ReadListEnd();
    } catch (...) {
        collection->EndUpdate();
        throw;
    }
    collection->EndUpdate();
}

vcl::TComponent* TQuorvelMetaReader::read_collection_component() {
    // Held in a local declared before the guards, so parent_ is back to its old value before this
    // meta object is destroyed.
    TQuorvelMetaObject::TMetaObjectPtr parent_meta =
        TQuorvelMetaObject::GetMetaObject(version_, reader_->Parent());
    Restore<TQuorvelMetaObject*> parent(parent_);
    Restore<vcl::TComponent*> owner(owner_);
    // When the reader's Parent has no meta type, the object whose properties are being read serves
    // as parent.
    parent_ = parent_meta ? parent_meta.get() : reader_->current_;
    owner_ = reader_->Owner();
    TQuorvelMetaObject* meta = ReadMetaObject(nullptr);
    return meta ? dynamic_cast<vcl::TComponent*>(meta->object()) : nullptr;
}

} // namespace Quorvelutils
