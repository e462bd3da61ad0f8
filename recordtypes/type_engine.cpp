/*
 * The registry hands out ids, files types by name and by id, and groups those of equal layout in
 * clusters. Registration runs through register_type, which picks the id, then the cluster, and
 * writes both into the type; unregister_type takes them out again when a type dies. The name table
 * holds counted handles and the id table bare pointers, so only named types are kept alive here.
 * The start of the code controls the lifetime of the single engine, which is never created again
 * after its destruction.
 */
#include "recordtypes/type_engine.h"

#include "common/format.h"
#include "common/hash.h"
#include "common/singleton.h"
#include "recordtypes/null_type.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/record.h"

namespace osk {

namespace {

std::atomic<STypeEngine*> engine_pointer{nullptr};
// A null engine_pointer can mean not yet created or already destroyed; this flag tells the two
// apart.
std::atomic<bool> engine_destroyed{false};

// Created once, after the void objects, so that exit processing destroys the
// engine before them.
struct engine_holder {
    engine_holder() {
        vorn::PTSingleton<SNullType>::instance();
        vorn::PTSingleton<STypeVoid>::instance();
        vorn::PTSingleton<SFieldDesc>::instance();
        vorn::PTSingleton<CStructPtr>::instance();
        vorn::PTSingleton<SField>::instance();
        engine_pointer.store(new STypeEngine, std::memory_order_release);
    }
    ~engine_holder() { destroy_type_engine(); }
};

const bool engine_created_at_startup = (create_type_engine(), true);

// Each typespace spans 1 << 18 = 0x40000 ids. Numbers within it run from 1 to 0x3FFFF, so the
// first one ends at 0x7FFFF, just below the next base 0x80000.
constexpr int32_t typespace_id_shift = 18;

} // namespace

STypeEngine* type_engine() noexcept {
    return engine_pointer.load(std::memory_order_acquire);
}

void create_type_engine() {
    // The local static makes the creation happen once, even with concurrent callers, and puts the
    // destruction into exit processing.
    static engine_holder holder;
}

void destroy_type_engine() {
    STypeEngine* engine = engine_pointer.load(std::memory_order_acquire);
    if (!engine) return;
    // The flag is set before the delete so that nothing recreates the engine. The pointer is
    // cleared only afterwards, so type_engine() still returns the engine while its destructor
    // releases the types.
    engine_destroyed.store(true, std::memory_order_release);
    delete engine;
    engine_pointer.store(nullptr, std::memory_order_release);
}

STypeEngine& require_type_engine() {
    if (STypeEngine* engine = type_engine()) return *engine;
    if (!engine_destroyed.load(std::memory_order_acquire)) create_type_engine();
    if (STypeEngine* engine = type_engine()) return *engine;
    throw osk_error(error_text(err_common), err_common);
}

// A type with flags 0 and one field of scalar id 4, no modifiers and dimension 1 gives {0, 1, 4,
// 0, 1}. Field names are left out, so types that differ only in these share a cluster.
std::vector<int32_t> structure_signature(const STypeRep& type) {
    std::vector<int32_t> s;
    s.reserve(2 + 3 * static_cast<size_t>(type.field_count()));
    s.push_back(static_cast<int32_t>(type.flags()));
    s.push_back(type.field_count());
    for (int32_t i = 0; i < type.field_count(); ++i) {
        const SFieldRep& f = type.field(i);
        const uint8_t id = f.desc->scalar_id();
        if (id == st_null) break;
        // Cluster keys are negative and scalar ids are not, so a nested record cannot be mistaken
        // for a scalar. The nested type must have its key already, which it gets on registration.
        s.push_back(id == st_struct ? static_cast<const STypeRep*>(f.desc)->cluster_key : id);
        s.push_back(static_cast<int32_t>(f.flags & 0x7));
        s.push_back(f.dim);
    }
    return s;
}

size_t STypeEngine::signature_hash::operator()(const std::vector<int32_t>& s) const noexcept {
    return vorn::mem_hash(s.data(), s.size() * sizeof(int32_t));
}

STypeEngine::STypeEngine() = default;

STypeEngine::~STypeEngine() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    state_ |= shutting_down;
    // Releasing the name entries destroys every type nobody else holds;
    // while shutting down, no type touches the tables on its way out.
    types_by_name_.clear();
    types_by_id_.clear();
    cluster_keys_.clear();
    clusters_.clear();
    typespaces_.clear();
}

