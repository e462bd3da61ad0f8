/*
 * Writes trees of styles, stylesheets, cubes and views to metadata text, reads text back into
 * components and compares both sides; it also queries the view meta types directly. FullTree
 * builds the sample, write_meta turns it into text, and read_meta rebuilds it under another owner,
 * where owned() finds the parts by class. TTestTree is the root that holds the parts together, and
 * TMetaTestTree tells the writer and reader how to walk and name it. The meta types have to be
 * registered before a tree is written or read, which the FullTree constructor does for its own
 * tree.
 */
#include "components/storage/meta_types_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "components/chart/chart_meta.h"
#include "components/storage/meta_stream.h"
#include "components/storage/meta_types.h"
#include "components/storage/storage_test_util.h"
#include "components/views/views_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using namespace Quorvelenums;
using namespace Quorvelcube;
using Quorvelcube::testing::make_slice;
using Quorvelcube::testing::open_grid;

// The writer first collects the whole object tree and only then dumps it as text, so two results
// can be compared as plain strings.
std::string write_meta(vcl::TObject* object) {
    TQuorvelMetaWriter writer(true);
    writer.WriteObject(object);
    vcl::TStringStream out;
    writer.DumpInto(&out);
    return out.DataString();
}

// What the stream describes is made in owner, so the caller keeps owner alive as long as it uses
// the returned root or anything reached from it.
vcl::TObject* read_meta(const std::string& data, vcl::TComponent* owner) {
    vcl::TStringStream in(data);
    TQuorvelMetaReader reader(&in, owner);
    return reader.ReadObject(nullptr);
}

// The name goes through InternAttrName just as it does for the setattr calls in FullTree, so both
// sides use the same key.
std::string attribute(TNodeComponent* node, const char* name) {
    std::string value;
    node->custom_attributes().getattr(TQuorvelAttributes::InternAttrName(name), &value, false);
    return value;
}

// Looks at the direct components of owner in their order there. The dynamic_cast also lets
// descendants through, so a search for TQuorvelGrid would find a TOwnGrid as well.
template <class T> std::vector<T*> owned(vcl::TComponent* owner) {
    std::vector<T*> found;
    for (int i = 0; i < owner->ComponentCount(); ++i)
        if (auto* c = dynamic_cast<T*>(owner->Components(i))) found.push_back(c);
    return found;
}

// The root of a stored tree as the container is: style holders, then
// stylesheets, then the cube.
class TTestTree : public TQuorvelComponent {
    VCL_CLASS(TTestTree, TQuorvelComponent)
public:
    using TQuorvelComponent::TQuorvelComponent;
    // Plain pointers to components that the owner holds. The list is empty after a read until
    // collect() runs, and a root with an empty list is stored without children.
    std::vector<vcl::TComponent*> parts;
    // What a read made in the owner, in the order the root stores it.
    void collect() {
        parts.clear();
        for (auto* holder : owned<TQuorvelStyleHolder>(Owner())) parts.push_back(holder);
        // A stylesheet based on another is stored below its base, so listing it here too would
        // write it twice. After the round trip Sheet1 passes and Sheet2 does not, which leaves
        // three parts in all.
        for (auto* sheet : owned<TQuorvelStylesheet>(Owner()))
            if (!sheet->sub_component() && !sheet->store_base_stylesheet()) parts.push_back(sheet);
        for (auto* cube : owned<TQuorvelCube>(Owner())) parts.push_back(cube);
    }
};

// Lets the test root take part in storing: its children are the entries of parts, in that order,
// and it accepts no parent, so it can stand only at the top of a stream.
class TMetaTestTree : public MetaObjectT<TTestTree, TMetaPersistent> {
public:
    void set_object_name(const std::string& name) override { tree()->SetName(name); }
    bool set_parent_object(TQuorvelMetaObject* parent) override { return parent == nullptr; }
    int get_child_count() override { return static_cast<int>(tree()->parts.size()); }
    vcl::TObject* get_child(int index) override { return tree()->parts.at(static_cast<size_t>(index)); }

private:
    // The cast is unchecked and the callers use the result straight away, so an object has to be
    // set before naming the root or walking its children.
    TTestTree* tree() const { return static_cast<TTestTree*>(FObject); }
};

