// The component metadata stream: a component tree walked through its meta
// objects into one component stream ("TPF0" binary, stored in the class
// library's text form), and read back into live components. See
// docs/formats/metadata-stream.md.
//
// The stream is the root object "TMetaDataObject" with its one property
// "Version" (the dotted resource version, "2.0.0.03"), holding one child:
// the written tree. Each stored object is its meta type's type name, the
// object's name, its stored properties, and its children.
//
// A metadata stream is outside input. Reading one sets only what the
// object's meta type stores: the published properties its stored names
// list (and everything under them), the version stamps, and the defined
// properties of the object, which also cover the renamed and ignored old
// properties. Any other property fails the read with EReadError "Property
// '%s' does not exist in '%s'.". Objects are created only for registered
// meta types; an object of an unknown type is skipped with its subtree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/storage/meta_objects.h"
#include "components/storage/storage_helper.h"
#include "components/storage/stream_faces.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"

namespace Quorvelutils {

class TQuorvelMetaWriter;
class TQuorvelMetaReader;

namespace detail {
struct MemoryStreamHolder {
    vcl::TOwned<vcl::TMemoryStream> memory_stream{vcl::Create<vcl::TMemoryStream>()};
};
struct SourceHolder {
    explicit SourceHolder(TStreamProvider* source) : source(source) {}
    vcl::TOwned<TStreamProvider> source;
};
} // namespace detail

// The metadata writer's filer: writes into its own memory stream and lets
// through, while the defined properties of a stored object are written,
// only those with data whose path the object's meta type stores.
class TInternalWriter : private detail::MemoryStreamHolder,
                        public vcl::TWriter,
                        public TStoredPropertiesWriter {
    VCL_CLASS(TInternalWriter, vcl::TWriter)
public:
    explicit TInternalWriter(TQuorvelMetaWriter* owner);

    void DefineProperty(const std::string& name, vcl::TReaderProc read_data, vcl::TWriterProc write_data,
                        bool has_data) override;
    void write_stored_properties(vcl::TPersistent* instance) override;

    vcl::TMemoryStream* memory() const noexcept { return memory_stream.get(); }
    void write_prop_name(const std::string& name) { WritePropName(name); }

private:
    friend class TQuorvelMetaWriter;
    TQuorvelMetaWriter* owner_;
    int filter_depth_ = 0;
    std::string prefix_;
};

class TQuorvelMetaWriter {
public:
    // with_cube_data: the stream goes into a cube file (stored names are
    // asked for pa_store_data, else pa_store_meta). Writes the signature and
    // the root object up to its children.
    explicit TQuorvelMetaWriter(bool with_cube_data);
    ~TQuorvelMetaWriter();
    TQuorvelMetaWriter(const TQuorvelMetaWriter&) = delete;
    TQuorvelMetaWriter& operator=(const TQuorvelMetaWriter&) = delete;

    // Writes the object and its subtree; an object without a meta type is
    // not written, nor anything under it. EOLAPValueError 21 for null.
    // Unnamed components are named (EnsureComponentName) as they are written.
    void WriteObject(vcl::TObject* object);
    void WriteMetaObject();
    // The current object's stored properties, with the writing flag in its
    // meta object's state.
    void WriteObjectProperties();
    // The named published properties that are stored for the instance, then
    // the defined ones (filtered); every stored property with a null list.
    void WriteObjectProperties(vcl::TPersistent* instance, const TQuorvelMetaObject::TStoredNames* names);
    void WriteDefinedProperties(vcl::TPersistent* instance);
    // Whether the current meta object stores a defined property's path.
    bool IsPropertyStored(const std::string& path);
    static uint32_t get_res_version();

    // Closes the root and writes the whole stream, in the class library's
    // text form, to the stream. Once. EOLAPValueError 21 for null.
    void DumpInto(vcl::TStream* stream);
    // The binary stream written so far (for tests and the converter).
    const TInternalWriter& writer() const noexcept { return *writer_; }

