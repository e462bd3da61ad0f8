/*
 * Reads and writes component trees in a tagged binary form: a value starts with a one-byte type
 * tag, and a list ends with vaNull. A component is an optional prefix, a class name and a name,
 * then its property list and its list of children. TWriter leaves out property values that equal
 * the ancestor's or the default. TReader rebuilds the objects, queues references to other
 * components by name and resolves them once the tree exists. Both work through a buffer, so the
 * stream's own position can differ from theirs. The rest finds components by name, keeps the
 * global loading lists and implements the name space lock.
 */
#include "platform/streaming/filer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/format.h"
#include "platform/classes/class_registry.h"
#include "platform/classes/collection.h"
#include "platform/classes/updating.h"
#include "platform/codepage/codepage.h"
#include "platform/core/messages.h"
#include "platform/streaming/extended.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Text payloads are read in pieces, so that a corrupt length fails at the end
// of the stream instead of allocating what it claims.
constexpr uint64_t ReadChunk = 64 * 1024;

// Stored numbers are little-endian, as this machine's are.
static_assert(std::endian::native == std::endian::little);

// Copies the bytes instead of casting the pointer, since p may have any alignment. The plain copy
// gives the right number because of the byte order asserted above.
template <class T>
T load_le(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store_le(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

bool is_int_tag(TValueType t) {
    return t == vaInt8 || t == vaInt16 || t == vaInt32;
}

// Whether freeing `dying` frees `c` as well: a component goes with its
// owner and a control with its parent, and so with theirs in turn.
bool goes_with(const TComponent* c, const TComponent* dying) {
    // Climbs through owners and parents at once, as a control's parent need not be its owner. The
    // start itself is not compared, so goes_with(x, x) is false for an ordinary tree, and callers
    // must handle the dying component separately.
    std::vector<const TComponent*> up{c};
    while (!up.empty()) {
        const TComponent* x = up.back();
        up.pop_back();
        for (const TComponent* next : {x->Owner(), x->GetParentComponent()}) {
            if (next == dying) return true;
            if (next) up.push_back(next);
        }
    }
    return false;
}

}  // namespace

// ---- TFiler ----

TFiler::TFiler(TStream* stream, int bufSize) : stream_(stream), buffer_(static_cast<size_t>(std::max(bufSize, 16))) {}

TFiler::~TFiler() = default;

void TFiler::SetRoot(TComponent* root) {
    root_ = root;
}

// ---- TReader: bytes ----

TReader::TReader(TStream* stream, int bufSize) : TFiler(stream, bufSize) {}

TReader::~TReader() {
    // The buffer usually holds bytes beyond the last value read. Seeking back over them leaves the
    // stream right behind what was consumed: with 4096 bytes buffered and 100 used, it moves back
    // by 3996, and whoever reads the stream next misses nothing.
    if (buf_pos_ < buf_end_) stream_->Seek(-(buf_end_ - buf_pos_), soFromCurrent);
}

void TReader::FlushBuffer() {
    if (buf_pos_ < buf_end_) stream_->Seek(-(buf_end_ - buf_pos_), soFromCurrent);
    buf_pos_ = buf_end_ = 0;
}

// Replaces the whole buffer, so it may be called only when buf_pos_ equals buf_end_; unread bytes
// would be lost otherwise. At the end of the stream it throws before touching the two indexes,
// which leaves the buffer consistently empty.
void TReader::fill() {
    const int64_t n = stream_->Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    if (n <= 0) throw EReadError(msg::SReadError);
    buf_pos_ = 0;
    buf_end_ = n;
}

void TReader::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (buf_pos_ == buf_end_) fill();
        const int64_t n = std::min(count, buf_end_ - buf_pos_);
        std::memcpy(out, buffer_.data() + buf_pos_, static_cast<size_t>(n));
        buf_pos_ += n;
        out += n;
        count -= n;
    }
}

uint8_t TReader::read_byte() {
    if (buf_pos_ == buf_end_) fill();
    return buffer_[static_cast<size_t>(buf_pos_++)];
}

uint32_t TReader::read_u32() {
    uint8_t b[4];
    Read(b, 4);
    return load_le<uint32_t>(b);
}

// Grows the string one piece at a time and reads each piece before making room for the next. A
// length of 150000 is read as 65536, 65536 and 18928 bytes; if the stream ends early, Read throws
// during the piece that is missing.
void TReader::read_text(std::string& out, uint64_t length) {
    out.clear();
    while (length > 0) {
        const uint64_t n = std::min(length, ReadChunk);
        const size_t at = out.size();
        out.resize(at + n);
        Read(out.data() + at, static_cast<int64_t>(n));
        length -= n;
    }
}

void TReader::skip_bytes(uint64_t count) {
    while (count > 0) {
        if (buf_pos_ == buf_end_) fill();
        const uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(buf_end_ - buf_pos_));
        buf_pos_ += static_cast<int64_t>(n);
        count -= n;
    }
}

// The stream stands at the end of the buffered bytes, so the unread rest is taken off. With the
// stream at 4096, 4096 bytes buffered and 100 used, the logical position is 100.
int64_t TReader::Position() const {
    return stream_->Position() - (buf_end_ - buf_pos_);
}

void TReader::SetPosition(int64_t position) {
    // The buffered bytes belong to the old place and are dropped without seeking back, because the
    // new position is absolute.
    stream_->SetPosition(position);
    buf_pos_ = buf_end_ = 0;
}

// ---- TReader: errors ----

void TReader::ReadError(const std::string& message) {
    throw EReadError(message);
}

void TReader::PropValueError() {
    ReadError(msg::SInvalidPropertyValue);
}

// Skips the value before raising the error. The reader then stands at the next property, so
// ReadProperty can carry on if OnError accepts the error.
void TReader::PropertyError(const std::string& name) {
    SkipValue();
    ReadError(vorn::format_to_string(msg::SUnknownProperty, name.c_str()));
}

// Counts one level of recursion for the scope that holds it, so that deeply nested input ends in
// an error and not in an exhausted stack. The check throws before the count goes up, which matters
// because the destructor does not run for an object whose constructor threw. too_deep_ stays set,
// and ReadProperty then rethrows without asking OnError.
TReader::TNestingLevel::TNestingLevel(TReader& reader) : reader_(reader) {
    if (reader_.nesting_ >= MaxNestingDepth) {
        reader_.too_deep_ = true;
        reader_.ReadError(vorn::format_to_string(SNestingTooDeep, MaxNestingDepth));
    }
    ++reader_.nesting_;
}

bool TReader::Error(const std::string& message) {
    bool handled = false;
    if (OnError) OnError(this, message, handled);
    return handled;
}

// ---- TReader: values ----

void TReader::ReadSignature() {
    char sig[4];
    Read(sig, 4);
    if (std::memcmp(sig, FilerSignature, 4) != 0) ReadError(msg::SInvalidImage);
}

// The prefix byte is optional and is recognised by its high four bits. Without it, the byte seen
// here is the length of the class name, which stays below 0xF0 for names shorter than 240 bytes.
// childPos is written only when the flag says that a position follows; otherwise it keeps the
// caller's value.
void TReader::ReadPrefix(TFilerFlags& flags, int& childPos) {
    flags = TFilerFlags();
    if ((NextValue() & 0xF0) == 0xF0) {
        const uint8_t prefix = read_byte();
        flags = TFilerFlags::FromBits(prefix & 0x0F);
        if (flags.Contains(ffChildPos)) childPos = ReadInteger();
    }
}

// Looks at the next tag without consuming it. After it returns, the buffer holds at least one
// unread byte, which is why callers may step over the tag with a bare ++buf_pos_.
TValueType TReader::NextValue() {
    if (buf_pos_ == buf_end_) fill();
    return static_cast<TValueType>(buffer_[static_cast<size_t>(buf_pos_)]);
}

TValueType TReader::ReadValue() {
    return static_cast<TValueType>(read_byte());
}

