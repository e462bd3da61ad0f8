// The rule-file DOM over arbitrary bytes, read from a stream as the batch
// program reads its rule file. Bad input gives no root and a parse error;
// a parsed tree is walked (without recursion) and its texts converted into
// the character set its root names, as the program does.
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/rules/dom.h"
#include "platform/codepage/transcoder.h"

TESSAFORM_FUZZ_TARGET(rule_file) {
    using namespace DOMImpl;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return 0;
    Document doc(f);
    std::fclose(f);
    Element* root = doc.getDocumentElement();
    if (!root) {
        if (doc.parseError.empty()) std::abort();
        return 0;
    }
    if (!doc.parseError.empty()) std::abort();

    const std::string charset = root->getAttribute("charset");
    std::vector<Node*> pending{root};
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        if (n->getOwnerDocument() != &doc) std::abort();
        for (Node* c : n->getChildNodes()) {
            if (c->getParentNode() != n) std::abort();
            pending.push_back(c);
        }
        auto* e = dynamic_cast<Element*>(n);
        if (!e) continue;
        for (const auto& [name, attr] : e->getAttributes())
            if (attr->getNodeName() != name || e->getAttribute(name) != attr->getNodeValue()) std::abort();
        if (charset.empty()) continue;
        try {
            transcode(CodePage("utf-8"), CodePage(charset.c_str()), e->getElementCharData());
        } catch (const TranscoderException&) {
        }
    }
    return 0;
}
