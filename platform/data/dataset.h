// The abstract dataset with the class library's state machine and the
// template-method slots its descendants fill in.
//
// Opening (Open, or SetActive(true)): BeforeOpen; OpenCursor(false), which
// runs InternalOpen (the descendant builds its field definitions and fields
// there, see CreateFields and BindFields); one record buffer is allocated and
// the first record fetched with GetRecord(gmNext); state dsBrowse; AfterOpen;
// AfterScroll unless the dataset is empty. When the opening raises, the
// dataset goes back to dsInactive and CloseCursor runs InternalClose.
// Closing: BeforeClose, dsInactive, CloseCursor (buffers freed,
// InternalClose), AfterClose.
//
// The dataset keeps one record in its buffer ring (there are no data links),
// so the current record is the one GetRecord delivered last, and a
// descendant may answer every field read from its own cursor position with
// null record buffers. Navigation:
// - Next / MoveBy fetch with GetRecord(gmNext) / (gmPrior); a failed fetch
//   sets Eof / Bof and keeps the record.
// - First on a unidirectional dataset that has left its first record closes
//   and reopens it, then calls InternalFirst without fetching; otherwise
//   InternalFirst, then GetRecord(gmNext).
// - Last calls InternalLast, then GetRecord(gmPrior); it does not check the
//   direction itself (a unidirectional descendant refuses in InternalLast).
// - Fetching backwards (Prior past the current record) on a unidirectional
//   dataset raises EDatabaseError "Operation not allowed on a unidirectional
//   dataset".
// - On a unidirectional dataset the base never calls InternalSetToRecord.
//
// Filtering: the base stores Filter, Filtered and OnFilterRecord; the
// descendant decides per candidate record with RecordFilter(), which
// evaluates the Filter text (filterexpr.h) and calls OnFilterRecord in the
// temporary dsFilter state.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/component.h"
#include "platform/core/event.h"
#include "platform/data/db.h"
#include "platform/data/fields.h"

namespace vcl {

class TFilterExpr;

using TDataSetNotifyEvent = TEvent<void(TDataSet* DataSet)>;
using TFilterRecordEvent = TEvent<void(TDataSet* DataSet, bool& Accept)>;
VCL_EVENT_NAME(TDataSetNotifyEvent, "TDataSetNotifyEvent")
VCL_EVENT_NAME(TFilterRecordEvent, "TFilterRecordEvent")

enum TResyncModeFlag : uint8_t { rmExact, rmCenter };
using TResyncMode = Set<TResyncModeFlag, uint8_t>;

class TDataSet : public TComponent {
    VCL_CLASS(TDataSet, TComponent)
public:
    explicit TDataSet(TComponent* owner);
    // Closes the dataset (without close events) and frees its fields.
    ~TDataSet() override;
    void BeforeDestruction() override;

    // ---- opening and closing ----
    bool Active() const noexcept { return state_ != dsInactive && state_ != dsOpening; }
    // While the component is being read from a stream the value is kept and
    // applied in Loaded.
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const noexcept { return state_; }
    // EDatabaseError "Cannot perform this operation on an open dataset".
    void CheckInactive() const;
    // EDatabaseError "Cannot perform this operation on a closed dataset".
    void CheckActive() const;
    // CheckActive, then posts or cancels a pending edit.
    void CheckBrowseMode();
    void Loaded() override;

    // ---- navigation ----
    void First();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    void Last();
    // Moves by whole records; returns how many were passed.
    int MoveBy(int distance);
    bool Eof() const noexcept { return eof_; }
    bool Bof() const noexcept { return bof_; }
    bool IsEmpty() const noexcept { return active_record_ >= record_count_; }
    // -1 when the dataset cannot tell (the base).
    int RecordCount() const { return GetRecordCount(); }
    int RecNo() const { return GetRecNo(); }
    bool IsUniDirectional() const noexcept { return unidirectional_; }
    virtual void Resync(TResyncMode mode);
    void Refresh();
    void UpdateCursorPos();
    void CursorPosChanged() noexcept { current_record_ = -1; }

    // ---- editing ----
    bool CanModify() { return GetCanModify(); }
    void Edit();
    void Append();
    void Insert();
    void Post();
    void Cancel();
    void Delete();
    // Appends a record with the values in field order (fewer values leave the
    // other fields null), then posts it.
    void AppendRecord(const std::vector<Variant>& values);
    bool Modified() const noexcept { return modified_; }

    // ---- fields ----
    TFields* Fields() const noexcept { return fields_.get(); }
    int FieldCount() const noexcept { return fields_->Count(); }
    TFieldDefs* FieldDefs() const noexcept { return field_defs_; }
    void SetFieldDefs(TFieldDefs* value);
    TField* FindField(const std::string& name) const { return fields_->FindField(name); }
    // EDatabaseError "<name>: Field '%s' not found".
    TField* FieldByName(const std::string& name) const { return fields_->FieldByName(name); }
    TField* FieldByNumber(int fieldNo) const { return fields_->FieldByNumber(fieldNo); }
    // The names of the fields, or of the definitions while there are no fields.
    void GetFieldNames(TStrings* list);

