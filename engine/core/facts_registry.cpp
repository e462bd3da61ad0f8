/*
 * Keeps the facts in numbered slots, gives facts with equal cache keys one shared cache line, and
 * keeps dependents lists and cached closures in step with the slots. The add functions check their
 * arguments, take the lowest free number and end in register_fact, which links the new fact to its
 * line and its dependencies. Removal first swaps a real fact for a failed placeholder and then
 * empties the slot if nothing uses the number. Substitution renumbers an unused fact and takes
 * over the dependents of a placeholder left there. While an occupied slot changes hands, the
 * affected facts are switched off in the fact sets and on again afterwards.
 */
#include "engine/core/facts_registry.h"

#include <algorithm>

#include "common/format.h"
#include "common/topological_sorter.h"
#include "engine/core/derived_facts.h"
#include "engine/core/fact_set.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

void throw_fact_does_not_exist(int32_t n) {
    throw_out_of_range(0x40004, "The fact '%d' does not exist", n);
}

CacheLineKey::~CacheLineKey() {
    // The pointer is set only when register_fact enters the key in the table, so a key built just
    // for a lookup dies without touching the registry.
    if (registry) registry->release_key(this);
}

namespace {

// Switches facts off in every fact set while a fact is replaced, and on
// again when it ends, so that the sets' clients drop and set up the cache
// lines around the change.
class reset_factsets_t {
public:
    struct fact_entry {
        FactSet* set;
        int32_t fact; // -1: nothing was switched off
    };

    reset_factsets_t() = default;
    reset_factsets_t(const reset_factsets_t&) = delete;
    reset_factsets_t& operator=(const reset_factsets_t&) = delete;
    // Switches back on what is still remembered; a client's failure is
    // dropped here, since an unwinding path cannot report it.
    ~reset_factsets_t() {
        try {
            restore();
        } catch (...) {
        }
    }

    // Switches off, in each set, fact n and every fact of `dependents`
    // below `slots`.
    void switch_off(const std::vector<FactSet*>& sets, int32_t n, const vorn::bitarray& dependents, int32_t slots) {
        // A closure may hold fewer bits than there are slots, so its size is checked before the
        // bit is tested. A fact that was already off is stored as -1 and stays off on restore.
        for (FactSet* set : sets)
            for (int32_t i = 0; i < slots && i < FactSet::max_facts; ++i)
                if (i == n || (i < dependents.size() && dependents.test(i)))
                    entries_.push_back({set, set->activate(i, false) ? i : -1});
    }
    void restore() {
        while (!entries_.empty()) {
            // The entry leaves the list before its fact is switched on: if a client throws, the
            // destructor goes on with the entries after it instead of trying this one again.
            const fact_entry e = entries_.front();
            entries_.erase(entries_.begin());
            if (e.fact >= 0) e.set->activate(e.fact, true);
        }
    }

private:
    std::vector<fact_entry> entries_;
};

} // namespace

// Every line starts free. As many lines as facts are enough, since a fact holds at most one.
FactsRegistry::FactsRegistry(HyperCube* cube) : cube(cube), free_lines(max_facts, true) {}

FactsRegistry::~FactsRegistry() {
    // Keys released from here on find no table to leave.
    for (auto& entry : key_table) entry.first->registry = nullptr;
    key_table.clear();
    // The facts own the keys while the table holds bare pointers, so the table is emptied while
    // the keys are still alive.
    slots.clear();
}

FactDescriptor& FactsRegistry::existing(int32_t n) const {
    FactDescriptor* d = descriptor(n);
    if (!d) throw_fact_does_not_exist(n);
    return *d;
}

// Placeholders count as occupied. With slots 0 and 2 of three filled the result is 1; with no gap
// it is the slot count, which makes register_fact append.
int32_t FactsRegistry::next_fact_number() const {
    if (fact_count >= max_facts)
        throw limits_error(0x1000001,
                           vorn::format_to_string("The OLAP engine doesn't support more than %d facts per cube",
                                                  int(max_facts)));
    for (size_t i = 0; i < slots.size(); ++i)
        if (!slots[i]) return int32_t(i);
    return int32_t(slots.size());
}

