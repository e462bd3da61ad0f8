// Cube component benchmark: the engine benchmark's rows (four text
// dimensions d1..d4, three double facts m1..m3) read into an active cube
// component, once from an in-memory dataset and once from a SQLite file
// (SQLite's library), next to the raw engine build (records inserted into an engine
// dataset, then the DataCube) in the same run. Each path is timed without
// and with pre-grouping; filling the sources is not timed.
//
// Every cube is checked record by record against a plain reference, the
// GROUP BY of the generated rows over the four dimensions: the cube's
// records grouped by their dimension values must give the same groups with
// the same row counts (a plain cube) and the same sums of every fact, so a
// fast wrong answer fails: the program then exits with status 1.
//
// Usage: cube_component_bench [--rows N] [--seed S] [--repeat R] [--no-sql]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cube_groups.h"
#include "bench/cube_rows.h"
#include "common/stopwatch.h"
#include "components/cube/quorvel_cube.h"
#include "engine/core/data_cube.h"
#include "platform/data/ado.h"
#include "platform/data/dataset.h"
#include "platform/data/memdataset.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace bench::rows;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reference {
    uint32_t rows = 0;
    // The GROUP BY d1, d2, d3, d4 of the rows: per group the row count and
    // the sums of m1..m3.
    bench::Groups groups;
};

Reference make_reference(const Source& s, uint32_t rows, uint64_t seed) {
    Reference ref;
    ref.rows = rows;
    RowGenerator gen(seed);
    RowData row;
    std::string key;
    for (uint32_t i = 0; i < rows; ++i) {
        gen.next(row);
        key.clear();
        for (int d = 0; d < dims; ++d) key += s.texts[d][row.index[d]] + '\t';
        bench::add_to_group(ref.groups, key, row.m, facts);
    }
    return ref;
}

// Every record of an engine cube whose dimensions are d1..d4 and whose facts
// are m1..m3 first, grouped by its dimension values, against the reference:
// a plain cube holds every row, a pre-grouped one a record per group. Sums
// of multiples of 1/8 below 12,500 are exact in any order.
bool check(const char* what, PXOLAP::HyperCube& cube, const Reference& ref, bool grouped) {
    const std::vector<uint32_t> dim_numbers = {0, 1, 2, 3}, fact_numbers = {0, 1, 2};
    const bench::Groups got =
        bench::group_records(cube, dim_numbers, fact_numbers, [&](uint32_t d, int32_t v) {
            const osk::SFieldRep& field = cube.record_type->field(int32_t(d));
            std::string text = field.desc->to_string(cube.dim_data(d)->value(v), std::max(field.dim, 1));
            return text.substr(0, text.find('\0'));
        });
    const std::string label = std::string(what) + (grouped ? " (pre-grouped)" : "");
    bool ok = bench::same_groups(label.c_str(), got, ref.groups, 0.0, !grouped);
    if (cube.record_count() != (grouped ? uint32_t(ref.groups.size()) : ref.rows)) {
        std::fprintf(stderr, "WRONG %s: %u records\n", label.c_str(), cube.record_count());
        ok = false;
    }
    return ok;
}

double time_raw(const Source& s, const std::vector<unsigned char>& records, uint32_t rows, bool grouped,
                const Reference& ref, bool& ok) {
    static const std::string fact_fields[] = {"m1", "m2", "m3", ""};
    static const std::string cube_facts[] = {"m1", "m2", "m3", ""};
    static const PXOLAP::GroupAggregatorID sums[] = {PXOLAP::group_sum, PXOLAP::group_sum, PXOLAP::group_sum};
    const auto size = size_t(s.type->record_size());
    osk::StructPtr row(s.type, nullptr);
    const auto start = std::chrono::steady_clock::now();
    PXOLAP::DatasetP dataset(grouped ? new PXOLAP::Dataset(s.type, fact_fields, sums)
                                     : new PXOLAP::Dataset(s.type));
    for (uint32_t i = 0; i < rows; ++i) {
        row.set_address(const_cast<unsigned char*>(records.data()) + i * size);
        dataset->insert_record(row);
    }
    PXOLAP::HyperCubeP cube(new PXOLAP::DataCube(*dataset, cube_facts, nullptr, true));
    dataset = nullptr;
    const double elapsed = seconds_since(start);
    ok = check("raw engine build", *cube, ref, grouped) && ok;
    return elapsed;
}

