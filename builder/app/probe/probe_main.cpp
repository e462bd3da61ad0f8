// The batch program with stand-in cube steps, for the process tests: the
// template file only has to exist, and activating the "template" opens the
// detail dataset and logs its row count, so that set-up reaches and opens the
// data source as a run with a real template does.
#include "builder/app/program.h"
#include "platform/data/dataset.h"

// The PostgreSQL driver keeps a few bytes of every connection to the end of
// the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbcw.so\n";
}

namespace {

class ProbeSteps : public TCubeSteps {
public:
    void LoadTemplate(TFaceForm&, const std::string&) override {}
    void ReadMasterFields(TFaceForm&) override {}
    void ActivateTemplate(TFaceForm& form) override {
        vcl::TDataSet* ds = form.DataSource->DataSet();
        ds->Open();
        int rows = 0;
        for (; !ds->Eof(); ds->Next()) ++rows;
        ds->Close();
        form.WriteLog("\t\tprobe: %d rows", rows);
    }
    void Run(TFaceForm&) override {}
};

} // namespace

int main(int argc, char** argv) {
    return TessaformMain(argc, argv, [] { return std::make_unique<ProbeSteps>(); });
}
