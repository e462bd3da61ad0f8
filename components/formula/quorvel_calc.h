// The calculation context of a cube: the user's named constants and
// user-defined functions that the cube's formulas may use, compiled into a
// per-cube name context on demand; its "ccfl" text form; and the status
// codes derived from formula results.
//
// A generation word g tracks the compilation: the context is valid (its
// compiled names current) while g > 0, and generation() = |g| - 1. Any
// change of a constant or function invalidates it and moves the generation
// on; the next Check compiles it again.
//
// The text form: the first line "# -*- mode: ccfl -*-", then comments,
// constant lines "name = value" ("{name} = value" for names that are no
// identifiers) and function texts whose lines end with a backslash when the
// text goes on. Numbers are always written and read with '.', whatever the
// process's format settings.
#pragma once

#include <cstdint>
#include <string>

#include "components/cube/cube_fields.h"
#include "components/cube/internal_calc.h"

namespace vcl {
class TReader;
class TWriter;
class TStream;
class TStrings;
} // namespace vcl

namespace Quorvelcube {

class TQuorvelCube;

class TCalcConstant : public TOLAPFieldItem {
    VCL_CLASS(TCalcConstant, TOLAPFieldItem)
public:
    // Value 0.
    explicit TCalcConstant(vcl::TCollection* collection) : TOLAPFieldItem(collection) {}

    // The name, and from a constant with another value its value (kind 19).
    void assign(vcl::TPersistent* source) override;
    // CheckFieldName.
    void validate_name(const std::string& name) override;

    double Value() const noexcept { return FValue; }
    // Announced and reported (kind 19) when it changes.
    void set_value(double value);

    static void DeclareProperties(vcl::TPropertyBuilder<TCalcConstant>& b);

private:
    double FValue = 0.0;
};

// A user-defined function: its whole definition text is the item's name
// (refused only when empty).
class TCalcFunction : public TOLAPFieldItem {
    VCL_CLASS(TCalcFunction, TOLAPFieldItem)
public:
    explicit TCalcFunction(vcl::TCollection* collection) : TOLAPFieldItem(collection) {}

    static void DeclareProperties(vcl::TPropertyBuilder<TCalcFunction>& b);
};

class TCalcConstants : public TOLAPFieldsBase<TCalcConstant, TQuorvelCube> {
    VCL_CLASS(TCalcConstants, TOLAPFields)
public:
    // Pattern "CONST%d".
    TCalcConstants(vcl::TPersistent* owner, TFieldsChangeEvent callback);
    TCalcConstant* Add(const std::string& name, double value);
};

class TCalcFunctions : public TOLAPFieldsBase<TCalcFunction, TQuorvelCube> {
    VCL_CLASS(TCalcFunctions, TOLAPFields)
public:
    // Pattern "Foo%d(x)=".
    TCalcFunctions(vcl::TPersistent* owner, TFieldsChangeEvent callback);
};

// Check levels of formulas: 0 syntax, 1 also the fields, 2 also code.
using TFormulaCheckLevel = int32_t;

class TCalcContext : public TWRefPersistent {
    VCL_CLASS(TCalcContext, TWRefPersistent)
public:
    // owner (the cube) and its change event may be null. Valid and empty,
    // generation 0.
    TCalcContext(TQuorvelCube* owner, TFieldsChangeEvent on_change);
    ~TCalcContext() override;

    // reset, then copies constants and functions (nothing for itself).
    void Assign(vcl::TPersistent* source) override;
    vcl::TPersistent* GetOwner() const override;
    TQuorvelCube* owner_cube() const noexcept { return owner_; }

    TCalcConstants* Constants() const noexcept { return FConstants.get(); }
    TCalcFunctions* Functions() const noexcept { return FFunctions.get(); }
    void set_constants(TCalcConstants* constants) { FConstants->Assign(constants); }
    void set_functions(TCalcFunctions* functions) { FFunctions->Assign(functions); }
    bool empty() const noexcept { return FConstants->Count() == 0 && FFunctions->Count() == 0; }
    InternalCalc& calc() noexcept { return *calc_; }