// The tag is consumed only when it matches. On a mismatch it stays unread, so the error handling
// in ReadProperty can still skip the value as a whole.
void TReader::CheckValue(TValueType value) {
    if (NextValue() != value) PropValueError();
    ++buf_pos_;
}

bool TReader::EndOfList() {
    return NextValue() == vaNull;
}

void TReader::ReadListBegin() {
    CheckValue(vaList);
}

void TReader::ReadListEnd() {
    CheckValue(vaNull);
}

std::string TReader::ReadStr() {
    const uint8_t len = read_byte();
    std::string s;
    read_text(s, len);
    return s;
}

// Accepts the three narrow integer tags and sign-extends them, so the bytes of a vaInt8 0xFF give
// -1. A vaInt64 is refused rather than cut down; ReadInt64 takes it and falls back to this method
// for the others.
int32_t TReader::ReadInteger() {
    uint8_t b[4];
    switch (NextValue()) {
    case vaInt8:
        ++buf_pos_;
        return static_cast<int8_t>(read_byte());
    case vaInt16:
        ++buf_pos_;
        Read(b, 2);
        return load_le<int16_t>(b);
    case vaInt32:
        ++buf_pos_;
        Read(b, 4);
        return load_le<int32_t>(b);
    default: PropValueError();
    }
}

int64_t TReader::ReadInt64() {
    if (NextValue() == vaInt64) {
        ++buf_pos_;
        uint8_t b[8];
        Read(b, 8);
        return load_le<int64_t>(b);
    }
    return ReadInteger();
}

bool TReader::ReadBoolean() {
    switch (NextValue()) {
    case vaTrue: ++buf_pos_; return true;
    case vaFalse: ++buf_pos_; return false;
    default: PropValueError();
    }
}

// A character is stored as a string of length one. The text is read completely before its length
// is checked, so a longer string fails with the reader already past it.
char TReader::ReadChar() {
    if (NextValue() != vaString) PropValueError();
    ++buf_pos_;
    std::string s = ReadStr();
    if (s.size() != 1) PropValueError();
    return s[0];
}

// Takes whole numbers as well as the floating tags, so a float property may be stored as an
// integer. Extended values are rounded to double, and a currency is divided by its scale.
double TReader::ReadFloat() {
    uint8_t b[ExtendedSize];
    switch (NextValue()) {
    case vaExtended:
        ++buf_pos_;
        Read(b, ExtendedSize);
        return DecodeExtended(b);
    case vaSingle:
        ++buf_pos_;
        Read(b, 4);
        return std::bit_cast<float>(load_le<uint32_t>(b));
    case vaCurrency:
        ++buf_pos_;
        Read(b, 8);
        return static_cast<double>(load_le<int64_t>(b)) / Currency::Scale;
    case vaDate:
        ++buf_pos_;
        Read(b, 8);
        return std::bit_cast<double>(load_le<uint64_t>(b));
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: return static_cast<double>(ReadInt64());
    default: PropValueError();
    }
}

float TReader::ReadSingle() {
    return static_cast<float>(ReadFloat());
}

Currency TReader::ReadCurrency() {
    // A stored currency is taken as its scaled integer, without a detour through double that could
    // lose digits of large amounts. Other numeric tags do go through ReadFloat, and one that does
    // not fit is reported as an invalid property value.
    if (NextValue() == vaCurrency) {
        ++buf_pos_;
        uint8_t b[8];
        Read(b, 8);
        return Currency::FromScaled(load_le<int64_t>(b));
    }
    const double d = ReadFloat();
    try {
        return Currency::FromDouble(d);
    } catch (const EConvertError&) {
        PropValueError();
    }
}

TDateTime TReader::ReadDate() {
    return ReadFloat();
}

// Accepts all four string tags and converts to the ANSI code set where needed. It hands only
// vaWString to ReadWideString, which in turn hands back only vaString and vaLString, so the two
// methods cannot call each other endlessly.
std::string TReader::ReadString() {
    std::string s;
    switch (NextValue()) {
    case vaString:
        ++buf_pos_;
        read_text(s, read_byte());
        return s;
    case vaLString:
        ++buf_pos_;
        read_text(s, read_u32());
        return s;
    case vaWString: return WideToAnsi(ReadWideString());
    case vaUTF8String:
        ++buf_pos_;
        read_text(s, read_u32());
        return Utf8ToAnsi(s);
    default: PropValueError();
    }
}

WideString TReader::ReadWideString() {
    switch (NextValue()) {
    case vaWString: {
        ++buf_pos_;
        const uint64_t count = read_u32();
        std::string bytes;
        // The count is in 16-bit units, so twice as many bytes follow. They are read before the
        // result is allocated, and thus a false count fails at the end of the stream first.
        read_text(bytes, count * 2);
        WideString w(count, u'\0');
        for (uint64_t i = 0; i < count; ++i)
            w[i] = static_cast<char16_t>(load_le<uint16_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
        return w;
    }
    case vaUTF8String: {
        ++buf_pos_;
        std::string s;
        read_text(s, read_u32());
        return Utf8ToWide(s);
    }
    case vaString:
    case vaLString: return AnsiToWide(ReadString());
    default: PropValueError();
    }
}

// Several identifiers have tags of their own and carry no text; they are turned back into their
// names here. An enumeration value False can therefore be looked up by name like any other.
// WriteIdent is the counterpart.
std::string TReader::ReadIdent() {
    switch (NextValue()) {
    case vaIdent: ++buf_pos_; return ReadStr();
    case vaFalse: ++buf_pos_; return "False";
    case vaTrue: ++buf_pos_; return "True";
    case vaNil: ++buf_pos_; return "nil";
    case vaNull: ++buf_pos_; return "Null";
    default: PropValueError();
    }
}

Variant TReader::ReadVariant() {
    uint8_t b[8];
    switch (NextValue()) {
    case vaNil: ++buf_pos_; return Variant();
    case vaNull: ++buf_pos_; return Variant::Null();
    case vaInt8: return Variant(static_cast<int8_t>(ReadInteger()));
    case vaInt16: return Variant(static_cast<int16_t>(ReadInteger()));
    case vaInt32: return Variant(ReadInteger());
    case vaInt64: return Variant(ReadInt64());
    case vaExtended: return Variant(ReadFloat());
    case vaSingle: return Variant(static_cast<float>(ReadFloat()));
    case vaCurrency: return Variant(ReadCurrency());
    case vaDate:
        // Reads the eight bytes itself instead of calling ReadDate, whose plain number would lose
        // the fact that the variant holds a date.
        ++buf_pos_;
        Read(b, 8);
        return Variant::FromDate(std::bit_cast<double>(load_le<uint64_t>(b)));
    case vaFalse:
    case vaTrue: return Variant(ReadBoolean());
    case vaString:
    case vaLString: return Variant(ReadString());
    case vaWString:
    case vaUTF8String: return Variant(ReadWideString());
    default: PropValueError();
    }
}

// A set is a run of element names ended by an empty one. Each name sets the bit of its ordinal:
// elements with ordinals 0 and 3 give binary 1001, that is 9. Unknown names, ordinals above 63 and
// a missing element type count as errors.
int64_t TReader::ReadSet(const TTypeInfo* setType) {
    CheckValue(vaSet);
    const TTypeInfo* element = setType ? setType->CompType : nullptr;
    int64_t bits = 0;
    bool bad = false;
    for (;;) {
        const std::string name = ReadStr();
        if (name.empty()) break;
        const int64_t v = element ? GetEnumValue(element, name) : -1;
        if (v < 0 || v > 63)
            bad = true;
        else
            bits |= int64_t(1) << v;
    }
    // The whole set is read before failing, so the stream stays in step.
    if (bad) PropValueError();
    return bits;
}

// Passes over one value of any known type without building it. Fixed types skip a known number of
// bytes, counted ones read their length first, and lists and collections recurse under a nesting
// level. An unknown tag has no known length, so it can only raise an error.
void TReader::SkipValue() {
    const TValueType t = NextValue();
    switch (t) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: ++buf_pos_; return;
    case vaList: {
        TNestingLevel level(*this);
        ++buf_pos_;
        while (!EndOfList()) SkipValue();
        ReadListEnd();
        return;
    }
    case vaInt8: ++buf_pos_; skip_bytes(1); return;
    case vaInt16: ++buf_pos_; skip_bytes(2); return;
    case vaInt32:
    case vaSingle: ++buf_pos_; skip_bytes(4); return;
    case vaExtended: ++buf_pos_; skip_bytes(ExtendedSize); return;
    case vaCurrency:
    case vaDate:
    case vaInt64: ++buf_pos_; skip_bytes(8); return;
    case vaString:
    case vaIdent: ++buf_pos_; skip_bytes(read_byte()); return;
    case vaBinary:
    case vaLString:
    case vaUTF8String: ++buf_pos_; skip_bytes(read_u32()); return;
    case vaWString: ++buf_pos_; skip_bytes(uint64_t(read_u32()) * 2); return;
    case vaSet:
        ++buf_pos_;
        while (!ReadStr().empty()) {}
        return;
    case vaCollection: {
        TNestingLevel level(*this);
        ++buf_pos_;
        while (!EndOfList()) {
            // An item may be preceded by an integer, which is not part of its property list.
            if (is_int_tag(NextValue())) SkipValue();
            ReadListBegin();
            while (!EndOfList()) SkipProperty();
            ReadListEnd();
        }
        ReadListEnd();
        return;
    }
    default: PropValueError();
    }
}

