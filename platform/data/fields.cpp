/*
 * Converts field values between their stored form and the types callers ask for, and keeps the
 * ordered field list of a dataset. A typed setter checks or converts its input and passes a buffer
 * to SetData, which hands it to the owning dataset; getters take the reverse path through GetData,
 * whose false result means null. Blob fields use the dataset's separate blob calls instead. The
 * field and the list share the field's dataset pointer, which the list sets on adding and clears
 * on removal. Structural changes such as name, size or owner require the dataset to be inactive.
 */
#include "platform/data/fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/format.h"
#include "platform/classes/strings.h"
#include "platform/codepage/codepage.h"
#include "platform/core/messages.h"
#include "platform/data/dataset.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Upper limit for the size of a string field, which wide string fields inherit through
// TStringField::CheckSize.
constexpr int kMaxStringSize = 8192;

// Declared ahead because the numeric fields call it long before its definition at the end; both
// unnamed namespace blocks are the same namespace within this source.
int32_t round_to_int32(const TField* field, double value);

std::string int_text(int64_t v) {
    return IntToStr(v);
}

} // namespace

// ---- TField ----

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
    // Takes the field off its dataset's list so no dangling pointer stays there. TFields::Clear
    // has already reset data_set_ when it frees a field, so this step is then skipped.
    if (data_set_) data_set_->Fields()->Remove(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == data_set_) return;
    // Both datasets are checked before either list changes, so a refused move leaves the field
    // where it was. The pointer data_set_ itself is updated by Remove and Add.
    if (data_set_) data_set_->CheckInactive();
    if (dataSet) dataSet->CheckInactive();
    if (data_set_) data_set_->Fields()->Remove(this);
    if (dataSet) dataSet->Fields()->Add(this);
}

void TField::SetFieldName(const std::string& name) {
    if (data_set_) data_set_->CheckInactive();
    field_name_ = name;
}

void TField::SetSize(int size) {
    if (data_set_) data_set_->CheckInactive();
    // The check is virtual and runs before the value is stored, so each class applies its own
    // limits and a rejected size leaves the old one in place.
    CheckSize(size);
    size_ = size;
}

// By default a field type has no adjustable size, so only 0 passes; classes with a real size
// override this.
void TField::CheckSize(int size) const {
    if (size != 0) DatabaseError("Invalid field size", data_set_);
}

int TField::DataSize() const {
    return NativeDataSize(data_type_, size_);
}

void TField::SetFieldKind(TFieldKind kind) {
    if (data_set_) data_set_->CheckInactive();
    field_kind_ = kind;
}

int TField::Index() const {
    return data_set_ ? data_set_->Fields()->IndexOf(this) : -1;
}

void TField::SetIndex(int index) {
    if (data_set_) data_set_->Fields()->SetFieldIndex(this, index);
}

bool TField::GetData(void* buffer, bool nativeFormat) const {
    if (!data_set_) DatabaseError(vorn::format_to_string("Field '%s' has no dataset", DisplayName().c_str()));
    // The false result stands for null, and getters must test it before they use the buffer. The
    // cast is needed because the dataset takes a non-const field.
    return data_set_->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
    if (!data_set_) DatabaseError(vorn::format_to_string("Field '%s' has no dataset", DisplayName().c_str()));
    data_set_->SetFieldData(this, buffer, nativeFormat);
}

bool TField::IsNull() const {
    // A null buffer asks only whether a value exists, without copying it. A field without a
    // dataset raises an error here rather than counting as null.
    return !GetData(nullptr);
}

void TField::AccessError(const char* typeName) const {
    DatabaseError(vorn::format_to_string(msg::SFieldAccessError, DisplayName().c_str(), typeName));
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
    DatabaseError(vorn::format_to_string(msg::SFieldRangeError, value.c_str(), DisplayName().c_str(),
                                         min.c_str(), max.c_str()));
}