    int32_t generation() const noexcept { return (g_ < 0 ? -g_ : g_) - 1; }
    bool valid() const noexcept { return g_ > 0; }
    // Valid -> invalid with the next generation; nothing when invalid.
    void invalidate() noexcept;
    // invalidate and compile; valid again on success (engine errors come
    // as component exceptions).
    void recompile();
    // Inserts constants and functions into the per-cube name context
    // (EOLAPFormulaMode, EOLAPFormulaError, EOLAPCalcContextError 314 for a
    // duplicate name).
    void unsafe_recompile();
    // When valid: invalidate and drop the per-cube name context.
    void reset();
    // The collections' callback: reset, then the owner's change event.
    void on_change(vcl::TObject* sender, uint32_t kind, bool before);

    // True when valid or compiled now; a failure raises with raise, else
    // gives false (the context stays invalid without a name context).
    bool Check(bool raise);
    bool compile_check(bool raise);
    // CompileFormula on the text with the owner cube, the level and flags.
    bool check_expression(const std::string& text, TFormulaCheckLevel level, uint32_t flags);
    bool CheckFormula(const std::string& text, TFormulaCheckLevel level, bool raise);
    bool CheckFunction(const std::string& text, TFormulaCheckLevel level, bool raise);

    // The ccfl lines (none at all for an empty context).
    void save(vcl::TStrings* lines) const;
    // As the list value of a defined property.
    void Save(vcl::TWriter* writer) const;
    // The lines' text (CRLF); EOLAPValueError 21 for null.
    void Save(vcl::TStream* stream) const;
    void Save(const std::string& file_name) const;
    // reset, then the ccfl form (first character '#') or the older INI form.
    void Load(vcl::TReader* reader);
    // The ccfl form only (EOLAPCubeRead 178 otherwise), added to the items
    // there are. EOLAPValueError 21 for null.
    void Load(vcl::TStream* stream);
    void Load(const std::string& file_name);
    // Adds the constants and functions of ccfl lines. A value that is no
    // number raises EConvertError (what was added before stays).
    void load_contemporary(const vcl::TStrings* lines);
    // Replaces the items by those of the older INI form ("[GENERAL]" with
    // "version=1.0", "[CONSTANTS]", "[FUNCTIONS]"): EOLAPCubeRead 178
    // without the general section, 179 for another version.
    void load_obsolete(const vcl::TStrings* lines);

    static void DeclareProperties(vcl::TPropertyBuilder<TCalcContext>& b);

private:
    TQuorvelCube* owner_;
    TFieldsChangeEvent on_change_;
    vcl::TOwned<TCalcConstants> FConstants;
    vcl::TOwned<TCalcFunctions> FFunctions;
    std::unique_ptr<InternalCalc> calc_;
    int32_t g_ = 1;
};

// Statuses of formula results; positive values are a formula's own abort codes.
using TCalcStatusCode = int32_t;
enum : TCalcStatusCode {
    cscOK = 0,
    cscNoDataPoint = -1,
    cscNotAvailable = -2,
    cscNullValue = -3,
    cscInfNegative = -4,
    cscInfPositive = -5,
    cscFPError = -6,
    cscFPDomain = -7,
    cscFPValRange = -8,
    cscNodeNdxRange = -9,
    cscInvalidFact = -10,
    cscDimNdxRange = -11,
    cscInvalidDim = -12,
    cscGeneralErr = 2000000000,
};

// The value of a formula evaluation: a number or a coded error value.
struct TCalcResult {
    double value = 0.0;
    TCalcStatusCode get_status() const noexcept;
};

// A status name (any case) or an integer text; 0 for anything else.
int32_t StringToStatusCode(const std::string& text);
// The name of 0..-12 and cscGeneralErr, the decimal text of an abort code;
// EOLAPOutOfRange 317 below -12 or above 2000000000.
std::string StatusCodeToString(int32_t code);

} // namespace Quorvelcube
