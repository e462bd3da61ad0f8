// The component library's exception tree.
//
// Every error the component library raises is an OLAPException: a class
// library exception (vcl::Exception, so not a std::exception: the handlers
// that translate engine errors let these pass) carrying a numeric code. The
// code is a catalogue message id, and the message is that id's text in the
// current language formatted with the raise's arguments; a plain-text
// exception has code -1. Throw by value, catch by reference.
//
//   OLAPException
//     EOLAPComponentError
//       EOLAPFieldError
//         EOLAPCalc (text)
//           EOLAPFormula (location, two detail texts, formula)
//             EOLAPFormulaError, EOLAPFormulaMode
//           EOLAPCalcContext
//             EOLAPCalcContextError
//         EOLAPFieldTypeError
//       EOLAPValueError
//         EOLAPConversionError
//           EOLAPUnsupportedType
//         EOLAPOutOfRange, EOLAPIllegalArea
//       EOLAPMicrocube
//         EOLAPMetadata, EOLAPCubeStorage
//                          EOLAPCubeRead, EOLAPCubeWrite
//       EOLAPStateError
//         EOLAPFilterError, EOLAPDataError
//     EOLAPEngine (engine code, engine text)
//       EOLAPEngineInternal
//         EOLAPEngineError
//     EOLAPRuntimeError
//       EOLAPLocalizationError
//       EOLAPLoadingError
//         EOLAPLoadingTerminated, EOLAPLoadingFailed
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/DOH/doh.h"
#include "components/foundation/quorvel_format.h"
#include "platform/core/exceptions.h"

namespace PXOLAP {
class olap_exception;
struct calccomp_error_t;
struct calccomp_location_t;
} // namespace PXOLAP

namespace Quorvelcube {

class OLAPException : public vcl::Exception {
    VCL_CLASS(OLAPException, vcl::Exception)
public:
    // Empty message, code 0: what the bare construction of clone() gives.
    OLAPException() = default;
    // A plain text; code -1.
    explicit OLAPException(std::string message);
    // The format filled with args (QuorvelFormat).
    OLAPException(int32_t code, const std::string& format, TMessageArgs args);
    // The catalogue message of code filled with args (format_message).
    explicit OLAPException(int32_t code, TMessageArgs args = {});

    int32_t Code() const noexcept { return code_; }

    // Takes over the other's message and code (and, in the classes that add
    // fields, those fields when the other is of the same family).
    virtual void assign(const OLAPException& other);
    // A new object of this object's class, made without running its
    // constructors: every field empty. The caller owns it (vcl::Free).
    virtual OLAPException* clone() const;
    // A full copy of the same class: clone(), then assign(*this).
    OLAPException* Clone() const;

    // The catalogue text of a message id ("Message ID: <id>" when missing).
    static std::string GetMessageFormat(int32_t id);
    // The message of a numbered exception: "Error <code>" for an empty
    // catalogue text; the text unchanged without arguments; the text filled
    // with args; "Error <code>: '<text>'" when the arguments do not fit.
    static std::string format_message(int32_t code, TMessageArgs args);

private:
    int32_t code_ = 0;
};

#define QUORVEL_EXCEPTION(Name, Parent)                                                                      \
    class Name : public Parent {                                                                             \
        VCL_CLASS(Name, Parent)                                                                              \
    public:                                                                                                  \
        using Parent::Parent;                                                                                \
        Name() = default;                                                                                    \
    };

QUORVEL_EXCEPTION(EOLAPComponentError, OLAPException)
QUORVEL_EXCEPTION(EOLAPFieldError, EOLAPComponentError)

class EOLAPCalc : public EOLAPFieldError {
    VCL_CLASS(EOLAPCalc, EOLAPFieldError)
public:
    using EOLAPFieldError::EOLAPFieldError;
    EOLAPCalc() = default;
    // The catalogue message of code with args; text names what the error is about.
    EOLAPCalc(int32_t code, const std::string& text, TMessageArgs args = {});

    const std::string& Text() const noexcept { return text_; }
    void assign(const OLAPException& other) override;

private:
    std::string text_;
};

// A formula's location: first line, first position, last line, last position.
struct TFormulaLocation {
    int32_t first_line = 0;
    int32_t first_column = 0;
    int32_t last_line = 0;
    int32_t last_column = 0;
    friend bool operator==(const TFormulaLocation&, const TFormulaLocation&) = default;
};

class EOLAPFormula : public EOLAPCalc {
    VCL_CLASS(EOLAPFormula, EOLAPCalc)
public:
    using EOLAPCalc::EOLAPCalc;
    EOLAPFormula() = default;
    // Location zero, detail texts empty.
    EOLAPFormula(int32_t code, std::string formula, std::string text, TMessageArgs args = {});

