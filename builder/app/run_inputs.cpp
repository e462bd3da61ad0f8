/*
 * Works out which local files a run reads and refuses an output name that would land on one of
 * them. CollectRunInputs builds the list from the command line and the rule document, following
 * only data sources that a query names. RefuseOverwritingInput passes that list to
 * OverwrittenInputMessage, which tests each input against the output name as given and as its
 * links resolve. The check has to come before the output is opened for writing. Errors from the
 * template and database lookups are swallowed and RetCode is put back, so that the step that
 * really uses them reports them.
 */
#include "builder/app/run_inputs.h"

#include <cctype>
#include <set>

#include "builder/app/connector.h"
#include "builder/app/face_form.h"
#include "builder/app/rule_text.h"
#include "builder/rules/retcode.h"
#include "components/cube/url_download.h"
#include "platform/os/safe_file.h"
#include "platform/os/search.h"
#include "xmldataset/input_sources.h"

using rule_text::child_element;
using rule_text::rule_error;
using rule_text::trim4;

namespace {

// "a/b.xml" gives "a", "b.xml" gives "." and "/b.xml" gives "/", so the result can always be used
// as a folder.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The kind of a data source, trimmed and lower-cased.
std::string type_of(DOMImpl::Element* source) {
    DOMImpl::Element* type = child_element(source, "Type");
    if (!type) return {};
    std::string text = trim4(type->getElementCharData());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The data-source codes that the detail query and the master queries name.
std::set<std::string> query_codes(DOMImpl::Element* root) {
    std::set<std::string> codes;
    // `query` may be null: child_element then returns null, so an absent Query adds no code.
    auto add = [&](DOMImpl::Element* query) {
        if (DOMImpl::Element* code = child_element(query, "DataSource"))
            codes.insert(trim4(code->getElementCharData()));
    };
    add(child_element(root, "Query"));
    if (DOMImpl::Element* masters = child_element(root, "MasterFields"))
        for (DOMImpl::Node* node : masters->getChildNodes())
            if (node->getNodeType() == DOMImpl::Node::ELEMENT_NODE && node->getNodeName() == "MasterField")
                add(child_element(node, "Query"));
    return codes;
}

bool overwrites(const TRunInput& input, const std::string& path) {
    if (!input.Series) return SameFile(path, input.Path);
    if (SameFile(folder_of(path), folder_of(input.Path)) &&
        vcl::MatchesWildcard(name_of(path), name_of(input.Path)))
        return true;
    // A link or another name of a file of the series.
    vcl::TSearchRec found;
    const std::string folder = folder_of(input.Path) + "/";
    for (int rc = vcl::FindFirst(input.Path, vcl::faAnyFile & ~vcl::faDirectory, found); rc == 0;
         rc = vcl::FindNext(found))
        if (SameFile(path, folder + std::string(found.Name))) return true;
    return false;
}

// Where writing `path` lands: its links resolved as the writer follows
// them, so that a link to a name that does not exist yet (a new file of a
// series) counts as that name. The path itself when the writer would refuse
// it anyway.
std::string written_path(const std::string& path) {
    try {
        return vcl::TWalkedPath(path).Path();
    } catch (vcl::Exception&) {
        return path;
    }
}

} // namespace

std::vector<TRunInput> CollectRunInputs(TFaceForm& form) {
    std::vector<TRunInput> inputs{{"rule file", form.CmdLineParams.RuleFile}};
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return inputs;
    // The lookups below may set RetCode before they throw, and a failed lookup here must not
    // change the run's result.
    const int code = RetCode;
    try {
        const std::string templ = form.TemplatePath();
        if (!Quorvelcube::IsURL(templ)) inputs.push_back({"template", templ});
    } catch (...) {
        // Reported when the template is loaded.
        RetCode = code;
    }
    const std::set<std::string> codes = query_codes(root);
    for (DOMImpl::Node* node : root->getChildNodes()) {
        if (node->getNodeType() != DOMImpl::Node::ELEMENT_NODE || node->getNodeName() != "DataSource")
            continue;
        auto* source = static_cast<DOMImpl::Element*>(node);
        // Sources that no query names are never opened by the run, so they do not restrict its
        // outputs.
        if (!source->getAttributeNode("code") || !codes.count(source->getAttribute("code"))) continue;
        const std::string type = type_of(source);
        DOMImpl::Element* pathElement = child_element(source, "Path");
        const std::string path = pathElement ? trim4(pathElement->getElementCharData()) : std::string();
        if (type == "xml") {
            if (path.empty() || Xmlds_dataset::is_url(path)) continue;
            const bool series = Xmlds_dataset::has_wildcard(path);
            inputs.push_back({series ? "dataset series" : "dataset file", path, series});
        } else if (type == "localtable") {
            // Every "*.csv" of the folder (any case) is a table.
            const size_t end = path.find_last_not_of('/');
            // Drops trailing slashes: "data//" becomes "data". A path of slashes alone keeps one,
            // so that the root is not mistaken for the empty path, which stands for the current
            // folder.
            const std::string folder = end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
            inputs.push_back({"local table series", folder.empty() ? "*.csv" : folder + "/*.csv", true});
        } else {
            try {
                // An empty result means that the source opens no SQLite file, as with a server
                // database.
                const std::string database = SqliteDatabaseOfSource(form, source, type);
                if (!database.empty()) inputs.push_back({"database", database});
            } catch (...) {
                // Reported when the source is connected.
                RetCode = code;
            }
        }
    }
    return inputs;
}

std::string OverwrittenInputMessage(const std::vector<TRunInput>& inputs, const std::string& what,
                                    const std::string& path) {
    const std::string written = written_path(path);
    for (const TRunInput& input : inputs) {
        // An input is passed over only if neither name hits it. The second test is skipped when
        // resolving links changed nothing.
        if (!overwrites(input, path) && (written == path || !overwrites(input, written))) continue;
        // The first match in list order is reported, for example: The log file "a.csv" is a file
        // of the local table series "*.csv".
        return "The " + what + " \"" + path + "\" " + (input.Series ? "is a file of the " : "is the ") +
               input.Role + " \"" + input.Path + "\"";
    }
    return {};
}

void RefuseOverwritingInput(const std::vector<TRunInput>& inputs, const std::string& what,
                            const std::string& path) {
    const std::string message = OverwrittenInputMessage(inputs, what, path);
    if (!message.empty()) rule_error(300, message);
}
