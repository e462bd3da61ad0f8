// A small document object model over expat, in the W3C DOM Level 1
// vocabulary, in which the batch program reads its rule file.
//
// Document(FILE*) parses a whole stream; the tree is then only read: find
// elements by name among the direct children of a node, take their text with
// getElementCharData and their attributes from getAttributes. All names and
// texts are UTF-8 whatever the file declares (declared sets that expat does
// not know are read through the transcoder's onUnknownEncoding); converting
// them is the caller's business. Missing elements and attributes give null
// pointers or empty texts. Internal entities are expanded; a run of text
// between two tags is one text node, and expansion stops (a parse error)
// once it exceeds a megabyte and a hundred times the file's size.
//
// Ownership: a node owns its children and its attribute nodes, and a
// document owns its root element; destroying one releases its subtree.
// Nodes made by the factory operations belong to the caller until they are
// appended or stored. A node lives in one place at a time: appendChild takes
// the child out of its former parent's list, and an attribute node stored in
// one element cannot be stored in another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace DOMImpl {

class Attr;
class Document;
class Element;

class DOMException {
public:
    static constexpr int16_t INDEX_SIZE_ERR = 1;
    static constexpr int16_t DOMSTRING_SIZE_ERR = 2;
    static constexpr int16_t HIERARCHY_REQUEST_ERR = 3;
    static constexpr int16_t WRONG_DOCUMENT_ERR = 4;
    static constexpr int16_t INVALID_CHARACTER_ERR = 5;
    static constexpr int16_t NO_DATA_ALLOWED_ERR = 6;
    static constexpr int16_t NO_MODIFICATION_ALLOWED_ERR = 7;
    static constexpr int16_t NOT_FOUND_ERR = 8;
    static constexpr int16_t NOT_SUPPORTED_ERR = 9;
    static constexpr int16_t INUSE_ATTRIBUTE_ERR = 10;

    DOMException(int16_t code, std::string msg) : code_(code), msg_(std::move(msg)) {}
    int16_t getCode() const noexcept { return code_; }
    const std::string& getMsg() const noexcept { return msg_; }

private:
    int16_t code_;
    std::string msg_;
};

class Node;
using NodeList = std::vector<Node*>;
// Attribute name to attribute node, in byte-wise order of the names.
using NamedNodeMap = std::map<std::string, Attr*>;

class Node {
public:
    static constexpr int16_t ELEMENT_NODE = 1;
    static constexpr int16_t ATTRIBUTE_NODE = 2;
    static constexpr int16_t TEXT_NODE = 3;
    static constexpr int16_t CDATA_SECTION_NODE = 4;
    static constexpr int16_t ENTITY_REFERENCE_NODE = 5;
    static constexpr int16_t ENTITY_NODE = 6;
    static constexpr int16_t PROCESSING_INSTRUCTION_NODE = 7;
    static constexpr int16_t COMMENT_NODE = 8;
    static constexpr int16_t DOCUMENT_NODE = 9;
    static constexpr int16_t DOCUMENT_TYPE_NODE = 10;
    static constexpr int16_t DOCUMENT_FRAGMENT_NODE = 11;
    static constexpr int16_t NOTATION_NODE = 12;
    static constexpr int16_t CHARACTER_DATA_NODE = 13;
    static constexpr int16_t ELEMENT_TYPE_NODE = 14;
    static constexpr int16_t ATTRIBUTE_TYPE_NODE = 15;
    static constexpr int16_t CONTENT_TYPE_NODE = 16;
    static constexpr int16_t PCDATA_NODE = 17;
    // The type of a node made by the default constructor.
    static constexpr int16_t UNKNOWN_NODE = -100;

    // Type UNKNOWN_NODE, name "un-named", empty value.
    Node();
    // An empty name becomes "un-named".
    Node(int16_t type, const std::string& name, const std::string& value);
    // Releases the subtree (destroy).
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual std::string getNodeName() const;
    virtual std::string getNodeValue() const;
    virtual void setNodeValue(const std::string& value);
    virtual int16_t getNodeType() const;
    // The first direct child whose name equals `name` byte for byte (text
    // nodes answer to "#text"); null when none.
    virtual Node* getChildNodeByName(const std::string& name) const;
    virtual Node* getParentNode() const;
    // The first direct child of the type; null when none.
    virtual Node* findFirstTypeNode(int16_t type) const;
    virtual const NodeList& getChildNodes() const;
    virtual Node* getFirstChild() const;
    virtual Node* getLastChild() const;
    virtual const NamedNodeMap& getAttributes() const;
    virtual Document* getOwnerDocument() const;
    // Appends `child` (taking it out of its former parent's list first) and
    // returns it. DOMException HIERARCHY_REQUEST_ERR "Node::appendChild" when
    // `child` is this node or one of its ancestors, WRONG_DOCUMENT_ERR when it
    // is a document or belongs to another document; the list is then unchanged.
    virtual Node* appendChild(Node* child);
    virtual bool hasChildNodes() const;
    // Three lines: " nodeType: \t<type name>", " nodeName: \t<name or NULL>",
    // " nodeValue: \t<value or NULL>", each flushed.
    virtual void print(std::ostream& out) const;

