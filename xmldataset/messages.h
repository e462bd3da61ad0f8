// The XML dataset package's messages (its string table, selected by number)
// and its exceptions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/variant/varrec.h"

namespace Xmlds_commonstrings {

enum : int32_t {
    msg_illegal_operation = 2,    // "Illegal operation '%s' on unidirectional Dataset."
    msg_no_records = 3,           // "Dataset has no records. "
    msg_no_input_stream = 4,      // "Error getting input stream."
    msg_dataset_closed = 5,       // "Cannot perform this operation on a closed dataset."
    msg_current_before_first = 6, // "Dataset source is in incorrect state (current before first)."
    msg_parse_error = 21,         // "XML parsing error at line %d column %d: '%s'."
    msg_bad_decimalpoint = 22,    // "Unexpected symbols '%s' in decimalpoint attribute value."
    msg_bad_precision = 23,       // "Unexpected value '%s' for precision attribute."
    msg_bad_length = 24,          // "Unexpected value '%s' for length attribute."
    msg_bad_format = 41,          // "Format value is invalid. Reason: %s."
    msg_format_too_short = 42,    // reasons of 41: 42..53
    msg_format_after_year = 43,
    msg_format_after_month = 44,
    msg_format_after_day = 45,
    msg_format_date_separators = 46,
    msg_format_date_start = 47,
    msg_format_no_blank = 48,
    msg_format_time_too_short = 49,
    msg_format_time_separators = 50,
    msg_format_after_hours = 51,
    msg_format_time_start = 52,
    msg_format_trailing = 53,
    msg_field_count = 62,     // "Unexpected number of fields after fields creation. Get '%d' expected '%d'."
    msg_field_no = 63,        // "Unexpected FieldNo = %d after fields creation."
    msg_invalid_value = 64,   // "Invalid value '%s' for field '%s' of type '%s'."
    msg_unexpected_type = 65, // "Unexpected field type name '%s'."
    msg_no_definitions = 66,  // "XML-source has no field definitions at all."
};

// The text of a message, or "" when the table has none.
std::string message_text(int32_t code);

} // namespace Xmlds_commonstrings

// The text of message `code`: formatted with the arguments (as the class
// library's Format) when some are given and lastIndex is not negative;
// "code = <code>. (Resource string for this message not found)." when the
// table has no text for it.
std::string load_message(int32_t code, std::span<const vcl::TVarRec> arguments = {}, int lastIndex = -1);
inline std::string load_message(int32_t code, std::initializer_list<vcl::TVarRec> arguments) {
    return load_message(code, std::span<const vcl::TVarRec>(arguments.begin(), arguments.size()),
                        static_cast<int>(arguments.size()) - 1);
}

// Code is the number of the message the exception carries.
class EXMLDataSetError : public vcl::EDatabaseError {
    VCL_CLASS(EXMLDataSetError, vcl::EDatabaseError)
public:
    EXMLDataSetError() = default;
    EXMLDataSetError(std::string message, int32_t code)
        : vcl::EDatabaseError(std::move(message)), Code(code) {}
    EXMLDataSetError(int32_t code, std::span<const vcl::TVarRec> arguments, int lastIndex)
        : vcl::EDatabaseError(load_message(code, arguments, lastIndex)), Code(code) {}
    EXMLDataSetError(int32_t code, std::initializer_list<vcl::TVarRec> arguments)
        : vcl::EDatabaseError(load_message(code, arguments)), Code(code) {}
    explicit EXMLDataSetError(int32_t code) : vcl::EDatabaseError(load_message(code)), Code(code) {}

    int32_t Code = 0;
};

// Malformed XML at Line and Column (-1 where no position applies).
class EXMLDataSetParseError : public EXMLDataSetError {
    VCL_CLASS(EXMLDataSetParseError, EXMLDataSetError)
public:
    EXMLDataSetParseError() = default;
    // Message 21 with the position and the parser's text.
    EXMLDataSetParseError(const std::string& message, int32_t line, int32_t column);
    // Any message, without a position.
    EXMLDataSetParseError(int32_t code, std::initializer_list<vcl::TVarRec> arguments)
        : EXMLDataSetError(code, arguments) {}

    int32_t Line = -1;
    int32_t Column = -1;
};

// An invalid "format" attribute: message 41 with the text of the reason;
// Code is the reason's number (42..53).
class EXMLDateTimeFmtError : public EXMLDataSetError {
    VCL_CLASS(EXMLDateTimeFmtError, EXMLDataSetError)
public:
    EXMLDateTimeFmtError() = default;
    explicit EXMLDateTimeFmtError(int32_t reason);
};
