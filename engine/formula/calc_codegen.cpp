/*
 * Turns the syntax tree of a formula into stack machine code held by a CompiledFormula. compile
 * guards the run and turns exceptions into last_error; generate prepares the parameter letters,
 * resolves names, walks the tree through gen_node and has finalize build the signature. Names come
 * first because the generators read what resolve_names attaches to them. The generators share
 * expected_, the type letter wanted from the current node, and mark_, the state at its start. A
 * generator returning true has left a constant in last_constant_, which lets its parent roll back
 * to mark_ and emit a folded result.
 */
#include "engine/formula/calc_codegen.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "common/DOH/dohpp.h"
#include "common/format.h"
#include "engine/formula/calculator.h"

namespace PXOLAP {

namespace {

// Passed to the generators as int, because the class declaration cannot name an enum from this
// unnamed namespace. A new kind needs a row in kind_table, a larger size in the assertion below it
// and a case in gen_node; without the case the switch would emit nothing for the node.
enum class Kind {
    abort_,
    add,
    addp,
    and_,
    at,
    call,
    const_,
    div,
    divi,
    divp,
    eq,
    eqv,
    field,
    ge,
    global,
    gt,
    if_,
    le,
    local,
    lt,
    mod,
    mul,
    mulp,
    ne,
    not_,
    or_,
    param,
    pow,
    sub,
    subp,
    subscript,
    uminus,
    uplus,
    xor_,
};

struct KindRow {
    const char* name;
    Kind kind;
};

// Sorted by byte value for the bisection in find_kind.
constexpr KindRow kind_table[] = {
    {"abort", Kind::abort_},
    {"add", Kind::add},
    {"addp", Kind::addp},
    {"and", Kind::and_},
    {"at", Kind::at},
    {"call", Kind::call},
    {"const", Kind::const_},
    {"div", Kind::div},
    {"divi", Kind::divi},
    {"divp", Kind::divp},
    {"eq", Kind::eq},
    {"eqv", Kind::eqv},
    {"field", Kind::field},
    {"ge", Kind::ge},
    {"global", Kind::global},
    {"gt", Kind::gt},
    {"if", Kind::if_},
    {"le", Kind::le},
    {"local", Kind::local},
    {"lt", Kind::lt},
    {"mod", Kind::mod},
    {"mul", Kind::mul},
    {"mulp", Kind::mulp},
    {"ne", Kind::ne},
    {"not", Kind::not_},
    {"or", Kind::or_},
    {"param", Kind::param},
    {"pow", Kind::pow},
    {"sub", Kind::sub},
    {"subp", Kind::subp},
    {"subscript", Kind::subscript},
    {"uminus", Kind::uminus},
    {"uplus", Kind::uplus},
    {"xor", Kind::xor_},
};
static_assert(std::size(kind_table) == 34);
// find_kind searches with strcmp, which orders bytes as string_view does, so a row put in the
// wrong place stops the build instead of making a kind unfindable.
static_assert(std::is_sorted(std::begin(kind_table), std::end(kind_table),
                             [](const KindRow& a, const KindRow& b) {
                                 return std::string_view(a.name) < std::string_view(b.name);
                             }));

const KindRow* find_kind(const char* type) {
    if (!type) return nullptr;
    // lower_bound gives the first row not less than the key, which need not be a match: "ad" lands
    // on "add", and the strcmp below turns that into null.
    auto it =
        std::lower_bound(std::begin(kind_table), std::end(kind_table), type,
                         [](const KindRow& row, const char* t) { return std::strcmp(row.name, t) < 0; });
    return it != std::end(kind_table) && std::strcmp(it->name, type) == 0 ? it : nullptr;
}

// The text of a string object; null for anything else.
const char* text_of(const DOH* obj) {
    return obj && doh_is_object(obj) && doh_is_string(obj) ? static_cast<const char*>(doh_data(obj))
                                                           : nullptr;
}

bool has_type(const DOH* node, const char* type) {
    const char* t = text_of(doh_getattr(node, "type"));
    return t && std::strcmp(t, type) == 0;
}

int subnode_count(const DOH* node) {
    DOH* list = doh_getattr(node, "subnodes");
    return list ? doh_len(list) : 0;
}

DOH* subnode(const DOH* node, int i) {
    // Only the upper end is checked, so callers must pass an index from 0 up. The exception ends
    // in compile, which reports it as error_standard.
    if (i >= subnode_count(node)) throw std::invalid_argument("syntax tree node without its operands");
    return doh_get_item(doh_getattr(node, "subnodes"), i);
}

// For objects just created: the wrapper keeps its own reference, so the creator's reference is
// given up here and the object lives as long as its wrappers.
DOHPP::DOHObject adopt(DOH* obj) {
    DOHPP::DOHObject held(obj);
    doh_delete(obj);
    return held;
}

// The resolved callable or namespace of a name; the meta holds no reference.
void set_object(DOH* name, void* object) {
    DOH* holder = doh_new_void(object, nullptr);
    doh_set_meta(name, "object", holder);
    doh_delete(holder);
}

// Null when resolve_names has not bound the name; gen_call and gen_subscript test for that before
// they use the pointer.
void* object_of(const DOH* name) {
    DOH* holder = doh_get_meta(name, "object");
    return holder ? doh_data(holder) : nullptr;
}

// The type a value has once a fact reference is read: 'V' becomes 'v' and the other letters stay.
char lowered(char letter) {
    return letter == 'V' ? 'v' : letter;
}

// NaN counts as zero, so in folded code "not NaN" is 1 and a NaN condition selects the else
// branch.
bool is_zero(double x) {
    return x == 0.0 || std::isnan(x);
}

// As the machine's CVTFLTI: out of range and NaN give INT_MIN.
int32_t truncate_to_int(long double x) {
    // The bounds lie one beyond the integer range because the fraction is cut off: 2147483647.9
    // still gives 2147483647. The test is written as a negation so that NaN, which fails both
    // comparisons, takes the INT_MIN path.
    if (!(x > -2147483649.0L && x < 2147483648.0L)) return INT_MIN;
    return int32_t(x);
}

// 32-bit results wrap around, as the machine's integer instructions do.
int32_t wrap(int64_t x) {
    // Goes through unsigned types to keep the low 32 bits: 2147483648 becomes -2147483648.
    return int32_t(uint32_t(uint64_t(x)));
}

// Division and remainder that the processor would trap on.
bool division_faults(int32_t a, int32_t b) {
    // Besides zero there is INT_MIN / -1, whose result 2147483648 does not fit in 32 bits.
    return b == 0 || (a == INT_MIN && b == -1);
}

} // namespace

int32_t CalcCodegen::Constant::as_int() const noexcept {
    return integer ? i : truncate_to_int(d);
}

// Without a user context the base serves as both, and the lookups then skip the second search
// because the serials are equal. user_ is initialised from base_, so base_ has to be declared
// before it in the class.
CalcCodegen::CalcCodegen(CalcContext* base, CalcContext* user)
    : base_(base ? base : new CalcContext(0)), user_(user ? user : base_.get()) {}

CalcCodegen::~CalcCodegen() = default;

// Zero means that there is no conversion; it is also the value of NOP, so callers must test the
// result before emitting it. 'V' and 'S' are not converted here: a reference has to be read first,
// which callers express by passing the lowered letter.
uint32_t CalcCodegen::convert_opcode(char from, char to) noexcept {
    if (from == 'v' && to == 'i') return uint32_t(CalcOp::CVTFLTI);
    if (from == 'i' && to == 'v') return uint32_t(CalcOp::CVTIFLT);
    return 0;
}

// Returns null on failure, with the reason in last_error. The half-filled formula is released in
// that case.
vorn::PTDirectSmartPtr<CompiledFormula> CalcCodegen::compile(AST* tree, bool reference_mode) {
    vorn::PTDirectSmartPtr<CompiledFormula> result(new CompiledFormula);
    // Puts tree_ and formula_ back on every way out, since the formula may be gone once this
    // returns.
    struct Restore {
        CalcCodegen& g;
        AST* tree;
        CompiledFormula* formula;
        ~Restore() {
            g.tree_ = tree;
            g.formula_ = formula;
        }
    } restore{*this, tree_, formula_};
    tree_ = tree;
    formula_ = result.get();
    try {
        if (!tree) throw std::invalid_argument("no syntax tree to compile");
        generate(reference_mode);
    } catch (const codegen_error&) {
        // last_error was filled before the throw, so it must not be overwritten here.
        result = nullptr;
    } catch (const calc_error& e) {
        // Signature faults from finalize arrive this way and keep their own number.
        record_error(e.number, e.what(), nullptr);
        result = nullptr;
    } catch (const std::exception& e) {
        record_error(error_standard, e.what(), nullptr);
        result = nullptr;
    }
    return result;
}

// Resets the state of the previous run first. A run that ended with an exception may have left
// expected_, mark_, emission_off_ and nesting_ changed, since the generators do not put them back
// on a throw.
void CalcCodegen::generate(bool reference_mode) {
    last_error.clear();
    depth_ = 0;
    mark_ = {};
    formula_->max_stack_depth = 0;
    formula_->code.clear();
    formula_->callees.clear();
    expected_ = 'v';
    emission_off_ = false;
    nesting_ = 0;

    size_t n = size_t(doh_len(tree_->locals));
    // Signatures count arguments in 16 bits.
    if (n > UINT16_MAX) throw std::length_error("too many parameters in the formula");
    // Slot 0 is the result, slots 1 to n the parameters, and the last slot stays zero so that the
    // array reads as a C string in set_signature. A zero among the parameters means "type not
    // known yet". Two parameters give four slots.
    reference_letters_.assign(n + 2, 0);
    plain_letters_.assign(n + 2, 0);
    reference_letters_[0] = plain_letters_[0] = 'v';
    for (DOH* key = doh_first_key(tree_->locals); key; key = doh_next_key(tree_->locals)) {
        DOH* name = doh_getattr(tree_->locals, key);
        // A declared type fills both letters in advance, so gen_local does not infer one from the
        // first use.
        if (const char* type = text_of(doh_get_meta(name, "datatype"))) {
            size_t k = parameter_order(name);
            reference_letters_[k + 1] = plain_letters_[k + 1] = type[0];
        }
    }

    resolve_names();
    // expected_ is 'v' at this point, which is why the result letter in both arrays is a number
    // too.
    gen_node(doh_getattr(tree_->root, "expression"));
    emit(CalcOp::RET);
    finalize(reference_mode);
}

// Reads the position that the name carries as decimal text in its "order" meta. With two
// parameters the letter arrays have size 4, so position 1 passes (3 < 4) and position 2 is refused
// (4 >= 4).
size_t CalcCodegen::parameter_order(const DOH* name) const {
    const char* order = text_of(doh_get_meta(name, "order"));
    size_t k = 0;
    const char* end = order ? order + std::strlen(order) : nullptr;
    if (!order || std::from_chars(order, end, k).ptr != end || k + 2 >= reference_letters_.size())
        throw std::invalid_argument(vorn::format_to_string("'%s' is not a parameter of the formula",
                                                           text_of(name) ? text_of(name) : ""));
    return k;
}

// Attaches to the names in the tree what the generators need: a value text for constants and a
// bare pointer for namespaces, functions and globals. An unknown name ends the compilation here,
// even if folding would later have dropped the code that uses it.
void CalcCodegen::resolve_names() {
    for (DOH* key = doh_first_key(tree_->qualifiers); key; key = doh_next_key(tree_->qualifiers)) {
        DOH* qualifier = doh_getattr(tree_->qualifiers, key);
        CalcContext* space = base_->find_namespace(text_of(qualifier), 0);
        if (!space) CalcContext::throw_no_item(error_no_item, text_of(qualifier));
        set_object(qualifier, space);
    }

    // May be null; that matters only to a formula with globals, whose first global then fails as
    // not found.
    magic_ = base_->find_namespace("__magic__", 0);

    for (DOH* key = doh_first_key(tree_->constants); key; key = doh_next_key(tree_->constants)) {
        DOH* name = doh_getattr(tree_->constants, key);
        double value = lookup_constant(text_of(name));
        // 5.0 becomes the text "5" and 2.5 becomes "2.50000000000000000". 3e9 is whole but beyond
        // 32 bits, so it counts as non-integer, and NaN fails the range comparisons.
        bool integer = value >= double(INT_MIN) && value <= double(INT_MAX) && value == std::trunc(value);
        std::string text =
            integer ? vorn::format_to_string("%d", int32_t(value)) : vorn::format_to_string("%0.17f", value);
        DOHPP::DOHObject value_text = adopt(doh_new_string(text.c_str()));
        // The mere presence of this meta is the mark that integer_value looks for; its value is
        // not used.
        if (integer) doh_set_meta(value_text, "int", None);
        doh_set_meta(name, "value", value_text);
    }

    for (DOH* key = doh_first_key(tree_->calls); key; key = doh_next_key(tree_->calls)) {
        DOH* name = doh_getattr(tree_->calls, key);
        CalcCallable* function = lookup_function(text_of(name));
        // set_object stores a bare pointer, so this entry is what holds the reference for the
        // code.
        formula_->callees.emplace_back(function);
        set_object(name, function);
    }

    if (doh_len(tree_->globals) > 0) {
        for (DOH* key = doh_first_key(tree_->globals); key; key = doh_next_key(tree_->globals)) {
            DOH* name = doh_getattr(tree_->globals, key);
            CalcCallable* function = magic_ ? magic_->find_function(text_of(name)) : nullptr;
            if (!function) {
                record_node_error(error_no_global, "global name not found", name);
                throw_codegen_error();
            }
            // The code points at the callable; the formula keeps it alive
            // itself rather than trusting the context to outlive it.
            formula_->callees.emplace_back(function);
            set_object(name, function);
        }
    }
}

// Runs after the whole tree has been visited, because a later use of a parameter can still change
// its plain letter in gen_local.
void CalcCodegen::finalize(bool reference_mode) {
    size_t n = reference_letters_.size() - 2;
    formula_->parameter_names.assign(n, std::string());
    for (DOH* key = doh_first_key(tree_->locals); key; key = doh_next_key(tree_->locals)) {
        DOH* name = doh_getattr(tree_->locals, key);
        formula_->parameter_names[parameter_order(name)] = text_of(name);
    }
    if (tree_->name && tree_->name != None) formula_->lambda_name = text_of(tree_->name);

    // A parameter that is never used (a folded-away branch, an unused
    // parameter of a definition) would end the signature early and so cut
    // off the parameters after it; it takes the type of a number instead.
    for (size_t k = 1; k <= n; ++k) {
        if (!plain_letters_[k]) plain_letters_[k] = 'v';
        if (!reference_letters_[k]) reference_letters_[k] = 'V';
    }
    // The code was generated for the reference signature, where an inferred number parameter is a
    // 'V' read by PUSHPVAL. The plain signature takes the same parameter as 'v', and the loop
    // below adapts the code to that.
    const std::vector<char>& letters = reference_mode ? reference_letters_ : plain_letters_;
    formula_->set_signature(letters.data(), 0);
    formula_->context_serial = user_->serial();

    if (!reference_mode) {
        std::vector<_calc_slot_t>& code = formula_->code;
        // Steps by instruction length, because the extra slot after PUSHC, CALL or EXTCALL holds a
        // double or a pointer whose bits could pass for an opcode.
        for (size_t i = 0; i < code.size(); i += Calculator::instruction_length(code[i])) {
            // Operand k is a parameter position and its letter is at k + 1. A parameter that was
            // also used as a reference keeps 'V' in the plain signature, so its value must still
            // be read through PUSHPVAL.
            if (code[i].op() == CalcOp::PUSHPVAL && plain_letters_[size_t(code[i].operand) + 1] != 'V')
                code[i].opcode = uint32_t(CalcOp::PUSHP);
        }
    }
}

// The user's context hides the base, and the base hides the built-ins. Does not return when the
// name is in none of them.
double CalcCodegen::lookup_constant(const char* name) {
    double value = 0;
    if (user_->find_constant(name, &value)) return value;
    if (base_->serial() != user_->serial() && base_->find_constant(name, &value)) return value;
    if (Calculator::builtin_context()->find_constant(name, &value)) return value;
    record_error(error_no_constant, "constant not found", name);
    throw_codegen_error();
}

// Searches in the same order as lookup_constant. The caller has to add the result to the callees,
// as nothing here takes a reference.
CalcCallable* CalcCodegen::lookup_function(const char* name) {
    if (CalcCallable* f = user_->find_function(name)) return f;
    if (base_->serial() != user_->serial())
        if (CalcCallable* f = base_->find_function(name)) return f;
    if (CalcCallable* f = Calculator::builtin_context()->find_function(name)) return f;
    record_error(error_no_function, "function not found", name);
    throw_codegen_error();
}

// `node` may be a syntax node or the string object of a name, as in resolve_names; for a syntax
// node the text comes from its "name" attribute. A node without a location leaves
// last_error.location as it was.
void CalcCodegen::record_node_error(int32_t number, const char* message, const DOH* node) {
    last_error.code = number;
    last_error.message = adopt(doh_new_string(message));
    if (const calccomp_location_t* location = ast_node_location(node)) last_error.location = *location;
    const char* name = text_of(node);
    if (!name && node && doh_is_object(node)) name = text_of(doh_getattr(node, "name"));
    last_error.text = name ? adopt(doh_new_string(name)) : DOHPP::DOHObject(None);
}

void CalcCodegen::record_error(int32_t number, const char* message, const DOH* name) {
    last_error.code = number;
    last_error.message = adopt(doh_new_string(message));
    last_error.text = name ? adopt(doh_new_string(name)) : DOHPP::DOHObject(None);
}

// Call after one of the record methods: compile takes codegen_error as the sign that last_error is
// complete.
void CalcCodegen::throw_codegen_error() {
    const char* message = text_of(last_error.message.get());
    throw codegen_error(last_error.code, message ? message : "");
}

// Emission.

size_t CalcCodegen::emit(CalcOp op, int32_t operand) {
    _calc_slot_t slot = _calc_slot_t::make(op, operand);
    size_t at = not_emitted;
    if (!emission_off_) {
        formula_->code.push_back(slot);
        at = formula_->code.size() - 1;
    }
    Calculator::StackEffect effect = Calculator::stack_effect(slot);
    // The peak is taken after the pushes and before the pops, so an instruction that pops two
    // slots and pushes one is counted with three in use.
    depth_ += effect.pushes;
    formula_->max_stack_depth = std::max(formula_->max_stack_depth, depth_);
    depth_ -= effect.pops;
    return at;
}

size_t CalcCodegen::emit_pair(CalcOp op, int16_t value, int16_t flags) {
    return emit(op, _calc_slot_t::make_pair(op, value, flags).operand);
}

size_t CalcCodegen::emit_register(CalcOp op, int8_t reg) {
    return emit(op, _calc_slot_t::make_register(op, reg).operand);
}

// Must directly follow the emit of its instruction. It leaves the depth alone, since this slot is
// data in the code and not a stack entry.
void CalcCodegen::emit_extra(_calc_slot_t slot) {
    if (!emission_off_) formula_->code.push_back(slot);
}

// NOP stands for "no such instruction" and raises an error. Only 'v' selects the number form;
// every other expected letter takes the integer one.
void CalcCodegen::emit_typed(CalcOp number_op, CalcOp integer_op, int32_t operand) {
    CalcOp op = expected_ == 'v' ? number_op : integer_op;
    if (op == CalcOp::NOP) {
        record_error(error_operands,
                     expected_ == 'v' ? "the operation is not supported for floating-point operands"
                                      : "the operation is not supported for integer operands",
                     nullptr);
        throw_codegen_error();
    }
    emit(op, operand);
}

// Replaces everything the current node has emitted. For 2 + 3 the two PUSHC pairs, four slots in
// all, are dropped and one PUSHC pair with 5 takes their place.
void CalcCodegen::emit_constant(double x) {
    rollback();
    emit(CalcOp::PUSHC);
    emit_extra(_calc_slot_t::from_double(x));
    last_constant_ = {false, 0, x};
}

void CalcCodegen::emit_int_constant(int32_t n) {
    rollback();
    emit(CalcOp::IPUSHC, n);
    last_constant_ = {true, n, 0};
}

// Goes back to the start of the current node, which works because gen_node restores mark_ after
// each child. The peak depth is reset too, so the stack use of discarded operands is not counted.
// While emission is off the code has not grown and there is nothing to cut.
void CalcCodegen::rollback() {
    if (formula_->code.size() > mark_.code_length) formula_->code.resize(mark_.code_length);
    depth_ = mark_.depth;
    formula_->max_stack_depth = mark_.max_depth;
}

// Makes the jump land on the next slot to be emitted, so it must be called right before the target
// code is generated.
void CalcCodegen::patch_jump(size_t jump, const DOH* node) {
    if (jump == not_emitted) return;
    std::vector<_calc_slot_t>& code = formula_->code;
    // Counted from the slot after the jump: a jump at index 4 patched when the code has 9 slots
    // gets offset 4.
    size_t offset = code.size() - (jump + 1);
    // JNZ shares its operand between offset and flags, which limits the offset to 32767 slots and
    // requires the flags to be written back. JMP has the full operand for the offset.
    if (code[jump].op() == CalcOp::JNZ) {
        if (offset > size_t(INT16_MAX)) {
            record_node_error(error_branch_too_long, "the code of a branch is too long for a jump", node);
            throw_codegen_error();
        }
        code[jump].set_pair(int16_t(offset), code[jump].flags16());
    } else {
        code[jump].operand = int32_t(offset);
    }
}

// Generators.

bool CalcCodegen::gen_node(DOH* node) {
    // Generation recurses along the tree; a bound keeps a long chain of
    // operators from exhausting the stack.
    struct Nesting {
        int& level;
        explicit Nesting(int& l) : level(l) {
            // A throw from this constructor skips the destructor and leaves the level one too
            // high; generate resets it for the next run.
            if (++level > max_nesting) throw std::length_error("the formula is nested too deeply");
        }
        ~Nesting() { --level; }
    } nesting(nesting_);
    Mark saved_mark = mark_;
    char saved_expected = expected_;
    // Taken before any child runs, since this is the state to which a fold of the node returns.
    mark_ = {formula_->code.size(), depth_, formula_->max_stack_depth};

    const KindRow* row = find_kind(text_of(doh_getattr(node, "type")));
    if (!row) {
        record_node_error(error_node_type, "unknown AST node type", node);
        throw_codegen_error();
    }
    bool constant = false;
    switch (row->kind) {
    case Kind::const_:
        constant = gen_const(node);
        break;
    case Kind::add:
    case Kind::sub:
    case Kind::mul:
    case Kind::div:
    case Kind::divi:
    case Kind::mod:
    case Kind::addp:
    case Kind::subp:
    case Kind::mulp:
    case Kind::divp:
    case Kind::pow:
        constant = gen_arithmetic(node, int(row->kind));
        break;
    case Kind::uminus:
        constant = gen_uminus(node);
        break;
    case Kind::uplus:
        // The operand's code is the result as it stands, and so is its constant.
        constant = gen_node(subnode(node, 0));
        break;
    case Kind::not_:
        constant = gen_not(node);
        break;
    case Kind::eq:
    case Kind::ne:
    case Kind::xor_:
    case Kind::eqv:
        constant = gen_logic(node, int(row->kind));
        break;
    case Kind::lt:
    case Kind::ge:
    case Kind::gt:
    case Kind::le:
        constant = gen_order(node, int(row->kind));
        break;
    case Kind::and_:
        constant = gen_and_or(node, true);
        break;
    case Kind::or_:
        constant = gen_and_or(node, false);
        break;
    case Kind::if_:
        constant = gen_if(node);
        break;
    case Kind::local:
    case Kind::param:
        constant = gen_local(node);
        break;
    case Kind::global:
        // A global is a call without arguments; the last parameter makes gen_call reject a node
        // that carries operands.
        gen_call(node, 0, {}, true);
        break;
    case Kind::call: {
        std::vector<DOH*> arguments;
        for (int i = 0, n = subnode_count(node); i < n; ++i) arguments.push_back(subnode(node, i));
        gen_call(node, int(arguments.size()), arguments, false);
        break;
    }
    case Kind::subscript:
        constant = gen_subscript(node);
        break;
    case Kind::at:
    case Kind::field:
        constant = gen_at(node);
        break;
    case Kind::abort_:
        constant = gen_abort(node);
        break;
    }

    mark_ = saved_mark;
    expected_ = saved_expected;
    return constant;
}

// Generates a child whose type differs from its parent's, such as an index or an argument, and
// then puts the parent's expected letter back.
bool CalcCodegen::gen_with(DOH* node, char expected) {
    char saved = expected_;
    expected_ = expected;
    bool constant = gen_node(node);
    expected_ = saved;
    return constant;
}

// Copies last_constant_ after each operand, as the second overwrites the first. a and b are in
// order of generation, so with `swapped` a is the right operand; they mean something only when
// true is returned. Conversions emitted for to_float vanish in the rollback if the caller folds.
bool CalcCodegen::gen_operands(DOH* node, bool swapped, Constant& a, Constant& b, bool to_float) {
    bool first = gen_node(subnode(node, swapped ? 1 : 0));
    a = last_constant_;
    if (to_float) emit(CalcOp::CVTIFLT);
    bool second = gen_node(subnode(node, swapped ? 0 : 1));
    b = last_constant_;
    if (to_float) emit(CalcOp::CVTIFLT);
    return first && second;
}

// Accepts a literal, which has its own "value", or a named constant, whose text resolve_names put
// on the name. Either text must carry the "int" mark, so a constant 2.5 is an error here and is
// not truncated.
int64_t CalcCodegen::integer_value(const DOH* node) {
    DOH* text = nullptr;
    if (has_type(node, "const")) {
        text = doh_getattr(node, "value");
        if (!text) text = doh_get_meta(doh_getattr(node, "name"), "value");
    }
    if (!text_of(text) || !doh_get_meta(text, "int")) {
        record_node_error(error_non_integer, "non-integer constants are not allowed in the expression", node);
        throw_codegen_error();
    }
    const char* s = text_of(text);
    const char* end = s + std::strlen(s);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s, end, value);
    // Literals are digit strings of any length: too long ones are out of
    // every range the callers check.
    if (ec == std::errc::result_out_of_range) return INT64_MAX;
    if (ec != std::errc() || ptr != end) {
        record_node_error(error_non_integer, "non-integer constants are not allowed in the expression", node);
        throw_codegen_error();
    }
    return value;
}

