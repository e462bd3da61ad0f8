/*
 * Checks how cube fields resolve captions, report changes, react to renames and turn values into
 * text. The tests work on TCubeDim collections built by one helper, which can log the change
 * reports. Links between collections are made with reset_parent by matching names and then read
 * back through the fields.
 */
#include "components/cube/cube_fields.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/cube/cube_dims.h"
#include "components/foundation/foundation_test_util.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

vcl::TOwned<TOLAPCubeFields> dim_fields(std::vector<uint32_t>* log = nullptr) {
    return vcl::TOwned<TOLAPCubeFields>(vcl::Create<TOLAPCubeFields>(
        nullptr, TCubeDim::StaticClass(), "DIM%.03d", [log](vcl::TObject*, uint32_t kind, bool before) {
            // Calls made before a change are left out, so a change announced on both sides is
            // logged once.
            if (log && !before) log->push_back(kind);
        }));
}

TEST(CubeFields, CaptionsFollowParentLinksUntilTheParentGoes) {
    auto cube = dim_fields(), slice = dim_fields(), view = dim_fields();
    auto* region = static_cast<TCubeDim*>(cube->add("Region"));
    slice->add("Region");
    auto* shown = static_cast<TCubeDim*>(view->add("Region"));
    region->set_caption("Sales region");
    slice->reset_parent(cube.get());
    view->reset_parent(slice.get());
    EXPECT_EQ(shown->get_caption(), "Sales region");
    EXPECT_FALSE(shown->store_caption());

    // Freeing the cube's field clears the slice's weak link, but the view's field stays linked to
    // the slice's. That one has no caption of its own, so the caption comes out empty and the
    // label falls back to the name.
    region->Free();
    EXPECT_EQ(slice->Items(0)->get_parent_item(), nullptr);
    EXPECT_EQ(shown->get_caption(), "");
    EXPECT_EQ(shown->get_display_label(), "Region");

    view->reset_parent(nullptr);
    EXPECT_EQ(shown->get_parent_item(), nullptr);
}

TEST(CubeFields, CaptionReportsAndRenames) {
    // Declared before the collection so that it outlives it: the callback keeps this pointer and
    // may still run while fields are destroyed.
    std::vector<uint32_t> log;
    auto fields = dim_fields(&log);
    auto* dim = static_cast<TCubeDim*>(fields->add("Region"));
    log.clear();
    dim->set_caption("Area");
    dim->set_caption("Area");
    // 0x100 is 256. It appears once because the second call sets the same caption.
    EXPECT_EQ(log, std::vector<uint32_t>{0x100});

    auto parents = dim_fields();
    parents->add("Region");
    fields->reset_parent(parents.get());
    dim->set_no(4);
    ASSERT_NE(dim->get_parent_item(), nullptr);
    dim->set_name("Zone");
    EXPECT_EQ(dim->get_parent_item(), nullptr);
    EXPECT_EQ(dim->no(), -1);

    vcl::TOwned<TCubeDim> loose(vcl::Create<TCubeDim>(nullptr));
    EXPECT_NO_THROW(loose->set_caption("x"));
    EXPECT_EQ(raised([&] { dim->set_name("a.b"); }).code, 32);
    EXPECT_THROW(TCubeField::bad_parent(), vcl::EInvalidOperation);
    // TOLAPFieldItem is the base of TCubeField, not derived from it, so the constructor refuses
    // it.
    EXPECT_THROW(vcl::Create<TOLAPCubeFields>(nullptr, TOLAPFieldItem::StaticClass(), "", nullptr),
                 vcl::EInvalidOperation);
}

TEST(CubeFields, DisplayTexts) {
    auto fields = dim_fields();
    auto* dim = static_cast<TCubeDim*>(fields->add("D"));
    dim->set_mapping_type(dmt_none);
    const vcl::Variant day = vcl::Variant::FromDate(vcl::EncodeDate(2004, 7, 9));
    const struct {
        TOLAPFieldType type;
        const char* format;
        vcl::Variant value;
        const char* text;
    } rows[] = {
        {oft_Integer, "", vcl::Variant(42), "42"},
        {oft_Integer, "%s units", vcl::Variant(42), "42 units"},
        {oft_Integer, "No. %d", vcl::Variant(42), "No. 42"},
        {oft_Float, "%.2f", vcl::Variant(2.5), "2.50"},
        {oft_Date, "yyyy", day, "2004"},
        {oft_DateTime, "dd.mm.yyyy", day, "09.07.2004"},
        {oft_String, "<%s>", vcl::Variant("abc"), "<abc>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        // One field serves all rows, so each sets both type and format. For 42, "%s units" is
        // applied to the mapped text, "No. %d" to the number itself.
        dim->set_field_type(r.type);
        dim->set_format(r.format);
        EXPECT_EQ(dim->GetDisplayText(r.value), r.text);
    }
    // A stored format never reads arguments it was not given.
    dim->set_field_type(oft_Integer);
    for (const char* bad : {"%d %n", "%s %s", "%p", "%d %d"}) {
        SCOPED_TRACE(bad);
        dim->set_format(bad);
        // None of these counts as a text format, so the value itself is the one argument, and "%d
        // %d" asks for two.
        EXPECT_FALSE(dim->format_as_string());
        const std::string message = raised([&] { dim->GetDisplayText(vcl::Variant(7)); }).message;
        EXPECT_NE(message.find(std::string("Format string is '") + bad + "'."), std::string::npos) << message;
    }
}

} // namespace
} // namespace Quorvelcube
