// The one place through which the library's components declare what they
// store in component streams beyond their published properties: the version
// stamps "CVer" and "RVer", typed defined properties bound to variables,
// properties of older streams that are skipped or read under their new
// names, nested objects stored as dotted sub-properties, collections, lists
// of owned components, and string values in every encoding a stream holds.
// It serves the class library's own filers and the metadata stream's.
//
// Names: a property name read matches a given name when it begins with that
// name (compared without regard to ASCII case) and ends there or goes on
// with '.', so "TitleFont" also matches "TitleFont.Color".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes/collection.h"
#include "platform/classes/component.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"

namespace Quorvelutils {

// A table of renamed properties: (old name, new name) pairs, ended by a pair
// whose old name is null. A null or empty new name means that the old
// property's value is skipped.
struct TRenamePropMap {
    const char* OldName;
    const char* NewName;
};

// Implemented by the metadata stream's writer: how it writes the stored
// properties of an object held by another (it filters them by the meta
// objects' stored names).
class TStoredPropertiesWriter {
public:
    virtual void write_stored_properties(vcl::TPersistent* instance) = 0;

protected:
    ~TStoredPropertiesWriter() = default;
};

// Implemented by the metadata stream's reader: reads one component of a
// component collection (after its "__ItemData__" entry) through the meta
// objects; returns it.
class TCollectionComponentReader {
public:
    virtual vcl::TComponent* read_collection_component() = 0;

protected:
    ~TCollectionComponentReader() = default;
};

// Where a reader stopped walking a dotted property path.
struct TResolvedPath {
    vcl::TObject* instance = nullptr; // the object the last segment belongs to
    vcl::PPropInfo prop = nullptr;    // its published property, or null
    std::string name;                 // the last segment, or the unresolved rest
};

// Walks "A.B.C" from instance through object-valued published properties.
// A segment that is no published property stops the walk: the rest from it
// is the name and no property is found. EPropertyError naming the path and
// the segment when a segment is a published property holding no object.
TResolvedPath resolve_property_path(vcl::TObject* instance, const std::string& path);

// Whether a property name read matches a given name (see above).
bool PropNameMatches(const std::string& name_read, const std::string& name);

class TStorageHelper {
public:
    enum TStatus : uint8_t { stNothing = 0, stRead = 1, stWritten = 2 };

    // ---- versions ----

    // 0x02000003 ("2.0.0.03").
    static uint32_t GetCurrentResourceVersion();
    // "2.0.2.17" and the current resource version.
    static void InitVersions(std::string& version, uint32_t& resource_version);
    // "1.3.0.00" and 0x01030000: what a stream without stamps holds.
    static void ResetVersions(std::string& version, uint32_t& resource_version);
    // "CVer": always written as the component version; the variable takes
    // the value read or written.
    static void DefineComponentVersion(vcl::TFiler* filer, std::string& version);
    // "RVer": always written as the current resource version's text; the
    // variable takes the packed value read or written.
    static void DefineResourceVersion(vcl::TFiler* filer, uint32_t& resource_version);
    // Up to four dotted decimal parts, one byte each (modulo 256), missing
    // or unreadable parts 0: "300.1.2.3" -> 0x2C010203, "" -> 0.
    static uint32_t convert(const std::string& text);
    // 0x02000003 -> "2.0.0.03".
    static std::string convert(uint32_t packed);

    // ---- typed defined properties ----
    // Each is written only when has_data, and returns the status of this
    // definition: stRead when the property was read into the variable,
    // stWritten when it was written, else stNothing. The variable must live
    // as long as the filer may call back, that is for the call.

    TStatus DefineProperty(vcl::TFiler* filer, const std::string& name, int32_t& value, bool has_data);
    // Read with ReadStringValue (every string encoding).
    TStatus DefineProperty(vcl::TFiler* filer, const std::string& name, std::string& value, bool has_data);
    TStatus DefineProperty(vcl::TFiler* filer, const std::string& name, bool& value, bool has_data);
    // A list value of string values; reading clears the list first.
    TStatus DefineProperty(vcl::TFiler* filer, const std::string& name, vcl::TStrings* value, bool has_data);
    // Read only: an integer, or an identifier converted through the type's
    // identifier map (ReadIdentValue). True when it was read.
    bool ReadProperty(vcl::TFiler* filer, const std::string& name, int32_t& value,
                      const vcl::TTypeInfo* type);

    TStatus status() const noexcept { return status_; }

    // ---- old properties ----

