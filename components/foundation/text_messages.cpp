/*
 * Turns message ids, context names and source texts into text of the current language. Registered
 * catalogues copy their message tables into directories, and a global directory maps ids, contexts
 * and terms to a catalogue and a record index. Before a lookup the effective language is compared
 * with the one last applied; when it changed, the compressed blocks of the new language are loaded
 * and the records pointed at their texts. This state is shared by all threads and used only under
 * one recursive mutex, and results are copied into strings before it is released. After
 * finalisation the lookups fall back to the built-in table or to the text they were given.
 */
#include "components/foundation/text_messages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/contrib/iowrap/raw_zstream.h"
#include "common/hashtable.h"
#include "common/raw_stream.h"
#include "components/foundation/builtin_messages.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages_internal.h"
#include "components/foundation/thread_locale.h"

namespace Quorvelcube {

namespace {

constexpr char block_signature[4] = {'M', 'L', '\r', '\n'};
// Signature at 0, language code at 4, entry count at 12 and area size at 16, the last two
// little-endian; bytes 8 to 11 are read but not used.
constexpr size_t block_header_size = 20;
constexpr uint32_t max_block_entries = 65535;
constexpr uint32_t max_block_area = 16777215;
constexpr size_t block_area_padding = 3;

// The code is filled up with zeros. Id 0 with the empty code stands for no particular language,
// which leaves the texts of the tables in place.
struct LangEntry {
    int32_t id;
    char code[4];
};

// Searched in this order, by id and by code.
constexpr LangEntry language_table[] = {
    {0, ""},    {28, "SQ"}, {1, "AR"},  {2, "BG"},  {3, "CA"},  {4, "ZH"},  {5, "CS"},  {6, "DA"},
    {19, "NL"}, {9, "EN"},  {37, "ET"}, {11, "FI"}, {12, "FR"}, {7, "DE"},  {8, "EL"},  {13, "HE"},
    {14, "HU"}, {15, "IS"}, {16, "IT"}, {17, "JA"}, {18, "KO"}, {38, "LV"}, {39, "LT"}, {20, "NO"},
    {21, "PL"}, {22, "PT"}, {24, "RO"}, {25, "RU"}, {26, "SR"}, {27, "SK"}, {36, "SL"}, {10, "ES"},
    {29, "SW"}, {30, "TH"}, {31, "TR"}, {34, "UK"}, {32, "UR"},
};
static_assert(std::size(language_table) == 37);

// A four-byte language code against a text, without regard to ASCII case.
bool same_code(const char (&code)[4], std::string_view text) {
    // A code read from a block may fill all four bytes without a closing zero, so its length is
    // bounded by the array.
    const size_t n = strnlen(code, sizeof code);
    if (n != text.size()) return false;
    for (size_t i = 0; i < n; ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(code[i]) != up(text[i])) return false;
    }
    return true;
}

// Put together byte by byte, so neither the byte order nor the alignment of the buffer matters.
uint32_t load_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Owns the texts that the records' current pointers refer to. The area must not change size once
// it is loaded, and the records must be pointed elsewhere before it is freed.
struct LocalizedMessages {
    char code[4] = {};
    // The entry area and three zero bytes, so the walk always meets an empty key.
    std::vector<char> area;
};

// Decodes one stored block: base64 text of a gzip stream.
std::unique_ptr<LocalizedMessages> load_block(const char* stored) {
    size_t count = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> raw(
        vorn::base64_decode(stored, std::strlen(stored), &count), std::free);
    // Outside the try block, so running out of memory is not reported as a corrupt stream.
    if (!raw) throw std::bad_alloc();
    auto block = std::make_unique<LocalizedMessages>();
    try {
        std::istringstream source(std::string(reinterpret_cast<const char*>(raw.get()), count));
        vorn::raw_basic_istream<char> raw_source(&source);
        vorn::raw_basic_zstream<vorn::raw_istream> in(&raw_source, false);
        // With these bits a stream that ends early throws from read, so the header and the area
        // are either complete or not used at all.
        in.exceptions(vorn::raw_ios::badbit | vorn::raw_ios::eofbit | vorn::raw_ios::failbit);

        unsigned char header[block_header_size];
        in.read(header, 4);
        if (std::memcmp(header, block_signature, 4) != 0) throw EOLAPLocalizationError(ERR_LOC_NOMSGSTREAM);
        in.read(header + 4, block_header_size - 4);
        std::memcpy(block->code, header + 4, 4);
        const uint32_t entries = load_le32(header + 12);
        const uint32_t size = load_le32(header + 16);
        // The count is only checked against its limit; the walk over the area ends at an empty
        // key, not after this many entries.
        if (entries > max_block_entries || size > max_block_area)
            throw EOLAPLocalizationError(ERR_LOC_STREAMCORRUPT,
                                         {"Improbable number of messages or/end their size"});
        // Grown as the data arrives, so a false size costs no more than the data.
        constexpr size_t chunk = 65536;
        // A size of 150000 is read as 65536, 65536 and 18928 bytes. A size of 0 leaves just the
        // padding, which the walk takes as no entries.
        size_t have = 0;
        while (have < size) {
            const size_t n = std::min<size_t>(chunk, size - have);
            block->area.resize(have + n);
            in.read(block->area.data() + have, n);
            have += n;
        }
    } catch (const std::exception& e) {
        // Standard exceptions raised while decoding leave as this one error, with their text as
        // its argument.
        throw EOLAPLocalizationError(ERR_LOC_STREAMCORRUPT, {std::string(e.what())});
    }
    // If the data breaks off inside a key, the first zero ends the key, the second makes an empty
    // text, and the third is the empty key that stops the walk.
    block->area.insert(block->area.end(), block_area_padding, '\0');
    return block;
}

class MessageDirectory;

// Holds an index, not a record pointer, because adding a record can move the whole vector. The
// directory itself stays in place until it is unregistered.
struct msgref_t {
    MessageDirectory* dir;
    size_t index;
};

using id_messages_map_t = vorn::hashtable<int32_t, msgref_t>;
using str_messages_map_t = vorn::hashtable<std::string, msgref_t>;

// The record's key in its catalogue.
std::string record_key(const TQuorvelMessageData& r) {
    // The prefix keeps the kinds apart in one map, and blocks use the same keys. A positive id
    // decides first, even if the record is also marked as a term.
    if (r.id > 0) return std::string("#") + r.name;
    if (r.kind & mkTerm) return std::string("@") + r.text;
    return std::string(".") + r.name;
}

bool is_end_record(const TQuorvelMessageData& r) {
    return r.id < 0 && !r.name && !r.text;
}

class MessageDirectory {
public:
    // The table must close with an end record. Its records are copied but not their strings, and
    // the source list is only pointed to, so both must outlive the catalogue.
    MessageDirectory(std::string name, const TQuorvelMessageData* table, const TInternalLocMsgSource* source)
        : name_(std::move(name)), source_(source) {
        for (const TQuorvelMessageData* r = table;; ++r) {
            records_.push_back(*r);
            if (is_end_record(*r)) break;
            records_.back().current = r->text;
        }
        // The end record stays last in records_ and gets no key, hence the i + 1.
        for (size_t i = 0; i + 1 < records_.size(); ++i) keys_.insert(record_key(records_[i]), i);
    }