    // ---- field data (current record) ----
    // Native format; false when the field is null.
    virtual bool GetFieldData(TField* field, void* buffer);
    // Non-native data are read natively and converted with DataConvert.
    virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
    virtual bool GetFieldData(int fieldNo, void* buffer);
    // The whole value of a blob field; false when null. The base reads
    // nothing and answers false.
    virtual bool GetBlobData(TField* field, std::string& value);
    // The same value as bytes that stay valid until the dataset moves or
    // changes: where the dataset holds them, or copied into `scratch` (the
    // base copies through GetBlobData). A reader of many rows passes the
    // same scratch each time and allocates nothing per row.
    virtual bool GetBlobView(TField* field, std::string_view& value, std::string& scratch);
    // Stores the whole value of a blob field; the base refuses (EDatabaseError).
    virtual void SetBlobData(TField* field, const std::string& value);
    virtual void SetFieldData(TField* field, const void* buffer);
    virtual void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
    // Converts the date types between TDateTime and their native forms.
    virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
    // Text translation towards (toOem) or from the dataset's character set;
    // the base copies. Returns the length of the text.
    virtual int Translate(const char* source, char* dest, bool toOem);

    // ---- filtering ----
    const std::string& Filter() const noexcept { return filter_text_; }
    virtual void SetFilter(const std::string& value);
    bool Filtered() const noexcept { return filtered_; }
    virtual void SetFiltered(bool value);
    const TFilterRecordEvent& OnFilterRecord() const noexcept { return on_filter_record_; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& value);

    // ---- controls ----
    void DisableControls() noexcept { ++disable_count_; }
    void EnableControls() noexcept {
        if (disable_count_ > 0) --disable_count_;
    }
    bool ControlsDisabled() const noexcept { return disable_count_ != 0; }

    // ---- events ----
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    TDataSetNotifyEvent BeforeScroll, AfterScroll, OnNewRecord;

    void Notification(TComponent* component, TOperation operation) override;

protected:
    // ---- slots for descendants ----
    virtual TRecordBuffer AllocRecordBuffer() { return nullptr; }
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) { buffer = nullptr; }
    virtual int GetRecordSize() { return 0; }
    virtual void GetBookmarkData(TRecordBuffer, void*) {}
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer) { return bfCurrent; }
    virtual void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}
    virtual void SetBookmarkData(TRecordBuffer, const void*) {}
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() {}
    virtual void InternalLast() {}
    virtual void InternalHandleException();
    // The editing slots refuse by default (EDatabaseError "Cannot modify a
    // read-only dataset").
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
    virtual void InternalDelete();
    virtual void InternalInitRecord(TRecordBuffer buffer);
    virtual void InternalPost();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual void InternalGotoBookmark(const void* bookmark);
    virtual void InternalSetToRecord(TRecordBuffer buffer);
    virtual bool GetCanModify() { return true; }
    virtual int GetRecordCount() const { return -1; }
    virtual int GetRecNo() const { return -1; }
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    // Runs InternalInitFieldDefs, opening the cursor for it when closed.
    virtual void InitFieldDefs();
    // One field per definition that is not hidden, owned by the dataset.
    virtual void CreateFields();
    // Binding gives every data field the FieldNo of the definition of its
    // name (EDatabaseError when there is none, or its type differs);
    // unbinding sets 0.
    virtual void BindFields(bool binding);
    virtual void DestroyFields();
    virtual bool GetNextRecord();
    virtual bool GetPriorRecord();

    virtual void DoOnNewRecord();

    // ---- helpers for descendants ----
    bool DefaultFields() const noexcept { return default_fields_; }
    void SetUniDirectional(bool value) noexcept { unidirectional_ = value; }
    void CheckBiDirectional() const;
    void CheckCanModify();
    void SetState(TDataSetState value);
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    TRecordBuffer ActiveBuffer() const;
    // Whether the candidate record passes Filter and OnFilterRecord
    // (true when not Filtered); runs in the temporary dsFilter state.
    bool RecordFilter();
    // Evaluates the Filter text alone against the fields.
    bool FilterExprAccepts();
    bool FilterActive() const { return filtered_ && (!filter_text_.empty() || on_filter_record_); }
    void ClearBuffers() noexcept;
    int GetNextRecords();
    int GetPriorRecords();
    void SetCurrentRecord(int index);
    void SetModified(bool value) noexcept { modified_ = value; }

private:
    friend class TFieldDefs;
    void do_internal_open();
    void open_cursor_complete();
    void activate_buffers() noexcept;
    void set_buffer_count(int count);
    void free_buffers();
    void move_buffer(int from, int to);
    void begin_insert_append();
    void end_insert_append();
    void invalidate_filter();

    TDataSetState state_ = dsInactive;
    std::unique_ptr<TFields> fields_;
    TFieldDefs* field_defs_;
    std::vector<TRecordBuffer> buffers_;
    int buffer_count_ = 0;
    int record_count_ = 0;
    int active_record_ = 0;
    int current_record_ = -1;
    int disable_count_ = 0;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool unidirectional_ = false;
    bool default_fields_ = false;
    bool internal_open_complete_ = false;
    bool streamed_active_ = false;
    bool filtered_ = false;
    std::string filter_text_;
    TFilterRecordEvent on_filter_record_;
    std::unique_ptr<TFilterExpr> filter_expr_;
};

// Connects data-aware parts of the program to a dataset.
class TDataSource : public TComponent {
    VCL_CLASS(TDataSource, TComponent)
public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const noexcept { return data_set_; }
    void SetDataSet(TDataSet* value);
    bool AutoEdit() const noexcept { return auto_edit_; }
    void SetAutoEdit(bool value) noexcept { auto_edit_ = value; }
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool value) noexcept { enabled_ = value; }
    // The dataset's state; dsInactive without a dataset or when disabled.
    TDataSetState State() const noexcept;

    void Notification(TComponent* component, TOperation operation) override;

    static void DeclareProperties(TPropertyBuilder<TDataSource>& b);

private:
    TDataSet* data_set_ = nullptr;
    bool auto_edit_ = true;
    bool enabled_ = true;
};

} // namespace vcl
