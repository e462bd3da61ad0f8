// The package's SAX layer over expat: bytes go in through the Eater
// interface, element, text and processing-instruction events come out to a
// content handler, every text converted into the process ANSI code set.
//
// Documents may be in any encoding expat reads itself (UTF-8, UTF-16,
// ISO-8859-1, US-ASCII) or in a single-byte character set the transcoder
// knows by name; a byte that does not stand alone for one character in that
// set is invalid in the document. Characters the ANSI code set lacks arrive
// as '?'.
#pragma once

#include <expat.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "xmldataset/io.h"

namespace pelinorix::xml::sax {

struct AttrWithoutDTD {
    std::string name;
    std::string value;
};

// Every operation does nothing unless overridden.
class ContentHandlerWithoutNSWithoutDTD {
public:
    virtual void startDocument() {}
    virtual void endDocument() {}
    virtual void startElement(const std::string& name, const std::vector<AttrWithoutDTD>& attributes) {
        (void)name;
        (void)attributes;
    }
    virtual void endElement(const std::string& name) { (void)name; }
    // `text` may be null when `length` is 0.
    virtual void characters(const char* text, int length) {
        (void)text;
        (void)length;
    }
    virtual void processingInstruction(const std::string& target, const std::string& data) {
        (void)target;
        (void)data;
    }
    virtual ~ContentHandlerWithoutNSWithoutDTD() = default;
};

class BaseException {
public:
    virtual ~BaseException() = default;
};

// The document is not well-formed, or its encoding cannot be read: expat's
// English text, the line (from 1) and the column (from 0) where it stopped.
class ParseException : public BaseException {
public:
    ParseException(std::string message, int line, int column)
        : message_(std::move(message)), line_(line), column_(column) {}
    const std::string& getMessage() const noexcept { return message_; }
    int getLine() const noexcept { return line_; }
    int getColumn() const noexcept { return column_; }

private:
    std::string message_;
    int line_;
    int column_;
};

class FatalException : public BaseException {
public:
    explicit FatalException(std::string message) : message_(std::move(message)) {}
    const std::string& getMessage() const noexcept { return message_; }

private:
    std::string message_;
};

// A reusable conversion buffer from expat's UTF-8 into the ANSI code set.
// Under a UTF-8 ANSI code set the text is handed on as expat gave it.
class WChar2AnsiCPBuffer {
public:
    explicit WChar2AnsiCPBuffer(bool ansiIsUtf8) : identity_(ansiIsUtf8) {}
    // `length` in bytes of UTF-8, or -1 for a zero-terminated text. The
    // result stays valid until the next assign or until expat's text goes.
    std::string_view assign(const XML_Char* text, int length);
    bool terminated() const noexcept { return terminated_; }

private:
    bool identity_;
    bool terminated_ = false;
    std::vector<char> bytes_;
};

// An expat parser behind the Eater interface. eat(bytes, n) parses the next
// n bytes; eat(.., 0) ends the input (errors expat finds only at the end
// surface there) and closes the parser: every later eat raises
// pelinorix::io::EatAfterCloseException. startDocument runs at construction,
// endDocument after a successful final eat. Malformed input raises
// ParseException; an exception of the handler stops the parse and passes out
// of eat unchanged (the parser then stays stopped: later eats fail).
class XMLParserImpl : public pelinorix::io::interfaces::Eater {
public:
    // The handler is not owned; null parses without events. FatalException
    // "Couldn't allocate memory for Expat XML parser." when expat cannot make
    // a parser.
    explicit XMLParserImpl(ContentHandlerWithoutNSWithoutDTD* handler);
    ~XMLParserImpl() override;
    XMLParserImpl(const XMLParserImpl&) = delete;
    XMLParserImpl& operator=(const XMLParserImpl&) = delete;

    void eat(const char* bytes, int count) override;

private:
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL on_end(void* self, const XML_Char* name);
    static void XMLCALL on_characters(void* self, const XML_Char* text, int length);
    static void XMLCALL on_pi(void* self, const XML_Char* target, const XML_Char* data);
    static int XMLCALL on_unknown_encoding(void* self, const XML_Char* name, XML_Encoding* info);
    // Keeps the first exception of a callback and stops expat.
    void stop_with_current_exception() noexcept;

    XML_Parser parser_;
    ContentHandlerWithoutNSWithoutDTD* handler_;
    bool closed_ = false;
    std::exception_ptr pending_;
    std::vector<AttrWithoutDTD> attributes_;
    std::string name_;
    WChar2AnsiCPBuffer first_;
    WChar2AnsiCPBuffer second_;
    WChar2AnsiCPBuffer third_;
};

// A new parser for the handler; the caller owns it.
pelinorix::io::interfaces::Eater* create_parser(ContentHandlerWithoutNSWithoutDTD* handler);

using parser_factory = pelinorix::io::interfaces::Eater* (*)(ContentHandlerWithoutNSWithoutDTD* handler);

} // namespace pelinorix::xml::sax