FactDescriptor* FactsRegistry::register_fact(FactDescriptor* created) {
    const FactDescriptorP D(created);
    // The number must come from next_fact_number: it is either the end of the slots or an empty
    // slot inside them. A larger one would write past the vector.
    const int32_t n = D->fact_number;
    if (size_t(n) == slots.size())
        slots.push_back(D);
    else
        slots[size_t(n)] = D;

    // This key serves for the lookup. If an equal one is in the table, the fact takes a reference
    // to that one and this copy is dropped, so a line is freed only when the last sharing fact
    // lets go.
    CacheLineKeyP key = D->cache_key();
    auto found = key_table.find(key.get());
    if (found != key_table.end()) {
        D->cache_line = found->second;
        D->cache_key_ptr = found->first;
    } else {
        // The new fact already has its slot but no line, and the other facts hold at most one line
        // each, so a free line exists below the slot count.
        const int32_t line = free_lines.find_next(0, slot_count());
        key_table.insert(key.get(), line);
        key->registry = this;
        free_lines.reset(line);
        D->cache_line = line;
        D->cache_key_ptr = key;
    }
    ++fact_count;

    // The new fact becomes a dependent of everything it rests on, directly or not, so their cached
    // dependents closures are dropped. The closure contains the fact itself, which is passed over.
    const vorn::bitarray& closure = D->dependency_closure();
    for (int32_t i = closure.find_next(0, closure.size()); i < closure.size(); i = closure.find_next(i + 1, closure.size()))
        if (FactDescriptor* d = descriptor(i); d && i != n) d->clear_dependents_closure();
    for (const int32_t d : D->dependencies()) {
        FactDescriptor* dep = descriptor(d);
        if (!dep) continue;
        // A dependency listed twice is entered twice here; replace_by_placeholder erases one entry
        // per listing to match.
        dep->dependents.push_back(n);
        // A fact built over a placeholder, or over a fact that rests on one, starts out failed.
        if (dep->flags & FactDescriptor::failed) D->flags |= FactDescriptor::failed;
    }
    return D.get();
}

void FactsRegistry::release_key(CacheLineKey* key) noexcept {
    auto it = key_table.find(key);
    // The lookup goes by equality, so it may find an equal key that is a different object; that
    // entry must stay.
    if (it == key_table.end() || it->first != key) return;
    // The line number is read before the erase ends the iterator's life.
    free_lines.set(it->second);
    key_table.erase(it);
    key->registry = nullptr;
}

FactDescriptor* FactsRegistry::add(FactDescriptor* created) {
    const FactDescriptorP hold(created);
    return register_fact(created);
}

FactDescriptor* FactsRegistry::add_basic_fact(int32_t column, uint32_t aggregator, const aggregator_spec_t* per_dimension) {
    // The number comes first, so a full registry reports its limit even when the column is bad
    // too.
    const int32_t n = next_fact_number();
    if (column < 0 || uint32_t(column) >= cube->fact_count()) throw_fact_number_out_of_range(column);
    return add(new BasicFact(this, n, column, aggregator, per_dimension, true));
}

FactDescriptor* FactsRegistry::add_modified_fact(int32_t source, uint32_t code, uint32_t flags) {
    const int32_t n = next_fact_number();
    // Tested before the source is looked up, because a count fact has none and its source number
    // may name nothing.
    if (code == 2) return add(new CountFact(this, n, flags));
    const FactDescriptor& S = existing(source);
    if (code == 0) return add(new RefFact(S, n));
    if (code == 1) return add(new RankFact(S, n, (flags & FactDescriptor::descending) != 0));
    return add(new ModifiedFact(n, S, code, flags));
}

FactDescriptor* FactsRegistry::add_rank_fact(int32_t source, bool descending) {
    const int32_t n = next_fact_number();
    return add(new RankFact(existing(source), n, descending));
}

FactDescriptor* FactsRegistry::add_calculated_fact(Algorithm* algorithm, std::span<const int32_t> arguments,
                                                   bool cached) {
    // Takes a reference at once, so an algorithm the caller has just created is released if an
    // argument check throws.
    const vorn::PTDirectSmartPtr<Algorithm> hold(algorithm);
    for (const int32_t a : arguments) existing(a);
    return new_calculated_fact(algorithm, arguments, cached);
}

