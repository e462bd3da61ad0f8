// The formula code generator: turns the syntax tree of one formula or
// function definition into a CompiledFormula for the calculator.
//
// Names are resolved before any code is emitted: qualifiers and '$' globals
// in the base context (globals only in its "__magic__" namespace), constants
// and called functions in the user context, then the base context, then the
// calculator's built-in context. Constant subexpressions fold to one push; a
// constant if compiles only its taken branch (the other is still checked).
//
// A compile error never throws out of compile(): it is recorded in the
// last-error record (shared with the parser of the same compiler object) and
// compile() returns null. The contexts are not changed by a compilation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DOH/doh.h"
#include "common/smart_ptr.h"
#include "engine/formula/calc_callable.h"
#include "engine/formula/calc_code.h"
#include "engine/formula/calc_context.h"
#include "engine/formula/calc_error.h"
#include "engine/formula/formula_parser.h"

namespace PXOLAP {

// A compile error that has already been recorded in the last-error record.
class codegen_error : public calc_error {
public:
    using calc_error::calc_error;
    const char* class_name() const noexcept override { return "PXOLAP::codegen_error"; }
};

class CalcCodegen : public virtual CalcLastError {
public:
    // Error numbers the generator records besides those of the contexts.
    enum : int32_t {
        error_standard = 1,
        error_no_item = 17,
        error_no_constant = 18,
        error_no_function = 19,
        error_no_global = 20,
        error_abort_range = 21,
        error_non_integer = 23,
        error_too_few = 26,
        error_too_many = 27,
        error_type = 31,
        error_result_type = 32,
        error_global_type = 33,
        error_operands = 34,
        // A branch longer than a 16-bit jump offset can skip.
        error_branch_too_long = 35,
        error_node_type = 47,
        error_subnodes = 48,
    };

    // Holds a reference to both contexts. No base context: a new empty one;
    // no user context: the base context. Lambdas compiled here belong to the
    // user context.
    explicit CalcCodegen(CalcContext* base = nullptr, CalcContext* user = nullptr);
    CalcCodegen(const CalcCodegen&) = delete;
    CalcCodegen& operator=(const CalcCodegen&) = delete;
    ~CalcCodegen() override;

    // The compiled tree, or null after recording the error. Nodes nested more
    // than 4000 deep are refused (error 1). In reference mode
    // (a plain formula whose names are facts) an untyped parameter first used
    // as a number is a fact reference ('V') read by value. Exceptions other
    // than the standard ones pass.
    vorn::PTDirectSmartPtr<CompiledFormula> compile(AST* tree, bool reference_mode);

    // User context, base context, built-ins; records 18 or 19 and throws
    // codegen_error when none has the name.
    double lookup_constant(const char* name);
    CalcCallable* lookup_function(const char* name);

    // Record an error: with the node's location (when it has one) and its
    // "name" (or the node itself when it is a string), or with `name` and no
    // location.
    void record_node_error(int32_t number, const char* message, const DOH* node);
    void record_error(int32_t number, const char* message, const DOH* name);
    [[noreturn]] void throw_codegen_error();

    CalcContext* base_context() const noexcept { return base_.get(); }
    CalcContext* user_context() const noexcept { return user_.get(); }

    // "vi" CVTFLTI, "iv" CVTIFLT, anything else 0.
    static uint32_t convert_opcode(char from, char to) noexcept;

private:
    // A folded value: the operand of IPUSHC or the double after PUSHC.
    struct Constant {
        bool integer = false;
        int32_t i = 0;
        double d = 0;
        double as_double() const noexcept { return integer ? double(i) : d; }
        int32_t as_int() const noexcept;
    };
    struct Mark {
        size_t code_length = 0;
        int32_t depth = 0;
        int32_t max_depth = 0;
    };
    static constexpr size_t not_emitted = size_t(-1);
    static constexpr int max_nesting = 4000;

    void generate(bool reference_mode);
    void resolve_names();
    void finalize(bool reference_mode);
    // The position of a parameter name (its meta "order").
    size_t parameter_order(const DOH* name) const;

    bool gen_node(DOH* node);
    bool gen_with(DOH* node, char expected);
    bool int_context() const noexcept { return expected_ == 'i'; }

    // The slot's index, or not_emitted while emission is off.
    size_t emit(CalcOp op, int32_t operand = 0);
    size_t emit_pair(CalcOp op, int16_t value, int16_t flags);
    size_t emit_register(CalcOp op, int8_t reg);
    void emit_extra(_calc_slot_t slot);
    void emit_typed(CalcOp number_op, CalcOp integer_op, int32_t operand = 0);
    void emit_constant(double x);
    void emit_int_constant(int32_t n);
    void rollback();
    // Points an emitted jump at the current end of the code.
    void patch_jump(size_t jump, const DOH* node);

    // Generators by node kind; true when the node is one constant push.
    bool gen_const(DOH* node);
    bool gen_arithmetic(DOH* node, int kind);
    bool gen_uminus(DOH* node);
    bool gen_not(DOH* node);
    bool gen_logic(DOH* node, int kind);
    bool gen_order(DOH* node, int kind);
    bool gen_and_or(DOH* node, bool is_and);
    bool gen_if(DOH* node);
    bool gen_local(DOH* node);
    bool gen_subscript(DOH* node);
    bool gen_at(DOH* node);
    bool gen_abort(DOH* node);
    // Calls the callable of the node's name with n arguments; `n_given` for
    // a global or subscript node, whose arguments are not its subnodes.
    void gen_call(DOH* node, int n, const std::vector<DOH*>& arguments, bool n_given);

    // Generates both subnodes (swapped when asked); true when both are
    // constant, their values in a and b. With `to_float`, each integer
    // operand is converted to a double right after it.
    bool gen_operands(DOH* node, bool swapped, Constant& a, Constant& b, bool to_float = false);
    // The value of a const node (literal or named constant): an integer
    // (error 23 when it is none; INT64_MAX when too long) or a number.
    int64_t integer_value(const DOH* node);
    double number_value(const DOH* node);

    vorn::PTDirectSmartPtr<CalcContext> base_;
    vorn::PTDirectSmartPtr<CalcContext> user_;
    CalcContext* magic_ = nullptr;

    AST* tree_ = nullptr;
    CompiledFormula* formula_ = nullptr;
    // Index 0 the result letter, k + 1 parameter k, 0 where not yet known,
    // then the zero that ends the signature.
    std::vector<char> reference_letters_;
    std::vector<char> plain_letters_;
    int32_t depth_ = 0;
    Mark mark_;
    char expected_ = 'v';
    bool emission_off_ = false;
    // Nodes being generated, one inside the other.
    int nesting_ = 0;
    Constant last_constant_;
};

} // namespace PXOLAP