// A view with its own spellings of the names a view never stores.
class TCaseView : public TQuorvelView {
    VCL_CLASS(TCaseView, TQuorvelView)
public:
    using TQuorvelView::TQuorvelView;
    bool FActive = false, FStart = false, FNodes = false;
    int32_t FSlice = 0;
    // The first three names differ from "Active", "ActivateOnStart" and "Slice" only in letter
    // case and must be left out. "ActiveNodes" merely begins with an excluded name and must stay,
    // which shows that whole names are compared.
    static void DeclareProperties(vcl::TPropertyBuilder<TCaseView>& b) {
        declare_view_properties(b, vpDims | vpFacts | vpNULLValueString);
        b.property("ACTIVE", &TCaseView::FActive, &TCaseView::FActive);
        b.property("activateONstart", &TCaseView::FStart, &TCaseView::FStart);
        b.property("sLiCe", &TCaseView::FSlice, &TCaseView::FSlice);
        b.property("ActiveNodes", &TCaseView::FNodes, &TCaseView::FNodes);
    }
};

// Adds nothing to the grid but a class of its own. A view client is recognised by the exact class
// of its control, so the view of this grid gets no meta type.
class TOwnGrid : public TQuorvelGrid {
    VCL_CLASS(TOwnGrid, TQuorvelGrid)
public:
    using TQuorvelGrid::TQuorvelGrid;
};

// Style holder, a stylesheet with two conditions, a stylesheet based on it
// and a sub-component one (not stored); a cube with one slice showing a
// grid and a chart, both views on the stylesheet; attributes on the
// stylesheet and the grid's view.
struct FullTree {
    // Members are initialised in the order they are declared, so owner has to stay first: the
    // initialisers below hand its address to the components they make.
    vcl::TComponent owner;
    TTestTree* root = vcl::Create<TTestTree>(&owner);
    TQuorvelStyleHolder* styles = vcl::Create<TQuorvelStyleHolder>(&owner);
    TQuorvelStylesheet* sheet = vcl::Create<TQuorvelStylesheet>(&owner);
    TQuorvelStylesheet* derived = vcl::Create<TQuorvelStylesheet>(&owner);
    // Takes sheet as an argument and therefore has to be declared after it.
    TQuorvelStylesheet* inner = CreateStylesheet(&owner, sheet, true);
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    // Has no value until the constructor body sets it, since the cube is opened before the slice
    // is made.
    TQuorvelSlice* slice;
    TQuorvelGrid* grid = vcl::Create<TQuorvelGrid>(&owner);
    TQuorvelChart* chart = vcl::Create<TQuorvelChart>(&owner);

    FullTree() {
        TQuorvelMetaObject::RegisterMetaObject("TTestTree", &MetaFactory<TMetaTestTree>);
        RegisterChartMetaObjects();
        root->SetName("Tree");
        styles->SetName("Styles1");
        TQuorvelStyle* red = styles->get_styles()->Add("Red");
        red->get_bkcolor()->set_value(vcl::clRed);
        TQuorvelStyle* big = styles->get_styles()->Add("Big");
        big->get_format()->set_value("0");
        sheet->SetName("Sheet1");
        sheet->set_styleholder(styles);
        // The order of the two rules matters to the round trip test, which expects the Red rule at
        // index 0 and the Big rule at index 1.
        sheet->Rules()->Add(red, vcl::Create<TComparatorCondition>(100.0, co_GT));
        sheet->Rules()->Add(big, vcl::Create<TCellTypeCondition>(int(dpcLeaf)));
        sheet->custom_attributes().setattr(TQuorvelAttributes::InternAttrName("theme"), std::string("dark"));
        derived->SetName("Sheet2");
        // Makes Sheet2 a child of Sheet1, so it is stored inside the entry of Sheet1 and needs no
        // place in parts.
        derived->set_base_stylesheet(sheet);
        inner->SetName("Inner");

        cube->SetName("Cube");
        open_grid(cube);
        slice = make_slice(cube, {"Region"}, {"Product"});
        slice->SetName("Slice");
        grid->SetName("Grid1");
        grid->set_totals_string("All");
        grid->set_allow_pivot(false);
        TGridView* view = grid->get_view();
        view->SetName("GridView");
        view->set_slice(slice);
        CreateFactsFromCube(view, 0, true);
        view->set_null_value_string("n/a");
        // Set to true on purpose: a view that was read or copied must still answer false, which
        // proves that the setting did not travel.
        view->set_activate_on_start(true);
        view->set_stylesheet(derived);
        view->custom_attributes().setattr(TQuorvelAttributes::InternAttrName("note"), std::string("kept"));
        chart->SetName("Chart1");
        chart->get_view()->SetName("ChartView");
        // Joins the slice after the grid's view, so the slice's children are the grid's view at 0
        // and the chart's view at 1, also after reading.
        chart->get_view()->set_slice(slice);
        // The same order as collect() produces; otherwise the text written from the tree that was
        // read could not equal the first text.
        root->parts = {styles, sheet, cube};
    }
};