FactDescriptor* FactsRegistry::new_calculated_fact(Algorithm* algorithm, std::span<const int32_t> arguments,
                                                   bool cached) {
    const vorn::PTDirectSmartPtr<Algorithm> hold(algorithm);
    const int32_t n = next_fact_number();
    for (const int32_t a : arguments)
        if (a >= 0) existing(a);
    return add(new CalculatedFact(this, n, algorithm, arguments, cached));
}

// ---- Removing and moving facts -------------------------------------------

void FactsRegistry::replace_by_placeholder(FactDescriptor& F) {
    // The slot may hold the last reference; without this one F would be destroyed when the
    // placeholder is stored.
    const FactDescriptorP hold(&F);
    const int32_t n = F.fact_number;
    reset_factsets_t guard;
    // Must happen while F still has its line and key, so that the sets let go of the line they
    // were using.
    guard.switch_off(fact_sets, n, F.dependents_closure(), slot_count());

    // Dropping the key frees the line through release_key, unless another fact shares the key.
    F.cache_key_ptr = nullptr;
    F.cache_line = -1;

    // F stops being a dependent of the facts below it, so their cached dependents closures go.
    const vorn::bitarray closure = F.dependency_closure();
    for (int32_t i = closure.find_next(0, closure.size()); i < closure.size(); i = closure.find_next(i + 1, closure.size()))
        if (FactDescriptor* d = descriptor(i); d && i != n) d->clear_dependents_closure();
    for (const int32_t d : F.dependencies())
        if (FactDescriptor* dep = descriptor(d)) {
            auto it = std::find(dep->dependents.begin(), dep->dependents.end(), n);
            if (it != dep->dependents.end()) dep->dependents.erase(it);
        }

    FactDescriptor* placeholder = new DummyFact(F);
    slots[size_t(n)] = placeholder;
    // Direct and indirect dependents all lose their cached dependency closures and are marked
    // failed, since their values rest on the lost fact.
    const vorn::bitarray dependents = placeholder->dependents_closure();
    for (int32_t i = dependents.find_next(0, dependents.size()); i < dependents.size();
         i = dependents.find_next(i + 1, dependents.size()))
        if (FactDescriptor* d = descriptor(i)) {
            d->clear_dependency_closure();
            d->flags |= FactDescriptor::failed;
        }
    guard.restore();
}

bool FactsRegistry::remove_fact(int32_t n) {
    FactDescriptor& F = existing(n);
    // A negative line marks a placeholder. Calling this again for such a number replaces nothing
    // and only checks whether the slot can be emptied by now.
    if (F.cache_line >= 0) replace_by_placeholder(F);
    FactDescriptor& placeholder = *descriptor(n);
    if (!placeholder.dependents.empty() || any_factset_uses(n)) return false;
    slots[size_t(n)] = nullptr;
    --fact_count;
    return true;
}