// The base conversions refuse by default, and a subclass supports one by overriding it. Some build
// on another instead: wide text on AsString, 64-bit integers on AsInteger and Currency on AsFloat,
// so overriding the narrower one enables both.
std::string TField::AsString() const {
    AccessError("String");
}
void TField::SetAsString(const std::string&) {
    AccessError("String");
}
WideString TField::AsWideString() const {
    return AnsiToWide(AsString());
}
void TField::SetAsWideString(const WideString& value) {
    SetAsString(WideToAnsi(value));
}
int32_t TField::AsInteger() const {
    AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
    return AsInteger();
}
void TField::SetAsLargeInt(int64_t value) {
    // The check comes before the cast, since 4294967297 would otherwise be stored as 1.
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError(int_text(value), int_text(INT32_MIN), int_text(INT32_MAX));
    SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloat(double) {
    AccessError("Float");
}
Currency TField::AsCurrency() const {
    return Currency::FromDouble(AsFloat());
}
void TField::SetAsCurrency(Currency value) {
    SetAsFloat(value.ToDouble());
}
bool TField::AsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
    AccessError("DateTime");
}
Variant TField::Value() const {
    AccessError("Variant");
}

void TField::SetValue(const Variant& value) {
    // Null and unassigned variants both clear the field, so SetVarValue only sees real values.
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetVarValue(value);
}

// Picks the setter by data type, not by the type inside the variant, so the variant does the first
// conversion and the field's setter then applies its own checks.
void TField::SetVarValue(const Variant& value) {
    switch (data_type_) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
        SetAsString(value.AsString());
        break;
    case ftWideString:
        SetAsWideString(value.AsWideString());
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        // All integer kinds go through the 64-bit setter, so a value too big for the field is
        // refused by a range check instead of being cut.
        SetAsLargeInt(value.AsInt64());
        break;
    case ftFloat:
    case ftCurrency:
        SetAsFloat(value.AsDouble());
        break;
    case ftBCD:
        // Goes through Currency rather than double, which keeps decimal fractions exact.
        SetAsCurrency(value.AsCurrency());
        break;
    case ftBoolean:
        SetAsBoolean(value.AsBoolean());
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        SetAsDateTime(value.AsDate());
        break;
    default:
        AccessError("Variant");
    }
}

void TField::DeclareProperties(TPropertyBuilder<TField>& b) {
    b.enumeration("FieldKind", TypeInfo<TFieldKind>(), &TField::FieldKind, &TField::SetFieldKind)
        .defaults(fkData);
    b.property("FieldName", &TField::FieldName, &TField::SetFieldName);
    b.boolean("ReadOnly", &TField::ReadOnly, &TField::SetReadOnly).defaults(false);
    b.boolean("Required", &TField::Required, &TField::SetRequired).defaults(false);
    b.property("Size", &TField::Size, &TField::SetSize).defaults(0);
    b.boolean("Visible", &TField::Visible, &TField::SetVisible).defaults(true);
}

// ---- TStringField ----

TStringField::TStringField(TComponent* owner) : TField(owner) {
    SetDataType(ftString);
    // A string field cannot have size 0, so it starts with a valid one; the virtual check already
    // resolves to TStringField at this point.
    TField::SetSize(20);
    SetTransliterate(true);
}

void TStringField::CheckSize(int size) const {
    if (size < 1 || size > kMaxStringSize) DatabaseError("Invalid field size", DataSet());
}

std::string TStringField::AsString() const {
    std::string buf(static_cast<size_t>(DataSize()), '\0');
    if (!GetData(buf.data())) return {};
    // The text ends at the first zero byte, and the length limit keeps the scan inside the buffer
    // if there is none.
    buf.resize(strnlen(buf.data(), buf.size()));
    if (fixed_char_) {
        // Fixed-width values lose their trailing blanks: 'AB  ' reads as 'AB', and a value of
        // blanks only reads as empty.
        size_t end = buf.find_last_not_of(' ');
        buf.resize(end == std::string::npos ? 0 : end + 1);
    }
    return buf;
}

