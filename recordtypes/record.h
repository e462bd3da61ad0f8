// Records and record pointers: a record is a block of bytes laid out by a
// record type; a record pointer pairs a counted type handle with the
// record's address. Also the field handles, the whole-record assignment and
// comparison, and the debug print of a record's values.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "recordtypes/type.h"
#include "recordtypes/type_rep.h"

namespace osk {

class StructRef {
public:
    explicit StructRef(const SType& type) : type_(type) {}
    virtual ~StructRef() = default;

    // Address of the record's bytes.
    virtual void* address(bool write) const = 0;

    const SType& type() const noexcept { return type_; }
    const STypeRep& rep() const noexcept { return *type_; }

protected:
    SType type_;
};

// A record for reading. The default one is the void type at a null address.
class CStructPtr : public StructRef {
public:
    CStructPtr() : StructRef(SType()) {}
    CStructPtr(const SType& type, const void* address) : StructRef(type), address_(address) {}

    void* address(bool = false) const override { return const_cast<void*>(address_); }
    const void* data() const noexcept { return address_; }

    // Initialises every field by an init_mode; mode 0 on a nullable type
    // marks all fields null at once and leaves the values alone.
    void init(uint8_t mode) const;

protected:
    const void* address_ = nullptr;
};

// A record that may be written.
class StructPtr : public CStructPtr {
public:
    StructPtr() = default;
    StructPtr(const SType& type, void* address) : CStructPtr(type, address) {}

    void* data() const noexcept { return const_cast<void*>(address_); }
    void set_address(void* address) noexcept { address_ = address; }
};

// The address of one field of a type; from null, the void type's default
// field (the null type, dimension 0).
class SFieldDesc {
public:
    SFieldDesc(const SFieldRep* field = nullptr) noexcept : field_(field ? field : &default_field()) {}

    const SFieldRep& operator*() const noexcept { return *field_; }
    const SFieldRep* operator->() const noexcept { return field_; }
    const SFieldRep* get() const noexcept { return field_; }

private:
    const SFieldRep* field_;
};

// One field of one record. The record pointer is not owned and must outlive
// the handle.
class SField {
public:
    SField();
    SField(SFieldDesc field, const CStructPtr& record) noexcept : field_(field), record_(&record) {}

    const SFieldRep& field() const noexcept { return *field_; }
    const CStructPtr& record() const noexcept { return *record_; }
    void* address() const noexcept {
        return static_cast<unsigned char*>(record_->address(true)) + field_->offset;
    }
    // True when the record's type is nullable and marks this field null.
    bool is_null() const;

    // Copies the value and null state of src into this field, converting by
    // the destination descriptor (which raises incompatible_error on a type
    // mismatch, after the null flag was cleared). A null source nulls a
    // nullable destination and zeroes any other; its value is not copied.
    SField& assign(const SField& src);

private:
    SFieldDesc field_;
    const CStructPtr* record_;
};

// "<NULL>" for a null field, "{1 2 3}" for an array other than char, the
// descriptor's print otherwise.
std::ostream& print_field(const SField& field, std::ostream& out);

// A blank, then each field as print_field prints it followed by a blank.
std::ostream& print_record(std::ostream& out, const CStructPtr& record);

// Copies one record onto another of the same structure (the same type, or
// the same structural cluster), null map included; the copy may overlap.
// Throws osk_error 2 when either type is void or unregistered and
// incompatible_error 0x403 "Attempt to assign <source> to <destination>"
// for types of different structure. mode is the init_mode for destination
// fields that no source field feeds; with whole-record copies there are none.
void assign_record(const StructPtr& dst, const CStructPtr& src, uint8_t mode = im_zero);

// Compares two records of the same structure field by field (negative, 0,
// positive), honouring the compare modifiers of the left type, of its fields
// and of the call. Null maps are not consulted. Throws incompatible_error
// 0x403 "Attempt to compare <left> with <right>" for different structures.
int compare_records(const CStructPtr& left, const CStructPtr& right, uint8_t modifiers = 0);

} // namespace osk
