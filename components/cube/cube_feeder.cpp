/*
 * Builds a record type from a cube's base dimensions and base facts, holds one record of that type
 * in a buffer and inserts it into an engine dataset once per row. Each column has a descriptor
 * that converts a value and writes it at a fixed address in the buffer. Callers set columns by
 * index and then call Push, or hand a whole dataset to Append, which binds a copier to each column
 * and pushes row by row. Names, types and descriptors share one index, dimensions first and facts
 * after them. The descriptors keep raw addresses, so the buffer must not be resized once they
 * exist.
 */
#include "components/cube/cube_feeder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "recordtypes/type_engine.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// ---- descriptors ----

void TCubeFeeder::TFieldDescr::not_supported(const char* kind) const {
    throw EOLAPConversionError(ERR_C_FLD_ASSIGN_NOT_SUP, {std::string(kind), std::string(type_name())});
}

// The base overloads refuse, so a conversion that a column type does not override raises instead
// of being dropped. The string column, for instance, takes text and variants; an int32_t assigned
// to it through the base ends here and the error names "int32_t" and "String".
void TCubeFeeder::TFieldDescr::assign(bool) {
    not_supported("bool");
}
void TCubeFeeder::TFieldDescr::assign(int16_t) {
    not_supported("int16_t");
}
void TCubeFeeder::TFieldDescr::assign(int32_t) {
    not_supported("int32_t");
}
void TCubeFeeder::TFieldDescr::assign(double) {
    not_supported("double");
}
void TCubeFeeder::TFieldDescr::assign(const char*, uint32_t) {
    not_supported("string");
}
void TCubeFeeder::TFieldDescr::assign_datetime(vcl::TDateTime) {
    not_supported("DateTime");
}

void TCubeFeederEmpty::raise() const {
    throw EOLAPStateError(message_);
}

namespace {

using TBaseImplFD = TCubeFeederImpl::TBaseImplFD;

// Copies bytes, so the address needs no alignment for T. T alone fixes how many bytes are written
// and must match the width of the column; that is why callers spell it out where the value's own
// type differs.
template <class T> void store(void* address, T value) noexcept {
    std::memcpy(address, &value, sizeof value);
}

// A double truncated toward zero to 32 bits; one beyond them is refused,
// never wrapped.
int32_t truncated(double value) {
    // The bounds are open and one beyond the int32_t range, because truncation comes afterwards:
    // 2147483647.9 passes and gives 2147483647, while 2147483648.0 is refused. Writing the test as
    // a negated "inside" also refuses NaN, for which both comparisons are false.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        throw EOLAPOutOfRange(ERR_ARG_RANGE, {vcl::TVarRec(std::to_string(value)), std::string("value"),
                                              std::string("assign()")});
    return static_cast<int32_t>(value);
}

// Hides a lambda's unnamed type behind TCopier, so that copiers of different columns fit in one
// vector. The lambdas capture the descriptor and the field as raw pointers, so a copier must not
// outlive either.
template <class F> class TypedCopier : public TBaseImplFD::TCopier {
public:
    explicit TypedCopier(F f) : f_(std::move(f)) {}
    void copy() override { f_(); }

private:
    F f_;
};

template <class F> std::unique_ptr<TBaseImplFD::TCopier> copier(F f) {
    return std::make_unique<TypedCopier<F>>(std::move(f));
}

// One byte, 0 or 1.
class TBooleanFD : public TBaseImplFD {
public:
    using TBaseImplFD::TBaseImplFD;
    void assign(bool value) override { store<uint8_t>(address_, value ? 1 : 0); }
    void assign(int16_t value) override { assign(value != 0); }
    void assign(int32_t value) override { assign(value != 0); }
    // Tests for nonzero without truncating, so 0.5 stores 1.
    void assign(double value) override { assign(value != 0.0); }
    void assign(const vcl::Variant& value) override { assign(value.AsBoolean()); }
    const char* type_name() const override { return "Boolean"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        // A null field is stored as false; null_sentinel is not consulted, so the two cannot be
        // told apart in the record.
        return copier([this, field] { assign(!field->IsNull() && field->AsBoolean()); });
    }
};

