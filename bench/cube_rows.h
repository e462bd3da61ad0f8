// The rows of the engine's cube benchmarks: four text dimensions d1..d4
// (10, 100, 1,000 and 5,000 distinct values unless --values changes them)
// and three double facts m1..m3, generated from a seed, so that every run,
// every benchmark and the CSV written for timing another engine see the same
// data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "recordtypes/type.h"

namespace bench::rows {

constexpr int dims = 4;
constexpr int facts = 3;
inline uint32_t cardinality[dims] = {10, 100, 1000, 5000};
constexpr int text_width = 16;

// One generated row: value indices and facts. Fact values are multiples of
// 1/8 below 12,500, so every sum of a million of them is exact, whatever
// the order of the additions.
struct RowData {
    uint32_t index[dims];
    double m[facts];
};

class RowGenerator {
public:
    explicit RowGenerator(uint64_t seed) : rng_{seed} {}
    void next(RowData& row) {
        for (int d = 0; d < dims; ++d) row.index[d] = uint32_t(rng_.next() % cardinality[d]);
        for (int f = 0; f < facts; ++f) row.m[f] = double(rng_.next() % 100000) / 8.0;
    }

private:
    Rng rng_;
};

// The distinct texts of dimension d, of varying length.
inline std::vector<std::string> make_texts(int d, uint64_t seed) {
    static const char* const stems[dims] = {"region", "city", "product", "customer"};
    Rng rng{seed * 31 + uint64_t(d)};
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < cardinality[d]; ++i) {
        std::string t = std::string(stems[d]).substr(0, 3 + rng.next() % 5) + "-" + std::to_string(i);
        texts.push_back(t.substr(0, text_width - 1));
    }
    return texts;
}

// Reads "A,B,C,D" (each 1 to 1,000,000) into the cardinalities.
inline bool parse_values(const char* p) {
    for (int d = 0; d < dims; ++d) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p || n < 1 || n > 1000000 || (d < dims - 1 && *end != ',')) return false;
        cardinality[d] = uint32_t(n);
        p = end + 1;
    }
    return true;
}

// The source record type (d1..d4 as char[16], m1..m3 as double), its field
// offsets and the texts.
struct Source {
    osk::SType type;
    int32_t offset[dims + facts];
    std::vector<std::string> texts[dims];

    explicit Source(uint64_t seed) {
        osk::SLayout layout;
        for (int d = 0; d < dims; ++d) layout.emplace_back(osk::st_char, text_width, 0, "d" + std::to_string(d + 1));
        for (int f = 0; f < facts; ++f) layout.emplace_back(osk::st_double, 0, 0, "m" + std::to_string(f + 1));
        type = osk::SType(nullptr, layout);
        for (int i = 0; i < dims + facts; ++i) offset[i] = type->field(i).offset;
        for (int d = 0; d < dims; ++d) texts[d] = make_texts(d, seed);
    }

    void fill_record(const RowData& row, unsigned char* record) const {
        for (int d = 0; d < dims; ++d) {
            const std::string& t = texts[d][row.index[d]];
            std::memset(record + offset[d], 0, text_width);
            std::memcpy(record + offset[d], t.data(), t.size());
        }
        for (int f = 0; f < facts; ++f) std::memcpy(record + offset[dims + f], &row.m[f], sizeof(double));
    }

    // All rows as records of the source type.
    std::vector<unsigned char> make_records(uint32_t rows, uint64_t seed) const {
        const auto size = size_t(type->record_size());
        std::vector<unsigned char> records(size * rows);
        RowGenerator gen(seed);
        RowData row;
        for (uint32_t i = 0; i < rows; ++i) {
            gen.next(row);
            fill_record(row, records.data() + i * size);
        }
        return records;
    }

    // The rows as CSV with a header line; false when the file cannot be
    // written.
    bool write_csv(const std::string& path, uint32_t rows, uint64_t seed) const {
        std::ofstream out(path);
        out << "d1,d2,d3,d4,m1,m2,m3\n";
        RowGenerator gen(seed);
        RowData row;
        char line[256];
        for (uint32_t i = 0; i < rows; ++i) {
            gen.next(row);
            int n = 0;
            for (int d = 0; d < dims; ++d)
                n += std::snprintf(line + n, sizeof line - size_t(n), "%s,", texts[d][row.index[d]].c_str());
            std::snprintf(line + n, sizeof line - size_t(n), "%.3f,%.3f,%.3f\n", row.m[0], row.m[1], row.m[2]);
            out << line;
        }
        out.close();
        return bool(out);
    }
};

} // namespace bench::rows