void TReader::SkipProperty() {
    ReadStr();
    SkipValue();
}

// Follows the layout of a component: properties up to a vaNull, then children up to another one.
// With skipHeader false the caller has already read the prefix and both names. Children are always
// skipped with their headers.
void TReader::SkipComponent(bool skipHeader) {
    TNestingLevel level(*this);
    if (skipHeader) {
        TFilerFlags flags;
        int pos = 0;
        ReadPrefix(flags, pos);
        ReadStr();
        ReadStr();
    }
    while (!EndOfList()) SkipProperty();
    ReadListEnd();
    while (!EndOfList()) SkipComponent(true);
    ReadListEnd();
}

// Copies one value to a writer without interpreting it. Lists, collections and sets are walked,
// since only their end marks show how long they are; the other types are copied as tag, length
// field and raw payload.
void TReader::CopyValue(TWriter* writer) {
    const TValueType t = NextValue();
    switch (t) {
    case vaList: {
        TNestingLevel level(*this);
        ++buf_pos_;
        writer->WriteValue(vaList);
        while (!EndOfList()) CopyValue(writer);
        ReadListEnd();
        writer->WriteListEnd();
        return;
    }
    case vaCollection: {
        TNestingLevel level(*this);
        ++buf_pos_;
        writer->WriteValue(vaCollection);
        while (!EndOfList()) {
            if (is_int_tag(NextValue())) CopyValue(writer);
            ReadListBegin();
            writer->WriteListBegin();
            while (!EndOfList()) {
                writer->WriteStr(ReadStr());
                CopyValue(writer);
            }
            ReadListEnd();
            writer->WriteListEnd();
        }
        ReadListEnd();
        writer->WriteListEnd();
        return;
    }
    case vaSet:
        ++buf_pos_;
        writer->WriteValue(vaSet);
        for (;;) {
            const std::string s = ReadStr();
            writer->WriteStr(s);
            if (s.empty()) break;
        }
        return;
    default: break;
    }
    // A tag with a flat payload: copy the bytes as they are.
    uint64_t payload;
    std::string head;
    // The tag is stepped over before its type is checked, so the default branch steps back to
    // leave an unknown tag unread. The writer gets nothing until the type has proved to be known.
    ++buf_pos_;
    switch (t) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: payload = 0; break;
    case vaInt8: payload = 1; break;
    case vaInt16: payload = 2; break;
    case vaInt32:
    case vaSingle: payload = 4; break;
    case vaExtended: payload = ExtendedSize; break;
    case vaCurrency:
    case vaDate:
    case vaInt64: payload = 8; break;
    case vaString:
    case vaIdent: {
        const uint8_t len = read_byte();
        head.assign(1, static_cast<char>(len));
        payload = len;
        break;
    }
    case vaBinary:
    case vaLString:
    case vaUTF8String:
    case vaWString: {
        const uint32_t len = read_u32();
        head.resize(4);
        store_le(reinterpret_cast<uint8_t*>(head.data()), len);
        // The length field of a wide string counts 16-bit units, and that of the other types
        // counts bytes. The field itself is copied unchanged; only the payload size is doubled.
        payload = t == vaWString ? uint64_t(len) * 2 : len;
        break;
    }
    default: --buf_pos_; PropValueError();
    }
    writer->WriteValue(t);
    writer->Write(head.data(), static_cast<int64_t>(head.size()));
    std::string body;
    read_text(body, payload);
    writer->Write(body.data(), static_cast<int64_t>(body.size()));
}

// ---- TReader: defined properties ----

void TReader::DefineProperty(const std::string& name, TReaderProc readData, TWriterProc, bool) {
    // The owner of the data calls this for each property it defines, and just the one whose name
    // was read reacts. Clearing prop_name_ afterwards is the sign of success: ReadProperty treats
    // a name that is still there as an unknown property.
    if (readData && SameText(name, prop_name_)) {
        readData(this);
        prop_name_.clear();
    }
}

void TReader::DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc, bool) {
    if (!readData || !SameText(name, prop_name_)) return;
    CheckValue(vaBinary);
    const uint32_t size = read_u32();
    // The payload is copied into a stream of its own. The callback thus sees position 0 and an end
    // of data, and the reader is already past the whole payload even if the callback uses just
    // part of it.
    TMemoryStream data;
    std::string chunk;
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, ReadChunk);
        read_text(chunk, n);
        data.WriteBuffer(chunk.data(), static_cast<int64_t>(n));
        left -= n;
    }
    data.SetPosition(0);
    readData(&data);
    prop_name_.clear();
}

// ---- TReader: objects ----

void TReader::SetRoot(TComponent* root) {
    root_ = root;
    lookup_root_ = root;
}

// Looks the method up in the root first, then lets OnFindMethod replace the result or clear the
// error. If the handler clears the error and leaves the method unassigned, an unassigned method is
// returned without an exception.
TMethod TReader::FindMethod(TComponent* root, const std::string& methodName) {
    TMethod m = root ? root->MethodAddress(methodName) : TMethod{};
    bool error = !m.Assigned();
    if (OnFindMethod) OnFindMethod(this, methodName, m, error);
    if (error) PropValueError();
    return m;
}

// Replaces the items while the collection is held in an update. Existing items are cleared when at
// least one item is stored; an empty stored list leaves them alone. An integer in front of an item
// is read and ignored, so items are added in stream order.
void TReader::ReadCollection(TCollection* collection) {
    TNestingLevel level(*this);
    detail::while_updating(*collection, [&] {
        if (!EndOfList()) collection->Clear();
        while (!EndOfList()) {
            if (is_int_tag(NextValue())) ReadInteger();
            TCollectionItem* item = collection->Add();
            ReadListBegin();
            while (!EndOfList()) ReadProperty(item);
            ReadListEnd();
        }
        ReadListEnd();
    });
}

