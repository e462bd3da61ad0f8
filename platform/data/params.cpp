#include "platform/data/params.h"

#include <cctype>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

bool param_char(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

TFieldType type_of_variant(const Variant& v) {
    switch (v.VarType()) {
    case varSmallint:
    case varShortInt:
    case varByte:
        return ftSmallint;
    case varWord:
        return ftWord;
    case varInteger:
    case varLongWord:
        return ftInteger;
    case varInt64:
        return ftLargeint;
    case varSingle:
    case varDouble:
        return ftFloat;
    case varCurrency:
        return ftBCD;
    case varDate:
        return ftDateTime;
    case varBoolean:
        return ftBoolean;
    case varString:
        return ftString;
    case varOleStr:
        return ftWideString;
    default:
        return ftUnknown;
    }
}

} // namespace

size_t SqlQuotedEnd(const std::string& sql, size_t at, TSqlDialect dialect) {
    const size_t n = sql.size();
    if (at >= n) return at;
    const char c = sql[at];
    const bool postgres = dialect == TSqlDialect::PostgreSQL;
    // A quote closes at the first close that is not doubled; with escapes, a
    // backslash takes the character after it along.
    const auto quoted = [&](size_t open, char close, bool escapes, bool doubling) {
        size_t j = open + 1;
        while (j < n) {
            if (escapes && sql[j] == '\\') {
                j += 2;
            } else if (sql[j] == close) {
                if (doubling && j + 1 < n && sql[j + 1] == close) {
                    j += 2;
                } else {
                    return j + 1;
                }
            } else {
                ++j;
            }
        }
        return n;
    };

    if (c == '\'' || c == '"') return quoted(at, c, false, true);
    if (!postgres && c == '`') return quoted(at, '`', false, true);
    if (!postgres && c == '[') return quoted(at, ']', false, false);
    if (postgres && (c == 'E' || c == 'e') && at + 1 < n && sql[at + 1] == '\'')
        return quoted(at + 1, '\'', true, true);
    if (postgres && c == '$') {
        size_t j = at + 1;
        if (j < n && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                      static_cast<unsigned char>(sql[j]) >= 0x80)) {
            while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                             static_cast<unsigned char>(sql[j]) >= 0x80))
                ++j;
        }
        if (j >= n || sql[j] != '$') return at; // "$1" and the like
        const std::string tag = sql.substr(at, j + 1 - at);
        const size_t close = sql.find(tag, j + 1);
        return close == std::string::npos ? n : close + tag.size();
    }
    if (c == '-' && at + 1 < n && sql[at + 1] == '-') {
        const size_t eol = postgres ? sql.find_first_of("\r\n", at) : sql.find('\n', at);
        return eol == std::string::npos ? n : eol;
    }
    if (c == '/' && at + 1 < n && sql[at + 1] == '*') {
        int depth = 1;
        size_t j = at + 2;
        while (j + 1 < n) {
            if (sql[j] == '*' && sql[j + 1] == '/') {
                j += 2;
                if (--depth == 0) return j;
            } else if (postgres && sql[j] == '/' && sql[j + 1] == '*') {
                j += 2;
                ++depth;
            } else {
                ++j;
            }
        }
        return n;
    }
    return at;
}

size_t SqlWordEnd(const std::string& sql, size_t at, TSqlDialect dialect) {
    const bool postgres = dialect == TSqlDialect::PostgreSQL;
    const auto letter = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    if (at >= sql.size()) return at;
    const bool name = letter(static_cast<unsigned char>(sql[at]));
    if (!name && !digit(static_cast<unsigned char>(sql[at]))) return at;
    size_t i = at + 1;
    for (; i < sql.size(); ++i) {
        const auto c = static_cast<unsigned char>(sql[i]);
        const bool goes_on = digit(c) || (postgres ? name && (letter(c) || c == '$')
                                                   : letter(c) || c == '$' || c == '#');
        if (!goes_on) break;
    }
    return i;
}

