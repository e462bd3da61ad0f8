/*
 * Checks how a font keeps its values, reports changes and is written out as text, and how colour
 * values resolve to RGB. The streaming test needs a component to carry the font, so a small holder
 * publishes one and a helper turns that holder into text. The other tests call the font and colour
 * functions directly, mostly through tables of cases.
 */
#include "platform/ui/graphic_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/streaming/filer.h"
#include "platform/textform/textform.h"

using namespace vcl;

namespace {

class TFontHolder : public TComponent {
    VCL_CLASS(TFontHolder, TComponent)
public:
    // The holder creates the font and frees it in its destructor. SetFont copies values with
    // Assign, so the pointer stays the same for the holder's lifetime and the caller keeps its own
    // font.
    explicit TFontHolder(TComponent* owner = nullptr) : TComponent(owner), font(Create<TFont>()) {}
    ~TFontHolder() override { font->Free(); }
    TFont* font;
    TFont* Font() const { return font; }
    void SetFont(TFont* f) { font->Assign(f); }
    static void DeclareProperties(TPropertyBuilder<TFontHolder>& b) {
        b.property("Font", &TFontHolder::Font, &TFontHolder::SetFont);
    }
};

std::string as_text(TComponent* c) {
    TMemoryStream bin;
    bin.WriteComponent(c);
    // Writing leaves the position at the end of the stream, so it must go back to 0 before the
    // converter reads.
    bin.SetPosition(0);
    TStringStream text;
    ObjectBinaryToText(&bin, &text);
    return text.DataString();
}

} // namespace

TEST(FontTest, DefaultsAndTheStoredValuesOfTheClassLibrary) {
    TOwned<TFontHolder> h(Create<TFontHolder>());
    h->SetName("Holder");
    EXPECT_EQ(h->font->Name(), "MS Sans Serif");
    EXPECT_EQ(h->font->Height(), -11);
    EXPECT_EQ(h->font->Size(), 8);
    EXPECT_EQ(h->font->Color(), clWindowText);
    EXPECT_EQ(h->font->Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(h->font->Pitch(), fpDefault);
    // Size is never stored, Pitch only when not fpDefault, the rest always.
    EXPECT_EQ(as_text(h.get()), "object Holder: TFontHolder\r\n"
                                "  Font.Charset = DEFAULT_CHARSET\r\n"
                                "  Font.Color = clWindowText\r\n"
                                "  Font.Height = -11\r\n"
                                "  Font.Name = 'MS Sans Serif'\r\n"
                                "  Font.Style = []\r\n"
                                "end\r\n");

    // Pitch now differs from fpDefault, so it must appear in the text where it was absent above.
    h->font->SetStyle({fsBold, fsItalic});
    h->font->SetPitch(fpFixed);
    h->font->SetColor(clRed);
    const std::string text = as_text(h.get());
    EXPECT_NE(text.find("Font.Pitch = fpFixed"), std::string::npos);
    EXPECT_NE(text.find("Font.Style = [fsBold, fsItalic]"), std::string::npos);
    EXPECT_NE(text.find("Font.Color = clRed"), std::string::npos);
}

TEST(FontTest, SizeAndHeightAndChangeNotices) {
    struct Case {
        int32_t size, height;
    };
    // Heights are the negated size times 96/72, rounded: 10 gives 13.33, so -13, and 14 gives
    // 18.67, so -19. Reading the size back must undo this.
    const Case cases[] = {{8, -11}, {9, -12}, {10, -13}, {12, -16}, {14, -19}, {1, -1}};
    TFont f;
    for (const Case& c : cases) {
        f.SetSize(c.size);
        EXPECT_EQ(f.Height(), c.height) << c.size;
        EXPECT_EQ(f.Size(), c.size) << c.size;
    }

    int changes = 0;
    f.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &f);
        ++changes;
    };
    // Setting an equal value or an empty name must leave the font alone and raise no notice.
    f.SetName(f.Name());
    f.SetHeight(f.Height());
    f.SetName("");
    EXPECT_EQ(changes, 0);
    f.SetName("Arial");
    f.SetStyle({fsUnderline});
    EXPECT_EQ(changes, 2);

    TFont other;
    other.SetName("Arial");
    other.SetStyle({fsUnderline});
    // Copying the height leaves the colour as the one difference, so Assign must report once, not
    // once per property.
    other.SetHeight(f.Height());
    other.SetColor(clRed);
    changes = 0;
    f.Assign(&other);
    EXPECT_EQ(changes, 1); // the colour alone differed
    f.Assign(&other);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.Spec(), other.Spec());
}

TEST(ColorTest, SystemColoursResolveThroughTheTable) {
    struct Case {
        TColor color, rgb;
    };
    const Case cases[] = {
        {clWindow, 0xFFFFFF},
        {clWindowText, 0x000000},
        {clBtnFace, RGB(212, 208, 200)},
        {clHighlight, RGB(10, 36, 106)},
        {clMenuHighlight, RGB(49, 106, 197)},
        {clRed, clRed},
        {clNone, clNone},
        {clDefault, clDefault},
        {clSystemColor | 99, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
    SetSysColor(15, RGB(1, 2, 3));
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(1, 2, 3));
    // The table is shared by the whole process, so the changed entry must be put back before other
    // tests read it.
    ResetSysColors();
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(212, 208, 200));

    // Results round to nearest, with halves away from zero: -8.25 gives -8, 1.5 gives 2 and -1.5
    // gives -2. A zero divisor gives -1.
    EXPECT_EQ(MulDiv(-11, 72, 96), -8);
    EXPECT_EQ(MulDiv(10, 96, 72), 13);
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(MulDiv(5, 5, 0), -1);
}
