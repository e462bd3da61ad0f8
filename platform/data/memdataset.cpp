/*
 * Keeps a table in memory as a vector of shared, constant rows and serves it through the virtual
 * methods that TDataSet calls. The base class asks for buffers, has GetRecord move cursor_ and
 * fill one, and reads values through GetFieldData. Edits collect in the active buffer until
 * InternalPost puts a new row object into the table. cursor_ is an index into rows_, with -1
 * before the first row and rows_.size() after the last. While a filter runs, filter_row_ directs
 * field reads to the stored row under test, so no buffer has to be filled for it.
 */
#include "platform/data/memdataset.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "platform/data/dbconsts.h"
#include "platform/sysutils/datetime.h"

namespace vcl {

// A fetched row is shared with the table, not copied: the table replaces a
// row's object when it changes, so the buffer keeps what it fetched. Its own
// copy is made only for editing.
struct TMemDataSet::Buffer {
    int row = -1; // the stored row, or where an inserted one goes (-1: at the end)
    TBookmarkFlag flag = bfCurrent;
    std::shared_ptr<const Row> fetched;
    Row values;
    bool own = false; // values, not fetched, hold the record

    // A buffer that was never filled yields an empty row, which is why current_value compares the
    // index with the row's size.
    const Row& record() const { return own || !fetched ? values : *fetched; }
    // Copies the fetched row on the first write only; later writes find own set and add to the
    // same copy.
    Row& editable() {
        if (!own) {
            values = fetched ? *fetched : Row();
            own = true;
        }
        return values;
    }
};

TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner) {}

TMemDataSet::~TMemDataSet() = default;

// Discards stored rows even if the definitions are unchanged, unlike a plain Open, which keeps
// them when the columns still match.
void TMemDataSet::CreateDataSet() {
    CheckInactive();
    rows_.clear();
    columns_.clear();
    Open();
}

void TMemDataSet::EmptyDataSet() {
    rows_.clear();
    cursor_ = -1;
    if (Active()) {
        CheckBrowseMode();
        Resync({});
    }
}

void TMemDataSet::SetForwardOnly(bool value) {
    CheckInactive();
    SetUniDirectional(value);
}

// The handle given to the base class is a real C++ object, so it has to come back through
// FreeRecordBuffer, whose delete also releases the shared row.
TRecordBuffer TMemDataSet::AllocRecordBuffer() {
    return reinterpret_cast<TRecordBuffer>(new Buffer);
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete buf(buffer);
    buffer = nullptr;
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return buf(buffer)->flag;
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buf(buffer)->flag = flag;
}

void TMemDataSet::InternalInitFieldDefs() {
    // Existing definitions win; the fields are consulted only when there are none.
    if (FieldDefs()->Count() > 0 || FieldCount() == 0) return;
    // Without definitions, the persistent fields define the columns.
    for (TField* f : *Fields())
        if (f->FieldKind() == fkData)
            FieldDefs()->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
}

void TMemDataSet::InternalOpen() {
    InternalInitFieldDefs();
    std::vector<Column> columns;
    for (int i = 0; i < FieldDefs()->Count(); ++i) {
        TFieldDef* d = FieldDefs()->Items(i);
        columns.push_back({d->Name(), d->DataType(), d->Size()});
    }
    // Rows survive closing and reopening while the columns stay the same. Any difference empties
    // the table, because values are found by column index alone.
    if (columns != columns_) {
        rows_.clear();
        columns_ = std::move(columns);
    }
    // Default fields must exist before they can be bound to columns; InternalClose undoes both
    // steps in reverse and leaves the rows alone.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    cursor_ = -1;
    cursor_open_ = true;
}

void TMemDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    cursor_open_ = false;
}

// Points filter_row_ at the row while RecordFilter runs. The previous value is put back on success
// and on a throw, so a nested call, such as a handler asking for RecordCount, does not lose the
// outer row.
bool TMemDataSet::accepts(int row) {
    if (!FilterActive()) return true;
    const int saved = filter_row_;
    filter_row_ = row;
    try {
        const bool ok = RecordFilter();
        filter_row_ = saved;
        return ok;
    } catch (...) {
        filter_row_ = saved;
        throw;
    }
}

