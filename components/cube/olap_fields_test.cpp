/*
 * Checks field collections and field-name rules through their public interface, without a cube
 * behind them. A small fixture wires a collection's change callback to a log of (kind, before)
 * pairs, so a test can drive adds, renames, moves and clears and compare the exact sequence of
 * announcements and reports. Expected failures go through raised, which turns an exception into
 * its class, code and message. Every test builds its own collections; the one piece of
 * process-wide state touched is the message box hook, which its test puts back.
 */
#include "components/cube/olap_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/quorvel_struct.h"
#include "platform/app/application.h"
#include "platform/classes/strings.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// A collection of plain field items whose reports are recorded as
// (kind, before) pairs.
struct Fields {
    // The callback captures this, so a fixture must stay at the address where it was built.
    explicit Fields(const std::string& pattern = {}, vcl::TPersistent* owner = nullptr)
        : fields(vcl::Create<TOLAPFields>(owner, TOLAPFieldItem::StaticClass(), pattern,
                                          [this](vcl::TObject* sender, uint32_t kind, bool before) {
                                              EXPECT_EQ(sender, fields.get());
                                              log.emplace_back(kind, before);
                                          })) {}

    // The collection takes a pointer to a string, hence the named local. The name must not be
    // null; tests that want a default name call fields->add(nullptr) directly.
    TOLAPFieldItem* add(const char* name) {
        const std::string n = name;
        return fields->add(&n);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < fields->Count(); ++i) out.push_back(fields->Items(i)->FieldName());
        return out;
    }
    // Empties the log as it returns it, so each comparison covers only the events since the
    // previous call.
    std::vector<std::pair<uint32_t, bool>> take_log() { return std::exchange(log, {}); }

    // Declared before the collection, so it exists before the callback can run and is destroyed
    // after the collection.
    std::vector<std::pair<uint32_t, bool>> log;
    vcl::TOwned<TOLAPFields> fields;
};

using Log = std::vector<std::pair<uint32_t, bool>>;

TEST(FieldCollections, DefaultNamesMoveOnPastTakenOnes) {
    Fields f;
    for (int i = 0; i < 3; ++i) f.fields->add(nullptr);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"FIELD000", "FIELD001", "FIELD002"}));
    // Two items remain, so numbering starts at 2; FIELD002 is taken and FIELD003 comes next. The
    // freed FIELD001 is not reused.
    f.fields->Delete(1);
    EXPECT_EQ(f.fields->add(nullptr)->FieldName(), "FIELD003");

    Fields facts("FACT%.03d");
    EXPECT_EQ(facts.fields->add(nullptr)->FieldName(), "FACT000");
}

TEST(FieldCollections, PatternsMustNumberTheirItems) {
    // "FIELD" formats to the same text for 1 and 0, so it could never yield distinct default
    // names.
    for (const char* bad : {"FIELD", "F%s", "F%d%d"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            raised([&] { Fields f(bad); }),
            (Raised{"EOLAPFieldError", 39, std::string("Invalid field base name format: '") + bad + "'."}));
    }
    EXPECT_NO_THROW(Fields("AGGR%.03d"));
    // The empty pattern is acceptable, which leaves the item class as the sole reason to refuse.
    EXPECT_THROW(vcl::Create<TOLAPFields>(nullptr, vcl::TCollectionItem::StaticClass(), "", nullptr),
                 vcl::EInvalidOperation);
}

TEST(FieldCollections, AnnouncementsAndBracketedReports) {
    Fields f;
    TOLAPFieldItem* a = f.add("A");
    // Adding with a name is a join plus a rename inside one bracket: 0x53 | 0xD3 is 0xD3, and the
    // batch bit makes it 0x400000D3. The inner rename is not announced separately.
    EXPECT_EQ(f.take_log(), (Log{{0x53, true}, {0x400000D3, false}}));

    a->set_name("A");
    EXPECT_TRUE(f.take_log().empty());
    a->set_name("B");
    EXPECT_EQ(f.take_log(), (Log{{0xD3, true}, {0xD3, false}}));

    // Announcements still go out at once for each rename, since an owner must be able to refuse
    // beforehand; only the reports merge into one.
    f.fields->BeginUpdate();
    a->set_name("C");
    a->set_name("D");
    f.fields->EndUpdate();
    EXPECT_EQ(f.take_log(), (Log{{0xD3, true}, {0xD3, true}, {0x400000D3, false}}));

    // Nothing was collected, so only the batch bit is pending, and that counts as empty.
    f.fields->BeginUpdate();
    f.fields->EndUpdate();
    EXPECT_TRUE(f.take_log().empty());

    f.add("E");
    f.take_log();
    f.fields->Clear();
    EXPECT_EQ(f.take_log(), (Log{{0xB3, true}, {0x40000093, false}}));
    // Clearing an empty collection is still announced, but no report follows because nothing was
    // removed.
    f.fields->Clear();
    EXPECT_EQ(f.take_log(), (Log{{0xB3, true}}));

    Fields other;
    other.add("X");
    f.fields->Assign(other.fields.get());
    EXPECT_EQ(f.log.front(), std::make_pair(uint32_t(0x0FFFFFFF), true));
    EXPECT_EQ(f.log.back().second, false);
    EXPECT_EQ(f.names(), std::vector<std::string>{"X"});
}

