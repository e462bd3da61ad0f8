#include "builder/app/run_inputs.h"

#include <cctype>
#include <set>

#include "builder/app/face_form.h"
#include "builder/app/rule_text.h"
#include "builder/rules/retcode.h"
#include "components/cube/url_download.h"
#include "platform/os/search.h"
#include "xmldataset/input_sources.h"

using rule_text::child_element;
using rule_text::rule_error;
using rule_text::trim4;

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool is_xml(DOMImpl::Element* source) {
    DOMImpl::Element* type = child_element(source, "Type");
    if (!type) return false;
    std::string text = trim4(type->getElementCharData());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text == "xml";
}

// The data-source codes that the detail query and the master queries name.
std::set<std::string> query_codes(DOMImpl::Element* root) {
    std::set<std::string> codes;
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

} // namespace

std::vector<TRunInput> CollectRunInputs(TFaceForm& form) {
    std::vector<TRunInput> inputs{{"rule file", form.CmdLineParams.RuleFile}};
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return inputs;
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
        if (!source->getAttributeNode("code") || !codes.count(source->getAttribute("code")) ||
            !is_xml(source))
            continue;
        DOMImpl::Element* pathElement = child_element(source, "Path");
        const std::string path = pathElement ? trim4(pathElement->getElementCharData()) : std::string();
        if (path.empty() || Xmlds_dataset::is_url(path)) continue;
        inputs.push_back({"dataset file", path, Xmlds_dataset::has_wildcard(path)});
    }
    return inputs;
}

void RefuseOverwritingInput(const std::vector<TRunInput>& inputs, const std::string& what,
                            const std::string& path) {
    for (const TRunInput& input : inputs) {
        if (!overwrites(input, path)) continue;
        if (input.Series)
            rule_error(300, "The " + what + " \"" + path + "\" is a file of the dataset series \"" +
                                input.Path + "\"");
        rule_error(300, "The " + what + " \"" + path + "\" is the " + input.Role + " \"" + input.Path + "\"");
    }
}
