// Test helpers for cube formulas: a small cube with the facts Sales and
// Cost, formula facts and component formulas compiled from texts whose
// names are bound by a table.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/fact_test_util.h"
#include "engine/formula/cube_builtins.h"
#include "engine/formula/cube_calculator.h"
#include "engine/formula/formula_context.h"

namespace PXOLAP::testing {

// Records (d0, d1) with Sales and Cost, summed along every dimension:
//   (0,0) 10 4   (0,1) 20 5   (1,0) 30 6   (2,0) 40 7   (2,1) 50 8   (2,1) 60 9
// Grouped by (0, 1): level 0 Sales 30 30 150, Cost 9 6 24; level 1 (the
// tuples) Sales 10 20 30 40 110, Cost 4 5 6 7 17; root 210 and 39.
struct SalesCube : TestCube {
    explicit SalesCube(const std::vector<Ints>& rows = default_rows(), const Ints& counts = {3, 2},
                       const Values& sales_values = {10, 20, 30, 40, 50, 60},
                       const Values& cost_values = {4, 5, 6, 7, 8, 9})
        : TestCube(rows, counts, 2) {
        std::copy(sales_values.begin(), sales_values.end(), cube->fact_matrix.column(0));
        std::copy(cost_values.begin(), cost_values.end(), cube->fact_matrix.column(1));
        register_component_builtins();
        sales = on(registry->add_basic_fact(0, fa_SUM, nullptr)->fact_number);
        cost = on(registry->add_basic_fact(1, fa_SUM, nullptr)->fact_number);
        names = {{"Sales", sales}, {"Cost", cost}};
        for (int32_t d = 0; d < int32_t(counts.size()); ++d) names["d" + std::to_string(d)] = ~d;
    }
    static std::vector<Ints> default_rows() { return {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 1}}; }

    int32_t on(int32_t fact) {
        facts->activate(fact, true);
        return fact;
    }

    // Compiles a plain formula; fails the test when it does not compile.
    CompiledFormulaPT<FormulaTraits> compile(const std::string& text, CalcContext* further = nullptr) {
        FormulaCompiler compiler(further);
        auto formula = compiler.compile_text(text.c_str());
        if (!formula) ADD_FAILURE() << "does not compile: " << text << ": " << compiler.last_error.code;
        return formula;
    }
    // The argument numbers of the formula's parameters, by name.
    Ints arguments(const CompiledFormula& formula) {
        Ints args;
        for (const std::string& name : formula.parameter_names) args.push_back(names.at(name));
        return args;
    }
    // A formula fact, switched on; its name binds it in later formulas.
    int32_t formula_fact(const std::string& name, const std::string& text, CalcContext* further = nullptr) {
        auto formula = compile(text, further);
        if (!formula) return -1;
        const int32_t n = on(registry->add_formula_fact(formula.get(), arguments(*formula))->fact_number);
        names[name] = n;
        return n;
    }
    double value(int32_t fact, const Permutation& p, int32_t level, int32_t group) {
        return registry->descriptor(fact)->value(DPoint(&p, level, group));
    }
    // A component formula evaluated once at a point.
    double evaluate(const std::string& text, const DPoint& point, int32_t fact = -1) {
        auto formula = compile(text);
        if (!formula) return 0;
        FormulaCalculator calculator(formula.get(), arguments(*formula));
        return calculator.evaluate(point, fact);
    }

    int32_t sales = -1;
    int32_t cost = -1;
    std::map<std::string, int32_t> names;
};

inline double error_value(int32_t code) {
    return make_calc_error_value(code);
}

} // namespace PXOLAP::testing
