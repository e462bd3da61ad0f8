/*
 * The constructors turn an id, a name or a layout into a counted type handle by asking the type
 * engine. Each starts from or falls back to the void type, so a handle can be used without a null
 * check. A miss by id throws, while a miss by name yields the void type, which callers recognise
 * by type id 0.
 */
#include "recordtypes/type.h"

#include "common/format.h"
#include "common/singleton.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/type_engine.h"

namespace osk {

namespace {
constexpr int32_t builtin_base = 0x40000;
} // namespace

SType::SType() : rep_(vorn::PTSingleton<STypeVoid>::instance().rep_) {}

SType::SType(int32_t id) : SType() {
    if (id == 0) return;
    const int32_t lookup = id >= st_char && id <= st_string_ptr ? builtin_base + id : id;
    *this = require_type_engine().find_type_by_id(lookup);
    // Id 0 returned earlier, so a void result here can only mean that the lookup found nothing.
    if (type_id() == 0)
        throw osk_error(vorn::format_to_string("Illegal type id: %d", lookup), err_illegal_type_id);
}

SType::SType(const qualified_name& name) : SType(require_type_engine().find_type(name)) {}

SType::SType(const qualified_name* name, const SLayout& layout) : SType() {
    if (name && name->empty())
        throw registration_error("Invalid type name: " + name->str(), err_invalid_type_name);
    STypeEngine& engine = require_type_engine();
    // Held while registering, so that a failed registration destroys the type.
    const vorn::PTDirectSmartPtr<STypeRepInt> rep(new STypeRepInt(name ? *name : qualified_name(), layout));
    *this = engine.register_type(*rep);
}

SType SType::find_in_scope(const qualified_name& scope, const qualified_name& name, bool relative) {
    const bool rooted = (name.flags & qualified_name::rooted) != 0;
    const bool qualified = (name.flags & qualified_name::qualified) != 0;
    // A rooted name skips the scope, and so does a qualified one when relative is set; the latter
    // has to pass the namespace check below first.
    if (!rooted && (!qualified || !relative)) {
        qualified_name in_scope = scope;
        in_scope.qualify(name);
        if (!in_scope.empty()) {
            SType found(in_scope);
            if (found.type_id() != 0) return found;
        }
    }
    if (qualified && relative && name.namespace_part(true) != scope.namespace_part(true)) {
        throw osk_error(vorn::format_to_string("Invalid namespace qualifier <%s> in name <%s>",
                                               name.namespace_part(false).c_str(), name.str().c_str()),
                        err_namespace_qualifier);
    }
    return SType(name);
}

// The representation is passed directly because the default constructor copies from this very
// singleton, which is still being built.
STypeVoid::STypeVoid() : SType(&vorn::PTSingleton<STypeRepVoid>::instance()) {}

} // namespace osk
