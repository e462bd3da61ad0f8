/*
 * Carries one batch run through the life of a form. The constructor builds the data-access
 * components, and FormCreate reads the rule file, opens the log, loads the template, shapes the
 * detail query and has the master fields read. Its last act is to post WM_RUN_SCRIPT, so RunScript
 * starts from the message loop and only after a set-up that raised nothing. Each stage relies on
 * what the one before it left in the form's members, so their order matters. Failures travel as
 * exceptions with the result code in RetCode, and the handlers at the ends of FormCreate and
 * RunScript turn them into log lines.
 */
#include "builder/app/face_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include "builder/app/connector.h"
#include "builder/app/destinations.h"
#include "builder/app/local_tables.h"
#include "builder/app/parameters.h"
#include "builder/app/rule_text.h"
#include "builder/app/run_inputs.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "components/cube/url_download.h"
#include "platform/app/application.h"
#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"
#include "platform/os/read_file.h"
#include "platform/os/safe_file.h"
#include "xmldataset/xml_dataset.h"

using rule_text::rule_error;
using rule_text::trim4;

namespace {

// A function-local static is made on first use, so the factory can be set at any point of the
// program's start without depending on the order in which globals are initialised.
TCubeStepsFactory& steps_factory() {
    static TCubeStepsFactory factory;
    return factory;
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null here.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Runs `sql` on the detail source's dataset in place of its query, which it
// gives back as it found it: the names of the result's fields, or nullopt
// where the database refuses the statement or the source runs no SQL.
std::optional<std::vector<std::string>> run_beside(vcl::TDataSet* ds, const std::string& sql) {
    // The caller must not be in the middle of reading the dataset's rows: the statement runs on
    // the same component, which is closed first and left closed at the end. Only the query text
    // and the filter switch are put back.
    auto* query = dynamic_cast<vcl::TSqlDataSet*>(ds);
    if (!query) return std::nullopt;
    std::optional<std::vector<std::string>> out;
    const std::string text = query->SQL()->Text();
    const bool filtered = ds->Filtered();
    ds->Close();
    // The record filter was written for the original query and may name fields that this
    // statement's result does not have.
    ds->SetFiltered(false);
    query->SQL()->SetText(sql);
    try {
        ds->Open();
        // The list is made before the fields are read, so a statement that succeeds without any
        // field gives an empty list and not nullopt, which stands for refusal.
        out.emplace();
        for (vcl::TField* field : *ds->Fields()) out->push_back(field->FieldName());
    } catch (vcl::Exception&) {
        // Drops the names gathered so far if the error came after the list was made, so a caller
        // never sees a partial list.
        out.reset();
    }
    ds->Close();
    query->SQL()->SetText(text);
    ds->SetFiltered(filtered);
    return out;
}

// The columns of a table of the detail source as its database names them,
// for the placement of a parameter whose sub-query reads a name of its own
// tables or of the rows it selects (placement::Database): the source runs
// "SELECT * FROM <table> WHERE 1 = 0" once a run for each table asked of (a
// name as the parameter writes it, parts joined by '.'), and one that fails
// is not known.
placement::TableColumns detail_table_columns(vcl::TDataSet* ds) {
    using Columns = std::optional<std::vector<std::string>>;
    // The cache is held by shared_ptr, so copies of the returned function share one map. The
    // function also keeps the bare dataset pointer and must not be called after the form's
    // components are gone.
    auto known = std::make_shared<std::map<std::string, Columns>>();
    return [ds, known](const std::string& table) -> Columns {
        const auto it = known->find(table);
        if (it != known->end()) return it->second;
        // For "dbo.Sales" the statement is "SELECT * FROM dbo.Sales WHERE 1 = 0", which yields the
        // column names but no row. A failure is stored as nullopt too, so a table that cannot be
        // read is not asked for again.
        return known->emplace(table, run_beside(ds, "SELECT * FROM " + table + " WHERE 1 = 0")).first->second;
    };
}

// Whether the detail source's database takes a statement of the
// placement's, which returns no rows (placement::Asks): each is asked once a
// run.
placement::Asks detail_asks(vcl::TDataSet* ds) {
    // A source that runs no SQL gets an empty function, not one that answers "no": nothing can be
    // asked, which differs from a statement being refused.
    if (!dynamic_cast<vcl::TSqlDataSet*>(ds)) return {};
    auto known = std::make_shared<std::map<std::string, bool>>();
    return [ds, known](const std::string& sql) -> std::optional<bool> {
        const auto it = known->find(sql);
        if (it != known->end()) return it->second;
        // Only whether the statement opened is kept; the field names are of no interest here.
        return known->emplace(sql, run_beside(ds, sql).has_value()).first->second;
    };
}

} // namespace

void TFaceForm::SetCubeStepsFactory(TCubeStepsFactory factory) {
    // Replaces the factory for forms made later. A form that exists already keeps the steps it got
    // in build().
    steps_factory() = std::move(factory);
}

TFaceForm::TFaceForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    // The components must exist before OnCreate is bound, as FormCreate uses them without testing
    // for null.
    build();
    OnCreate = vcl::TNotifyEvent::Bind(this, &TFaceForm::create_handler, "FormCreate");
}