// Unlike integer_value it needs no "int" mark, so whole and fractional constants both serve as
// numbers.
double CalcCodegen::number_value(const DOH* node) {
    DOH* text = doh_getattr(node, "value");
    if (!text) text = doh_get_meta(doh_getattr(node, "name"), "value");
    const char* s = text_of(text);
    if (!s) throw std::invalid_argument("constant node without a value");
    // The texts are literals and "%0.17f" texts: read whatever the locale.
    double value = 0;
    const char* end = s + std::strlen(s);
    auto [ptr, ec] = std::from_chars(s, end, value);
    if (ec == std::errc::invalid_argument || ptr != end)
        throw std::invalid_argument(vorn::format_to_string("the constant '%s' is not a number", s));
    return value;
}

bool CalcCodegen::gen_const(DOH* node) {
    if (int_context()) {
        // integer_value works in 64 bits, so a literal such as 3000000000 arrives intact and is
        // refused by the range test instead of wrapping.
        int64_t n = integer_value(node);
        if (n < INT_MIN || n > INT_MAX) {
            // No 32-bit integer holds it.
            record_node_error(error_non_integer, "non-integer constants are not allowed in the expression",
                              node);
            throw_codegen_error();
        }
        emit_int_constant(int32_t(n));
    } else {
        emit_constant(number_value(node));
    }
    return true;
}