FactDescriptor* FactsRegistry::substitute_fact(int32_t t, int32_t s) {
    const FactDescriptorP F(&existing(s));
    // Returns before the other checks, so a fact that is in use may be substituted by itself.
    if (t == s) return F.get();
    if (t < 0 || t >= slot_count()) throw_fact_does_not_exist(t);
    if (any_factset_uses(s) || !F->dependents.empty())
        throw olap_error<std::domain_error>(
            0x2000F, vorn::format_to_string("Attempt to substitute fact '%d' with already used fact '%d'.", t, s));
    // After the move the fact would depend on its own number: if fact 1 averages fact 0, moving 1
    // to 0 would make it average itself.
    if (F->dependency_closure().test(t))
        throw olap_error<std::domain_error>(
            0x2000E,
            vorn::format_to_string("Attempt to create cyclic dependency substituting fact '%d' with '%d'.", t, s));

    // If the old fact is not needed its slot is now empty. Otherwise a placeholder stays, and F,
    // which has no dependents of its own, inherits those of the placeholder.
    if (slots[size_t(t)] && !remove_fact(t)) {
        const FactDescriptor& placeholder = *slots[size_t(t)];
        F->dependents = placeholder.dependents;
        F->dependents_closure_ = placeholder.dependents_closure_;
    }

    // Renumber: the closures naming s go stale.
    const vorn::bitarray closure = F->dependency_closure();
    for (int32_t i = closure.find_next(0, closure.size()); i < closure.size(); i = closure.find_next(i + 1, closure.size()))
        if (FactDescriptor* d = descriptor(i); d && i != s) d->clear_dependents_closure();
    // The number changes before the closure is cleared, so that a closure built later names t and
    // not s.
    F->fact_number = t;
    F->clear_dependency_closure();
    for (const int32_t d : F->dependencies())
        if (FactDescriptor* dep = descriptor(d)) {
            // The facts F depends on listed it as s; the entry is renamed in place.
            auto it = std::find(dep->dependents.begin(), dep->dependents.end(), s);
            if (it != dep->dependents.end()) *it = t;
        }

    reset_factsets_t guard;
    if (FactDescriptor* old = descriptor(t)) {
        guard.switch_off(fact_sets, t, old->dependents_closure(), slot_count());
        // The placeholder and F held two slots and will hold one. When remove_fact emptied slot t,
        // it has already lowered the count.
        --fact_count;
    }
    slots[size_t(t)] = F;
    slots[size_t(s)] = nullptr;

    const vorn::bitarray dependents = F->dependents_closure();
    const bool failed = (F->flags & FactDescriptor::failed) != 0;
    for (int32_t i = dependents.find_next(0, dependents.size()); i < dependents.size();
         i = dependents.find_next(i + 1, dependents.size()))
        if (FactDescriptor* d = descriptor(i)) {
            // The new fact may rest on other facts than the old one did, so the dependents'
            // closures are rebuilt. If it is failed itself, they must be failed too.
            d->clear_dependency_closure();
            if (failed) d->flags |= FactDescriptor::failed;
        }
    if (!failed) revalidate();
    guard.restore();
    return F.get();
}

// Lifts the failed mark from real facts whose dependencies are no longer failed. Dependencies have
// to come before their dependents, so that one pass carries a recovery up a whole chain.
void FactsRegistry::revalidate() {
    vorn::topological_sorter sorter;
    for (int32_t f = 0; f < slot_count(); ++f) {
        const FactDescriptor* d = descriptor(f);
        if (!d) continue;
        // Enters the fact even if it has no dependencies.
        sorter.add_dependency(f, -1);
        for (const int32_t dep : d->dependencies())
            if (dep >= 0) sorter.add_dependency(f, dep);
    }
    std::vector<int32_t> order(size_t(sorter.node_count()));
    int32_t* end = sorter.sort(order.data());
    for (int32_t* it = order.data(); it != end; ++it) {
        FactDescriptor* d = descriptor(*it);
        // Placeholders, which have no line, keep their mark and so hold back everything above
        // them.
        if (!d || !(d->flags & FactDescriptor::failed) || d->cache_line < 0) continue;
        bool ok = true;
        for (const int32_t dep : d->dependencies()) {
            const FactDescriptor* x = descriptor(dep);
            if (x && (x->flags & FactDescriptor::failed)) ok = false;
        }
        if (ok) d->flags &= ~FactDescriptor::failed;
    }
}

// ---- Queries -------------------------------------------------------------

int32_t FactsRegistry::total_cost(int32_t n) const {
    const FactDescriptor& f = existing(n);
    int32_t sum = f.cost();
    for (const int32_t d : f.dependencies()) {
        // The test comes before each addition, so the sum can pass 127: cost 1 plus a dependency
        // of 127 gives 128. A fact reached by two paths counts twice.
        if (sum >= 127) break;
        if (descriptor(d)) sum += total_cost(d);
    }
    return sum;
}

bool FactsRegistry::any_factset_uses(int32_t n) const noexcept {
    // Keeps the number inside the sets' counter arrays.
    if (n < 0 || n >= max_facts) return false;
    for (const FactSet* set : fact_sets)
        if (set->use_counters[n] != 0) return true;
    return false;
}

} // namespace PXOLAP
