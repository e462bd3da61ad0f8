// The forms and bitmaps that the program carries inside itself, found by
// name.
//
// A storage is findable while it exists: constructing one registers it with
// the process-wide loader, destroying it unregisters it. The program's own
// forms and bitmaps come from one table built with the program
// (embedded_data.h), which the loader registers when it is first used, so
// no registration depends on the linker keeping an otherwise unreferenced
// object file.
//
// A form is filled from the descriptions of its class and of each ancestor
// class up to a root class, the most basic first, so that a derived dialog's
// description applies over its base's. A description may be stored in the
// text form, as a binary component stream ("TPF0"), or as a resource image
// (0xFF, type 10, the name, a flags word and the data size, then the
// stream), plain or as base64 text. Every string property passes through
// the message catalogue on the way, looked up by its dotted property path.
//
// Main thread only: the registry takes no lock. read_comp holds the class
// library's global name-space lock for writing while it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/foundation/form_translator.h"
#include "platform/streams/stream.h"

namespace vcl {
class TBitmap;
class TComponent;
} // namespace vcl

namespace Quorvelutils {

enum : uint8_t {
    // The data are the bytes themselves.
    deBytes = 0,
    // The data are base64 text (characters outside the alphabet, line
    // breaks included, are skipped).
    deBase64 = 1,
};

enum : int {
    // _storing_type: the bytes lie in memory / are read through a stream.
    dsMemory = 0,
    dsStream = 1,
};

class data_storage_t {
public:
    // Registers the storage with the loader.
    explicit data_storage_t(uint8_t encoding);
    // Unregisters it (nothing once the loader is finalised).
    virtual ~data_storage_t();
    data_storage_t(const data_storage_t&) = delete;
    data_storage_t& operator=(const data_storage_t&) = delete;

    virtual int _storing_type() const = 0;
    // A memory storage's bytes and their number.
    virtual const void* _get_data() const { return nullptr; }
    virtual int32_t _data_size() const { return 0; }
    // A stream storage's stream (owned by the storage); null in the base.
    virtual vcl::TStream* _stream() { return nullptr; }
    // Puts the _stream result at position 0.
    virtual void _start_pos();
    // Releases what the last read held.
    virtual void _free_data() {}
    virtual std::string _resource_name() const = 0;

    std::string resource_name() const { return _resource_name(); }

    const uint8_t encoding;
};

// Bytes compiled into the program (not owned; they must outlive the
// storage), with a name that must outlive it too.
class data_mem_storage_t : public data_storage_t {
public:
    data_mem_storage_t(uint8_t encoding, const void* data, int32_t size, const char* name);

    int _storing_type() const override { return dsMemory; }
    const void* _get_data() const override { return data_; }
    int32_t _data_size() const override { return size_; }
    std::string _resource_name() const override { return name_; }

private:
    const void* data_;
    int32_t size_;
    const char* name_;
};

// Data read through a stream that the storage makes on demand and keeps
// from the first _stream call to the _free_data call of one read.
class data_stream_storage_t : public data_storage_t {
public:
    using data_storage_t::data_storage_t;
    ~data_stream_storage_t() override;

    int _storing_type() const override { return dsStream; }
    vcl::TStream* _stream() override;
    void _free_data() override { _release_stream(); }
    // The stream to read; owned by the storage from then on.
    virtual vcl::TStream* _create_stream() = 0;
    virtual void _release_stream();

private:
    vcl::TStream* stream_ = nullptr;
};

class data_loader_t {
public:
    // Appends the storage unless it is registered already; makes the loader
    // when there is none.
    static void add(const data_storage_t* storage);
    // Removes the storage; nothing when there is no loader (any more).
    static void remove(const data_storage_t* storage);
    // Frees the loader and the storages of the program's table, as program
    // exit does; later removals do nothing. For tests of that state.
    static void finalize();

    int count() const noexcept { return static_cast<int>(list_.size()); }
    // EListError outside 0..count-1.
    data_storage_t* storage(int index) const;
    // The first storage registered under the name (ignoring case), or null.
    data_storage_t* get_storage(const std::string& name) const;

    // Fills the instance from the descriptions of its class and its
    // ancestors below root (every caller passes vcl::TForm after the bare
    // form constructor) and returns it. Unless the instance is already being
    // loaded, the components read get their Loaded call once every
    // description is read. A class without a description raises
    // vcl::Exception "Error loading component '<class>'.". Bad data raise the
    // class library's errors (EInvalidImage, EParserError, EReadError, ...).
    // On every error the global loading is ended and the lock released.
    vcl::TComponent* read_comp(vcl::TComponent* instance, vcl::TClass root);
    // Reads the descriptions of cls and its ancestors below root; false for
    // the root itself and TComponent. A class whose name ends in '%' is
    // passed over without data.
    bool init_comp(vcl::TComponent* instance, vcl::TClass cls, vcl::TClass root);
    // The description stored under the class name; a storage without data
    // counts as found. False when there is none.
    bool read_data(vcl::TClass cls, vcl::TComponent* instance);
    // There are no module resources here: always false.
    bool read_res_data(vcl::TClass cls, vcl::TComponent* instance);
    // Reads one storage's description into the instance; true.
    bool read_data(data_storage_t& storage, vcl::TComponent* instance);

    // Loads the named bitmap and returns it. No storage of that name raises
    // vcl::Exception "Bitmap resource '<name>' not found.", bytes that are no
    // valid BMP raise vcl::EInvalidGraphic.
    vcl::TBitmap* read_bitmap(vcl::TBitmap* bitmap, const std::string& name);

    // One storage's data: decoded, and for a description converted to a
    // binary component stream and translated (what read_data reads).
    static std::string read_bytes(data_storage_t& storage, bool component);

private:
    friend data_loader_t* data_loader();
    data_loader_t() = default;
    ~data_loader_t();
    void register_table();

    std::vector<const data_storage_t*> list_;
    std::vector<data_storage_t*> table_;
};

// The process-wide loader, made (with the program's table registered) on
// first call.
data_loader_t* data_loader();

// The bytes of the named bitmap: false when no storage has that name;
// vcl::EInvalidGraphic when they are no BMP that vcl::TBitmap loads. The
// glyph strips (Quorvelcube::bitmap_t) read through it.
bool read_embedded_bitmap(const std::string& name, std::string& bmp);

// The translator of every description read: a text is looked up in the
// message catalogue by its property path, its line breaks made LF first and
// CR LF afterwards.
class text_translator_t : public translator_t {
public:
    using translator_t::translator_t;
    std::string translate_text(const std::string& text) override;
};

} // namespace Quorvelutils