TFaceForm::TFaceForm(vcl::TComponent* owner, int dummy) : vcl::TForm(owner, dummy) {
    build();
}

void TFaceForm::build() {
    SetName("FaceForm");
    SetCaption("Tessa Form");
    SetBorderStyle(vcl::bsDialog);
    SetClientWidth(618);
    SetClientHeight(473);

    DataSource = vcl::Create<vcl::TDataSource>(this);
    BDEQuery = vcl::Create<vcl::TQuery>(this);
    // The name "Session" ties this query, the master query, Session1 and Database1 together.
    // Change it in all four places or in none.
    BDEQuery->SetSessionName("Session");
    // Rows can be read forward only, once per opening, so code that needs them again has to reopen
    // the query or keep them itself.
    BDEQuery->SetUniDirectional(true);
    ADOConnection = vcl::Create<vcl::TADOConnection>(this);
    // The program runs as a batch job, so a log-on must fail with an error and not wait for
    // someone to answer a dialog.
    ADOConnection->SetLoginPrompt(false);
    ADOQuery = vcl::Create<vcl::TADOQuery>(this);
    ADOQuery->SetConnection(ADOConnection);
    ADOQuery->SetCursorLocation(vcl::clUseServer);
    ADOQuery->SetCursorType(vcl::ctOpenForwardOnly);
    ADOQuery->SetEnableBCD(false);
    BDEMasterQuery = vcl::Create<vcl::TQuery>(this);
    BDEMasterQuery->SetSessionName("Session");
    BDEMasterQuery->SetUniDirectional(true);
    // The master role has an ADO connection of its own, whereas both Oracle datasets below share
    // the one OracleSession.
    ADOMasterConnection = vcl::Create<vcl::TADOConnection>(this);
    ADOMasterConnection->SetCursorLocation(vcl::clUseServer);
    ADOMasterConnection->SetLoginPrompt(false);
    ADOMasterQuery = vcl::Create<vcl::TADOQuery>(this);
    ADOMasterQuery->SetConnection(ADOMasterConnection);
    ADOMasterQuery->SetCursorLocation(vcl::clUseServer);
    ADOMasterQuery->SetCursorType(vcl::ctOpenForwardOnly);
    MasterDataSource = vcl::Create<vcl::TDataSource>(this);
    MasterDataSource->SetAutoEdit(false);
    // This is only the starting value: BDEMasterQuery stands in until another dataset is assigned.
    MasterDataSource->SetDataSet(BDEMasterQuery);
    Session1 = vcl::Create<vcl::TSession>(this);
    Session1->SetSessionName("Session");
    Database1 = vcl::Create<vcl::TDatabase>(this);
    Database1->SetSessionName("Session");
    XMLDataSet = vcl::Create<TQuorvelXMLDataSet>(this);
    // Each XML dataset gets a pair of handlers: one evaluates the role's condition for a record,
    // the other resets that role's parser when the dataset closes. Detail and master must keep
    // separate parsers and conditions, as both datasets can be in use in one run.
    XMLDataSet->AfterClose =
        vcl::TDataSetNotifyEvent::Bind(this, &TFaceForm::XMLDataSetAfterClose, "XMLDataSetAfterClose");
    XMLDataSet->SetOnFilterRecord(
        vcl::TFilterRecordEvent::Bind(this, &TFaceForm::XMLDataSetFilterRecord, "XMLDataSetFilterRecord"));
    MasterXMLDataSet = vcl::Create<TQuorvelXMLDataSet>(this);
    MasterXMLDataSet->AfterClose = vcl::TDataSetNotifyEvent::Bind(
        this, &TFaceForm::MasterXMLDataSetAfterClose, "MasterXMLDataSetAfterClose");
    MasterXMLDataSet->SetOnFilterRecord(vcl::TFilterRecordEvent::Bind(
        this, &TFaceForm::MasterXMLDataSetFilterRecord, "MasterXMLDataSetFilterRecord"));
    OracleSession = vcl::Create<vcl::TOracleSession>(this);
    OracleQuery = vcl::Create<vcl::TOracleDataSet>(this);
    OracleQuery->SetSession(OracleSession);
    OracleMasterQuery = vcl::Create<vcl::TOracleDataSet>(this);
    OracleMasterQuery->SetSession(OracleSession);

    Utf8CodePage.emplace("utf-8");
    LoadLogonErrorCodes();
    // The first pair of parentheses fetches the stored factory, the second calls it. With an empty
    // factory cube_steps_ stays null, which FormCreate and RunScript both test for.
    if (steps_factory()) cube_steps_ = steps_factory()();
}

