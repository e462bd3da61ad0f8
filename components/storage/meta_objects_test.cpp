/*
 * Checks the registry, naming, stored-property rules, copying, child listing and state guard of
 * meta objects. Two small probe components supply properties of different kinds, and real cubes
 * cover the built-in meta types. The registry is shared by the process, so each test that
 * registers the probe's factory removes it again before it ends. Errors are compared by class,
 * number and full message.
 */
#include "components/storage/meta_objects.h"

#include <gtest/gtest.h>

#include <regex>

#include "components/cube/cube_test_util.h"
#include "components/formula/quorvel_calc.h"
#include "components/storage/meta_types.h"
#include "components/storage/storage_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using Quorvelcube::TQuorvelCube;

// Two enumerations with the same ordinals but different types. The copy must tell them apart by
// type, as the raw values would fit either way.
enum TShapeA : uint8_t { saOne, saTwo };
VCL_ENUM(TShapeA, saOne, saTwo)
enum TShapeB : uint8_t { sbOne, sbTwo };
VCL_ENUM(TShapeB, sbOne, sbTwo)

// Properties of the kinds the copy tells apart.
class TCopyProbe : public vcl::TComponent {
    VCL_CLASS(TCopyProbe, vcl::TComponent)
public:
    using TComponent::TComponent;
    int32_t FNumber = 0;
    std::string FText;
    double FRatio = 0;
    TShapeA FShape = saOne;
    // Published below without a setter, which makes it the read-only case.
    int32_t FFixed = 0;
    // A plain reference that the probe does not own; the copy must leave it alone because its
    // declared class is a component.
    vcl::TComponent* FLink = nullptr;
    vcl::TOwned<TTestFont> FFont{vcl::Create<TTestFont>()};
    TTestFont* Font() const { return FFont.get(); }
    static void DeclareProperties(vcl::TPropertyBuilder<TCopyProbe>& b) {
        b.property("Number", &TCopyProbe::FNumber, &TCopyProbe::FNumber);
        b.property("Text", &TCopyProbe::FText, &TCopyProbe::FText);
        b.floating("Ratio", vcl::TypeInfo<double>(), &TCopyProbe::FRatio, &TCopyProbe::FRatio);
        b.enumeration("Shape", vcl::enum_info<TShapeA>(), &TCopyProbe::FShape, &TCopyProbe::FShape);
        b.property("Fixed", &TCopyProbe::FFixed);
        b.object("Link", &TCopyProbe::FLink, &TCopyProbe::FLink);
        // The setter does nothing but has to exist, since copy_prop skips a property without one.
        // A colour can therefore reach the destination just by the copy into the font it already
        // holds.
        b.object("Font", &TCopyProbe::Font, [](TCopyProbe&, TTestFont*) {});
    }
};

// Has a property of the same name as TCopyProbe's but of the other enumeration type. No factory is
// registered for this class, so it also serves as an object that nothing describes.
class TCopyProbeB : public vcl::TComponent {
    VCL_CLASS(TCopyProbeB, vcl::TComponent)
public:
    using TComponent::TComponent;
    TShapeB FShape = sbOne;
    static void DeclareProperties(vcl::TPropertyBuilder<TCopyProbeB>& b) {
        b.enumeration("Shape", vcl::enum_info<TShapeB>(), &TCopyProbeB::FShape, &TCopyProbeB::FShape);
    }
};

class TMetaCopyProbe : public TMetaComponent<TCopyProbe> {};

// Matters just for its address, which differs from that of the registered factory; the registry
// refuses it without calling it.
TQuorvelMetaObject* other_factory(uint32_t, const std::string&, vcl::TObject*) {
    return nullptr;
}

