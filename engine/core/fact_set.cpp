#include "engine/core/fact_set.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/facts_registry.h"

namespace PXOLAP {

FactSet::Client::~Client() {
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
    max_cost = -1;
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
        next->seen_generation = generation;
        next->facts_changed(switched_on, first_of(changes), iterator(changes, max_facts));
    }
}

} // namespace PXOLAP
