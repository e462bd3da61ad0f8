// Small readers of rule-file elements shared by the program's steps.
#pragma once

#include <string>

#include "builder/rules/dom.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"

namespace rule_text {

// Sets the result code and raises the program's exception with the message.
[[noreturn]] inline void rule_error(int code, const std::string& message) {
    RetCode = code;
    throw TFException(message);
}

// The text without space, tab, CR and LF at either end.
inline std::string trim4(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The first child node of that name when it is an element, else null.
inline DOMImpl::Element* child_element(DOMImpl::Node* parent, const std::string& name) {
    DOMImpl::Node* node = parent ? parent->getChildNodeByName(name) : nullptr;
    return node && node->getNodeType() == DOMImpl::Node::ELEMENT_NODE ? static_cast<DOMImpl::Element*>(node)
                                                                      : nullptr;
}

} // namespace rule_text
