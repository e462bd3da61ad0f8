// Copies a binary component stream ("TPF0") value by value and passes every
// string value through one hook on the way, telling the hook which property
// the text belongs to: the dotted path of the enclosing objects from the
// root down, then the property name as the stream spells it
// (frmMain.pnlTop.btnOK.Caption).
//
// What comes out has the same objects, properties and values in the same
// order, each written in the writer's own encoding of it; every string value
// (short, long, wide or UTF-8) leaves as a short or long string in the
// process code set. A list value made only of strings reaches the hook once,
// as one text with a CR LF after each item, and is split back into items
// afterwards (the hook may change their number); a list that holds anything
// else is copied without calling the hook. Properties of collection items
// are under their owner's path followed by the item property's name.
#pragma once

#include <string>

#include "platform/streaming/filer.h"

namespace Quorvelutils {

class translator_t {
public:
    // Reads from in's current position; a null out copies into a stream
    // that keeps nothing (only the hook sees the texts). Neither stream is
    // owned by the translator.
    translator_t(vcl::TStream* in, vcl::TStream* out);
    virtual ~translator_t();
    translator_t(const translator_t&) = delete;
    translator_t& operator=(const translator_t&) = delete;

    // Copies the whole stream, signature included. Bad input raises the
    // reader's errors (EReadError, nesting deeper than vcl::MaxNestingDepth
    // included); an object without a name raises vcl::Exception "Empty
    // object name not possible. Current path (<prop_path>).". On every
    // error the path is restored and what the translator made is freed.
    void translate();
    static void translate(vcl::TStream* in, vcl::TStream* out);

    // The text to write for one string value. The base makes its line
    // breaks CR LF.
    virtual std::string translate_text(const std::string& text);

    // The path of the object being read ("frmMain.pnlTop.", "" before the
    // root) and the property read last.
    const std::string& path() const noexcept { return path_; }
    const std::string& prop() const noexcept { return prop_; }
    std::string prop_path() const { return path_ + prop_; }
    // Appends name and "." to the path and returns name; an empty name
    // raises the empty-name error.
    std::string add_path(const std::string& name);
    static std::string crlf2lf(const std::string& text);

protected:
    void read_object(vcl::TReader* reader, vcl::TWriter* writer);
    void read_object_properties(vcl::TReader* reader, vcl::TWriter* writer);
    void read_object_property(vcl::TReader* reader, vcl::TWriter* writer);
    void read_collection(vcl::TReader* reader, vcl::TWriter* writer);
    void read_string_list(vcl::TReader* reader, vcl::TWriter* writer);
    [[noreturn]] void invalid_empty_path() const;

private:
    vcl::TStream* in_;
    vcl::TStream* out_;
    std::string path_;
    std::string prop_;
};

} // namespace Quorvelutils
