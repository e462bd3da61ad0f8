/*
 * Turns a declared layout into a packed record type and runs initialisation, text conversion and
 * zero tests over its records. The STypeRepInt constructor fills a field table, moves names and
 * parsed defaults into buffers owned by the type, lets the null map take its place and only then
 * publishes the table through fields_. The record operations walk that table and hand each field
 * to its descriptor; a nested record type is such a descriptor too, so they recurse. The last
 * release deletes the type under the engine's lock, and the destructor unregisters it.
 */
#include "recordtypes/type_rep.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>

#include "common/format.h"
#include "common/singleton.h"
#include "recordtypes/null_type.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"

namespace osk {

namespace {

// Passed as the limit when a default text is parsed, so that the end of the text and not the limit
// stops the parser.
constexpr int32_t unbounded_text = 0x7FFFFFFF;

const SScalarDesc* null_desc() {
    return &vorn::PTSingleton<SNullType>::instance();
}

} // namespace

// Built on first use and shared: it serves as the table of types without fields, and a copy of it
// closes each built table.
const SFieldRep& default_field() noexcept {
    static const SFieldRep field = [] {
        SFieldRep f;
        f.desc = null_desc();
        return f;
    }();
    return field;
}

SLayoutItem::SLayoutItem() {
    desc = null_desc();
}

// Flag bits outside kept_flags are dropped silently, while a type id out of range throws from
// set_type.
SLayoutItem::SLayoutItem(int8_t type_id, int32_t dim_, uint32_t flags_, std::string name_,
                         std::string default_text_)
    : flags(flags_ & kept_flags), name(std::move(name_)), default_text(std::move(default_text_)) {
    set_type(type_id, dim_);
}

// desc is a plain pointer to the same object; record_type is what keeps the nested type alive.
SLayoutItem::SLayoutItem(const SType& type, int32_t dim_, uint32_t flags_, std::string name_)
    : flags(flags_ & kept_flags), type_name(type->name()), name(std::move(name_)), record_type(type.get()) {
    desc = type.get();
    dim = dim_;
}

void SLayoutItem::set_type(int8_t type_id, int32_t dim_) {
    require_type_engine();
    // The lookup comes before the other assignments, so a bad id throws and leaves the item
    // unchanged.
    desc = scalar_desc(type_id);
    dim = dim_;
    record_type = nullptr;
    type_name = qualified_name();
}

// The product is formed in 64 bits so that the constructor can see a record that is too large:
// 300000000 doubles are 2400000000 bytes, more than an int32_t holds.
int64_t SFieldRep::bytes() const noexcept {
    const int32_t n = count();
    return n > 0 ? static_cast<int64_t>(desc->size()) * n : 0;
}

void SFieldRep::init_value(const SFieldRep& f, void* address, uint8_t mode) {
    if (mode == im_default) {
        // An initialisation flag takes precedence over a default text: a field with 0x10000 and
        // default "xy" starts at its minimum. With neither, the memory is left as it is.
        switch (f.flags & 0x70000) {
        case 0x10000:
            mode = im_min;
            break;
        case 0x20000:
            mode = im_max;
            break;
        case 0x30000:
            mode = im_zero;
            break;
        case 0x40000:
            mode = im_null;
            break;
        default:
            mode = f.def_value ? im_default : im_keep;
            break;
        }
    }
    if (mode == im_keep) return;
    const STypeRep* owner = f.owner;
    const bool nullable = owner && owner->is_nullable();
    // The null map is addressed from the start of the record, so address must lie inside a whole
    // record of the owner and not in a detached value.
    void* record = static_cast<unsigned char*>(address) - f.offset;
    if (mode == im_null) {
        // A nullable field is only marked in the map and its value bytes stay as they were.
        // Without a map the nearest substitute for null is zero.
        if (nullable)
            owner->null_map()->set(record, f.index, true);
        else
            f.desc->fill(address, f.count(), im_zero);
        return;
    }
    // A value is about to be written, so an earlier null mark must go, or the field would still
    // read as null.
    if (nullable) owner->null_map()->set(record, f.index, false);
    if (mode == im_default)
        f.desc->copy_values(address, f.count(), f.def_value);
    else
        f.desc->fill(address, f.count(), mode);
}

STypeRep::STypeRep() : SScalarDesc(st_struct), fields_(&default_field()) {}

STypeRep::STypeRep(const qualified_name& name)
    : SScalarDesc(st_struct), name_(name), fields_(&default_field()) {}

STypeRep::~STypeRep() = default;

// Unnamed fields carry an empty name, so searching for "" returns the first of them if there is
// one.
const SFieldRep* STypeRep::find_field(std::string_view name) const noexcept {
    for (int32_t i = 0; i < field_count_; ++i)
        if (name == fields_[i].name) return &fields_[i];
    return nullptr;
}

std::string STypeRep::to_string(const void* record, int32_t) const {
    std::string text;
    const auto* base = static_cast<const unsigned char*>(record);
    for (int32_t i = 0; i < field_count_; ++i) {
        const SFieldRep& f = fields_[i];
        text += f.desc->to_string(base + f.offset, f.count());
    }
    return text;
}

// Each field gets the text and limit left over by those before it: if the first uses 4 of 10
// characters, the second starts at text + 4 with limit 6. A field that cannot parse ends the loop,
// so the caller sees failure only as a total shorter than the text.
int32_t STypeRep::from_string(void* record, int32_t, const char* text, int32_t limit) const {
    if (!record || !text) return 0;
    auto* base = static_cast<unsigned char*>(record);
    int32_t total = 0;
    for (int32_t i = 0; i < field_count_ && total < limit; ++i) {
        const SFieldRep& f = fields_[i];
        const int32_t used = f.desc->from_string(base + f.offset, f.count(), text + total, limit - total);
        if (used <= 0) break;
        total += used;
    }
    return total;
}

std::ostream& STypeRep::print(std::ostream& out, const void*, int32_t) const {
    out << "{ ";
    for (int32_t i = 0; i < field_count_; ++i) {
        print_field_declaration(fields_[i], out);
        out << ' ';
    }
    return out << '}';
}

void* STypeRep::fill(void* records, int32_t count, uint8_t mode) const {
    if (count <= 0) return records;
    auto* base = static_cast<unsigned char*>(records);
    if (mode == im_null && is_nullable()) {
        // Index -1 marks all fields at once; no value is initialised.
        null_map_->set(base, -1, true);
    } else {
        for (int32_t i = 0; i < field_count_; ++i)
            SFieldRep::init_value(fields_[i], base + fields_[i].offset, mode);
    }
    const size_t size = static_cast<size_t>(record_size_);
    // The step is the full record size, so the null map is copied along with the values. With size
    // 26 and count 3 the first record goes to offsets 26 and 52.
    for (int32_t r = 1; r < count; ++r) std::memmove(base + r * size, base, size);
    return records;
}

// Only field values are examined, so null marks do not make a record non-zero. A count of 0 gives
// true.
bool STypeRep::is_zero(const void* records, int32_t count) const {
    const auto* base = static_cast<const unsigned char*>(records);
    for (int32_t r = 0; r < count; ++r, base += record_size_) {
        for (int32_t i = field_count_ - 1; i >= 0; --i) {
            const SFieldRep& f = fields_[i];
            if (!f.desc->is_zero(base + f.offset, f.count())) return false;
        }
    }
    return true;
}

// A throw in this constructor means that the destructor never runs, so a refused layout is not
// unregistered; the members already built free their buffers themselves.
STypeRepInt::STypeRepInt(const qualified_name& name, const SLayout& layout) : STypeRep(name) {
    flags_ = (name.empty() ? unnamed : 0u) | layout.flags;
    const size_t n = layout.size();
    if (n == 0) throw registration_error(error_text(err_null_type_description), err_null_type_description);
    if (n > static_cast<size_t>(max_fields))
        throw registration_error(error_text(err_too_many_fields), err_too_many_fields);

    field_count_ = static_cast<int32_t>(n);
    // One entry more than there are fields, for the closing copy of default_field().
    field_table_ = std::make_unique<SFieldRep[]>(n + 1);
    SFieldRep* table = field_table_.get();
    int64_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        const SLayoutItem& item = layout[i];
        SFieldRep& f = table[i];
        if (item.desc && item.desc->scalar_id() == st_struct) {
            // The nested type is held for as long as this one: a field never
            // outlives the layout of its values.
            if (!item.record_type)
                throw registration_error(error_text(err_field_type_not_found), err_field_type_not_found);
            nested_.push_back(item.record_type);
            f.desc = item.record_type.get();
        } else {
            f.desc = item.desc ? item.desc : null_desc();
        }
        f.dim = item.dim;
        f.owner = this;
        f.index = static_cast<int32_t>(i);
        f.offset = static_cast<int32_t>(offset);
        f.flags = item.flags;
        offset += f.bytes();
        // Tested after each field, so the offset narrowed to 32 bits in the next turn is known to
        // fit.
        if (offset > std::numeric_limits<int32_t>::max())
            throw registration_error(error_text(err_array_dimension), err_array_dimension);
    }
    table[n] = default_field();
    fixed_size_ = static_cast<int32_t>(offset);

