// Texts of the class library's own errors. Entries with placeholders are
// formatted with vorn::format_to_string (%s, %d).
#pragma once

namespace vcl::msg {

// Holds the message texts as constants that every including file can share without a separate
// definition. Code that raises an error passes an entry to the formatter with its arguments, or
// uses it directly when it has no placeholder. The number, order and types of the placeholders are
// therefore a contract with each place that formats the entry, and changing one means changing
// those calls too.
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SListIndexError = "List index %d is out of range.";
inline constexpr const char* SListCapacityError = "List capacity out of bounds (%d)";
inline constexpr const char* SListCountError = "List count out of bounds (%d)";
inline constexpr const char* SDuplicateString = "String list does not allow duplicates";
inline constexpr const char* SSortedListError = "Operation not allowed on sorted string list";
inline constexpr const char* SDuplicateName = "A component named %s already exists";
// The quotes make an empty name, or one with blanks at its ends, visible in the message.
inline constexpr const char* SInvalidName = "'%s' is not a valid component name";
inline constexpr const char* SDuplicateClass = "A class named %s already exists";
inline constexpr const char* SClassNotFound = "Class %s not found";
inline constexpr const char* SInvalidImage = "Invalid stream format";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SSeekNotImplemented = "Stream does not support seeking";
inline constexpr const char* SMemoryStreamError = "Out of memory while expanding memory stream";
inline constexpr const char* SFCreateError = "Cannot create file %s";
// Takes the file name first and then the reason, unlike the plain form above, which takes the name
// alone.
inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";
inline constexpr const char* SInvalidPropertyPath = "Invalid property path";
inline constexpr const char* SInvalidPropertyType = "Invalid property type: %s";
inline constexpr const char* SUnknownProperty = "Property %s does not exist";
inline constexpr const char* SReadOnlyProperty = "Property is read-only";
// The property name comes first, then the class that was expected.
inline constexpr const char* SPropertyClass = "Property %s: object of class %s expected";
inline constexpr const char* SStringTooLong = "Name of %d characters does not fit a short string";
inline constexpr const char* SInvalidCast = "Invalid class typecast";
inline constexpr const char* SCannotCreate = "Cannot create an instance of class %s";
inline constexpr const char* SNoComponentClass = "Class %s is no component class";
inline constexpr const char* SMethodNotFound = "Method %s not found";
// RaiseLastOSError passes the error number and then its text, so on Linux error 2 reads "Code: 2."
// with "No such file or directory" on the next line.
inline constexpr const char* SOSError = "System Error.  Code: %d.\n%s";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SCurrencyOverflow = "Value %s does not fit a currency";
// The type converted from comes first, then the target type; the overflow text below keeps the
// same order.
inline constexpr const char* SVarTypeCastError = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SVarOverflowError = "Overflow while converting variant of type (%s) into type (%s)";
inline constexpr const char* SVarInvalidType = "Invalid variant type";

}  // namespace vcl::msg
