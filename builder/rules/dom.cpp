/*
 * Builds a DOM tree from an XML stream with expat and offers calls to search, change and free it.
 * The stream constructor of Document feeds blocks to the parser, whose handlers create nodes and
 * hang them below the document's current node, which moves down at a start tag and up at an end
 * tag. A node owns its children and attributes through raw pointers, and the document owns its
 * root element separately, so whatever is detached from the tree belongs to the caller.
 */
#include "builder/rules/dom.h"

// The amplification limits are declared only for a library built with DTD
// support, which expands entities and is the one installed.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <algorithm>
#include <exception>
#include <new>

#include "platform/codepage/transcoder.h"

namespace DOMImpl {

namespace {

constexpr const char* kUnnamed = "un-named";
constexpr size_t kReadBlock = 512;
// Internal entities are expanded, but a small file must not grow into a
// large tree: past a megabyte of expanded text, expat stops a document whose
// expansions exceed a hundred times its own bytes.
constexpr unsigned long long kAmplificationThreshold = 1 << 20;
constexpr float kMaxAmplification = 100.0f;

} // namespace

// The table is indexed by type - 1, so its order must follow the numeric node type constants.
// Types outside the range, such as UNKNOWN_NODE, get the fallback text.
const char* nodeTypeName(int16_t type) {
    static const char* const names[] = {"ELEMENT_NODE",
                                        "ATTRIBUTE_NODE",
                                        "TEXT_NODE",
                                        "CDATA_SECTION_NODE",
                                        "ENTITY_REFERENCE_NODE",
                                        "ENTITY_NODE",
                                        "PROCESSING_INSTRUCTION_NODE",
                                        "COMMENT_NODE",
                                        "DOCUMENT_NODE",
                                        "DOCUMENT_TYPE_NODE",
                                        "DOCUMENT_FRAGMENT_NODE",
                                        "NOTATION_NODE"};
    if (type >= Node::ELEMENT_NODE && type <= Node::NOTATION_NODE) return names[type - 1];
    return "UNKNOWN_NODE";
}

// ---- Node ----

Node::Node() : nodeType(UNKNOWN_NODE), nodeName(kUnnamed) {}

Node::Node(int16_t type, const std::string& name, const std::string& value)
    : nodeType(type), nodeName(name.empty() ? kUnnamed : name), nodeValue(value) {}

// Frees the whole subtree with its attributes. The parent's child list is not touched, so a node
// must be taken out of it before being deleted.
Node::~Node() {
    destroy();
}

std::string Node::getNodeName() const {
    return nodeName;
}

std::string Node::getNodeValue() const {
    return nodeValue;
}

void Node::setNodeValue(const std::string& value) {
    nodeValue = value;
}

int16_t Node::getNodeType() const {
    return nodeType;
}

// Looks at direct children only and returns the first match in child order, or nullptr.
Node* Node::getChildNodeByName(const std::string& name) const {
    for (Node* child : childNodes)
        if (child->getNodeName() == name) return child;
    return nullptr;
}

Node* Node::getParentNode() const {
    return parentNode;
}

Node* Node::findFirstTypeNode(int16_t type) const {
    for (Node* child : childNodes)
        if (child->getNodeType() == type) return child;
    return nullptr;
}

const NodeList& Node::getChildNodes() const {
    return childNodes;
}

Node* Node::getFirstChild() const {
    return childNodes.empty() ? nullptr : childNodes.front();
}

Node* Node::getLastChild() const {
    return childNodes.empty() ? nullptr : childNodes.back();
}

const NamedNodeMap& Node::getAttributes() const {
    return attributes;
}

Document* Node::getOwnerDocument() const {
    return ownerDocument;
}

// Refuses a child that is this node or one of its ancestors, since appending it would close a
// cycle. The test child != this below matters for a childless node appended to itself, which the
// shortcut would otherwise accept.
bool Node::hierarchy_OK(const Node* child) const {
    // A node without children is no ancestor of anything: parsing appends
    // only such nodes and never walks the path up a deep tree.
    if (child != this && !child->hasChildNodes()) return true;
    for (const Node* n = this; n; n = n->getParentNode())
        if (n == child) return false;
    return true;
}

// A child with no owner document is accepted anywhere; one that has an owner must share it with
// this node. A document node is never accepted as a child.
bool Node::same_document(const Node* child) const {
    if (child->getNodeType() == DOCUMENT_NODE) return false;
    if (!child->getOwnerDocument()) return true;
    return child->getOwnerDocument() == ownerDocument;
}

// Drops only the list entry: the child is not freed and its parent pointer stays, so the caller
// must set a new parent, as appendChild does.
bool Node::removeChildEntry(const Node* child) {
    auto it = std::find(childNodes.begin(), childNodes.end(), child);
    if (it == childNodes.end()) return false;
    childNodes.erase(it);
    return true;
}

// Takes ownership of the child and moves it from wherever it hung before. Both checks come before
// any change, so a refused child leaves the trees as they were and still belongs to the caller.
// Appending a node that is already a child of this one moves it to the end.
Node* Node::appendChild(Node* child) {
    // An attribute node is no child; taking one would give it two owners.
    if (!hierarchy_OK(child) || dynamic_cast<Attr*>(child))
        throw DOMException(DOMException::HIERARCHY_REQUEST_ERR, "Node::appendChild");
    if (!same_document(child)) throw DOMException(DOMException::WRONG_DOCUMENT_ERR, "Node::appendChild");
    if (Node* former = child->getParentNode()) {
        former->removeChildEntry(child);
    } else if (Document* doc = child->getOwnerDocument(); doc && doc->getDocumentElement() == child) {
        // A root element has no parent but is owned by its document. Without this step the
        // document and the new parent would both delete it.
        doc->setDocumentElement(nullptr);
    }
    childNodes.push_back(child);
    child->setParentNode(this);
    return child;
}

bool Node::hasChildNodes() const {
    return !childNodes.empty();
}

void Node::print(std::ostream& out) const {
    const std::string name = getNodeName();
    const std::string value = getNodeValue();
    out << " nodeType: \t" << nodeTypeName(getNodeType()) << '\n' << std::flush;
    out << " nodeName: \t" << (name.empty() ? "NULL" : name) << '\n' << std::flush;
    out << " nodeValue: \t" << (value.empty() ? "NULL" : value) << '\n' << std::flush;
}

void Node::destroy() {
    // Without recursion: a hostile file may nest elements very deeply.
    std::vector<Node*> pending;
    // Moves a node's children and attributes to the pending stack and empties its own lists. The
    // destructor run by delete n then finds nothing left to free, so the call depth stays constant
    // however deep the tree is. Children are pushed in reverse so that the first one is popped
    // first.
    auto take = [&pending](Node* n) {
        for (auto it = n->childNodes.rbegin(); it != n->childNodes.rend(); ++it) pending.push_back(*it);
        for (auto& entry : n->attributes) pending.push_back(entry.second);
        n->childNodes.clear();
        n->attributes.clear();
    };
    take(this);
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        take(n);
        n->parentNode = nullptr;
        delete n;
    }
}

