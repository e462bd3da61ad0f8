// A detail query that groups in the database: PostgreSQL sums the facts
// over the four dimensions (GROUP BY with SUM), and the program builds the
// same cubes from those groups as from the plain rows. Every record of
// every cube file is compared, dimension values and facts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

// A cube file's records: the values of its dimensions (as texts) to the
// values of its base facts, and how many records hold that combination.
struct Records {
    std::map<std::vector<std::string>, std::vector<double>> facts;
    std::map<std::vector<std::string>, int> count;
};

Records read_records(const std::string& path) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = MakeMicroCubeStore()->LoadTemplate(owner.get(), path);
    if (!cube->get_active()) cube->set_active(true);
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    std::vector<std::vector<std::string>> texts;
    std::vector<int32_t> dims;
    for (int d = 0; d < cube->Dims()->Count(); ++d) {
        Quorvelcube::TCubeDim* dim = cube->Dims()->Items(d);
        dims.push_back(dim->no());
        texts.emplace_back();
        for (int v = 0; v < dim->get_values_count(); ++v) texts.back().push_back(vcl::VarToStr(dim->get_values(v)));
    }
    std::vector<int32_t> facts;
    for (const char* name : {"QUANTITY", "AMOUNT"}) facts.push_back(cube->BaseFacts()->Find(name, true)->no());
    Records out;
    for (uint32_t r = 0; r < engine->record_count(); ++r) {
        std::vector<std::string> key;
        for (size_t k = 0; k < dims.size(); ++k)
            key.push_back(texts[k][size_t(engine->index_matrix.column(uint32_t(dims[k]))[r])]);
        std::vector<double>& sums = out.facts[key];
        sums.resize(facts.size());
        for (size_t f = 0; f < facts.size(); ++f) sums[f] += engine->fact_matrix.column(uint32_t(facts[f]))[r];
        ++out.count[key];
    }
    return out;
}

class AggregatedSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vcl_test::pg_server().ok) FAIL() << vcl_test::kNoPgServer;
        db = std::make_unique<SalesDatabase>(true, dir.path());
        WriteTemplate(dir.path() + "/template.cube");
    }

    // Runs the rules with the detail query `sql`, writing into `folder`;
    // the names of the files written.
    std::vector<std::string> run(const std::string& sql, const std::string& folder, const std::string& mode) {
        fs::create_directory(dir.path() + "/" + folder);
        Rules r;
        r.sources = sql_source(db->connection());
        r.query = sql_query(sql);
        r.masters = mode + master("SELECT REGION FROM " + db->table("REGIONS"), "REGION", "REGION");
        r.dest = folder + "/sales.cube";
        write_file(dir.path() + "/rules.xml", r.text());
        const app_test::RunResult result = app_test::run_program(
            kExe, {"-l", dir.path() + "/run.log", "-p", db->password(), "rules.xml"}, dir.path());
        const std::string log = read_file(dir.path() + "/run.log");
        EXPECT_EQ(result.exit, 0) << log;
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        return files_in(dir.path() + "/" + folder);
    }

    vcl_test::TempDir dir;
    std::unique_ptr<SalesDatabase> db;
};

} // namespace

TEST_F(AggregatedSource, GroupingInTheDatabaseGivesTheCubesOfThePlainRows) {
    const std::string sales = db->table("SALES");
    // Rows that share every dimension value, so that the groups are fewer
    // than the rows.
    db->execute("INSERT INTO " + sales + " SELECT * FROM " + sales + " WHERE QUANTITY < 3");
    for (const std::string mode : {"", "<Mode>SubQuery</Mode>"}) {
        SCOPED_TRACE(mode.empty() ? "filtered by the program" : "filtered in a sub-query");
        const std::string tag = mode.empty() ? "filter" : "subquery";
        const std::vector<std::string> plain = run(
            "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM " + sales, "plain-" + tag, mode);
        const std::vector<std::string> grouped =
            run("SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, SUM(QUANTITY) AS QUANTITY, SUM(AMOUNT) AS AMOUNT FROM " +
                    sales + " GROUP BY REGION, PRODUCT, CHANNEL, SALE_DATE",
                "grouped-" + tag, mode);
        ASSERT_EQ(plain, (std::vector<std::string>{"sales_East.cube", "sales_North.cube", "sales_South.cube"}));
        ASSERT_EQ(grouped, plain);
        for (const std::string& file : plain) {
            SCOPED_TRACE(file);
            const Records a = read_records(dir.path() + "/plain-" + tag + "/" + file);
            const Records b = read_records(dir.path() + "/grouped-" + tag + "/" + file);
            EXPECT_FALSE(a.facts.empty());
            EXPECT_EQ(a.facts, b.facts);
            EXPECT_EQ(a.count, b.count) << "one record per combination either way";
            for (const auto& [key, n] : b.count) EXPECT_EQ(n, 1);
        }
    }
}