    const std::string& name() const noexcept { return name_; }
    const std::vector<TQuorvelMessageData>& records() const noexcept { return records_; }
    const TQuorvelMessageData& record(size_t index) const { return records_[index]; }

    // Applies a language; false when the catalogue has no block for it.
    // Records that a block adds are reported through add, to be entered in
    // the global maps.
    template <class AddFn> bool set_language(const std::string& code, AddFn&& added) {
        if (code.empty()) {
            if (block_) reset_language();
            return true;
        }
        if (block_ && same_code(block_->code, code)) return true;
        // Done before the search, so that a catalogue without the new language, or one whose block
        // fails to load, shows its own texts and not those of the previous language.
        if (block_) reset_language();
        if (!source_) return false;
        // The source list ends with an entry whose block is null.
        const TInternalLocMsgSource* entry = source_;
        while (entry->block && !same_code(entry->code, code)) ++entry;
        if (!entry->block) return false;
        block_ = load_block(entry->block);
        const char* p = block_->area.data();
        // The area is a run of pairs, key, zero, text, zero, closed by an empty key.
        while (*p) {
            const char* key = p;
            p += std::strlen(p) + 1;
            const char* text = p;
            p += std::strlen(p) + 1;
            auto found = keys_.find(std::string(key));
            size_t index;
            if (found != keys_.end()) {
                index = found->second;
            } else if (key[0] == '.' || key[0] == '@') {
                index = add_record(key);
                added(index);
            } else {
                // A '#' key names a message with an id, but the block does not carry the id, so a
                // name the table lacks cannot be entered and is passed over.
                continue;
            }
            // Points into the block; nothing is copied.
            records_[index].current = text;
        }
        return true;
    }

