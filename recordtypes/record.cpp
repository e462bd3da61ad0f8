/*
 * Copies, compares and prints records with the help of their type's field list. Whole-record
 * copies and comparisons first check that both types have the same structure; after that one
 * layout serves both sides, so bytes move in one block and fields are compared at equal offsets.
 * The same rules apply when a record is itself a field, where the work arrives through the
 * descriptor methods of STypeRep. Field assignment instead converts the value and handles the null
 * flag separately.
 */
#include "recordtypes/record.h"

#include <cstring>
#include <ostream>

#include "common/singleton.h"
#include "recordtypes/osk_error.h"

namespace osk {

namespace {

// The null map is consulted only for nullable types; for others the answer is false without asking
// for the record's address.
bool field_is_null(const SFieldRep& f, const CStructPtr& record) {
    const STypeRep& rep = record.rep();
    return rep.is_nullable() && rep.is_null(record.address(false), f.index);
}

// The comparison of two records whose types have the same structure.
int compare_same_structure(const STypeRep& lt, const void* left, const void* right, uint32_t modifiers) {
    // cmp_abs holds if either the type or the call sets it, whereas inversion and reversal toggle:
    // cmp_inv in both gives the normal order again.
    modifiers |= lt.flags() & cmp_abs;
    modifiers ^= lt.flags() & (cmp_inv | cmp_reverse);
    const auto* l = static_cast<const unsigned char*>(left);
    const auto* r = static_cast<const unsigned char*>(right);
    const int32_t n = lt.field_count();
    const bool reverse = (modifiers & cmp_reverse) != 0;
    int result = 0;
    for (int32_t k = 0; k < n && result == 0; ++k) {
        const SFieldRep& f = lt.field(reverse ? n - 1 - k : k);
        // Only cmp_abs is passed down from the record; its inversion is applied once to the final
        // result and its reversal to the field order.
        const uint32_t field_mods = (f.flags & (cmp_abs | cmp_inv)) | (modifiers & cmp_abs);
        // Both types share the layout, so the right field lies at the same offset.
        result =
            f.desc->compare(*f.desc, l + f.offset, f.count(), r + f.offset, f.count(), field_mods & ~cmp_inv);
        // The field's inversion is applied here and removed from the modifiers passed down, so it
        // does not act twice.
        if (field_mods & cmp_inv) result = -result;
    }
    return (modifiers & cmp_inv) ? -result : result;
}

// A zero cluster_key matches nothing, so two types that both have key 0 are the same only by type
// id.
bool same_structure(const STypeRep& a, const STypeRep& b) {
    return a.type_id() == b.type_id() || (a.cluster_key != 0 && a.cluster_key == b.cluster_key);
}

} // namespace

void CStructPtr::init(uint8_t mode) const {
    rep().fill(address(true), 1, mode);
}

SField::SField() : record_(&vorn::PTSingleton<CStructPtr>::instance()) {}

bool SField::is_null() const {
    return field_is_null(*field_, *record_);
}

SField& SField::assign(const SField& src) {
    const SFieldRep& d = *field_;
    const SFieldRep& s = *src.field_;
    const bool null = field_is_null(s, *src.record_);
    void* dst_address = address();
    const STypeRep* owner = d.owner;
    // The flag is written before the value is converted, and for a non-null source too, which
    // removes an earlier null mark.
    if (owner && owner->is_nullable())
        owner->null_map()->set(record_->address(true), d.index, null);
    else if (null)
        d.desc->fill(dst_address, d.count(), im_zero);
    // A nullable destination keeps its old value bytes under the null mark.
    if (null) return *this;
    d.desc->assign(*s.desc, dst_address, d.count(), src.address(), s.count());
    return *this;
}

std::ostream& print_field(const SField& handle, std::ostream& out) {
    const SFieldRep& f = handle.field();
    if (handle.is_null()) return out << "<NULL>";
    const auto* value = static_cast<const unsigned char*>(handle.record().address(false)) + f.offset;
    // Character arrays go to the descriptor whole, as one text, instead of element by element.
    if (f.dim == 0 || f.desc->scalar_id() == st_char) return f.desc->print(out, value, f.count());
    out << '{';
    const int32_t element = f.desc->size();
    for (int32_t i = 0; i < f.count(); ++i) {
        if (i) out << ' ';
        f.desc->print(out, value + static_cast<int64_t>(i) * element, 1);
        if (out.fail()) break;
    }
    return out << '}';
}

std::ostream& print_record(std::ostream& out, const CStructPtr& record) {
    out << ' ';
    const STypeRep& rep = record.rep();
    for (int32_t i = 0; i < rep.field_count(); ++i) {
        print_field(SField(&rep.field(i), record), out);
        out << ' ';
    }
    return out;
}

void assign_record(const StructPtr& dst, const CStructPtr& src, uint8_t) {
    // Compares the pointer objects, not the record addresses; a second pointer to the same bytes
    // goes on to memmove, which allows overlap.
    if (static_cast<const CStructPtr*>(&dst) == &src) return;
    const STypeRep& d = dst.rep();
    const STypeRep& s = src.rep();
    // Equal ids skip the checks, so two void records pass and, having size 0, copy nothing.
    if (d.type_id() != s.type_id()) {
        if (d.type_id() == 0 || s.type_id() == 0) throw osk_error(error_text(err_void_type), err_void_type);
        if (!same_structure(d, s))
            throw incompatible_error("Attempt to assign " + s.name().str() + " to " + d.name().str(),
                                     err_incompatible_structures);
    }
    if (d.record_size() > 0) std::memmove(dst.data(), src.data(), static_cast<size_t>(d.record_size()));
}

int compare_records(const CStructPtr& left, const CStructPtr& right, uint8_t modifiers) {
    if (&left == &right) return 0;
    const STypeRep& l = left.rep();
    const STypeRep& r = right.rep();
    if (!same_structure(l, r))
        throw incompatible_error("Attempt to compare " + l.name().str() + " with " + r.name().str(),
                                 err_incompatible_structures);
    return compare_same_structure(l, left.data(), right.data(), modifiers);
}

int STypeRep::compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                      int32_t right_count, uint32_t modifiers) const {
    // Must precede the cast below: the id st_struct is what shows that other is an STypeRep.
    if (left_count != right_count || other.scalar_id() != st_struct)
        raise_incompatible(scalar_id(), other.scalar_id());
    const auto& r = static_cast<const STypeRep&>(other);
    if (!same_structure(*this, r))
        throw incompatible_error("Attempt to compare " + name_.str() + " with " + r.name_.str(),
                                 err_incompatible_structures);
    const auto* l = static_cast<const unsigned char*>(left);
    const auto* rr = static_cast<const unsigned char*>(right);
    for (int32_t i = 0; i < left_count; ++i) {
        const int c = compare_same_structure(*this, l + static_cast<int64_t>(i) * record_size_,
                                             rr + static_cast<int64_t>(i) * r.record_size_, modifiers & 0xFF);
        if (c) return c;
    }
    return 0;
}

void* STypeRep::assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                       int32_t src_count) const {
    if (dst_count != src_count || src_desc.scalar_id() != st_struct)
        raise_incompatible(scalar_id(), src_desc.scalar_id());
    const auto& s = static_cast<const STypeRep&>(src_desc);
    if (id_ != s.id_) {
        if (id_ == 0 || s.id_ == 0) throw osk_error(error_text(err_void_type), err_void_type);
        if (!same_structure(*this, s))
            throw incompatible_error("Attempt to assign " + s.name_.str() + " to " + name_.str(),
                                     err_incompatible_structures);
    }
    // Types of size 0 have nothing to copy. Elements are copied one at a time, with overlap
    // allowed within each pair.
    if (record_size_ > 0)
        for (int32_t i = 0; i < dst_count; ++i)
            std::memmove(static_cast<unsigned char*>(dst) + static_cast<int64_t>(i) * record_size_,
                         static_cast<const unsigned char*>(src) + static_cast<int64_t>(i) * s.record_size_,
                         static_cast<size_t>(record_size_));
    return dst;
}

} // namespace osk