// Every field of every row read in the native form, as the dataset adapter
// reads them, without a cube: what the source itself costs.
double time_dataset_alone(vcl::TDataSet* dataset) {
    const auto start = std::chrono::steady_clock::now();
    dataset->Open();
    std::vector<vcl::TField*> fields(dataset->Fields()->begin(), dataset->Fields()->end());
    char buffer[64];
    for (dataset->First(); !dataset->Eof(); dataset->Next())
        for (vcl::TField* f : fields) f->GetData(buffer, true);
    return seconds_since(start);
}

// Wall-clock seconds of the last dataset read and the last cube build, as
// the component's stopwatch reports them.
double last_read = 0, last_build = 0;

// A cube component with dimensions d1..d4 and base facts m1..m3 over the
// dataset; the time of Active := true.
double time_component(const char* what, vcl::TDataSet* dataset, bool grouped, const Reference& ref,
                      bool& ok) {
    vcl::TOwned<vcl::TDataSource> source(vcl::Create<vcl::TDataSource>(nullptr));
    source->SetDataSet(dataset);
    vcl::TOwned<Quorvelcube::TQuorvelCube> cube(vcl::Create<Quorvelcube::TQuorvelCube>(nullptr));
    for (int d = 0; d < dims; ++d) cube->Dims()->Add("d" + std::to_string(d + 1), Quorvelenums::oft_String);
    for (int f = 0; f < facts; ++f)
        cube->BaseFacts()->Add("m" + std::to_string(f + 1), Quorvelenums::dsa_SUM);
    cube->set_pregrouping(grouped);
    cube->set_datasource(source.get());
    const auto start = std::chrono::steady_clock::now();
    cube->set_active(true);
    const double elapsed = seconds_since(start);
    ok = check(what, *cube->cube_ptr().cube(), ref, grouped) && ok;
    return elapsed;
}

void fill_memory(vcl::TMemDataSet* ds, const Source& s, uint32_t rows, uint64_t seed) {
    for (int d = 0; d < dims; ++d)
        ds->FieldDefs()->Add("d" + std::to_string(d + 1), vcl::ftString, text_width);
    for (int f = 0; f < facts; ++f) ds->FieldDefs()->Add("m" + std::to_string(f + 1), vcl::ftFloat);
    ds->CreateDataSet();
    RowGenerator gen(seed);
    RowData row;
    std::vector<vcl::Variant> values(dims + facts);
    for (uint32_t i = 0; i < rows; ++i) {
        gen.next(row);
        for (int d = 0; d < dims; ++d) values[size_t(d)] = vcl::Variant(s.texts[d][row.index[d]]);
        for (int f = 0; f < facts; ++f) values[size_t(dims + f)] = vcl::Variant(row.m[f]);
        ds->AppendRecord(values);
    }
}

// The rows in a SQLite file through the sqlite3 tool; false when it fails.
bool fill_sqlite(const std::string& db, const std::string& csv, const Source& s, uint32_t rows,
                 uint64_t seed) {
    if (!s.write_csv(csv, rows, seed)) return false;
    const std::string script =
        "CREATE TABLE bench (d1 varchar(16), d2 varchar(16), d3 varchar(16), d4 "
        "varchar(16), m1 double, m2 double, m3 double);\n.mode csv\n.import --skip 1 " +
        csv + " bench\n";
    const std::string command = "sqlite3 -batch " + db + " >/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) return false;
    std::fputs(script.c_str(), pipe);
    return pclose(pipe) == 0;
}

