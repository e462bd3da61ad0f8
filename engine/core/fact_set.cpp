/*
 * Counts, per fact, the uses that keep it in a set and tells the set's clients when facts enter or
 * leave. Activating a fact adjusts the counters of its whole dependency closure, collects those
 * that moved from or to zero, and hands them to notify_clients, which starts a new generation. The
 * hash and equality of cache line keys are here too.
 */
#include "engine/core/fact_set.h"

#include <algorithm>
#include <stdexcept>

#include "common/hash.h"
#include "engine/core/cache_line_key.h"
#include "engine/core/facts_registry.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

FactSet::Client::~Client() {
    // Unlinking comes first, since dropping the reference may destroy the set that holds the list.
    unlink();
    set = nullptr;
}

void FactSet::Client::attach(FactSet* target) {
    if (target == set.get()) return;
    if (!target) {
        unlink();
        set = nullptr;
        seen_generation = 0;
        return;
    }
    set = target;
    unlink();
    target->clients.push_back(this);
    // Taken before the call below, which reports every fact in use; a notification round already
    // running then does not tell this client again.
    seen_generation = target->generation;
    facts_changed(true, target->begin(), target->end());
}

FactSet::FactSet(FactsRegistry* owner) {
    if (!owner) throw std::runtime_error("NULL registry pointer in FactSet constructor");
    owner->fact_sets.push_back(this);
    registry = owner;
}

FactSet::~FactSet() {
    auto& sets = registry->fact_sets;
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
}

void FactSet::notify_clients(bool switched_on, const int16_t* changes) {
    ++generation;
    // Dropped before any client runs, so a client that asks for max_cost gets the new value.
    maximum_cost = -1;
    // Rescan from the head after each call: a client may join or leave the
    // list while it is being told.
    for (;;) {
        Client* next = nullptr;
        for (vorn::PDList::Node* node = clients.first(); node != clients.head(); node = node->next) {
            Client* client = static_cast<Client*>(node);
            if (client->seen_generation < generation) {
                next = client;
                break;
            }
        }
        if (!next) return;
        // Marked before the call, so the rescan passes over this client and the loop ends.
        next->seen_generation = generation;
        next->facts_changed(switched_on, first_of(changes), iterator(changes, max_facts));
    }
}

bool FactSet::activate(int32_t n, bool on) {
    if (switched_on(n) == on) return false;
    FactDescriptor* fact = registry->descriptor(n);
    if (!fact || n >= max_facts) throw_fact_does_not_exist(n);
    static constexpr int16_t steps[2] = {-1, 1};
    int16_t changes[max_facts] = {};
    const vorn::bitarray& closure = fact->dependency_closure();
    const int32_t slots = std::min(registry->slot_count(), max_facts);
    for (int32_t i = 0; i < slots; ++i) {
        const FactDescriptor* d = registry->descriptor(i);
        if (!d || !closure.test(i)) continue;
        const int16_t old = use_counters[i];
        // The step moves the counter away from zero when switching on and towards it when
        // switching off, keeping its sign; a 0 goes to -1. The sign of n itself is then flipped:
        // switching on a fact at -2 gives -3, then 3.
        int16_t now = int16_t(old + steps[int(on) ^ int(old <= 0)]);
        if (i == n) now = int16_t(-now);
        use_counters[i] = now;
        const bool crossed = old == 0 || now == 0;
        if (!crossed) continue;
        in_use_count += old == 0 ? 1 : -1;
        changes[i] = 1;
        if (d->cache_line >= 0) cacheline_counters[d->cache_line] += on ? 1 : -1;
    }
    // If n stays in use through another fact, that fact's closure also holds everything n depends
    // on, provided closures are transitive, so nothing else crossed zero and there is nothing to
    // tell.
    if (!changes[n]) return true;
    notify_clients(on, changes);
    return true;
}

int32_t FactSet::max_cost() {
    // -1 stands both for "not computed" and for an empty set, which is simply scanned again at no
    // cost.
    if (maximum_cost != -1) return maximum_cost;
    int32_t best = -1;
    for (auto it = begin(); it != end() && best < 127; ++it) best = std::max(best, registry->total_cost(*it));
    maximum_cost = best;
    return best;
}

uint32_t CacheLineKey::hash() const {
    uint32_t h = 0x345678, m = 0;
    const auto mix = [&h, &m](uint32_t component) {
        h = component ^ (h * 1000003u);
        ++m;
    };
    mix(uint32_t(source));
    mix(flags);
    if (algorithm) mix(algorithm->hash());
    mix(uint32_t(int32_t(kind)));
    // No length is passed, so bytes after an embedded zero cannot count here; equals compares the
    // whole text and still tells such keys apart.
    mix(vorn::str_hash(text.c_str()));
    return h ^ m;
}

bool CacheLineKey::equals(const CacheLineKey& other) const {
    if (this == &other) return true;
    if (source != other.source || flags != other.flags || kind != other.kind || text != other.text) return false;
    if (algorithm.get() == other.algorithm.get()) return true;
    return algorithm && other.algorithm && algorithm->equals(*other.algorithm);
}

void throw_no_fact_in_factset(int32_t n) {
    throw_out_of_range(0x40004, "There is no fact number '%d' in the factset", n);
}

} // namespace PXOLAP
