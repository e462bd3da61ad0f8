// Type handles: the counted value through which the system names a record
// type. A handle is never empty: where no type is found it holds the void
// type (type id 0, no fields, record size 0).
#pragma once

#include <cstdint>

#include "recordtypes/qualified_name.h"
#include "recordtypes/type_rep.h"

namespace osk {

class SType {
public:
    // The void type.
    SType();
    // The type of a registered id; scalar ids 1..17 give the built-in
    // single-field type of that scalar (id + 0x40000), 0 the void type.
    // Throws osk_error 3 "Illegal type id: %d" for an id not registered.
    explicit SType(int32_t id);
    // The type registered under that name, or the void type. Throws
    // osk_error 0x102 for a name without a final name.
    explicit SType(const qualified_name& name);
    // Builds and registers a new record type; unnamed when name is null.
    // Throws registration_error (0x102 for a name without a final name,
    // the build's and the registration's errors); nothing stays registered
    // when it throws.
    SType(const qualified_name* name, const SLayout& layout);

    // A name as seen from inside the namespace of the type name scope: an
    // unqualified name is tried in the scope's namespace first, then by
    // itself. With relative, a qualified name must name the scope's own
    // namespace (osk_error 4 otherwise).
    static SType find_in_scope(const qualified_name& scope, const qualified_name& name, bool relative);

    STypeRep* get() const noexcept { return rep_.get(); }
    STypeRep* operator->() const noexcept { return rep_.get(); }
    STypeRep& operator*() const noexcept { return *rep_; }
    int32_t type_id() const noexcept { return rep_->type_id(); }

    friend bool operator==(const SType& a, const SType& b) noexcept { return a.rep_ == b.rep_; }

protected:
    // Takes a new reference to rep (never null).
    explicit SType(STypeRep* rep) noexcept : rep_(rep) {}

private:
    friend class STypeEngine;
    STypeRepP rep_;
};

// The handle of the void type: PTSingleton<STypeVoid>::instance().
class STypeVoid : public SType {
public:
    STypeVoid();
};

} // namespace osk