TEST(MetaTypesViews, WholeTreeRoundTripsIntoAFreshOwner) {
    FullTree tree;
    const std::string text = write_meta(tree.root);
    // rfind with position 0 can match only at the very start, so this tests that the text begins
    // with the header and the root's entry.
    ASSERT_EQ(
        text.rfind("object TMetaDataObject\r\n  Version = '2.0.0.03'\r\n  object Tree: TTestTree\r\n", 0), 0u)
        << text;
    // Each level indents by two blanks: Tree 2, Cube 4, Slice 6, GridView 8, Grid1 10. The search
    // would also match a deeper entry, so the blanks give the least depth, not the exact one.
    for (const char* part :
         {"    object Styles1: TQuorvelStyleHolder\r\n", "    object Sheet1: TQuorvelStylesheet\r\n",
          "      object Sheet2: TQuorvelStylesheet\r\n",
          "        object GridView: TQuorvelViewGridClient\r\n", "          object Grid1: TQuorvelGrid\r\n",
          "        object ChartView: TQuorvelViewChartClient\r\n",
          "          object Chart1: TQuorvelChart\r\n", "TComparatorCondition", "TCellTypeCondition"})
        EXPECT_NE(text.find(part), std::string::npos) << part << text;
    // Sub-components stay with their maker; runtime choices stay out.
    EXPECT_EQ(text.find("Inner"), std::string::npos);
    EXPECT_EQ(text.find("ActivateOnStart"), std::string::npos);
    // The trailing " = " matters: the slice's own entry is named "Slice", so searching for the
    // bare word would find that entry instead of a stored property.
    EXPECT_EQ(text.find("Slice = "), std::string::npos);
    // The stylesheet's attributes come after its derived stylesheets.
    EXPECT_LT(text.find("object Sheet2"), text.find("theme"));

    // A separate owner keeps the components that are read apart from the originals, which carry
    // the same names and are still alive.
    vcl::TComponent owner;
    auto* root = dynamic_cast<TTestTree*>(read_meta(text, &owner));
    ASSERT_NE(root, nullptr);
    // Needed before both the checks and the second write, because reading leaves parts empty.
    root->collect();
    ASSERT_EQ(root->parts.size(), 3u);
    auto* styles = dynamic_cast<TQuorvelStyleHolder*>(root->parts[0]);
    auto* sheet = dynamic_cast<TQuorvelStylesheet*>(root->parts[1]);
    auto* cube = dynamic_cast<TQuorvelCube*>(root->parts[2]);
    ASSERT_TRUE(styles && sheet && cube);
    ASSERT_EQ(sheet->get_children().size(), 1u);
    auto* derived = dynamic_cast<TQuorvelStylesheet*>(sheet->get_children()[0]);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->Name(), "Sheet2");
    EXPECT_EQ(sheet->get_styleholder(), styles);
    ASSERT_EQ(sheet->Rules()->Count(), 2);
    // This one text covers the style's name, the kind of comparison and the limit of 100 together.
    EXPECT_EQ(sheet->Rules()->get_item(0)->DisplayName(), "Red: Value > 100");
    EXPECT_EQ(sheet->Rules()->get_item(1)->condition()->ClassName(), "TCellTypeCondition");
    // Compares pointers: the rule has to use the very style held by the holder that was read, not
    // another one with equal settings.
    EXPECT_EQ(sheet->Rules()->get_item(1)->get_style(), styles->get_styles()->Find("Big"));
    EXPECT_EQ(attribute(sheet, "theme"), "dark");

    // One grid and one chart, each made once by its view's entry and filled.
    ASSERT_EQ(owned<TQuorvelGrid>(&owner).size(), 1u);
    ASSERT_EQ(owned<TQuorvelChart>(&owner).size(), 1u);
    TQuorvelGrid* grid = owned<TQuorvelGrid>(&owner)[0];
    TQuorvelChart* chart = owned<TQuorvelChart>(&owner)[0];
    EXPECT_EQ(grid->Name(), "Grid1");
    EXPECT_EQ(grid->TotalsString(), "All");
    EXPECT_FALSE(grid->AllowPivot());
    auto* slice = dynamic_cast<TQuorvelSlice*>(cube->get_children().at(0));
    ASSERT_NE(slice, nullptr);
    ASSERT_EQ(slice->get_children().size(), 2u);
    // get_view() makes a view on demand, so a name check alone would not be enough. Finding the
    // same pointer in the slice shows that the grid's entry filled the view already made for it.
    TGridView* view = grid->get_view();
    EXPECT_EQ(slice->get_children()[0], view);
    EXPECT_EQ(slice->get_children()[1], chart->get_view());
    EXPECT_EQ(view->Name(), "GridView");
    EXPECT_EQ(view->NULLValueString(), "n/a");
    EXPECT_FALSE(view->ActivateOnStart());
    EXPECT_EQ(view->Stylesheet(), derived);
    EXPECT_EQ(view->get_facts()->Count(), tree.grid->get_view()->get_facts()->Count());
    EXPECT_EQ(attribute(view, "note"), "kept");
    for (TQuorvelComponent* c : std::vector<TQuorvelComponent*>{view, sheet, cube, slice})
        EXPECT_FALSE(c->object_state().Contains(vcl::csLoading)) << c->Name();
    EXPECT_FALSE(grid->object_state().Contains(vcl::csLoading));

    // Writing the result again must give the same text, so a stored value that reading lost,
    // changed or reordered shows up here even if no check above names it.
    EXPECT_EQ(write_meta(root), text);
}