void STypeEngine::register_builtin_types() {
    if (builtin_registered_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (builtin_registered_.load(std::memory_order_relaxed)) return;
    // Set before the loop because each type built there comes back through register_type into this
    // method, which must then return at once. Another thread that sees the flag early still waits
    // for the lock its caller takes next.
    builtin_registered_.store(true, std::memory_order_release);
    // The ascending order matters: the ids become 0x40000 + k, which the lookup of a scalar id
    // relies on. The local handle ends with each pass, and the name table keeps the type alive.
    for (int8_t k = st_char; k <= st_string_ptr; ++k) {
        SLayout layout;
        layout.emplace_back(k, k == st_char ? static_cast<int32_t>(0xFFFFFF00) : 0, 0u, "data");
        const qualified_name name(scalar_type_name(k));
        SType type(&name, layout);
    }
}

SType STypeEngine::register_type(STypeRepInt& rep) {
    register_builtin_types();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (rep.flags_ & STypeRep::unnamed) {
        // Unnamed ids must stay below the first typespace's range.
        if (unnamed_sequence_ >= ids_per_typespace)
            throw registration_error(error_text(err_typespace_full), err_typespace_full);
        rep.id_ = ++unnamed_sequence_;
    } else {
        // The name is claimed first with an entry that still holds the void type; a duplicate
        // throws before any table has changed.
        const auto [it, inserted] = types_by_name_.try_emplace(rep.name_.encoded);
        if (!inserted)
            throw registration_error(
                vorn::format_to_string("Type <%s> is already registered", rep.name_.str().c_str()),
                err_already_registered);
        typedef_type& entry = it->second;
        entry.name = rep.name_;
        STypespace* space;
        try {
            space = typespace_of(rep.name_).get();
            // A full typespace refuses the name rather than hand out an id twice.
            if (space->counter >= static_cast<uint32_t>(ids_per_typespace))
                throw registration_error(error_text(err_typespace_full), err_typespace_full);
        } catch (...) {
            // Without this the claimed name would stay behind with the void type and block a later
            // registration.
            types_by_name_.erase(it);
            throw;
        }
        // This handle is the reference that keeps a named type alive after its callers have
        // dropped theirs.
        entry.type = SType(&rep);
        entry.space = space;
        // The list stores the address of the map entry, which stays valid because an unordered_map
        // does not move its elements when it grows.
        space->types.push_front(&entry);
        entry.position = space->types.begin();
        ++space->counter;
        rep.id_ = space->base + static_cast<int32_t>(space->counter);
    }
    types_by_id_[rep.id_] = &rep;
    SCluster& cluster = cluster_of(rep);
    ++cluster.members;
    rep.cluster_ = &cluster;
    rep.cluster_key = cluster.key;
    return SType(&rep);
}

STypespaceP& STypeEngine::typespace_of(const qualified_name& name) {
    // The root typespace is created before any other so that it takes slot 0 and base 0x40000,
    // whichever namespace is asked for first.
    if (typespaces_.empty()) {
        const qualified_name root("", qualified_name::accept_namespace | qualified_name::namespace_name);
        const int32_t base = allocate_typespace_base();
        typespaces_.emplace(root, STypespaceP(new STypespace(root, base)));
    }
    const qualified_name ns(name.namespace_part(true), qualified_name::encoded_form);
    STypespaceP& space = typespaces_[ns];
    if (!space) {
        const int32_t base = allocate_typespace_base();
        space = new STypespace(ns, base);
    }
    return space;
}

int32_t STypeEngine::allocate_typespace_base() {
    if (slots_taken_ >= typespace_slots)
        throw registration_error(error_text(err_too_many_typespaces), err_too_many_typespaces);
    // Slots are never given back during a run, so they are taken in order.
    const int32_t slot = slots_taken_++;
    // Slot 0 gives 0x40000 and the last slot, 4093, gives 0x3FF80000, so even the highest id fits
    // an int32_t.
    return (slot + 1) << typespace_id_shift;
}

SCluster& STypeEngine::cluster_of(const STypeRep& rep) {
    std::vector<int32_t> signature = structure_signature(rep);
    const auto found = clusters_.find(signature);
    if (found != clusters_.end()) return cluster_keys_.at(found->second);
    // Keys count down from -1 and are not reused after a cluster is dropped.
    const int32_t key = --cluster_key_counter_;
    clusters_.emplace(signature, key);
    SCluster& cluster = cluster_keys_[key];
    cluster.key = key;
    cluster.signature = std::move(signature);
    return cluster;
}

void STypeEngine::drop_cluster(SCluster& cluster) {
    // The cluster lives inside cluster_keys_, so its signature has to be used before the second
    // erase destroys it.
    clusters_.erase(cluster.signature);
    cluster_keys_.erase(cluster.key);
}

void STypeEngine::unregister_type(STypeRepInt& rep) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // During shutdown the tables are being cleared, and erasing from them here would interfere
    // with that.
    if (is_shutting_down()) return;
    if (rep.cluster_) {
        SCluster* cluster = rep.cluster_;
        rep.cluster_ = nullptr;
        if (--cluster->members == 0) drop_cluster(*cluster);
    }
    if (rep.id_ != 0) {
        const auto it = types_by_id_.find(rep.id_);
        // The entry is removed only if it still points to this very type.
        if (it != types_by_id_.end() && it->second == &rep) types_by_id_.erase(it);
    }
}

SType STypeEngine::find_type(const qualified_name& name) {
    if (name.empty()) throw osk_error(error_text(err_invalid_type_name), err_invalid_type_name);
    register_builtin_types();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const auto it = types_by_name_.find(name.encoded);
    if (it == types_by_name_.end()) return SType();
    return it->second.type;
}

SType STypeEngine::find_type_by_id(int32_t id) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    register_builtin_types();
    const auto it = types_by_id_.find(id);
    // A type whose count already reached zero is being destroyed: it is gone.
    if (it == types_by_id_.end() || !it->second->counter().inc_if_nonzero()) return SType();
    // The check above took one reference and the handle takes another. Releasing the first leaves
    // just the handle's own: a count of 1 goes to 2, 3 and back to 2.
    SType type(it->second);
    vorn::release(it->second);
    return type;
}

} // namespace osk