namespace {

// Computed in extended precision; the caller rounds once.
long double fold_number(Kind kind, long double x, long double y) {
    switch (kind) {
    case Kind::add:
        return x + y;
    case Kind::sub:
        return x - y;
    case Kind::mul:
        return x * y;
    case Kind::div:
        return x / y;
    case Kind::divi:
        // Rounds down, so -7 and 2 give -4; the integer fold of the same kind truncates and gives
        // -3.
        return std::floor(x / y);
    case Kind::mod:
        return std::fmod(x, y);
    case Kind::addp:
        return x * (y * 0.01 + 1);
    case Kind::subp:
        return x * (1 - y * 0.01);
    case Kind::mulp:
        return x * (y * 0.01);
    case Kind::divp:
        return x / y * 100;
    case Kind::pow:
        return std::pow(x, y);
    default:
        return 0;
    }
}

// False where the processor would trap; the machine then stops the run with
// an error code instead.
bool fold_integer(Kind kind, int32_t a, int32_t b, int32_t& result) {
    // Widened to 64 bits so that sums, differences and products cannot overflow before wrap cuts
    // them.
    int64_t x = a, y = b;
    switch (kind) {
    case Kind::add:
        result = wrap(x + y);
        return true;
    case Kind::sub:
        result = wrap(x - y);
        return true;
    case Kind::mul:
        result = wrap(x * y);
        return true;
    case Kind::div:
    case Kind::divi:
        if (division_faults(a, b)) return false;
        result = wrap(x / y);
        return true;
    case Kind::mod:
        if (division_faults(a, b)) return false;
        result = wrap(x % y);
        return true;
    case Kind::divp:
        if (division_faults(a, b)) return false;
        // The integer division comes first, so 7 and 2 give 3 * 100 = 300, and 1 and 2 give 0.
        result = wrap((x / y) * 100);
        return true;
    default:
        // addp, subp, mulp and pow are computed as numbers and truncated. They have no integer
        // instruction, so in an integer context they work only when both operands are constants;
        // otherwise emit_typed reports an error.
        result = truncate_to_int(double(fold_number(kind, x, y)));
        return true;
    }
}

} // namespace