void TStringField::SetAsString(const std::string& value) {
    std::string buf(static_cast<size_t>(DataSize()), '\0');
    // Copies at most Size() bytes, so 'abcd' in a field of size 3 is stored as 'abc'. The zeroed
    // buffer leaves zero bytes after a shorter text, which AsString uses to find its end.
    std::memcpy(buf.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
    SetData(buf.data());
}

int32_t TStringField::AsInteger() const {
    return StrToInt(AsString());
}
void TStringField::SetAsInteger(int32_t value) {
    SetAsString(IntToStr(value));
}
int64_t TStringField::AsLargeInt() const {
    return StrToInt64(AsString());
}
double TStringField::AsFloat() const {
    return StrToFloat(AsString());
}
void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}
bool TStringField::AsBoolean() const {
    std::string s = AsString();
    // Only the first character counts: 'Yes' and 'true' give true, while '1', 'F' and an empty or
    // null value give false.
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
void TStringField::SetAsBoolean(bool value) {
    SetAsString(value ? "T" : "F");
}
TDateTime TStringField::AsDateTime() const {
    return StrToDateTime(AsString());
}
void TStringField::SetAsDateTime(TDateTime value) {
    SetAsString(DateTimeToStr(value));
}
Variant TStringField::Value() const {
    // Null must be tested first, because AsString returns an empty string for a null field and for
    // an empty text alike.
    if (IsNull()) return Variant::Null();
    return Variant(AsString());
}

// ---- TWideStringField ----

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) {
    SetDataType(ftWideString);
}

WideString TWideStringField::AsWideString() const {
    // One unit more than Size() leaves room for the terminating zero. The scan below also stops at
    // the end of the buffer.
    std::u16string buf(static_cast<size_t>(Size()) + 1, u'\0');
    if (!GetData(buf.data())) return {};
    size_t n = 0;
    while (n < buf.size() && buf[n] != u'\0') ++n;
    buf.resize(n);
    return buf;
}

void TWideStringField::SetAsWideString(const WideString& value) {
    std::u16string buf(static_cast<size_t>(Size()) + 1, u'\0');
    // Copies at most Size() UTF-16 units, so the last unit of the buffer stays zero as the
    // terminator.
    std::copy_n(value.begin(), std::min(value.size(), static_cast<size_t>(Size())), buf.begin());
    SetData(buf.data());
}

// The number and date conversions inherited from TStringField call AsString and SetAsString, so
// these two overrides carry them through the wide buffer as well.
std::string TWideStringField::AsString() const {
    return WideToAnsi(AsWideString());
}

void TWideStringField::SetAsString(const std::string& value) {
    SetAsWideString(AnsiToWide(value));
}

Variant TWideStringField::Value() const {
    if (IsNull()) return Variant::Null();
    return Variant(AsWideString());
}

// ---- TGuidField ----

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
    SetDataType(ftGuid);
    // The base constructor has set 20 under the string rule; by now TGuidField::CheckSize applies,
    // which accepts 38 alone.
    TField::SetSize(38);
}

void TGuidField::CheckSize(int size) const {
    if (size != 38) DatabaseError("Invalid field size", DataSet());
}

// ---- TIntegerField and its kin ----

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftInteger);
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftSmallint);
    // These limits make the cast to 16 bits in SetAsInteger lossless; widening them would let
    // values wrap.
    SetRange(-32768, 32767);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftWord);
    SetRange(0, 65535);
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftAutoInc);
}

// The buffer must have the width and sign of the stored type: the bits FFFF mean -1 in a smallint
// field and 65535 in a word field. On null it returns false and leaves the argument unset, so
// callers must not read it then.
bool TIntegerField::ReadValue(int32_t& value) const {
    switch (DataType()) {
    case ftSmallint: {
        int16_t v = 0;
        if (!GetData(&v)) return false;
        value = v;
        return true;
    }
    case ftWord: {
        uint16_t v = 0;
        if (!GetData(&v)) return false;
        value = v;
        return true;
    }
    default: {
        int32_t v = 0;
        if (!GetData(&v)) return false;
        value = v;
        return true;
    }
    }
}

