#include "xmldataset/sax_parser.h"

#include <climits>
#include <cstring>

#include "platform/codepage/transcoder.h"
#include "platform/codepage/codepage.h"

namespace pelinorix::xml::sax {

namespace {

int clamp_position(XML_Size value) {
    return value > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

} // namespace

std::string_view WChar2AnsiCPBuffer::assign(const XML_Char* text, int length) {
    terminated_ = length == -1;
    if (length == 0 || !text) return {};
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (identity_) return {text, n};
    const std::string ansi = vcl::Utf8ToAnsi(std::string_view(text, n));
    bytes_.assign(ansi.begin(), ansi.end());
    return {bytes_.data(), bytes_.size()};
}

XMLParserImpl::XMLParserImpl(ContentHandlerWithoutNSWithoutDTD* handler)
    : parser_(XML_ParserCreate(nullptr)), handler_(handler), first_(vcl::AnsiIsUtf8()),
      second_(vcl::AnsiIsUtf8()), third_(vcl::AnsiIsUtf8()) {
    if (!parser_) throw FatalException("Couldn't allocate memory for Expat XML parser.");
    XML_SetUserData(parser_, this);
    if (handler_) {
        XML_SetElementHandler(parser_, &XMLParserImpl::on_start, &XMLParserImpl::on_end);
        XML_SetProcessingInstructionHandler(parser_, &XMLParserImpl::on_pi);
        XML_SetCharacterDataHandler(parser_, &XMLParserImpl::on_characters);
        try {
            handler_->startDocument();
        } catch (...) {
            XML_ParserFree(parser_);
            throw;
        }
    }
    XML_SetUnknownEncodingHandler(parser_, &XMLParserImpl::on_unknown_encoding, this);
}

XMLParserImpl::~XMLParserImpl() {
    XML_ParserFree(parser_);
}

void XMLParserImpl::eat(const char* bytes, int count) {
    if (closed_) throw pelinorix::io::EatAfterCloseException();
    if (count < 0) count = 0;
    closed_ = count == 0;
    const XML_Status status = XML_Parse(parser_, bytes, count, closed_ ? 1 : 0);
    if (pending_) {
        // Stopped by a callback: the stop is the handler's exception, not a
        // parse error of the document.
        std::exception_ptr e = pending_;
        pending_ = nullptr;
        std::rethrow_exception(e);
    }
    if (status == XML_STATUS_ERROR) {
        const XML_Error code = XML_GetErrorCode(parser_);
        const std::string_view text = first_.assign(XML_ErrorString(code), -1);
        throw ParseException(std::string(text), clamp_position(XML_GetCurrentLineNumber(parser_)),
                             clamp_position(XML_GetCurrentColumnNumber(parser_)));
    }
    if (closed_ && handler_) {
        ContentHandlerWithoutNSWithoutDTD* h = handler_;
        handler_ = nullptr;
        h->endDocument();
    }
}

void XMLParserImpl::stop_with_current_exception() noexcept {
    if (!pending_) pending_ = std::current_exception();
    XML_StopParser(parser_, XML_FALSE);
}

void XMLCALL XMLParserImpl::on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<XMLParserImpl*>(data);
    if (self->pending_ || !self->handler_) return;
    try {
        self->name_.assign(self->first_.assign(name, -1));
        self->attributes_.clear();
        for (const XML_Char** a = atts; a && *a; a += 2) {
            std::string_view attrName = self->second_.assign(a[0], -1);
            if (!a[1])
                throw FatalException("In start-tag '" + self->name_ + "': value expected for attribute '" +
                                     std::string(attrName) + "'.");
            std::string_view value = self->third_.assign(a[1], -1);
            self->attributes_.push_back({std::string(attrName), std::string(value)});
        }
        self->handler_->startElement(self->name_, self->attributes_);
    } catch (...) {
        self->stop_with_current_exception();
    }
}

void XMLCALL XMLParserImpl::on_end(void* data, const XML_Char* name) {
    auto* self = static_cast<XMLParserImpl*>(data);
    if (self->pending_ || !self->handler_) return;
    try {
        self->name_.assign(self->first_.assign(name, -1));
        self->handler_->endElement(self->name_);
    } catch (...) {
        self->stop_with_current_exception();
    }
}

void XMLCALL XMLParserImpl::on_characters(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<XMLParserImpl*>(data);
    if (self->pending_ || !self->handler_) return;
    try {
        const std::string_view ansi = self->first_.assign(text, length);
        self->handler_->characters(ansi.empty() ? nullptr : ansi.data(), static_cast<int>(ansi.size()));
    } catch (...) {
        self->stop_with_current_exception();
    }
}

void XMLCALL XMLParserImpl::on_pi(void* data, const XML_Char* target, const XML_Char* text) {
    auto* self = static_cast<XMLParserImpl*>(data);
    if (self->pending_ || !self->handler_) return;
    try {
        const std::string t(self->first_.assign(target, -1));
        const std::string d(self->second_.assign(text, -1));
        self->handler_->processingInstruction(t, d);
    } catch (...) {
        self->stop_with_current_exception();
    }
}

int XMLCALL XMLParserImpl::on_unknown_encoding(void* data, const XML_Char* name, XML_Encoding* info) {
    auto* self = static_cast<XMLParserImpl*>(data);
    try {
        const std::string charset(self->first_.assign(name, -1));
        const CodePage codePage(charset.c_str());
        fillByteMap(codePage, info->map);
    } catch (...) {
        // Not handled: expat reports its own unknown-encoding error.
        return XML_STATUS_ERROR;
    }
    info->data = self;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

pelinorix::io::interfaces::Eater* create_parser(ContentHandlerWithoutNSWithoutDTD* handler) {
    return new XMLParserImpl(handler);
}

} // namespace pelinorix::xml::sax
