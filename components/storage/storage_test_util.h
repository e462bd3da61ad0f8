// Small components for the storage tests: a holder of two nested persistent
// objects with old property names, a condition-like item of component
// collections, and byte builders for hand-made component streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/quorvel_struct.h"
#include "components/storage/storage_helper.h"
#include "platform/classes/class_registry.h"
#include "platform/classes/graphics.h"
#include "platform/streams/stream.h"
#include "platform/textform/textform.h"

namespace Quorvelutils::testing {

using Quorvelcube::testing::Raised;
using Quorvelcube::testing::raised;

// The declared defaults repeat the member initialisers and must stay equal to them. A value equal
// to its default is left out of the stream, so a new object has to start with it.
class TTestFont : public vcl::TPersistent {
    VCL_CLASS(TTestFont, vcl::TPersistent)
public:
    vcl::TColor FColor = vcl::clWindowText;
    int32_t FSize = 8;
    static void DeclareProperties(vcl::TPropertyBuilder<TTestFont>& b) {
        // The explicit type info marks the integer as a colour, which lets a stream give it as an
        // identifier such as clRed.
        b.property("Color", vcl::TypeInfoTColor(), &TTestFont::FColor, &TTestFont::FColor)
            .defaults(vcl::clWindowText);
        b.property("Size", &TTestFont::FSize, &TTestFont::FSize).defaults(8);
    }
};

class TTestTitle : public vcl::TPersistent {
    VCL_CLASS(TTestTitle, vcl::TPersistent)
public:
    TTestTitle() : FFont(vcl::Create<TTestFont>()) {}
    std::string FText;
    vcl::TOwned<TTestFont> FFont;
    TTestFont* Font() const { return FFont.get(); }
    static void DeclareProperties(vcl::TPropertyBuilder<TTestTitle>& b) {
        b.property("Text", &TTestTitle::FText, &TTestTitle::FText);
        // The setter does nothing because FFont owns the only font. Reading a path such as
        // "Font.Size" gets the object through Font() and changes it in place.
        b.object("Font", &TTestTitle::Font, [](TTestTitle&, TTestFont*) {});
    }
};

// Stores "TitleSettings" and a caption; reads the old names "Title",
// "TitleFont" (into TitleSettings) and skips "DataFont", "DataList".
class TTestGrid : public Quorvelcube::TQuorvelComponent {
    VCL_CLASS(TTestGrid, Quorvelcube::TQuorvelComponent)
public:
    explicit TTestGrid(vcl::TComponent* owner)
        : TQuorvelComponent(owner), FTitle(vcl::Create<TTestTitle>()) {}
    std::string FCaption;
    vcl::TOwned<TTestTitle> FTitle;
    TTestTitle* TitleSettings() const { return FTitle.get(); }
    static void DeclareProperties(vcl::TPropertyBuilder<TTestGrid>& b) {
        b.property("Caption", &TTestGrid::FCaption, &TTestGrid::FCaption);
        // As with the title's font, the object is reached through the getter and is not replaced.
        b.object("TitleSettings", &TTestGrid::TitleSettings, [](TTestGrid&, TTestTitle*) {});
    }
    void DefineProperties(vcl::TFiler* filer) override {
        TQuorvelComponent::DefineProperties(filer);
        // The pair of null pointers ends the table. A null or empty new name means that the value
        // is skipped. "Broken" and "Lost" lead to targets that do not exist, to provoke the errors
        // of renaming.
        static const TRenamePropMap renames[] = {{"Title", "TitleSettings.Text"},
                                                 {"TitleFont", "TitleSettings.Font"},
                                                 {"DataFont", nullptr},
                                                 {"DataList", ""},
                                                 {"Broken", "Caption.Nothing"},
                                                 {"Lost", "TitleSettings.Nothing"},
                                                 {nullptr, nullptr}};
        TStorageHelper::ReadRenamedProperty(filer, this, renames);
        TStorageHelper::IgnoreProperty(filer, "DataText");
    }
};

// An item of component collections: it consumes "__ItemEnd__" itself.
class TTestCondition : public Quorvelcube::TQuorvelComponent {
    VCL_CLASS(TTestCondition, Quorvelcube::TQuorvelComponent)
public:
    using TQuorvelComponent::TQuorvelComponent;
    int32_t FValue = 0;
    static void DeclareProperties(vcl::TPropertyBuilder<TTestCondition>& b) {
        b.property("Value", &TTestCondition::FValue, &TTestCondition::FValue).defaults(0);
    }
    void DefineProperties(vcl::TFiler* filer) override {
        TQuorvelComponent::DefineProperties(filer);
        // There is no writer callback and the data flag is false, so the item itself never stores
        // this marker. The one in written streams comes from WriteComponentCollection.
        filer->DefineProperty("__ItemEnd__", &TStorageHelper::ReadItemEnd, nullptr, false);
    }
};

// Adds nothing but a distinct class, which is what the class check on reading needs.
class TOtherCondition : public TTestCondition {
    VCL_CLASS(TOtherCondition, TTestCondition)
public:
    using TTestCondition::TTestCondition;
};

// Keeps its conditions in the defined property "Conditions".
class TTestSheet : public Quorvelcube::TQuorvelComponent {
    VCL_CLASS(TTestSheet, Quorvelcube::TQuorvelComponent)
public:
    using TQuorvelComponent::TQuorvelComponent;
    // Holds plain pointers; the sheet owns the items as their component owner. Filled by the tests
    // for writing, not by reading.
    std::vector<TTestCondition*> conditions;
    // Reading accepts items of this class or its subclasses. Tests change it to provoke a refusal.
    vcl::TClass item_class = TTestCondition::StaticClass();
    void DefineProperties(vcl::TFiler* filer) override {
        // The base call comes first, which puts the version stamps ahead of "Conditions" in the
        // stream; the byte comparison relies on that order.
        TQuorvelComponent::DefineProperties(filer);
        filer->DefineProperty(
            "Conditions",
            [this](vcl::TReader* reader) {
                TStorageHelper::ReadComponentCollection(reader, this, this, item_class);
            },
            [this](vcl::TWriter* writer) {
                // The index is local to the callback, so each write starts again at the first
                // condition. A null result ends the collection, so a null entry in the vector
                // would cut it short.
                size_t i = 0;
                TStorageHelper::WriteComponentCollection(writer, [&]() -> vcl::TComponent* {
                    return i < conditions.size() ? conditions[i++] : nullptr;
                });
            },
            !conditions.empty());
    }
};

// Reading finds item classes by name, so they have to be registered first. Several tests call
// this, so the same classes are registered repeatedly in one run.
inline void register_test_classes() {
    vcl::RegisterClasses({TTestGrid::StaticClass(), TTestCondition::StaticClass(),
                          TOtherCondition::StaticClass(), TTestSheet::StaticClass()});
}

// Bytes of component-stream values.
inline std::string sstr(const std::string& s) {
    // The length takes a single byte, so names and strings may have at most 255 bytes; 256 would
    // be stored as 0.
    return std::string(1, static_cast<char>(s.size())) + s;
}
// A string value is its type byte followed by the short form: "abc" gives 06 03 61 62 63.
inline std::string vstr(const std::string& s) {
    return "\x06" + sstr(s);
}
inline std::string vint8(int8_t v) {
    // The value is appended as a char, so 0 adds a real zero byte and -1 adds FF.
    return std::string("\x02") + static_cast<char>(v);
}
inline std::string utf8_value(const std::string& s) {
    std::string out("\x14");
    // The length counts bytes, not characters, and goes out lowest byte first. The six bytes of
    // "gr\xC3\xBC\xC3\x9F" give 14 06 00 00 00 before the text.
    const uint32_t n = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + s;
}
inline std::string wide_value(const std::u16string& s) {
    std::string out("\x12");
    // Here the length counts 16-bit units, not bytes. Two units, 0x0077 and 0x00E9, give 12 02 00
    // 00 00 77 00 E9 00.
    const uint32_t n = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}
inline std::string prop(const std::string& name, const std::string& value) {
    // A property name has no type byte, unlike its value: prop("Width", vint8(3)) is 05, the five
    // letters, 02 03.
    return sstr(name) + value;
}
// "TPF0", an object header and its properties; no children.
inline std::string object_stream(const std::string& cls, const std::string& name, const std::string& props) {
    // The first zero ends the property list, the second the empty list of children.
    return "TPF0" + sstr(cls) + sstr(name) + props + std::string(2, '\0');
}

inline std::string bytes_of(vcl::TMemoryStream& stream) {
    // Uses the explicit size because the data contains zero bytes.
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// The binary form of a component as the class library writes it.
inline std::string write_binary(vcl::TComponent* component) {
    vcl::TMemoryStream stream;
    stream.WriteComponent(component);
    return bytes_of(stream);
}

// Reads a binary stream into the component (the class library's reader).
inline void read_binary(const std::string& bytes, vcl::TComponent* component) {
    vcl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so without this step the reader would find no data.
    stream.SetPosition(0);
    stream.ReadComponent(component);
}

inline std::string binary_to_text(const std::string& bytes) {
    vcl::TStringStream in(bytes), out;
    vcl::ObjectBinaryToText(&in, &out);
    return out.DataString();
}
inline std::string text_to_binary(const std::string& text) {
    vcl::TStringStream in(text), out;
    vcl::ObjectTextToBinary(&in, &out);
    return out.DataString();
}

} // namespace Quorvelutils::testing
