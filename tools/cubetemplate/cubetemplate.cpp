// Builds a template cube file from a text description (see
// template_design.h), filled with the description's sample rows from a
// SQLite database:
//
//   cubetemplate <description> <SQLite database> <template file>
//
// A template file that is the description or the database is refused. A
// FIFO, a device or a descriptor of the process's own (/dev/stdout) is
// written through, as the shell opened it; the line that says what was
// written then goes to standard error.
// A dimension declared date or datetime that the sample fills with texts
// would be a text dimension: that is refused, saying why the column holds
// texts and what gives dates, as the batch program's log says it.
// Exit status: 0 when the file was written, 1 when the description, the
// database, the cube or the file failed, 2 for a usage error.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "builder/app/micro_cube_store.h"
#include "builder/app/run_inputs.h"
#include "builder/app/text_dates.h"
#include "components/cube/cube_dims.h"
#include "components/cube/quorvel_cube.h"
#include "platform/data/ado.h"
#include "platform/data/connstring.h"
#include "platform/data/odbc.h"
#include "platform/os/read_file.h"
#include "platform/os/safe_file.h"
#include "tools/cubetemplate/template_design.h"
#include "tools/status_stream.h"

namespace {

// Raises std::runtime_error for the first dimension declared date or
// datetime that `sample` filled with texts.
void check_declared_dates(const cube_template::TemplateDesign& design, Quorvelcube::TQuorvelCube* cube,
                          vcl::TDataSet* sample) {
    using namespace Quorvelenums;
    for (size_t i = 0; i < design.dims.size(); ++i) {
        const auto& [name, declared] = design.dims[i];
        if ((declared != oft_Date && declared != oft_DateTime) ||
            cube->Dims()->Items(int(i))->get_field_type() != oft_String)
            continue;
        vcl::TField* field = sample->FindField(name);
        if (!field) continue;
        const TextDatesNote note = TextDatesNoteOf(sample, field, declared, nullptr);
        throw std::runtime_error(
            "the sample's column '" + field->FieldName() + "' holds texts (" + note.why +
            "), so the dimension declared " + (declared == oft_Date ? "date" : "datetime") +
            " over it would hold them as texts; for " + note.kind + "s, " + note.advice + ".");
    }
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    if (argc != 4) {
        std::fprintf(stderr, "usage: cubetemplate <description> <SQLite database> <template file>\n");
        return 2;
    }
    // The sample rows are read, never a database made: a mistyped name
    // fails rather than leaving an empty file behind.
    vcl::SetSqliteCreatesMissingDatabases(false);
    std::unique_ptr<TCubeFileStore> store = MakeMicroCubeStore();
    try {
        const std::string refused = OverwrittenInputMessage({{"description", argv[1]}, {"database", argv[2]}},
                                                            "template file", argv[3]);
        if (!refused.empty()) throw std::runtime_error(refused);
        vcl::TReadFile in(argv[1]);
        if (!in.is_open()) throw std::runtime_error(std::string("cannot open ") + argv[1]);
        const cube_template::TemplateDesign design = cube_template::ReadTemplateDesign(in);
        if (design.sample.empty()) throw std::runtime_error("the description has no sample query");

        vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
        auto* connection = vcl::Create<vcl::TADOConnection>(owner.get());
        connection->SetLoginPrompt(false);
        connection->SetConnectionString(std::string("Driver=SQLite3;Database=") +
                                        vcl::QuoteOdbcValue(argv[2]));
        auto* query = vcl::Create<vcl::TADOQuery>(owner.get());
        query->SetConnection(connection);
        query->SQL()->SetText(design.sample);
        auto* source = vcl::Create<vcl::TDataSource>(owner.get());
        source->SetDataSet(query);
        query->Open();

        Quorvelcube::TQuorvelCube* cube = cube_template::BuildTemplate(owner.get(), design, source);
        check_declared_dates(design, cube, query);
        store->SaveCube(cube, argv[3]);
        std::fprintf(StatusStream(argv[3]), "%s: %d dimensions, %d facts, %d slices, %d records\n", argv[3],
                     cube->Dims()->Count(), cube->Facts()->Count(), int(design.slices.size()),
                     int(cube->get_datapoint_count()));
        return 0;
    } catch (vcl::Exception& e) {
        std::fprintf(stderr, "cubetemplate: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    } catch (std::exception& e) {
        std::fprintf(stderr, "cubetemplate: %s\n", e.what());
    }
    return 1;
}