    // The pointers go back to the table texts before the block they refer to is freed. Records
    // added by a block stay: a term then shows its own key, a context has no text and the lookup
    // answers with the caller's text.
    void reset_language() {
        for (TQuorvelMessageData& r : records_) r.current = r.text;
        block_.reset();
    }

private:
    // A context text or term from a block, just before the end record.
    size_t add_record(const char* key) {
        // Skips the prefix character. A deque does not move its strings when it grows at the end,
        // so the pointers handed to earlier records stay valid.
        const char* owned = owned_.emplace_back(key + 1).c_str();
        TQuorvelMessageData r{0, 0, owned, nullptr, nullptr};
        if (key[0] == '@') {
            r.kind = mkTerm;
            r.text = owned;
        }
        // Takes the place of the end record, which moves up by one: with three records and the end
        // at 3, the new one gets 3 and the end 4. Earlier indexes, which the maps hold, do not
        // change.
        const size_t index = records_.size() - 1;
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(index), r);
        // With the key entered, the next block that has it reuses this record.
        keys_.insert(std::string(key), index);
        return index;
    }

    std::string name_;
    std::vector<TQuorvelMessageData> records_;
    vorn::hashtable<std::string, size_t> keys_;
    const TInternalLocMsgSource* source_;
    std::unique_ptr<LocalizedMessages> block_;
    std::deque<std::string> owned_;
};

// Atomic because it is switched and read without a common lock.
std::atomic<bool> localization_enabled{true};

// When localisation is off the table text is shown, though loaded blocks stay where they are. The
// result can be null for a context that came from a block.
const char* shown_text(const TQuorvelMessageData& r) {
    return localization_enabled ? r.current : r.text;
}

class MessageGlobalDirectory {
public:
    std::vector<std::unique_ptr<MessageDirectory>> dirs;
    id_messages_map_t ids;
    str_messages_map_t contexts;
    str_messages_map_t terms;
    int32_t current_id = 0;

    MessageDirectory* find_directory(std::string_view name) const {
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
            if ((*it)->name() == name) return it->get();
        return nullptr;
    }

    // Sorts by the same tests in the same order as record_key, so a record is found under the kind
    // its key says.
    void register_message(MessageDirectory* dir, size_t index) {
        const TQuorvelMessageData& r = dir->record(index);
        if (r.id > 0)
            ids.insert(r.id, msgref_t{dir, index});
        else if (r.kind & mkTerm)
            terms.insert(r.text, msgref_t{dir, index});
        else
            contexts.insert(r.name, msgref_t{dir, index});
    }

    void register_messages(MessageDirectory* dir) {
        for (size_t i = 0; i + 1 < dir->records().size(); ++i) register_message(dir, i);
    }

    void apply_language(MessageDirectory* dir, const std::string& code) {
        dir->set_language(code, [&](size_t index) { register_message(dir, index); });
    }