// ---- Attr ----

Attr::Attr(const std::string& name, const std::string& value)
    : Node(ATTRIBUTE_NODE, name, value), specified(!value.empty()) {}

// ---- Element ----

Element::Element(const std::string& tagName) : Node(ELEMENT_NODE, tagName, std::string()) {}

Attr* Element::getAttributeNode(const std::string& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : it->second;
}

// A missing attribute and an empty one both give an empty string; getAttributeNode tells them
// apart.
std::string Element::getAttribute(const std::string& name) const {
    const Attr* attr = getAttributeNode(name);
    return attr ? attr->getNodeValue() : std::string();
}

// An existing attribute keeps its node and only changes its value, so pointers to that node stay
// valid.
void Element::setAttribute(const std::string& name, const std::string& value) {
    if (Attr* attr = getAttributeNode(name)) {
        attr->setNodeValue(value);
        attr->setSpecified(true);
        return;
    }
    auto attr = std::make_unique<Attr>(name, value);
    attr->setOwnerDoc(getOwnerDocument());
    setAttributeNode(attr.release());
}

// On success the element owns attr. The returned node is the one it displaced, which now belongs
// to the caller; nullptr means that nothing was displaced. An attribute held by another element
// must be removed there first.
Attr* Element::setAttributeNode(Attr* attr) {
    if (attr->ownerElement && attr->ownerElement != this)
        throw DOMException(DOMException::INUSE_ATTRIBUTE_ERR, "Element::setAttributeNode");
    // Indexing creates an empty slot for a new name. The reference is used again after the erase
    // below, so the map type must keep it valid when a different entry goes, as std::map does.
    Attr*& slot = attributes[attr->getNodeName()];
    Attr* replaced = slot;
    if (replaced == attr) return nullptr;
    // If attr was stored as "a" and is now named "b", the entry "a" must go, or destroy would
    // delete the same node twice.
    if (attr->ownerElement == this) {
        // Stored under another name before: its old entry goes.
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            if (it->second == attr) {
                attributes.erase(it);
                break;
            }
    }
    slot = attr;
    attr->ownerElement = this;
    if (replaced) replaced->ownerElement = nullptr;
    return replaced;
}