// Reads one name and its value. A dotted name is followed object by object: for "Font.Size" the
// object in Font becomes the target and Size is set on it. A name that is no property of the
// target is offered to its DefineProperties. Errors go to OnError, and reading continues with the
// next property if the handler accepts them.
void TReader::ReadProperty(TPersistent* instance) {
    prop_name_ = ReadStr();
    const std::string full = prop_name_;
    const int64_t value_start = Position();
    bool can_handle = true;
    try {
        TPersistent* target = instance;
        std::string_view rest = full;
        for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
            PPropInfo p = GetPropInfo(target, rest.substr(0, dot));
            if (!p) {
                // Defined properties may take dotted names such as "Prop.Sub".
                prop_name_ = std::string(rest);
                // While DefineProperties runs, the data is in a format known only to the callback,
                // and a failure may leave the reader in the middle of it. Such errors are
                // therefore passed on without asking OnError. The flag is set back before
                // PropertyError, so an unknown name can still be accepted.
                can_handle = false;
                target->DefineProperties(this);
                can_handle = true;
                if (!prop_name_.empty()) PropertyError(full);
                return;
            }
            auto* next = p->Category == TPropCategory::Object ? dynamic_cast<TPersistent*>(GetObjectProp(target, p))
                                                              : nullptr;
            if (!next) {
                SkipValue();
                ReadError(msg::SInvalidPropertyPath);
            }
            target = next;
            rest = rest.substr(dot + 1);
        }
        prop_name_ = std::string(rest);
        if (PPropInfo p = GetPropInfo(target, prop_name_)) {
            ReadPropValue(target, p);
        } else {
            can_handle = false;
            target->DefineProperties(this);
            can_handle = true;
            if (!prop_name_.empty()) PropertyError(full);
        }
    } catch (const Exception& e) {
        if (!can_handle || too_deep_ || !Error(e.Message())) throw;
        // A value the failing step did not consume is skipped here.
        if (Position() == value_start) SkipValue();
    }
}

void TReader::ReadPropValue(TPersistent* instance, PPropInfo prop) {
    // A property without a setter is refused unless it holds a subcomponent. WriteProperty applies
    // the same test, so what it writes passes here.
    if (!prop->HasSetter) {
        bool sub = false;
        if (prop->Category == TPropCategory::Object) {
            auto* c = dynamic_cast<TComponent*>(GetObjectProp(instance, prop));
            sub = c && c->ComponentStyle().Contains(csSubComponent);
        }
        if (!sub) ReadError(msg::SReadOnlyProperty);
    }
    const TTypeInfo* type = prop->PropType;
    switch (type->Kind) {
    case tkInteger:
        // An integer may be stored as a symbolic name if its type has a registered map. write_ord
        // produces such names through the opposite map.
        if (NextValue() == vaIdent) {
            const std::string ident = ReadIdent();
            int32_t v;
            TIdentToInt map = FindIdentToInt(type);
            if (!map || !map(ident, v)) PropValueError();
            SetOrdProp(instance, prop, v);
        } else {
            SetOrdProp(instance, prop, ReadInteger());
        }
        break;
    case tkChar: SetOrdProp(instance, prop, static_cast<unsigned char>(ReadChar())); break;
    case tkWChar: {
        const WideString w = ReadWideString();
        if (w.size() != 1) PropValueError();
        SetOrdProp(instance, prop, w[0]);
        break;
    }
    case tkEnumeration: {
        const int64_t v = GetEnumValue(type, ReadIdent());
        if (v < 0) PropValueError();
        SetOrdProp(instance, prop, v);
        break;
    }
    case tkFloat: SetFloatProp(instance, prop, ReadFloat()); break;
    case tkString:
    case tkLString: SetStrProp(instance, prop, ReadString()); break;
    case tkWString: SetWideStrProp(instance, prop, ReadWideString()); break;
    case tkSet: SetOrdProp(instance, prop, ReadSet(type)); break;
    case tkClass:
        // An object property is stored as nil, as a collection that is read into the existing
        // object, or as the name of a component. A named component may come later in the stream,
        // so with a fixup list the assignment is only queued. Without one the name is looked up at
        // once, and the property keeps its value if nothing is found.
        switch (NextValue()) {
        case vaNil:
            ReadValue();
            SetObjectProp(instance, prop, nullptr);
            break;
        case vaCollection: {
            auto* collection = dynamic_cast<TCollection*>(GetObjectProp(instance, prop));
            if (!collection) PropValueError();
            ReadValue();
            ReadCollection(collection);
            break;
        }
        default: {
            std::string name = ReadIdent();
            if (fixups_)
                fixups_->push_back(Fixup{instance, prop, root_, std::move(name)});
            else if (TComponent* c = FindNestedComponent(root_, name))
                SetObjectProp(instance, prop, c);
            break;
        }
        }
        break;
    case tkMethod:
        if (NextValue() == vaNil) {
            ReadValue();
            SetMethodProp(instance, prop, TMethod{});
        } else {
            const std::string name = ReadIdent();
            SetMethodProp(instance, prop, FindMethod(root_, name));
        }
        break;
    case tkVariant: SetVariantProp(instance, prop, ReadVariant()); break;
    case tkInt64: SetInt64Prop(instance, prop, ReadInt64()); break;
    default: PropValueError();
    }
}

// Points the reader at its own lists, so that several components read one after another can refer
// to each other. The order is BeginReferences, the reads, FixupReferences and then EndReferences.
void TReader::BeginReferences() {
    own_loaded_.clear();
    own_fixups_.clear();
    loaded_ = &own_loaded_;
    fixups_ = &own_fixups_;
}

void TReader::do_fixups() {
    if (!fixups_) return;
    std::vector<Fixup> pending;
    // The queue is emptied before any setter runs. A setter that leads to further reading cannot
    // disturb the loop, and a second call does not assign the same references again.
    pending.swap(*fixups_);
    for (const Fixup& f : pending) {
        TComponent* c = FindNestedComponent(f.root, f.name);
        if (!c) continue;  // an unresolved reference stays nil
        try {
            SetObjectProp(f.instance, f.prop, c);
        } catch (const EPropertyError&) {
            // A reference to a component of another class stays nil.
        }
    }
}

void TReader::FixupReferences() {
    // References are set before Loaded is called, so a component finds its links in place. The
    // loop runs over a copy because Loaded may lead to changes in the list.
    do_fixups();
    if (loaded_) {
        const std::vector<TComponent*> loaded = *loaded_;
        for (TComponent* c : loaded) c->Loaded();
    }
}

void TReader::EndReferences() {
    // The pointers are reset only if they refer to the reader's own lists; a list supplied from
    // elsewhere stays in use.
    if (fixups_ == &own_fixups_) fixups_ = nullptr;
    if (loaded_ == &own_loaded_) loaded_ = nullptr;
    own_fixups_.clear();
    own_loaded_.clear();
}

// The event has the first say, and the class registry is asked only if it supplies nothing. A
// class that is no component is treated like an unknown one, so callers can create the result as a
// component.
TClass TReader::find_component_class(const std::string& className) {
    TClass cls = nullptr;
    if (OnFindComponentClass) OnFindComponentClass(this, className, cls);
    if (!cls) cls = GetClass(className);
    if (!cls || !cls->IsComponentClass())
        throw EClassNotFound(vorn::format_to_string(msg::SClassNotFound, className.c_str()));
    return cls;
}

// Reads the body of a component: its properties, then its children with the parent and owner that
// it names for them. The outermost call owns the fixup list and resolves it at the end, when
// children anywhere below exist. Nested calls find fixups_ set and merely add to it.
void TReader::ReadData(TComponent* instance) {
    const bool own_fixups = fixups_ == nullptr;
    if (own_fixups) {
        own_fixups_.clear();
        fixups_ = &own_fixups_;
    }
    try {
        while (!EndOfList()) ReadProperty(instance);
        ReadListEnd();
        TComponent* old_parent = parent_;
        TComponent* old_owner = owner_;
        parent_ = instance->GetChildParent();
        owner_ = instance->GetChildOwner();
        // A component that names no owner for its children leaves them to the root.
        if (!owner_) owner_ = root_;
        try {
            while (!EndOfList()) ReadComponent(nullptr);
            ReadListEnd();
        } catch (...) {
            // The parent and owner belong to the caller's level and must come back on failure too,
            // because an enclosing level may handle the error and read on.
            parent_ = old_parent;
            owner_ = old_owner;
            throw;
        }
        parent_ = old_parent;
        owner_ = old_owner;
        if (own_fixups) do_fixups();
    } catch (...) {
        if (own_fixups) {
            own_fixups_.clear();
            fixups_ = nullptr;
        }
        throw;
    }
    if (own_fixups) fixups_ = nullptr;
}

