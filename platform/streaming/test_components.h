// Components with one published property of every kind, for the streaming
// tests (binary and text form).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/class_registry.h"
#include "platform/classes/collection.h"
#include "platform/classes/component.h"
#include "platform/classes/graphics.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"

namespace vcl_test {

using namespace vcl;

// Defines test classes whose DeclareProperties lists name each published property with a getter, a
// setter and, for some, a default. The component owns a font, an item collection and a string
// list, and their setters copy contents, while its buddy is a plain reference that is cleared when
// that component goes away. Data outside the published list passes through DefineProperties, and
// Loaded records what the component looked like when it ran. RegisterSampleClasses makes the
// component class known by name.
enum TShade : uint8_t { shLight, shMedium, shDark };
VCL_ENUM(TShade, shLight, shMedium, shDark)
using TShades = Set<TShade>;
VCL_SET_NAME(TShades, "TShades")

// Numbers 0..31 as set elements (an integer subrange, not an enumeration):
// a set of them streams its elements as decimal numbers.
enum class TSlot : uint8_t {};
// The pointer parameter is unnamed and never read, so it serves only to pick this overload by
// type. The static gives callers one shared descriptor whose address stays the same.
inline const TTypeInfo* vcl_type_info(TSlot*) {
    static const TTypeInfo info = TTypeInfo::Ordinal(tkInteger, "TSlot", otUByte, 0, 31);
    return &info;
}
using TSlots = Set<TSlot>;
VCL_SET_NAME(TSlots, "TSlots")

class TSampleFont : public TPersistent {
    VCL_CLASS(TSampleFont, TPersistent)
public:
    std::string FName = "Arial";
    int32_t FSize = 10;
    TColor FColor = clWindowText;
    TFontCharset FCharset = DEFAULT_CHARSET;

    // Each value given to defaults equals the initialiser of its field, here and in the other
    // classes. Keep the pairs in step, or a property left out of a stream as default would come
    // back with another value. Name has no default although it starts as Arial.
    static void DeclareProperties(TPropertyBuilder<TSampleFont>& b) {
        b.property("Charset", TypeInfoTFontCharset(), &TSampleFont::FCharset, &TSampleFont::FCharset)
            .defaults(DEFAULT_CHARSET);
        b.property("Color", TypeInfoTColor(), &TSampleFont::FColor, &TSampleFont::FColor).defaults(clWindowText);
        b.property("Name", &TSampleFont::FName, &TSampleFont::FName);
        b.property("Size", &TSampleFont::FSize, &TSampleFont::FSize).defaults(10);
    }
    // A source of another class, or null, fails the cast and goes to the inherited Assign.
    void Assign(TPersistent* source) override {
        if (auto* f = dynamic_cast<TSampleFont*>(source)) {
            FName = f->FName;
            FSize = f->FSize;
            FColor = f->FColor;
            FCharset = f->FCharset;
            return;
        }
        inherited::Assign(source);
    }
};

class TSampleItem : public TCollectionItem {
    VCL_CLASS(TSampleItem, TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FCaption;
    int32_t FWidth = 0;

    static void DeclareProperties(TPropertyBuilder<TSampleItem>& b) {
        b.property("Caption", &TSampleItem::FCaption, &TSampleItem::FCaption);
        b.property("Width", &TSampleItem::FWidth, &TSampleItem::FWidth).defaults(0);
    }
    void Assign(TPersistent* source) override {
        if (auto* i = dynamic_cast<TSampleItem*>(source)) {
            FCaption = i->FCaption;
            FWidth = i->FWidth;
            return;
        }
        inherited::Assign(source);
    }
};

class TSampleComponent : public TComponent {
    VCL_CLASS(TSampleComponent, TComponent)
public:
    // The collection receives this as its owner while the component is still being constructed.
    // The initialisers follow the declaration order of the fields.
    explicit TSampleComponent(TComponent* owner = nullptr)
        : TComponent(owner),
          FFont(Create<TSampleFont>()),
          FItems(Create<TOwnedCollection>(this, TSampleItem::StaticClass())),
          FLines(Create<TStringList>()) {}
    // Frees just the three objects the constructor created. FBuddy is a reference to a component
    // owned elsewhere, so it stays out.
    ~TSampleComponent() override {
        FFont->Free();
        FItems->Free();
        FLines->Free();
    }

    int32_t FCount = 0;
    int32_t FLimit = 5;
    TShade FShade = shMedium;
    TShades FShades;
    TSlots FSlots;
    std::string FCaption;
    std::string FHidden;
    double FRatio = 0;
    double FExact = 0;
    float FSingle = 0;
    Currency FPrice;
    TDateTime FWhen = 0;
    int64_t FBig = 0;
    Variant FAny;
    bool FActive = false;
    char FLetter = 'a';
    WideString FWide;
    TColor FColor = clWindow;
    TSampleFont* FFont;
    TSampleComponent* FBuddy = nullptr;
    TOwnedCollection* FItems;
    TStringList* FLines;
    TNotifyEvent FOnChange;
    std::string FBlob;
    int32_t FExtra = 0;
    // Set by Loaded: whether the buddy reference was already resolved.
    bool FBuddyAtLoaded = false;
    int FLoadedCalls = 0;