struct Options {
    uint32_t rows = 1000000;
    uint64_t seed = 42;
    int repeat = 2;
    bool sql = true;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            o.rows = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--seed" && i + 1 < argc)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-sql")
            o.sql = false;
        else {
            std::fprintf(stderr, "usage: %s [--rows N] [--seed S] [--repeat R] [--no-sql]\n", argv[0]);
            return 2;
        }
    }
    if (o.rows == 0) return 2;
    osk::require_type_engine();
    vorn::RegisterStopwatchObserver(
        [](vcl::TObject*, vorn::TStopwatchEvent event, uint32_t, double, double real) {
            if (real < 0) return;
            if (event == vorn::swe_dataset_load) last_read = real;
            if (event == vorn::swe_cube_open) last_build = real;
        });
    const Source s(o.seed);
    const Reference ref = make_reference(s, o.rows, o.seed);
    const std::vector<unsigned char> records = s.make_records(o.rows, o.seed);
    std::printf("rows %u, seed %" PRIu64
                ", dimensions d1..d4 with %u/%u/%u/%u values, facts m1..m3; best of %d\n",
                o.rows, o.seed, cardinality[0], cardinality[1], cardinality[2], cardinality[3], o.repeat);

    vcl::TOwned<vcl::TMemDataSet> memory(vcl::Create<vcl::TMemDataSet>(nullptr));
    memory->SetName("Memory");
    fill_memory(memory.get(), s, o.rows, o.seed);

    std::string dir_template =
        (std::filesystem::temp_directory_path() / "cube_component_bench-XXXXXX").string();
    const std::string dir = mkdtemp(dir_template.data());
    vcl::TOwned<vcl::TADOConnection> conn;
    vcl::TOwned<vcl::TADOQuery> query;
    if (o.sql) {
        if (fill_sqlite(dir + "/bench.db", dir + "/bench.csv", s, o.rows, o.seed)) {
            conn.reset(vcl::Create<vcl::TADOConnection>(nullptr));
            conn->SetConnectionString("Driver=SQLite3;Database=" + dir + "/bench.db");
            conn->SetLoginPrompt(false);
            query.reset(vcl::Create<vcl::TADOQuery>(nullptr));
            query->SetName("Sqlite");
            query->SetConnection(conn.get());
            query->SQL()->SetText("SELECT d1, d2, d3, d4, m1, m2, m3 FROM bench");
        } else {
            std::printf("sqlite3 command-line tool not available: the SQLite path is left out\n");
        }
    }

    bool ok = true;
    try {
        for (bool grouped : {false, true}) {
            double raw = 1e300, mem = 1e300, sql = 1e300, alone = 1e300;
            double mem_read = 0, mem_build = 0, sql_read = 0, sql_build = 0;
            for (int r = 0; r < o.repeat; ++r) {
                raw = std::min(raw, time_raw(s, records, o.rows, grouped, ref, ok));
                alone = std::min(alone, time_dataset_alone(memory.get()));
                const double m = time_component("in-memory dataset", memory.get(), grouped, ref, ok);
                if (m < mem) mem = m, mem_read = last_read, mem_build = last_build;
                if (!query) continue;
                const double q = time_component("SQLite", query.get(), grouped, ref, ok);
                if (q < sql) sql = q, sql_read = last_read, sql_build = last_build;
            }
            std::printf("%s\n", grouped ? "pre-grouped" : "plain");
            std::printf("  raw DataCube build:             %7.3f s  %10.0f rows/s\n", raw, o.rows / raw);
            std::printf("  TMemDataSet read alone:         %7.3f s  %10.0f rows/s\n", alone, o.rows / alone);
            std::printf(
                "  cube from TMemDataSet:          %7.3f s  %10.0f rows/s  (%.2f x raw; rows read %.3f s, "
                "cube built %.3f s)\n",
                mem, o.rows / mem, mem / raw, mem_read, mem_build);
            if (query)
                std::printf("  cube from SQLite:               %7.3f s  %10.0f rows/s  (%.2f x raw; rows "
                            "read %.3f s, "
                            "cube built %.3f s)\n",
                            sql, o.rows / sql, sql / raw, sql_read, sql_build);
        }
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "cube_component_bench: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        ok = false;
    }
    query.reset();
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