// Reads a component with its header. A given instance is used as it is; an inherited one is looked
// up by name in the current owner; any other is created, named and given its parent before its
// state is read. The outermost call keeps the list of loaded components and calls Loaded on them
// when all have been read.
TComponent* TReader::ReadComponent(TComponent* component) {
    TNestingLevel level(*this);
    TFilerFlags flags;
    int child_pos = 0;
    ReadPrefix(flags, child_pos);
    const std::string class_name = ReadStr();
    std::string comp_name = ReadStr();

    const bool own_loaded = loaded_ == nullptr;
    std::vector<TComponent*> local_loaded;
    if (own_loaded) loaded_ = &local_loaded;
    // The marks remember how long both lists were before this component, so a failure can take
    // back what was added since.
    const size_t fixup_mark = fixups_ ? fixups_->size() : 0;
    const size_t loaded_mark = loaded_->size();

    TComponent* result = component;
    bool created = false;
    try {
        if (!result) {
            if (flags.Contains(ffInherited)) {
                result = owner_ ? owner_->FindComponent(comp_name) : nullptr;
                if (!result) ReadError(vorn::format_to_string("Ancestor for '%s' not found", comp_name.c_str()));
            } else {
                TClass cls = find_component_class(class_name);
                if (OnCreateComponent) OnCreateComponent(this, cls, result);
                if (!result) result = cls->CreateComponent(owner_);
                created = true;
            }
        }
        result->state_ << csLoading;
        if (!flags.Contains(ffInherited)) {
            if (OnSetName) OnSetName(this, result, comp_name);
            result->SetName(comp_name);
        }
        // A component does not become its own parent, and one that was passed in or inherited
        // keeps the parent it has.
        if (created && parent_ && parent_ != result) result->SetParentComponent(parent_);
        result->state_ << csReading;
        result->ReadState(this);
        result->state_ >> csReading;
        if (flags.Contains(ffChildPos) && parent_) parent_->SetChildOrder(result, child_pos);
        // Children are entered during ReadState and the component itself after it, so Loaded
        // reaches children before their parent. The search prevents a second entry for an instance
        // that is already listed.
        if (std::find(loaded_->begin(), loaded_->end(), result) == loaded_->end()) loaded_->push_back(result);
    } catch (...) {
        if (result) result->state_ >> csReading;
        if (created && result) {
            // What the failed component recorded, and the components freed
            // with it (those it owns and, for a control, its child
            // controls), go with it.
            if (fixups_ && fixups_->size() > fixup_mark) fixups_->resize(fixup_mark);
            // The components that go with the failed one are collected before Free, while their
            // owner and parent links can still be followed. Entries left in the list would be
            // dangling pointers when Loaded is called.
            std::vector<TComponent*> doomed{result};
            for (size_t i = loaded_mark; i < loaded_->size(); ++i)
                if (goes_with((*loaded_)[i], result)) doomed.push_back((*loaded_)[i]);
            std::erase_if(*loaded_, [&](TComponent* c) {
                return std::find(doomed.begin(), doomed.end(), c) != doomed.end();
            });
            result->Free();
        }
        if (own_loaded) loaded_ = nullptr;
        throw;
    }
    if (own_loaded) {
        loaded_ = nullptr;
        for (TComponent* c : local_loaded) c->Loaded();
    }
    return result;
}

namespace {
// A stack of lists, one for each nested global loading, separate for each thread. While one is
// open, ReadRootComponent enters its root there and leaves the Loaded calls to
// NotifyGlobalLoading.
thread_local std::vector<std::vector<TComponent*>> global_loading;
}

TComponent* TReader::ReadRootComponent(TComponent* root) {
    // The signature and nesting checks come before BeginWrite. If either throws, the lock has not
    // been taken and needs no release.
    ReadSignature();
    TNestingLevel level(*this);
    GlobalNameSpace().BeginWrite();
    TComponent* result = nullptr;
    bool created = false;
    std::vector<TComponent*> local_loaded;
    std::vector<TComponent*>* global = global_loading.empty() ? nullptr : &global_loading.back();
    try {
        TFilerFlags flags;
        int child_pos = 0;
        ReadPrefix(flags, child_pos);
        const std::string class_name = ReadStr();
        const std::string name = ReadStr();
        if (!root) {
            result = find_component_class(class_name)->CreateComponent(nullptr);
            created = true;
            result->SetName(name);
        } else {
            result = root;
            // A root that is being designed keeps the name it has.
            if (!result->ComponentState().Contains(csDesigning)) result->SetName(name);
        }
        SetRoot(result);
        loaded_ = global ? global : &local_loaded;
        // The root is entered first, ahead of its children. One instance may be read more than
        // once during a global loading, and the search keeps it to a single entry.
        if (std::find(loaded_->begin(), loaded_->end(), result) == loaded_->end()) loaded_->push_back(result);
        owner_ = result;
        result->state_ << csLoading << csReading;
        result->ReadState(this);
        result->state_ >> csReading;
        loaded_ = nullptr;
        if (!global)
            for (TComponent* c : local_loaded) c->Loaded();
    } catch (...) {
        loaded_ = nullptr;
        // The global list outlives this call, so the failed root must be taken out. If it was
        // created here and is about to be freed, the components that die with it go too; a root
        // supplied by the caller stays alive, and so do they.
        if (global && result) std::erase_if(*global, [&](TComponent* c) { return c == result || (created && goes_with(c, result)); });
        if (created && result)
            result->Free();
        else if (result)
            result->state_ >> csReading;
        GlobalNameSpace().EndWrite();
        throw;
    }
    GlobalNameSpace().EndWrite();
    return result;
}

// ---- TWriter ----

TWriter::TWriter(TStream* stream, int bufSize) : TFiler(stream, bufSize) {}

TWriter::~TWriter() {
    try {
        FlushBuffer();
    } catch (...) {
        // Reported only through an explicit FlushBuffer.
    }
}

void TWriter::FlushBuffer() {
    if (buf_pos_ == 0) return;
    const int64_t n = buf_pos_;
    // The count is cleared before the stream is written. If that write throws, the destructor
    // finds an empty buffer and does not send the same bytes again.
    buf_pos_ = 0;
    stream_->WriteBuffer(buffer_.data(), n);
}

int64_t TWriter::Position() const {
    return stream_->Position() + buf_pos_;
}

void TWriter::SetPosition(int64_t position) {
    // Pending bytes belong at the old position and must go out before the stream moves.
    FlushBuffer();
    stream_->SetPosition(position);
}

// Fills the buffer and flushes it only when it is full and more bytes are waiting. Data larger
// than the buffer goes out in several pieces, and the last bytes stay buffered until the next
// flush.
void TWriter::Write(const void* buffer, int64_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    const int64_t size = static_cast<int64_t>(buffer_.size());
    while (count > 0) {
        if (buf_pos_ == size) FlushBuffer();
        const int64_t n = std::min(count, size - buf_pos_);
        std::memcpy(buffer_.data() + buf_pos_, in, static_cast<size_t>(n));
        buf_pos_ += n;
        in += n;
        count -= n;
    }
}

void TWriter::SetRoot(TComponent* root) {
    root_ = root;
    lookup_root_ = root;
}

void TWriter::WriteSignature() {
    Write(FilerSignature, 4);
}

void TWriter::WritePrefix(TFilerFlags flags, int childPos) {
    // Without flags no byte is written at all; ReadPrefix recognises that case by the high bits of
    // the next byte.
    if (flags.Empty()) return;
    const uint8_t prefix = static_cast<uint8_t>(0xF0 | flags.Bits());
    Write(&prefix, 1);
    if (flags.Contains(ffChildPos)) WriteInteger(childPos);
}

void TWriter::WriteStr(std::string_view s) {
    // The length has to fit the single byte in front of the text. Property names, class names and
    // set elements all pass through here and share the limit of 255.
    if (s.size() > 255) throw EWriteError(vorn::format_to_string(msg::SStringTooLong, static_cast<int>(s.size())));
    const uint8_t len = static_cast<uint8_t>(s.size());
    Write(&len, 1);
    Write(s.data(), len);
}