// Folds when both operands are constants; otherwise their code is already in place, left operand
// first, and only the instruction is added.
bool CalcCodegen::gen_arithmetic(DOH* node, int kind_value) {
    Kind kind = Kind(kind_value);
    Constant a, b;
    if (gen_operands(node, false, a, b)) {
        if (!int_context()) {
            emit_constant(double(fold_number(kind, a.as_double(), b.as_double())));
            return true;
        }
        int32_t r = 0;
        // A refused fold, such as 1 / 0, leaves the operands' code standing, so the integer
        // instruction is emitted after it and the fault occurs when the formula runs.
        if (fold_integer(kind, a.as_int(), b.as_int(), r)) {
            emit_int_constant(r);
            return true;
        }
    }
    switch (kind) {
    case Kind::add:
        emit_typed(CalcOp::ADD, CalcOp::IADD);
        break;
    case Kind::sub:
        emit_typed(CalcOp::SUB, CalcOp::ISUB);
        break;
    case Kind::mul:
        emit_typed(CalcOp::MUL, CalcOp::IMUL);
        break;
    case Kind::div:
        emit_typed(CalcOp::DIV, CalcOp::IDIV);
        break;
    case Kind::divi:
        emit_typed(CalcOp::DIVI, CalcOp::IDIV);
        break;
    case Kind::mod:
        emit_typed(CalcOp::MOD, CalcOp::IMOD);
        break;
    case Kind::addp:
        emit_typed(CalcOp::ADDP, CalcOp::NOP);
        break;
    case Kind::subp:
        emit_typed(CalcOp::SUBP, CalcOp::NOP);
        break;
    case Kind::mulp:
        emit_typed(CalcOp::MULP, CalcOp::NOP);
        break;
    case Kind::divp:
        emit_typed(CalcOp::DIVP, CalcOp::NOP);
        break;
    case Kind::pow:
        emit_typed(CalcOp::POW, CalcOp::NOP);
        break;
    default:
        break;
    }
    return false;
}