TEST(MetaTypesViews, ViewsNeverStoreTheirRuntimeNames) {
    vcl::TComponent owner;
    auto* view = vcl::Create<TCaseView>(&owner);
    TMetaQuorvelView meta;
    // No object is set yet, so there is no class whose properties could be listed.
    EXPECT_EQ(meta.GetStoredPropNames(TQuorvelMetaObject::pa_store_data), nullptr);
    meta.set_object(view);
    const auto* names = meta.GetStoredPropNames(TQuorvelMetaObject::pa_store_data);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(*names, (TQuorvelMetaObject::TStoredNames{"Tag", "Version", "Caption", "Dims", "Facts",
                                                        "NULLValueString", "ActiveNodes"}));
    // Compares addresses, not contents: the list is built once for the object and handed out again
    // for another action.
    EXPECT_EQ(meta.GetStoredPropNames(TQuorvelMetaObject::pa_assign), names);
    // Both queries use lower case, so they show that names are matched regardless of case: "slice"
    // is still refused and "activenodes" still accepted.
    EXPECT_FALSE(meta.IsPropertyStored("slice", TQuorvelMetaObject::pa_store_meta));
    EXPECT_TRUE(meta.IsPropertyStored("activenodes", TQuorvelMetaObject::pa_store_meta));
}

