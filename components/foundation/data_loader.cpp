/*
 * Finds embedded forms and bitmaps by name and loads them into live objects. Storages enter
 * themselves in the loader's list when constructed; the loader owns only those it makes from the
 * built-in table. For each read a storage_transformer_t turns the storage's data into a plain
 * stream, which the component or bitmap then loads. read_comp walks up the class chain and applies
 * the descriptions from the most basic class down. The loader comes into being on first use and is
 * freed at program exit.
 */
#include "components/foundation/data_loader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/base64.h"
#include "common/format.h"
#include "components/foundation/embedded_data.h"
#include "components/foundation/text_messages.h"
#include "platform/core/messages.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"
#include "platform/textform/textform.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/forms.h"
#include "platform/ui/registration.h"

namespace Quorvelutils {

namespace {

// Null before the first use and again after finalize; remove depends on this to know that there is
// no list to edit.
data_loader_t* loader_instance = nullptr;

// Frees the loader at program exit; storages that unregister later find no
// loader and do nothing.
struct save_loader_t {
    ~save_loader_t() { data_loader_t::finalize(); }
} save_loader;

// One read of one storage: the working stream and whether it belongs to the
// storage.
class storage_transformer_t {
public:
    storage_transformer_t(data_storage_t& storage, bool component) : storage_(storage), component_(component) {}
    // A borrowed stream is not freed here, because the storage drops it in _free_data. That call
    // is made even when replace has since put a working copy in its place.
    ~storage_transformer_t() {
        if (!stream_) return;
        if (!borrowed_) stream_->Free();
        stream_ = nullptr;
        storage_._free_data();
    }
    storage_transformer_t(const storage_transformer_t&) = delete;
    storage_transformer_t& operator=(const storage_transformer_t&) = delete;

    // Decoded; for a description also converted to binary, past any
    // resource header and translated. Positioned at 0.
    vcl::TStream* get_stream();

private:
    // The new stream becomes the working stream (the old one freed unless it
    // is the storage's).
    void replace(vcl::TStream* stream) {
        // The old stream is gone after this, so the caller must have finished reading it.
        if (stream_ && !borrowed_) stream_->Free();
        stream_ = stream;
        borrowed_ = false;
    }
    std::string whole_stream();
    void decode();
    void prepare_component();
    void skip_res_header();
    void translate();

