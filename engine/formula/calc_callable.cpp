/*
 * Parses and stores the signature of a callable: a return type letter, then argument letters, with
 * optional ones after a bar. Common signatures point at static strings, others at the object's own
 * string owned_, and argument_type reads either through signature_. A compiled formula is a
 * callable without arguments that runs through the calculator.
 */
#include "engine/formula/calc_callable.h"

#include <algorithm>
#include <cstring>

#include "engine/formula/calc_error.h"
#include "engine/formula/calculator.h"

namespace PXOLAP {

namespace {

// Sorted by byte value for the bisection in find_shared_signature.
const char* const shared_signatures[] = {"S", "Si", "V", "v", "vSi", "vi", "vv", "vvv", "vvvv", "vvvvv"};

[[noreturn]] void throw_signature_error(const char* message) {
    throw calc_error(29, message);
}

} // namespace

CalcCallable::~CalcCallable() {
    release_signature();
}

const char* CalcCallable::find_shared_signature(const char* text) noexcept {
    auto first = std::begin(shared_signatures), last = std::end(shared_signatures);
    // The bisection needs the same byte order as strcmp, so new entries must be inserted at their
    // sorted place.
    auto it = std::lower_bound(first, last, text,
                               [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return it != last && std::strcmp(*it, text) == 0 ? *it : nullptr;
}

void CalcCallable::set_signature(const char* text, uint16_t count) {
    if (!text || !is_type_letter(text[0]))
        throw_signature_error("invalid return type in callable declaration");

    if (const char* shared = find_shared_signature(text)) {
        release_signature();
        signature_ = shared;
        min_args_ = max_args_ = uint16_t(std::strlen(shared) - 1);
        return;
    }

    std::string stored(1, text[0]);
    const char* p = text + 1;
    while (is_type_letter(*p)) stored += *p++;
    size_t n = stored.size() - 1;
    size_t m = n;
    bool repeated_last = false;
    if (*p == '|') {
        ++p;
        while (is_type_letter(*p)) stored += *p++;
        if (*p) throw_signature_error("invalid argument type in declaration of a callable object");
        m = stored.size() - 1;
        if (m > n) {
            // "vv|i" is stored as "vvii", with one required argument and two in total; a count of
            // 5 then raises the maximum to 5.
            stored += stored.back();
            repeated_last = true;
        }
    } else if (*p) {
        throw_signature_error("invalid argument type in declaration of a callable object");
    }
    if (count != 0) {
        if (!repeated_last) throw_signature_error("the default type of optional arguments is not specified");
        if (m > count) throw_signature_error("too many optional arguments specified");
        m = count;
    }

    // Parsing is complete here, so a bad declaration throws while the previous signature is still
    // in place.
    release_signature();
    owned_ = std::move(stored);
    // Points into owned_, so it is set after the move and is valid only while owned_ stays
    // unchanged.
    signature_ = owned_.c_str();
    min_args_ = uint16_t(n);
    max_args_ = uint16_t(m);
}

void CalcCallable::release_signature() noexcept {
    signature_ = nullptr;
    std::string().swap(owned_);
}

char CalcCallable::argument_type(uint32_t k) const noexcept {
    if (!signature_) return 0;
    size_t last = std::strlen(signature_) - 1;
    // Arguments past the end take the last letter: for "vSi", k = 0 gives S, and k = 1 or 5 gives
    // i.
    return signature_[std::min<size_t>(size_t(k) + 1, last)];
}

CompiledFormula::CompiledFormula() {
    set_signature("v");
}

CompiledFormula::~CompiledFormula() = default;

_calc_val_t CompiledFormula::call(CalcEngine& engine) {
    return _calc_val_t::from_double(Calculator::execute(engine, *this, 0));
}

} // namespace PXOLAP
