// An in-memory dataset: typed rows that can be appended, inserted, edited,
// deleted, navigated both ways and filtered. Its columns are its field
// definitions (or, when it has none, its persistent fields); its rows stay
// when it is closed and reopened with the same columns.
//
//     TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
//     ds->FieldDefs()->Add("Region", ftString, 10);
//     ds->FieldDefs()->Add("Amount", ftFloat);
//     ds->CreateDataSet();
//     ds->AppendRecord({"North", 12.5});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace vcl {

class TMemDataSet : public TDataSet {
    VCL_CLASS(TMemDataSet, TDataSet)
public:
    explicit TMemDataSet(TComponent* owner = nullptr);
    ~TMemDataSet() override;

    // Opens the dataset without rows.
    void CreateDataSet();
    // Drops every row; an open dataset is then empty.
    void EmptyDataSet();
    // Rows held, whatever the filter.
    int StoredRowCount() const noexcept { return static_cast<int>(rows_.size()); }
    bool ReadOnly() const noexcept { return read_only_; }
    void SetReadOnly(bool value) noexcept { read_only_ = value; }
    // Makes the cursor forward-only, as a server cursor would be (only
    // while closed).
    void SetForwardOnly(bool value);

    bool GetFieldData(TField* field, void* buffer) override;
    using TDataSet::GetFieldData;
    bool GetBlobData(TField* field, std::string& value) override;
    void SetFieldData(TField* field, const void* buffer) override;
    using TDataSet::SetFieldData;
    void SetBlobData(TField* field, const std::string& value) override;
    void SetFilter(const std::string& value) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(const TFilterRecordEvent& value) override;

    static void DeclareProperties(TPropertyBuilder<TMemDataSet>& b);

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return cursor_open_; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InternalInsert() override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    bool GetCanModify() override { return !read_only_; }
    int GetRecordCount() const override;
    int GetRecNo() const override;

private:
    struct Column {
        std::string name;
        TFieldType type;
        int size;
        bool operator==(const Column&) const = default;
    };
    using Row = std::vector<Variant>;
    struct Buffer;
    static Buffer* buf(TRecordBuffer b) { return reinterpret_cast<Buffer*>(b); }

    bool accepts(int row);
    const Variant* current_value(const TField* field) const;
    void store(TField* field, Variant value);
    void refilter();

    std::vector<Column> columns_;
    std::vector<std::shared_ptr<const Row>> rows_;
    int cursor_ = -1; // -1 before the first row, rows_.size() after the last
    int filter_row_ = -1;
    bool cursor_open_ = false;
    bool read_only_ = false;
};

} // namespace vcl
