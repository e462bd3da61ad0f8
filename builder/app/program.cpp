#include "builder/app/program.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>

#include "builder/rules/retcode.h"
#include "platform/app/application.h"
#include "platform/codepage/transcoder.h"
#include "platform/data/odbc.h"
#include "platform/os/params.h"
#include "platform/os/safe_file.h"

namespace {

// A line for the form's log while the form lives, else for the log's fallback
// stream.
void log_line(TFaceForm* form, const std::string& text) {
    if (form) {
        form->WriteLog("%s", text.c_str());
    } else {
        TRunLog out;
        out.WriteLine(text);
    }
}

std::string code_text() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03i", RetCode);
    return buf;
}

} // namespace

int TessaformMain(int argc, char** argv, TCubeStepsFactory cubeSteps) {
    vcl::HoldClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    // A reader that goes away (a log or a destination that is a pipe) makes
    // a write error, which the run reports and outlives, not the end of it.
    std::signal(SIGPIPE, SIG_IGN);
    // A source database is read, never made: a mistyped name or a run from
    // another folder must fail rather than leave an empty file behind.
    vcl::SetSqliteCreatesMissingDatabases(false);
    vcl::SetCommandLine(argc, argv);
    TFaceForm::SetCubeStepsFactory(std::move(cubeSteps));
    TFaceForm* form = nullptr;
    try {
        vcl::Application->Initialize();
        vcl::Application->SetShowMainForm(false);
        vcl::Application->CreateForm(form);
        vcl::Application->Run();
    } catch (vcl::Exception& e) {
        vcl::Application->ShowException(&e);
        SetDefaultRetCode(999);
        log_line(form, "\t#" + code_text() + " System Error: " + e.ClassName() + ": " + e.Message());
    } catch (TranscoderException& e) {
        SetDefaultRetCode(999);
        log_line(form, "\t#" + code_text() + " Unexpected exception!! " + e.getMessage());
    } catch (std::exception& e) {
        SetDefaultRetCode(999);
        log_line(form, "\t#" + code_text() + " Unexpected exception!! " + e.what());
    } catch (...) {
        SetDefaultRetCode(999);
        log_line(form, "\t#" + code_text() + " Unexpected exception!!");
    }
    try {
        vcl::DoneApplication();
    } catch (...) {
        SetDefaultRetCode(999);
        log_line(nullptr, "\t#" + code_text() + " Unexpected exception!!");
    }
    return RetCode;
}