std::string ParseSqlParams(const std::string& sql, std::vector<std::string>& names, TSqlDialect dialect) {
    names.clear();
    std::string out;
    out.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (const size_t end = SqlQuotedEnd(sql, i, dialect); end != i) {
            out.append(sql, i, end - i);
            i = end;
        } else if (const size_t end = SqlWordEnd(sql, i, dialect); end != i) {
            out.append(sql, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            out += "::";
            i += 2;
        } else if (c == ':' && i + 1 < n && param_char(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < n && param_char(static_cast<unsigned char>(sql[j]))) ++j;
            names.push_back(sql.substr(i + 1, j - i - 1));
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---- TParam ----

TParam::TParam(TCollection* collection) : TCollectionItem(collection) {}

void TParam::SetDataType(TFieldType value) {
    data_type_ = value;
}

void TParam::SetValue(const Variant& value) {
    value_ = value;
    if (data_type_ == ftUnknown) data_type_ = type_of_variant(value);
    bound_ = true;
}

void TParam::Clear() {
    value_ = Variant::Null();
}

void TParam::SetAsString(const std::string& value) {
    if (data_type_ == ftUnknown) data_type_ = ftString;
    SetValue(Variant(value));
}

void TParam::SetAsInteger(int32_t value) {
    if (data_type_ == ftUnknown) data_type_ = ftInteger;
    SetValue(Variant(value));
}

void TParam::SetAsFloat(double value) {
    if (data_type_ == ftUnknown) data_type_ = ftFloat;
    SetValue(Variant(value));
}

void TParam::SetAsBoolean(bool value) {
    if (data_type_ == ftUnknown) data_type_ = ftBoolean;
    SetValue(Variant(value));
}

void TParam::SetAsDateTime(TDateTime value) {
    if (data_type_ == ftUnknown) data_type_ = ftDateTime;
    SetValue(Variant::FromDate(value));
}

void TParam::Assign(TPersistent* source) {
    if (auto* p = dynamic_cast<TParam*>(source)) {
        name_ = p->name_;
        data_type_ = p->data_type_;
        param_type_ = p->param_type_;
        value_ = p->value_;
        bound_ = p->bound_;
        return;
    }
    inherited::Assign(source);
}

void TParam::DeclareProperties(TPropertyBuilder<TParam>& b) {
    b.enumeration("DataType", TypeInfo<TFieldType>(), &TParam::DataType, &TParam::SetDataType)
        .defaults(ftUnknown);
    b.property("Name", &TParam::Name, &TParam::SetName);
    b.enumeration("ParamType", TypeInfo<TParamType>(), &TParam::ParamType, &TParam::SetParamType)
        .defaults(ptUnknown);
}

// ---- TParams ----

TParams::TParams(TPersistent* owner) : TOwnedCollection(owner, TParam::StaticClass()) {}

TParam* TParams::Items(int index) const {
    return static_cast<TParam*>(TCollection::Items(index));
}

TParam* TParams::FindParam(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

TParam* TParams::ParamByName(const std::string& name) const {
    TParam* p = FindParam(name);
    if (!p) DatabaseError(vorn::format_to_string(msg::SParameterNotFound, name.c_str()));
    return p;
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
    auto* p = static_cast<TParam*>(Add());
    p->SetName(name);
    p->SetDataType(type);
    p->SetParamType(paramType);
    return p;
}

void TParams::AssignValues(const TParams* source) {
    for (int i = 0; i < Count(); ++i) {
        TParam* p = Items(i);
        if (TParam* s = source->FindParam(p->Name())) p->Assign(s);
    }
}

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
    std::vector<std::string> names;
    std::string text = ParseSqlParams(sql, names);
    if (!doCreate) return text;
    TOwned<TParams> old(Create<TParams>(nullptr));
    old->Assign(this);
    BeginUpdate();
    try {
        Clear();
        for (const std::string& n : names)
            if (!FindParam(n)) CreateParam(ftUnknown, n, ptInput);
        AssignValues(old.get());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return text;
}

// ---- TParameter ----

TParameter::TParameter(TCollection* collection) : TCollectionItem(collection) {}

void TParameter::SetValue(const Variant& value) {
    value_ = value;
    if (data_type_ == ftUnknown) data_type_ = type_of_variant(value);
}

void TParameter::Assign(TPersistent* source) {
    if (auto* p = dynamic_cast<TParameter*>(source)) {
        name_ = p->name_;
        data_type_ = p->data_type_;
        direction_ = p->direction_;
        value_ = p->value_;
        size_ = p->size_;
        precision_ = p->precision_;
        numeric_scale_ = p->numeric_scale_;
        return;
    }
    inherited::Assign(source);
}

void TParameter::DeclareProperties(TPropertyBuilder<TParameter>& b) {
    b.property("Name", &TParameter::Name, &TParameter::SetName);
    b.enumeration("DataType", TypeInfo<TFieldType>(), &TParameter::DataType, &TParameter::SetDataType)
        .defaults(ftUnknown);
    b.enumeration("Direction", TypeInfo<TParameterDirection>(), &TParameter::Direction,
                  &TParameter::SetDirection)
        .defaults(pdInput);
    b.property("Size", &TParameter::Size, &TParameter::SetSize).defaults(0);
    b.property("Value", &TParameter::Value, &TParameter::SetValue);
}

// ---- TParameters ----

TParameters::TParameters(TPersistent* owner) : TOwnedCollection(owner, TParameter::StaticClass()) {}

TParameter* TParameters::Items(int index) const {
    return static_cast<TParameter*>(TCollection::Items(index));
}

TParameter* TParameters::AddParameter() {
    return static_cast<TParameter*>(Add());
}

TParameter* TParameters::CreateParameter(const std::string& name, TFieldType type,
                                         TParameterDirection direction, int32_t size, const Variant& value) {
    TParameter* p = AddParameter();
    p->SetName(name);
    p->SetDataType(type);
    p->SetDirection(direction);
    p->SetSize(size);
    p->SetValue(value);
    return p;
}

TParameter* TParameters::FindParam(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

TParameter* TParameters::FindParam(const WideString& name) const {
    return FindParam(WideToAnsi(name));
}

TParameter* TParameters::ParamByName(const std::string& name) const {
    TParameter* p = FindParam(name);
    if (!p) DatabaseError(vorn::format_to_string(msg::SParameterNotFound, name.c_str()));
    return p;
}

std::string TParameters::ParseSQL(const std::string& sql, bool doCreate) {
    std::vector<std::string> names;
    std::string text = ParseSqlParams(sql, names);
    if (!doCreate) return text;
    TOwned<TParameters> old(Create<TParameters>(nullptr));
    old->Assign(this);
    BeginUpdate();
    try {
        Clear();
        for (const std::string& n : names) {
            if (FindParam(n)) continue;
            if (TParameter* prev = old->FindParam(n))
                AddParameter()->Assign(prev);
            else
                CreateParameter(n, ftUnknown, pdInput, 0, Variant());
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return text;
}

} // namespace vcl
