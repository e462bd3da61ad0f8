// The cube feeder: records pushed into a cube without a class-library
// dataset. The feeder shows the cube's base fields as one typed record (the
// base dimensions, then the base facts as doubles), takes values field by
// field or whole records, and collects the pushed records in an engine
// dataset. Activating the cube while its feeder holds records builds the
// cube from them; the build consumes them, and the feeder is empty again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/cube/quorvel_datatypes.h"
#include "engine/core/dataset.h"
#include "recordtypes/record.h"

namespace vcl {
class TDataSet;
class TField;
} // namespace vcl

namespace Quorvelcube {

class TQuorvelCube;

class TCubeFeeder {
public:
    // Typed access to one field of the feeder's record. A kind of value the
    // field does not take raises EOLAPConversionError 122 naming the value's
    // kind and the field's kind; the field then keeps its value.
    class TFieldDescr {
    public:
        explicit TFieldDescr(void* address) noexcept : address_(address) {}
        virtual ~TFieldDescr() = default;
        TFieldDescr(const TFieldDescr&) = delete;
        TFieldDescr& operator=(const TFieldDescr&) = delete;

        virtual void assign(bool value);
        virtual void assign(int16_t value);
        virtual void assign(int32_t value);
        virtual void assign(double value);
        // length bytes of text (which need not end with a zero).
        virtual void assign(const char* text, uint32_t length);
        virtual void assign_datetime(vcl::TDateTime value);
        // The class library's conversion to the field's kind (its errors pass).
        virtual void assign(const vcl::Variant& value) = 0;
        // "String", "Boolean", "Word (Smallint)", "Integer", "Float
        // (Currency)", "DateTime", "Date" or "Time".
        virtual const char* type_name() const = 0;

    protected:
        [[noreturn]] void not_supported(const char* kind) const;
        void* address_;
    };

    virtual ~TCubeFeeder() = default;

    virtual int32_t GetFieldCount() = 0;
    // Index errors: EOLAPOutOfRange 23.
    virtual std::string GetFieldName(int32_t index) = 0;
    virtual TOLAPFieldType GetFieldType(int32_t index) = 0;
    // A string field takes size bytes of text (0: up to its zero byte);
    // any other field one value's bytes; a null value changes nothing.
    virtual void SetFieldValue(int32_t index, const void* value, uint32_t size) = 0;
    // Appends a copy of the feeder's record (which keeps its values).
    virtual void Push() = 0;
    // Appends a copy of a record of the feeder's layout.
    virtual void Push(const void* record) = 0;
    // Zero bytes throughout: numbers 0, strings none.
    virtual void ClearRecord() = 0;
    virtual void NullRecord() = 0;
    // Drops the pushed records.
    virtual void Clear() = 0;
    // Pushes every row of a dataset (EOLAPFieldError 98 when it lacks a
    // field of the feeder), converting each value to the field's kind.
    virtual void Append(vcl::TDataSet* dataset) = 0;
    virtual TFieldDescr& FieldValRefAt(int32_t index) = 0;
    virtual bool is_empty() = 0;
};

// The feeder of a cube without dimensions and base facts: every operation
// but three raises EOLAPStateError with its message (93).
class TCubeFeederEmpty : public TCubeFeeder {
public:
    explicit TCubeFeederEmpty(int32_t message) noexcept : message_(message) {}

    int32_t GetFieldCount() override { return 0; }
    std::string GetFieldName(int32_t) override { raise(); }
    TOLAPFieldType GetFieldType(int32_t) override { raise(); }
    void SetFieldValue(int32_t, const void*, uint32_t) override { raise(); }
    void Push() override { raise(); }
    void Push(const void*) override { raise(); }
    void ClearRecord() override { raise(); }
    void NullRecord() override { raise(); }
    void Clear() override {}
    void Append(vcl::TDataSet*) override { raise(); }
    TFieldDescr& FieldValRefAt(int32_t) override { raise(); }
    bool is_empty() override { return true; }

private:
    [[noreturn]] void raise() const;
    int32_t message_;
};

class TCubeFeederImpl : public TCubeFeeder {
public:
    class TBaseImplFD : public TFieldDescr {
    public:
        // Moves the current value of a dataset field into the record field.
        class TCopier {
        public:
            virtual ~TCopier() = default;
            virtual void copy() = 0;
        };

        using TFieldDescr::TFieldDescr;
        // A copier that reads the field through its typed accessor; a null
        // value gives the field's missing value (dimensions: the null
        // sentinel of numbers, facts: 0).
        virtual std::unique_ptr<TCopier> make_copier(vcl::TField* field) = 0;
        bool null_sentinel = false;
    };

    // The record: the cube's base dimensions by source name (strings as
    // string_ptr), then its base facts as doubles. EOLAPFieldError 37 for a
    // dimension without a field type.
    explicit TCubeFeederImpl(TQuorvelCube* cube);
    ~TCubeFeederImpl() override;

    int32_t GetFieldCount() override { return int32_t(descriptors_.size()); }
    std::string GetFieldName(int32_t index) override;
    TOLAPFieldType GetFieldType(int32_t index) override;
    void SetFieldValue(int32_t index, const void* value, uint32_t size) override;
    void Push() override;
    void Push(const void* record) override;
    void ClearRecord() override;
    void NullRecord() override { ClearRecord(); }
    void Clear() override;
    void Append(vcl::TDataSet* dataset) override;
    TFieldDescr& FieldValRefAt(int32_t index) override;
    bool is_empty() override { return empty_; }

    // The engine dataset of the pushed records.
    PXOLAP::Dataset& engine_dataset() { return *dataset_; }
    // The cube's build took the records out of the engine dataset.
    void consumed() noexcept { empty_ = true; }
    const osk::SType& record_type() const noexcept { return type_; }

private:
    void check_index(int32_t index, const char* method) const;

    TQuorvelCube* cube_;
    osk::SType type_;
    PXOLAP::DatasetP dataset_;
    std::vector<unsigned char> buffer_;
    osk::StructPtr record_;
    bool empty_ = true;
    std::vector<std::string> names_;
    std::vector<TOLAPFieldType> types_;
    std::vector<std::unique_ptr<TBaseImplFD>> descriptors_;
};

} // namespace Quorvelcube