void TWriter::WriteValue(TValueType value) {
    const uint8_t b = value;
    Write(&b, 1);
}

void TWriter::WriteInteger(int32_t value) {
    WriteInteger(static_cast<int64_t>(value));
}

void TWriter::WriteInteger(int64_t value) {
    uint8_t b[8];
    // Picks the smallest tag that holds the value: 100 becomes a vaInt8 with one byte, 200 does
    // not fit that and becomes a vaInt16 with the bytes C8 00. ReadInteger cannot read the widest
    // form, which needs ReadInt64.
    if (value >= INT8_MIN && value <= INT8_MAX) {
        WriteValue(vaInt8);
        b[0] = static_cast<uint8_t>(value);
        Write(b, 1);
    } else if (value >= INT16_MIN && value <= INT16_MAX) {
        WriteValue(vaInt16);
        store_le(b, static_cast<int16_t>(value));
        Write(b, 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteValue(vaInt32);
        store_le(b, static_cast<int32_t>(value));
        Write(b, 4);
    } else {
        WriteValue(vaInt64);
        store_le(b, value);
        Write(b, 8);
    }
}

void TWriter::WriteBoolean(bool value) {
    WriteValue(value ? vaTrue : vaFalse);
}

void TWriter::WriteChar(char value) {
    WriteValue(vaString);
    WriteStr(std::string_view(&value, 1));
}

void TWriter::WriteFloat(double value) {
    uint8_t b[ExtendedSize];
    EncodeExtended(value, b);
    WriteValue(vaExtended);
    Write(b, ExtendedSize);
}

void TWriter::WriteSingle(float value) {
    uint8_t b[4];
    store_le(b, std::bit_cast<uint32_t>(value));
    WriteValue(vaSingle);
    Write(b, 4);
}

void TWriter::WriteCurrency(Currency value) {
    uint8_t b[8];
    store_le(b, value.Scaled);
    WriteValue(vaCurrency);
    Write(b, 8);
}

void TWriter::WriteDate(TDateTime value) {
    uint8_t b[8];
    store_le(b, std::bit_cast<uint64_t>(value));
    WriteValue(vaDate);
    Write(b, 8);
}

void TWriter::WriteString(std::string_view value) {
    // A text of 255 bytes still fits the short form with a one-byte length; from 256 on, the
    // length takes four bytes.
    if (value.size() <= 255) {
        WriteValue(vaString);
        WriteStr(value);
        return;
    }
    if (value.size() > INT32_MAX) throw EWriteError(msg::SWriteError);
    uint8_t b[4];
    store_le(b, static_cast<uint32_t>(value.size()));
    WriteValue(vaLString);
    Write(b, 4);
    Write(value.data(), static_cast<int64_t>(value.size()));
}

void TWriter::WriteWideString(std::u16string_view value) {
    if (value.size() > INT32_MAX / 2) throw EWriteError(msg::SWriteError);
    uint8_t b[4];
    store_le(b, static_cast<uint32_t>(value.size()));
    WriteValue(vaWString);
    Write(b, 4);
    for (char16_t c : value) {
        uint8_t u[2];
        store_le(u, static_cast<uint16_t>(c));
        Write(u, 2);
    }
}

void TWriter::WriteUTF8Str(std::string_view utf8) {
    if (utf8.size() > INT32_MAX) throw EWriteError(msg::SWriteError);
    uint8_t b[4];
    store_le(b, static_cast<uint32_t>(utf8.size()));
    WriteValue(vaUTF8String);
    Write(b, 4);
    Write(utf8.data(), static_cast<int64_t>(utf8.size()));
}

void TWriter::WriteIdent(std::string_view ident) {
    // These four names are stored as bare tags, whatever their case, so "FALSE" comes back from
    // ReadIdent as "False".
    if (SameText(ident, "False"))
        WriteValue(vaFalse);
    else if (SameText(ident, "True"))
        WriteValue(vaTrue);
    else if (SameText(ident, "nil"))
        WriteValue(vaNil);
    else if (SameText(ident, "Null"))
        WriteValue(vaNull);
    else {
        WriteValue(vaIdent);
        WriteStr(ident);
    }
}

void TWriter::WriteListBegin() {
    WriteValue(vaList);
}

void TWriter::WriteListEnd() {
    WriteValue(vaNull);
}

void TWriter::WriteVariant(const Variant& value) {
    switch (value.VarType()) {
    case varEmpty: WriteValue(vaNil); break;
    case varNull: WriteValue(vaNull); break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    // The width of the integer type is not kept. WriteInteger chooses by value, so a varInteger
    // holding 5 is stored as a vaInt8 and read back as a one-byte variant.
    case varInt64: WriteInteger(value.RawInt()); break;
    case varSingle: WriteSingle(static_cast<float>(value.RawDouble())); break;
    case varDouble: WriteFloat(value.RawDouble()); break;
    case varCurrency: WriteCurrency(Currency::FromScaled(value.RawInt())); break;
    case varDate: WriteDate(value.RawDouble()); break;
    case varBoolean: WriteBoolean(value.RawInt() != 0); break;
    case varString: WriteString(value.RawString()); break;
    case varOleStr: WriteWideString(value.RawWideString()); break;
    default: throw EWriteError(msg::SVarInvalidType);
    }
}

void TWriter::WriteSet(const TTypeInfo* setType, int64_t bits) {
    WriteValue(vaSet);
    const TTypeInfo* element = setType ? setType->CompType : nullptr;
    for (int i = 0; i < 64; ++i)
        if ((static_cast<uint64_t>(bits) >> i) & 1) WriteStr(GetEnumName(element, i));
    WriteStr("");
}

void TWriter::WritePropName(const std::string& name) {
    // The path holds the enclosing sub-objects, each with a dot behind it: with "Font." in it,
    // Size is written as "Font.Size". ReadProperty takes that name apart again.
    WriteStr(prop_path_ + name);
}

void TWriter::DefineProperty(const std::string& name, TReaderProc, TWriterProc writeData, bool hasData) {
    if (hasData && writeData) {
        WritePropName(name);
        writeData(this);
    }
}

void TWriter::DefineBinaryProperty(const std::string& name, TStreamProc, TStreamProc writeData, bool hasData) {
    if (!hasData || !writeData) return;
    WritePropName(name);
    WriteValue(vaBinary);
    // The size comes before the data but is known only after the callback has run, so the data is
    // collected in memory first.
    TMemoryStream data;
    writeData(&data);
    const int64_t size = data.Size();
    if (size > INT32_MAX) throw EWriteError(msg::SWriteError);
    uint8_t b[4];
    store_le(b, static_cast<uint32_t>(size));
    Write(b, 4);
    Write(data.Memory(), size);
}

void TWriter::WriteCollection(TCollection* collection) {
    TPersistent* old_ancestor = ancestor_;
    std::string old_path = prop_path_;
    auto* ancestor_collection = dynamic_cast<TCollection*>(old_ancestor);
    // Names inside an item are relative to that item, so the path of the enclosing property must
    // not be put in front of them. It is restored on both ways out.
    prop_path_.clear();
    try {
        WriteValue(vaCollection);
        if (collection) {
            for (int i = 0; i < collection->Count(); ++i) {
                ancestor_ = ancestor_collection && i < ancestor_collection->Count() ? ancestor_collection->Items(i)
                                                                                    : nullptr;
                WriteListBegin();
                WriteProperties(collection->Items(i));
                WriteListEnd();
            }
        }
        WriteListEnd();
    } catch (...) {
        ancestor_ = old_ancestor;
        prop_path_ = std::move(old_path);
        throw;
    }
    ancestor_ = old_ancestor;
    prop_path_ = std::move(old_path);
}

void TWriter::WriteProperties(TPersistent* instance) {
    for (PPropInfo p : GetPropList(instance->ClassType()))
        if (IsStoredProp(instance, p)) WriteProperty(instance, p);
    // Data outside the property list comes last and ends up in the same list of names and values.
    instance->DefineProperties(this);
}

void TWriter::write_ord(const TTypeInfo* type, int64_t value) {
    switch (type->Kind) {
    case tkInteger: {
        std::string ident;
        // A value with a registered name is stored by that name, and one without a name as a plain
        // number.
        if (TIntToIdent map = FindIntToIdent(type); map && map(static_cast<int32_t>(value), ident))
            WriteIdent(ident);
        else
            WriteInteger(value);
        break;
    }
    case tkChar: WriteChar(static_cast<char>(value)); break;
    case tkWChar: {
        const char16_t c = static_cast<char16_t>(value);
        WriteWideString(std::u16string_view(&c, 1));
        break;
    }
    case tkEnumeration: WriteIdent(GetEnumName(type, value)); break;
    case tkSet: WriteSet(type, value); break;
    default: throw EWriteError(msg::SInvalidPropertyValue);
    }
}

namespace {
bool same_variant(const Variant& a, const Variant& b) {
    if (a.VarType() != b.VarType()) return false;
    switch (a.VarType()) {
    case varEmpty:
    case varNull: return true;
    case varString: return a.RawString() == b.RawString();
    case varOleStr: return a.RawWideString() == b.RawWideString();
    case varSingle:
    case varDouble:
    // Floating values are compared by their bits. A NaN equals the same NaN and is not written
    // again, while 0.0 and -0.0 count as different.
    case varDate: return std::bit_cast<uint64_t>(a.RawDouble()) == std::bit_cast<uint64_t>(b.RawDouble());
    default: return a.RawInt() == b.RawInt();
    }
}
}  // namespace

// Writes one property if it differs from its base, which is the ancestor's value or, without an
// ancestor, the default or empty value. An ancestor counts only if it inherits from the class that
// declares the property, as its value could not be read otherwise.
void TWriter::WriteProperty(TPersistent* instance, PPropInfo prop) {
    if (!prop->HasSetter) {
        if (prop->Category != TPropCategory::Object) return;
        auto* c = dynamic_cast<TComponent*>(GetObjectProp(instance, prop));
        if (!c || !c->ComponentStyle().Contains(csSubComponent)) return;
    }
    TPersistent* ancestor =
        ancestor_ && prop->DeclaringClass && ancestor_->InheritsFrom(prop->DeclaringClass) ? ancestor_ : nullptr;
    switch (prop->Category) {
    case TPropCategory::Ordinal: {
        const int64_t v = GetOrdProp(instance, prop);
        // An ordinal property without a declared default is written even when it is 0, in contrast
        // to the Int64 case below, which falls back to 0.
        const bool differs = ancestor ? v != GetOrdProp(ancestor, prop) : !prop->Default || v != *prop->Default;
        if (!differs) return;
        WritePropName(prop->Name);
        write_ord(prop->PropType, v);
        return;
    }
    case TPropCategory::Int64: {
        const int64_t v = GetOrdProp(instance, prop);
        const int64_t base = ancestor ? GetOrdProp(ancestor, prop) : prop->Default.value_or(0);
        if (v == base) return;
        WritePropName(prop->Name);
        WriteInteger(v);
        return;
    }
    case TPropCategory::Float: {
        const double v = GetFloatProp(instance, prop);
        if (ancestor ? std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(GetFloatProp(ancestor, prop)) : v == 0)
            return;
        WritePropName(prop->Name);
        switch (prop->PropType->FloatType) {
        case ftSingle: WriteSingle(static_cast<float>(v)); break;
        case ftCurr: WriteCurrency(Currency::FromDouble(v)); break;
        default:
            // TDateTime is stored as a double as well, so only its type tells it apart; the date
            // tag keeps it exact and recognisable.
            if (SameType(prop->PropType, TypeInfoTDateTime()))
                WriteDate(v);
            else
                WriteFloat(v);
        }
        return;
    }
    case TPropCategory::String: {
        const std::string v = GetStrProp(instance, prop);
        if (ancestor ? v == GetStrProp(ancestor, prop) : v.empty()) return;
        WritePropName(prop->Name);
        WriteString(v);
        return;
    }
    case TPropCategory::WideString: {
        const WideString v = GetWideStrProp(instance, prop);
        if (ancestor ? v == GetWideStrProp(ancestor, prop) : v.empty()) return;
        WritePropName(prop->Name);
        WriteWideString(v);
        return;
    }
    case TPropCategory::Variant: {
        const Variant v = GetVariantProp(instance, prop);
        if (ancestor ? same_variant(v, GetVariantProp(ancestor, prop)) : v.IsEmpty()) return;
        WritePropName(prop->Name);
        WriteVariant(v);
        return;
    }
    case TPropCategory::Method: {
        const TMethod m = GetMethodProp(instance, prop);
        const TMethod base = ancestor ? GetMethodProp(ancestor, prop) : TMethod{};
        // Methods are compared and stored by name, because the stream cannot hold an address.
        // FindMethod turns the name back into a method of the root.
        const std::string name = m.Assigned() ? m.Name : std::string();
        const std::string base_name = base.Assigned() ? base.Name : std::string();
        if (name == base_name) return;
        if (name.empty()) {
            if (!base.Assigned()) return;
            WritePropName(prop->Name);
            WriteValue(vaNil);
            return;
        }
        WritePropName(prop->Name);
        WriteIdent(name);
        return;
    }
    case TPropCategory::Object: write_object_prop(instance, prop, ancestor); return;
    }
}

// Gives the name by which FindNestedComponent can find the component again. One owned by the root
// needs just its own name, the root itself is "Owner", and one elsewhere gets its owner's name in
// front, as in "DataModule1.Table1".
std::string TWriter::component_value(TComponent* c) const {
    if (c->Owner() == lookup_root_) return c->Name();
    if (c == lookup_root_) return "Owner";
    if (c->Owner() && !c->Owner()->Name().empty() && !c->Name().empty()) return c->Owner()->Name() + "." + c->Name();
    return c->Name();
}

// Handles three kinds of value. A nil is written only where the ancestor has an object; an
// ordinary component becomes a reference by name; any other persistent object is written property
// by property under a dotted path. A collection follows as a value of its own after its
// properties.
void TWriter::write_object_prop(TPersistent* instance, PPropInfo prop, TPersistent* ancestor) {
    TObject* value = GetObjectProp(instance, prop);
    TObject* ancestor_value = ancestor ? GetObjectProp(ancestor, prop) : nullptr;
    if (!value) {
        if (ancestor_value) {
            WritePropName(prop->Name);
            WriteValue(vaNil);
        }
        return;
    }
    auto* comp = dynamic_cast<TComponent*>(value);
    if (comp && !comp->ComponentStyle().Contains(csSubComponent)) {
        const std::string ref = component_value(comp);
        if (ref.empty()) return;  // a nameless component cannot be found again
        if (auto* anc = dynamic_cast<TComponent*>(ancestor_value); anc && SameText(anc->Name(), comp->Name())) return;
        WritePropName(prop->Name);
        WriteIdent(ref);
        return;
    }
    auto* persistent = dynamic_cast<TPersistent*>(value);
    if (!persistent) return;
    const std::string old_path = prop_path_;
    TPersistent* old_ancestor = ancestor_;
    prop_path_ += prop->Name + ".";
    ancestor_ = dynamic_cast<TPersistent*>(ancestor_value);
    try {
        WriteProperties(persistent);
    } catch (...) {
        prop_path_ = old_path;
        ancestor_ = old_ancestor;
        throw;
    }
    // The path goes back to the outer level before the collection is written, since the collection
    // is stored under the property's own name and not below it.
    prop_path_ = old_path;
    if (auto* collection = dynamic_cast<TCollection*>(persistent)) {
        auto* ancestor_collection = dynamic_cast<TCollection*>(ancestor_value);
        if (!ancestor_collection || !CollectionsEqual(collection, ancestor_collection, root_, root_ancestor_)) {
            WritePropName(prop->Name);
            try {
                WriteCollection(collection);
            } catch (...) {
                ancestor_ = old_ancestor;
                throw;
            }
        }
    }
    ancestor_ = old_ancestor;
}

// Writes what ReadComponent expects: prefix, class name, name, properties, end mark, children, end
// mark. An ancestor makes the component an inherited one, which the reader looks up instead of
// creating.
void TWriter::WriteData(TComponent* instance) {
    TFilerFlags flags;
    if (ancestor_) flags << ffInherited;
    if (instance->ComponentState().Contains(csInline)) flags << ffInline;
    WritePrefix(flags, 0);
    WriteStr(instance->ClassName());
    WriteStr(instance->Name());
    WriteProperties(instance);
    WriteListEnd();
    if (!IgnoreChildren) {
        // Children are compared with the ancestor's children of the same name.
        std::vector<TComponent*> ancestor_children;
        if (auto* anc = dynamic_cast<TComponent*>(ancestor_))
            anc->GetChildren([&](TComponent* c) { ancestor_children.push_back(c); }, root_ancestor_);
        TPersistent* old_ancestor = ancestor_;
        try {
            instance->GetChildren(
                [&](TComponent* child) {
                    // The ancestor is cleared for each child. One without a namesake among the
                    // ancestor's children is new and is written in full, without the inherited
                    // flag.
                    ancestor_ = nullptr;
                    for (TComponent* a : ancestor_children)
                        if (SameText(a->Name(), child->Name())) ancestor_ = a;
                    WriteComponent(child);
                },
                root_);
        } catch (...) {
            ancestor_ = old_ancestor;
            throw;
        }
        ancestor_ = old_ancestor;
    }
    // The end mark of the children is written even if they are ignored, as the reader expects it
    // in any case.
    WriteListEnd();
}

void TWriter::WriteComponent(TComponent* component) {
    component->state_ << csWriting;
    try {
        // WriteState is given the writer and does the writing. The csWriting state covers just
        // this call and is removed on failure too.
        component->WriteState(this);
    } catch (...) {
        component->state_ >> csWriting;
        throw;
    }
    component->state_ >> csWriting;
}

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
    root_ancestor_ = ancestor;
    ancestor_ = ancestor;
    SetRoot(root);
    WriteSignature();
    WriteComponent(root);
}