// The 64-bit negation keeps -INT_MIN defined before it wraps back to INT_MIN.
bool CalcCodegen::gen_uminus(DOH* node) {
    if (gen_node(subnode(node, 0))) {
        Constant a = last_constant_;
        if (int_context())
            emit_int_constant(wrap(-int64_t(a.as_int())));
        else
            emit_constant(-a.as_double());
        return true;
    }
    emit(int_context() ? CalcOp::INEG : CalcOp::NEG);
    return false;
}

// NOT, EQ and XOR work on doubles and give 1.0 or 0.0; in an integer
// context the operands are made doubles and the result an integer again.
bool CalcCodegen::gen_not(DOH* node) {
    if (gen_node(subnode(node, 0))) {
        Constant a = last_constant_;
        if (int_context())
            emit_int_constant(a.as_int() == 0 ? 1 : 0);
        else
            emit_constant(is_zero(a.as_double()) ? 1.0 : 0.0);
        return true;
    }
    if (int_context()) {
        emit(CalcOp::CVTIFLT);
        emit(CalcOp::NOT);
        emit(CalcOp::CVTFLTI);
    } else {
        emit(CalcOp::NOT);
    }
    return false;
}

// Four kinds share two instructions: ne is eq inverted and eqv is xor inverted. In a number
// context a NaN equals anything, so NaN eq 5 folds to 1 and NaN ne 5 to 0.
bool CalcCodegen::gen_logic(DOH* node, int kind_value) {
    Kind kind = Kind(kind_value);
    bool inverted = kind == Kind::ne || kind == Kind::eqv;
    bool equality = kind == Kind::eq || kind == Kind::ne;
    Constant a, b;
    if (gen_operands(node, false, a, b, int_context())) {
        bool t;
        if (int_context())
            t = equality ? a.as_int() == b.as_int() : (a.as_int() == 0) != (b.as_int() == 0);
        else if (equality)
            t = a.as_double() == b.as_double() || std::isunordered(a.as_double(), b.as_double());
        else
            t = is_zero(a.as_double()) != is_zero(b.as_double());
        // Comparing two bools for inequality flips t when `inverted` is set.
        t = t != inverted;
        if (int_context())
            emit_int_constant(t ? 1 : 0);
        else
            emit_constant(t ? 1.0 : 0.0);
        return true;
    }
    emit_pair(equality ? CalcOp::EQ : CalcOp::XOR, 0, inverted ? 1 : 0);
    if (int_context()) emit(CalcOp::CVTFLTI);
    return false;
}