    // Copies into the existing font, so FFont keeps its address and the caller keeps its own
    // object. SetItems and SetLines work the same way.
    void SetFont(TSampleFont* f) { FFont->Assign(f); }
    void SetItems(TOwnedCollection* c) { FItems->Assign(c); }
    void SetLines(TStringList* l) { FLines->Assign(l); }
    // Stores the pointer itself and asks the buddy to announce its destruction, which Notification
    // then handles. Null simply clears the reference.
    void SetBuddy(TSampleComponent* b) {
        FBuddy = b;
        if (b) b->FreeNotification(this);
    }
    // Constant false, so the stored check for Hidden fails whatever FHidden contains.
    bool HiddenStored() const { return false; }
    void Changed(TObject*) {}

    static void DeclareProperties(TPropertyBuilder<TSampleComponent>& b) {
        using T = TSampleComponent;
        b.property("Count", &T::FCount, &T::FCount).defaults(0);
        b.property("Limit", &T::FLimit, &T::FLimit).defaults(5);
        b.enumeration("Shade", enum_info<TShade>(), &T::FShade, &T::FShade).defaults(shMedium);
        b.property("Shades", &T::FShades, &T::FShades);
        b.property("Slots", &T::FSlots, &T::FSlots).defaults(TSlots{});
        b.string("Caption", &T::FCaption, &T::FCaption);
        b.string("Hidden", &T::FHidden, &T::FHidden).stored(&T::HiddenStored);
        b.property("Ratio", &T::FRatio, &T::FRatio);
        // The field is a double, but the explicit type info presents it as Extended, unlike Ratio,
        // which takes the type info of double.
        b.property("Exact", TypeInfoExtended(), &T::FExact, &T::FExact);
        b.property("Single", &T::FSingle, &T::FSingle);
        b.property("Price", &T::FPrice, &T::FPrice);
        b.property("When", TypeInfoTDateTime(), &T::FWhen, &T::FWhen);
        b.property("Big", &T::FBig, &T::FBig);
        b.property("Any", &T::FAny, &T::FAny);
        b.boolean("Active", &T::FActive, &T::FActive).defaults(false);
        b.property("Letter", &T::FLetter, &T::FLetter).defaults('a');
        b.property("Wide", &T::FWide, &T::FWide);
        b.property("Color", TypeInfoTColor(), &T::FColor, &T::FColor).defaults(clWindow);
        b.object("Font", &T::FFont, &T::SetFont);
        b.object("Buddy", &T::FBuddy, &T::SetBuddy);
        b.object("Items", &T::FItems, &T::SetItems);
        b.object("Lines", &T::FLines, &T::SetLines);
        b.event("OnChange", &T::FOnChange, &T::FOnChange);
        b.method("Changed", &T::Changed);
    }

    void DefineProperties(TFiler* filer) override {
        inherited::DefineProperties(filer);
        // The last argument says whether there is anything to write: Extra is left out at 0, and
        // Blob when it is empty.
        filer->DefineProperty(
            "Extra", [this](TReader* r) { FExtra = r->ReadInteger(); },
            [this](TWriter* w) { w->WriteInteger(FExtra); }, FExtra != 0);
        filer->DefineBinaryProperty(
            "Blob",
            [this](TStream* s) {
                // The string must have its full length before the read, because ReadBuffer fills
                // memory that already exists. With a size of 0 ReadBuffer returns at once.
                FBlob.resize(static_cast<size_t>(s->Size()));
                s->ReadBuffer(FBlob.data(), static_cast<int64_t>(FBlob.size()));
            },
            [this](TStream* s) { s->WriteBuffer(FBlob.data(), static_cast<int64_t>(FBlob.size())); },
            !FBlob.empty());
    }

    void GetChildren(const TGetChildProc& proc, TComponent* root) override {
        for (int i = 0; i < ComponentCount(); ++i)
            if (Components(i)->Owner() == root) proc(Components(i));
    }

    void Loaded() override {
        inherited::Loaded();
        // Samples the reference at this moment, so a buddy resolved later leaves the flag false.
        FBuddyAtLoaded = FBuddy != nullptr;
        ++FLoadedCalls;
    }

    void Notification(TComponent* c, TOperation op) override {
        inherited::Notification(c, op);
        // Without this, FBuddy would dangle after the buddy is destroyed. Other components being
        // removed, and other operations, leave it alone.
        if (op == opRemove && c == FBuddy) FBuddy = nullptr;
    }
};

inline void RegisterSampleClasses() {
    RegisterClasses({TSampleComponent::StaticClass()});
}

// Bytes of a memory stream.
inline std::string StreamBytes(TMemoryStream& ms) {
    // The explicit length keeps zero bytes, which binary streams contain, from ending the string
    // early.
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
}

}  // namespace vcl_test
