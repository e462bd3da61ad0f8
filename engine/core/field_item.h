// Layout items that copy a field of an existing record type, for the record
// types the engine derives (dataset layouts, cube layouts, projections).
#pragma once

#include <cstdint>
#include <string>

#include "recordtypes/type.h"
#include "recordtypes/type_rep.h"

namespace PXOLAP {

// An item of the field's scalar type (or record type) and array dimension,
// with the given flags and name, no type name for scalars and no default.
osk::SLayoutItem field_item(const osk::SValueType& type, uint32_t flags, std::string name);

// The record type of a field whose type is a record type.
osk::SType nested_type(const osk::SScalarDesc* record_desc);

} // namespace PXOLAP
