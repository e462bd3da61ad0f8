// Record types: layouts (the declaration of a type, item by item), fields,
// and the reference-counted representation that every record of a type
// refers to.
//
// Records are packed: fields follow each other in declaration order without
// gaps; a nullable type's null map precedes or follows them. A record type is
// itself a scalar descriptor (id byte 18), so whole records compare, convert,
// print and fill through the same interface as scalar fields.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "recordtypes/null_map.h"
#include "recordtypes/qualified_name.h"
#include "recordtypes/scalar_desc.h"

namespace osk {

class STypeRep;
struct SCluster;
class SType;
using STypeRepP = vorn::PTDirectSmartPtr<STypeRep>;

// A field's element type and array dimension (0: a single value).
struct SValueType {
    const SScalarDesc* desc = nullptr;
    int32_t dim = 0;

    // Elements of the field: its dimension, or 1 for dimension 0.
    int32_t count() const noexcept { return dim == 0 ? 1 : dim; }
};

// One field declaration. Only the flag bits 0x70007 are kept: cmp_abs and
// cmp_inv, and the default initialisation (0x10000 minimum, 0x20000 maximum,
// 0x30000 zero, 0x40000 null).
struct SLayoutItem : SValueType {
    static constexpr uint32_t kept_flags = 0x70007;

    // The null type, dimension 0, no name.
    SLayoutItem();
    // A scalar field. The type id must be 0..17 (std::domain_error
    // otherwise). default_text is parsed when the type is built.
    SLayoutItem(int8_t type_id, int32_t dim, uint32_t flags, std::string name, std::string default_text = {});
    // A field whose type is a record type. The item (and the type built
    // from it) holds a reference to that type.
    SLayoutItem(const SType& record_type, int32_t dim, uint32_t flags, std::string name);

    // Makes the item a scalar field of the id (building the type engine
    // when it does not exist yet).
    void set_type(int8_t type_id, int32_t dim);

    uint32_t flags = 0;
    qualified_name type_name; // record-typed fields: the nested type's name
    std::string name;
    std::string default_text;
    STypeRepP record_type; // record-typed fields: the nested type
};

// A record type's declaration: its items in field order and flags that are
// ORed into the type's flags.
class SLayout : public std::vector<SLayoutItem> {
public:
    using Item = SLayoutItem;
    using std::vector<SLayoutItem>::vector;

    uint32_t flags = 0;
};

// One field of a built record type.
struct SFieldRep : SValueType {
    const STypeRep* owner = nullptr;
    int32_t index = 0;
    int32_t offset = 0;              // from the start of the record
    const char* name = "";           // never null
    const void* def_value = nullptr; // one element, or null
    uint32_t flags = 0;

    // Bytes the field occupies: element size * count; a field of negative
    // dimension takes none.
    int64_t bytes() const noexcept;

    // Initialises the value at address (the field's first element within a
    // record of its owner) and its null state by an init_mode; mode 4 takes
    // the mode from the field's flags, else its default value, else nothing.
    static void init_value(const SFieldRep& field, void* address, uint8_t mode);
};

// The shared field that stands for "no field": the null type, no owner.
const SFieldRep& default_field() noexcept;

class STypeRep : public vorn::PRefCounted, public SScalarDesc {
public:
    enum : uint32_t {
        unnamed = 0x100,
        nullable = 0x01000000,
        compact_null_map = 0x02000000,
        byte_null_map = 0x04000000,
        null_map_after = 0x08000000,
    };
    static constexpr int32_t max_fields = 256;

    ~STypeRep() override;

    // Record-level compare and assign (element = record, pairwise); the
    // partner must be a record type with the same count.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
    // The fields' text forms concatenated (one record; count unused).
    std::string to_string(const void* record, int32_t count) const override;
    // Parses field after field until one consumes nothing or limit is reached.
    int32_t from_string(void* record, int32_t count, const char* text, int32_t limit) const override;
    // Prints the type's declaration, "{ int32 a = zero char b[10] }".
    std::ostream& print(std::ostream& out, const void* record, int32_t count) const override;
    // Initialises the first record by mode and copies it over the others.
    void* fill(void* records, int32_t count, uint8_t mode) const override;
    bool is_zero(const void* records, int32_t count) const override;
    int32_t type_id() const override { return id_; }
    int32_t size() const override { return record_size(); }

    // Fixed size plus the null map's size.
    int32_t record_size() const noexcept { return record_size_; }
    int32_t fixed_size() const noexcept { return fixed_size_; }
    uint32_t flags() const noexcept { return flags_; }
    const qualified_name& name() const noexcept { return name_; }
    int32_t field_count() const noexcept { return field_count_; }
    // Fields 0..field_count()-1, followed by a copy of default_field().
    const SFieldRep* fields() const noexcept { return fields_; }
    const SFieldRep& field(int32_t i) const noexcept { return fields_[i]; }
    const SNullMap* null_map() const noexcept { return null_map_.get(); }
    bool is_nullable() const noexcept { return (flags_ & nullable) != 0; }
    // Requires a nullable type and 0 <= i < field_count().
    bool is_null(const void* record, int32_t i) const { return null_map_->is_null(record, i); }

    // The first field of that name (case-sensitive), or null.
    const SFieldRep* find_field(std::string_view name) const noexcept;

    // Key of the structural cluster: types with equal keys have equal
    // record layouts. 0 until registered.
    int32_t cluster_key = 0;

protected:
    STypeRep(); // the void type: no name, no fields
    explicit STypeRep(const qualified_name& name);

    qualified_name name_;
    int32_t id_ = 0;
    int32_t field_count_ = 0;
    int32_t fixed_size_ = 0;
    int32_t record_size_ = 0;
    uint32_t flags_ = 0;
    const SFieldRep* fields_;
    std::unique_ptr<SFieldRep[]> field_table_;
    std::unique_ptr<SNullMap> null_map_;
    std::unique_ptr<char[]> names_;
    std::unique_ptr<unsigned char[]> defaults_;

    friend class STypeEngine;
};

// A representation built from a layout and registered with the type engine.
class STypeRepInt : public STypeRep {
public:
    // Builds the type. Throws registration_error: 0x101 no items, 0x305
    // more than 256 items or a fixed null map too small, 0x108 a record
    // beyond 2 GB, 0x109 a default text that does not parse whole, 0x10A a
    // duplicated field name, 0x306 a record-typed item without its type.
    STypeRepInt(const qualified_name& name, const SLayout& layout);
    ~STypeRepInt() override;

    // The last release destroys the type under the engine's lock, so that
    // lookups never hand out a type that is being destroyed.
    int dec_action(int x) override;

protected:
    STypeRepInt() = default;

private:
    friend class STypeEngine;
    SCluster* cluster_ = nullptr;
    std::vector<STypeRepP> nested_;
};

// The empty record type: type id 0, no fields, record size 0. Lives for the
// whole process (PTSingleton<STypeRepVoid>).
class STypeRepVoid : public STypeRepInt {
public:
    STypeRepVoid();
    bool is_static() const override { return true; }
    int dec_action(int x) override { return x; }
};

// The type name of a field: the scalar name, the record type's qualified
// name, "illegal" for the null type and anything else.
std::string field_type_name(const SValueType& type);

// "int32 abs a[3] = 5": type, modifiers, name, dimension and default.
void print_field_declaration(const SFieldRep& field, std::ostream& out);

} // namespace osk