// Deletes the attribute node, so pointers obtained from getAttributeNode for this name become
// invalid. An unknown name changes nothing.
void Element::removeAttribute(const std::string& name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) return;
    Attr* attr = it->second;
    attributes.erase(it);
    delete attr;
}

// The lookup goes by name, and the node stored under that name is detached and returned. It is not
// freed: the caller owns it from then on.
Attr* Element::removeAttributeNode(Attr* attr) {
    auto it = attributes.find(attr->getNodeName());
    if (it == attributes.end())
        throw DOMException(DOMException::NOT_FOUND_ERR, "Element::removeAttributeNode");
    Attr* stored = it->second;
    attributes.erase(it);
    stored->ownerElement = nullptr;
    return stored;
}

// Covers direct children only, not deeper descendants, and compares names exactly. Without a match
// the list is empty, not null.
std::unique_ptr<tElementList> Element::getElementsByTagName(const std::string& name) const {
    auto list = std::make_unique<tElementList>();
    for (Node* child : childNodes)
        if (child->getNodeType() == ELEMENT_NODE && child->getNodeName() == name)
            if (auto* element = dynamic_cast<Element*>(child)) list->push_back(element);
    return list;
}

// Joins the text of direct children and leaves out text inside nested elements: <a>x<b>y</b>z</a>
// gives "xz" for a.
std::string Element::getElementCharData() const {
    std::string text;
    for (Node* child : childNodes)
        if (child->getNodeType() == TEXT_NODE)
            if (auto* data = dynamic_cast<CharacterData*>(child)) text += data->getData();
    return text;
}

// ---- CharacterData, Text ----

CharacterData::CharacterData() : Node(CHARACTER_DATA_NODE, kUnnamed, std::string()) {}

// The base constructor has already set CHARACTER_DATA_NODE and the unnamed name, so both are
// overwritten here. Searches for TEXT_NODE depend on this type.
Text::Text(const std::string& text) {
    setNodeType(TEXT_NODE);
    setNodeName("#text");
    data = text;
}

// ---- Document ----

namespace {

// Lives on the stack of the Document constructor and reaches the handlers as expat's user data, so
// it must outlast every XML_Parse call.
struct ParseState {
    Document* doc;
    XML_Parser parser;
    std::exception_ptr failure;
};

// Handlers are called from C: an exception (memory exhaustion) stops the
// parser and is raised again once the parser is freed.
template <class F> void guarded(ParseState* state, F&& f) {
    // Expat may still call some handlers after a stop; these calls must neither touch the tree nor
    // replace the first exception.
    if (state->failure) return;
    try {
        f();
    } catch (...) {
        state->failure = std::current_exception();
        XML_StopParser(state->parser, XML_FALSE);
    }
}

void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
    auto* state = static_cast<ParseState*>(userData);
    guarded(state, [&] {
        Document* doc = state->doc;
        std::unique_ptr<Element> element(doc->createElement(name));
        // atts alternates names and values and ends with a null pointer: x="1" arrives as "x",
        // "1", null.
        for (size_t i = 0; atts[i]; i += 2) element->setAttribute(atts[i], atts[i + 1]);
        Element* raw = element.get();
        // No current node means that this is the root element. Any other element goes below the
        // one still open.
        if (!doc->getCurrentNode())
            doc->setDocumentElement(element.release());
        else
            doc->getCurrentNode()->appendChild(element.release());
        doc->setCurrentNode(raw);
    });
}

void XMLCALL onEndElement(void* userData, const XML_Char*) {
    auto* state = static_cast<ParseState*>(userData);
    // The root has no parent, so its end tag sets the current node back to null.
    if (Node* current = state->doc->getCurrentNode()) state->doc->setCurrentNode(current->getParentNode());
}