// Moves cursor_ first and fills the buffer only when a row was found. Refused rows are stepped
// over: from row 0, with 1 and 2 refused, gmNext stops at 3. Running off an end parks the cursor
// just outside the table, so the opposite direction starts with the outermost row.
TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) {
    const int n = static_cast<int>(rows_.size());
    TGetResult result = grOK;
    switch (getMode) {
    case gmCurrent:
        // Does not search: if the filter refuses the row under the cursor, that is an error and
        // not a reason to move.
        if (cursor_ < 0 || cursor_ >= n || !accepts(cursor_)) result = grError;
        break;
    case gmNext:
        for (;;) {
            // Also holds for a cursor already past the end and for an empty table, where n - 1 is
            // -1.
            if (cursor_ >= n - 1) {
                cursor_ = n;
                result = grEOF;
                break;
            }
            ++cursor_;
            if (accepts(cursor_)) break;
        }
        break;
    case gmPrior:
        for (;;) {
            if (cursor_ <= 0) {
                cursor_ = -1;
                result = grBOF;
                break;
            }
            --cursor_;
            if (accepts(cursor_)) break;
        }
        break;
    }
    if (result == grOK) {
        Buffer* b = buf(buffer);
        b->row = cursor_;
        b->flag = bfCurrent;
        b->fetched = rows_[static_cast<size_t>(cursor_)];
        // Clears what an earlier edit left in this buffer; with own still set, record() would
        // return the old values instead of the fetched row.
        b->values.clear();
        b->own = false;
    } else if (result == grError && doCheck) {
        // Reaching either end is an ordinary result and does not raise, even with doCheck.
        DatabaseError("No current record", this);
    }
    return result;
}

void TMemDataSet::InternalFirst() {
    // A forward-only cursor is reopened for First and already stands on the
    // first record, which the base does not fetch again.
    if (!IsUniDirectional()) cursor_ = -1;
}

void TMemDataSet::InternalLast() {
    CheckBiDirectional();
    // One past the last row, so that a following gmPrior begins with the last one.
    cursor_ = static_cast<int>(rows_.size());
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    // A new record without a place in the table has row -1 and leaves the cursor where it is.
    if (buf(buffer)->row >= 0) cursor_ = buf(buffer)->row;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
    Buffer* b = buf(buffer);
    b->row = -1;
    b->fetched.reset();
    b->values.assign(columns_.size(), Variant::Null());
    // There is no fetched row behind a new record, so the buffer owns its values from the start,
    // one null for each column.
    b->own = true;
}

void TMemDataSet::InternalInsert() {
    Buffer* b = buf(ActiveBuffer());
    // The new row goes in front of the one under the cursor. Clamping turns -1 into 0 and permits
    // rows_.size(), which means appending.
    if (b->flag == bfInserted) b->row = std::clamp(cursor_, 0, static_cast<int>(rows_.size()));
    if (b->flag == bfBOF) b->row = 0;
}

// Checks all required fields before touching the table, so a refused post changes nothing. Each
// accepted record becomes a new row object, since other buffers may still share the old one.
void TMemDataSet::InternalPost() {
    Buffer* b = buf(ActiveBuffer());
    for (TField* f : *Fields()) {
        // Only data fields with a positive FieldNo have a column; FieldNo counts from 1, the
        // column index from 0.
        if (f->FieldKind() != fkData || !f->Required() || f->FieldNo() <= 0) continue;
        const Variant& v = b->record()[static_cast<size_t>(f->FieldNo() - 1)];
        if (v.IsNull() || v.IsEmpty())
            DatabaseError(vorn::format_to_string("Field '%s' must have a value", f->DisplayName().c_str()),
                          this);
    }
    const int n = static_cast<int>(rows_.size());
    auto row = std::make_shared<const Row>(b->record());
    if (State() == dsEdit) {
        rows_[static_cast<size_t>(b->row)] = std::move(row);
        cursor_ = b->row;
    } else if (b->flag == bfEOF || b->row < 0 || b->row >= n) {
        rows_.push_back(std::move(row));
        // n was taken before the push, so it is now the index of the new last row.
        cursor_ = n;
    } else {
        rows_.insert(rows_.begin() + b->row, std::move(row));
        cursor_ = b->row;
    }
}