TEST(FieldCollections, NamesAreUniqueByteByByte) {
    Fields f;
    f.add("Amount");
    EXPECT_NO_THROW(f.add("amount"));
    // The refused item is destroyed again, so the count stays at two.
    EXPECT_EQ(raised([&] { f.add("Amount"); }),
              (Raised{"EOLAPFieldError", 31, "Field 'Amount' already exists."}));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Amount", "amount"}));

    TOLAPFieldItem* b = f.fields->Items(1);
    EXPECT_EQ(raised([&] { b->set_name("Amount"); }).code, 31);
    EXPECT_EQ(b->FieldName(), "amount");
    EXPECT_EQ(f.fields->Find("amount"), b);

    b->set_name("  Total ");
    EXPECT_EQ(b->FieldName(), "Total");
    EXPECT_EQ(f.fields->Find("Total"), b);
    EXPECT_EQ(f.fields->Find("amount"), nullptr);
    // Trimming comes first, so blanks alone are refused as an empty name.
    EXPECT_EQ(raised([&] { b->set_name("   "); }),
              (Raised{"EOLAPFieldError", 33, "Empty field name is not allowed."}));

    EXPECT_EQ(f.fields->Find(""), nullptr);
    EXPECT_EQ(raised([&] { f.fields->Find("", true); }),
              (Raised{"EOLAPFieldError", 38, "Field '' not found."}));
    EXPECT_EQ(f.fields->IndexOf(b), 1);
    EXPECT_EQ(f.fields->IndexOf(nullptr), -1);
}

TEST(FieldCollections, ItemsMoveBetweenCollections) {
    Fields from, to;
    TOLAPFieldItem* a = from.add("A");
    to.add("A");
    EXPECT_EQ(raised([&] { a->set_collection(to.fields.get()); }).code, 31);
    EXPECT_EQ(a->Collection(), from.fields.get());
    EXPECT_EQ(from.fields->Find("A"), a);

    // A free name lets the same move succeed. The old collection then hears a leave and the new
    // one a join.
    a->set_name("B");
    from.take_log();
    to.take_log();
    a->set_collection(to.fields.get());
    EXPECT_EQ(from.fields->Count(), 0);
    EXPECT_EQ(from.fields->Find("B"), nullptr);
    EXPECT_EQ(to.fields->Find("B"), a);
    EXPECT_EQ(from.take_log(), (Log{{0x93, true}, {0x40000093, false}}));
    EXPECT_EQ(to.take_log(), (Log{{0x53, true}, {0x53, false}}));

    vcl::TOwned<vcl::TCollection> plain(vcl::Create<vcl::TCollection>(TOLAPFieldItem::StaticClass()));
    EXPECT_THROW(a->set_collection(plain.get()), vcl::EInvalidOperation);
    EXPECT_EQ(a->Collection(), to.fields.get());

    // Freeing an item directly takes it out of its collection and the name map, with the same pair
    // of events as a leave.
    a->Free();
    EXPECT_EQ(to.fields->Find("B"), nullptr);
    EXPECT_EQ(to.take_log(), (Log{{0x93, true}, {0x40000093, false}}));
}

TEST(FieldCollections, SortedCollections) {
    Fields f;
    TOLAPFieldItem* a = f.add("C");
    f.add("A");
    f.add("B");
    f.fields->set_sorted(true);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B", "C"}));
    f.add("AA");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "AA", "B", "C"}));
    // Renaming repositions the item: A becomes BB and lands between B and C.
    f.fields->Items(0)->set_name("BB");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"AA", "B", "BB", "C"}));
    // Order is by byte, and the digit 0 (0x30) precedes the letters.
    a->set_name("0");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"0", "AA", "B", "BB"}));
    f.fields->set_sorted(false);
    f.add("A");
    EXPECT_EQ(f.names().back(), "A");
}

