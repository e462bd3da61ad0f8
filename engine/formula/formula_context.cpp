/*
 * Builds the context that cube formulas are compiled in and compiles formula texts against it. The
 * first call of formula_context() fills a new context from the engine tables and leaves it with
 * the list in env, which a static object releases at exit before shutting the library down. Both
 * compilers go through parse_and_compile, but DefinitionCompiler takes the context being filled,
 * while FormulaCompiler asks for the finished shared one.
 */
#include "engine/formula/formula_context.h"

#include <memory>

#include "engine/formula/cube_builtins.h"

namespace PXOLAP {

namespace env {

namespace {

// The objects kept until exit; at exit they are released and the
// dynamic-object library is shut down.
struct EnvSingleton {
    EnvSingleton() = default;
    EnvSingleton(const EnvSingleton&) = delete;
    EnvSingleton& operator=(const EnvSingleton&) = delete;
    // Without a list nothing was registered here, so the library is left alone. Otherwise the list
    // goes first, since releasing its objects still needs the library.
    ~EnvSingleton() {
        if (!list) return;
        doh_delete(list);
        list = nullptr;
        doh_shutdown();
    }
    DOH* list = nullptr;
};

EnvSingleton& singleton() {
    static EnvSingleton instance;
    return instance;
}

} // namespace

void register_object(DOH* object) {
    EnvSingleton& env = singleton();
    if (!env.list) {
        doh_init();
        env.list = doh_new_list();
    }
    // The list holds a reference of its own, so the caller's can be dropped; None loses the
    // caller's reference without entering the list.
    if (object != None) doh_insert_item(env.list, -2, object);
    doh_delete(object);
}

} // namespace env

namespace {

template <class Compiler>
vorn::PTDirectSmartPtr<CompiledFormula> parse_and_compile(Compiler& compiler, const char* text) {
    // The lexer is reset first because one compiler serves many texts.
    compiler.lexer->reset();
    compiler.lexer->set_input(text);
    PAST tree = compiler.parse();
    if (!tree) return nullptr;
    const bool plain = !tree->name || tree->name == None;
    // The call is qualified because FormulaCompiler declares its own compile, which hides this
    // two-argument one.
    return compiler.CalcCodegen::compile(tree.get(), plain);
}

// Compiles the definitions of a table in the context being filled, so that
// each may use the rows before it.
class DefinitionCompiler : public CalcParser, public CalcCodegenT<FormulaTraits> {
public:
    // The context is passed in because calling formula_context() here would re-enter its static
    // initializer while the shared context is still being filled.
    explicit DefinitionCompiler(CalcContext* context) : CalcCodegenT(context) {}
};

} // namespace

void register_builtin_table(CalcContext* context, const CalcBuiltinRow* table) {
    std::unique_ptr<DefinitionCompiler> compiler;
    for (const CalcBuiltinRow* row = table; row->name; ++row) {
        if (row->routine) {
            vorn::PTDirectSmartPtr<CalcFunction> function(
                new CalcFnProxy<CubeCalculator, _calc_val_t>(row->routine, row->second));
            context->insert_function(row->name, function.get());
        } else if (row->second) {
            context->insert_alias(row->name, row->second);
        } else {
            if (!compiler) compiler = std::make_unique<DefinitionCompiler>(context);
            const auto definition = parse_and_compile(*compiler, row->name);
            context->insert_lambda(nullptr, definition.get());
        }
    }
}

void register_builtin_constants(CalcContext* context, const CalcConstantRow* table) {
    for (const CalcConstantRow* row = table; row->name; ++row)
        context->insert_constant(row->name, row->value);
}

void fill_formula_context(CalcContext* context) {
    if (engine_dimension_functions[0].name) {
        vorn::PTDirectSmartPtr<CalcContext> magic(new CalcContextT<FormulaTraits>(0));
        context->insert_namespace("__magic__", magic.get());
        register_builtin_table(magic.get(), engine_dimension_functions);
    }
    register_builtin_table(context, engine_cube_functions);
    // Constants go in last, so definitions in the cube table are compiled before these names
    // exist.
    register_builtin_constants(context, engine_constants);
}

FormulaContextP make_formula_context() {
    FormulaContextP context(new CalcContextT<FormulaTraits>(0));
    fill_formula_context(context.get());
    return context;
}

FormulaContextP formula_context() {
    static FormulaContextP* holder = [] {
        auto kept = std::make_unique<FormulaContextP>(make_formula_context());
        // Needed before doh_new_void; the doh_init in register_object would come too late on first
        // use.
        doh_init();
        DOH* wrapper = doh_new_void(kept.get(), [](void* p) { delete static_cast<FormulaContextP*>(p); });
        env::register_object(wrapper);
        // The wrapper's deleter now owns the holder, so the unique_ptr lets go. The static is a
        // bare pointer and destroys nothing itself.
        return kept.release();
    }();
    return *holder;
}

FormulaCompiler::FormulaCompiler(CalcContext* further) : CalcCodegenT(formula_context().get(), further) {}

CompiledFormulaPT<FormulaTraits> FormulaCompiler::compile(AST* tree) {
    if (!tree) return nullptr;
    const bool plain = !tree->name || tree->name == None;
    return CalcCodegen::compile(tree, plain);
}

CompiledFormulaPT<FormulaTraits> FormulaCompiler::compile_text(const char* text) {
    return parse_and_compile(*this, text);
}

} // namespace PXOLAP