TEST(MetaFactoryMap, RegistersOnceAndRefusesAnotherFactory) {
    const std::string name = "TCopyProbe";
    TQuorvelMetaObject::RegisterMetaObject(name, &MetaFactory<TMetaCopyProbe>);
    // The same factory again and then a null one must both pass without an error and leave the
    // entry in place, as the removal further down confirms.
    TQuorvelMetaObject::RegisterMetaObject(name, &MetaFactory<TMetaCopyProbe>);
    TQuorvelMetaObject::RegisterMetaObject(name, nullptr);
    EXPECT_EQ(
        raised([&] { TQuorvelMetaObject::RegisterMetaObject(name, &other_factory); }),
        (Raised{"EOLAPMetadata", 211, "MetaObjectCreator for object 'TCopyProbe' is already registered."}));
    TCopyProbe probe(nullptr);
    EXPECT_NE(TQuorvelMetaObject::GetMetaObject(0, &probe), nullptr);
    // Getting the first factory back shows that the refused registration did not replace it.
    EXPECT_EQ(TQuorvelMetaObject::UnRegisterMetaObject(name), &MetaFactory<TMetaCopyProbe>);
    EXPECT_EQ(TQuorvelMetaObject::UnRegisterMetaObject(name), nullptr);
    // With the entry gone the lookup falls back to asking the remaining factories, and none of
    // them recognises the probe.
    EXPECT_EQ(TQuorvelMetaObject::GetMetaObject(0, &probe), nullptr);

    EXPECT_EQ(TQuorvelMetaObject::GetMetaObject(0, static_cast<vcl::TObject*>(nullptr)), nullptr);
    EXPECT_EQ(TQuorvelMetaObject::GetMetaObject(0, std::string()), nullptr);
    EXPECT_EQ(TQuorvelMetaObject::GetMetaObject(0, "TNoSuchType"), nullptr);
    // This test never registers the cube type, so finding it shows that the map fills itself with
    // the built-in kinds. The object stays null because a type name alone describes something
    // still to be created.
    auto meta = TQuorvelMetaObject::GetMetaObject(0x02000001, "TQuorvelCube");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->object(), nullptr);
    EXPECT_EQ(meta->version(), 0x02000001u);
    EXPECT_EQ(meta->GetObjectTypeName(), "TQuorvelCube");
}

TEST(MetaObjectNaming, UnnamedComponentsGetCounterNamesThatStayUnique) {
    vcl::TComponent owner;
    auto* first = vcl::Create<TCopyProbe>(&owner);
    const std::string name = TQuorvelMetaObject::EnsureComponentName(first);
    // The leading 'T' of the class name is gone and the counter follows as 8 upper-case
    // hexadecimal digits. The value is left open because other callers in the process draw from
    // the same counter.
    EXPECT_TRUE(std::regex_match(name, std::regex("CopyProbe[0-9A-F]{8}"))) << name;
    EXPECT_EQ(first->Name(), name);
    // A second call finds the component under its own name and keeps it.
    EXPECT_EQ(TQuorvelMetaObject::EnsureComponentName(first), name);

    auto* second = vcl::Create<TCopyProbe>(&owner);
    auto* third = vcl::Create<TCopyProbe>(&owner);
    second->SetName("Slice");
    // "slice" clashes with "Slice" because the owner's lookup ignores case, but the new name keeps
    // the spelling that was asked for.
    EXPECT_EQ(TQuorvelMetaObject::EnsureComponentName(third, "slice"), "slice1");
    auto* fourth = vcl::Create<TCopyProbe>(&owner);
    // "Slice" belongs to second and "Slice1" matches third's "slice1", so the search stops at 2.
    EXPECT_EQ(TQuorvelMetaObject::EnsureComponentName(fourth, "Slice"), "Slice2");
    EXPECT_EQ(TQuorvelMetaObject::EnsureComponentName(second, "Slice"), "Slice");

    vcl::TObject plain;
    EXPECT_EQ(TQuorvelMetaObject::EnsureComponentName(&plain), "");
}

TEST(MetaObjectStoredProperties, VersionStampsAlwaysAndListsCaseInsensitively) {
    // The cube's meta type has a list of stored names, while the probe's inherits the null list
    // and so accepts each name.
    TMetaQuorvelCube cube_meta;
    TMetaCopyProbe all_meta;
    const struct {
        const char* name;
        bool cube, all;
    } cases[] = {{"CVer", true, true},    {"cver", true, true},        {"RVER", true, true},
                 {"Caption", true, true}, {"facts", true, true},       {"DataPath", false, true},
                 {"Active", false, true}, {"Facts.Items", true, true}, {"CVers", false, true}};
    // "CVers" shows that the version rule does not match by prefix, and "Facts.Items" that a
    // dotted path passes without being in the list.
    for (const auto& c : cases) {
        EXPECT_EQ(cube_meta.IsPropertyStored(c.name, TQuorvelMetaObject::pa_store_data), c.cube) << c.name;
        EXPECT_EQ(all_meta.IsPropertyStored(c.name, TQuorvelMetaObject::pa_assign), c.all) << c.name;
    }
}