std::string TIntegerField::AsString() const {
    int32_t v;
    return ReadValue(v) ? IntToStr(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& value) {
    // Empty text means null for this field, not zero and not an error.
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t v;
    // Parsing in 64 bits lets '3000000000' fail with the field's range message instead of being
    // called an invalid integer.
    if (!TryStrToInt64(value, v))
        DatabaseError(vorn::format_to_string("'%s' is not a valid integer value for field '%s'",
                                             value.c_str(), DisplayName().c_str()));
    SetAsLargeInt(v);
}

int32_t TIntegerField::AsInteger() const {
    int32_t v = 0;
    return ReadValue(v) ? v : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
    // Without this check, 70000 in a word field would be cast to 4464 and stored without a
    // complaint.
    if (value < min_ || value > max_) RangeError(int_text(value), int_text(min_), int_text(max_));
    switch (DataType()) {
    case ftSmallint: {
        int16_t v = static_cast<int16_t>(value);
        SetData(&v);
        break;
    }
    case ftWord: {
        uint16_t v = static_cast<uint16_t>(value);
        SetData(&v);
        break;
    }
    default:
        SetData(&value);
        break;
    }
}

int64_t TIntegerField::AsLargeInt() const {
    return AsInteger();
}

void TIntegerField::SetAsLargeInt(int64_t value) {
    // Compared at full width first, because SetAsInteger only sees the value after the cast has
    // dropped its upper bits.
    if (value < min_ || value > max_) RangeError(int_text(value), int_text(min_), int_text(max_));
    SetAsInteger(static_cast<int32_t>(value));
}

double TIntegerField::AsFloat() const {
    return AsInteger();
}

void TIntegerField::SetAsFloat(double value) {
    // Rounding and the 32-bit check come first, then SetAsInteger applies the narrower limits of
    // the field: 40000.2 becomes 40000 and is refused by a smallint field.
    SetAsInteger(round_to_int32(this, value));
}

Variant TIntegerField::Value() const {
    int32_t v;
    return ReadValue(v) ? Variant(v) : Variant::Null();
}

// ---- TLargeintField ----

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftLargeint);
}

std::string TLargeintField::AsString() const {
    int64_t v;
    return GetData(&v) ? IntToStr(v) : std::string();
}

void TLargeintField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t v;
    if (!TryStrToInt64(value, v))
        DatabaseError(vorn::format_to_string("'%s' is not a valid integer value for field '%s'",
                                             value.c_str(), DisplayName().c_str()));
    SetAsLargeInt(v);
}

int32_t TLargeintField::AsInteger() const {
    int64_t v = AsLargeInt();
    // A 64-bit value that does not fit raises a range error rather than losing its upper bits;
    // null has already become 0.
    if (v < INT32_MIN || v > INT32_MAX) RangeError(int_text(v), int_text(INT32_MIN), int_text(INT32_MAX));
    return static_cast<int32_t>(v);
}

void TLargeintField::SetAsInteger(int32_t value) {
    SetAsLargeInt(value);
}

int64_t TLargeintField::AsLargeInt() const {
    int64_t v = 0;
    return GetData(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
    SetData(&value);
}

double TLargeintField::AsFloat() const {
    return static_cast<double>(AsLargeInt());
}

void TLargeintField::SetAsFloat(double value) {
    double r = std::nearbyint(value);
    // The upper bound is exclusive because 2 to the power 63 is a valid double but one more than
    // INT64_MAX. Written as a negated test, it also refuses NaN, for which both comparisons are
    // false.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        RangeError(FloatToStr(value), int_text(INT64_MIN), int_text(INT64_MAX));
    SetAsLargeInt(static_cast<int64_t>(r));
}

Variant TLargeintField::Value() const {
    int64_t v;
    return GetData(&v) ? Variant(v) : Variant::Null();
}

// ---- TFloatField ----

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftFloat);
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
    SetDataType(ftCurrency);
}

std::string TFloatField::AsString() const {
    double v;
    // Shows up to precision_ significant digits, so the text may hold less than the stored double.
    return GetData(&v) ? FloatToStrF(v, ffGeneral, precision_, 0) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double v;
    if (!TryStrToFloat(value, v))
        DatabaseError(vorn::format_to_string("'%s' is not a valid floating point value for field '%s'",
                                             value.c_str(), DisplayName().c_str()));
    SetAsFloat(v);
}