// Needs only "less than": a > b becomes b < a, a >= b becomes not (a < b), and a <= b becomes not
// (b < a). For gt and le the right operand is therefore generated, and run, first.
bool CalcCodegen::gen_order(DOH* node, int kind_value) {
    Kind kind = Kind(kind_value);
    bool swapped = kind == Kind::gt || kind == Kind::le;
    bool inverted = kind == Kind::ge || kind == Kind::le;
    Constant a, b;
    if (gen_operands(node, swapped, a, b)) {
        if (int_context()) {
            bool t = (a.as_int() < b.as_int()) != inverted;
            emit_int_constant(t ? 1 : 0);
        } else {
            // Written as "not greater or equal" so that a NaN on either side counts as less. For 2
            // <= 2 the inner test is false and the inversion makes the result 1.
            bool t = !(a.as_double() >= b.as_double()) != inverted;
            emit_constant(t ? 1.0 : 0.0);
        }
        return true;
    }
    int16_t flags = inverted ? 1 : 0;
    emit_typed(CalcOp::LT, CalcOp::ILT, _calc_slot_t::make_pair(CalcOp::LT, 0, flags).operand);
    return false;
}

// The result is one of the operands and not a truth value: 3 and 5 gives 5, 0 or 7 gives 7.
bool CalcCodegen::gen_and_or(DOH* node, bool is_and) {
    if (gen_node(subnode(node, 0))) {
        const Constant& a = last_constant_;
        bool zero = a.integer ? a.i == 0 : is_zero(a.d);
        // The left operand's code and last_constant_ already are the result. The right operand is
        // not visited, so its types go unchecked and a parameter used only there is left for
        // finalize to type.
        if (is_and == zero) return true; // the left operand decides
        rollback();
        return gen_node(subnode(node, 1));
    }
    // The deciding operand stays on the stack as the result.
    size_t jump = emit_pair(CalcOp::JNZ, 0, is_and ? calc_jnz_invert : 0);
    gen_node(subnode(node, 1));
    patch_jump(jump, node);
    return false;
}

