/*
 * Builds the messages, codes and extra fields of the library's exceptions. A numbered error looks
 * up its text by code and fills in the arguments, with a plain fallback when the text is empty or
 * does not fit them. Copying takes two steps: a blank object of the same run-time class is
 * created, then the virtual assign fills it level by level. Engine errors are wrapped with their
 * class name in front of their text, and the free functions at the end throw ready-made argument,
 * state and range errors.
 */
#include "components/foundation/olap_exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/DOH/doh.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/quorvel_enums.h"
#include "components/foundation/text_messages.h"
#include "engine/core/olap_error.h"
#include "engine/formula/formula_parser.h"
#include "engine/formula/formula_scanner.h"
#include "platform/sysutils/format.h"

namespace Quorvelcube {

namespace {

// Both a null object and an object without data give an empty string, so callers need no check of
// their own.
std::string doh_text(const DOH* obj) {
    if (!obj) return {};
    const char* s = static_cast<const char*>(doh_data(obj));
    return s ? s : "";
}

std::string demangled_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, which is why the deleter is std::free. If
    // demangling fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

TFormulaLocation to_location(const PXOLAP::calccomp_location_t& l) {
    return {l.first_line, l.first_column, l.last_line, l.last_column};
}

} // namespace

OLAPException::OLAPException(std::string message) : vcl::Exception(std::move(message)), code_(-1) {}

OLAPException::OLAPException(int32_t code, const std::string& format, TMessageArgs args)
    : vcl::Exception(QuorvelFormat(format, args)), code_(code) {}

// format_message is static, so it can run here, before the base class that takes its result is
// built.
OLAPException::OLAPException(int32_t code, TMessageArgs args)
    : vcl::Exception(format_message(code, args)), code_(code) {}

void OLAPException::assign(const OLAPException& other) {
    SetMessage(other.Message());
    code_ = other.code_;
}

OLAPException* OLAPException::clone() const {
    vcl::TObject* obj = Quorvelenums::CCreateObject(ClassType());
    // The object is created from run-time class information and arrives as a plain TObject. One
    // that turns out not to be an OLAPException is freed before the throw.
    auto* e = dynamic_cast<OLAPException*>(obj);
    if (!e) {
        vcl::Free(obj);
        throw vcl::EInvalidCast("Invalid class typecast");
    }
    return e;
}

OLAPException* OLAPException::Clone() const {
    OLAPException* copy = clone();
    try {
        // The virtual call reaches the override of the copy's class, which copies the fields that
        // class adds. If it throws, the unfinished copy is freed and the error passed on.
        copy->assign(*this);
    } catch (...) {
        vcl::Free(copy);
        throw;
    }
    return copy;
}

std::string OLAPException::GetMessageFormat(int32_t id) {
    return LocalizeTextMessage(id);
}

std::string OLAPException::format_message(int32_t code, TMessageArgs args) {
    const std::string format = GetMessageFormat(code);
    if (format.empty()) return QuorvelFormatString("Error %d", code);
    try {
        return QuorvelFormat(format, args);
    } catch (const vcl::EConvertError&) {
        // The catalogue text goes in as an argument, not as the format, so its own placeholders
        // are printed as they stand and cannot fail a second time.
        return vcl::Format("Error %d: '%s'", {vcl::TVarRec(code), vcl::TVarRec(format)});
    }
}

EOLAPCalc::EOLAPCalc(int32_t code, const std::string& text, TMessageArgs args)
    : EOLAPFieldError(code, args), text_(text) {}

void EOLAPCalc::assign(const OLAPException& other) {
    inherited::assign(other);
    // An error of another family has no text to give, so the present one stays; message and code
    // have been taken over by then.
    if (auto* calc = dynamic_cast<const EOLAPCalc*>(&other)) text_ = calc->text_;
}

EOLAPFormula::EOLAPFormula(int32_t code, std::string formula, std::string text, TMessageArgs args)
    : EOLAPCalc(code, text, args), formula_(std::move(formula)) {}

void EOLAPFormula::set_location(const PXOLAP::calccomp_location_t& location) {
    location_ = to_location(location);
}

void EOLAPFormula::assign(const OLAPException& other) {
    inherited::assign(other);
    if (auto* f = dynamic_cast<const EOLAPFormula*>(&other)) {
        location_ = f->location_;
        detail1_ = f->detail1_;
        detail2_ = f->detail2_;
        formula_ = f->formula_;
    }
}

EOLAPFormulaError::EOLAPFormulaError(const std::string& formula, const PXOLAP::calccomp_error_t& error)
    : EOLAPFormula(
          ERR_CALC_COMPILATION, formula, doh_text(error.message.get()),
          {formula, doh_text(error.message.get()), error.location.first_line, error.location.first_column}) {
    // These fields belong to the base class, so they can only be set once it is built. The second
    // detail text stays empty.
    location_ = to_location(error.location);
    detail1_ = doh_text(error.text.get());
}

EOLAPFormulaError::EOLAPFormulaError(int32_t code, std::string formula, const DOH* node, TMessageArgs args)
    : EOLAPFormula(code, std::move(formula), std::string(), args) {
    // A node without a location leaves all four numbers at zero.
    if (const PXOLAP::calccomp_location_t* l = PXOLAP::ast_node_location(node)) set_location(*l);
}

EOLAPFormulaMode::EOLAPFormulaMode(const std::string& formula, bool function_expected)
    : EOLAPFormula(function_expected ? ERR_CALC_REQ_FUNCTION : ERR_CALC_REQ_FORMULA, formula, std::string(),
                   {formula}) {}

// The arguments go in the order of the message: the allowed kinds first, then the kind that was
// met.
EOLAPIllegalArea::EOLAPIllegalArea(uint32_t area_kind, uint32_t allowed_kinds)
    : EOLAPValueError(ERR_G_AREA_KIND, {area_kind_text(allowed_kinds), area_kind_text(area_kind)}) {}

std::string EOLAPIllegalArea::area_kind_text(uint32_t kinds) {
    static const char* const names[] = {"DataCell", "DimCell", "DimTitle", "FactTitle", "FactsList"};
    if (kinds == 0) return "None";
    std::string text;
    // Bits 5 to 15 have no name and add nothing, and as they come first they leave no stray
    // separator: 0x23 gives "DimCell, DataCell". A value with only such bits, like 0x20, gives an
    // empty text, not "None".
    for (int bit = 15; bit >= 0; --bit) {
        if (!(kinds & (1u << bit))) continue;
        if (!text.empty()) text += ", ";
        if (bit < 5) text += names[bit];
    }
    return text;
}

EOLAPEngine::EOLAPEngine(int32_t code, int32_t engine_code, std::string engine_text, TMessageArgs args)
    : OLAPException(code, args), engine_code_(engine_code), engine_text_(std::move(engine_text)) {}

void EOLAPEngine::assign(const OLAPException& other) {
    inherited::assign(other);
    if (auto* e = dynamic_cast<const EOLAPEngine*>(&other)) {
        engine_code_ = e->engine_code_;
        engine_text_ = e->engine_text_;
    }
}

EOLAPEngineInternal::EOLAPEngineInternal(int32_t code, int32_t engine_code, const std::string& engine_text)
    : EOLAPEngine(code, engine_code, engine_text, {engine_text}) {}

// typeid on a reference to a polymorphic class names the object's actual class, so a
// std::runtime_error caught as std::exception still reads "std::runtime_error: " and its text.
EOLAPEngineError::EOLAPEngineError(const std::exception& error)
    : EOLAPEngineInternal(ERR_INTERNAL, -1, demangled_name(typeid(error)) + ": " + error.what()) {}

EOLAPEngineError::EOLAPEngineError(const PXOLAP::olap_exception& error)
    : EOLAPEngineInternal(ERR_INTERNAL, static_cast<int32_t>(error.code),
                          std::string(error.class_name()) + ": " + error.what()) {}

void NullArgument() {
    throw EOLAPValueError(ERR_ARG_NULL);
}

// The arguments are passed on as value, parameter, method, the reverse of this function's order,
// because the message names them that way.
void InvalidArgument(const std::string& method, const std::string& parameter, const std::string& value) {
    throw EOLAPValueError(ERR_ARG_INVALID, {value, parameter, method});
}

void NonGeometricalAxis(int32_t) {
    throw EOLAPValueError(ERR_AXIS_NONGEOMETRICAL);
}

void BadArgument(const std::string& what) {
    throw EOLAPValueError(ERR_BAD_ARG, {what});
}

void ActiveStateError(bool must_be_active, int32_t code_if_inactive, int32_t code_if_active) {
    throw EOLAPStateError(must_be_active ? code_if_inactive : code_if_active);
}

// Both bounds are inclusive: with low 0 and high 4, the values 0 and 4 pass while -1 and 5 throw.
// If low is above high, every value throws.
void CheckRange(int32_t value, int32_t low, int32_t high, int32_t code) {
    if (value < low || value > high) throw EOLAPOutOfRange(code, {value});
}

} // namespace Quorvelcube