    // When a reader is reading a property of exactly that name (ASCII case
    // ignored), skips its value. True when it did.
    static bool IgnoreProperty(vcl::TFiler* filer, const std::string& name);
    // The first pair of the map whose old name matches the property being
    // read is applied (see the single form). True when the value was read or
    // skipped. Nothing on writers.
    static bool ReadRenamedProperty(vcl::TFiler* filer, vcl::TPersistent* instance,
                                    const TRenamePropMap* map);
    // When the property being read matches old_name, reads it under new_name
    // followed by whatever the name read has after old_name: into the
    // published property that path reaches from instance, else through the
    // defined properties of the object reached. An empty new name skips the
    // value. True when the value was read (or skipped); false when the name
    // does not match. Raises Exception "Error renaming property '%s' to
    // '%s'." when the path reaches no persistent object or nothing takes the
    // value, EPropertyError for a path through a property holding no object.
    static bool ReadRenamedProperty(vcl::TFiler* filer, vcl::TPersistent* instance,
                                    const std::string& new_name, const std::string& old_name);

    // ---- nested objects ----

    // Writers only: the stored properties of the object as entries named
    // "<name>.<sub-property>". A component not being written already is
    // marked as being written meanwhile (TWriterEmulator).
    static void WriteObject(vcl::TFiler* filer, vcl::TPersistent* instance, const std::string& name);
    // Readers only: an entry "<name>.<sub-property>" is read into that
    // sub-property of the object (a string list takes "<name>.Strings");
    // an entry named exactly <name> is skipped. True when it was read.
    static bool ReadObject(vcl::TFiler* filer, vcl::TPersistent* instance, const std::string& name);

    // ---- collections and owned components ----

    // A collection value (tag 14, per item a list of its stored properties,
    // a final end marker). The writer's ancestor and property path are kept.
    static void WriteCollection(vcl::TCollection* collection, vcl::TWriter* writer);
    static bool CollectionsEqual(vcl::TCollection* a, vcl::TComponent* owner_a, vcl::TCollection* b,
                                 vcl::TComponent* owner_b);

    // Called until it returns null.
    using TComponentEnumerator = std::function<vcl::TComponent*()>;
    using TComponentReadProc = std::function<void(vcl::TComponent* component)>;
    // A collection value holding one item per component: list begin,
    // "__ItemData__", the class name as a string value, the class name again
    // and an empty name as the component header, the component's
    // properties, "__ItemEnd__" with the bare tag 2, and two end markers.
    // The item's class must consume "__ItemEnd__" itself (its
    // DefineProperties defines it with ReadItemEnd).
    static void WriteComponentCollection(vcl::TWriter* writer, const TComponentEnumerator& next);
    // Reads such a value, creating each component (owned by owner, under
    // parent) and handing it to the callback. EOLAPCubeRead 0 for an item
    // without "__ItemData__"; the class library's read error when the value
    // is not a collection. The reader's owner and parent are restored.
    static void ReadComponentCollection(vcl::TReader* reader, vcl::TComponent* owner, vcl::TComponent* parent,
                                        const TComponentReadProc& callback);
    // The same, refusing a component that is not of item_class with
    // EReadError 204 "Invalid component collection child, class '%s'
    // expected but '%s' found.".
    static void ReadComponentCollection(vcl::TReader* reader, vcl::TComponent* owner, vcl::TComponent* parent,
                                        vcl::TClass item_class);
    // The reader of "__ItemEnd__": checks and consumes the bare tag 2.
    static void ReadItemEnd(vcl::TReader* reader);

    // ---- values ----

    // A string value of tag 6, 12, 18 or 20 as an ANSI string; any other tag
    // raises EReadError "Invalid property value".
    static std::string ReadStringValue(vcl::TReader* reader);
    // An identifier converted through the type's identifier map, else (for
    // the colour type) through the extra colour names; otherwise EReadError
    // "Invalid property value".
    static int32_t ReadIdentValue(const vcl::TTypeInfo* type, vcl::TReader* reader);
    // Skips one value whole: lists, collections and UTF-8 or wide strings
    // included.
    static void SkipPropertyValue(vcl::TReader* reader);
    // After the list tag: values up to the end marker, and the marker.
    static void SkipList(vcl::TReader* reader);
    // After the collection tag: items up to the end marker, and the marker.
    static void SkipCollection(vcl::TReader* reader);
    // Property names and values up to the end marker, and the marker.
    static void SkipProperties(vcl::TReader* reader);
    [[noreturn]] static void PropertyValueError();

    // A string list read by a reader: only "Strings", with every string
    // kind; anything else: the object's own DefineProperties.
    static void DefineProperties(vcl::TPersistent* instance, vcl::TFiler* filer);
    // A reader's current property name; a writer's property path.
    static std::string GetPropName(vcl::TFiler* filer);
    static void SetPropName(vcl::TFiler* filer, const std::string& name);

private:
    TStatus status_ = stNothing;
};

// Reads the next value into a published property: an identifier into an
// integer property through ReadIdentValue, a UTF-8 or wide value into a
// string property through ReadStringValue, anything else through the class
// library's ReadPropValue.
void ReadPublishedValue(vcl::TReader* reader, vcl::TPersistent* instance, vcl::PPropInfo prop);

} // namespace Quorvelutils

namespace Quorvelutf8 {
// TStorageHelper::ReadStringValue.
std::string ReadStringValue(vcl::TReader* reader);
} // namespace Quorvelutf8