    bool register_directory(const char* name, const TQuorvelMessageData* table,
                            const TInternalLocMsgSource* source) {
        if (find_directory(name)) return false;
        dirs.push_back(std::make_unique<MessageDirectory>(name, table, source));
        MessageDirectory* dir = dirs.back().get();
        // The new catalogue must catch up with the current language here, since relocalize does
        // nothing while the language id stays the same.
        const std::string code = GetLangName(static_cast<uint32_t>(current_id));
        // A block that fails to load must not leave the table's own messages unreachable.
        try {
            if (!code.empty()) apply_language(dir, code);
        } catch (...) {
            // The catalogue stays registered with its table texts although the error is passed on.
            register_messages(dir);
            throw;
        }
        register_messages(dir);
        return true;
    }

    bool unregister_directory(const char* name) {
        MessageDirectory* dir = find_directory(name);
        if (!dir) return false;
        for (auto it = dirs.begin(); it != dirs.end(); ++it) {
            if (it->get() == dir) {
                dirs.erase(it);
                break;
            }
        }
        // The maps may still refer to the directory just freed, so they are emptied and filled
        // again from the remaining catalogues.
        ids.clear(0);
        contexts.clear(0);
        terms.clear(0);
        for (auto& d : dirs) register_messages(d.get());
        return true;
    }

    void relocalize() {
        const int32_t effective = detail::effective_language_id();
        if (effective == current_id) return;
        // Set before anything is loaded. An error in a block looks up its own message and comes
        // back here; the ids are equal by then, so it returns instead of loading the block again.
        // For the same reason a failed block is not tried again until the language changes.
        current_id = effective;
        // All catalogues are reset first, so a failure halfway leaves none of them in the old
        // language.
        for (auto& d : dirs) d->reset_language();
        const std::string code = GetLangName(static_cast<uint32_t>(current_id));
        if (code.empty()) return;
        for (auto& d : dirs) apply_language(d.get(), code);
    }
};

// Plain data with constant initialisation, so it is usable before and after
// every other static object; the directory itself lives on the heap from its
// first use to finalisation.
struct {
    MessageGlobalDirectory* directory = nullptr;
    bool destroyed = false;
    // 0 means that no language was set explicitly.
    std::atomic<int32_t> explicit_id{0};
} global;

} // namespace

namespace detail {

// Every use of the directory holds it: a lookup may switch the language,
// which frees the texts that other threads' lookups are reading. Recursive,
// because an error raised while a block loads formats its message through
// the catalogue. Never destroyed, so it outlives every static object.
std::recursive_mutex& catalogue_mutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

} // namespace detail

namespace {

using CatalogueLock = std::lock_guard<std::recursive_mutex>;

// The caller holds the catalogue mutex. The pointer is stored before the built-in catalogue is
// registered, so a lookup made during registration finds this directory. As current_id is still 0,
// that registration loads no block.
MessageGlobalDirectory* ensure_created() {
    if (global.destroyed) return nullptr;
    if (!global.directory) {
        global.directory = new MessageGlobalDirectory();
        global.directory->register_directory(QuorvelCubeCatalogue, QuorvelCubeMessages,
                                             QuorvelCubeMessageSource);
    }
    return global.directory;
}

struct Finaliser {
    ~Finaliser() { FinalizeTextMessages(); }
} finaliser;

} // namespace

namespace detail {

// A language set explicitly comes first, then the locale of the main thread. Other threads answer
// the language last applied, so a lookup from a worker does not switch it by that thread's own
// locale.
int32_t effective_language_id() {
    if (const int32_t id = global.explicit_id.load()) return id;
    if (IsMainThread()) return static_cast<int32_t>(GetThreadLocale());
    CatalogueLock lock(catalogue_mutex());
    return global.directory ? global.directory->current_id : 0;
}

} // namespace detail

// False when the name is already registered or the catalogues have been finalised.
bool RegisterTextMessages(const char* name, const TQuorvelMessageData* table,
                          const TInternalLocMsgSource* source) {
    if (!name || !table) NullArgument();
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    return g ? g->register_directory(name, table, source) : false;
}

bool UnregisterTextMessages(const char* name) {
    if (!name) NullArgument();
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    return g ? g->unregister_directory(name) : false;
}