    TQuorvelMetaObject::PropAction action() const noexcept {
        return with_cube_data_ ? TQuorvelMetaObject::pa_store_data : TQuorvelMetaObject::pa_store_meta;
    }

private:
    friend class TInternalWriter;
    void write_object_header(const std::string& type_name, const std::string& name);
    void write_stored_properties(vcl::TPersistent* instance);
    void write_property(vcl::TPersistent* instance, vcl::PPropInfo prop);
    void write_enum_property(vcl::TPersistent* instance, vcl::PPropInfo prop);
    void write_class_property(vcl::TPersistent* instance, vcl::PPropInfo prop);
    void write_object_property(vcl::PPropInfo prop, vcl::TPersistent* object);
    void write_collection_items(vcl::TCollection* collection);

    TQuorvelMetaObject* current_ = nullptr;
    vcl::TOwned<TInternalWriter> writer_;
    bool with_cube_data_;
};

// The metadata reader's filer, over the prepared source.
class TInternalReader : private detail::SourceHolder, public vcl::TReader, public TCollectionComponentReader {
    VCL_CLASS(TInternalReader, vcl::TReader)
public:
    TInternalReader(TQuorvelMetaReader* owner, TStreamProvider* source);

    // With the reader's ignore-unknown-properties switch on, swallows the
    // "property ... does not exist" errors; else the class library's Error.
    bool Error(const std::string& message) override;
    vcl::TComponent* read_collection_component() override;

    TQuorvelMetaObject* current_meta() const noexcept { return current_; }

private:
    friend class TQuorvelMetaReader;
    TQuorvelMetaReader* owner_;
    TQuorvelMetaObject* current_ = nullptr;
};

class TQuorvelMetaReader {
public:
    // Reads the signature and the root object from the stream's position:
    // the binary form as it stands, the text form (CR LF or LF) converted
    // first. EOLAPCubeRead 192 for a stream in neither form, 199 for text
    // that does not convert, 213 for a root that is not "TMetaDataObject";
    // the class library's read errors otherwise. The stream must outlive
    // the reader. Components made while reading are owned by owner.
    TQuorvelMetaReader(vcl::TStream* stream, vcl::TComponent* owner);
    ~TQuorvelMetaReader();
    TQuorvelMetaReader(const TQuorvelMetaReader&) = delete;
    TQuorvelMetaReader& operator=(const TQuorvelMetaReader&) = delete;

    // Reads the stored tree into root (null: the tree's own first object is
    // created), resolves references, then runs Loaded of every object read,
    // in reading order. Returns the root's component (null when the root
    // entry was skipped). A failure leaves the components made so far with
    // their owner. Once.
    vcl::TObject* ReadObject(vcl::TObject* root);
    // Reads one object; takes ownership of given (null: the meta object
    // comes from the parent's meta type or the registry). Returns the meta
    // object (owned by the reader until ReadObject ends), or null when an
    // unknown object was skipped. EOLAPCubeRead 197 for an unknown type when
    // skipping is off, EOLAPMetadata 214 for a refused parent.
    TQuorvelMetaObject* ReadMetaObject(TQuorvelMetaObject* given);
    void ReadObjectProperties(TQuorvelMetaObject* meta);
    void ReadObjectProperty(TQuorvelMetaObject* meta);
    void ReadObjectChildren(TQuorvelMetaObject* meta);
    void SkipObject();
    void SkipObjectData();
    void ReadMetaDataObject();

    // The stream's "Version", packed (0 without one).
    uint32_t version() const noexcept { return version_; }
    bool skip_unknown_objects = true;
    bool ignore_unknown_properties = false;

private:
    friend class TInternalReader;
    static TStreamProvider* prepare_source(vcl::TStream* stream);
    void read_property(vcl::TObject* instance, bool filtered);
    void read_property_value(vcl::TPersistent* instance, vcl::PPropInfo prop);
    void read_collection_items(vcl::TCollection* collection);
    vcl::TComponent* read_collection_component();

    vcl::TOwned<TInternalReader> reader_;
    vcl::TComponent* owner_;
    TQuorvelMetaObject* parent_ = nullptr;
    std::vector<std::unique_ptr<TQuorvelMetaObject>> read_;
    uint32_t version_ = 0;
};

} // namespace Quorvelutils