TFaceForm::~TFaceForm() {
    // The handler is bound to this form, so the application would call into a destroyed object if
    // it stayed set.
    if (vcl::Application->OnException.Function()) vcl::Application->OnException = nullptr;
    // The datasets' handlers use the members below: the components go first.
    DestroyComponents();
    // The steps and the local tables' databases go only after the components that may still use
    // them. The log closes after these, so a line written during the teardown still lands before
    // the stop banner.
    cube_steps_.reset();
    LocalTables.clear();
    CloseLog();
    Document.reset();
}

// ---- run log ----

std::string TFaceForm::LogName() const {
    return CmdLineParams.LogFileName.empty() ? DefaultLogFileName : CmdLineParams.LogFileName;
}

bool TFaceForm::OpenLog(const std::string& refusal) {
    // A second call changes nothing and returns false, even when the log is open, so the result
    // tells about the log only on the first call.
    if (log_started_) return false;
    if (!refusal.empty())
        LogFile.Refuse(LogName(), refusal);
    else
        LogFile.Open(LogName());
    // Set even when the log could not be opened or was refused: the banner below then goes to the
    // fallback stream, and CloseLog knows that a stop banner is due there.
    log_started_ = true;
    WriteLog("%s", LogStartBanner);
    return LogFile.IsOpen();
}

void TFaceForm::CloseLog() {
    if (!log_started_) return;
    // Cleared first, so a later call, such as the destructor's after an explicit one, writes no
    // second stop banner.
    log_started_ = false;
    WriteLog("%s", LogStopBanner);
    LogFile.Close();
    // Held lines that could go nowhere: the status is all that can tell.
    if (LogFile.LinesLost()) SetDefaultRetCode(500);
}

std::string TFaceForm::ConvertElementText(const std::string& text, const std::string& element) {
    // CP_ACP, the process's own code set, stays the target when the rule file declares no
    // encoding.
    vcl::UINT target = vcl::CP_ACP;
    if (!Encoding.empty()) {
        try {
            target = findCodePage(Encoding);
        } catch (TranscoderException&) {
            rule_error(300, "Unknown encoding \"" + Encoding + "\" in tag \"MicroCubeScript\"");
        }
    }
    // Texts arrive as UTF-8, so a UTF-8 target needs no conversion. This test has to follow the
    // look-up above: an unknown encoding is reported even for an empty text, which read_rule_file
    // relies on.
    if (text.empty() || target == vcl::CP_UTF8 || (target == vcl::CP_ACP && vcl::AnsiIsUtf8())) return text;
    // Strict both ways: a character the target set lacks is an error, never
    // a replacement character.
    const int units = vcl::MultiByteToWideChar(vcl::CP_UTF8, vcl::MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0);
    // Each conversion is called twice, first for the size and then for the data. "é" is 2 bytes in
    // UTF-8, gives units = 1, and bytes = 1 for windows-1252. Malformed UTF-8 leaves units at 0,
    // and a character the target lacks leaves bytes at 0; both end in the error below.
    std::u16string wide(units > 0 ? static_cast<size_t>(units) : 0, u'\0');
    int bytes = 0;
    if (units > 0 && vcl::MultiByteToWideChar(vcl::CP_UTF8, vcl::MB_ERR_INVALID_CHARS, text.data(),
                                              static_cast<int>(text.size()), wide.data(), units) == units)
        bytes = vcl::WideCharToMultiByte(target, vcl::WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0,
                                         nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes <= 0 || vcl::WideCharToMultiByte(target, vcl::WC_ERR_INVALID_CHARS, wide.data(), units,
                                               out.data(), bytes, nullptr, nullptr) != bytes)
        rule_error(300, "The text of tag \"" + element + "\" cannot be written in the character set \"" +
                            (Encoding.empty() ? vcl::AnsiCodeSet() : Encoding) + "\"");
    return out;
}