// 16 bits: the low 16 bits of wider values.
class TSmallFD : public TBaseImplFD {
public:
    // The code is used just for writing a null; the stored bits are the same for signed and
    // unsigned columns.
    TSmallFD(void* address, int8_t code) : TBaseImplFD(address), code_(code) {}
    void assign(bool value) override { assign(int16_t(value ? 1 : 0)); }
    void assign(int16_t value) override { store(address_, value); }
    void assign(int32_t value) override {
        // Going through unsigned types makes the cut well defined: -1 and 65535 both store 0xFFFF,
        // and 65536 stores 0.
        store(address_, static_cast<uint16_t>(static_cast<uint32_t>(value)));
    }
    // The range check covers 32 bits, not 16: 70000.0 passes it and is then cut to 4464.
    void assign(double value) override { assign(truncated(value)); }
    void assign(const vcl::Variant& value) override {
        const int32_t v = value.AsInteger();
        // Variants are held to the joint range of both 16-bit types, so 65536 raises here although
        // the int32_t overload would cut it to 0.
        if (v < -32768 || v > 65535) throw vcl::EVariantOverflowError("Variant overflow");
        assign(v);
    }
    const char* type_name() const override { return "Word (Smallint)"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        // A null first tries the engine's null mark. Zero is written when the column does not want
        // the mark or SetEngineNull returns false, so the field never keeps the value of the row
        // before.
        return copier([this, field] {
            if (!field->IsNull())
                assign(field->AsInteger());
            else if (!(null_sentinel && SetEngineNull(code_, address_)))
                store<int16_t>(address_, 0);
        });
    }

private:
    int8_t code_;
};

class TIntegerFD : public TBaseImplFD {
public:
    using TBaseImplFD::TBaseImplFD;
    void assign(bool value) override { store<int32_t>(address_, value ? 1 : 0); }
    void assign(int16_t value) override { store<int32_t>(address_, value); }
    void assign(int32_t value) override { store(address_, value); }
    // Fractions are dropped toward zero, so -2.7 stores -2; a value outside 32 bits raises and
    // leaves the field unchanged.
    void assign(double value) override { store(address_, truncated(value)); }
    void assign(const vcl::Variant& value) override { store(address_, value.AsInteger()); }
    const char* type_name() const override { return "Integer"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        return copier([this, field] {
            if (!field->IsNull())
                assign(field->AsInteger());
            else if (!(null_sentinel && SetEngineNull(osk::st_int32, address_)))
                store<int32_t>(address_, 0);
        });
    }
};

class TDoubleFD : public TBaseImplFD {
public:
    using TBaseImplFD::TBaseImplFD;
    void assign(bool value) override { store(address_, value ? 1.0 : 0.0); }
    void assign(int16_t value) override { store(address_, double(value)); }
    // Every int32_t has an exact double, so nothing is rounded here.
    void assign(int32_t value) override { store(address_, double(value)); }
    void assign(double value) override { store(address_, value); }
    void assign(const vcl::Variant& value) override { store(address_, value.AsDouble()); }
    const char* type_name() const override { return "Float (Currency)"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        // Fact columns have null_sentinel off, so a null measure becomes 0.0, while a null in a
        // Float dimension goes to SetEngineNull first.
        return copier([this, field] {
            if (!field->IsNull())
                assign(field->AsFloat());
            else if (!(null_sentinel && SetEngineNull(osk::st_double, address_)))
                store(address_, 0.0);
        });
    }
};

// The record field points at the descriptor's own buffer, which only grows.
class TStringFD : public TBaseImplFD {
public:
    using TBaseImplFD::TBaseImplFD;
    void assign(const char* text, uint32_t length) override {
        // The comparison includes equality to leave room for the terminator: a text of 5 bytes
        // needs a buffer of 6.
        if (length >= buffer_.size()) buffer_.resize(size_t(length) + 1);
        if (length) std::memcpy(buffer_.data(), text, length);
        buffer_[length] = '\0';
        // The pointer is stored on every assignment, since growing the buffer may have moved it.
        // The record only borrows the text, which the next assignment to this column overwrites.
        store<const char*>(address_, buffer_.data());
    }
    void assign(const vcl::Variant& value) override {
        const std::string text = value.AsString();
        assign(text.data(), uint32_t(text.size()));
    }
    const char* type_name() const override { return "String"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        return copier([this, field] {
            // A null gives an empty text, so the record gets a valid pointer to a terminator and
            // not a null pointer.
            const std::string text = field->IsNull() ? std::string() : field->AsString();
            assign(text.data(), uint32_t(text.size()));
        });
    }

private:
    std::vector<char> buffer_;
};

// Engine ticks of the whole date-time (0), its day (1) or its time (2).
class TDateTimeFD : public TBaseImplFD {
public:
    TDateTimeFD(void* address, int part) : TBaseImplFD(address), part_(part) {}
    void assign_datetime(vcl::TDateTime value) override { put(DateTimeToTicks(value)); }
    void assign(const vcl::Variant& value) override { assign_datetime(value.AsDate()); }
    const char* type_name() const override { return part_ == 1 ? "Date" : part_ == 2 ? "Time" : "DateTime"; }
    std::unique_ptr<TCopier> make_copier(vcl::TField* field) override {
        return copier([this, field] { put(DateTimeToTicks(field->AsDateTime(), field->FieldName())); });
    }

private:
    // Both assignment paths end here, so the cut to day or time is the same for variants and
    // dataset fields. Part 0 passes the ticks through unchanged.
    void put(int64_t ticks) {
        if (part_ == 1) ticks = TicksDayStart(ticks);
        if (part_ == 2) ticks = TicksTimeOfDay(ticks);
        store(address_, ticks);
    }

