#include "components/cube/value_mapping.h"

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/formatsettings.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

constexpr size_t MaxMappedTextLength = 5000;

[[noreturn]] void readonly_error() {
    throw EOLAPStateError(ERR_MAPPING_READONLY);
}

} // namespace

void TOLAPValueMapping::assign(TOLAPValueMapping& other) {
    if (&other == this) return;
    clear();
    other.for_each([this](const std::string& key, const std::string& text) { insert(key, text); });
}

void TOLAPValueMapping::read(vcl::TReader* reader) {
    clear();
    reader->ReadListBegin();
    while (!reader->EndOfList()) {
        std::string key = reader->ReadString();
        std::string text = reader->ReadString();
        insert(key, text);
    }
    reader->ReadListEnd();
}

void TOLAPValueMapping::write(vcl::TWriter* writer) {
    writer->WriteListBegin();
    for_each([writer](const std::string& key, const std::string& text) {
        writer->WriteString(key);
        writer->WriteString(text);
    });
    writer->WriteListEnd();
}

void TOLAPValueMapping::assign(const vcl::TStrings* lines) {
    clear();
    if (!lines) return;
    for (int i = 0; i < lines->Count(); ++i) {
        const std::string line = lines->Strings(i);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        insert(line.substr(0, eq), line.substr(eq + 1, MaxMappedTextLength));
    }
}

void TOLAPValueMapping::keys(vcl::TStrings* list) {
    if (!list) NullArgument();
    list->Clear();
    for_each([list](const std::string& key, const std::string&) { list->Add(key); });
}

// ---- TDimHashTable ----

void TDimHashTable::insert(const std::string& key, const std::string& text) {
    table_.insert(key, text);
}

bool TDimHashTable::lookup(const std::string& key, std::string& text) {
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    text = it->second;
    return true;
}

void TDimHashTable::for_each(const TPairProc& proc) {
    for (const auto& entry : table_) proc(entry.first, entry.second);
}

// ---- read-only mappings ----

void TReadonlyMapping::insert(const std::string&, const std::string&) {
    readonly_error();
}

void TReadonlyMapping::clear() {
    readonly_error();
}

bool TDummyMapping::lookup(const std::string& key, std::string& text) {
    text = key;
    return true;
}

void TStandardMapping::ensure_filled() {
    if (table_.empty()) fill();
}

bool TStandardMapping::lookup(const std::string& key, std::string& text) {
    ensure_filled();
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    text = it->second;
    return true;
}

void TStandardMapping::for_each(const TPairProc& proc) {
    ensure_filled();
    for (const auto& entry : table_) proc(entry.first, entry.second);
}

int32_t TStandardMapping::size() {
    ensure_filled();
    return static_cast<int32_t>(table_.size());
}

void TMonthsMapping::fill() {
    const vcl::TFormatSettings& fs = vcl::FormatSettings();
    for (int m = 1; m <= 12; ++m)
        table_.insert(std::to_string(m),
                      long_names_ ? fs.LongMonthNames[size_t(m - 1)] : fs.ShortMonthNames[size_t(m - 1)]);
}

void TDayOfWeekMapping::fill() {
    const vcl::TFormatSettings& fs = vcl::FormatSettings();
    // The name arrays begin with Sunday; key 1 is Monday, 7 Sunday.
    for (int d = 1; d <= 7; ++d)
        table_.insert(std::to_string(d),
                      long_names_ ? fs.LongDayNames[size_t(d % 7)] : fs.ShortDayNames[size_t(d % 7)]);
}

std::unique_ptr<TOLAPValueMapping> CreateValueMapping(TDimValMapType kind) {
    switch (kind) {
    case dmt_none:
        return nullptr;
    case dmt_user:
        return std::make_unique<TDimHashTable>();
    case dmt_month_short:
        return std::make_unique<TMonthsMapping>(false);
    case dmt_month_long:
        return std::make_unique<TMonthsMapping>(true);
    case dmt_dw_long:
        return std::make_unique<TDayOfWeekMapping>(true);
    case dmt_dw_short:
        return std::make_unique<TDayOfWeekMapping>(false);
    default:
        return std::make_unique<TDummyMapping>();
    }
}

TDimValMapType StandardMappingKind(TDimModifier modifier) {
    switch (modifier) {
    case mt_m_split:
        return dmt_month_long;
    case mt_dw_split:
        return dmt_dw_short;
    default:
        return dmt_standard;
    }
}

} // namespace Quorvelcube