TEST(MetaObjectAssign, CopiesValuesAndNestedObjectsButNoReferencesOrReadOnlyProperties) {
    TQuorvelMetaObject::RegisterMetaObject("TCopyProbe", &MetaFactory<TMetaCopyProbe>);
    TCopyProbe source(nullptr), destination(nullptr), linked(nullptr);
    source.FNumber = 7;
    source.FText = "t";
    source.FRatio = 2.5;
    source.FShape = saTwo;
    source.FFixed = 9;
    source.FLink = &linked;
    source.FFont->FColor = vcl::clRed;
    TQuorvelMetaObject::Assign(&destination, &source);
    EXPECT_EQ(destination.FNumber, 7);
    EXPECT_EQ(destination.FText, "t");
    EXPECT_EQ(destination.FRatio, 2.5);
    EXPECT_EQ(destination.FShape, saTwo);
    // Still 0 although the source holds 9: the property has no setter.
    EXPECT_EQ(destination.FFixed, 0);
    EXPECT_EQ(destination.FLink, nullptr);
    // The object a class property holds is copied property by property.
    EXPECT_EQ(destination.FFont->FColor, vcl::clRed);

    TCopyProbeB other(nullptr);
    TMetaCopyProbe meta;
    meta.set_object(&destination);
    // AssignSimpleProps does not check the source's class, so the copy gets as far as the clashing
    // property.
    EXPECT_EQ(raised([&] { meta.AssignSimpleProps(&other, nullptr); }),
              (Raised{"EOLAPMetadata", 202, "Cannot assign property 'Shape' with different type."}));
    other.SetName("B");
    // The same source through Assign is refused before anything is copied. The 'B' in the message
    // is the name set just above, which comes ahead of the class name.
    EXPECT_EQ(raised([&] { meta.Assign(&other); }),
              (Raised{"EOLAPMetadata", 213, "Invalid object 'B' for meta object 'TCopyProbe'."}));
    // Here the unregistered probe is the destination, so no meta object is found and the error
    // names the destination's class, not the source's.
    EXPECT_EQ(raised([&] { TQuorvelMetaObject::Assign(&other, &source); }),
              (Raised{"EOLAPMetadata", 197, "Error get object of type 'TCopyProbeB'"}));
    TQuorvelMetaObject::UnRegisterMetaObject("TCopyProbe");
}

// Copies between two cubes through the built-in meta type, covering a collection, plain values and
// constants held two objects deep.
TEST(MetaObjectAssign, CubeCopyDropsTheDataSourceAndTakesThePath) {
    auto source = Quorvelcube::testing::new_cube();
    auto destination = Quorvelcube::testing::new_cube();
    source->Dims()->Add("Region", Quorvelenums::oft_String);
    source->set_data_path("/data/a.cube");
    source->set_caption("Sales");
    source->CalcContext()->Constants()->Add("Rate", 2);
    TQuorvelMetaObject::Assign(destination.get(), source.get());
    EXPECT_EQ(destination->Dims()->Count(), 1);
    // The stored-property test finds DataPath missing from the cube's names, yet the path arrives
    // here, so copying a cube covers more than that list.
    EXPECT_EQ(destination->DataPath(), "/data/a.cube");
    EXPECT_EQ(destination->get_caption(), "Sales");
    EXPECT_EQ(destination->CalcContext()->Constants()->Count(), 1);
}

TEST(MetaNodeComponent, AttributesAreTheLastChildAndStateNeedsALibraryComponent) {
    auto cube = Quorvelcube::testing::new_cube();
    auto meta = TQuorvelMetaObject::GetMetaObject(0, cube.get());
    EXPECT_EQ(meta->get_child_count(), 0);
    cube->custom_attributes().setattr(Quorvelcube::TQuorvelAttributes::InternAttrName("owner"),
                                      std::string("me"));
    cube->custom_attributes().setattr(Quorvelcube::TQuorvelAttributes::InternAttrName("rank"), 3);
    // Two attributes add one child, not two. The cube has no child nodes, so the holder sits at
    // index 0.
    ASSERT_EQ(meta->get_child_count(), 1);
    auto* holder = dynamic_cast<TQuorvelCustomAttributes*>(meta->get_child(0));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->Name(), "CustomAttributes");
    ASSERT_EQ(holder->Attributes()->Count(), 2);
    std::vector<std::string> seen;
    meta->enum_children([&](vcl::TObject* child) { seen.push_back(child->ClassName()); });
    EXPECT_EQ(seen, std::vector<std::string>{"TQuorvelCustomAttributes"});
    // Index 1 is past the holder and falls through to the base get_child, which raises the list
    // error.
    EXPECT_EQ(raised([&] { meta->get_child(1); }),
              (Raised{"EListError", 0, "List index 1 is out of range."}));

    // Made on the heap so that the guard can be ended at a chosen point and the cube's state
    // compared before and after.
    TStateGuard* guard = new TStateGuard(meta.get(), {vcl::csReading});
    EXPECT_TRUE(cube->object_state().Contains(vcl::csReading));
    delete guard;
    EXPECT_FALSE(cube->object_state().Contains(vcl::csReading));

    // The probe is a component of the class library but not of this library, so it has no own
    // state set to read.
    TMetaCopyProbe probe_meta;
    TCopyProbe probe(nullptr);
    probe_meta.set_object(&probe);
    EXPECT_EQ(raised([&] { probe_meta.get_object_state(); }),
              (Raised{"EOLAPMetadata", 212, "Error get/set ComponentState to meta object 'TCopyProbe'."}));
}

} // namespace
} // namespace Quorvelutils
