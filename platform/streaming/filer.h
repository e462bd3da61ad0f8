// Binary component streams ("TPF0").
//
// A stream is the signature "TPF0" and one object. An object is an optional
// prefix byte (0xF0 | flags; with ffChildPos a tagged integer follows), the
// class name and the object name as short strings (a length byte and up to 255
// bytes), its properties (a short-string name, possibly a dotted path, then one
// tagged value) up to a vaNull byte, and its child objects up to a vaNull byte.
// Values are a TValueType tag and a little-endian payload (see TValueType).
//
// TReader reads ahead through a buffer (4096 bytes unless told otherwise). Its
// Position is the stream's position less the bytes still unread in the buffer,
// and destroying it (or FlushBuffer) seeks the stream back over those bytes,
// so the stream is left right after the last value consumed.
//
// TWriter buffers and flushes in FlushBuffer and in its destructor. The
// destructor cannot report a failed write: call FlushBuffer first wherever a
// write error matters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/classes/component.h"
#include "platform/core/event.h"
#include "platform/core/set.h"
#include "platform/core/typinfo.h"
#include "platform/streams/stream.h"
#include "platform/variant/variant.h"

namespace vcl {

class TCollection;
class TReader;
class TWriter;

enum TValueType : uint8_t {
    vaNull = 0,        // no payload; also ends lists
    vaList = 1,        // values up to vaNull
    vaInt8 = 2,        // 1 byte
    vaInt16 = 3,       // 2 bytes
    vaInt32 = 4,       // 4 bytes
    vaExtended = 5,    // 10 bytes, x87 extended
    vaString = 6,      // length byte + bytes
    vaIdent = 7,       // length byte + bytes
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,     // 4-byte length + bytes
    vaSet = 11,        // short strings up to an empty one
    vaLString = 12,    // 4-byte length + bytes
    vaNil = 13,
    vaCollection = 14, // items: [integer] vaList properties vaNull; then vaNull
    vaSingle = 15,     // 4-byte float
    vaCurrency = 16,   // 8-byte integer, value * 10000
    vaDate = 17,       // 8-byte double
    vaWString = 18,    // 4-byte count of UTF-16 units + 2 * count bytes
    vaInt64 = 19,      // 8 bytes
    vaUTF8String = 20, // 4-byte byte count + bytes
};

enum TFilerFlag : uint8_t { ffInherited, ffChildPos, ffInline };
using TFilerFlags = Set<TFilerFlag, uint8_t>;

inline constexpr char FilerSignature[4] = {'T', 'P', 'F', '0'};
inline constexpr int FilerBufferSize = 4096;

// The deepest nesting of objects, list values and collection values (each
// one level; the root object is level 1) that the component reader and both
// text form conversions accept. Real forms stay far below it; deeper input
// is refused before recursion over it could exhaust the stack, and the text
// it would give (indented two blanks a level) stays small.
inline constexpr int MaxNestingDepth = 256;
// The read error past that depth, formatted with MaxNestingDepth.
inline constexpr const char* SNestingTooDeep = "Nesting deeper than %d levels";

using TReaderProc = std::function<void(TReader* reader)>;
using TWriterProc = std::function<void(TWriter* writer)>;
using TStreamProc = std::function<void(TStream* stream)>;

class TFiler : public TObject {
    VCL_CLASS(TFiler, TObject)
public:
    TFiler(TStream* stream, int bufSize);
    ~TFiler() override;
    TFiler(const TFiler&) = delete;
    TFiler& operator=(const TFiler&) = delete;

    // Reader: reads the value when name is the current property name
    // (compared without regard to case) and clears that name. Writer: writes
    // PropPath + name and then the data, when hasData.
    virtual void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                                bool hasData) = 0;
    // The same for raw bytes, stored as vaBinary: a 4-byte size and the bytes.
    virtual void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                                      bool hasData) = 0;
    virtual void FlushBuffer() = 0;

    TStream* Stream() const noexcept { return stream_; }
    TComponent* Root() const noexcept { return root_; }
    virtual void SetRoot(TComponent* root);
    TComponent* LookupRoot() const noexcept { return lookup_root_; }
    TPersistent* Ancestor() const noexcept { return ancestor_; }
    void SetAncestor(TPersistent* ancestor) noexcept { ancestor_ = ancestor; }
    bool IgnoreChildren = false;

protected:
    TStream* stream_;
    std::vector<uint8_t> buffer_;
    int64_t buf_pos_ = 0;
    int64_t buf_end_ = 0;
    TComponent* root_ = nullptr;
    TComponent* lookup_root_ = nullptr;
    TPersistent* ancestor_ = nullptr;
};

class TReader : public TFiler {
    VCL_CLASS(TReader, TFiler)
public:
    explicit TReader(TStream* stream, int bufSize = FilerBufferSize);
    ~TReader() override;