// Lays the code out as condition, JNZ, else branch, JMP, then branch. Both branches are generated
// with the expected type of the whole node.
bool CalcCodegen::gen_if(DOH* node) {
    DOH* condition = subnode(node, 0);
    DOH* then_branch = subnode(node, 1);
    DOH* else_branch = subnode(node, 2);
    bool inverted = false;
    // Peels off leading "not" nodes and remembers their parity, which becomes a JNZ flag and saves
    // the NOT instructions.
    while (has_type(condition, "not")) {
        condition = subnode(condition, 0);
        inverted = !inverted;
    }
    if (gen_with(condition, int_context() ? 'i' : 'v')) {
        Constant c = last_constant_;
        // The condition's value is copied above, so its code can go before the branches are
        // generated.
        rollback();
        bool zero = c.integer ? c.i == 0 : is_zero(c.d);
        bool take_then = zero == inverted;
        // The branch not taken is still checked for names and types.
        bool emission = emission_off_;
        emission_off_ = true;
        // Has to run before the branch that is taken: both write last_constant_, and the caller
        // needs the value of the one taken. The earlier flag is restored instead of cleared,
        // because this node may itself sit in a branch that is not emitted.
        gen_node(take_then ? else_branch : then_branch);
        emission_off_ = emission;
        return gen_node(take_then ? then_branch : else_branch);
    }
    // Unlike in gen_and_or, the tested value must go when the jump is made, as the then branch
    // supplies the result.
    size_t branch = emit_pair(CalcOp::JNZ, 0, int16_t((inverted ? calc_jnz_invert : 0) | calc_jnz_pop));
    gen_node(else_branch);
    size_t skip = emit(CalcOp::JMP);
    patch_jump(branch, node);
    gen_node(then_branch);
    patch_jump(skip, node);
    return false;
}

// Loads a parameter according to its reference letter and the type wanted here. Reading goes
// through PUSHPVAL for a 'V' used as a number, and a conversion follows where the types still
// differ.
bool CalcCodegen::gen_local(DOH* node) {
    DOH* name = doh_getattr(node, "name");
    size_t k = parameter_order(name);
    char& reference = reference_letters_[k + 1];
    char& plain = plain_letters_[k + 1];
    if (!reference) {
        // An untyped parameter takes the type of its first use; a number
        // is a fact reference read by value.
        plain = expected_;
        reference = expected_ == 'v' ? 'V' : expected_;
    }
    int32_t operand = int32_t(k);
    if (reference == expected_) {
        emit(CalcOp::PUSHP, operand);
        // A parameter first used as a number has plain 'v' and reference 'V'. A later use as a
        // reference comes here and raises the plain letter to 'V', so that the plain signature
        // asks for a reference too.
        plain = expected_;
    } else if (lowered(reference) == expected_) {
        emit(CalcOp::PUSHPVAL, operand);
    } else if (uint32_t convert = convert_opcode(reference, expected_)) {
        emit(CalcOp::PUSHP, operand);
        emit(CalcOp(convert));
    } else if (uint32_t convert_value = convert_opcode(lowered(reference), expected_)) {
        // For example a 'V' wanted as 'i': the reference gives a number, which CVTFLTI then
        // truncates.
        emit(CalcOp::PUSHPVAL, operand);
        emit(CalcOp(convert_value));
    } else {
        record_node_error(error_type, "invalid type of a local variable or an argument", node);
        throw_codegen_error();
    }
    return false;
}