int32_t TFloatField::AsInteger() const {
    // Rounds instead of truncating; in the default rounding mode halves go to the even neighbour,
    // so 2.5 gives 2 and 3.5 gives 4.
    return round_to_int32(this, AsFloat());
}

void TFloatField::SetAsInteger(int32_t value) {
    SetAsFloat(value);
}

int64_t TFloatField::AsLargeInt() const {
    double r = std::nearbyint(AsFloat());
    // Same limits as in TLargeintField::SetAsFloat: the cast below is undefined for NaN or for
    // values outside the 64-bit range.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        RangeError(FloatToStr(r), int_text(INT64_MIN), int_text(INT64_MAX));
    return static_cast<int64_t>(r);
}

double TFloatField::AsFloat() const {
    double v = 0;
    return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double value) {
    SetData(&value);
}

Currency TFloatField::AsCurrency() const {
    return Currency::FromDouble(AsFloat());
}

void TFloatField::SetAsCurrency(Currency value) {
    SetAsFloat(value.ToDouble());
}

Variant TFloatField::Value() const {
    double v;
    return GetData(&v) ? Variant(v) : Variant::Null();
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftBCD);
    TField::SetSize(4);
}

void TBCDField::CheckSize(int size) const {
    // The conversions of this class do not read Size; their data travels as the scaled integer of
    // a Currency whatever size is set.
    if (size < 0 || size > 32) DatabaseError("Invalid field size", DataSet());
}

std::string TBCDField::AsString() const {
    Currency c;
    // The dataset fills the scaled 64-bit integer directly, so no floating-point step can alter
    // the decimals.
    return GetData(&c.Scaled) ? CurrToStr(c) : std::string();
}

void TBCDField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    Currency c;
    if (!TryStrToCurr(value, c))
        DatabaseError(vorn::format_to_string("'%s' is not a valid BCD value for field '%s'", value.c_str(),
                                             DisplayName().c_str()));
    SetAsCurrency(c);
}

int32_t TBCDField::AsInteger() const {
    return round_to_int32(this, AsFloat());
}

void TBCDField::SetAsInteger(int32_t value) {
    // Widened before the multiplication, which could overflow in 32 bits: at a scale of 10000,
    // 300000 would already be too large.
    SetAsCurrency(Currency::FromScaled(int64_t{value} * Currency::Scale));
}

double TBCDField::AsFloat() const {
    return AsCurrency().ToDouble();
}

void TBCDField::SetAsFloat(double value) {
    SetAsCurrency(Currency::FromDouble(value));
}

Currency TBCDField::AsCurrency() const {
    Currency c;
    return GetData(&c.Scaled) ? c : Currency{};
}

void TBCDField::SetAsCurrency(Currency value) {
    SetData(&value.Scaled);
}

Variant TBCDField::Value() const {
    Currency c;
    return GetData(&c.Scaled) ? Variant(c) : Variant::Null();
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) {
    SetDataType(ftBoolean);
}

std::string TBooleanField::AsString() const {
    // The stored form is a 16-bit word, not a C++ bool, so the buffer must be that wide. Any
    // nonzero word reads as true, while SetAsBoolean writes only 1 or 0.
    uint16_t v;
    if (!GetData(&v)) return {};
    return v ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    auto prefix_of = [&](const char* word) {
        const size_t n = std::strlen(word);
        // Accepts any leading part of the word in any case: 't', 'TR' and 'true' match True,
        // 'truex' does not. The length test must come first, since the view would otherwise run
        // past the word. Empty text, a prefix of both words, was handled above.
        return value.size() <= n && SameText(value, std::string_view(word, value.size()));
    };
    if (prefix_of("True"))
        SetAsBoolean(true);
    else if (prefix_of("False"))
        SetAsBoolean(false);
    else
        DatabaseError(vorn::format_to_string(msg::SNotBoolean, value.c_str(), DisplayName().c_str()));
}

bool TBooleanField::AsBoolean() const {
    uint16_t v = 0;
    // Null reads as false here; Value keeps the two apart.
    return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    uint16_t v = value ? 1 : 0;
    SetData(&v);
}