    void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                        bool hasData) override;
    void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                              bool hasData) override;
    // Seeks the stream back over the unread bytes and empties the buffer.
    void FlushBuffer() override;

    // The position of the next unread byte.
    int64_t Position() const;
    void SetPosition(int64_t position);
    void Read(void* buffer, int64_t count);

    // Every read raises EReadError at the end of the stream ("Stream read
    // error") and on a value of the wrong kind ("Invalid property value"; the
    // value is then left unread).
    void ReadSignature();
    void ReadPrefix(TFilerFlags& flags, int& childPos);
    TValueType NextValue();
    TValueType ReadValue();
    void CheckValue(TValueType value);
    bool EndOfList();
    void ReadListBegin();
    void ReadListEnd();
    std::string ReadStr();
    int32_t ReadInteger();
    int64_t ReadInt64();
    bool ReadBoolean();
    char ReadChar();
    // Accepts every numeric kind.
    double ReadFloat();
    float ReadSingle();
    Currency ReadCurrency();
    TDateTime ReadDate();
    // Accepts vaString, vaLString, vaWString and vaUTF8String; wide and UTF-8
    // texts are converted to the ANSI code set.
    std::string ReadString();
    WideString ReadWideString();
    // vaIdent, or the names of vaFalse/vaTrue/vaNil/vaNull.
    std::string ReadIdent();
    Variant ReadVariant();
    // The bits of a set of the given set type.
    int64_t ReadSet(const TTypeInfo* setType);
    void SkipValue();
    void SkipProperty();
    void SkipComponent(bool skipHeader);
    // Copies the next value into the writer.
    void CopyValue(TWriter* writer);

    // Reads a collection value's items (after vaCollection) into the
    // collection: clears it when items follow, ignores item order indexes.
    void ReadCollection(TCollection* collection);
    void ReadProperty(TPersistent* instance);
    void ReadPropValue(TPersistent* instance, PPropInfo prop);
    // Reads one object; with a null component, creates one of the stored class
    // (registered with RegisterClass) owned by Owner.
    TComponent* ReadComponent(TComponent* component);
    // Reads a whole stream (signature included) into root, or into a new
    // component of the stored class when root is null.
    TComponent* ReadRootComponent(TComponent* root);
    // The properties and children of a component (its ReadState calls it).
    void ReadData(TComponent* instance);

    // Component references read between BeginReferences and EndReferences are
    // resolved by FixupReferences, which then calls Loaded of the components
    // read.
    void BeginReferences();
    void FixupReferences();
    void EndReferences();

    // Offered every error of one property; true swallows it (the default asks
    // OnError).
    virtual bool Error(const std::string& message);
    virtual TMethod FindMethod(TComponent* root, const std::string& methodName);

    void SetRoot(TComponent* root) override;
    TComponent* Owner() const noexcept { return owner_; }
    void SetOwner(TComponent* owner) noexcept { owner_ = owner; }
    TComponent* Parent() const noexcept { return parent_; }
    void SetParent(TComponent* parent) noexcept { parent_ = parent; }
    const std::string& PropName() const noexcept { return prop_name_; }
    void SetPropName(std::string name) { prop_name_ = std::move(name); }

    // One level of nesting (see MaxNestingDepth) while it lives: whatever
    // recurses over the values of this reader holds one per object, list or
    // collection it descends into. Past the limit it raises EReadError
    // SNestingTooDeep; that error ends the read (Error is not offered it).
    class TNestingLevel {
    public:
        explicit TNestingLevel(TReader& reader);
        ~TNestingLevel() { --reader_.nesting_; }
        TNestingLevel(const TNestingLevel&) = delete;
        TNestingLevel& operator=(const TNestingLevel&) = delete;

    private:
        TReader& reader_;
    };

    [[noreturn]] void ReadError(const std::string& message);
    [[noreturn]] void PropValueError();
    // Skips the value, then raises "Property %s does not exist".
    [[noreturn]] void PropertyError(const std::string& name);

    std::function<void(TReader* reader, const std::string& message, bool& handled)> OnError;
    std::function<void(TReader* reader, const std::string& methodName, TMethod& address, bool& error)> OnFindMethod;
    std::function<void(TReader* reader, const std::string& className, TClass& componentClass)> OnFindComponentClass;
    std::function<void(TReader* reader, TClass componentClass, TComponent*& component)> OnCreateComponent;
    std::function<void(TReader* reader, TComponent* component, std::string& name)> OnSetName;