std::string TFaceForm::LoggedMessage(const vcl::Exception& e) const {
    // Only errors that carry a driver's own text are masked, since that text may repeat parts of
    // the connection settings. The casts also match classes derived from these two.
    const bool driver =
        dynamic_cast<const vcl::EDatabaseError*>(&e) || dynamic_cast<const vcl::EOleError*>(&e);
    return driver ? LogFile.Masked(e.Message()) : e.Message();
}

TLogLines TFaceForm::LogText(const vcl::Exception& e) const {
    // Details are added to a message masked already.
    TLogLines text(e.Details().empty() ? LoggedMessage(e) : e.Message());
    // The details follow the message as lines of their own, in the order in which they were added.
    text.Lines.insert(text.Lines.end(), e.Details().begin(), e.Details().end());
    return text;
}

TLogLines QueryDescription(const std::string& sql, const SQLQuery& query) {
    TLogLines out(sql);
    std::vector<std::string> params = query.paramList();
    // Without parameters the text stands alone. Otherwise the first entry of paramList() is the
    // heading, which joins the query's text, and the rest become lines: "SELECT 1" with one
    // parameter gives "SELECT 1 param list:" and then "\t@a = 5".
    if (params.empty()) return out;
    out += " " + params.front();
    out.Lines.insert(out.Lines.end(), std::make_move_iterator(params.begin() + 1),
                     std::make_move_iterator(params.end()));
    return out;
}

void TFaceForm::AddSqlText(vcl::Exception& e, const std::string& sql, const SQLQuery& query) const {
    // Details mark an exception that has been through here. A second call must not add another
    // query's text, and LogText takes the same mark to mean that the message is masked, so the
    // message has to be masked before the first detail is added.
    if (!e.Details().empty()) return;
    e.SetMessage(LoggedMessage(e));
    TLogLines lines = QueryDescription("SQL Text: " + sql, query);
    for (std::string& line : lines.Lines) e.AddDetail(std::move(line));
}

void TFaceForm::LogMonthFirstDates(vcl::TDataSet* ds, const std::string& role, const std::string& query) {
    auto* sql = dynamic_cast<vcl::TSqlDataSet*>(ds);
    if (!sql) return;
    // The key joins role and query text with a line break, so the same text used for both roles is
    // reported for each. The tests run left to right: a column without a month-first value is not
    // recorded, and can still be reported when later rows bring one.
    for (vcl::TField* field : *sql->Fields()) {
        const vcl::TSqlColumn* column = sql->SqlColumn(field);
        if (!column || column->MonthFirstValue.empty() ||
            !MonthFirstLogged.emplace(role + "\n" + query, column->Name).second)
            continue;
        WriteLog("\tThe %s's column '%s' holds dates with '/', read month first (m/d/y): %s is %s. Where "
                 "its dates are written day first (d/m/y), convert them in the database as docs/rule-file.md "
                 "shows under \"Dates and times in SQLite\".",
                 role, column->Name, column->MonthFirstValue, column->MonthFirstDay);
    }
}

// ---- result codes ----

void TFaceForm::LoadLogonErrorCodes() {
    BDELogonErrors.clear();
    ADOLogonErrors.clear();
    OracleLogonErrors.clear();
    // The BDE facade gives every refused log-on its own code and every other
    // error 10036, so the set names the log-on codes like the others do.
    BDELogonErrors.insert(vcl::DBIERR_LOGONFAILED);
    // HRESULTs are signed when they are compared, so the constants are converted to match:
    // 0x80004005 is stored as -2147467259. Without the cast the literals would not fit the set's
    // type.
    for (uint32_t hr : {0x80040E4Du, 0x80040E96u, 0x80004005u, 0x800A0E7Au})
        ADOLogonErrors.insert(static_cast<int32_t>(hr));
    OracleLogonErrors.insert(1017);
    OracleLogonErrors.insert(1005);
}