    data_storage_t& storage_;
    vcl::TStream* stream_ = nullptr;
    // True only while stream_ is the storage's own stream, which must not be freed here.
    bool borrowed_ = false;
    bool component_;
};

vcl::TStream* storage_transformer_t::get_stream() {
    if (storage_._storing_type() == dsStream) {
        // Rewinds whatever position an earlier user left; for a stream made on demand this call
        // also creates it.
        storage_._start_pos();
        stream_ = storage_._stream();
        if (!stream_) throw vcl::EReadError(vcl::msg::SReadError);
        borrowed_ = true;
    } else {
        const int32_t size = storage_._data_size();
        // Size 0 is accepted even with null data and gives an empty stream; a negative size, or a
        // positive one without data, raises.
        if (size < 0 || (size > 0 && !storage_._get_data()))
            throw vcl::EReadError(vorn::format_to_string("Invalid size %d of embedded data '%s'", size,
                                                         storage_.resource_name().c_str()));
        auto memory = vcl::MakeOwned<vcl::TMemoryStream>();
        memory->WriteBuffer(storage_._get_data(), size);
        memory->SetPosition(0);
        replace(memory.release());
    }
    // Decoding has to come first, since prepare_component judges the format by the leading bytes.
    if (storage_.encoding == deBase64) decode();
    stream_->SetPosition(0);
    if (component_) prepare_component();
    return stream_;
}

// Leaves the stream at its end; both callers go on to replace it.
std::string storage_transformer_t::whole_stream() {
    stream_->SetPosition(0);
    std::string bytes(static_cast<size_t>(stream_->Size()), '\0');
    stream_->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

void storage_transformer_t::decode() {
    const std::string text = whole_stream();
    size_t count = 0;
    // The decoder's buffer is released with free, hence the custom deleter. A null result is
    // reported as lack of memory.
    std::unique_ptr<unsigned char, decltype(&std::free)> decoded(
        vorn::base64_decode(text.data(), text.size(), &count), &std::free);
    if (!decoded) throw std::bad_alloc();
    auto memory = vcl::MakeOwned<vcl::TMemoryStream>();
    memory->WriteBuffer(decoded.get(), static_cast<int64_t>(count));
    memory->SetPosition(0);
    replace(memory.release());
}

void storage_transformer_t::prepare_component() {
    // Text is converted first; the result starts with the filer signature, so the header step
    // below is passed over for it.
    if (vcl::TestStreamFormat(stream_) == vcl::sofText) {
        auto binary = vcl::MakeOwned<vcl::TMemoryStream>();
        vcl::ObjectTextToBinary(stream_, binary.get());
        replace(binary.release());
    }
    stream_->SetPosition(0);
    char signature[4] = {};
    const int64_t got = stream_->Read(signature, 4);
    stream_->SetPosition(0);
    // Whatever does not start with the signature, a stream shorter than four bytes included, must
    // be a resource image; skip_res_header raises if it is not.
    if (got != 4 || std::memcmp(signature, vcl::FilerSignature, 4) != 0) skip_res_header();
    translate();
}

// The header of a resource image: 0xFF, the type 10 as a 16-bit word, the
// name up to a NUL, a 16-bit flags word and the 32-bit size of the data that
// follow. The data must all be there; what follows them is not read.
void storage_transformer_t::skip_res_header() {
    const std::string bytes = whole_stream();
    auto invalid = [] { throw vcl::EInvalidImage(vcl::msg::SInvalidImage); };
    size_t at = 0;
    // For the bytes FF 0A 00 'T' 'A' 00, the NUL that ends the name is at index 5. The flags then
    // take 6 and 7, the size 8 to 11, and the data start at 12.
    if (bytes.size() < 3 || static_cast<uint8_t>(bytes[0]) != 0xFF || bytes[1] != 10 || bytes[2] != 0) invalid();
    at = bytes.find('\0', 3);
    if (at == std::string::npos) invalid();
    ++at;
    constexpr size_t flags_and_size = 6;
    // The subtraction cannot wrap, because the NUL was found inside the buffer and so at is at
    // most its size.
    if (bytes.size() - at < flags_and_size) invalid();
    uint32_t size = 0;
    // Low byte first: 34 12 00 00 gives 0x1234. The cast to uint8_t keeps bytes above 0x7F from
    // being sign-extended.
    for (size_t i = 0; i < 4; ++i) size |= uint32_t(static_cast<uint8_t>(bytes[at + 2 + i])) << (8 * i);
    at += flags_and_size;
    // Compared with the bytes left rather than as at + size, so a huge size cannot overflow the
    // sum.
    if (size > bytes.size() - at)
        throw vcl::EInvalidImage(vorn::format_to_string("Resource data size %u is beyond the %u bytes present",
                                                        size, static_cast<unsigned>(bytes.size() - at)));
    auto data = vcl::MakeOwned<vcl::TMemoryStream>();
    data->WriteBuffer(bytes.data() + at, size);
    data->SetPosition(0);
    replace(data.release());
}

void storage_transformer_t::translate() {
    auto translated = vcl::MakeOwned<vcl::TMemoryStream>();
    {
        // The translator must be gone before its output is rewound and replace frees the stream it
        // read from.
        text_translator_t translator(stream_, translated.get());
        translator.translate();
    }
    translated->SetPosition(0);
    replace(translated.release());
}

// Holds the name-space lock and, when begun, the global loading for one
// read_comp; both end however the read ends.
class global_loading_t {
public:
    global_loading_t() { vcl::GlobalNameSpace().BeginWrite(); }
    // Undoes the steps in reverse order, and ends the global loading only if this object began it.
    ~global_loading_t() {
        if (begun) vcl::EndGlobalLoading();
        vcl::GlobalNameSpace().EndWrite();
    }
    global_loading_t(const global_loading_t&) = delete;
    global_loading_t& operator=(const global_loading_t&) = delete;

    void begin() {
        vcl::BeginGlobalLoading();
        // Set after the call, so that a failed begin is not matched by an end.
        begun = true;
    }

    bool begun = false;
};

} // namespace

// ---- storages ----

data_storage_t::data_storage_t(uint8_t encoding) : encoding(encoding) {
    // Only the pointer is stored: the derived part does not exist yet, so the loader must not ask
    // for the name here.
    data_loader_t::add(this);
}

data_storage_t::~data_storage_t() {
    // The derived part is already destroyed, so remove may do no more than compare pointers.
    data_loader_t::remove(this);
}

void data_storage_t::_start_pos() {
    if (vcl::TStream* stream = _stream()) stream->SetPosition(0);
}

data_mem_storage_t::data_mem_storage_t(uint8_t encoding, const void* data, int32_t size, const char* name)
    : data_storage_t(encoding), data_(data), size_(size), name_(name ? name : "") {}

data_stream_storage_t::~data_stream_storage_t() {
    vcl::Free(stream_);
}

vcl::TStream* data_stream_storage_t::_stream() {
    // Kept between calls, so that _start_pos and the read that follows work on the same stream.
    if (!stream_) stream_ = _create_stream();
    return stream_;
}

void data_stream_storage_t::_release_stream() {
    // Also sets the pointer to null, which makes the next _stream call create a fresh stream.
    vcl::FreeAndNil(stream_);
}

// ---- the loader ----

data_loader_t* data_loader() {
    if (!loader_instance) {
        // The descriptions name the class library's widgets.
        vcl::RegisterControlClasses();
        // The pointer must be set before register_table runs: each table storage registers itself
        // through add, which calls data_loader() again and would otherwise start building another
        // loader without end.
        loader_instance = new data_loader_t;
        loader_instance->register_table();
    }
    return loader_instance;
}

void data_loader_t::register_table() {
    // The table ends at the entry whose name is null.
    for (const embedded_data_t* entry = embedded_data; entry->name; ++entry)
        table_.push_back(new data_mem_storage_t(entry->encoding, entry->data, entry->size, entry->name));
}

data_loader_t::~data_loader_t() {
    for (data_storage_t* storage : table_) delete storage;
}

void data_loader_t::finalize() {
    data_loader_t* loader = loader_instance;
    // Cleared before the delete, so that the table storages destroyed with the loader find no
    // instance in remove and leave the dying list alone.
    loader_instance = nullptr;
    delete loader;
}

void data_loader_t::add(const data_storage_t* storage) {
    data_loader_t* loader = data_loader();
    for (const data_storage_t* s : loader->list_)
        if (s == storage) return;
    loader->list_.push_back(storage);
}

void data_loader_t::remove(const data_storage_t* storage) {
    if (!loader_instance) return;
    std::erase(loader_instance->list_, storage);
}

data_storage_t* data_loader_t::storage(int index) const {
    if (index < 0 || index >= count())
        throw vcl::EListError(vorn::format_to_string(vcl::msg::SListIndexError, index));
    return const_cast<data_storage_t*>(list_[static_cast<size_t>(index)]);
}

data_storage_t* data_loader_t::get_storage(const std::string& name) const {
    // Table entries are registered before data_loader() first returns, so they precede all others,
    // and a storage added later under the same name does not replace one.
    for (const data_storage_t* s : list_)
        if (vcl::AnsiCompareText(s->resource_name(), name) == 0) return const_cast<data_storage_t*>(s);
    return nullptr;
}

vcl::TComponent* data_loader_t::read_comp(vcl::TComponent* instance, vcl::TClass root) {
    global_loading_t loading;
    const vcl::TComponentState state = instance->ComponentState();
    // An instance already being loaded belongs to an outer read, which takes care of its Loaded
    // call.
    if (!state.Contains(vcl::csLoading) && !state.Contains(vcl::csInline)) loading.begin();
    init_comp(instance, instance->ClassType(), root);
    // Reached only when every description was read; after an exception the destructor just ends
    // the loading.
    if (loading.begun) vcl::NotifyGlobalLoading();
    return instance;
}

bool data_loader_t::init_comp(vcl::TComponent* instance, vcl::TClass cls, vcl::TClass root) {
    if (!cls || cls == vcl::TComponent::StaticClass() || cls == root) return false;
    // Recursing before reading its own data puts the base first: with B derived from A, A from
    // TForm and TForm as root, A is read, then B. The result is ignored, as false only means the
    // top was reached.
    init_comp(instance, cls->ClassParent(), root);
    const std::string& name = cls->ClassName();
    if (!name.empty() && name.back() == '%') return true;
    if (read_data(cls, instance)) return true;
    // The ancestors' descriptions have been applied by now, so the instance is left partly filled.
    throw vcl::Exception(vorn::format_to_string("Error loading component '%s'.", name.c_str()));
}

bool data_loader_t::read_data(vcl::TClass cls, vcl::TComponent* instance) {
    data_storage_t* storage = get_storage(cls->ClassName());
    if (!storage) return read_res_data(cls, instance);
    int64_t size = 0;
    // Asking for the size already creates the stream of a stream storage, so the empty case below
    // has to release it itself; no transformer runs to do so.
    if (storage->_storing_type() == dsStream) {
        vcl::TStream* stream = storage->_stream();
        size = stream ? stream->Size() : 0;
    } else {
        size = storage->_data_size();
    }
    if (size != 0)
        read_data(*storage, instance);
    else
        storage->_free_data();
    return true;
}

bool data_loader_t::read_res_data(vcl::TClass, vcl::TComponent*) {
    return false;
}

bool data_loader_t::read_data(data_storage_t& storage, vcl::TComponent* instance) {
    // Must live until ReadComponent returns, since its destructor frees the stream, on an
    // exception too.
    storage_transformer_t transformer(storage, true);
    transformer.get_stream()->ReadComponent(instance);
    return true;
}

vcl::TBitmap* data_loader_t::read_bitmap(vcl::TBitmap* bitmap, const std::string& name) {
    data_storage_t* storage = get_storage(name);
    if (!storage) throw vcl::Exception(vorn::format_to_string("Bitmap resource '%s' not found.", name.c_str()));
    // With false the data are only decoded; the conversion and translation of descriptions do not
    // apply to a bitmap.
    storage_transformer_t transformer(*storage, false);
    bitmap->LoadFromStream(transformer.get_stream());
    return bitmap;
}

std::string data_loader_t::read_bytes(data_storage_t& storage, bool component) {
    storage_transformer_t transformer(storage, component);
    vcl::TStream* stream = transformer.get_stream();
    // Copied out because the stream ends with the transformer.
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

bool read_embedded_bitmap(const std::string& name, std::string& bmp) {
    data_storage_t* storage = data_loader()->get_storage(name);
    if (!storage) return false;
    std::string bytes = data_loader_t::read_bytes(*storage, false);
    // The strip checks little of the header itself; take only what a bitmap
    // would load.
    vcl::TBitmap check;
    // Raises on bytes that are no bitmap before bmp is assigned, so the caller's string changes
    // only on success.
    check.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    bmp = std::move(bytes);
    return true;
}

// ---- translation ----

std::string text_translator_t::translate_text(const std::string& text) {
    // The base class receives the text after the catalogue lookup, so its own handling applies to
    // the localised wording.
    return translator_t::translate_text(Quorvelcube::LocalizeTextMessage(crlf2lf(text), prop_path()));
}

} // namespace Quorvelutils