std::string LocalizeTextMessage(int32_t id) {
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    if (!g) {
        // Without a directory only the built-in table is left, in its own texts. Records without
        // an id carry no positive one, so ids of 0 or less go straight to the placeholder text.
        if (id > 0)
            for (const TQuorvelMessageData* r = QuorvelCubeMessages; r->text; ++r)
                if (r->id == id) return r->text;
        return QuorvelFormatString("Message ID: %d", id);
    }
    g->relocalize();
    auto it = g->ids.find(id);
    if (it == g->ids.end()) return QuorvelFormatString("Message ID: %d", id);
    const char* text = shown_text(it->second.dir->record(it->second.index));
    return text ? text : "";
}

std::string LocalizeTextMessage(const std::string& text, const std::string& context) {
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    if (!g) return text;
    g->relocalize();
    if (!context.empty()) {
        // "Form.Panel.Caption" is tried whole, then as "Panel.Caption"; with one dot left the loop
        // stops and the text is looked up as a term.
        std::string_view key = context;
        for (;;) {
            auto it = g->contexts.find(std::string(key));
            if (it != g->contexts.end()) {
                const char* found = shown_text(it->second.dir->record(it->second.index));
                return found ? found : text;
            }
            // More than two components: drop the first and try again.
            const size_t dot = key.find('.');
            if (dot == std::string_view::npos || key.find('.', dot + 1) == std::string_view::npos) break;
            key.remove_prefix(dot + 1);
        }
    }
    auto it = g->terms.find(text);
    if (it != g->terms.end()) {
        const char* found = shown_text(it->second.dir->record(it->second.index));
        return found ? found : text;
    }
    return text;
}

std::string FormatTextMessage(int32_t id, TMessageArgs args) {
    return QuorvelFormat(LocalizeTextMessage(id), args);
}

// The array closes with the end record. The pointer holds until a block adds records to this
// catalogue, or it is unregistered or finalised; the current texts hold only until the language
// changes.
const TQuorvelMessageData* GetTextMessages(const char* name) {
    if (!name || !*name) return nullptr;
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    if (!g) return nullptr;
    MessageDirectory* dir = g->find_directory(name);
    if (!dir) return nullptr;
    // Must come before data(), because a block that adds records can move the array.
    g->relocalize();
    return dir->records().data();
}

std::string GetMessageDirName(int32_t index) {
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    if (!g || index < 0 || static_cast<size_t>(index) >= g->dirs.size()) return {};
    return g->dirs[static_cast<size_t>(index)]->name();
}

void SetMessageLanguage(const std::string& code) {
    // Only stores the id; the next lookup loads the texts. An unknown or empty code gives 0, which
    // returns the choice to the thread locale.
    global.explicit_id = GetLangId(code);
}

std::string GetMessageLanguage() {
    CatalogueLock lock(detail::catalogue_mutex());
    MessageGlobalDirectory* g = ensure_created();
    if (!g) return {};
    g->relocalize();
    return GetLangName(static_cast<uint32_t>(g->current_id));
}

std::string GetLangName(uint32_t id) {
    // The low ten bits of a locale id are its primary language: 1033 & 0x3FF is 9, which gives
    // "EN".
    const int32_t primary = static_cast<int32_t>(id & 0x3FF);
    for (const LangEntry& e : language_table)
        if (e.id == primary) return std::string(e.code, strnlen(e.code, sizeof e.code));
    return {};
}

int32_t GetLangId(const std::string& code) {
    for (const LangEntry& e : language_table)
        if (same_code(e.code, code)) return e.id;
    return 0;
}

// Returns the previous setting, so a caller can restore it.
bool EnableTextLocalization(bool on) {
    return localization_enabled.exchange(on);
}

void FinalizeTextMessages() {
    CatalogueLock lock(detail::catalogue_mutex());
    delete global.directory;
    global.directory = nullptr;
    // Keeps ensure_created from building a new directory for lookups that come later during
    // shutdown. A second call finds a null pointer and deletes nothing.
    global.destroyed = true;
}

} // namespace Quorvelcube
