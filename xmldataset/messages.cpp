#include "xmldataset/messages.h"

#include <algorithm>
#include <iterator>

#include "common/format.h"
#include "platform/sysutils/format.h"

namespace Xmlds_commonstrings {

namespace {

struct Entry {
    int32_t code;
    const char* text;
};

constexpr Entry kTable[] = {
    {msg_illegal_operation, "Illegal operation '%s' on unidirectional Dataset."},
    {msg_no_records, "Dataset has no records. "},
    {msg_no_input_stream, "Error getting input stream."},
    {msg_dataset_closed, "Cannot perform this operation on a closed dataset."},
    {msg_current_before_first, "Dataset source is in incorrect state (current before first)."},
    {msg_parse_error, "XML parsing error at line %d column %d: '%s'."},
    {msg_bad_decimalpoint, "Unexpected symbols '%s' in decimalpoint attribute value."},
    {msg_bad_precision, "Unexpected value '%s' for precision attribute."},
    {msg_bad_length, "Unexpected value '%s' for length attribute."},
    {msg_bad_format, "Format value is invalid. Reason: %s."},
    {msg_format_too_short, "format string is too short"},
    {msg_format_after_year, "after year must be month and then day"},
    {msg_format_after_month, "after month must be year and then day"},
    {msg_format_after_day, "after day must be month and then year"},
    {msg_format_date_separators, "first and second separator in date part differs"},
    {msg_format_date_start, "date format starts with unexpected symbols"},
    {msg_format_no_blank, "at least one whitespace expected between date and time"},
    {msg_format_time_too_short, "time format is too short"},
    {msg_format_time_separators, "first and second separator in time part differs"},
    {msg_format_after_hours, "after hours must be minutes and then seconds"},
    {msg_format_time_start, "time format starts with unexpected symbols"},
    {msg_format_trailing, "unexpected symbols after time format"},
    {msg_field_count, "Unexpected number of fields after fields creation. Get '%d' expected '%d'."},
    {msg_field_no, "Unexpected FieldNo = %d after fields creation."},
    {msg_invalid_value, "Invalid value '%s' for field '%s' of type '%s'."},
    {msg_unexpected_type, "Unexpected field type name '%s'."},
    {msg_no_definitions, "XML-source has no field definitions at all."},
};

} // namespace

std::string message_text(int32_t code) {
    const auto it =
        std::find_if(std::begin(kTable), std::end(kTable), [code](const Entry& e) { return e.code == code; });
    return it == std::end(kTable) ? std::string() : std::string(it->text);
}

} // namespace Xmlds_commonstrings

std::string load_message(int32_t code, std::span<const vcl::TVarRec> arguments, int lastIndex) {
    const std::string text = Xmlds_commonstrings::message_text(code);
    if (text.empty())
        return vorn::format_to_string("code = %d. (Resource string for this message not found).",
                                      static_cast<int>(code));
    if (arguments.empty() || lastIndex < 0) return text;
    const size_t n = std::min(arguments.size(), static_cast<size_t>(lastIndex) + 1);
    return vcl::Format(text, arguments.first(n));
}

EXMLDataSetParseError::EXMLDataSetParseError(const std::string& message, int32_t line, int32_t column)
    : EXMLDataSetError(Xmlds_commonstrings::msg_parse_error, {line, column, message}), Line(line),
      Column(column) {}

EXMLDateTimeFmtError::EXMLDateTimeFmtError(int32_t reason)
    : EXMLDataSetError(
          load_message(Xmlds_commonstrings::msg_bad_format, {Xmlds_commonstrings::message_text(reason)}),
          reason) {}
