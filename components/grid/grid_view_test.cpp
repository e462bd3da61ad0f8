/*
 * Checks the width rules of a grid fact, what assign copies, the sample numbers behind the
 * estimates and the resetting of estimates. The facts live in a collection made without a view, so
 * no cube, grid or window takes part and estimates are set by hand. The rules with many variants
 * are tables whose rows hold the inputs and the expected results.
 */
#include "components/grid/grid_view.h"

#include <gtest/gtest.h>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;

// A fact made by add() joins the collection and belongs to it, so the plain pointers in the tests
// are good only while this struct lives.
struct Facts {
    Facts() : facts(vcl::Create<TGridFacts>(nullptr)) {}
    TGridFact* add() { return vcl::Create<TGridFact>(facts.get()); }
    vcl::TOwned<TGridFacts> facts;
};

TEST(GridFact, WidthRules) {
    struct Case {
        const char* what;
        int32_t min_before, width_before;
        bool set_min;
        int32_t value;
        int32_t min_after, width_after;
        int32_t error; // 0: none
    } cases[] = {
        {"min 0 at min 1 is ignored", 1, 0, true, 0, 1, 0, 0},
        {"min -3 at min 1 is ignored", 1, 0, true, -3, 1, 0, 0},
        {"min 0 at min 5 is out of range", 5, 5, true, 0, 5, 5, ERR_G_COL_WIDTH},
        {"a larger min widens", 1, 20, true, 40, 40, 40, 0},
        {"a smaller min keeps the width", 1, 20, true, 10, 10, 20, 0},
        {"width below min is raised", 10, 10, false, 3, 10, 10, 0},
        {"width stored", 1, 0, false, 75, 1, 75, 0},
        {"min beyond the largest width", 1, 0, true, MaxColumnWidth + 1, 1, 0, ERR_G_COL_WIDTH},
    };
    for (const Case& c : cases) {
        Facts f;
        TGridFact* fact = f.add();
        // The minimum goes first and widens a new fact from its width of 0; a width_before of 0
        // means that no width is set after it.
        fact->set_min_width(c.min_before);
        if (c.width_before) fact->set_width(c.width_before);
        try {
            if (c.set_min)
                fact->set_min_width(c.value);
            else
                fact->set_width(c.value);
            // Reached only when the setter did not throw, so a case that expects an error fails
            // here.
            EXPECT_EQ(c.error, 0) << c.what;
        } catch (const EOLAPOutOfRange& e) {
            EXPECT_EQ(e.Code(), c.error) << c.what;
        }
        // Checked after an error too, because a refused value must leave both numbers as they
        // were.
        EXPECT_EQ(fact->MinWidth(), c.min_after) << c.what;
        EXPECT_EQ(fact->get_width(), c.width_after) << c.what;
    }
}

TEST(GridFact, AssignCopiesAutoWidthAndMinimumButNotTheWidth) {
    Facts f, g;
    TGridFact* source = f.add();
    TGridFact* target = g.add();
    source->set_min_width(12);
    source->set_width(80);
    source->set_auto_width(false);
    target->Assign(source);
    EXPECT_EQ(target->MinWidth(), 12);
    EXPECT_FALSE(target->AutoWidth());
    // The 12 is not the source's width, which is 80: the copied minimum widened the target from 0.
    EXPECT_EQ(target->get_width(), 12);
    // A minimum of 0 reads as automatic width whatever the flag.
    TGridFact* zero = f.add();
    zero->set_min_width(5);
    zero->set_auto_width(false);
    EXPECT_FALSE(zero->AutoWidth());
}

TEST(GridFact, EstimateNumbers) {
    // A count of 0 is taken as 1, which gives 10^3 - 1 + 0.5625 = 999.5625. An exact power of ten
    // adds no digit, so 1000 values give the same rank number as 250.
    struct Case {
        TFactAggrModifier modifier;
        int64_t n;
        double number;
        const char* style;
    } cases[] = {
        {fam_NONE, 1, 999.5625, "GlobalDefault"},  {fam_SUM, 0, 999.5625, "GlobalDefault"},
        {fam_RANKUP, 250, 999, "GlobalRank"},      {fam_RANKDOWN, 1000, 999, "GlobalRank"},
        {fam_COUNT, 250, 999999, "GlobalDefault"}, {fam_AVG, 10, 9999.5625, "GlobalDefault"},
    };
    for (const Case& c : cases) {
        TWidthEstimate e = EstimateNumber(c.modifier, c.n);
        EXPECT_DOUBLE_EQ(e.number, c.number) << int(c.modifier) << " " << c.n;
        EXPECT_STREQ(e.style, c.style);
    }
}

TEST(GridFact, EstimatesAreResetTogether) {
    Facts f;
    f.add()->set_estimated_width(40);
    f.add()->set_estimated_width(50);
    f.facts->InitEstimatedWidth(); // no grid, no window: kept
    EXPECT_EQ(f.facts->grid_fact(0)->estimated_width(), 40);
    f.facts->ResetEstimatedWidth(0);
    EXPECT_EQ(f.facts->grid_fact(0)->estimated_width(), 0);
    EXPECT_EQ(f.facts->grid_fact(1)->estimated_width(), 0);
}

} // namespace
} // namespace Quorvelcube