void TMemDataSet::InternalDelete() {
    Buffer* b = buf(ActiveBuffer());
    if (b->row < 0 || b->row >= static_cast<int>(rows_.size())) DatabaseError(msg::SDataSetEmpty, this);
    rows_.erase(rows_.begin() + b->row);
    // After the erase this index names the row that followed, or equals rows_.size() if the last
    // one went.
    cursor_ = b->row;
}

// With a filter active every call runs it over all stored rows, so the cost grows with the table.
int TMemDataSet::GetRecordCount() const {
    if (!FilterActive()) return static_cast<int>(rows_.size());
    // accepts() changes filter_row_ for the duration of the test and restores it, so the object
    // ends up as it was.
    auto* self = const_cast<TMemDataSet*>(this);
    int count = 0;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
        if (self->accepts(i)) ++count;
    return count;
}

int TMemDataSet::GetRecNo() const {
    // While filtering, the index in rows_ would not be the position among the visible rows, so no
    // number is given.
    if (IsEmpty() || FilterActive()) return -1;
    return buf(ActiveBuffer())->row + 1;
}

// The one place that decides which row a field reads: the row under test in state dsFilter,
// otherwise the active buffer. It returns nullptr for a field without a column or when there is no
// record. The pointer leads into that row, so use it before the row or buffer changes.
const Variant* TMemDataSet::current_value(const TField* field) const {
    const int index = field->FieldNo() - 1;
    if (index < 0 || index >= static_cast<int>(columns_.size())) return nullptr;
    if (State() == dsFilter) {
        if (filter_row_ < 0) return nullptr;
        return &(*rows_[static_cast<size_t>(filter_row_)])[static_cast<size_t>(index)];
    }
    if (IsEmpty() || !ActiveBuffer()) return nullptr;
    const Row& record = buf(ActiveBuffer())->record();
    if (static_cast<size_t>(index) >= record.size()) return nullptr;
    return &record[static_cast<size_t>(index)];
}

