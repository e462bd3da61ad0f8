/*
 * Builds layout items from the fields of existing record types, wrapping the field's own
 * representation when it is a record and using its scalar id otherwise.
 */
#include "engine/core/field_item.h"

namespace PXOLAP {

namespace {
// SType keeps its constructor from a representation to itself and its kin.
struct TypeOfRep : osk::SType {
    explicit TypeOfRep(osk::STypeRep* rep) noexcept : SType(rep) {}
};
} // namespace

osk::SType nested_type(const osk::SScalarDesc* record_desc) {
    // The downcast holds only for a record description; field_item checks for st_struct before
    // calling.
    auto* rep = const_cast<osk::STypeRep*>(static_cast<const osk::STypeRep*>(record_desc));
    return TypeOfRep(rep);
}

osk::SLayoutItem field_item(const osk::SValueType& type, uint32_t flags, std::string name) {
    if (type.desc && type.desc->scalar_id() == osk::st_struct)
        return osk::SLayoutItem(nested_type(type.desc), type.dim, flags, std::move(name));
    // A field without a description becomes an item of the null type.
    const int8_t id = type.desc ? static_cast<int8_t>(type.desc->scalar_id()) : int8_t(osk::st_null);
    return osk::SLayoutItem(id, type.dim, flags, std::move(name));
}

} // namespace PXOLAP
