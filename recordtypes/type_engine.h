// The process-wide registry of record types.
//
// A named type is filed under its qualified name, listed in the typespace of
// its namespace and numbered from that typespace's id range
// ((slot + 1) * 0x40000 + n); an unnamed type gets the next sequence id (1,
// 2, ...). Every registered type sits in the structural cluster of its
// layout. Named types live until the engine is destroyed at exit; unnamed
// types leave the registry when their last handle goes.
//
// One recursive lock guards every table; it is held by each registration and
// lookup and while a type is destroyed. The engine is created during static
// initialisation, after the void objects, and destroyed at exit before them;
// a type released after that touches no engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "recordtypes/qualified_name.h"
#include "recordtypes/scalar_desc.h"
#include "recordtypes/type.h"
#include "recordtypes/type_rep.h"

namespace osk {

class STypespace;
struct typedef_type;

using typeref_type = typedef_type*;

// The name-table entry of a registered type.
struct typedef_type {
    qualified_name name;
    STypespace* space = nullptr; // not counted
    std::list<typeref_type>::iterator position;
    SType type; // the void type until registration completes
};

// The types registered in one namespace and the ids handed out there.
class STypespace : public vorn::PRefCounted {
public:
    STypespace(const qualified_name& name, int32_t base) : name(name), base(base) {}

    qualified_name name;           // empty for the root typespace
    int32_t base;                  // first id: (slot + 1) << 18
    std::list<typeref_type> types; // newest first
    uint32_t counter = 0;          // ids handed out, at most 0x3FFFF
};
using STypespaceP = vorn::PTDirectSmartPtr<STypespace>;

// Types of one record layout share a cluster and its key (-1, -2, ...).
struct SCluster {
    int32_t key = 0;
    int32_t members = 0;
    std::vector<int32_t> signature;
};

// The words that decide whether two types have the same layout: the type's
// flags and field count, then per field its scalar id (or the nested type's
// cluster key), its compare modifiers (flags & 7) and its dimension, up to
// the first field of the null type.
std::vector<int32_t> structure_signature(const STypeRep& type);

class STypeEngine : public SScalarDescSet {
public:
    enum : uint32_t { shutting_down = 0x2 };
    static constexpr int32_t typespace_slots = 4094;
    static constexpr int32_t ids_per_typespace = 0x3FFFF;

    STypeEngine();
    ~STypeEngine();
    STypeEngine(const STypeEngine&) = delete;
    STypeEngine& operator=(const STypeEngine&) = delete;

    // Registers a type just built (the caller holds a reference). Throws
    // registration_error 0x301 (name taken), 0x307 (no typespace slot
    // left), 0x308 (ids of the typespace, or unnamed ids, exhausted); a
    // failed registration leaves every table as it was.
    SType register_type(STypeRepInt& rep);
    // The void type when absent; osk_error 0x102 for an empty name.
    SType find_type(const qualified_name& name);
    SType find_type_by_id(int32_t id);
    // Called by a type's destructor, with the lock held.
    void unregister_type(STypeRepInt& rep);
    // Registers the single-field types "char" .. "string_ptr" (ids 0x40001
    // .. 0x40011) once.
    void register_builtin_types();

    std::recursive_mutex& mutex() noexcept { return mutex_; }
    bool is_shutting_down() const noexcept { return (state_ & shutting_down) != 0; }

private:
    STypespaceP& typespace_of(const qualified_name& name);
    int32_t allocate_typespace_base();
    SCluster& cluster_of(const STypeRep& rep);
    void drop_cluster(SCluster& cluster);

    struct signature_hash {
        size_t operator()(const std::vector<int32_t>& s) const noexcept;
    };

    std::recursive_mutex mutex_;
    uint32_t state_ = 0;
    int32_t slots_taken_ = 0;
    std::map<qualified_name, STypespaceP> typespaces_;
    std::unordered_map<std::vector<int32_t>, int32_t, signature_hash> clusters_; // signature -> key
    std::unordered_map<int32_t, SCluster> cluster_keys_;
    std::unordered_map<int32_t, STypeRepInt*> types_by_id_;       // not counted
    std::unordered_map<std::string, typedef_type> types_by_name_; // by encoded name; counted
    int32_t unnamed_sequence_ = 0;
    int32_t cluster_key_counter_ = 0;
    std::atomic<bool> builtin_registered_{false};
};

// The engine, or null before it is created and after it is destroyed.
STypeEngine* type_engine() noexcept;
// Creates the engine (and first the void objects) unless it was created
// already; runs during static initialisation.
void create_type_engine();
// Destroys the engine and every named type; runs at exit. Nothing creates
// the engine again afterwards.
void destroy_type_engine();
// The engine, created when needed. Throws osk_error 0 once it was destroyed.
STypeEngine& require_type_engine();

} // namespace osk