TEST(FieldCollections, LoadingOwnerHearsNothing) {
    // Declared before the fixture so that the owner outlives the collection pointing to it.
    vcl::TOwned<TQuorvelComponent> owner(vcl::Create<TQuorvelComponent>(nullptr));
    Fields f({}, owner.get());
    owner->set_object_state(vcl::TComponentState{vcl::csLoading});
    f.add("A");
    EXPECT_TRUE(f.take_log().empty());
    owner->set_object_state({});
    f.add("B");
    EXPECT_EQ(f.take_log().size(), 2u);
    EXPECT_EQ(f.fields->get_owner_component(), owner.get());
}

TEST(FieldNames, Kinds) {
    // The NUL row passes its length, as a plain literal would end at the NUL. The last row is 255
    // bytes long yet invalid, not too long: a leading blank is judged before length.
    const struct {
        std::string name;
        uint8_t kind;
    } rows[] = {
        {"", fnkBlank},
        {"   ", fnkBlank},
        {"\t", fnkBlank},
        {"Amount_2", fnkIdentifier},
        {"_x", fnkIdentifier},
        {"Unit Price", fnkOther},
        {"2nd", fnkOther},
        {"Größe", fnkOther},
        {"a.b", fnkInvalid},
        {"a{b", fnkInvalid},
        {"b}", fnkInvalid},
        {"a\tb", fnkInvalid},
        {" a", fnkInvalid},
        {"a ", fnkInvalid},
        {std::string("a\0b", 3), fnkInvalid},
        {std::string(253, 'x'), fnkIdentifier},
        {std::string(254, 'x'), fnkTooLong},
        {std::string(254, ' ') + "x", fnkInvalid},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetFieldNameKind(r.name), r.kind);
    }
    EXPECT_EQ(raised([] { CheckFieldName("a.b"); }),
              (Raised{"EOLAPFieldError", 32, "Field name 'a.b' contains an illegal character."}));
    EXPECT_EQ(raised([] { CheckFieldName(std::string(254, 'y')); }).message,
              "Field name '" + std::string(254, 'y') + "' is too long, maximum 253 character allowed.");
    EXPECT_EQ(raised([] { CheckFieldName(" "); }).code, 33);
    EXPECT_NO_THROW(CheckFieldName("two words"));
}

TEST(FieldCollections, QueryReplaceAsksTheOneHook) {
    int asked = 0;
    std::string question;
    vcl::TMessageBoxHook old =
        vcl::SetMessageBoxHook([&](const std::string& text, const std::string&, int flags) {
            // Checks in here must be EXPECT, because ASSERT needs a function returning void.
            ++asked;
            question = text;
            EXPECT_EQ(flags, vcl::MB_ICONQUESTION | vcl::MB_YESNOCANCEL);
            return vcl::IDCANCEL;
        });
    Fields f;
    // An empty collection answers yes without asking. Below, flag 2 outranks flag 1 (3 gives no),
    // and 0 gives yes, so the hook is first reached with flag 1 on a filled collection.
    EXPECT_EQ(QueryReplaceFields(f.fields.get(), 1, 2381), vcl::IDYES);
    f.add("A");
    EXPECT_EQ(QueryReplaceFields(f.fields.get(), 3, 2381), vcl::IDNO);
    EXPECT_EQ(QueryReplaceFields(f.fields.get(), 0, 2381), vcl::IDYES);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(QueryReplaceFields(f.fields.get(), 1, 2381), vcl::IDCANCEL);
    EXPECT_EQ(question, "Recreate all fields in the cube?");
    // The hook refers to locals of this test, so it must be replaced before they go out of scope.
    vcl::SetMessageBoxHook(old);
    EXPECT_EQ(QueryReplaceFields(f.fields.get(), 1, 2382), vcl::IDYES);
}

TEST(FieldNames, DimensionModifiers) {
    EXPECT_EQ(GetDimModifierName(mt_none), "");
    EXPECT_EQ(GetDimModifierName(mt_w_split), "WEEKOFYEAR");
    EXPECT_EQ(GetDimModifierName(mt_time_split), "TIME");
    // 13 is the first value past the range. The name lookup raises for it, while the format lookup
    // returns an empty string for out-of-range values such as 99.
    EXPECT_EQ(raised([] { GetDimModifierName(TDimModifier(13)); }).message,
              "The TDimModifier enum value is out of range: 13");
    EXPECT_EQ(GetDimModifierFormat(mt_q_split), "Quarter %d");
    EXPECT_EQ(GetDimModifierFormat(mt_t_split), "%d ten-days");
    EXPECT_EQ(GetDimModifierFormat(mt_w_split), "%d week");
    EXPECT_EQ(GetDimModifierFormat(mt_y_split), "");
    EXPECT_EQ(GetDimModifierFormat(TDimModifier(99)), "");
}

} // namespace
} // namespace Quorvelcube
