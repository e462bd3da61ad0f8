/*
 * Keeps a cube's constants and functions compiled as names for its formulas, and translates result
 * values into status codes. An edit to an item reaches on_change through its collection, which
 * resets the context and then tells the owner; the next Check compiles all items again. The sign
 * of g_ says whether the names are current and its size carries the generation, so formulas can
 * detect a change by comparing one number.
 */
#include "components/formula/quorvel_calc.h"

#include <cmath>
#include <exception>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/formula/calc_code.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

// ---- items and collections ----

void TCalcConstant::DeclareProperties(vcl::TPropertyBuilder<TCalcConstant>& b) {
    b.string("FieldName", &TCalcConstant::FFieldName);
    // Both properties read FFieldName, but only this one is given a setter, so changes go through
    // set_name.
    b.string("Name", &TCalcConstant::FFieldName, &TCalcConstant::set_name);
    b.floating("Value", vcl::TypeInfo<double>(), &TCalcConstant::FValue, &TCalcConstant::set_value);
}

void TCalcConstant::validate_name(const std::string& name) {
    CheckFieldName(name);
}

void TCalcConstant::set_value(double value) {
    // An equal value raises no event and keeps the context compiled. NaN equals nothing, so
    // setting it is reported each time.
    if (value == FValue) return;
    constexpr uint32_t kind = 19;
    TOLAPFields* f = fields();
    // An item may have no collection, hence the null tests. The announcement comes before the
    // store and the report after it, both with the same kind.
    if (f) f->changing(kind);
    FValue = value;
    if (f) f->on_changed(kind);
}

void TCalcConstant::assign(vcl::TPersistent* source) {
    TOLAPFieldItem::assign(source);
    if (auto* constant = dynamic_cast<TCalcConstant*>(source)) set_value(constant->FValue);
}

void TCalcFunction::DeclareProperties(vcl::TPropertyBuilder<TCalcFunction>& b) {
    b.string("FieldName", &TCalcFunction::FFieldName);
    b.string("Text", &TCalcFunction::FFieldName, &TCalcFunction::set_name);
}

TCalcConstants::TCalcConstants(vcl::TPersistent* owner, TFieldsChangeEvent callback)
    : TOLAPFieldsBase(owner, "CONST%d", std::move(callback)) {}

TCalcConstant* TCalcConstants::Add(const std::string& name, double value) {
    Updating bracket(this, 0);
    TCalcConstant* constant = add(name);
    // A new constant starts at 0, so adding one with value 0 triggers no value change here.
    constant->set_value(value);
    return constant;
}

TCalcFunctions::TCalcFunctions(vcl::TPersistent* owner, TFieldsChangeEvent callback)
    : TOLAPFieldsBase(owner, "Foo%d(x)=", std::move(callback)) {}

// ---- the context ----

TCalcContext::TCalcContext(TQuorvelCube* owner, TFieldsChangeEvent on_change)
    : owner_(owner), on_change_(std::move(on_change)) {
    // The callback captures this and is kept by both collections, so the context must stay at its
    // address while they live.
    auto callback = [this](vcl::TObject* sender, uint32_t kind, bool before) {
        this->on_change(sender, kind, before);
    };
    FConstants.reset(vcl::Create<TCalcConstants>(owner, callback));
    FFunctions.reset(vcl::Create<TCalcFunctions>(owner, callback));
    calc_ = std::make_unique<InternalCalc>();
}

TCalcContext::~TCalcContext() {
    calc_.reset();
    FFunctions.reset();
    FConstants.reset();
}

void TCalcContext::DeclareProperties(vcl::TPropertyBuilder<TCalcContext>& b) {
    b.object("Constants", &TCalcContext::Constants, &TCalcContext::set_constants);
    b.object("Functions", &TCalcContext::Functions, &TCalcContext::set_functions);
}

vcl::TPersistent* TCalcContext::GetOwner() const {
    return owner_;
}

void TCalcContext::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    auto* other = dynamic_cast<TCalcContext*>(source);
    if (!other) {
        TWRefPersistent::Assign(source);
        return;
    }
    reset();
    FConstants->Assign(other->FConstants.get());
    FFunctions->Assign(other->FFunctions.get());
}

void TCalcContext::invalidate() noexcept {
    // For g_ = 1 the complement is -2: the sign marks it invalid and generation() goes from 0 to
    // 1. The test keeps a second call from turning it positive again.
    if (g_ >= 0) g_ = ~g_;
}

