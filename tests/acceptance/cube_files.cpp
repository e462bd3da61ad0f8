/*
 * Writes small cube templates for the acceptance tests and reads cube files back as plain numbers
 * and strings. Writing goes from design text to a parsed design, then to an in-memory data set of
 * two fixed rows, a cube built over it, and a saved file. The readers load a file through the same
 * kind of store and copy what they need into standard containers. Each call builds its components
 * under a local owner, so calls share nothing but the files on disk.
 */
#include "tests/acceptance/cube_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "components/views/view_fields.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"
#include "tools/cubetemplate/template_design.h"

namespace acceptance {

namespace {

// Adds up one column of the engine's fact matrix, with the base fact's number as the column index.
// ReadCubeTotals activates the cube before calling this. With no records the loop does not run and
// the sum is 0.
double fact_sum(Quorvelcube::TQuorvelCube* cube, const std::string& baseFact) {
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    const double* column =
        engine->fact_matrix.column(uint32_t(cube->BaseFacts()->Find(baseFact, true)->no()));
    double sum = 0;
    for (uint32_t r = 0; r < engine->record_count(); ++r) sum += column[r];
    return sum;
}

// Callers use the returned store as a temporary that dies at the end of the statement, while a
// loaded cube stays in use under the owner passed to LoadTemplate.
std::unique_ptr<TCubeFileStore> store() {
    return MakeMicroCubeStore();
}

} // namespace

// The example's template, filled with two rows of its own.
void WriteTemplate(const std::string& path) {
    WriteTemplate(path, "");
}

namespace {

// The example's design with `extra` added.
std::string example_design(const std::string& extra) {
    // Without the variable the path is relative to the working directory, so the tests must then
    // start in the source root.
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/examples/sales-template.txt");
    if (!file) throw std::runtime_error("examples/sales-template.txt not found");
    std::stringstream in;
    in << file.rdbuf() << "\n" << extra << "\n";
    return in.str();
}

} // namespace

void WriteTemplate(const std::string& path, const std::string& extra) {
    WriteTemplateDesign(path, example_design(extra));
}

void WriteGridTemplate(const std::string& path) {
    WriteTemplateDesign(path, example_design(""), true);
}

void WriteTemplateDesign(const std::string& path, const std::string& text, bool grid) {
    std::istringstream in(text);
    const cube_template::TemplateDesign design = cube_template::ReadTemplateDesign(in);

    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    auto* data = vcl::Create<vcl::TMemDataSet>(owner.get());
    for (const char* f : {"REGION", "PRODUCT", "CHANNEL"}) data->FieldDefs()->Add(f, vcl::ftString, 40);
    data->FieldDefs()->Add("SALE_DATE", vcl::ftDate);
    data->FieldDefs()->Add("QUANTITY", vcl::ftInteger);
    data->FieldDefs()->Add("AMOUNT", vcl::ftFloat);
    data->CreateDataSet();
    // Values follow the order of the field definitions above. The two rows add up to QUANTITY 3
    // and AMOUNT 21.25.
    data->AppendRecord({vcl::Variant("North"), vcl::Variant("Product A"), vcl::Variant("Retail"),
                        vcl::Variant::FromDate(vcl::EncodeDate(2024, 1, 1)), vcl::Variant(1),
                        vcl::Variant(1.25)});
    data->AppendRecord({vcl::Variant("West"), vcl::Variant("Product Z"), vcl::Variant("Online"),
                        vcl::Variant::FromDate(vcl::EncodeDate(2023, 6, 30)), vcl::Variant(2),
                        vcl::Variant(20.0)});
    auto* source = vcl::Create<vcl::TDataSource>(owner.get());
    source->SetDataSet(data);
    Quorvelcube::TQuorvelCube* cube = cube_template::BuildTemplate(owner.get(), design, source);
    if (grid) {
        // Only the first slice among the children gets a grid; a design without a slice is saved
        // without one, and no error is raised.
        for (auto* node : cube->get_children()) {
            auto* slice = dynamic_cast<Quorvelcube::TQuorvelSlice*>(node);
            if (!slice) continue;
            auto* view = vcl::Create<Quorvelcube::TQuorvelGrid>(owner.get())->get_view();
            view->set_slice(slice);
            Quorvelcube::CreateFactsFromCube(view, 0, true);
            view->set_active(true);
            break;
        }
    }
    // Saving comes last, so that the grid is already attached, and before `owner` goes out of
    // scope.
    store()->SaveCube(cube, path);
}

CubeTotals ReadCubeTotals(const std::string& path) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = store()->LoadTemplate(owner.get(), path);
    if (!cube->get_active()) cube->set_active(true);
    CubeTotals t;
    t.records = cube->get_datapoint_count();
    t.quantity = fact_sum(cube, "QUANTITY");
    t.amount = fact_sum(cube, "AMOUNT");
    for (int d = 0; d < cube->Dims()->Count(); ++d) {
        Quorvelcube::TCubeDim* dim = cube->Dims()->Items(d);
        t.types[dim->FieldName()] = dim->get_field_type();
        // Taking the reference creates the entry, so a dimension without values still appears,
        // with an empty map.
        auto& values = t.values[dim->FieldName()];
        // Counts entries in the dimension's value list, not records: two entries that print the
        // same text give 2.
        for (int v = 0; v < dim->get_values_count(); ++v) ++values[vcl::VarToStr(dim->get_values(v))];
    }
    return t;
}

// Reads the names without activating the cube, unlike the other two readers.
std::vector<std::string> FactNames(const std::string& path) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = store()->LoadTemplate(owner.get(), path);
    std::vector<std::string> names;
    for (int f = 0; f < cube->Facts()->Count(); ++f) names.push_back(cube->Facts()->Items(f)->FieldName());
    return names;
}

std::map<std::string, std::vector<std::string>> FilteredOutValues(const std::string& path) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = store()->LoadTemplate(owner.get(), path);
    if (!cube->get_active()) cube->set_active(true);
    std::map<std::string, std::vector<std::string>> out;
    for (auto* node : cube->get_children()) {
        auto* slice = dynamic_cast<Quorvelcube::TQuorvelSlice*>(node);
        if (!slice) continue;
        slice->set_active(true);
        Quorvelcube::TDimsFilter* filter = slice->GetDimensionsFilter();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            Quorvelcube::TSliceDim* dim = slice->Dims()->Items(d);
            auto* cubeDim = dynamic_cast<Quorvelcube::TCubeDim*>(dim->get_parent_item());
            if (!cubeDim) continue;
            filter->FetchValues(
                cubeDim,
                [&](Quorvelcube::TCubeDim*, const vcl::Variant& value, Quorvelenums::TFilterState, bool&) {
                    // The key is created only here, so a dimension that hides nothing is absent
                    // from the result.
                    out[dim->FieldName()].push_back(vcl::VarToStr(value));
                },
                Quorvelenums::TFilterStates{Quorvelenums::fs_FilteredOut});
        }
        // Later slices are neither activated nor read.
        break;
    }
    return out;
}

} // namespace acceptance
