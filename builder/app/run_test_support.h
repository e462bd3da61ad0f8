// Helpers of the run's tests: a SQLite database of sales with two master
// tables, a template cube made in code (dimensions REGION, PRODUCT and
// CHANNEL, base facts AMOUNT and QTY), and a cube-file store that keeps
// what each saved cube held.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "builder/app/app_test_support.h"
#include "builder/app/cube_steps.h"
#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "platform/data/ado.h"
#include "platform/data/memdataset.h"

namespace run_test {

// One row of SALES. `date` is "yyyy-mm-dd" text, and make_sales_db puts the strings between single
// quotes as they are, so none may hold an apostrophe.
struct Sale {
    int regionId;
    std::string region, product, channel, date;
    double amount, qty;
};

inline const char* const RegionNames[] = {"North", "South", "East"};
// Parallel to RegionNames by index. The ids are not consecutive, so an id never serves as an
// index, and as text 10 sorts before 2.
inline const int RegionIds[] = {1, 2, 10};

// 24 sales: region by i % 3 (ids 1, 2, 10), channel by (i / 3) % 2,
// product by i % 4, a date every 15 days from 2004-01-01, amount i + 1.
inline std::vector<Sale> sales() {
    std::vector<Sale> out;
    for (int i = 0; i < 24; ++i) {
        char date[32];
        const int day = 15 * i; // days since 2004-01-01 (a leap year)
        static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Whole months are taken off until the rest falls inside month `m`: i = 5 gives day 75,
        // less 31 and 29 leaves 15, so 2004-03-16. The last sale, day 345, gives 2004-12-11, so
        // `m` stays within the table; more sales could run past it.
        int m = 0, d = day;
        while (d >= month_days[m]) d -= month_days[m++];
        std::snprintf(date, sizeof date, "2004-%02d-%02d", m + 1, d + 1);
        // For i = 7: South (id 2), product D, Retail, amount 8, qty 3. Over all 24 rows AMOUNT
        // sums to 300 and QTY to 70. Each region and product pair occurs twice, 12 rows apart,
        // both times in the same channel.
        out.push_back(Sale{RegionIds[i % 3], RegionNames[i % 3], std::string(1, char('A' + i % 4)),
                           (i / 3) % 2 ? "Wholesale" : "Retail", date, double(i + 1), double(i % 5 + 1)});
    }
    return out;
}

// SALES(REGION_ID, REGION, PRODUCT, CHANNEL, SALE_DATE, AMOUNT, QTY),
// REGIONS(REGION_ID, REGION_NAME) with the three regions and any extra
// rows, CHANNELS(CHANNEL) with Retail and Wholesale.
inline void make_sales_db(const std::string& path, const std::vector<std::string>& extraRegions = {}) {
    vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
    c->SetConnectionString("Driver=SQLite3;Database=" + path);
    c->SetLoginPrompt(false);
    // A plain CREATE TABLE fails where the table exists, so `path` must name a database without
    // these tables.
    c->Execute("CREATE TABLE SALES (REGION_ID integer, REGION varchar(20), PRODUCT varchar(20), CHANNEL "
               "varchar(20), SALE_DATE date, AMOUNT double, QTY double)");
    for (const Sale& s : sales())
        c->Execute("INSERT INTO SALES VALUES (" + std::to_string(s.regionId) + ",'" + s.region + "','" +
                   s.product + "','" + s.channel + "','" + s.date + "'," + std::to_string(s.amount) + "," +
                   std::to_string(s.qty) + ")");
    c->Execute("CREATE TABLE REGIONS (REGION_ID integer, REGION_NAME varchar(40))");
    // The names here read "North region" where SALES holds "North", so a test can tell which table
    // a value came from.
    for (int r = 0; r < 3; ++r)
        c->Execute("INSERT INTO REGIONS VALUES (" + std::to_string(RegionIds[r]) + ",'" + RegionNames[r] +
                   " region')");
    // Each extra row is the raw SQL value list, quotes included, such as 11,'West region'.
    for (const std::string& values : extraRegions) c->Execute("INSERT INTO REGIONS VALUES (" + values + ")");
    c->Execute("CREATE TABLE CHANNELS (CHANNEL varchar(20))");
    c->Execute("INSERT INTO CHANNELS VALUES ('Retail')");
    c->Execute("INSERT INTO CHANNELS VALUES ('Wholesale')");
    c->SetConnected(false);
}

// What a saved cube held.
struct SavedCube {
    std::string path;
    int32_t records = 0;
    double amount = 0, qty = 0;
    // Per slice: the values of REGION the slice's filter hides, and the
    // visible values of its single-value dimensions.
    std::vector<std::vector<std::string>> hiddenRegions;
    // This list, hiddenRegions and sliceActive run in parallel: one element per slice, in the
    // order of the cube's children.
    std::vector<std::vector<std::string>> singleValues;
    std::vector<bool> sliceActive;
};

// Adds up the engine's raw column over every record, so slice filters do not change the result; a
// cube without records gives 0.
inline double fact_sum(Quorvelcube::TQuorvelCube* cube, const std::string& baseFact) {
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    const int32_t n = cube->BaseFacts()->Find(baseFact, true)->no();
    double sum = 0;
    const double* column = engine->fact_matrix.column(uint32_t(n));
    for (uint32_t r = 0; r < engine->record_count(); ++r) sum += column[r];
    return sum;
}

// Templates made in code; the files it writes hold the saved totals.
class MemoryStore : public TCubeFileStore {
public:
    using Design = std::function<void(Quorvelcube::TQuorvelCube* cube)>;