bool TFaceForm::IsLogonFailure(const vcl::Exception& e) const {
    // The count is tested before the first error is read, as an exception may hold none. Each
    // engine's codes are looked up only in its own set, because the same number can mean something
    // else elsewhere.
    if (auto* bde = dynamic_cast<const vcl::EDBEngineError*>(&e))
        return bde->ErrorCount() > 0 && BDELogonErrors.count(bde->Errors(0).ErrorCode) > 0;
    if (auto* ole = dynamic_cast<const vcl::EOleException*>(&e))
        return ADOLogonErrors.count(ole->ErrorCode()) > 0;
    if (auto* ora = dynamic_cast<const vcl::EOracleError*>(&e))
        return OracleLogonErrors.count(ora->ErrorCode()) > 0;
    return false;
}

// ---- rule file ----

void TFaceForm::read_rule_file() {
    const std::string& ruleFile = CmdLineParams.RuleFile;
    const int fd = vcl::OpenForReading(ruleFile);
    std::unique_ptr<std::FILE, FileCloser> stream(fd < 0 ? nullptr : ::fdopen(fd, "r"));
    if (!stream) {
        // fdopen takes over the descriptor only when it succeeds. After a failure the stream is
        // null and closes nothing, so the descriptor is closed by hand.
        if (fd >= 0) ::close(fd);
        rule_error(600, "Could not open file \"" + ruleFile + "\"");
    }
    Document = std::make_unique<DOMImpl::Document>(stream.get());
    // Parsing is finished once the constructor returns, so the file need not stay open for the
    // run.
    stream.reset();
    DOMImpl::Element* root = Document->getDocumentElement();
    // A document without a root is one that failed to parse. The parser's message loses its
    // trailing line ends: in "syntax error\n" the last other character is at 11, so 12 characters
    // are kept. A message of line ends only gives npos + 1 = 0, an empty text.
    if (!root)
        rule_error(
            300, "Error parcing file \"" + ruleFile + "\": libexpat: " +
                     std::string(Document->parseError, 0, Document->parseError.find_last_not_of("\r\n") + 1));
    if (root->getNodeName() != "MicroCubeScript") rule_error(300, "Root tag should be: \"MicroCubeScript\"");
    // Without a declared encoding texts stay in the process's code set.
    Encoding = root->getAttributeNode("encoding") ? root->getAttribute("encoding") : std::string();
    // The empty text converts to nothing; the call is made for its check of Encoding, so an
    // unknown name fails here and not at the first element that needs converting.
    ConvertElementText("", "MicroCubeScript");
}

std::string TFaceForm::TemplatePath() {
    // A null Document or a missing root ends in the same error as a missing element, so this can
    // be called before a rule file was read.
    DOMImpl::Element* root = Document ? Document->getDocumentElement() : nullptr;
    const auto sources = root ? root->getElementsByTagName("SourceMicrocube") : nullptr;
    if (!sources || sources->empty()) rule_error(300, "Tag \"SourceMicrocube\" required");
    // File names are case-sensitive here: the path is used as written. A
    // URL is loaded (downloaded) as it stands.
    const std::string source =
        ConvertElementText(trim4((*sources)[0]->getElementCharData()), "SourceMicrocube");
    return Quorvelcube::IsURL(source) ? source : ResolveRelativePath(CmdLineParams.RuleFile, source);
}

// ---- handlers ----

void TFaceForm::OnAppException(vcl::TObject*, vcl::Exception* E) {
    // A code set where the failure arose stays; 999 goes only to failures that nothing else
    // classified. The code is settled before the line is written because the line shows it.
    SetDefaultRetCode(999);
    WriteLog("\t#%03i System Error:\" %s, '%s'\"", RetCode, E ? E->ClassName() : std::string(),
             E ? LogText(*E) : TLogLines());
    vcl::Application->Terminate();
}

void TFaceForm::XMLDataSetFilterRecord(vcl::TDataSet* DataSet, bool& Accept) {
    // Called for each record while the dataset is filtered. The condition is the one FormCreate
    // stored in DetailFilterText, so it must be set before the dataset is read.
    Accept = DetailFilterParser.Accept(DetailFilterText, DataSet);
}

void TFaceForm::XMLDataSetAfterClose(vcl::TDataSet*) {
    DetailFilterParser.Reset();
}

void TFaceForm::MasterXMLDataSetFilterRecord(vcl::TDataSet* DataSet, bool& Accept) {
    Accept = MasterFilterParser.Accept(MasterFilterText, DataSet);
}

void TFaceForm::MasterXMLDataSetAfterClose(vcl::TDataSet*) {
    MasterFilterParser.Reset();
}

