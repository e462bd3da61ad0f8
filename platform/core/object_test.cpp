/*
 * Tests the metaclass, published properties, type information, exceptions and unit start-up
 * together. A small class chain, TBase to TDerived to TPlain, writes its life-cycle steps to a
 * shared log and republishes a property under a different case. The tests then read classes and
 * properties back through the generic functions and compare names, order, values and error texts.
 * The colour name maps are process-wide, so the test that replaces them puts them back at the end.
 */
#include "platform/core/object.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/classes/class_registry.h"
#include "platform/classes/component.h"
#include "platform/classes/graphics.h"
#include "platform/core/exceptions.h"
#include "platform/core/units.h"

using namespace vcl;

namespace {

// Shared by the tests that create TBase descendants, so a test that compares it clears it first.
std::vector<std::string> events;

class TBase : public TObject {
    VCL_CLASS(TBase, TObject)
public:
    // The object is not pinned yet, so the virtual call answers the class whose constructor is
    // running: TBase, even when a TDerived is being made.
    TBase() { events.push_back("ctor " + ClassName()); }
    ~TBase() override { events.push_back("dtor " + ClassName()); }
    void AfterConstruction() override { events.push_back("after " + ClassName()); }
    void BeforeDestruction() override { events.push_back("before " + ClassName()); }

    int32_t FNum = 0;
    int32_t FOther = 1;
    std::string FText;
    static void DeclareProperties(TPropertyBuilder<TBase>& b) {
        b.property("Num", &TBase::FNum, &TBase::FNum).defaults(0);
        // Without a setter the property is read-only, which GenericAccessByKind relies on.
        b.property("Other", &TBase::FOther);
    }
};

class TDerived : public TBase {
    VCL_CLASS(TDerived, TBase)
public:
    ~TDerived() override { events.push_back("dtor " + ClassName()); }
    int32_t GetNum() const { return FNum * 10; }
    void SetNum(int32_t v) { FNum = v / 10; }
    static void DeclareProperties(TPropertyBuilder<TDerived>& b) {
        b.string("Text", &TDerived::FText, &TDerived::FText);
        // Matches the parent's Num because names are compared without case. The getter and setter
        // scale by ten, so the published value differs from FNum, and the value counts as stored
        // when FNum is above 1.
        b.property("num", &TDerived::GetNum, &TDerived::SetNum).stored([](const TDerived& d) { return d.FNum > 1; });
    }
};

// Adds no properties of its own, so its list shows plain inheritance from TDerived.
class TPlain : public TDerived {
    VCL_CLASS(TPlain, TDerived)
};

}  // namespace

TEST(TObjectTest, MetaclassAnswersTheRealClassAlsoInDestructors) {
    events.clear();
    TDerived* d = Create<TDerived>();
    EXPECT_EQ(d->ClassName(), "TDerived");
    EXPECT_EQ(d->ClassParent(), TBase::StaticClass());
    EXPECT_TRUE(d->InheritsFrom(TObject::StaticClass()));
    EXPECT_TRUE(d->Is<TBase>());
    EXPECT_FALSE(d->Is<TPlain>());
    EXPECT_EQ(d->As<TBase>(), d);
    // The object is a TDerived, so a cast down to TPlain fails the class check before dynamic_cast
    // is reached.
    EXPECT_THROW(d->As<TPlain>(), EInvalidCast);
    d->Free();
    // The constructor entry says TBase because pinning happens after construction. From then on
    // the pinned class answers, so the destructors of both TDerived and TBase log TDerived.
    const std::vector<std::string> expected = {"ctor TBase",      "after TDerived", "before TDerived",
                                               "dtor TDerived",   "dtor TDerived"};
    EXPECT_EQ(events, expected);
}

