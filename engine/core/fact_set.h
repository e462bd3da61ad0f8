// Fact sets: which facts of a registry are in use for one consumer, and the
// clients (permutations, slices) that keep cache lines for them.
//
// Switching a fact on puts it and every fact it is computed from into use;
// the set then tells its clients, once per change, which facts entered or
// left it. Readers check that a fact is in use before they read it at a
// point of the set's permutations (throw_no_fact_in_factset otherwise).
#pragma once

#include <cstdint>

#include "common/dlist.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"

namespace PXOLAP {

class FactsRegistry;

class FactSet : public vorn::PRefCounted {
public:
    static constexpr int32_t max_facts = 255;

    // A position over 255 signed 16-bit entries (use counters or change
    // flags); advancing moves to the next non-zero entry, the end is 255.
    class iterator {
    public:
        iterator(const int16_t* entries, int32_t position) noexcept : entries(entries), position(position) {}
        int32_t operator*() const noexcept { return position; }
        iterator& operator++() noexcept {
            while (++position < max_facts && entries[position] == 0) {
            }
            if (position > max_facts) position = max_facts;
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.position == b.position;
        }

        const int16_t* entries;
        int32_t position;
    };
    // The first non-zero entry of an array (end when none).
    static iterator first_of(const int16_t* entries) noexcept { return ++iterator(entries, -1); }

    // A consumer of a fact set. It is told once per change of the facts in
    // use which facts entered or left the set.
    class Client : public vorn::PDList::Node {
    public:
        Client() noexcept = default;
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;
        // Leaves the set's client list and releases the set.
        ~Client() override;

        // switched_on: the facts in [first, last) entered the set, else they
        // left it.
        virtual void facts_changed(bool switched_on, iterator first, iterator last) = 0;

        // Binds the client to `set` (joining the end of its client list and
        // being told at once of every fact in use) or, with null, unbinds
        // it. Binding to the current set does nothing.
        void attach(FactSet* set);

        FactSet* fact_set() const noexcept { return set.get(); }

        vorn::PTDirectSmartPtr<FactSet> set;
        int32_t seen_generation = 0;
    };

    // Throws std::runtime_error for a null registry.
    explicit FactSet(FactsRegistry* registry);
    // Leaves the registry's list; unlinks clients still listed without
    // telling them.
    ~FactSet() override;
    FactSet(const FactSet&) = delete;
    FactSet& operator=(const FactSet&) = delete;

    // Switches fact n on or off, with every fact it depends on; false when
    // it already is in that state. The clients are told when the facts in
    // use change; their errors pass through, leaving the counters changed.
    // 0x40004 "The fact '%d' does not exist" when n names no fact.
    bool activate(int32_t n, bool on);
    bool switched_on(int32_t fact) const noexcept {
        return fact >= 0 && fact < max_facts && use_counters[fact] >= 1;
    }
    // The largest total cost (FactsRegistry::total_cost) among the facts in
    // use, stopping at 127; -1 for an empty set. Kept until the facts in use
    // change.
    int32_t max_cost();

    bool in_use(int32_t fact) const noexcept {
        return fact >= 0 && fact < max_facts && use_counters[fact] != 0;
    }
    // Whether a fact in use occupies cache line `line`; lines of 255 and
    // above count as free.
    bool line_in_use(int32_t line) const noexcept {
        return line >= 0 && line < max_facts && cacheline_counters[line] != 0;
    }
    iterator begin() const noexcept { return first_of(use_counters); }
    iterator end() const noexcept { return iterator(use_counters, max_facts); }

    // Starts a new generation and tells every client not yet told of it
    // that the facts flagged in `changes` (255 entries) entered or left.
    void notify_clients(bool switched_on, const int16_t* changes);

    vorn::PTDirectSmartPtr<FactsRegistry> registry;
    vorn::PDList clients;
    // Per fact: how many uses keep it in the set; positive when it is
    // switched on itself, negative when only other facts use it.
    int16_t use_counters[max_facts] = {};
    int32_t in_use_count = 0;
    // Per cache line: how many facts in use have it (modulo 256).
    uint8_t cacheline_counters[256] = {};
    int32_t maximum_cost = -1;
    int32_t generation = 0;
};

using FactSetClient = FactSet::Client;

// 0x40004 "There is no fact number '%d' in the factset".
[[noreturn]] void throw_no_fact_in_factset(int32_t n);

} // namespace PXOLAP