// Which meta type describes a view, and what a view client answers.
TEST(MetaTypesViews, ViewsFindTheirMetaTypeByClient) {
    RegisterChartMetaObjects();
    vcl::TComponent owner;
    auto* external = vcl::Create<TExternalView>(&owner);
    auto* grid = vcl::Create<TQuorvelGrid>(&owner);
    auto* own_grid = vcl::Create<TOwnGrid>(&owner);
    auto* chart = vcl::Create<TQuorvelChart>(&owner);
    const struct {
        vcl::TObject* object;
        const char* type; // null: no meta type
    } cases[] = {
        {external, "TExternalView"},
        {grid->get_view(), "TQuorvelViewGridClient"},
        {chart->get_view(), "TQuorvelViewChartClient"},
        {own_grid->get_view(), nullptr},
        {grid, "TQuorvelGrid"},
    };
    for (const auto& c : cases) {
        TQuorvelMetaObject::TMetaObjectPtr meta = TQuorvelMetaObject::GetMetaObject(0, c.object);
        // The entry for the view of TOwnGrid expects no meta object at all, so the loop moves on
        // before anything is called on the null pointer.
        if (!c.type) {
            EXPECT_EQ(meta, nullptr) << c.object->ClassName();
            continue;
        }
        ASSERT_NE(meta, nullptr) << c.type;
        EXPECT_EQ(meta->GetObjectTypeName(), c.type);
    }

    TQuorvelMetaObject::TMetaObjectPtr client = TQuorvelMetaObject::GetMetaObject(0, grid->get_view());
    EXPECT_EQ(client->Owner(), &owner);
    ASSERT_EQ(client->get_child_count(), 1);
    EXPECT_EQ(client->get_child(0), grid);
    // The grid takes index 0 and the view has no node children, so 1 is past the end. The message
    // names the index as the caller gave it, not one shifted to skip the client.
    EXPECT_EQ(raised([&] { client->get_child(1); }).message, "List index 1 is out of range.");
    EXPECT_EQ(client->GetMetaObject("TQuorvelChart"), nullptr);
    TQuorvelMetaObject::TMetaObjectPtr grid_meta = client->GetMetaObject("TQuorvelGrid");
    ASSERT_NE(dynamic_cast<TMetaQuorvelGrid*>(grid_meta.get()), nullptr);
    // The flag shows that this meta object came through the view's entry, where the grid must
    // leave its view alone. The static_cast relies on the type check just above.
    EXPECT_TRUE(static_cast<TMetaQuorvelGrid*>(grid_meta.get())->view_client());
    EXPECT_EQ(grid_meta->object(), grid);

    // A view without a client has no client owner.
    TMetaViewGridClient lone;
    // An external view has no client control, which makes it a handy object for the failing case.
    lone.set_object(external);
    EXPECT_EQ(raised([&] { lone.Owner(); }),
              (Raised{"EOLAPMetadata", ERR_METAOBJ_VIEWOWNER,
                      "Error getting View client Owner for meta object 'TQuorvelViewGridClient'."}));
    // Asking for the missing client gives null, whereas asking for its owner raises an error.
    EXPECT_EQ(lone.get_child(0), nullptr);
}