Variant TBooleanField::Value() const {
    uint16_t v;
    return GetData(&v) ? Variant(v != 0) : Variant::Null();
}

// ---- TDateTimeField ----

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) {
    SetDataType(ftDateTime);
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(ftDate);
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(ftTime);
}

std::string TDateTimeField::AsString() const {
    TDateTime v;
    // Passing false asks the dataset for a TDateTime instead of its native layout. Reads and
    // writes in this class must agree on that flag, or the buffer would be misread.
    if (!GetData(&v, false)) return {};
    switch (DataType()) {
    case ftDate:
        return DateToStr(v);
    case ftTime:
        return TimeToStr(v);
    default:
        return DateTimeToStr(v);
    }
}

void TDateTimeField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    // Text is parsed by the field's kind, matching AsString, so a date field reads back the form
    // it shows.
    switch (DataType()) {
    case ftDate:
        SetAsDateTime(StrToDate(value));
        break;
    case ftTime:
        SetAsDateTime(StrToTime(value));
        break;
    default:
        SetAsDateTime(StrToDateTime(value));
        break;
    }
}

double TDateTimeField::AsFloat() const {
    return AsDateTime();
}

void TDateTimeField::SetAsFloat(double value) {
    SetAsDateTime(value);
}

TDateTime TDateTimeField::AsDateTime() const {
    TDateTime v = 0;
    // A null field gives 0.0, which is also a valid date value; use IsNull or Value to tell them
    // apart.
    return GetData(&v, false) ? v : 0.0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
    SetData(&value, false);
}

Variant TDateTimeField::Value() const {
    TDateTime v;
    return GetData(&v, false) ? Variant::FromDate(v) : Variant::Null();
}

// ---- TBlobField ----

TBlobField::TBlobField(TComponent* owner) : TField(owner) {
    SetDataType(ftBlob);
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) {
    SetDataType(ftMemo);
    SetTransliterate(true);
}

void TBlobField::CheckSize(int size) const {
    // Any size from 0 up is accepted, as the data is fetched as a string of its own length and not
    // through a buffer sized by Size.
    if (size < 0) DatabaseError("Invalid field size", DataSet());
}

std::string TBlobField::AsString() const {
    if (!DataSet()) DatabaseError(vorn::format_to_string("Field '%s' has no dataset", DisplayName().c_str()));
    std::string value;
    // Uses the blob call rather than GetData, and the result is not cut at a zero byte, so binary
    // content keeps its full length.
    if (!DataSet()->GetBlobData(const_cast<TBlobField*>(this), value)) return {};
    return value;
}

void TBlobField::SetAsString(const std::string& value) {
    if (!DataSet()) DatabaseError(vorn::format_to_string("Field '%s' has no dataset", DisplayName().c_str()));
    // Unlike the numeric fields, empty text is not turned into Clear here but passed on as a
    // value.
    DataSet()->SetBlobData(this, value);
}

Variant TBlobField::Value() const {
    if (!DataSet()) DatabaseError(vorn::format_to_string("Field '%s' has no dataset", DisplayName().c_str()));
    std::string value;
    if (!DataSet()->GetBlobData(const_cast<TBlobField*>(this), value)) return Variant::Null();
    return Variant(std::move(value));
}

// ---- TFields ----

TFields::~TFields() {
    // The list does not free its fields here; it only unlinks them, so a field destroyed later
    // does not call back into a list that is gone.
    for (TField* f : list_) f->data_set_ = nullptr;
}

TField* TFields::Fields(int index) const {
    if (index < 0 || index >= Count()) DatabaseError(msg::SFieldIndexError, data_set_);
    return list_[static_cast<size_t>(index)];
}

void TFields::Add(TField* field) {
    list_.push_back(field);
    field->data_set_ = data_set_;
    // The counter rises whenever membership or order may have changed, so a holder of an older
    // number can tell that its view of the list is out of date.
    ++generation_;
}

void TFields::Remove(TField* field) {
    auto it = std::find(list_.begin(), list_.end(), field);
    // A field not in this list is left alone, so its link to another dataset is not cleared by
    // mistake.
    if (it == list_.end()) return;
    list_.erase(it);
    field->data_set_ = nullptr;
    ++generation_;
}