void TWriter::WriteRootComponent(TComponent* root) {
    WriteDescendent(root, nullptr);
}

// ---- free functions ----

bool CollectionsEqual(TCollection* c1, TCollection* c2, TComponent* owner1, TComponent* owner2) {
    if (!c1 || !c2) return c1 == c2;
    if (c1->ClassType() != c2->ClassType() || c1->Count() != c2->Count()) return false;
    // Both collections are written to memory and the bytes compared, so equality means that they
    // would be stored alike. Each one is written with its own owner as the root: references to a
    // Button1 on either form then both read "Button1" and count as equal.
    auto stream = [](TCollection* c, TComponent* owner) {
        TMemoryStream ms;
        TWriter w(&ms, 1024);
        w.SetRoot(owner);
        w.WriteCollection(c);
        // The last bytes are still in the writer's buffer and would be missing from the
        // comparison.
        w.FlushBuffer();
        return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
    };
    return stream(c1, owner1) == stream(c2, owner2);
}

namespace {
std::mutex& finder_lock() {
    static std::mutex m;
    return m;
}
TFindGlobalComponent& finder() {
    static TFindGlobalComponent f;
    return f;
}
}  // namespace

void RegisterFindGlobalComponentProc(TFindGlobalComponent proc) {
    std::lock_guard guard(finder_lock());
    finder() = std::move(proc);
}