    // `saved` is kept by reference, so the caller's vector must outlive the store.
    MemoryStore(std::vector<SavedCube>& saved, Design design = {})
        : saved_(saved), design_(std::move(design)) {}

    // The path is ignored: every call builds a new cube, with its data set and source, under
    // `owner`.
    Quorvelcube::TQuorvelCube* LoadTemplate(vcl::TComponent* owner, const std::string&) override {
        using namespace Quorvelenums;
        auto* data = vcl::Create<vcl::TMemDataSet>(owner);
        for (const char* f : {"REGION", "PRODUCT", "CHANNEL"}) data->FieldDefs()->Add(f, vcl::ftString, 20);
        for (const char* f : {"AMOUNT", "QTY"}) data->FieldDefs()->Add(f, vcl::ftFloat);
        data->CreateDataSet();
        data->AppendRecord({vcl::Variant("North"), vcl::Variant("A"), vcl::Variant("Retail"),
                            vcl::Variant(1.0), vcl::Variant(1.0)});
        // West occurs nowhere in sales(), so a test can tell the template's own members from those
        // of the loaded data.
        data->AppendRecord({vcl::Variant("West"), vcl::Variant("B"), vcl::Variant("Wholesale"),
                            vcl::Variant(2.0), vcl::Variant(1.0)});
        auto* source = vcl::Create<vcl::TDataSource>(owner);
        source->SetDataSet(data);
        auto* cube = vcl::Create<Quorvelcube::TQuorvelCube>(owner);
        for (const char* d : {"REGION", "PRODUCT", "CHANNEL"}) cube->Dims()->Add(d, oft_String);
        cube->BaseFacts()->Add("AMOUNT", dsa_SUM);
        cube->BaseFacts()->Add("QTY", dsa_SUM);
        cube->Facts()->add("Amount", "AMOUNT", fa_SUM);
        cube->set_datasource(source);
        cube->set_active(true);
        // Runs once the cube is active, so a design can work with the members of the two template
        // records.
        if (design_) design_(cube);
        return cube;
    }

    void SaveCube(Quorvelcube::TQuorvelCube* cube, const std::string& path) override {
        // Comes before anything is read or written, so a save that it makes fail leaves neither a
        // file nor an entry in `saved_`.
        if (fail_) fail_(path);
        SavedCube s;
        s.path = path;
        s.records = cube->get_datapoint_count();
        s.amount = fact_sum(cube, "AMOUNT");
        s.qty = fact_sum(cube, "QTY");
        for (Quorvelcube::TNodeComponent* node : cube->get_children()) {
            auto* slice = dynamic_cast<Quorvelcube::TQuorvelSlice*>(node);
            if (!slice) continue;
            // Must be read before the slice is activated below, which would make every slice look
            // active. The slice is not set back afterwards.
            s.sliceActive.push_back(slice->get_active());
            s.hiddenRegions.emplace_back();
            s.singleValues.emplace_back();
            slice->set_active(true);
            Quorvelcube::TCubeDim* region = cube->Dims()->Find("REGION", true);
            slice->GetDimensionsFilter()->FetchValues(
                region,
                [&](Quorvelcube::TCubeDim*, const vcl::Variant& v, Quorvelenums::TFilterState, bool&) {
                    s.hiddenRegions.back().push_back(vcl::VarToStr(v));
                },
                Quorvelenums::TFilterStates{Quorvelenums::fs_FilteredOut});
            for (int d = 0; d < slice->Dims()->Count(); ++d) {
                Quorvelcube::TSliceDim* dim = slice->Dims()->Items(d);
                // Values of all the slice's single-value dimensions go into one list, in dimension
                // order, without the dimension's name.
                if (!dim->DisallowMultipleValues()) continue;
                for (int v = 0; v < dim->get_visible_count(); ++v)
                    s.singleValues.back().push_back(vcl::VarToStr(dim->get_visible_values(v)));
            }
        }
        // Written under a temporary name and then renamed, so `path` never holds a half-written
        // file.
        app_test::write_file(path + ".tmp", std::to_string(s.records) + "\n");
        if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
            std::remove((path + ".tmp").c_str());
            throw vcl::EFCreateError("Cannot create file \"" + path + "\".");
        }
        // Recorded last, so an entry in `saved_` means that the file reached its final name.
        saved_.push_back(std::move(s));
    }

    // Called before each save; may raise.
    std::function<void(const std::string& path)> fail_;

private:
    std::vector<SavedCube>& saved_;
    Design design_;
};

} // namespace run_test
