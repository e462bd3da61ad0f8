// The main form of the batch program: it owns the whole state of a run (the
// data-access components of both query roles, the parsed command line, the
// run log, the rule file's document, the detail query model and the record
// filters of the XML datasets), does all set-up in FormCreate and runs the
// cubes' generation on the message WM_RUN_SCRIPT, which FormCreate posts.
//
// The work on the template cube and on the master fields is done through
// TCubeSteps; the program installs them with SetCubeStepsFactory before the
// form is made.
//
// Result codes (RetCode): a step that detects a failure sets its code and
// raises; a recognised log-on failure sets 100, replacing any earlier code;
// the catch-all handlers set their default (500, or 999 in OnAppException and
// the entry point) only while the code is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builder/app/cmd_line.h"
#include "builder/app/master_fields.h"
#include "builder/app/run_inputs.h"
#include "builder/app/run_log.h"
#include "builder/app/view_controls.h"
#include "builder/rules/dom.h"
#include "builder/rules/param_parser.h"
#include "builder/rules/sql_query.h"
#include "components/foundation/quorvel_enums.h"
#include "platform/app/messages.h"
#include "platform/codepage/transcoder.h"
#include "platform/ui/forms.h"
#include "platform/variant/variant.h"

namespace vcl {
class TDataSource;
class TDataSet;
class TQuery;
class TADOQuery;
class TADOConnection;
class TSession;
class TDatabase;
class TOracleSession;
class TOracleDataSet;
} // namespace vcl
class TQuorvelXMLDataSet;
namespace Quorvelcube {
class TQuorvelCube;
}
class TLocalTableDatabase;
class TFaceForm;

inline constexpr vcl::UINT WM_RUN_SCRIPT = 2456;

inline constexpr const char* UsageText =
    "Usage is: tessaform [-l <log file> -p <password> -u <username>] <rule file>";
inline constexpr const char* UsageTitle = "Quorvel Tessaform 2.0.3.01";
inline constexpr const char* DefaultLogFileName = "Tessaform.log";
inline constexpr const char* LogStartBanner = "****************** Starting log ********************";
inline constexpr const char* LogStopBanner = "****************** Log stopped *********************";

// The steps of a run that work on the template cube and the master fields.
// FormCreate and RunScript call them inside their protected blocks, so what
// they raise is handled and logged like any other failure of set-up or of
// the run step.
class TCubeSteps {
public:
    virtual ~TCubeSteps() = default;
    // The file at `path` exists. Loads it as the template cube, creates and
    // activates every grid and chart view (filling ViewHolders), records the
    // active states and lets the application process its messages once.
    virtual void LoadTemplate(TFaceForm& form, const std::string& path) = 0;
    // Reads the master fields of the rule file and runs their queries.
    virtual void ReadMasterFields(TFaceForm& form) = 0;
    // Sets the template cube active.
    virtual void ActivateTemplate(TFaceForm& form) = 0;
    // The run step's work: records the template's slice filters and
    // generates the destination cubes.
    virtual void Run(TFaceForm& form) = 0;
};
using TCubeStepsFactory = std::function<std::unique_ptr<TCubeSteps>()>;

struct ViewHolder {
    std::shared_ptr<TViewControl> Control; // a grid or a chart of the template
    bool WasActive = false;
    std::string Title;
};

class TFaceForm : public vcl::TForm {
    VCL_CLASS(TFaceForm, vcl::TForm)
public:
    // With the stored settings: FormCreate runs when the form is made.
    explicit TFaceForm(vcl::TComponent* owner);
    // Without them: FormCreate is not called (for callers that drive the
    // form's parts themselves).
    TFaceForm(vcl::TComponent* owner, int dummy);
    ~TFaceForm() override;

    // Used by every form made afterwards; an empty factory leaves a form
    // without cube steps, and set-up then fails at the template with 500.
    static void SetCubeStepsFactory(TCubeStepsFactory factory);