TEST(TObjectTest, ClassReferencesCreateInstances) {
    TObject* o = CCreateObject(TPlain::StaticClass());
    EXPECT_EQ(o->ClassName(), "TPlain");
    o->Free();
    TObject* e = CCreateObject(EReadError::StaticClass());
    EXPECT_EQ(e->ClassName(), "EReadError");
    EXPECT_EQ(static_cast<Exception*>(e)->Message(), "");
    e->Free();
    // TPlain does not descend from TComponent, so its metaclass holds no owner constructor.
    EXPECT_THROW(CCreateComponent(TPlain::StaticClass(), nullptr), EInvalidOperation);
}

TEST(PropertyTable, ParentFirstRepublishedKeepsItsPlace) {
    // TBase gives Num and Other; TDerived replaces the first with num and appends Text, which
    // makes three.
    const TPropList& props = GetPropList(TPlain::StaticClass());
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0]->Name, "num");  // re-published under the parent's place
    EXPECT_EQ(props[1]->Name, "Other");
    EXPECT_EQ(props[2]->Name, "Text");
    EXPECT_EQ(GetPropInfo(TPlain::StaticClass(), "NUM"), props[0]);
    EXPECT_EQ(GetPropInfo(TPlain::StaticClass(), "missing"), nullptr);
    EXPECT_EQ(GetPropList(TBase::StaticClass())[0]->Name, "Num");
    // Republishing replaces the whole entry, so the default of 0 given in TBase does not carry
    // over to num.
    EXPECT_EQ(props[0]->DefaultValue(), NoDefault);
    EXPECT_EQ(GetPropList(TBase::StaticClass())[0]->DefaultValue(), 0);
}

TEST(PropertyTable, GenericAccessByKind) {
    TOwned<TDerived> d(Create<TDerived>());
    PPropInfo num = GetPropInfo(d.get(), "Num");
    // SetNum stores 70 / 10 = 7, and GetNum returns 7 * 10 = 70.
    SetOrdProp(d.get(), num, 70);
    EXPECT_EQ(d->FNum, 7);
    EXPECT_EQ(GetOrdProp(d.get(), num), 70);
    EXPECT_TRUE(IsStoredProp(d.get(), num));
    // The stored condition asks for FNum > 1, so 1 is just below the limit.
    d->FNum = 1;
    EXPECT_FALSE(IsStoredProp(d.get(), num));
    PPropInfo text = GetPropInfo(d.get(), "Text");
    SetStrProp(d.get(), text, "abc");
    EXPECT_EQ(GetStrProp(d.get(), text), "abc");
    // Text is a narrow string property; the wide getter converts it.
    EXPECT_EQ(GetWideStrProp(d.get(), text), u"abc");

    struct Case {
        std::function<void()> call;
        std::string message;
    };
    PPropInfo other = GetPropInfo(d.get(), "Other");
    TOwned<TComponent> c(Create<TComponent>());
    // One case for each refusal: no setter, wrong category, and an object whose class does not
    // descend from the one that declared the property.
    const Case cases[] = {
        {[&] { SetOrdProp(d.get(), other, 2); }, "Property is read-only"},
        {[&] { GetFloatProp(d.get(), num); }, "Invalid property type: Integer"},
        {[&] { GetOrdProp(c.get(), num); }, "Property num does not exist"},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            // Reached when the call did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << k.message;
        } catch (const EPropertyError& e) {
            EXPECT_EQ(e.Message(), k.message);
        }
    }
}

namespace {
enum TFruit : uint8_t { frApple, frPear, frPlum };
VCL_ENUM(TFruit, frApple, frPear, frPlum)
using TFruits = Set<TFruit>;
}  // namespace