void TCalcContext::recompile() {
    invalidate();
    try {
        unsafe_recompile();
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
    // Turns -2 into 2, so the generation stays at 1, the number already given out on invalidation.
    // An exception skips this line and leaves the context invalid.
    g_ = -g_;
}

void TCalcContext::unsafe_recompile() {
    TCalcNameContext* names = calc_->ensure_context();
    // Constants go in first, and each function is inserted before the next is compiled, so a
    // function is compiled with the constants and the earlier functions already in place. The
    // order of the items therefore matters.
    for (int i = 0; i < FConstants->Count(); ++i) {
        TCalcConstant* constant = FConstants->Items(i);
        names->insert_constant(constant->FieldName().c_str(), constant->Value());
    }
    for (int i = 0; i < FFunctions->Count(); ++i) {
        const std::string& text = FFunctions->Items(i)->FieldName();
        TCompileResult compiled;
        if (!CompileFormula(*calc_, compiled, text, owner_, fclCode, cfRaise | cfFunction) ||
            !compiled.formula)
            throw EOLAPFormulaError(ERR_CALC_COMPILATION, text, nullptr, {text, std::string(), 0, 0});
        const std::string name = compiled.formula->lambda_name.value_or(std::string());
        names->insert_lambda(name.c_str(), compiled.formula.get());
    }
}

void TCalcContext::reset() {
    // While invalid there is nothing to drop, so several edits in a row move the generation only
    // once, until the next successful compilation.
    if (g_ < 1) return;
    invalidate();
    calc_->drop_context();
}

void TCalcContext::on_change(vcl::TObject* sender, uint32_t kind, bool before) {
    // Comes before the owner's event, so a handler that asks the context already finds it invalid.
    reset();
    if (on_change_) on_change_(sender, kind, before);
}

bool TCalcContext::Check(bool raise) {
    return valid() || compile_check(raise);
}

bool TCalcContext::compile_check(bool raise) {
    try {
        recompile();
        return true;
    } catch (...) {
        // A failed run may have inserted some of the names. Dropping them lets the next try start
        // empty instead of meeting its own duplicates.
        calc_->drop_context();
        if (raise) throw;
        return false;
    }
}

bool TCalcContext::check_expression(const std::string& text, TFormulaCheckLevel level, uint32_t flags) {
    // The compiled formula is discarded on return; the caller learns only whether the text
    // compiled.
    TCompileResult compiled;
    return CompileFormula(*calc_, compiled, text, owner_, level, flags);
}

bool TCalcContext::CheckFormula(const std::string& text, TFormulaCheckLevel level, bool raise) {
    return check_expression(text, level, raise ? uint32_t(cfRaise) : 0u);
}

bool TCalcContext::CheckFunction(const std::string& text, TFormulaCheckLevel level, bool raise) {
    return check_expression(text, level, (raise ? uint32_t(cfRaise) : 0u) | cfFunction);
}

// ---- status codes ----

namespace {

// Index 1 - code for 0..-12; cscGeneralErr first.
const char* const StatusNames[] = {"cscGeneralErr",  "cscOK",          "cscNoDataPoint",  "cscNotAvailable",
                                   "cscNullValue",   "cscInfNegative", "cscInfPositive",  "cscFPError",
                                   "cscFPDomain",    "cscFPValRange",  "cscNodeNdxRange", "cscInvalidFact",
                                   "cscDimNdxRange", "cscInvalidDim"};

} // namespace

TCalcStatusCode TCalcResult::get_status() const noexcept {
    const int32_t c = PXOLAP::calc_value_error_code(value);
    if (c == -1) return cscOK;
    if (c == -3) return cscNoDataPoint;
    // Both infinities share one code, so the sign of the value tells them apart.
    if (c == -2) return value >= 0 ? cscInfPositive : cscInfNegative;
    // Abort codes pass through unchanged. Their upper end lies just below cscGeneralErr, so the
    // two cannot be confused.
    if (c >= 1 && c <= 1999999999) return c;
    switch (c) {
    case 2000000001:
        return cscNodeNdxRange;
    case 2000000002:
        return cscDimNdxRange;
    case 2000000003:
        return cscInvalidFact;
    case 2000000004:
        return cscInvalidDim;
    case 2000000101:
        return cscFPValRange;
    case 2000000102:
        return cscFPDomain;
    case 0x7FFFFFFF:
        return cscNotAvailable;
    default:
        break;
    }
    // 2000000101 and 2000000102 were taken by the switch; the rest of the range, such as
    // 2000000150, becomes the general floating point error.
    if (c >= 2000000103 && c <= 2000000200) return cscFPError;
    return cscGeneralErr;
}

int32_t StringToStatusCode(const std::string& text) {
    // Tested apart because the rule below would turn index 0 into 1, which is an abort code.
    if (vcl::SameText(text, StatusNames[0])) return cscGeneralErr;
    // Index 7, cscFPError, gives 1 - 7 = -6. StatusCodeToString reverses this with 1 - (-6) = 7.
    for (int32_t i = 1; i < int32_t(std::size(StatusNames)); ++i)
        if (vcl::SameText(text, StatusNames[i])) return 1 - i;
    int32_t value = 0;
    return vcl::TryStrToInt(text, value) ? value : 0;
}

std::string StatusCodeToString(int32_t code) {
    if (code < cscInvalidDim || code > cscGeneralErr) throw EOLAPOutOfRange(ERR_CALC_STATUS_RANGE, {code});
    // Must precede the test for positive codes, or the general error would come out as digits
    // instead of its name.
    if (code == cscGeneralErr) return StatusNames[0];
    if (code > 0) return std::to_string(code);
    return StatusNames[1 - code];
}

} // namespace Quorvelcube