private:
    struct Fixup {
        TPersistent* instance;
        PPropInfo prop;
        TComponent* root;
        std::string name;
    };

    void fill();
    uint8_t read_byte();
    void read_text(std::string& out, uint64_t length);
    void skip_bytes(uint64_t count);
    uint32_t read_u32();
    TClass find_component_class(const std::string& className);
    void do_fixups();

    std::string prop_name_;
    int nesting_ = 0;
    bool too_deep_ = false;
    TComponent* owner_ = nullptr;
    TComponent* parent_ = nullptr;
    std::vector<Fixup>* fixups_ = nullptr;
    std::vector<TComponent*>* loaded_ = nullptr;
    std::vector<Fixup> own_fixups_;
    std::vector<TComponent*> own_loaded_;
};

class TWriter : public TFiler {
    VCL_CLASS(TWriter, TFiler)
public:
    explicit TWriter(TStream* stream, int bufSize = FilerBufferSize);
    ~TWriter() override;

    void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                        bool hasData) override;
    void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                              bool hasData) override;
    // Writes the buffered bytes; EWriteError when the stream takes fewer.
    void FlushBuffer() override;

    int64_t Position() const;
    void SetPosition(int64_t position);
    void Write(const void* buffer, int64_t count);

    void WriteSignature();
    void WritePrefix(TFilerFlags flags, int childPos);
    // EWriteError when longer than 255 bytes.
    void WriteStr(std::string_view s);
    void WriteValue(TValueType value);
    // The shortest of vaInt8, vaInt16, vaInt32 (and vaInt64 beyond 32 bits).
    void WriteInteger(int32_t value);
    void WriteInteger(int64_t value);
    void WriteBoolean(bool value);
    void WriteChar(char value);
    void WriteFloat(double value);
    void WriteSingle(float value);
    void WriteCurrency(Currency value);
    void WriteDate(TDateTime value);
    // vaString up to 255 bytes, vaLString beyond.
    void WriteString(std::string_view value);
    void WriteWideString(std::u16string_view value);
    // vaUTF8String of bytes already in UTF-8.
    void WriteUTF8Str(std::string_view utf8);
    // True, False, nil and Null (any case) as vaTrue, vaFalse, vaNil, vaNull.
    void WriteIdent(std::string_view ident);
    void WriteListBegin();
    void WriteListEnd();
    void WriteVariant(const Variant& value);
    void WriteSet(const TTypeInfo* setType, int64_t bits);
    void WriteCollection(TCollection* collection);

    // Marks the component as being written (csWriting), then its WriteState
    // runs, which calls WriteData.
    void WriteComponent(TComponent* component);
    void WriteRootComponent(TComponent* root);
    void WriteDescendent(TComponent* root, TComponent* ancestor);
    // Prefix, class, name, properties, children.
    virtual void WriteData(TComponent* instance);
    // Every stored published property, then the defined properties.
    void WriteProperties(TPersistent* instance);
    // One property, left out when equal to the ancestor's value or, without
    // an ancestor, to its default (ordinals with a default, 0, "", unassigned
    // variants and events); read-only properties are left out unless they
    // hold a sub-component.
    void WriteProperty(TPersistent* instance, PPropInfo prop);

    void SetRoot(TComponent* root) override;
    const std::string& PropPath() const noexcept { return prop_path_; }
    void SetPropPath(std::string path) { prop_path_ = std::move(path); }
    TComponent* RootAncestor() const noexcept { return root_ancestor_; }
    void SetRootAncestor(TComponent* ancestor) noexcept { root_ancestor_ = ancestor; }

protected:
    void WritePropName(const std::string& name);

private:
    void write_ord(const TTypeInfo* type, int64_t value);
    void write_object_prop(TPersistent* instance, PPropInfo prop, TPersistent* ancestor);
    std::string component_value(TComponent* component) const;

    std::string prop_path_;
    TComponent* root_ancestor_ = nullptr;
};

// Whether two collections stream to the same bytes.
bool CollectionsEqual(TCollection* c1, TCollection* c2, TComponent* owner1, TComponent* owner2);

// A component found by a dotted name from a root: "Owner" is the root itself,
// each segment is looked up with FindComponent, and a first segment the root
// does not hold is offered to the global finder.
TComponent* FindNestedComponent(TComponent* root, std::string_view namePath);
using TFindGlobalComponent = std::function<TComponent*(const std::string& name)>;
void RegisterFindGlobalComponentProc(TFindGlobalComponent proc);
void UnregisterFindGlobalComponentProc();
TComponent* FindGlobalComponent(const std::string& name);

// Shared by the readers of one thread: while global loading is on, root reads
// add their components to one list, and NotifyGlobalLoading calls Loaded of
// each instead of the readers.
void BeginGlobalLoading();
void NotifyGlobalLoading();
void EndGlobalLoading();

// The process-wide lock around reads of component trees: re-entrant, shared
// for readers, exclusive for a writer.
class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread::id writer_;
    int write_depth_ = 0;
    std::map<std::thread::id, int> readers_;
};
TMultiReadExclusiveWriteSynchronizer& GlobalNameSpace();

}  // namespace vcl