// Text that expat reports in pieces (per line, per entity reference) joins
// the element's last text node, so that a run of text is one node.
void XMLCALL onCharacterData(void* userData, const XML_Char* s, int len) {
    auto* state = static_cast<ParseState*>(userData);
    guarded(state, [&] {
        Node* current = state->doc->getCurrentNode();
        if (!current) return;
        // Only a text node in last place is extended. In <a>x&amp;y<b/>z</a> the pieces of "x&y"
        // share one node, while "z" follows an element and starts another.
        if (Node* last = current->getLastChild(); last && last->getNodeType() == Node::TEXT_NODE) {
            if (auto* text = dynamic_cast<Text*>(last)) {
                text->getData().append(s, static_cast<size_t>(len));
                return;
            }
        }
        std::unique_ptr<Text> text(state->doc->createTextNode(std::string(s, static_cast<size_t>(len))));
        // Ownership is released only after the append, so the text node is still freed if
        // appendChild throws.
        current->appendChild(text.get());
        text.release();
    });
}

// Comments, declarations and the like. Registered as the expanding default
// handler, so references to internal entities in content still reach the
// text.
void XMLCALL onDefaultData(void*, const XML_Char*, int) {}

void XMLCALL onProcessingInstruction(void*, const XML_Char*, const XML_Char*) {}

void XMLCALL onUnparsedEntityDecl(void*, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {}

void XMLCALL onNotationDecl(void*, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {}

int XMLCALL onExternalEntityRef(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
    // This status is zero, which tells expat that the entity was not handled. A reference to an
    // external entity in content thus ends the parse with an error instead of silently losing
    // text.
    return XML_STATUS_ERROR;
}

} // namespace

// Malformed XML raises no exception: parseError receives the message and line, and the document is
// left without a root element, so callers must check for that. Only a failed parser creation or an
// exception from a handler leaves the constructor. The stream is not closed here.
Document::Document(FILE* stream) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) throw std::bad_alloc();
    ParseState state{this, parser, nullptr};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    XML_SetDefaultHandlerExpand(parser, onDefaultData);
    XML_SetCharacterDataHandler(parser, onCharacterData);
    XML_SetProcessingInstructionHandler(parser, onProcessingInstruction);
    XML_SetUnparsedEntityDeclHandler(parser, onUnparsedEntityDecl);
    XML_SetNotationDeclHandler(parser, onNotationDecl);
    XML_SetExternalEntityRefHandler(parser, onExternalEntityRef);
    XML_SetUnknownEncodingHandler(parser, onUnknownEncoding, nullptr);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kAmplificationThreshold);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kMaxAmplification);

    char buffer[kReadBlock];
    bool last = false;
    while (!last) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        // A short block marks the end. A file of exactly 1024 bytes takes two full reads and a
        // third of 0 bytes, which still has to reach XML_Parse as the final call.
        last = n < sizeof buffer;
        if (XML_Parse(parser, buffer, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
            // A stop requested by guarded also shows up as a parse error, but the stored exception
            // is reported instead of a message.
            if (!state.failure) {
                char text[512];
                std::snprintf(text, sizeof text, "%s at line %d\n", XML_ErrorString(XML_GetErrorCode(parser)),
                              static_cast<int>(XML_GetCurrentLineNumber(parser)));
                parseError = text;
            }
            // The partial tree is freed as a whole. currentNode points into it and must be cleared
            // too.
            delete setDocumentElement(nullptr);
            currentNode = nullptr;
            break;
        }
    }
    XML_ParserFree(parser);
    // Raised only after the parser is freed. The destructor of Document does not run when its
    // constructor throws, so the tree must already have been deleted in the loop.
    if (state.failure) std::rethrow_exception(state.failure);
}

Document::Document(const std::string& name) : Node(DOCUMENT_NODE, name, std::string()) {}

Document::~Document() {
    // The root is not in childNodes, so the cleanup in Node would not reach it.
    delete documentElement;
}

// Returns the former root without freeing it; the caller must delete it or place it elsewhere.
Element* Document::setDocumentElement(Element* element) {
    Element* previous = documentElement;
    documentElement = element;
    if (element) element->setOwnerDoc(this);
    return previous;
}

// The document is only recorded as owner and keeps no list of such nodes. Until the element is
// attached to a tree, the caller has to free it; the same holds for the two functions below.
Element* Document::createElement(const std::string& name) {
    auto* element = new Element(name);
    element->setOwnerDoc(this);
    return element;
}

Text* Document::createTextNode(const std::string& data) {
    auto* text = new Text(data);
    text->setOwnerDoc(this);
    return text;
}

Attr* Document::createAttribute(const std::string& name) {
    auto* attr = new Attr(name, std::string());
    attr->setOwnerDoc(this);
    return attr;
}

} // namespace DOMImpl
