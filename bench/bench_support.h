// What the benchmarks share: the seeded generator, so that a run can be
// repeated on the same data, the clocks, their command line and the cube of
// uniformly drawn dimension values that most of them time.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/core/hypercube.h"

namespace bench {

// splitmix64: cheap enough to run inside the timed loop.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline long peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

struct Options {
    uint32_t rows = 2000000;
    uint64_t seed = 1;
    bool check = true;
};

// Reads --rows N, --seed S and --no-check, and --values A,B,C,D into `values`
// where the benchmark lets them change; anything else prints the usage and
// returns false.
inline bool parse_options(int argc, char** argv, Options& o, std::span<int32_t> values = {}) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            o.rows = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!values.empty() && !std::strcmp(argv[i], "--values") && i + 1 < argc) {
            char* p = argv[++i];
            for (int32_t& v : values) {
                v = int32_t(std::strtol(p, &p, 10));
                if (*p == ',') ++p;
            }
        } else if (!std::strcmp(argv[i], "--no-check")) {
            o.check = false;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--seed S]%s [--no-check]\n", argv[0],
                         values.empty() ? "" : " [--values A,B,C,D]");
            return false;
        }
    }
    return true;
}

// A cube of `rows` records whose value in dimension d is drawn uniformly
// below cardinality[d], dimension by dimension; its `facts` fact columns are
// left for the caller, who goes on drawing from the same generator.
inline PXOLAP::HyperCubeP random_cube(uint32_t rows, std::span<const int32_t> cardinality, int32_t facts,
                                      Rng& rng) {
    const int32_t dims = int32_t(cardinality.size());
    PXOLAP::HyperCubeP cube(new PXOLAP::HyperCube(rows, dims, facts));
    for (int32_t d = 0; d < dims; ++d) {
        int32_t* column = cube->index_matrix.column(uint32_t(d));
        for (uint32_t r = 0; r < rows; ++r)
            column[r] = int32_t(rng.next() % uint64_t(cardinality[size_t(d)]));
    }
    cube->value_counts.assign(cardinality.begin(), cardinality.end());
    return cube;
}

} // namespace bench