    int part_;
};

// The address must be the column's place in the record and outlive the descriptor. Word and
// Smallint share a class and differ in their null code; Float and Currency share one entirely.
std::unique_ptr<TBaseImplFD> make_descriptor(TOLAPFieldType type, void* address) {
    switch (type) {
    case oft_String:
        return std::make_unique<TStringFD>(address);
    case oft_Boolean:
        return std::make_unique<TBooleanFD>(address);
    case oft_Word:
        return std::make_unique<TSmallFD>(address, osk::st_uint16);
    case oft_Smallint:
        return std::make_unique<TSmallFD>(address, osk::st_int16);
    case oft_Integer:
        return std::make_unique<TIntegerFD>(address);
    case oft_Float:
    case oft_Currency:
        return std::make_unique<TDoubleFD>(address);
    case oft_DateTime:
        return std::make_unique<TDateTimeFD>(address, 0);
    case oft_Date:
        return std::make_unique<TDateTimeFD>(address, 1);
    case oft_Time:
        return std::make_unique<TDateTimeFD>(address, 2);
    default:
        throw EOLAPFieldError(ERR_FLD_UNSUPPORTED,
                              {vcl::FieldTypeName(vcl::TFieldType(type)), int32_t(type)});
    }
}

} // namespace

// ---- the feeder ----

TCubeFeederImpl::TCubeFeederImpl(TQuorvelCube* cube) : cube_(cube) {
    osk::require_type_engine();
    osk::SLayout layout;
    // One column per source field: a second base field on the same source is
    // the data cursor's error, not the record type's.
    const auto add_name = [this](const std::string& name) {
        // Dimensions and facts go into the same list, so a fact whose source is already fed by a
        // dimension is refused too.
        if (std::find(names_.begin(), names_.end(), name) != names_.end())
            throw EOLAPFieldError(ERR_C_BASE_FIELD_DUPLICATE, {name});
        names_.push_back(name);
    };
    // Derived dimensions come from their source; only base ones are fed.
    for (int i = 0; i < cube->Dims()->Count(); ++i) {
        TCubeDim* dim = cube->Dims()->Items(i);
        // Skipped dimensions take no column, so a column index is not a dimension index: with base
        // A, derived B and base C, column 1 is C.
        if (!dim->IsBase()) continue;
        const TOLAPFieldType type = dim->get_field_type();
        if (type == oft_None || type > oft_Time)
            throw EOLAPFieldError(ERR_FLD_UNSUPPORTED,
                                  {vcl::FieldTypeName(vcl::TFieldType(type)), int32_t(type)});
        add_name(dim->get_sourcename());
        types_.push_back(type);
        // A string column holds a pointer to text, not the characters, which keeps the record size
        // fixed.
        layout.emplace_back(type == oft_String ? int8_t(osk::st_string_ptr) : EngineScalarType(type), 0, 0,
                            dim->get_sourcename());
    }
    // Taken before the facts are added, this count marks where the fact columns start.
    const size_t dimensions = names_.size();
    for (int i = 0; i < cube->BaseFacts()->Count(); ++i) {
        TCubeBaseFact* fact = cube->BaseFacts()->Items(i);
        add_name(fact->get_sourcename());
        // Facts are fed as doubles whatever their source type is; this type and the layout entry
        // below must agree, as the descriptor is chosen from the one and writes into the other.
        types_.push_back(oft_Float);
        layout.emplace_back(osk::st_double, 0, 0, fact->get_sourcename());
    }
    EngineCall([&] {
        type_ = osk::SType(nullptr, layout);
        dataset_ = PXOLAP::DatasetP(new PXOLAP::Dataset(type_));
    });
    // The size is known only once the type is built. The record and the descriptors below take
    // addresses inside this buffer, so it is filled and cleared in place from here on.
    buffer_.assign(size_t(type_->record_size()), 0);
    record_ = osk::StructPtr(type_, buffer_.data());
    for (size_t i = 0; i < names_.size(); ++i) {
        void* address = buffer_.data() + type_->field(int32_t(i)).offset;
        descriptors_.push_back(make_descriptor(types_[i], address));
        // Only dimension columns may receive the engine's null mark; facts fall back to zero.
        descriptors_.back()->null_sentinel = i < dimensions;
    }
}