    // False when `child` is this node or one of its ancestors.
    bool hierarchy_OK(const Node* child) const;
    // False for a document; true for a node without owner document;
    // otherwise whether both have the same owner document.
    bool same_document(const Node* child) const;
    // Releases the children's subtrees in document order, then the
    // attribute nodes; the node itself stays, without children or attributes.
    void destroy();

    void setNodeType(int16_t type) { nodeType = type; }
    void setNodeName(const std::string& name) { nodeName = name; }
    void setParentNode(Node* parent) { parentNode = parent; }
    void setOwnerDoc(Document* doc) { ownerDocument = doc; }

protected:
    friend class Element;
    // Takes the node out of the child list; false when it is not there.
    bool removeChildEntry(const Node* child);

    int16_t nodeType;
    std::string nodeName;
    std::string nodeValue;
    Node* parentNode = nullptr;
    NodeList childNodes;
    NamedNodeMap attributes;
    Document* ownerDocument = nullptr;
};

// The printed name of a node type: "ELEMENT_NODE" ... "NOTATION_NODE" for
// 1 to 12, "UNKNOWN_NODE" for every other value.
const char* nodeTypeName(int16_t type);

class Attr : public Node {
public:
    // Specified exactly when the value is not empty.
    Attr(const std::string& name, const std::string& value);
    bool getSpecified() const noexcept { return specified; }
    void setSpecified(bool value) noexcept { specified = value; }
    std::string getName() const { return getNodeName(); }
    std::string getValue() const { return getNodeValue(); }
    // The element whose map holds the node; null while it is free.
    Element* getOwnerElement() const noexcept { return ownerElement; }

private:
    friend class Element;
    bool specified;
    Element* ownerElement = nullptr;
};

using tElementList = std::vector<Element*>;

class Element : public Node {
public:
    explicit Element(const std::string& tagName);

    std::string getTagName() const { return getNodeName(); }
    // Null when the element has no attribute of that name.
    Attr* getAttributeNode(const std::string& name) const;
    // The attribute's value; empty when there is none.
    std::string getAttribute(const std::string& name) const;
    // Replaces the value of an existing attribute (which becomes specified)
    // or stores a new one owned by the element's owner document.
    void setAttribute(const std::string& name, const std::string& value);
    // Stores the node under its name and returns the node it replaced (the
    // caller's from now on), null when none. Storing the node that is
    // already there changes nothing and returns null. DOMException
    // INUSE_ATTRIBUTE_ERR "Element::setAttributeNode" when another element
    // holds the node.
    Attr* setAttributeNode(Attr* attr);
    // Removes and frees the attribute of that name; nothing when none.
    void removeAttribute(const std::string& name);
    // Removes the entry of the node's name and returns the node stored there
    // (the caller's from now on). DOMException NOT_FOUND_ERR
    // "Element::removeAttributeNode" when there is none.
    Attr* removeAttributeNode(Attr* attr);
    // The direct child elements with that tag name, in document order.
    std::unique_ptr<tElementList> getElementsByTagName(const std::string& name) const;
    // The data of the direct text children joined in document order,
    // untrimmed; text inside child elements is not included.
    std::string getElementCharData() const;
    // Adjacent text nodes stay as they are.
    void normalize() {}
};

class CharacterData : public Node {
public:
    CharacterData();
    std::string& getData() { return data; }
    const std::string& getData() const { return data; }
    void setData(const std::string& value) { data = value; }
    size_t getLength() const { return data.size(); }

protected:
    std::string data;
};

// Named "#text"; its text is in getData, its node value stays empty.
class Text : public CharacterData {
public:
    explicit Text(const std::string& text);
};

class Document : public Node {
public:
    // Parses the whole stream, read in 512-byte blocks. Never raises for bad
    // input: when parsing fails, getDocumentElement is null and parseError
    // holds expat's text as "<text> at line <n>\n".
    explicit Document(FILE* stream);
    // An empty document of type DOCUMENT_NODE named `name`.
    explicit Document(const std::string& name);
    ~Document() override;

    // Null when the document is empty or parsing failed.
    Element* getDocumentElement() const { return documentElement; }
    // Makes `element` the root (owned by the document and given this owner
    // document) and returns the previous root, which is the caller's.
    Element* setDocumentElement(Element* element);
    Node* getCurrentNode() const { return currentNode; }
    void setCurrentNode(Node* node) { currentNode = node; }

    // New nodes owned by the caller, with this owner document.
    Element* createElement(const std::string& name);
    Text* createTextNode(const std::string& data);
    // An empty value, not specified.
    Attr* createAttribute(const std::string& name);

    std::string parseError;

private:
    Element* documentElement = nullptr;
    Node* currentNode = nullptr;
};

} // namespace DOMImpl