    // ---- components: detail role, master role, shared ----
    vcl::TDataSource* DataSource;
    vcl::TQuery* BDEQuery;
    vcl::TADOQuery* ADOQuery;
    vcl::TADOConnection* ADOConnection;
    TQuorvelXMLDataSet* XMLDataSet;
    vcl::TOracleDataSet* OracleQuery;
    vcl::TDataSource* MasterDataSource;
    vcl::TQuery* BDEMasterQuery;
    vcl::TADOQuery* ADOMasterQuery;
    vcl::TADOConnection* ADOMasterConnection;
    TQuorvelXMLDataSet* MasterXMLDataSet;
    vcl::TOracleDataSet* OracleMasterQuery;
    vcl::TSession* Session1;
    vcl::TDatabase* Database1;
    vcl::TOracleSession* OracleSession;

    // ---- members ----
    std::vector<ViewHolder> ViewHolders;
    Quorvelcube::TQuorvelCube* Cube = nullptr; // the template's cube, not owned
    // The types of the template's dimensions as loaded: a combination whose
    // column holds NULLs only gives its dimension these, never the type an
    // earlier combination's data gave.
    std::vector<Quorvelenums::TOLAPFieldType> TemplateDimTypes;
    // Engine error codes, HRESULTs and Oracle error numbers that mean a
    // refused log-on (see IsLogonFailure).
    std::set<uint16_t> BDELogonErrors;
    std::set<int32_t> ADOLogonErrors;
    std::set<int32_t> OracleLogonErrors;
    std::optional<CodePage> Utf8CodePage;
    TRunLog LogFile;
    std::vector<MasterRecord> MasterFieldList;
    // The rule file's "encoding" attribute; empty without one.
    std::string Encoding;
    // Per slice: (dimension, value) pairs, and the slice's and its views'
    // active flags.
    std::vector<std::vector<std::pair<int, vcl::Variant>>> FilteredOutValues;
    std::vector<std::vector<std::pair<int, vcl::Variant>>> SingleValues;
    std::vector<std::pair<bool, std::vector<bool>>> ActiveStates;
    SQLQuery DetailQuery;
    // The detail query ran selecting no row, for the names of its result
    // (once a run, whether or not that succeeded).
    bool ResultNamesAsked = false;
    // The conditions the XML datasets' record filters evaluate.
    FilterCondition DetailFilterText;
    FilterCondition MasterFilterText;
    TParamParser DetailFilterParser;
    TParamParser MasterFilterParser;
    // The query text of an XML data source.
    std::string NoQueryLines = "None";
    std::unique_ptr<DOMImpl::Document> Document;
    TCmdLineParams CmdLineParams;
    // The temporary databases of the localtable sources connected so far.
    std::vector<std::unique_ptr<TLocalTableDatabase>> LocalTables;

    // The files the run reads (CollectRunInputs), which it never writes.
    std::vector<TRunInput> RunInputs;
    // The queries and columns whose month-first dates the log named
    // (LogMonthFirstDates).
    std::set<std::pair<std::string, std::string>> MonthFirstLogged;
    // The detail queries and columns whose texts in a template's date or
    // time dimension the log named.
    std::set<std::pair<std::string, std::string>> TextDatesLogged;

    TCubeSteps* CubeSteps() const noexcept { return cube_steps_.get(); }

    // ---- run log ----
    // The -l file, or "Tessaform.log".
    std::string LogName() const;
    // Opens LogName, or refuses it for `refusal` when that is not empty
    // (TRunLog::Refuse), and writes the start banner; false when the log is
    // not open (lines then go to its fallback stream, between the banners
    // as in a log).
    bool OpenLog(const std::string& refusal = "");
    // One log entry from a printf format and its arguments (FormatLogEntry).
    // The format is always a literal of the program; texts go in as
    // arguments, and never break its lines.
    template <class... Args> void WriteLog(const char* format, const Args&... args) {
        LogFile.WriteEntry(FormatLogEntry(format, {TLogArg(args)...}));
    }
    // Writes the stop banner where the start banner went and closes the
    // log; nothing when none was opened. Lines that went nowhere
    // (TRunLog::LinesLost) make the result 500 unless a failure set one.
    void CloseLog();
    // A rule-file text (of the element named `element`) converted from
    // UTF-8 into Encoding, or into the process's code set when Encoding is
    // empty. RetCode 300 and TFException for an encoding that is not known
    // and for a text the target set cannot hold (naming the element and the
    // set); no character is ever replaced.
    std::string ConvertElementText(const std::string& text, const std::string& element);
    // The template as "SourceMicrocube" names it: a URL as it stands, a path
    // resolved against the rule file's folder. RetCode 300 and TFException
    // without the element, and as ConvertElementText.
    std::string TemplatePath();

