// Named, typed values: strings, integers, doubles, booleans and date-times
// under dotted names ("cube.dim_1.level"). Each value is kept as a text whose
// first character tells its type, so a set can be listed, stored as pairs of
// name and text, and restored with setattr_from_text, which types a text by
// its literal form:
//
//   string     "'" + text
//   integer    "+" or "-" and the digits ("-1", "+0", "+1", "+2" shared)
//   double     "%+#.19e" in the C locale; 0 and NaN are "+0.0"
//   boolean    "true", "false"
//   date-time  "YYYY-MM-DD-hh.mm.ss.mmm000"
//
// Names: identifiers (a letter or '_', then letters, digits, '_') joined by
// single dots; any other name raises EOLAPFieldError 51. A new set shares
// one process-wide empty hash and gets its own at the first write. Main
// thread only: the shared objects are not locked.
#pragma once

#include <cstdint>
#include <string>

#include "common/DOH/doh.h"
#include "platform/core/types.h"

namespace vcl {
class TStringList;
}

namespace Quorvelcube {

class TQuorvelAttributes {
public:
    // A DOH string object (as InternAttrName returns) or a plain text.
    using AttrName = const DOH*;

    enum AttrType : int32_t {
        atNone = 0, // no attribute of that name
        atOther = 1,
        atString = 2,
        atInteger = 3,
        atDouble = 4,
        atBoolean = 5,
        atDateTime = 6,
    };

    TQuorvelAttributes();
    ~TQuorvelAttributes();
    TQuorvelAttributes(const TQuorvelAttributes&) = delete;
    TQuorvelAttributes& operator=(const TQuorvelAttributes&) = delete;

    // The one interned string object for a valid name; the table keeps it
    // for the life of the process. EOLAPValueError 21 for null.
    static AttrName InternAttrName(const char* name);

    // The type of the stored text; atNone when absent.
    AttrType HasAttr(AttrName name) const;
    // EOLAPFieldError 53 when absent and must_exist.
    void DelAttr(AttrName name, bool must_exist);
    int GetCount() const;
    // The names in the hash's order, in a list the caller owns (vcl::Free);
    // null when there are none.
    vcl::TStringList* Dir() const;

    // The stored text, or null; valid until the attribute changes.
    const char* internal_repr(AttrName name) const;
    // The text a typed read converts (without the "'" of a string); null
    // when absent and not must_exist. EOLAPFieldError 53 when absent and
    // must_exist, 52 when the stored type differs from type.
    const char* ensure_attr(AttrName name, AttrType type, bool must_exist) const;
    // The hash to write into: the set's own, made at the first write.
    DOH* writable_attributes();
    // Stores a text (plain or a DOH string) as it is.
    void setattribute(AttrName name, const DOH* value);

    // Typed reads: the target is set and returned; an absent attribute
    // without must_exist leaves it unchanged.
    std::string* getattr(AttrName name, std::string* target, bool must_exist = true) const;
    int* getattr(AttrName name, int* target, bool must_exist = true) const;
    double* getattr(AttrName name, double* target, bool must_exist = true) const;
    bool* getattr(AttrName name, bool* target, bool must_exist = true) const;
    // EConvertError for a stored date outside the calendar.
    vcl::TDateTime* getattr_datetime(AttrName name, vcl::TDateTime* target, bool must_exist = true) const;

    void setattr(AttrName name, const std::string& value);
    void setattr(AttrName name, const char* value) { setattr(name, std::string(value ? value : "")); }
    void setattr(AttrName name, int value);
    void setattr(AttrName name, double value);
    void setattr(AttrName name, bool value);
    void setattr_datetime(AttrName name, vcl::TDateTime value);

    // Sets an attribute from a stored or typed-in text, typed by its form:
    // "true"/"false" (first letter in either case) a boolean; [+-]digits an
    // integer; [+-][digits].digits[(E|e)[+-]digits] a double; YYYY-MM-DD-
    // hh.mm.ss[.fraction[000]] a date-time (the written form reads back
    // with its milliseconds); anything else a string, without one leading
    // "'". EOLAPValueError 21 for a null name or text; EConvertError for a
    // date outside the calendar.
    void setattr_from_text(AttrName name, const char* text);

    // The stored text forms.
    static std::string double_text(double value);
    static std::string datetime_text(vcl::TDateTime value);

private:
    DOH* attributes_;
};

} // namespace Quorvelcube