void TFields::Clear() {
    while (!list_.empty()) {
        TField* f = list_.back();
        list_.pop_back();
        // The field is unlinked before it is freed; otherwise its destructor would call Remove on
        // the list being emptied. Taking from the back avoids moving the remaining entries.
        f->data_set_ = nullptr;
        f->Free();
    }
    ++generation_;
}

int TFields::IndexOf(const TField* field) const {
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::SetFieldIndex(TField* field, int index) {
    const int cur = IndexOf(field);
    if (cur < 0) return;
    // Out-of-range positions go to the nearest end: with four fields, -5 becomes 0 and 99 becomes
    // 3. The list cannot be empty here, as the field was found in it.
    index = std::clamp(index, 0, Count() - 1);
    list_.erase(list_.begin() + cur);
    // The index is the final position, counted after the removal: moving A in A, B, C, D to 2
    // leaves B, C, D and then gives B, C, A, D.
    list_.insert(list_.begin() + index, field);
    ++generation_;
}

TField* TFields::FindField(const std::string& name) const {
    // Case is ignored, and when names repeat the field earliest in the list wins.
    for (TField* f : list_)
        if (SameText(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
    TField* f = FindField(name);
    // Use this when the field must exist; FindField returns null for a missing name instead.
    if (!f) DatabaseError(vorn::format_to_string(msg::SFieldNotFound, name.c_str()), data_set_);
    return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
    for (TField* f : list_)
        if (f->FieldNo() == fieldNo) return f;
    return nullptr;
}

void TFields::GetFieldNames(TStrings* list) const {
    list->BeginUpdate();
    try {
        list->Clear();
        for (TField* f : list_) list->Add(f->FieldName());
    } catch (...) {
        // EndUpdate must also run when adding fails, or the list would stay in its updating state.
        list->EndUpdate();
        throw;
    }
    list->EndUpdate();
}

// Several types share a class whose constructor sets one type only: a field created for ftGraphic
// starts as ftBlob, and one for ftFixedChar as ftString. A type without a class gives nullptr,
// which callers must check before creating a field.
TClass DefaultFieldClass(TFieldType type) {
    switch (type) {
    case ftString:
    case ftFixedChar:
        return TStringField::StaticClass();
    case ftWideString:
        return TWideStringField::StaticClass();
    case ftGuid:
        return TGuidField::StaticClass();
    case ftSmallint:
        return TSmallintField::StaticClass();
    case ftInteger:
        return TIntegerField::StaticClass();
    case ftWord:
        return TWordField::StaticClass();
    case ftAutoInc:
        return TAutoIncField::StaticClass();
    case ftLargeint:
        return TLargeintField::StaticClass();
    case ftFloat:
        return TFloatField::StaticClass();
    case ftCurrency:
        return TCurrencyField::StaticClass();
    case ftBCD:
        return TBCDField::StaticClass();
    case ftBoolean:
        return TBooleanField::StaticClass();
    case ftDate:
        return TDateField::StaticClass();
    case ftTime:
        return TTimeField::StaticClass();
    case ftDateTime:
        return TDateTimeField::StaticClass();
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftOraBlob:
        return TBlobField::StaticClass();
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
        return TMemoField::StaticClass();
    default:
        return nullptr;
    }
}

namespace {

int32_t round_to_int32(const TField* field, double value) {
    double r = std::nearbyint(value);
    // The limit applies to the rounded value: 2147483647.4 passes, while 2147483647.5 rounds up to
    // 2147483648 and is refused. NaN fails both comparisons and is refused too.
    if (!(r >= INT32_MIN && r <= INT32_MAX)) {
        // Reuse the field's range message through a public path.
        throw EDatabaseError(vorn::format_to_string(msg::SFieldRangeError, FloatToStr(value).c_str(),
                                                    field->DisplayName().c_str(), int_text(INT32_MIN).c_str(),
                                                    int_text(INT32_MAX).c_str()));
    }
    return static_cast<int32_t>(r);
}

} // namespace

} // namespace vcl