TCubeFeederImpl::~TCubeFeederImpl() = default;

// The index-taking methods call this first, which makes their later casts and lookups valid. The
// method text only names the caller in the error.
void TCubeFeederImpl::check_index(int32_t index, const char* method) const {
    if (index < 0 || size_t(index) >= descriptors_.size())
        throw EOLAPOutOfRange(ERR_ARG_RANGE,
                              {std::to_string(index), std::string("Field index"), std::string(method)});
}

std::string TCubeFeederImpl::GetFieldName(int32_t index) {
    check_index(index, "GetFieldName()");
    return names_[size_t(index)];
}

TOLAPFieldType TCubeFeederImpl::GetFieldType(int32_t index) {
    check_index(index, "GetFieldType()");
    return types_[size_t(index)];
}

// Writes through the reference change the shared record and count for the next Push, not for rows
// already inserted.
TCubeFeeder::TFieldDescr& TCubeFeederImpl::FieldValRefAt(int32_t index) {
    check_index(index, "FieldValRefAt()");
    return *descriptors_[size_t(index)];
}

void TCubeFeederImpl::SetFieldValue(int32_t index, const void* value, uint32_t size) {
    check_index(index, "SetFieldValue()");
    // A null value leaves the column as it is, so it may still hold what the previous row put
    // there.
    if (!value) return;
    const osk::SFieldRep& field = type_->field(index);
    if (field.desc->scalar_id() == osk::st_string_ptr) {
        const char* text = static_cast<const char*>(value);
        // Size 0 means zero-terminated text and the length is measured. Going through the
        // descriptor copies the text, so the caller's memory may be released afterwards.
        descriptors_[size_t(index)]->assign(text, size ? size : uint32_t(std::strlen(text)));
        return;
    }
    // No conversion takes place and size is ignored: value must point to as many bytes as the
    // column is wide, already in its stored form, such as an 8-byte double for a fact.
    std::memcpy(buffer_.data() + field.offset, value, size_t(field.desc->size()));
}

// The record is not cleared after the insert, so a column that is not set again repeats its value
// in the next row. The flag changes only after the insert succeeds.
void TCubeFeederImpl::Push() {
    EngineCall([&] { dataset_->insert(record_); });
    empty_ = false;
}

// Bypasses the buffer and the descriptors: the caller's memory must already have this feeder's
// record layout, with string columns holding pointers to text.
void TCubeFeederImpl::Push(const void* record) {
    EngineCall([&] { dataset_->insert_record(osk::CStructPtr(type_, record)); });
    empty_ = false;
}

void TCubeFeederImpl::ClearRecord() {
    // String columns become null pointers here; the text buffers of their descriptors are left
    // alone.
    std::memset(buffer_.data(), 0, buffer_.size());
}

// Drops the inserted rows but not the current record. The flag is set last, so a clear that fails
// is tried again on the next call.
void TCubeFeederImpl::Clear() {
    if (empty_) return;
    EngineCall([&] { dataset_->clear(); });
    empty_ = true;
}

void TCubeFeederImpl::Append(vcl::TDataSet* dataset) {
    if (!dataset) NullArgument();
    ClearRecord();
    // A dataset that already has field objects is not opened here, so its caller must have done
    // that. One without fields is opened, and closed again at the end if it was not active before.
    const bool opens = dataset->FieldCount() == 0;
    const bool was_active = dataset->Active();
    dataset->DisableControls();
    // Runs on both ways out. An error from Close is swallowed so that EnableControls still
    // balances DisableControls and, after a failure, the first exception is the one that reaches
    // the caller.
    auto restore = [&] {
        try {
            if (opens && !was_active) dataset->Close();
        } catch (...) {
        }
        dataset->EnableControls();
    };
    try {
        if (opens) dataset->Open();
        // Fields are looked up once, not per row, and a missing column raises before any row is
        // pushed.
        std::vector<std::unique_ptr<TBaseImplFD::TCopier>> copiers;
        for (size_t i = 0; i < descriptors_.size(); ++i) {
            vcl::TField* field = dataset->FindField(names_[i]);
            if (!field) throw EOLAPFieldError(ERR_C_BASE_FIELD_NOT_FOUND, {names_[i], dataset->Name()});
            copiers.push_back(descriptors_[i]->make_copier(field));
        }
        // Reading starts at the first row wherever the cursor stood, and the cursor is left at the
        // end. If a row fails, the rows pushed before it stay in the engine dataset.
        for (dataset->First(); !dataset->Eof(); dataset->Next()) {
            for (auto& c : copiers) c->copy();
            Push();
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

} // namespace Quorvelcube