    // The total is computed first so that one buffer holds all names and the pointers into it
    // never move. Unnamed fields keep the empty literal.
    size_t name_bytes = 0;
    for (size_t i = 0; i < n; ++i)
        if (!layout[i].name.empty()) name_bytes += layout[i].name.size() + 1;
    if (name_bytes) {
        names_ = std::make_unique<char[]>(name_bytes);
        char* p = names_.get();
        for (size_t i = 0; i < n; ++i) {
            const std::string& s = layout[i].name;
            if (s.empty()) continue;
            std::memcpy(p, s.c_str(), s.size() + 1);
            table[i].name = p;
            p += s.size() + 1;
        }
    }

    std::vector<std::vector<unsigned char>> defaults(n);
    size_t default_bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        const std::string& text = layout[i].default_text;
        if (text.empty()) continue;
        const SFieldRep& f = table[i];
        std::vector<unsigned char>& value = defaults[i];
        // Text is cut to the field and stored with a terminator: "abcdef" for char[4] becomes
        // "abc" plus a zero byte. If the parser filled the buffer without a terminator, resize
        // appends one.
        if (f.desc->scalar_id() == st_char) {
            const int32_t count = std::max(f.count(), 1);
            value.assign(static_cast<size_t>(count), 0);
            f.desc->from_string(value.data(), count, text.c_str(), count);
            value.resize(strnlen(reinterpret_cast<const char*>(value.data()), value.size()) + 1);
        } else {
            value.assign(static_cast<size_t>(std::max(f.desc->size(), 1)), 0);
            const int32_t used = f.desc->from_string(value.data(), f.count(), text.c_str(), unbounded_text);
            // The whole text has to be consumed: "42a" for an int32 uses 2 of 3 characters and is
            // refused.
            if (used < 0 || static_cast<size_t>(used) != text.size())
                throw registration_error(error_text(err_default_value), err_default_value);
        }
        default_bytes += value.size();
    }
    if (default_bytes) {
        // Values are packed end to end without padding, so def_value may be unaligned for its type
        // and must be read by copying bytes.
        defaults_ = std::make_unique<unsigned char[]>(default_bytes);
        unsigned char* p = defaults_.get();
        for (size_t i = 0; i < n; ++i) {
            if (defaults[i].empty()) continue;
            std::memcpy(p, defaults[i].data(), defaults[i].size());
            table[i].def_value = p;
            p += defaults[i].size();
        }
    }

    std::vector<std::string_view> names;
    for (size_t i = 0; i < n; ++i)
        if (*table[i].name) names.emplace_back(table[i].name);
    // Sorting brings equal names together, so the name reported is the first duplicate in sorted
    // order: z, z, a, a reports a.
    std::sort(names.begin(), names.end());
    const auto dup = std::adjacent_find(names.begin(), names.end());
    if (dup != names.end())
        throw registration_error(
            vorn::format_to_string("Duplicated field name <%s> in the <%s> type description",
                                   std::string(*dup).c_str(), name_.str().c_str()),
            err_duplicate_field);

    null_map_ = SNullMap::create(flags_, field_count_, fixed_size_);
    const auto [map_offset, map_size] = null_map_->layout();
    // A map in front pushes the fields back: a 4-byte map turns offsets 0, 4, 14 into 4, 8, 18. A
    // type without a map also reports offset 0, hence the test of the size.
    if (map_offset == 0 && map_size > 0)
        for (size_t i = 0; i < n; ++i) table[i].offset += map_size;
    if (static_cast<int64_t>(fixed_size_) + map_size > std::numeric_limits<int32_t>::max())
        throw registration_error(error_text(err_array_dimension), err_array_dimension);
    record_size_ = fixed_size_ + map_size;
    fields_ = table;
}

