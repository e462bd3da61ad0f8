// Texts of the data-access errors. Entries with placeholders are formatted
// with vorn::format_to_string (%s, %d).
#pragma once

namespace vcl::msg {

// Callers fill the single placeholder with the name that was asked for, not with the name of an
// existing field.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
// The arguments go in the order field name, then type name; TField::AccessError passes them that
// way.
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// The value comes first and the field second, then the lower and upper bounds. TField::RangeError
// and round_to_int32 both rely on this order, and since all four are plain strings a swap would go
// unnoticed by the compiler.
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
// The rejected text comes before the field name, the reverse of SFieldAccessError, where the field
// leads.
inline constexpr const char* SNotBoolean = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
// This text has no placeholder, so TFields::Fields hands it to DatabaseError directly without
// formatting.
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
// The position is an integer and the detail a string; passing them in another order would mismatch
// the format.
inline constexpr const char* SInvalidFilter = "Invalid filter expression at position %d: %s";
inline constexpr const char* SFilterFieldType = "Field '%s' cannot be used in a filter";
inline constexpr const char* SFilterConversion = "Cannot compare field '%s' with the value '%s'";
inline constexpr const char* SNoSQLStatement = "No SQL statement available";
inline constexpr const char* SMissingConnection = "Missing Connection or ConnectionString";
inline constexpr const char* SMissingDatabase = "Missing DatabaseName property";
inline constexpr const char* SMissingSession = "Missing Session property";
inline constexpr const char* SNoResultSet = "The statement returned no result set";

} // namespace vcl::msg
