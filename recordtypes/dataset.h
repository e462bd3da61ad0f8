// RZVDataSet: the abstract source and sink of typed records through which
// rows reach the engine. Readers call seek(0) once, then move(1) and, while
// it returns 0, current_record(); writers call insert_record once per row.
//
// The entry points move, seek and insert_record turn an RZVXError into its
// code when the error_codes flag is set; other errors always propagate.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/library_info.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "recordtypes/record.h"
#include "recordtypes/type.h"

class RZVXError : public std::runtime_error {
public:
    RZVXError(const std::string& message, int32_t code) : std::runtime_error(message), code_(code) {}
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

class RZVDataSet : public vorn::PRefCounted {
public:
    enum : uint32_t { error_codes = 0x1 };
    static constexpr int32_t unsupported_code = -1000;

    // An opaque cursor position.
    struct cursor_pos {
        std::array<unsigned char, 16> bytes{};
    };

    // Moves by distance records: 0 on a record, negative off the records (a
    // positive result of move_by also counts as off).
    int move(int distance);
    // -1 last record, 0 before the first, 1 first record.
    int seek(int where);
    // Inserts record; with a null address, the dataset's own record buffer
    // (allocated on first use, record size of the dataset's type).
    int insert_record(const osk::CStructPtr& record);

    // Throws RZVXError -1000 "Error -1000 in the dataset <operation>.".
    [[noreturn]] static void raise_unsupported(const char* operation);

    // Writes the name, ":<", the dataset's address and ">".
    virtual std::ostream& print(std::ostream& out);
    virtual int move_by(int distance) = 0;
    virtual int position(int where) = 0;
    virtual void* current_record() = 0;
    virtual cursor_pos getpos();
    virtual int setpos(const cursor_pos& pos);
    virtual int insert(const osk::CStructPtr& record);
    virtual int remove();
    virtual int update();
    // -1: not available.
    virtual int record_count();

    const osk::SType& type() const noexcept { return record_.type(); }
    const osk::StructPtr& own_record() const noexcept { return record_; }
    // The dataset's own record with its buffer, allocated on first use
    // (record size of the type; none for the void type), for writers that
    // fill the record in place before inserting it.
    const osk::StructPtr& record_buffer();
    const std::string& name() const noexcept { return name_; }
    int32_t field_count() const noexcept { return field_count_; }

    uint32_t flags = 0;  // error_codes; the other bits belong to derived classes
    uint32_t flags2 = 0; // for derived classes

protected:
    RZVDataSet(const osk::SType& type, std::string name);
    ~RZVDataSet() override;

private:
    template <class F> int guarded(F&& call);

    std::string name_;
    std::unique_ptr<unsigned char[]> buffer_;
    osk::StructPtr record_;
    int32_t field_count_;
};

using RZVDSCursor = vorn::PTDirectSmartPtr<RZVDataSet>;

// The print line, then every record through osk::print_record, one a line.
std::ostream& operator<<(std::ostream& out, RZVDataSet& dataset);

// The dataset library's record: "rzvds", 1.0.11.0.
const vorn::library_record& rzv_library_info() noexcept;