TEST(TypeInformation, EnumerationsSetsAndIdentifierMaps) {
    const TTypeInfo* fruit = enum_info<TFruit>();
    EXPECT_EQ(fruit->Name, "TFruit");
    EXPECT_EQ(fruit->MaxValue, 2);
    EXPECT_EQ(GetEnumName(fruit, 1), "frPear");
    // Three names cover 0 to 2, so 3 is out of range and gives an empty name.
    EXPECT_EQ(GetEnumName(fruit, 3), "");
    EXPECT_EQ(GetEnumValue(fruit, "FRPLUM"), 2);
    EXPECT_EQ(GetEnumValue(fruit, "frFig"), -1);
    EXPECT_EQ(GetEnumName(TypeInfo<bool>(), 1), "True");
    const TTypeInfo* fruits = TypeInfo<TFruits>();
    EXPECT_EQ(fruits->Kind, tkSet);
    EXPECT_EQ(fruits->CompType, fruit);
    EXPECT_TRUE(SameType(TypeInfo<int32_t>(), TypeInfo<int32_t>()));
    // A colour has type information of its own, which lets it carry identifier maps that plain
    // integers lack.
    EXPECT_FALSE(SameType(TypeInfo<int32_t>(), TypeInfoTColor()));

    int32_t v = 0;
    std::string ident;
    ASSERT_TRUE(FindIdentToInt(TypeInfoTColor())("clbtnface", v));
    EXPECT_EQ(v, static_cast<int32_t>(0x8000000F));
    ASSERT_TRUE(FindIntToIdent(TypeInfoTColor())(clNone, ident));
    EXPECT_EQ(ident, "clNone");
    EXPECT_FALSE(FindIntToIdent(TypeInfoTColor())(0x123456, ident));
    ASSERT_TRUE(FindIdentToInt(TypeInfoTFontCharset())("DEFAULT_CHARSET", v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(FindIdentToInt(TypeInfoTCursor())("crHourGlass", v));
    EXPECT_EQ(v, -11);
    // A later registration of a type wins.
    static const TIdentMapEntry extra[] = {{7, "clSeven"}};
    // The new map hides the earlier one as a whole and is not merged with it, so clRed is no
    // longer found below.
    RegisterIntegerConsts(TypeInfoTColor(), extra);
    EXPECT_TRUE(FindIdentToInt(TypeInfoTColor())("clSeven", v));
    EXPECT_FALSE(FindIdentToInt(TypeInfoTColor())("clRed", v));
    // Later tests of the same process read and write colour names again.
    RegisterIntegerConsts(TypeInfoTColor(), IdentToColor, ColorToIdent);
}

TEST(Exceptions, ClassLibraryRootIsNoStdException) {
    static_assert(!std::is_base_of_v<std::exception, Exception>);
    try {
        // Thrown as a derived class and caught by a base reference, the exception still reports
        // its own class name.
        throw EFOpenError("Cannot open file x");
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.ClassName(), "EFOpenError");
        EXPECT_TRUE(e.Is<Exception>());
    }
    EXPECT_TRUE(EReadError::StaticClass()->InheritsFrom(EFilerError::StaticClass()));
    EXPECT_TRUE(EFilerError::StaticClass()->InheritsFrom(EStreamError::StaticClass()));
    try {
        RaiseLastOSError(2);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
        EXPECT_EQ(e.Message(), "System Error.  Code: 2.\nNo such file or directory");
    }
}

TEST(Units, InitialiseInOrderFinaliseInReverseAndRollBack) {
    static std::vector<std::string> log;
    static const TUnitEntry units[] = {
        {"A", [] { log.push_back("init A"); }, [] { log.push_back("fin A"); }},
        {"B", [] { log.push_back("init B"); }, [] { log.push_back("fin B"); }},
        {"C", [] { throw std::runtime_error("C fails"); }, [] { log.push_back("fin C"); }},
    };
    // C throws while starting, so B and A are finalised in reverse. C never finished starting, so
    // its finaliser does not run.
    EXPECT_THROW(InitializeUnits(units), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"init A", "init B", "fin B", "fin A"}));
    log.clear();
    {
        // The span leaves out C, the failing unit. Leaving the scope finalises B, then A.
        TUnitsGuard guard(std::span(units, 2));
        EXPECT_TRUE(IsUnitInitialized("B"));
        InitializeUnits(std::span(units, 1));  // already initialised: skipped
    }
    EXPECT_EQ(log, (std::vector<std::string>{"init A", "init B", "fin B", "fin A"}));
    EXPECT_FALSE(IsUnitInitialized("A"));
}
