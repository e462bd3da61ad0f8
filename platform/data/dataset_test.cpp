/*
 * Exercises the dataset state machine through an in-memory descendant: opening and closing, field
 * binding, navigation, editing, lookup and the link to a data source. Most tests get a closed
 * dataset named "Rows" from make_rows, with an ID and a NAME column, and open it themselves after
 * attaching their handlers or fields. Record order is checked by walking the NAME column from
 * First to Eof. Errors are compared as class name plus full message, so the wording and the
 * component name prefix are part of what is tested.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/classes/strings.h"
#include "platform/data/memdataset.h"

using namespace vcl;

namespace {

// Appending needs an open dataset, so the rows go in between CreateDataSet and Close. IDs count
// from 1 in list order: {"a", "b"} gives (1, "a") and (2, "b"). The stored rows outlive the Close,
// and the forward-only switch is set only after it, so filling runs with a normal cursor.
TOwned<TMemDataSet> make_rows(std::initializer_list<const char*> names, bool forwardOnly = false) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->SetName("Rows");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 10);
    ds->CreateDataSet();
    int id = 1;
    for (const char* n : names) ds->AppendRecord({id++, n});
    ds->Close();
    ds->SetForwardOnly(forwardOnly);
    return ds;
}

// Restarts at the first record wherever the cursor stood, and leaves the dataset at Eof with the
// last record still current. Callers that go on using the dataset start from there.
std::vector<std::string> walk(TDataSet* ds) {
    std::vector<std::string> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("NAME")->AsString());
    return out;
}

// The fallback text makes a missing exception show up as a failed comparison. Exceptions not
// derived from Exception pass through to the test framework.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return "no exception";
}

} // namespace

TEST(DataSetTest, OpeningAndClosingRunTheEventsAndManageDefaultFields) {
    auto ds = make_rows({"a"});
    std::vector<std::string> log;
    // The handlers hold log by reference, and log is destroyed before ds. The dataset is still
    // open at the end of the test, so this relies on its destructor closing without close events.
    auto note = [&](const char* what) {
        return TDataSetNotifyEvent([&log, what](TDataSet*) { log.push_back(what); });
    };
    ds->BeforeOpen = note("BeforeOpen");
    ds->AfterOpen = note("AfterOpen");
    ds->AfterScroll = note("AfterScroll");
    ds->BeforeClose = note("BeforeClose");
    ds->AfterClose = note("AfterClose");

    // No fields exist before opening; the two definitions become fields only when the cursor
    // opens.
    EXPECT_EQ(ds->FieldCount(), 0);
    ds->Open();
    EXPECT_EQ(ds->State(), dsBrowse);
    ASSERT_EQ(ds->FieldCount(), 2);
    EXPECT_EQ(ds->Fields()->Fields(0)->FieldNo(), 1);
    EXPECT_EQ(ds->Fields()->Fields(1)->FieldNo(), 2);
    EXPECT_EQ(ds->FieldByName("name")->Size(), 10);
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    ds->Close();
    EXPECT_EQ(ds->State(), dsInactive);
    EXPECT_EQ(ds->FieldCount(), 0) << "default fields go with the cursor";
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll", "BeforeClose",
                                             "AfterClose"}));

    // An empty dataset opens at both ends and fires no scroll event.
    ds->EmptyDataSet();
    // Starts afresh so that the last comparison sees the second opening alone.
    log.clear();
    ds->Open();
    EXPECT_TRUE(ds->Eof() && ds->Bof() && ds->IsEmpty());
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen"}));
}

TEST(DataSetTest, PersistentFieldsAreBoundByNameAndKept) {
    auto ds = make_rows({"a", "b"});
    // Attaching a field before opening keeps the dataset from creating its default ones, which is
    // why the ID column has no field below.
    TStringField* name = Create<TStringField>(ds.get());
    name->SetFieldName("NAME");
    name->SetSize(10);
    name->SetDataSet(ds.get());
    ds->Open();
    EXPECT_EQ(ds->FieldCount(), 1);
    // The number is the position of the NAME definition, not of the field: it is the only field
    // but the second column. Closing unbinds it and sets 0.
    EXPECT_EQ(name->FieldNo(), 2);
    EXPECT_EQ(name->AsString(), "a");
    EXPECT_EQ(ds->FindField("ID"), nullptr);
    ds->Close();
    EXPECT_EQ(ds->FieldCount(), 1);
    EXPECT_EQ(name->FieldNo(), 0);

    // A persistent field of another type refuses to bind; the dataset stays closed.
    name->SetDataSet(nullptr);
    name->Free();
    TFloatField* wrong = Create<TFloatField>(ds.get());
    wrong->SetFieldName("NAME");
    wrong->SetDataSet(ds.get());
    bool opened = false;
    ds->AfterOpen = [&](TDataSet*) { opened = true; };
    EXPECT_EQ(message_of([&] { ds->Open(); }),
              "EDatabaseError: Rows: Type mismatch for field 'NAME', expecting: ftFloat actual: ftString");
    EXPECT_FALSE(ds->Active());
    EXPECT_FALSE(opened);
}

TEST(DataSetTest, NavigatesBothWays) {
    auto ds = make_rows({"a", "b", "c"});
    ds->Open();
    EXPECT_EQ(walk(ds.get()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "c") << "a failed fetch keeps the record";
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "b");
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    // From record 3 only two records can be passed (3 to 2, 2 to 1); the third fetch fails, sets
    // Bof and keeps "a". The result is the signed count of records really passed, not the distance
    // asked for.
    EXPECT_EQ(ds->MoveBy(-5), -2);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "a");
    EXPECT_EQ(ds->MoveBy(1), 1);
    EXPECT_EQ(ds->RecordCount(), 3);
    // Record numbers are 1-based: one step from the first record gives 2.
    EXPECT_EQ(ds->RecNo(), 2);

    ds->Close();
    EXPECT_EQ(message_of([&] { ds->First(); }),
              "EDatabaseError: Rows: Cannot perform this operation on a closed dataset");
}

TEST(DataSetTest, ForwardOnlyCursorReopensForFirstAndRefusesToGoBack) {
    auto ds = make_rows({"a", "b"}, true);
    // Counting AfterOpen shows whether First reused the cursor or closed and reopened the dataset.
    int opens = 0;
    ds->AfterOpen = [&](TDataSet*) { ++opens; };
    ds->Open();
    ds->Prior(); // at the first record already: nothing to fetch
    EXPECT_TRUE(ds->Bof());
    ds->First();
    EXPECT_EQ(opens, 1) << "First at the first record keeps the cursor";
    ds->Next();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "b");
    EXPECT_EQ(message_of([&] { ds->Prior(); }),
              "EDatabaseError: Rows: Operation not allowed on a unidirectional dataset");
    ds->First();
    EXPECT_EQ(opens, 2) << "First after moving reopens";
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "a");
    // The dataset stands on "a" again when Last is refused, yet Eof is expected to be set after
    // the exception.
    EXPECT_THROW(ds->Last(), EDatabaseError);
    EXPECT_TRUE(ds->Eof());
}

TEST(DataSetTest, EditsAppendsInsertsAndDeletes) {
    auto ds = make_rows({"a", "c"});
    ds->Open();
    // This pointer is used through the whole test. That holds only while the dataset stays open,
    // because closing frees default fields.
    TField* name = ds->FieldByName("NAME");
    EXPECT_EQ(message_of([&] { name->SetAsString("x"); }),
              "EDatabaseError: Rows: Dataset not in edit or insert mode");

    ds->Next(); // "c"
    // The new record goes in front of the current one, "c". The ID of 9 given below does not
    // affect its place, so the walk yields a, b, c.
    ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_TRUE(name->IsNull());
    name->SetAsString("b");
    ds->FieldByName("ID")->SetAsInteger(9);
    ds->Post();
    EXPECT_EQ(name->AsString(), "b");
    EXPECT_EQ(walk(ds.get()), (std::vector<std::string>{"a", "b", "c"}));

    ds->First();
    ds->Edit();
    // The column holds 10 characters, so the value is cut to "a long nam" without an error.
    name->SetAsString("a long name that is cut");
    EXPECT_TRUE(ds->Modified());
    ds->Post();
    EXPECT_EQ(name->AsString(), "a long nam");

    ds->Next();
    ds->Edit();
    // The edit is dropped by Cancel, and the field must read the stored "b" again.
    name->SetAsString("zzz");
    ds->Cancel();
    EXPECT_EQ(name->AsString(), "b");

    ds->Delete();
    EXPECT_EQ(name->AsString(), "c") << "the next record becomes current";
    ds->Delete();
    EXPECT_EQ(name->AsString(), "a long nam") << "deleting the last record goes back";
    ds->Append();
    name->SetAsString("d");
    ds->Post();
    EXPECT_EQ(walk(ds.get()), (std::vector<std::string>{"a long nam", "d"}));

    // The flag is set on the live field rather than on its definition, and it applies to the next
    // Post.
    ds->FieldByName("ID")->SetRequired(true);
    ds->Append();
    EXPECT_EQ(message_of([&] { ds->Post(); }), "EDatabaseError: Rows: Field 'ID' must have a value");
    // The refused record is still pending after the failed Post; cancelling it leaves just the two
    // stored rows.
    ds->Cancel();
    EXPECT_EQ(ds->StoredRowCount(), 2);
}

TEST(DataSetTest, FieldLookupAndNames) {
    auto ds = make_rows({"a"});
    TOwned<TStringList> names(Create<TStringList>());
    ds->GetFieldNames(names.get());
    EXPECT_EQ(names->CommaText(), "ID,NAME") << "closed: the definitions";
    ds->Open();
    // Both lookups ignore case, so they must return the same field object.
    EXPECT_EQ(ds->FindField("name"), ds->FieldByName("NAME"));
    EXPECT_EQ(message_of([&] { ds->FieldByName("MISSING"); }),
              "EDatabaseError: Rows: Field 'MISSING' not found");
    // With no dataset there is no component name to put in front, so the message starts directly
    // with the field error.
    TOwned<TStringField> loose(Create<TStringField>(nullptr));
    loose->SetFieldName("LOOSE");
    EXPECT_EQ(message_of([&] { loose->AsString(); }), "EDatabaseError: Field 'LOOSE' has no dataset");
}

// Disabling nests: two calls need two EnableControls, so one leaves the controls disabled. The
// third EnableControls finds the count at 0 and must not take it below, or a later disable would
// be cancelled out.
TEST(DataSetTest, ControlsCountDisables) {
    auto ds = make_rows({});
    ds->DisableControls();
    ds->DisableControls();
    ds->EnableControls();
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->EnableControls();
    ds->EnableControls();
    EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(DataSetTest, DataSourceForgetsAFreedDataSet) {
    TOwned<TComponent> owner(Create<TComponent>());
    TDataSource* src = Create<TDataSource>(owner.get());
    TMemDataSet* ds = Create<TMemDataSet>(owner.get());
    src->SetDataSet(ds);
    EXPECT_EQ(src->State(), dsInactive);
    ds->FieldDefs()->Add("X", ftInteger);
    // CreateDataSet also opens the dataset, so the source reports dsBrowse without a call to Open.
    ds->CreateDataSet();
    EXPECT_EQ(src->State(), dsBrowse);
    // The dataset goes before its owner and the source, so the source has to drop its pointer on
    // the removal notification.
    ds->Free();
    EXPECT_EQ(src->DataSet(), nullptr);
}