// Hand-made streams: a grid stored by itself gives its view to its slice;
// parents of the wrong kind are refused.
TEST(MetaTypesViews, GridsAndConditionsUnderTheirParents) {
    // Opens the outer object and leaves it open, so each stream built on it has to add its own
    // tree and a last "end" line.
    const std::string head = "object TMetaDataObject\r\n  Version = '2.0.0.03'\r\n";
    const std::string text = head + "  object Cube: TQuorvelCube\r\n"
                                    "    object S1: TQuorvelSlice\r\n"
                                    "      object G: TQuorvelGrid\r\n"
                                    "        TotalsString = 'T'\r\n"
                                    "      end\r\n"
                                    "    end\r\n"
                                    "  end\r\nend\r\n";
    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(cube, nullptr);
    auto* slice = dynamic_cast<TQuorvelSlice*>(cube->get_children().at(0));
    ASSERT_EQ(owned<TQuorvelGrid>(&owner).size(), 1u);
    TQuorvelGrid* grid = owned<TQuorvelGrid>(&owner)[0];
    EXPECT_EQ(grid->Name(), "G");
    EXPECT_EQ(grid->TotalsString(), "T");
    // The stream names only the grid, so the view must have got a name in some other way while the
    // grid was loaded.
    EXPECT_FALSE(grid->get_view()->Name().empty());
    ASSERT_EQ(slice->get_children().size(), 1u);
    EXPECT_EQ(slice->get_children()[0], grid->get_view());
    EXPECT_FALSE(grid->object_state().Contains(vcl::csLoading));
    // A grid stored by itself passes its loading state on to its view, so the view has to come out
    // of loading together with it.
    EXPECT_FALSE(grid->get_view()->object_state().Contains(vcl::csLoading));

    const struct {
        std::string tree;
        const char* message;
    } refused[] = {
        {"  object Cube: TQuorvelCube\r\n    object G: TQuorvelGrid\r\n    end\r\n  end\r\n",
         "Invalid parent 'TQuorvelCube' for meta object 'TQuorvelGrid'."},
        {"  object Cube: TQuorvelCube\r\n    object S: TQuorvelSlice\r\n"
         "      object C: TTrueCondition\r\n      end\r\n    end\r\n  end\r\n",
         "Invalid parent 'TQuorvelSlice' for meta object 'TTrueCondition'."},
        {"  object H: TQuorvelStyleHolder\r\n    object C: TRangeCondition\r\n    end\r\n  end\r\n",
         "Invalid parent 'TQuorvelStyleHolder' for meta object 'TRangeCondition'."},
    };
    for (const auto& c : refused) {
        // Each case reads into its own owner, so whatever a refused read had already made goes
        // away before the next case starts.
        vcl::TComponent other;
        EXPECT_EQ(raised([&] { read_meta(head + c.tree + "end\r\n", &other); }),
                  (Raised{"EOLAPMetadata", ERR_METAOBJ_BADPARENT, c.message}))
            << c.tree;
    }

    // A condition under a stylesheet that has no rule for it is dropped
    // when the stylesheet finishes loading.
    vcl::TComponent sheets;
    auto* sheet = dynamic_cast<TQuorvelStylesheet*>(
        read_meta(head + "  object Sheet: TQuorvelStylesheet\r\n    object Cond: TFormulaCondition\r\n    "
                         "end\r\n  end\r\nend\r\n",
                  &sheets));
    ASSERT_NE(sheet, nullptr);
    // The stylesheet frees the condition while the read is still going on, so this also covers
    // finishing a condition that no longer exists.
    EXPECT_EQ(sheets.FindComponent("Cond"), nullptr);
}

// Copying a grid copies its stored settings and its view, stylesheet
// included, but never the view's slice.
TEST(MetaTypesViews, GridCopyTakesItsView) {
    FullTree tree;
    // The copy shares the owner of the source but starts without a name, a slice or any settings
    // from the tree.
    auto* copy = vcl::Create<TQuorvelGrid>(&tree.owner);
    TQuorvelMetaObject::Assign(copy, tree.grid);
    EXPECT_EQ(copy->TotalsString(), "All");
    EXPECT_FALSE(copy->AllowPivot());
    TGridView* view = copy->get_view();
    EXPECT_EQ(view->NULLValueString(), "n/a");
    // The copy refers to the same stylesheet object as the source view; the stylesheet itself is
    // not duplicated.
    EXPECT_EQ(view->Stylesheet(), tree.derived);
    EXPECT_EQ(view->get_slice(), nullptr);
    // The source view has this set to true, but copying uses the same list of names as storing,
    // and that list leaves it out.
    EXPECT_FALSE(view->ActivateOnStart());
    // A chart is not a valid source for a grid, so the copy is refused. Only the error code is
    // compared here, not the message.
    EXPECT_EQ(raised([&] { TQuorvelMetaObject::Assign(copy, tree.chart); }).code, ERR_METAOBJ_BADOBJECT);
}

} // namespace
} // namespace Quorvelutils