vcl::TDataSet* TFaceForm::detail_sql_dataset() const {
    vcl::TDataSet* ds = DataSource->DataSet();
    // The result is null or one of the three SQL components, and the callers' static_cast to
    // TSqlDataSet rests on that. A component added here must derive from that class.
    return ds == BDEQuery || ds == ADOQuery || ds == OracleQuery ? ds : nullptr;
}

// The class library hands an exception that escapes a form's creation
// handler to the application's handler.
void TFaceForm::create_handler(vcl::TObject* Sender) {
    try {
        FormCreate(Sender);
    } catch (vcl::Exception&) {
        // Database errors that FormCreate raises again end here and go on to OnAppException, which
        // logs them and ends the application. Their code is already set by then, so its 999 does
        // not apply.
        vcl::Application->HandleException(this);
    }
}

void TFaceForm::FormCreate(vcl::TObject*) {
    vcl::Application->OnException =
        vcl::TExceptionEvent::Bind(this, &TFaceForm::OnAppException, "OnAppException");
    Document.reset();
    try {
        if (!CmdLineParams.Complete) {
            vcl::Application->MessageBox(UsageText, UsageTitle, vcl::MB_OK);
            // Ends set-up before any file is read. The code -1 is not 0, so no default code
            // replaces it later.
            rule_error(-1, "usage");
        }
        const std::string& ruleFile = CmdLineParams.RuleFile;
        // The rule file is read before the log is opened, so that a log that
        // is one of the run's inputs is refused before a line is written; a
        // failure to read it is reported once the log is open.
        std::exception_ptr unread;
        try {
            read_rule_file();
        } catch (...) {
            unread = std::current_exception();
        }
        // This and DestinationPath run even after a failed read, when Document may be null or have
        // no root, so both must cope with that.
        RunInputs = CollectRunInputs(*this);
        // Before the first line: the lines that miss the log never go into
        // the destination's stream.
        const std::string destination = DestinationPath(*this);
        TRunLog::SetDestination(destination);
        std::string refusal = OverwrittenInputMessage(RunInputs, "log file", LogName());
        // A log that is the destination file would be replaced by the cube
        // (one on the destination's stream is not opened: TRunLog::Open).
        if (refusal.empty() && vcl::ExamineOutput(destination).Kind == vcl::TOutputTarget::File)
            refusal = OverwrittenInputMessage({{"destination cube", destination}}, "log file", LogName());
        OpenLog(refusal);
        // Comes after OpenLog so that the message has a log or fallback stream to go to, and
        // before the stored failure, so a refused log wins with 300 even when the rule file could
        // not be read.
        if (!refusal.empty()) rule_error(300, refusal);
        if (unread) std::rethrow_exception(unread);
        // Not null from here on: read_rule_file raises when there is no root, and that failure was
        // raised again just above.
        DOMImpl::Element* root = Document->getDocumentElement();

        const std::string templatePath = TemplatePath();
        const bool url = Quorvelcube::IsURL(templatePath);
        // Messages use this form of the name, so a user name or password inside a URL does not
        // reach the log. The load itself still needs the full templatePath.
        const std::string shown = url ? Quorvelcube::StripURLCredentials(templatePath) : templatePath;
        struct stat st {};
        // A URL cannot be tested with stat and is left to the load. A local name must be a regular
        // file: an empty SourceMicrocube resolves to the rule file's folder, which the S_ISREG
        // test turns away.
        if (!url && (templatePath.empty() || ::stat(templatePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            rule_error(400, "Template microcube \"" + shown + "\" not found");
        if (!cube_steps_)
            rule_error(500, "Template microcube \"" + shown +
                                "\" cannot be loaded: this build cannot read cube files");
        cube_steps_->LoadTemplate(*this, templatePath);

        DOMImpl::Node* queryNode = root->getChildNodeByName("Query");
        if (!queryNode || queryNode->getNodeType() != DOMImpl::Node::ELEMENT_NODE)
            rule_error(300, "Tag \"Query\" required");
        auto* query = static_cast<DOMImpl::Element*>(queryNode);
        const auto codes = query->getElementsByTagName("DataSource");
        if (codes->empty()) rule_error(300, "Tag \"DataSource\" required");
        const std::string code = trim4((*codes)[0]->getElementCharData());

        // Has to come before the tests of DataSource->DataSet() below, which decide from the
        // connected dataset whether this is an XML or an SQL source.
        ConnectDataSource(*this, DataSource, BDEQuery, ADOQuery, XMLDataSet, OracleQuery, code, Database1);

        const auto sqls = query->getElementsByTagName("SQL");
        const bool xml = DataSource->DataSet() == XMLDataSet;
        if (!sqls->empty() && xml)
            rule_error(300, "Tag \"SQL\" can't be applied for data source type \"XML\"");
        if (sqls->empty() && !xml) rule_error(300, "Tag \"SQL\" required");

        const std::string queryText =
            xml ? NoQueryLines : ConvertElementText((*sqls)[0]->getElementCharData(), "SQL");
        SQLQuery detail(queryText.c_str());
        // The dialect and both look-ups are set before parameters are read and filters applied,
        // since placing a condition in the query may depend on them.
        if (vcl::TDataSet* ds = detail_sql_dataset()) {
            detail.setDialect(static_cast<vcl::TSqlDataSet*>(ds)->SqlDialect());
            detail.setTableColumns(detail_table_columns(ds));
            detail.setAsks(detail_asks(ds));
        }
        ReadParameters(*this, detail);
        std::string sqlText;
        if (xml) {
            // An XML source has no query to put conditions into. They are kept as a filter
            // condition instead, and XMLDataSetFilterRecord tests every record against it.
            DetailFilterText = detail.filterCondition();
            DataSource->DataSet()->SetFiltered(true);
            DetailQuery = detail;
        } else {
            // The conditions go into the text first, so that the two checks see the query as it
            // will run.
            detail.applyFilters();
            detail.checkClosed("Query");
            detail.checkPlaceholders("Query");
            for (const SQLQuery::GroupSelection& g : detail.groupSelections()) {
                // Builds one comma-separated list: names "a" and "b" give "a, b".
                std::string names;
                for (const std::string& n : g.names) names += (names.empty() ? "" : ", ") + n;
                const std::string of =
                    g.detail ? "the detail query" : "the inner query the detail query passes on";
                const std::string because =
                    g.unsure
                        ? "the program cannot tell whether " + names +
                              " in a query of the parameter's own is a column of that query's tables or of "
                              "the rows"
                        : "that query does not read " + names + " as the detail query does";
                // The cases go from the most specific down: a selection placed after a named step,
                // then one the program could not decide, then one known to select groups. A
                // selection with a non-empty "after" is reported as such even if it is also
                // unknown.
                const std::string why =
                    !g.after.empty()
                        ? "selects rows after the " + g.after + " of " + of + ", not before it: " + because
                    : g.unknown
                        ? "may select groups, not rows: the detail query reads queries nested deeper than "
                          "the program follows, so it cannot tell whether they compute " +
                              names + " with an aggregate"
                        : "selects groups, not rows: the detail query computes " + names +
                              " with an aggregate";
                WriteLog(
                    "\tThe parameter %s %s. docs/rule-file.md tells under \"Where conditions go\" where a "
                    "parameter selects rows.",
                    g.condition, why);
            }
            // Copied only once filters and checks are done, so failure messages and parameter
            // binding use the final query.
            DetailQuery = detail;
            sqlText = DetailQuery.getSQL();
            // All three components get the parameters, whichever the source uses, so no branch on
            // the source type is needed here.
            DetailQuery.bindParams(BDEQuery->Params());
            DetailQuery.bindParams(ADOQuery->Parameters());
            DetailQuery.bindParams(OracleQuery);
        }

        cube_steps_->ReadMasterFields(*this);

        // The text was taken from DetailQuery before the master fields were read, and goes into
        // the component only now. Clear() is needed because Add() appends to the lines already
        // there.
        if (vcl::TDataSet* ds = detail_sql_dataset()) {
            vcl::TStrings* lines = static_cast<vcl::TSqlDataSet*>(ds)->SQL();
            lines->Clear();
            lines->Add(sqlText);
        }
        WriteLog("\tLoading cube from file \"%s\"...", ruleFile.c_str());
        cube_steps_->ActivateTemplate(*this);
        // Posted, not called: FormCreate returns and the form is complete before RunScript runs.
        // As the last statement of the block it is skipped after any failure, so no cube is
        // generated from a half-made set-up.
        vcl::PostMessage(Handle(), WM_RUN_SCRIPT, 0, 0);
    } catch (vcl::EDBEngineError& e) {
        // Set before the default below, which then leaves 100 alone; any other database error
        // without a code becomes 500. These three handlers must stand before the one for
        // vcl::Exception, which would otherwise catch their errors first.
        if (IsLogonFailure(e)) RetCode = 100;
        AddSqlText(e, trim4(BDEQuery->SQL()->Text()), DetailQuery);
        SetDefaultRetCode(500);
        throw;
    } catch (vcl::EOleException& e) {
        if (IsLogonFailure(e)) RetCode = 100;
        AddSqlText(e, trim4(ADOQuery->SQL()->Text()), DetailQuery);
        SetDefaultRetCode(500);
        throw;
    } catch (vcl::EOracleError& e) {
        if (IsLogonFailure(e)) RetCode = 100;
        AddSqlText(e, trim4(OracleQuery->SQL()->Text()), DetailQuery);
        SetDefaultRetCode(500);
        throw;
    } catch (TFException& e) {
        // No default code is set here: the step that raised a TFException has already set its own.
        WriteLog("\t#%03i Application Error: %s: %s", RetCode, e.ClassName().c_str(), e.Message().c_str());
        vcl::Application->Terminate();
    } catch (vcl::Exception& e) {
        SetDefaultRetCode(500);
        WriteLog("\t#%03i System Error: %s: %s", RetCode, e.ClassName(), LogText(e));
        vcl::Application->Terminate();
    } catch (...) {
        SetDefaultRetCode(500);
        WriteLog("\t#%03i Unexpected exception!!", RetCode);
        vcl::Application->Terminate();
    }
}

void TFaceForm::RunScript(vcl::TMessage&) {
    try {
        if (cube_steps_) cube_steps_->Run(*this);
    } catch (TFException& e) {
        SetDefaultRetCode(500);
        WriteLog("\t#%03i Application Error: %s: %s", RetCode, e.ClassName().c_str(), e.Message().c_str());
        vcl::Application->Terminate();
    } catch (vcl::Exception& e) {
        // An exception that has details already carries the text of the query that failed, so
        // nothing is added to it.
        if (e.Details().empty()) {
            AddSqlText(e, BDEQuery->SQL()->Text(), DetailQuery);
            if (BDEQuery->Filtered()) e.AddDetail("\tfilter: " + BDEQuery->Filter());
        }
        SetDefaultRetCode(500);
        WriteLog("\t#%03i System Error: %s: %s", RetCode, e.ClassName(), LogText(e));
        vcl::Application->Terminate();
    } catch (...) {
        SetDefaultRetCode(500);
        WriteLog("\t#%03i Unexpected exception!!", RetCode);
        vcl::Application->Terminate();
    }
    // Reached after success and after every failure caught above, so the message loop ends either
    // way and the process does not stay waiting.
    Close();
    vcl::Application->Terminate();
}

// ---- paths ----

bool IsRelativePath(const std::string& path) {
    // An empty path counts as relative, which also keeps path[0] from being read on an empty
    // string.
    return path.empty() || path[0] != '/';
}

std::string RuleFileFolder(const std::string& file) {
    const size_t slash = file.rfind('/');
    // The slash is kept, so a name can follow directly: "jobs/a.xml" gives "jobs/", "/a.xml" gives
    // "/" and "a.xml" gives "".
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

namespace {

// The file at `path`, also a descriptor of the process's that its name
// reaches where /proc/self/fd shows none (no proc file system mounted).
bool file_at(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) == 0) return true;
    const vcl::TOutputTarget own = vcl::ExamineOutput(path);
    st.st_dev = own.Device;
    st.st_ino = own.Inode;
    return own.Exists;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {
    }, sb{};
    // Device and inode identify the file itself, so two hard links, or a symbolic link and its
    // target, count as one file though their names differ. Names are compared only when at least
    // one file cannot be found, such as a log not yet made.
    if (file_at(a, sa) && file_at(b, sb)) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    // A path that could not be resolved counts as different, so an error never makes two names
    // equal.
    return !ea && !eb && pa == pb;
}

std::string ResolveRelativePath(const std::string& baseFile, const std::string& path) {
    if (!IsRelativePath(path)) return path;
    std::error_code ec;
    // With the rule file "/jobs/a.xml" and the path "../cubes/t.cube" this gives
    // "/jobs/../cubes/t.cube", and the normal form is "/cubes/t.cube". That last step works on the
    // text alone: ".." removes the folder before it without following symbolic links.
    std::filesystem::path full =
        std::filesystem::absolute(std::filesystem::path(RuleFileFolder(baseFile)) / path, ec);
    // The empty result stands for a path that could not be made absolute; FormCreate reports such
    // a template as not found.
    if (ec) return std::string();
    return full.lexically_normal().string();
}
