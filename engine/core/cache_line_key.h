// What a fact computes, as far as its cache line goes: facts whose keys are
// equal share one cache line at every level. The facts registry keeps a
// table from keys to cache-line numbers; the first fact registered with a
// key enters it, later facts with an equal key share that key object, and
// the key's last release takes it out of the table and frees its line.
#pragma once

#include <cstdint>
#include <string>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/fact_algorithm.h"

namespace PXOLAP {

class FactsRegistry;

class CacheLineKey : public vorn::PRefCounted {
public:
    CacheLineKey() noexcept = default;
    CacheLineKey(int32_t source, uint32_t flags, int8_t kind, std::string text = {},
                 Algorithm* algorithm = nullptr)
        : source(source), flags(flags), algorithm(algorithm), kind(kind), text(std::move(text)) {}
    CacheLineKey(const CacheLineKey&) = delete;
    CacheLineKey& operator=(const CacheLineKey&) = delete;
    // Leaves the registry's table, freeing the line, when entered in one.
    ~CacheLineKey() override;

    uint32_t hash() const;
    // Same source, flags, kind and text, and algorithms both absent, the
    // same, or equal by this key's algorithm.
    bool equals(const CacheLineKey& other) const;

    // The registry in whose table the key is entered; null when none.
    FactsRegistry* registry = nullptr;
    int32_t source = 0;
    uint32_t flags = 0;
    vorn::PTDirectSmartPtr<Algorithm> algorithm;
    int8_t kind = 0;
    std::string text;
};

using CacheLineKeyP = vorn::PTDirectSmartPtr<CacheLineKey>;

// The hash and equality of the registry's table of key pointers.
struct cache_line_key_hash {
    uint32_t operator()(const CacheLineKey* key) const { return key->hash(); }
};
struct cache_line_key_equal {
    bool operator()(const CacheLineKey* a, const CacheLineKey* b) const {
        return a == b || (a && b && a->equals(*b));
    }
};

} // namespace PXOLAP