    // The exception's message as a log line may show it: the message of a
    // data-access error (a driver's text) masked with LogFile.Masked, any
    // other message as it is.
    std::string LoggedMessage(const vcl::Exception& e) const;
    // The message as LoggedMessage shows it (masked already when details
    // were added), with the exception's details as lines under it.
    TLogLines LogText(const vcl::Exception& e) const;
    // Adds the SQL text and the parameter list of a failed query under the
    // exception's message, masked first, unless it has details already.
    void AddSqlText(vcl::Exception& e, const std::string& sql, const SQLQuery& query) const;
    // After rows of `ds` were read: a line for each of its SQLite date or
    // time stamp columns that read a date with '/' month first (m/d/y,
    // vcl::TSqlColumn::MonthFirstValue), naming the column, the value and
    // its day, and where the conversion of day-month dates is; once per
    // column and query of the run (`role`, "detail query" or "master
    // query", and `query`, the rule file's text of it, tell the query).
    // Nothing for other datasets.
    void LogMonthFirstDates(vcl::TDataSet* ds, const std::string& role, const std::string& query);

    // ---- result codes ----
    void LoadLogonErrorCodes();
    // Whether a data-access error of the class library means a refused
    // log-on: EDBEngineError by its first error's code, EOleException and
    // EOracleError by theirs. Other exceptions never do.
    bool IsLogonFailure(const vcl::Exception& e) const;

    // ---- handlers ----
    void OnAppException(vcl::TObject* Sender, vcl::Exception* E);
    void XMLDataSetFilterRecord(vcl::TDataSet* DataSet, bool& Accept);
    void XMLDataSetAfterClose(vcl::TDataSet* DataSet);
    void MasterXMLDataSetFilterRecord(vcl::TDataSet* DataSet, bool& Accept);
    void MasterXMLDataSetAfterClose(vcl::TDataSet* DataSet);

    // Set-up: command line, log, rule file, template, detail source and
    // query, master fields; ends by posting WM_RUN_SCRIPT. Failures are
    // logged, and end the application with their result code.
    void FormCreate(vcl::TObject* Sender);
    // The run step: the cube steps' Run, its failures logged; always closes
    // the form and ends the application.
    void RunScript(vcl::TMessage& message);

    VCL_BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_RUN_SCRIPT, RunScript)
    VCL_END_MESSAGE_MAP(vcl::TForm)

private:
    void build();
    // Opens and parses the rule file into Document, checks the root and
    // takes its encoding; RetCode 600 or 300 and TFException otherwise.
    void read_rule_file();
    void create_handler(vcl::TObject* Sender);
    // The dataset the detail data source uses when it is one of the SQL
    // components; null otherwise.
    vcl::TDataSet* detail_sql_dataset() const;

    std::unique_ptr<TCubeSteps> cube_steps_;
    bool log_started_ = false; // the start banner written, the stop banner not
};

// A query as a failure's or an empty cube's line shows it: its text, then
// " param list:" with a line "\t@<name> = <text>" per parameter, when it
// has parameters.
TLogLines QueryDescription(const std::string& sql, const SQLQuery& query);

// Whether two paths name one file: the same file when both exist (a name of
// one of the process's descriptors its file, with or without /proc), else
// the same normalised absolute path. False when either is empty.
bool SameFile(const std::string& a, const std::string& b);

// Path helpers of the rule file: relative means "not starting with '/'";
// the folder of a file is everything up to its last '/' ("" for none).
bool IsRelativePath(const std::string& path);
std::string RuleFileFolder(const std::string& file);
// The path itself when absolute; else the path taken relative to the folder
// of `baseFile`, made absolute against the current directory when that
// folder is relative. The current directory is never changed.
std::string ResolveRelativePath(const std::string& baseFile, const std::string& path);