// Works out how the result becomes the expected type, checks the argument count, and only then
// generates the arguments. `n_given` says that n does not come from the node's own operands, so
// the node must have none.
void CalcCodegen::gen_call(DOH* node, int n, const std::vector<DOH*>& arguments, bool n_given) {
    DOH* name = doh_getattr(node, "name");
    auto* function = static_cast<CalcCallable*>(object_of(name));
    if (!function) throw std::invalid_argument("call of a name that was not resolved");

    char result = function->result_type();
    bool deref = false;
    uint32_t convert = 0;
    // Four outcomes: equal letters need nothing, 'V' for 'v' needs a read, 'i' for 'v' a
    // conversion, and 'V' for 'i' a read followed by a conversion. Anything else is an error.
    if (result != expected_ && lowered(result) != expected_) {
        convert = convert_opcode(result, expected_);
        if (!convert) {
            convert = convert_opcode(lowered(result), expected_);
            deref = true;
        }
        if (!convert) {
            record_node_error(error_result_type, "the function or global name has invalid type", node);
            throw_codegen_error();
        }
    } else {
        deref = result != expected_;
    }

    if (n_given && doh_getattr(node, "subnodes")) {
        record_node_error(error_subnodes, "the node should not have any subnodes, but nevertheless has some",
                          node);
        throw_codegen_error();
    }
    if (n < function->min_args()) {
        record_node_error(error_too_few, "too few parameters in call", node);
        throw_codegen_error();
    }
    if (n > function->max_args()) {
        record_node_error(error_too_many, "too many parameters in call", node);
        throw_codegen_error();
    }

    // The callee's signature sets the type of each argument; beyond the listed letters the last
    // one repeats.
    for (int i = 0; i < n; ++i) gen_with(arguments[size_t(i)], function->argument_type(uint32_t(i)));

    // The two instructions read their extra slot as different pointer types, so the pointer stored
    // is the one already cast to the type that goes with the opcode.
    if (auto* compiled = dynamic_cast<CompiledFormula*>(function)) {
        emit(CalcOp::CALL, n);
        emit_extra(_calc_slot_t::from_pointer(compiled));
        // The callee runs on the same stack, above its arguments.
        depth_ += compiled->max_stack_depth;
        formula_->max_stack_depth = std::max(formula_->max_stack_depth, depth_);
    } else {
        emit(CalcOp::EXTCALL, n);
        emit_extra(_calc_slot_t::from_pointer(function));
    }
    // The read must precede the conversion, which works on the number and not on the reference.
    if (deref) emit(CalcOp::DEREF, 0);
    if (convert) emit(CalcOp(convert));
}

// Covers two things: a call of a global with an integer argument, and reading a reference or a
// dimension relative to an index.
bool CalcCodegen::gen_subscript(DOH* node) {
    DOH* base = subnode(node, 0);
    DOH* index = subnode(node, 1);
    if (has_type(base, "global")) {
        auto* global = static_cast<CalcCallable*>(object_of(doh_getattr(base, "name")));
        if (!global) throw std::invalid_argument("global name that was not resolved");
        // x[k] of a global that takes one integer is the call x(k).
        if (global->max_args() > 0 && global->min_args() < 2 && global->argument_type(0) == 'i') {
            gen_call(base, 1, {index}, true);
            return false;
        }
        // A global that is not called with the index must work without arguments, because it is
        // generated as an ordinary base below.
        if (global->min_args() > 0) {
            record_node_error(error_global_type, "the type of the global reference doesn't match up", base);
            throw_codegen_error();
        }
    }
    char wanted = expected_;
    if (wanted != 'S' && wanted != 'v') {
        record_node_error(error_type, "invalid type of subexpression", node);
        throw_codegen_error();
    }
    // A number is read through a reference, so the base is asked for as 'V'; a dimension is
    // derived from another dimension.
    gen_with(base, wanted == 'v' ? 'V' : 'S');
    gen_with(index, 'i');
    // The index was pushed last, so this moves it into register 1 and leaves the base on top for
    // DEREF, whose operand tells which kind is wanted.
    emit_register(CalcOp::POPR, 1);
    emit(CalcOp::DEREF, wanted);
    return false;
}

// Evaluates a field with register 0 set to another dimension and then puts the old one back. With
// a single operand there is no dimension to set and the field is generated as it is.
bool CalcCodegen::gen_at(DOH* node) {
    DOH* field = subnode(node, 0);
    if (subnode_count(node) == 1) return gen_node(field);
    gen_with(subnode(node, 1), 'S');
    // Puts the new dimension into register 0 and leaves the old one on the stack, beneath whatever
    // the field pushes.
    emit_register(CalcOp::SWAP, 0);
    if (has_type(field, "local")) {
        // Asking for 'V' keeps the parameter a reference in the plain signature as well. Loaded as
        // a plain number, it would have been read before the dimension changed.
        gen_with(field, 'V');
        emit(CalcOp::DEREF, 0);
    } else {
        gen_node(field);
    }
    // The stack holds the old dimension with the field's value above it. The exchange brings the
    // dimension to the top, POPR returns it to register 0, and the value remains as the result.
    emit_register(CalcOp::SWAP, calc_swap_stack);
    emit_register(CalcOp::POPR, 0);
    return false;
}

// The upper limit keeps a formula's own codes below 2000000000, where the codes of the machine and
// the cube calculators begin. A literal too long for 64 bits arrives as INT64_MAX and is refused
// by the same test.
bool CalcCodegen::gen_abort(DOH* node) {
    int64_t code = integer_value(doh_getattr(node, "code"));
    if (code < 1 || code > 1999999999) {
        record_error(error_abort_range, "the parameter to 'abort' is out of range", nullptr);
        throw_codegen_error();
    }
    emit(CalcOp::RAISE, int32_t(code));
    return false;
}

} // namespace PXOLAP
