/*
 * Walks a binary component stream with a reader and a writer side by side, copying each piece as
 * soon as it is read. read_object calls itself for child objects and hands the properties on by
 * value type: strings and lists of strings pass through translate_text, collections lead back to
 * the property loop, and the rest is copied. The path and the last property name are members, so
 * the hook can ask where its text belongs; guards on the call stack put the path back.
 */
#include "components/foundation/form_translator.h"

#include "common/format.h"
#include "components/storage/storage_helper.h"
#include "components/storage/stream_faces.h"
#include "platform/classes/strings.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

namespace {

// These four kinds go to the hook; identifiers, sets and binary data do not count as strings here.
bool is_string_value(vcl::TValueType t) {
    return t == vcl::vaString || t == vcl::vaLString || t == vcl::vaWString || t == vcl::vaUTF8String;
}

bool is_integer_value(vcl::TValueType t) {
    return t == vcl::vaInt8 || t == vcl::vaInt16 || t == vcl::vaInt32;
}

// Puts the path back when an object ends, also when an error passes.
class path_guard {
public:
    // Keeps a reference to the path, so the string must outlive the guard.
    explicit path_guard(std::string& path) : path_(path), saved_(path) {}
    ~path_guard() { path_ = std::move(saved_); }
    path_guard(const path_guard&) = delete;
    path_guard& operator=(const path_guard&) = delete;

private:
    std::string& path_;
    std::string saved_;
};

} // namespace

translator_t::translator_t(vcl::TStream* in, vcl::TStream* out) : in_(in), out_(out) {}

translator_t::~translator_t() = default;

void translator_t::translate() {
    // Declared before the writer so that it is destroyed after it; the writer still flushes into
    // this stream in its destructor.
    vcl::TOwned<TNullStream> discard;
    vcl::TStream* out = out_;
    if (!out) {
        discard.reset(vcl::Create<TNullStream>());
        out = discard.get();
    }
    // Only the path is put back. prop_ keeps the last name read, also after an error.
    path_guard keep_path(path_);
    // The writer goes first (its destructor flushes into out), then the
    // reader (its destructor puts in back after the last byte consumed).
    vcl::TReader reader(in_, vcl::FilerBufferSize);
    vcl::TWriter writer(out, vcl::FilerBufferSize);
    reader.ReadSignature();
    writer.WriteSignature();
    read_object(&reader, &writer);
    // Flushes explicitly so that a write error is raised here as an ordinary exception and not
    // first met in the destructor.
    writer.FlushBuffer();
}

// Uses the base hook, so this copy changes line breaks and string encoding but no wording.
void translator_t::translate(vcl::TStream* in, vcl::TStream* out) {
    translator_t translator(in, out);
    translator.translate();
}

std::string translator_t::translate_text(const std::string& text) {
    return vcl::AdjustLineBreaks(text, vcl::tlbsCRLF);
}

// Checks before it appends, so a refused name leaves the path as it was. From "frmMain." the name
// "pnlTop" leads to "frmMain.pnlTop.".
std::string translator_t::add_path(const std::string& name) {
    if (name.empty()) invalid_empty_path();
    path_ += name;
    path_ += '.';
    return name;
}

std::string translator_t::crlf2lf(const std::string& text) {
    static const std::string crlf = "\r\n";
    static const std::string lf = "\n";
    // Only whole pairs are replaced; a carriage return on its own stays.
    return vcl::StringReplace(text, crlf, lf, vcl::TReplaceFlags{vcl::rfReplaceAll});
}

void translator_t::invalid_empty_path() const {
    throw vcl::Exception(
        vorn::format_to_string("Empty object name not possible. Current path (%s).", prop_path().c_str()));
}

// An object is a prefix, class name, object name, a property list and a list of child objects,
// each list with its own end mark. Both must be read and written in this order, or the two sides
// lose step.
void translator_t::read_object(vcl::TReader* reader, vcl::TWriter* writer) {
    // Drops this object's part of the path on return, so the next sibling starts again under the
    // parent.
    path_guard keep_path(path_);
    // Counts one level for as long as this call runs, which bounds the recursion on deeply nested
    // input.
    vcl::TReader::TNestingLevel level(*reader);
    vcl::TFilerFlags flags;
    int child_pos = 0;
    reader->ReadPrefix(flags, child_pos);
    writer->WritePrefix(flags, child_pos);
    writer->WriteStr(reader->ReadStr());
    writer->WriteStr(add_path(reader->ReadStr()));
    read_object_properties(reader, writer);
    while (!reader->EndOfList()) read_object(reader, writer);
    reader->ReadListEnd();
    writer->WriteListEnd();
}

void translator_t::read_object_properties(vcl::TReader* reader, vcl::TWriter* writer) {
    while (!reader->EndOfList()) read_object_property(reader, writer);
    reader->ReadListEnd();
    writer->WriteListEnd();
}

void translator_t::read_object_property(vcl::TReader* reader, vcl::TWriter* writer) {
    // Stored before the value is looked at, because the hook reads it through prop_path().
    prop_ = reader->ReadStr();
    writer->WriteStr(prop_);
    const vcl::TValueType next = reader->NextValue();
    if (next == vcl::vaList)
        read_string_list(reader, writer);
    else if (is_string_value(next))
        writer->WriteString(translate_text(TStorageHelper::ReadStringValue(reader)));
    else if (next == vcl::vaCollection)
        read_collection(reader, writer);
    else
        reader->CopyValue(writer);
}

void translator_t::read_string_list(vcl::TReader* reader, vcl::TWriter* writer) {
    vcl::TReader::TNestingLevel level(*reader);
    reader->ReadListBegin();
    writer->WriteListBegin();
    // Strings are held back until it is clear whether the list holds anything else, since only a
    // pure list may reach the hook.
    vcl::TOwned<vcl::TStringList> items(vcl::Create<vcl::TStringList>());
    while (!reader->EndOfList() && is_string_value(reader->NextValue())) items->Add(TStorageHelper::ReadStringValue(reader));
    // At the end of the list all items were strings, so they go through the hook as one text. An
    // empty list comes here too and hands over an empty text.
    if (reader->EndOfList()) items->SetText(translate_text(items->Text()));
    // In a mixed list these are the untouched strings before the first other value; they go out
    // first to keep the order. For '1', 7, '3' this writes '1' and the loop below copies the rest.
    for (int i = 0; i < items->Count(); ++i) writer->WriteString(items->Get(i));
    while (!reader->EndOfList()) {
        if (is_string_value(reader->NextValue()))
            writer->WriteString(TStorageHelper::ReadStringValue(reader));
        else
            reader->CopyValue(writer);
    }
    reader->ReadListEnd();
    writer->WriteListEnd();
}

void translator_t::read_collection(vcl::TReader* reader, vcl::TWriter* writer) {
    vcl::TReader::TNestingLevel level(*reader);
    reader->CheckValue(vcl::vaCollection);
    writer->WriteValue(vcl::vaCollection);
    while (!reader->EndOfList()) {
        // An item may carry an integer in front of its property list; it is passed on unchanged.
        if (is_integer_value(reader->NextValue())) reader->CopyValue(writer);
        reader->ReadListBegin();
        writer->WriteListBegin();
        // Also consumes and writes the end mark of the item, so only the end of the collection is
        // left after the loop.
        read_object_properties(reader, writer);
    }
    reader->ReadListEnd();
    writer->WriteListEnd();
}

} // namespace Quorvelutils