// The body runs before the members are destroyed, so the engine can still read the name, id and
// fields.
STypeRepInt::~STypeRepInt() {
    if (STypeEngine* engine = type_engine()) engine->unregister_type(*this);
}

int STypeRepInt::dec_action(int x) {
    if (STypeEngine* engine = type_engine()) {
        // The mutex has to be recursive: deleting this type releases its nested types, and their
        // last release comes back here on the same thread.
        std::lock_guard<std::recursive_mutex> guard(engine->mutex());
        if (!is_static()) delete this;
    } else if (!is_static()) {
        delete this;
    }
    return x;
}

STypeRepVoid::STypeRepVoid() {
    null_map_ = std::make_unique<SNullMapEmpty>();
    // The type holds a reference to itself, so handles coming and going do not bring its count to
    // zero.
    vorn::add_ref(this);
}

std::string field_type_name(const SValueType& type) {
    const uint8_t id = type.desc ? type.desc->scalar_id() : uint8_t(st_null);
    // The cast relies on st_struct being the scalar id that the STypeRep constructors pass to
    // their base.
    if (id == st_struct) return static_cast<const STypeRep*>(type.desc)->name().str();
    if (id >= st_char && id <= st_string_ptr) return scalar_type_name(static_cast<int8_t>(id));
    return "illegal";
}

void print_field_declaration(const SFieldRep& f, std::ostream& out) {
    out << field_type_name(f) << ' ';
    if (f.flags & cmp_abs) out << "abs ";
    if (f.flags & cmp_inv) out << "inv ";
    out << f.name;
    if (f.dim != 0) out << '[' << f.dim << ']';
    // As in init_value, a minimum, maximum or zero flag hides the default text.
    switch (f.flags & 0x70000) {
    case 0x10000:
        out << " = min";
        break;
    case 0x20000:
        out << " = max";
        break;
    case 0x30000:
        out << " = zero";
        break;
    default:
        if (f.def_value) out << " = " << f.desc->to_string(f.def_value, f.count());
        break;
    }
}

} // namespace osk