    const TFormulaLocation& Location() const noexcept { return location_; }
    const std::string& Detail1() const noexcept { return detail1_; }
    const std::string& Detail2() const noexcept { return detail2_; }
    const std::string& Formula() const noexcept { return formula_; }
    void set_location(const PXOLAP::calccomp_location_t& location);
    // Copies the location, the detail texts and the formula of another formula error too.
    void assign(const OLAPException& other) override;

protected:
    TFormulaLocation location_;
    std::string detail1_;
    std::string detail2_;
    std::string formula_;
};

class EOLAPFormulaError : public EOLAPFormula {
    VCL_CLASS(EOLAPFormulaError, EOLAPFormula)
public:
    EOLAPFormulaError() = default;
    // 312 "Error compiling formula '%s': '%s' at line %d, pos %d." with the
    // formula, the compiler's message and the location's first line and
    // position; text the message, first detail the compiler's offending text.
    EOLAPFormulaError(const std::string& formula, const PXOLAP::calccomp_error_t& error);
    // The location is taken from the syntax-tree node when it has one.
    EOLAPFormulaError(int32_t code, std::string formula, const DOH* node, TMessageArgs args = {});
};

class EOLAPFormulaMode : public EOLAPFormula {
    VCL_CLASS(EOLAPFormulaMode, EOLAPFormula)
public:
    EOLAPFormulaMode() = default;
    // 315 when a user-defined function was expected, else 316, with the formula.
    EOLAPFormulaMode(const std::string& formula, bool function_expected);
};

class EOLAPCalcContext : public EOLAPCalc {
    VCL_CLASS(EOLAPCalcContext, EOLAPCalc)
public:
    using EOLAPCalc::EOLAPCalc;
    EOLAPCalcContext() = default;
};

QUORVEL_EXCEPTION(EOLAPCalcContextError, EOLAPCalcContext)
QUORVEL_EXCEPTION(EOLAPFieldTypeError, EOLAPFieldError)
QUORVEL_EXCEPTION(EOLAPValueError, EOLAPComponentError)
QUORVEL_EXCEPTION(EOLAPConversionError, EOLAPValueError)
QUORVEL_EXCEPTION(EOLAPUnsupportedType, EOLAPConversionError)
QUORVEL_EXCEPTION(EOLAPOutOfRange, EOLAPValueError)

// Grid area kinds (a bit set): 0x1 DataCell, 0x2 DimCell, 0x4 DimTitle,
// 0x8 FactTitle, 0x10 FactsList.
class EOLAPIllegalArea : public EOLAPValueError {
    VCL_CLASS(EOLAPIllegalArea, EOLAPValueError)
public:
    EOLAPIllegalArea() = default;
    // 297 with the names of the allowed kinds, then of the area's kind.
    EOLAPIllegalArea(uint32_t area_kind, uint32_t allowed_kinds);
    // The names of the set bits, highest first, ", " between; "None" for 0.
    static std::string area_kind_text(uint32_t kinds);
};

QUORVEL_EXCEPTION(EOLAPMicrocube, EOLAPComponentError)
QUORVEL_EXCEPTION(EOLAPMetadata, EOLAPMicrocube)
QUORVEL_EXCEPTION(EOLAPCubeStorage, EOLAPMicrocube)
QUORVEL_EXCEPTION(EOLAPCubeRead, EOLAPCubeStorage)
QUORVEL_EXCEPTION(EOLAPCubeWrite, EOLAPCubeStorage)
QUORVEL_EXCEPTION(EOLAPStateError, EOLAPComponentError)
QUORVEL_EXCEPTION(EOLAPFilterError, EOLAPStateError)
QUORVEL_EXCEPTION(EOLAPDataError, EOLAPStateError)

class EOLAPEngine : public OLAPException {
    VCL_CLASS(EOLAPEngine, OLAPException)
public:
    EOLAPEngine() = default;
    EOLAPEngine(int32_t code, int32_t engine_code, std::string engine_text, TMessageArgs args = {});

    // The engine's error code, or -1 for an error that is no engine error.
    int32_t EngineCode() const noexcept { return engine_code_; }
    const std::string& EngineText() const noexcept { return engine_text_; }
    void assign(const OLAPException& other) override;

private:
    int32_t engine_code_ = 0;
    std::string engine_text_;
};

class EOLAPEngineInternal : public EOLAPEngine {
    VCL_CLASS(EOLAPEngineInternal, EOLAPEngine)
public:
    EOLAPEngineInternal() = default;
    // The engine text is also the message's one argument.
    EOLAPEngineInternal(int32_t code, int32_t engine_code, const std::string& engine_text);
};

// Message 1 "Internal error: '<class>: <text>'..." for an engine error that
// no table translates.
class EOLAPEngineError : public EOLAPEngineInternal {
    VCL_CLASS(EOLAPEngineError, EOLAPEngineInternal)
public:
    EOLAPEngineError() = default;
    // Engine code -1; the class named as run-time type information names it.
    explicit EOLAPEngineError(const std::exception& error);
    // The engine's code; the class named by the engine.
    explicit EOLAPEngineError(const PXOLAP::olap_exception& error);
};

QUORVEL_EXCEPTION(EOLAPRuntimeError, OLAPException)
QUORVEL_EXCEPTION(EOLAPLocalizationError, EOLAPRuntimeError)
QUORVEL_EXCEPTION(EOLAPLoadingError, EOLAPRuntimeError)
QUORVEL_EXCEPTION(EOLAPLoadingTerminated, EOLAPLoadingError)
QUORVEL_EXCEPTION(EOLAPLoadingFailed, EOLAPLoadingError)

// Raise helpers: the library's way to report a null argument, a bad value, a
// wrong state or an index out of range.

// EOLAPValueError 21.
[[noreturn]] void NullArgument();
// EOLAPValueError 22 "Invalid value '<value>' of parameter '<parameter>' in method <method>."
[[noreturn]] void InvalidArgument(const std::string& method, const std::string& parameter,
                                  const std::string& value);
// EOLAPValueError 26; the axis is not in the message.
[[noreturn]] void NonGeometricalAxis(int32_t axis);
// EOLAPValueError 27 "Bad argument <what>."
[[noreturn]] void BadArgument(const std::string& what);
// EOLAPStateError with code_if_inactive when the object had to be active,
// else code_if_active (cube 94/95, slice 256/259, view 275/277).
[[noreturn]] void ActiveStateError(bool must_be_active, int32_t code_if_inactive, int32_t code_if_active);
// EOLAPOutOfRange with code and the value as its argument when value lies
// outside [low, high].
void CheckRange(int32_t value, int32_t low, int32_t high, int32_t code);

} // namespace Quorvelcube
