// The numbered facts of one hypercube (0 to 254) and the fact sets over
// them. The registry creates the fact kinds, gives each fact a cache line
// that facts with equal cache-line keys share, records who depends on whom,
// and removes or moves facts while fact sets and dependent facts stay
// consistent: a fact removed while still used leaves a placeholder
// (DummyFact), facts that depend on a placeholder are failed, and the marks
// are lifted once a real fact takes the placeholder's number.
//
// When an add operation throws, nothing is registered and no number is
// taken. Used on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/bitarray.h"
#include "common/hashtable.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/cache_line_key.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/hypercube.h"

namespace PXOLAP {

class CompiledFormula;
class FactSet;

// 0x40004 "The fact '%d' does not exist".
[[noreturn]] void throw_fact_does_not_exist(int32_t n);

class FactsRegistry : public vorn::PRefCounted {
public:
    static constexpr int32_t max_facts = FactDescriptor::max_facts;

    explicit FactsRegistry(HyperCube* cube);
    ~FactsRegistry() override;
    FactsRegistry(const FactsRegistry&) = delete;
    FactsRegistry& operator=(const FactsRegistry&) = delete;

    // The descriptor of fact n; null for an empty slot or a number outside
    // the slots.
    FactDescriptor* descriptor(int32_t n) const noexcept {
        return n >= 0 && size_t(n) < slots.size() ? slots[size_t(n)].get() : nullptr;
    }
    int32_t slot_count() const noexcept { return int32_t(slots.size()); }

    // The first empty slot, or the slot count. limits_error 0x1000001 "The
    // OLAP engine doesn't support more than 255 facts per cube" when 255
    // slots are occupied.
    int32_t next_fact_number() const;
    // Puts a new descriptor into the slot of its number with its cache line
    // and dependencies; returns it.
    FactDescriptor* register_fact(FactDescriptor* descriptor);

    // A cached basic fact over a cube fact column (0x40004 "The number of
    // fact '%d' is out of range for the cube" for a column the cube does not
    // have); per_dimension may be null.
    FactDescriptor* add_basic_fact(int32_t column, uint32_t aggregator, const aggregator_spec_t* per_dimension);
    // By modifier code: 0 a reference, 1 a rank (descending with flag 0x2),
    // 2 a count fact with span mode flags & 0xC (no source), 3 to 12 a
    // modified fact. The source must exist for every code but 2.
    FactDescriptor* add_modified_fact(int32_t source, uint32_t code, uint32_t flags);
    FactDescriptor* add_rank_fact(int32_t source, bool descending);
    // Every argument must name an existing fact.
    FactDescriptor* add_calculated_fact(Algorithm* algorithm, std::span<const int32_t> arguments, bool cached);
    // A negative argument stands for no fact and is no dependency; the
    // others must name existing facts.
    FactDescriptor* new_calculated_fact(Algorithm* algorithm, std::span<const int32_t> arguments, bool cached);

    // A cached calculated fact whose algorithm runs `formula` over the
    // arguments (fact numbers, or ~d for dimension d); the fact depends on
    // its fact arguments. Throws as check_formula_arguments (formula
    // calculator) before anything is registered.
    FactDescriptor* add_formula_fact(CompiledFormula* formula, std::span<const int32_t> arguments);

    // Empties slot n and returns true, or, while other facts or a fact set
    // use fact n, leaves a placeholder under its number and returns false.
    // 0x40004 when n names no fact.
    bool remove_fact(int32_t n);
    // Moves fact s to number t, replacing whatever stood there; returns it.
    // 0x40004 for s naming no fact or t beyond the slots; 0x2000F when fact
    // s is in use in a fact set or has dependents; 0x2000E when fact s
    // depends on fact t. Nothing changes before these checks pass.
    FactDescriptor* substitute_fact(int32_t t, int32_t s);

    // The fact's cost plus, dependency by dependency while the sum is below
    // 127, their total costs.
    int32_t total_cost(int32_t n) const;
    // Some fact set over the registry has fact n in use.
    bool any_factset_uses(int32_t n) const noexcept;

    // A key's last release: takes it out of the table and frees its line.
    void release_key(CacheLineKey* key) noexcept;

    HyperCubeP cube;
    // Occupied slots, placeholders included.
    int32_t fact_count = 0;
    vorn::hashtable<CacheLineKey*, int32_t, cache_line_key_hash, cache_line_key_equal> key_table;
    // A set bit: the cache-line number is free.
    vorn::bitarray free_lines;
    // Indexed by fact number; empty slots hold null.
    std::vector<FactDescriptorP> slots;
    // The fact sets over this registry, in order of creation; each set
    // enters and leaves this list itself.
    std::vector<FactSet*> fact_sets;

private:
    FactDescriptor& existing(int32_t n) const;
    FactDescriptor* add(FactDescriptor* created);
    void replace_by_placeholder(FactDescriptor& fact);
    void revalidate();
};

} // namespace PXOLAP