void UnregisterFindGlobalComponentProc() {
    std::lock_guard guard(finder_lock());
    finder() = nullptr;
}

TComponent* FindGlobalComponent(const std::string& name) {
    TFindGlobalComponent f;
    {
        // The callback is copied under the lock but called after its release. It may then register
        // another callback or search again itself, which would block on this mutex otherwise.
        std::lock_guard guard(finder_lock());
        f = finder();
    }
    return f ? f(name) : nullptr;
}

// Follows a dotted path one name at a time. The first name may be "Owner", a component of the
// root, the root's own name or a global component, tried in that order; later names are searched
// only in the component found before. An empty path or a name that is not found gives nullptr.
TComponent* FindNestedComponent(TComponent* root, std::string_view namePath) {
    TComponent* current = root;
    bool first = true;
    while (!namePath.empty()) {
        const size_t dot = namePath.find('.');
        const std::string seg(namePath.substr(0, dot));
        namePath = dot == std::string_view::npos ? std::string_view() : namePath.substr(dot + 1);
        TComponent* next = nullptr;
        if (first && SameText(seg, "Owner"))
            next = root;
        else if (current)
            next = current->FindComponent(seg);
        if (!next && first) {
            if (root && SameText(root->Name(), seg))
                next = root;
            else
                next = FindGlobalComponent(seg);
        }
        if (!next) return nullptr;
        current = next;
        first = false;
    }
    return first ? nullptr : current;
}

void BeginGlobalLoading() {
    global_loading.emplace_back();
}

void NotifyGlobalLoading() {
    if (global_loading.empty()) return;
    // Works on a copy, since Loaded may read further components and add them to the list. The list
    // itself stays until EndGlobalLoading.
    const std::vector<TComponent*> list = global_loading.back();
    for (TComponent* c : list) c->Loaded();
}

void EndGlobalLoading() {
    if (!global_loading.empty()) global_loading.pop_back();
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock lock(lock_);
    const auto me = std::this_thread::get_id();
    // A thread that holds the write lock may read as well; waiting for its own write to end would
    // block it forever.
    if (write_depth_ > 0 && writer_ == me) {
        ++readers_[me];
        return;
    }
    // Only an active writer holds readers back, not one that is still waiting. A thread that
    // already reads can therefore enter again without getting stuck.
    changed_.wait(lock, [&] { return write_depth_ == 0; });
    ++readers_[me];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::lock_guard lock(lock_);
    const auto me = std::this_thread::get_id();
    auto it = readers_.find(me);
    if (it == readers_.end()) return;
    if (--it->second == 0) readers_.erase(it);
    changed_.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    std::unique_lock lock(lock_);
    const auto me = std::this_thread::get_id();
    if (write_depth_ > 0 && writer_ == me) {
        ++write_depth_;
        return;
    }
    // Waits for other writers and for the readers of other threads. The caller's own reads are
    // left out of the count, so a thread may go from reading to writing without ending its read
    // first.
    changed_.wait(lock, [&] {
        if (write_depth_ > 0) return false;
        for (const auto& [id, n] : readers_)
            if (id != me && n > 0) return false;
        return true;
    });
    writer_ = me;
    write_depth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard lock(lock_);
    // A call from a thread that does not hold the lock is ignored. Nested writes only count down,
    // and the waiting threads are woken when the outermost one ends.
    if (write_depth_ == 0 || writer_ != std::this_thread::get_id()) return;
    if (--write_depth_ == 0) {
        writer_ = std::thread::id();
        changed_.notify_all();
    }
}

TMultiReadExclusiveWriteSynchronizer& GlobalNameSpace() {
    static TMultiReadExclusiveWriteSynchronizer lock;
    return lock;
}

// ---- TStream's component streaming ----

TComponent* TStream::ReadComponent(TComponent* instance) {
    // The reader's destructor puts back what it read ahead, so after this call the stream stands
    // right behind the component and another one can follow.
    TReader reader(this, FilerBufferSize);
    return reader.ReadRootComponent(instance);
}

void TStream::WriteComponent(TComponent* instance) {
    WriteDescendent(instance, nullptr);
}

void TStream::WriteDescendent(TComponent* instance, TComponent* ancestor) {
    TWriter writer(this, FilerBufferSize);
    writer.WriteDescendent(instance, ancestor);
    // Flushed explicitly because the destructor swallows errors; a failed write reaches the caller
    // only from here.
    writer.FlushBuffer();
}

}  // namespace vcl