// Returns false for null and writes nothing then. The layout written for each type must match what
// SetFieldData reads back.
bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
    const Variant* v = current_value(field);
    if (!v || v->IsNull() || v->IsEmpty()) return false;
    // Without a buffer the caller only asks whether there is a value.
    if (!buffer) return true;
    switch (field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
        const size_t size = static_cast<size_t>(field->DataSize());
        auto put = [&](const std::string& s) {
            // The last byte is kept for the terminator and the rest is zeroed: with a DataSize of
            // 6, "abc" is followed by three zeros and "abcdefgh" is cut to "abcde".
            const size_t n = std::min(s.size(), size - 1);
            std::memcpy(buffer, s.data(), n);
            std::memset(static_cast<char*>(buffer) + n, 0, size - n);
        };
        if (v->VarType() == varString)
            put(v->RawString());
        else
            put(v->AsString());
        break;
    }
    case ftWideString: {
        const WideString s = v->AsWideString();
        // Size counts characters, so a field of size 10 writes 11 units, or 22 bytes.
        const size_t chars = static_cast<size_t>(field->Size()) + 1;
        std::u16string out(chars, u'\0');
        std::copy_n(s.begin(), std::min(s.size(), chars - 1), out.begin());
        std::memcpy(buffer, out.data(), chars * 2);
        break;
    }
    case ftSmallint: {
        const int16_t x = static_cast<int16_t>(v->AsInteger());
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftWord: {
        const uint16_t x = static_cast<uint16_t>(v->AsInteger());
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftInteger:
    case ftAutoInc: {
        const int32_t x = v->AsInteger();
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftLargeint: {
        const int64_t x = v->AsInt64();
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftFloat:
    case ftCurrency: {
        const double x = v->AsDouble();
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftBCD: {
        // Travels as the scaled 64-bit integer; SetFieldData rebuilds the value with FromScaled.
        const int64_t x = v->AsCurrency().Scaled;
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftBoolean: {
        const uint16_t x = v->AsBoolean() ? 1 : 0;
        std::memcpy(buffer, &x, sizeof x);
        break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const TDateTime dt = v->AsDate();
        DataConvert(field, &dt, buffer, true);
        break;
    }
    default:
        // A type without a case reads as null here, whereas SetFieldData raises an error for it.
        return false;
    }
    return true;
}

bool TMemDataSet::GetBlobData(TField* field, std::string& value) {
    const Variant* v = current_value(field);
    if (!v || v->IsNull() || v->IsEmpty()) return false;
    value = v->AsString();
    return true;
}

// All writes pass through here. They reach only the buffer's own copy, so the stored row stays as
// it is until InternalPost. A field without a column is ignored, but only after the state and
// read-only checks.
void TMemDataSet::store(TField* field, Variant value) {
    if (State() != dsEdit && State() != dsInsert) DatabaseError(msg::SNotEditing, this);
    if (field->ReadOnly())
        DatabaseError(vorn::format_to_string(msg::SFieldReadOnly, field->DisplayName().c_str()), this);
    const int index = field->FieldNo() - 1;
    if (index < 0 || index >= static_cast<int>(columns_.size())) return;
    buf(ActiveBuffer())->editable()[static_cast<size_t>(index)] = std::move(value);
    SetModified(true);
}

void TMemDataSet::SetFieldData(TField* field, const void* buffer) {
    if (!buffer) {
        store(field, Variant::Null());
        return;
    }
    switch (field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
        const char* s = static_cast<const char*>(buffer);
        // Bounded by DataSize, so a text that fills the buffer without a terminator is not read
        // past its end.
        store(field, Variant(std::string(s, strnlen(s, static_cast<size_t>(field->DataSize())))));
        break;
    }
    case ftWideString: {
        const char16_t* s = static_cast<const char16_t*>(buffer);
        size_t n = 0;
        while (n < static_cast<size_t>(field->Size()) && s[n] != u'\0') ++n;
        store(field, Variant(WideString(s, n)));
        break;
    }
    case ftSmallint: {
        int16_t x;
        std::memcpy(&x, buffer, sizeof x);
        // Small integers are stored as 32-bit values; GetFieldData narrows them again.
        store(field, Variant(int32_t{x}));
        break;
    }
    case ftWord: {
        uint16_t x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(int32_t{x}));
        break;
    }
    case ftInteger:
    case ftAutoInc: {
        int32_t x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(x));
        break;
    }
    case ftLargeint: {
        int64_t x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(x));
        break;
    }
    case ftFloat:
    case ftCurrency: {
        double x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(x));
        break;
    }
    case ftBCD: {
        int64_t x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(Currency::FromScaled(x)));
        break;
    }
    case ftBoolean: {
        uint16_t x;
        std::memcpy(&x, buffer, sizeof x);
        store(field, Variant(x != 0));
        break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        TDateTime dt;
        DataConvert(field, buffer, &dt, false);
        store(field, Variant::FromDate(dt));
        break;
    }
    default:
        DatabaseError(vorn::format_to_string(msg::SFieldAccessError, field->DisplayName().c_str(),
                                             FieldTypeName(field->DataType()).c_str()),
                      this);
    }
}

void TMemDataSet::SetBlobData(TField* field, const std::string& value) {
    store(field, Variant(value));
}

// The current record may no longer pass, so the dataset goes back to the first one that does,
// after leaving any edit state.
void TMemDataSet::refilter() {
    if (Active()) {
        CheckBrowseMode();
        First();
    }
}

void TMemDataSet::SetFilter(const std::string& value) {
    inherited::SetFilter(value);
    // With filtering off the new text is merely kept and the cursor stays where it is.
    if (Filtered()) refilter();
}

void TMemDataSet::SetFiltered(bool value) {
    // Without this return, setting the same value again would throw the user back to the first
    // record.
    if (value == Filtered()) return;
    inherited::SetFiltered(value);
    refilter();
}

void TMemDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
    inherited::SetOnFilterRecord(value);
    if (Filtered()) refilter();
}

void TMemDataSet::DeclareProperties(TPropertyBuilder<TMemDataSet>& b) {
    b.boolean("Active", &TDataSet::Active, &TDataSet::SetActive).defaults(false);
    b.object("FieldDefs", &TDataSet::FieldDefs, &TDataSet::SetFieldDefs);
    b.property("Filter", &TDataSet::Filter, &TDataSet::SetFilter);
    b.boolean("Filtered", &TDataSet::Filtered, &TDataSet::SetFiltered).defaults(false);
    b.boolean("ReadOnly", &TMemDataSet::ReadOnly, &TMemDataSet::SetReadOnly).defaults(false);
}

} // namespace vcl
