/*
 * Runs a dataset as a small window of record buffers over a cursor that descendants supply through
 * calls such as GetRecord, InternalOpen and InternalPost. SetActive opens the cursor and loads the
 * first record. Navigation and editing then work on buffers_, where record_count_ slots are
 * filled, active_record_ is the slot shown to callers and current_record_ is the slot the cursor
 * stands on. Edits move state_ away from dsBrowse; Post, Cancel and Delete return to it and reload
 * through Resync. Field binding, value conversion, filtering and the TDataSource link to a dataset
 * are here as well.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "platform/classes/strings.h"
#include "platform/data/dbconsts.h"
#include "platform/data/filterexpr.h"
#include "platform/sysutils/datetime.h"

namespace vcl {

namespace {

// Restores a temporary state however the scope ends.
class TempState {
public:
    // Writes the state directly and not through SetState, so the modified flag of an edit in
    // progress survives.
    TempState(TDataSetState& state, TDataSetState temp) : state_(state), saved_(state) { state_ = temp; }
    ~TempState() { state_ = saved_; }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

private:
    TDataSetState& state_;
    TDataSetState saved_;
};

} // namespace

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(std::make_unique<TFields>(this)), field_defs_(Create<TFieldDefs>(this)) {}

void TDataSet::BeforeDestruction() {
    inherited::BeforeDestruction();
    // Closed here, while the descendant still answers its slots; being
    // destroyed, the dataset fires no close events.
    SetActive(false);
}

TDataSet::~TDataSet() {
    if (Active()) {
        state_ = dsInactive;
        free_buffers();
    }
    fields_->Clear();
    vcl::Free(field_defs_);
}

// ---- opening and closing ----

void TDataSet::SetActive(bool value) {
    // While properties are being read from a stream the request is only remembered; Loaded carries
    // it out afterwards.
    if (ComponentState().Contains(csReading)) {
        streamed_active_ = value;
        return;
    }
    if (Active() == value) return;
    if (value) {
        if (BeforeOpen) BeforeOpen(this);
        try {
            OpenCursor(false);
        } catch (...) {
            // If InternalOpen failed, internal_open_complete_ is still false, so this call sets
            // dsInactive and closes the cursor before the exception goes on.
            open_cursor_complete();
            throw;
        }
        open_cursor_complete();
    } else {
        const bool destroying = ComponentState().Contains(csDestroying);
        if (!destroying && BeforeClose) BeforeClose(this);
        SetState(dsInactive);
        CloseCursor();
        if (!destroying && AfterClose) AfterClose(this);
    }
}

void TDataSet::OpenCursor(bool infoQuery) {
    // An information query reads only the field definitions and allocates no record buffers.
    if (infoQuery)
        InternalInitFieldDefs();
    else if (state_ != dsOpening)
        do_internal_open();
}

void TDataSet::do_internal_open() {
    // Has to be read before InternalOpen, which may add fields of its own.
    default_fields_ = fields_->Count() == 0;
    InternalOpen();
    internal_open_complete_ = true;
    // The window holds one record; this call also reads the first one.
    set_buffer_count(1);
    // Loading a record clears bof_, so it is set again: a freshly opened dataset stands at its
    // start.
    bof_ = true;
}

// Serves both the success and the failure path of SetActive, and internal_open_complete_ decides
// between them. AfterScroll fires only when there is a record to show.
void TDataSet::open_cursor_complete() {
    if (internal_open_complete_) {
        SetState(dsBrowse);
        if (AfterOpen) AfterOpen(this);
        if (!IsEmpty() && AfterScroll) AfterScroll(this);
    } else {
        SetState(dsInactive);
        CloseCursor();
    }
}

void TDataSet::CloseCursor() {
    internal_open_complete_ = false;
    free_buffers();
    InternalClose();
    default_fields_ = false;
}

void TDataSet::InitFieldDefs() {
    // An open cursor can answer directly. Otherwise it is opened for information only and closed
    // again, also when that fails.
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

void TDataSet::Loaded() {
    inherited::Loaded();
    try {
        if (streamed_active_) SetActive(true);
    } catch (...) {
        if (ComponentState().Contains(csDesigning))
            InternalHandleException();
        else
            throw;
    }
}

// Rethrows the exception being handled, so it may only be called from within a catch block, as
// Loaded does; elsewhere a bare throw ends the program.
void TDataSet::InternalHandleException() {
    throw;
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(msg::SDataSetOpen, this);
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(msg::SDataSetClosed, this);
}

void TDataSet::CheckBiDirectional() const {
    if (unidirectional_) DatabaseError(msg::SDataSetUnidirectional, this);
}

void TDataSet::CheckCanModify() {
    if (!CanModify()) DatabaseError(msg::SDataSetReadOnly, this);
}

// Ends a pending edit before an operation that needs browse state: a modified record is posted, an
// untouched one cancelled. A closed dataset raises an error, and so may Post, in which case the
// caller's operation does not start.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    switch (state_) {
    case dsEdit:
    case dsInsert:
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

// Only a real change of state clears modified_; setting the same state again leaves it alone.
void TDataSet::SetState(TDataSetState value) {
    if (state_ != value) {
        state_ = value;
        modified_ = false;
    }
}

// Unlike SetState, this keeps modified_. The caller has to hand the returned state to
// RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    TDataSetState old = state_;
    state_ = value;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    state_ = value;
}

// ---- record buffers ----

void TDataSet::set_buffer_count(int count) {
    free_buffers();
    // One slot more than the window needs: GetNextRecord and GetPriorRecord read into the spare
    // slot at record_count_, so a failed read does not spoil a loaded record.
    buffers_.assign(static_cast<size_t>(count) + 1, nullptr);
    for (auto& b : buffers_) b = AllocRecordBuffer();
    buffer_count_ = count;
    ClearBuffers();
    GetNextRecords();
}

void TDataSet::free_buffers() {
    ClearBuffers();
    for (auto& b : buffers_) FreeRecordBuffer(b);
    buffers_.clear();
    buffer_count_ = 0;
}

// Empties the window without freeing the buffers. With no record loaded the dataset is at both
// ends, and a current_record_ of -1 makes the next SetCurrentRecord position the cursor anew.
void TDataSet::ClearBuffers() noexcept {
    record_count_ = 0;
    active_record_ = 0;
    current_record_ = -1;
    bof_ = true;
    eof_ = true;
}

// Declares slot 0 the only loaded record. Both end flags are cleared, so callers that stand at an
// end must set theirs afterwards.
void TDataSet::activate_buffers() noexcept {
    record_count_ = 1;
    active_record_ = 0;
    current_record_ = 0;
    bof_ = false;
    eof_ = false;
}

// Only pointers change places, no record is copied and no buffer leaves the vector: moving 0 to 1
// turns [A, B] into [B, A].
void TDataSet::move_buffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer b = buffers_[static_cast<size_t>(from)];
    buffers_.erase(buffers_.begin() + from);
    buffers_.insert(buffers_.begin() + to, b);
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

// Brings the cursor to the record of a slot, since reads and edits start from the cursor and not
// from the window. For a unidirectional dataset only the index is noted.
void TDataSet::SetCurrentRecord(int index) {
    if (current_record_ == index) return;
    if (!unidirectional_) {
        TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
        switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        // A buffer flagged by Append has no stored record to go to, so the cursor is sent to the
        // end instead.
        case bfEOF:
            InternalLast();
            break;
        }
    }
    current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
    if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (record_count_ > 0) {
        SetCurrentRecord(record_count_ - 1);
        if (state_ == dsInsert && current_record_ == active_record_ &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    const bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) == grOK;
    if (ok) {
        if (record_count_ == 0) {
            activate_buffers();
        } else {
            // A window with room grows. A full one rotates: the oldest buffer becomes the spare
            // and the new record takes the last place. With one slot, [A, B] becomes [B, A], so
            // active_record_ 0 now shows B.
            if (record_count_ < buffer_count_)
                ++record_count_;
            else
                move_buffer(0, record_count_);
        }
        current_record_ = record_count_ - 1;
    } else {
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord() {
    CheckBiDirectional();
    if (record_count_ > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) == grOK;
    if (ok) {
        if (record_count_ == 0) {
            activate_buffers();
        } else {
            // The new record goes to the front. If the window grows, active_record_ moves up by
            // one to stay on the same record; if it is full, the last record drops into the spare
            // slot.
            move_buffer(record_count_, 0);
            if (record_count_ < buffer_count_) {
                ++record_count_;
                ++active_record_;
            }
        }
        current_record_ = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords() {
    int n = 0;
    while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
    return n;
}

int TDataSet::GetPriorRecords() {
    int n = 0;
    while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
    return n;
}

// Reloads the window from the cursor position after the data or the state changed; the mode is
// ignored. The current record is tried first, then the next, then the previous one, so that a
// deleted last record can give way to the one before it. If all three fail, the window is left
// empty.
void TDataSet::Resync(TResyncMode) {
    if (unidirectional_) return;
    TRecordBuffer b = buffers_[0];
    if (GetRecord(b, gmCurrent, false) != grOK && GetRecord(b, gmNext, false) != grOK &&
        GetRecord(b, gmPrior, false) != grOK) {
        ClearBuffers();
        return;
    }
    activate_buffers();
    GetNextRecords();
    GetPriorRecords();
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
}

// ---- navigation ----

void TDataSet::First() {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(this);
    bool reopened = false;
    if (unidirectional_) {
        // Going back to the start means closing and opening again, which fires those events too. A
        // dataset still at its start needs neither.
        if (!bof_) {
            SetActive(false);
            SetActive(true);
        }
        // Set in both cases, because opening has already loaded the first record and another read
        // would skip it.
        reopened = true;
    } else {
        ClearBuffers();
    }
    try {
        InternalFirst();
        if (!reopened) {
            GetNextRecord();
            GetNextRecords();
        }
    } catch (...) {
        bof_ = true;
        throw;
    }
    // Has to come after the reads, as loading a record clears bof_.
    bof_ = true;
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::Last() {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(this);
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        throw;
    }
    // Set after the reads for the same reason as bof_ in First.
    eof_ = true;
    if (AfterScroll) AfterScroll(this);
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    if (BeforeScroll) BeforeScroll(this);
    // At the end that lies in the requested direction nothing moves: the result is 0 and
    // AfterScroll stays silent, although BeforeScroll has fired.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        while (distance > 0) {
            if (active_record_ < record_count_ - 1) {
                ++active_record_;
            } else if (!GetNextRecord()) {
                // Set when a step past the last record fails; moving onto the last record does not
                // set it.
                eof_ = true;
                break;
            }
            --distance;
            ++result;
        }
        // Steps back are counted as negative: MoveBy(-3) from the second record makes one step,
        // fails on the next, sets bof_ and returns -1.
        while (distance < 0) {
            if (active_record_ > 0) {
                --active_record_;
            } else if (!GetPriorRecord()) {
                bof_ = true;
                break;
            }
            ++distance;
            --result;
        }
        if (AfterScroll) AfterScroll(this);
    }
    return result;
}

// ---- editing ----

void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert) return;
    // With no record to edit, a new one is started instead. On a closed dataset Append raises the
    // error.
    if (record_count_ == 0) {
        Append();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeEdit) BeforeEdit(this);
    // InternalEdit relies on the cursor, which must stand on the active record first.
    UpdateCursorPos();
    InternalEdit();
    SetState(dsEdit);
    if (AfterEdit) AfterEdit(this);
}

void TDataSet::begin_insert_append() {
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeInsert) BeforeInsert(this);
    if (BeforeScroll) BeforeScroll(this);
}

void TDataSet::end_insert_append() {
    // The state changes before DoOnNewRecord, so the OnNewRecord handler already runs in dsInsert
    // and can fill in fields.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // A failing handler takes the new record back: the dataset returns to browsing and reloads
        // a stored record before the exception goes on.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a record that
    // was never touched afterwards instead of posting it.
    modified_ = false;
    if (AfterInsert) AfterInsert(this);
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::Append() {
    begin_insert_append();
    // The window is emptied so that the new record takes slot 0; GetPriorRecords then fills any
    // room left in front of it.
    ClearBuffers();
    TRecordBuffer b = buffers_[0];
    InternalInitRecord(b);
    SetBookmarkFlag(b, bfEOF);
    record_count_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    end_insert_append();
}

void TDataSet::Insert() {
    begin_insert_append();
    // The cursor stays on the current record, before which the new one goes.
    UpdateCursorPos();
    // The spare buffer slides in front of the active one. With one slot, [A, spare] becomes
    // [spare, A]: the count stays 1 and A leaves the window.
    move_buffer(record_count_, active_record_);
    TRecordBuffer b = ActiveBuffer();
    InternalInitRecord(b);
    if (record_count_ == 0) {
        SetBookmarkFlag(b, bfBOF);
        bof_ = false;
        eof_ = false;
    } else {
        SetBookmarkFlag(b, bfInserted);
    }
    if (record_count_ < buffer_count_) ++record_count_;
    InternalInsert();
    end_insert_append();
}

void TDataSet::DoOnNewRecord() {
    if (OnNewRecord) OnNewRecord(this);
}

// If BeforePost or InternalPost throws, the state is unchanged, so the record can be corrected and
// posted again, or cancelled.
void TDataSet::Post() {
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(msg::SNotEditing, this);
    if (BeforePost) BeforePost(this);
    InternalPost();
    SetState(dsBrowse);
    Resync({});
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (BeforeCancel) BeforeCancel(this);
    // Noted before SetState changes the state. Cancelling an insert makes another record active,
    // so the scroll events fire as well.
    const bool scroll = state_ == dsInsert;
    if (scroll && BeforeScroll) BeforeScroll(this);
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    if (AfterCancel) AfterCancel(this);
    if (scroll && AfterScroll) AfterScroll(this);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (record_count_ == 0) DatabaseError(msg::SDataSetEmpty, this);
    if (BeforeDelete) BeforeDelete(this);
    if (BeforeScroll) BeforeScroll(this);
    UpdateCursorPos();
    InternalDelete();
    SetState(dsBrowse);
    Resync({});
    if (AfterDelete) AfterDelete(this);
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
    Append();
    try {
        // Surplus values are ignored, and fields without a value keep what the new record gave
        // them.
        const int n = std::min(static_cast<int>(values.size()), fields_->Count());
        for (int i = 0; i < n; ++i) fields_->Fields(i)->SetValue(values[static_cast<size_t>(i)]);
        Post();
    } catch (...) {
        // Cancel does nothing once the state is back to dsBrowse, for example when AfterPost
        // threw.
        Cancel();
        throw;
    }
}

// This default and the editing ones below raise an error, so a descendant has to replace them
// before it can change records.
void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
    DatabaseError(msg::SDataSetReadOnly, this);
}
void TDataSet::InternalDelete() {
    DatabaseError(msg::SDataSetReadOnly, this);
}
void TDataSet::InternalInitRecord(TRecordBuffer) {
    DatabaseError(msg::SDataSetReadOnly, this);
}
void TDataSet::InternalPost() {
    DatabaseError(msg::SDataSetReadOnly, this);
}
void TDataSet::InternalGotoBookmark(const void*) {
    DatabaseError(msg::SDataSetUnidirectional, this);
}
void TDataSet::InternalSetToRecord(TRecordBuffer) {}

// ---- fields ----

void TDataSet::SetFieldDefs(TFieldDefs* value) {
    field_defs_->Assign(value);
}

void TDataSet::GetFieldNames(TStrings* list) {
    // Without field objects the names come from the field definitions, which are updated first.
    if (fields_->Count() > 0) {
        fields_->GetFieldNames(list);
    } else {
        field_defs_->Update();
        field_defs_->GetItemNames(list);
    }
}

void TDataSet::CreateFields() {
    for (int i = 0; i < field_defs_->Count(); ++i) {
        TFieldDef* def = field_defs_->Items(i);
        if (def->DataType() != ftUnknown && !def->Attributes().Contains(faHiddenCol)) def->CreateField(this);
    }
}

// Gives each data field the number of its column; 0 means unbound and -1 marks a field that is not
// fkData. A type mismatch raises an error part way, and the fields before it stay bound.
void TDataSet::BindFields(bool binding) {
    for (TField* f : *fields_) {
        if (!binding) {
            f->field_no_ = 0;
            continue;
        }
        if (f->FieldKind() != fkData) {
            f->field_no_ = -1;
            continue;
        }
        TFieldDef* def = field_defs_->Find(f->FieldName());
        const TFieldType want = f->DataType();
        const TFieldType have = def->DataType();
        // The test goes one way: an ftMemo field accepts an ftOraClob column, but an ftOraClob
        // field does not accept an ftMemo column.
        const bool compatible = want == have ||
                                (want == ftString && (have == ftFixedChar || have == ftGuid)) ||
                                (want == ftFixedChar && have == ftString) ||
                                (want == ftMemo && (have == ftFmtMemo || have == ftOraClob)) ||
                                (want == ftBlob && (have == ftGraphic || have == ftOraBlob));
        if (!compatible)
            DatabaseError(vorn::format_to_string(msg::SFieldTypeMismatch, f->DisplayName().c_str(),
                                                 FieldTypeName(want).c_str(), FieldTypeName(have).c_str()),
                          this);
        f->field_no_ = def->FieldNo();
    }
}

void TDataSet::DestroyFields() {
    fields_->Clear();
}

bool TDataSet::GetFieldData(TField*, void*) {
    return false;
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
    if (nativeFormat || !buffer) return GetFieldData(field, buffer);
    const TFieldType t = field->DataType();
    if (t != ftDate && t != ftTime && t != ftDateTime) return GetFieldData(field, buffer);
    // Eight bytes hold the largest native form, the double used for ftDateTime. When the read
    // returns false, the caller's buffer is left untouched.
    alignas(8) unsigned char temp[8] = {};
    if (!GetFieldData(field, temp)) return false;
    DataConvert(field, temp, buffer, false);
    return true;
}

bool TDataSet::GetFieldData(int fieldNo, void* buffer) {
    TField* f = fields_->FieldByNumber(fieldNo);
    return f ? GetFieldData(f, buffer) : false;
}

// The view points into scratch, so it is valid only while the caller keeps that string alive and
// unchanged.
bool TDataSet::GetBlobView(TField* field, std::string_view& value, std::string& scratch) {
    if (!GetBlobData(field, scratch)) return false;
    value = scratch;
    return true;
}

bool TDataSet::GetBlobData(TField*, std::string&) {
    return false;
}

void TDataSet::SetBlobData(TField*, const std::string&) {
    DatabaseError(msg::SDataSetReadOnly, this);
}

void TDataSet::SetFieldData(TField*, const void*) {}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
    const TFieldType t = field->DataType();
    // A null buffer is passed on as it is, since it holds no value to convert.
    if (nativeFormat || !buffer || (t != ftDate && t != ftTime && t != ftDateTime)) {
        SetFieldData(field, buffer);
        return;
    }
    alignas(8) unsigned char temp[8] = {};
    DataConvert(field, buffer, temp, true);
    SetFieldData(field, temp);
}

// Converts between TDateTime and the native forms: a day number for ftDate, milliseconds since
// midnight for ftTime and a total of milliseconds for ftDateTime. Other types are copied as bytes,
// so both buffers must hold DataSize() bytes.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
    switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
        break;
    default:
        std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
        return;
    }
    if (toNative) {
        TDateTime dt;
        std::memcpy(&dt, source, sizeof dt);
        const TTimeStamp ts = DateTimeToTimeStamp(dt);
        switch (field->DataType()) {
        case ftDate:
            std::memcpy(dest, &ts.Date, sizeof ts.Date);
            break;
        case ftTime:
            std::memcpy(dest, &ts.Time, sizeof ts.Time);
            break;
        default: {
            // Day 2 at noon becomes 2 * 86,400,000 + 43,200,000 = 216,000,000.
            const double ms = static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
            std::memcpy(dest, &ms, sizeof ms);
            break;
        }
        }
        return;
    }
    TTimeStamp ts{0, 0};
    switch (field->DataType()) {
    case ftDate:
        std::memcpy(&ts.Date, source, sizeof ts.Date);
        break;
    case ftTime:
        std::memcpy(&ts.Time, source, sizeof ts.Time);
        // A bare time still needs a day for the conversion; DateDelta is the day TDateTime counts
        // as zero, so only the time fraction remains.
        ts.Date = DateDelta;
        break;
    default: {
        double ms;
        std::memcpy(&ms, source, sizeof ms);
        // The cast below drops the fraction and the remainder becomes the time: 216,000,000 /
        // 86,400,000 is 2.5, so Date is 2 and Time is 43,200,000.
        const double days = ms / MSecsPerDay;
        ts.Date = static_cast<int32_t>(days);
        ts.Time = static_cast<int32_t>(ms - static_cast<double>(ts.Date) * MSecsPerDay);
        break;
    }
    }
    const TDateTime dt = TimeStampToDateTime(ts);
    std::memcpy(dest, &dt, sizeof dt);
}

int TDataSet::Translate(const char* source, char* dest, bool) {
    const size_t n = source ? std::strlen(source) : 0;
    // Takes the terminator along, so dest needs room for n + 1 bytes; memmove allows the buffers
    // to overlap. The returned length leaves the terminator out, and a null source gives 0 with
    // dest unchanged.
    if (source && dest && source != dest) std::memmove(dest, source, n + 1);
    return static_cast<int>(n);
}

// ---- filtering ----

void TDataSet::invalidate_filter() {
    filter_expr_.reset();
}

// The built expression belongs to the old text and is dropped. Records already loaded are not
// tested again here.
void TDataSet::SetFilter(const std::string& value) {
    filter_text_ = value;
    invalidate_filter();
}

void TDataSet::SetFiltered(bool value) {
    filtered_ = value;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
    on_filter_record_ = value;
}

bool TDataSet::FilterExprAccepts() {
    if (filter_text_.empty()) return true;
    // Built at first use and kept until the text is set again, so an exception from building it
    // comes up while a record is tested, not in SetFilter.
    if (!filter_expr_) filter_expr_ = std::make_unique<TFilterExpr>(filter_text_);
    return filter_expr_->Evaluate(this);
}

bool TDataSet::RecordFilter() {
    if (!filtered_) return true;
    // The expression and the handler both run in dsFilter, and the earlier state comes back even
    // if one of them throws.
    TempState temp(state_, dsFilter);
    bool accept = FilterExprAccepts();
    // The handler is asked only about records the expression accepted; accept goes in as true and
    // the handler can turn it to false.
    if (accept && on_filter_record_) on_filter_record_(this, accept);
    return accept;
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
}

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// Unlinking withdraws the free notification, so the dataset is not left with a destroyed source to
// notify.
TDataSource::~TDataSource() {
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
    if (value == data_set_) return;
    // The free notification moves along with the link, because Notification depends on it to learn
    // that the dataset is being freed.
    if (data_set_) data_set_->RemoveFreeNotification(this);
    data_set_ = value;
    if (data_set_) data_set_->FreeNotification(this);
}

TDataSetState TDataSource::State() const noexcept {
    // A disabled source reports dsInactive even while its dataset is open.
    return data_set_ && enabled_ ? data_set_->State() : dsInactive;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // The dataset is going away, so the pointer is simply cleared; SetDataSet would call back into
    // it.
    if (operation == opRemove && component == data_set_) data_set_ = nullptr;
}

void TDataSource::DeclareProperties(TPropertyBuilder<TDataSource>& b) {
    b.boolean("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit).defaults(true);
    b.object("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet);
    b.boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled).defaults(true);
}

} // namespace vcl
