/*
 * Checks the embedded-data loader by registering small storages under class names and reading
 * forms and bitmaps back through data_loader(). A storage is listed from its construction to its
 * destruction, so the scope of a scoped_storage or counting_stream_storage decides what a name
 * finds. read_form takes the plain path, from a new form through read_comp to the class's
 * descriptions, while raised turns a failure into a value to compare. The loader and the message
 * language outlive a single test, which is why storages stay local and entry counts are measured
 * against a starting value.
 */
#include "components/foundation/data_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/quorvel_utils.h"
#include "components/foundation/text_messages.h"
#include "platform/streaming/filer.h"
#include "platform/textform/textform.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/choicectrls.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::testing::base64;
using Quorvelcube::testing::le32;
using Quorvelcube::testing::raised;
using Quorvelcube::testing::Raised;

// The class name is the key: read_comp looks for a storage called TfrmProbe, so the tests register
// their descriptions under that name.
class TfrmProbe : public vcl::TForm {
    VCL_CLASS(TfrmProbe, vcl::TForm)
public:
    explicit TfrmProbe(vcl::TComponent* owner = nullptr) : vcl::TForm(owner, 0) {}
    // Counts the calls, so that a test can tell one Loaded per read from none, or from one per
    // description applied.
    void Loaded() override {
        ++loaded;
        inherited::Loaded();
    }
    void btnOKClick(vcl::TObject*) {}
    // Publishes the handler under the name that kProbe gives in "OnClick = btnOKClick"; the reader
    // can bind an event only to a method it finds by name.
    static void DeclareProperties(vcl::TPropertyBuilder<TfrmProbe>& b) {
        b.method("btnOKClick", &TfrmProbe::btnOKClick);
    }
    int loaded = 0;
};

// Adds nothing but a second level of inheritance: a read now involves two descriptions, one for
// TfrmProbeChild and one for TfrmProbe.
class TfrmProbeChild : public TfrmProbe {
    VCL_CLASS(TfrmProbeChild, TfrmProbe)
public:
    using TfrmProbe::TfrmProbe;
};

// The methods the search dialog's description binds its events to.
class TSearchDialogProbe : public vcl::TForm {
    VCL_CLASS(TSearchDialogProbe, vcl::TForm)
public:
    explicit TSearchDialogProbe(vcl::TComponent* owner = nullptr) : vcl::TForm(owner, 0) {}
    void cbDimensionChange(vcl::TObject*) {}
    void cbOptionsChange(vcl::TObject*) {}
    void btnSearchClick(vcl::TObject*) {}
    // The names must match the event handlers written in the dialog's description. The bodies can
    // stay empty, since the test checks that an event is bound and does not fire it.
    static void DeclareProperties(vcl::TPropertyBuilder<TSearchDialogProbe>& b) {
        b.method("cbDimensionChange", &TSearchDialogProbe::cbDimensionChange);
        b.method("cbOptionsChange", &TSearchDialogProbe::cbOptionsChange);
        b.method("btnSearchClick", &TSearchDialogProbe::btnSearchClick);
    }
};

// The #10 in the panel's caption is a lone line feed. It is there to show the translator at work,
// which turns it into CR LF while the form is read.
const char* const kProbe = "object frmProbe: TfrmProbe\r\n"
                           "  Caption = 'Probe'\r\n"
                           "  ClientWidth = 200\r\n"
                           "  object pnlTop: TPanel\r\n"
                           "    Align = alTop\r\n"
                           "    Caption = 'Line one'#10'line two'\r\n"
                           "    object btnOK: TButton\r\n"
                           "      Caption = 'OK'\r\n"
                           "      OnClick = btnOKClick\r\n"
                           "    end\r\n"
                           "  end\r\n"
                           "end\r\n";

std::string to_binary(const std::string& text) {
    vcl::TStringStream in(text), out;
    vcl::ObjectTextToBinary(&in, &out);
    return out.DataString();
}

// Puts a resource header before the data: FF 0A 00, the name with its closing NUL, 30 10, then the
// size. The size is a separate argument so that a test can state one that disagrees with the data.
// The first literal needs its explicit length 3, because a plain conversion to std::string would
// stop at the 00 byte.
std::string resource_image(const std::string& name, const std::string& data, uint32_t size) {
    return std::string("\xFF\x0A\x00", 3) + name + std::string(1, '\0') + std::string("\x30\x10", 2) + le32(size) +
           data;
}

// Turns the whole component into text, so that two forms can be compared as strings, nested
// controls included. The stream has to be rewound between the two steps, as writing leaves its
// position at the end and the conversion would find nothing to read.
std::string dump(vcl::TComponent* c) {
    vcl::TStringStream binary, text;
    binary.WriteComponent(c);
    binary.SetPosition(0);
    vcl::ObjectBinaryToText(&binary, &text);
    return text.DataString();
}

// A storage registered for the test's lifetime, over its own copy of the
// bytes.
struct scoped_storage {
    // The storage gets pointers into the members, hence this->bytes and this->name: the parameters
    // of the same names may be temporaries that die after the constructor. Members are built in
    // declaration order and destroyed in reverse, so name and bytes must stay declared before
    // storage to outlive it.
    scoped_storage(const std::string& name, const std::string& bytes, uint8_t encoding = deBytes)
        : name(name), bytes(bytes), storage(encoding, this->bytes.data(), int32_t(this->bytes.size()),
                                            this->name.c_str()) {}
    std::string name;
    std::string bytes;
    data_mem_storage_t storage;
};

// The bytes of one of the program's own storages.
std::string bytes_of(const char* name) {
    // The name has to be registered, since the result is used without a test. The length is passed
    // on explicitly because bitmap bytes may contain zeros.
    data_storage_t* s = data_loader()->get_storage(name);
    return std::string(static_cast<const char*>(s->_get_data()), size_t(s->_data_size()));
}

// Creates the form without an owner and applies the descriptions of its class chain, with TForm as
// the base class where the search ends. The form is held by TOwned before the read starts, so it
// is freed when read_comp raises.
template <class T> vcl::TOwned<T> read_form() {
    vcl::TOwned<T> form(vcl::Create<T>(nullptr));
    data_loader()->read_comp(form.get(), vcl::TForm::StaticClass());
    return form;
}

TEST(DataLoader, AFormReadsAlikeAsTextAsBinaryStreamAndAsResourceImage) {
    const std::string binary = to_binary(kProbe);
    const std::string image = resource_image("TFRMPROBE", binary, uint32_t(binary.size()));
    struct Variant {
        const char* what;
        std::string bytes;
        uint8_t encoding;
    };
    // The encoding says only how the bytes are stored; whether they are text, a binary stream or a
    // resource image has to be found from the content. The inserted CR LF after the first 20
    // base64 characters checks that the decoder passes over line breaks.
    const Variant variants[] = {
        {"text", kProbe, deBytes},
        {"binary", binary, deBytes},
        {"resource image", image, deBytes},
        {"base64 resource image", base64(image), deBase64},
        {"base64 text with line breaks", base64(kProbe).insert(20, "\r\n"), deBase64},
        // Bytes after the resource's data are not read.
        {"resource image with padding", image + std::string(3, '\0'), deBytes},
    };
    std::string first;
    for (const Variant& v : variants) {
        // Lives for one pass of the loop. A storage left over from the pass before would be found
        // first, as the registry returns the first entry of a name, and the new variant would go
        // untested.
        scoped_storage s("TfrmProbe", v.bytes, v.encoding);
        auto form = read_form<TfrmProbe>();
        EXPECT_EQ(form->loaded, 1) << v.what;
        EXPECT_EQ(form->Caption(), "Probe") << v.what;
        auto* panel = dynamic_cast<vcl::TPanel*>(form->FindComponent("pnlTop"));
        ASSERT_NE(panel, nullptr) << v.what;
        // Texts pass the translator: line breaks come out CR LF.
        EXPECT_EQ(panel->Caption(), "Line one\r\nline two") << v.what;
        const std::string text = dump(form.get());
        // The text variant comes first and sets the reference; the five after it must give the
        // same dump.
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first) << v.what;
    }
}

TEST(DataLoader, BadDescriptionsRaiseTheClassLibrarysErrorsAndLeaveNothingHeld) {
    const std::string binary = to_binary(kProbe);
    struct Case {
        const char* what;
        std::string bytes;
        Raised error;
    };
    // The failures come from different stages. With N bytes of data, a stated size of N + 1 is
    // refused while the header is checked, whereas N - 2 passes that check and the reader then
    // runs out of bytes inside the form, which gives EReadError instead of EInvalidImage. The
    // truncated headers need explicit lengths because they contain zero bytes.
    const Case cases[] = {
        {"no signature, no header", "GIF89a and more", {"EInvalidImage", 0, "Invalid stream format"}},
        {"resource type not 10", "\xFF\x0B" + binary, {"EInvalidImage", 0, "Invalid stream format"}},
        {"header cut in the name", std::string("\xFF\x0A\x00TFRM", 7), {"EInvalidImage", 0, "Invalid stream format"}},
        {"header cut before the size", std::string("\xFF\x0A\x00P\x00\x30\x10\x05", 8),
         {"EInvalidImage", 0, "Invalid stream format"}},
        {"size beyond the bytes present", resource_image("P", binary, uint32_t(binary.size() + 1)),
         {"EInvalidImage", 0,
          "Resource data size " + std::to_string(binary.size() + 1) + " is beyond the " +
              std::to_string(binary.size()) + " bytes present"}},
        {"size cutting the stream", resource_image("P", binary, uint32_t(binary.size() - 2)),
         {"EReadError", 0, "Stream read error"}},
        {"binary cut short", binary.substr(0, binary.size() / 2), {"EReadError", 0, "Stream read error"}},
    };
    // Storage and form are new in each pass, so a read that failed halfway cannot influence the
    // next case.
    for (const Case& c : cases) {
        scoped_storage s("TfrmProbe", c.bytes);
        vcl::TOwned<TfrmProbe> form(vcl::Create<TfrmProbe>(nullptr));
        EXPECT_EQ(raised([&] { data_loader()->read_comp(form.get(), vcl::TForm::StaticClass()); }), c.error)
            << c.what;
    }
    // A property without a value is a fault in the text form, so the parser reports it. Just the
    // exception's class is compared here.
    scoped_storage s("TfrmProbe", "object frmProbe: TfrmProbe\r\n  Caption = \r\nend\r\n");
    vcl::TOwned<TfrmProbe> form(vcl::Create<TfrmProbe>(nullptr));
    EXPECT_EQ(raised([&] { data_loader()->read_comp(form.get(), vcl::TForm::StaticClass()); }).cls,
              "EParserError");
}

TEST(DataLoader, AClassWithoutADescriptionFailsAndReleasesTheLockAndTheGlobalLoading) {
    // Only the derived class gets a description. The error below names TfrmProbe, the ancestor:
    // one description in the chain does not make up for another that is not there.
    scoped_storage child("TfrmProbeChild", "object frmProbe: TfrmProbeChild\r\n  Caption = 'Child'\r\nend\r\n");
    vcl::TOwned<TfrmProbeChild> form(vcl::Create<TfrmProbeChild>(nullptr));
    EXPECT_EQ(raised([&] { data_loader()->read_comp(form.get(), vcl::TForm::StaticClass()); }),
              (Raised{"Exception", 0, "Error loading component 'TfrmProbe'."}));
    EXPECT_EQ(form->Caption(), "");

    // Another thread can take the name-space lock.
    auto other = std::async(std::launch::async, [] {
        // Needs a real second thread, as the test's own thread might be let in again by a lock it
        // still held. std::launch::async matters too: a deferred task would not start, and
        // wait_for would report deferred instead of ready.
        vcl::GlobalNameSpace().BeginWrite();
        vcl::GlobalNameSpace().EndWrite();
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // No global loading is left over: a plain read calls Loaded itself.
    vcl::TOwned<TfrmProbe> plain(vcl::Create<TfrmProbe>(nullptr));
    vcl::TStringStream stream(to_binary(kProbe));
    stream.ReadComponent(plain.get());
    EXPECT_EQ(plain->loaded, 1);
}

TEST(DataLoader, DerivedDescriptionsApplyOverTheBaseAndEmptyOnesCountAsFound) {
    scoped_storage base("TfrmProbe", kProbe);
    {
        // Overrides the name, the caption and the panel's height, and leaves ClientWidth out. The
        // 200 expected below can therefore come only from the base description, and "inherited
        // pnlTop" must find the panel which that description created.
        scoped_storage child("TfrmProbeChild", "inherited frmProbeChild: TfrmProbeChild\r\n"
                                               "  Caption = 'Child'\r\n"
                                               "  inherited pnlTop: TPanel\r\n"
                                               "    Height = 30\r\n"
                                               "  end\r\n"
                                               "end\r\n");
        auto form = read_form<TfrmProbeChild>();
        EXPECT_EQ(form->Name(), "frmProbeChild");
        EXPECT_EQ(form->Caption(), "Child");
        EXPECT_EQ(form->ClientWidth(), 200);
        auto* panel = dynamic_cast<vcl::TPanel*>(form->FindComponent("pnlTop"));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->Height(), 30);
        // Loaded once, after both descriptions.
        EXPECT_EQ(form->loaded, 1);
    }
    {
        scoped_storage child("TfrmProbeChild", "");
        auto form = read_form<TfrmProbeChild>();
        EXPECT_EQ(form->Caption(), "Probe");
        EXPECT_EQ(form->loaded, 1);
    }
    // A template class ('%') has no description of its own.
    const vcl::TMetaClass template_class(vcl::TMetaClassInit{"TfrmProbe%", TfrmProbe::StaticClass()});
    vcl::TOwned<TfrmProbe> form(vcl::Create<TfrmProbe>(nullptr));
    // The class to start from is passed separately from the form. The search goes past TfrmProbe%
    // to its parent TfrmProbe, whose description sets the caption, and finding that one is enough
    // for true.
    EXPECT_TRUE(data_loader()->init_comp(form.get(), &template_class, vcl::TForm::StaticClass()));
    EXPECT_EQ(form->Caption(), "Probe");
    // Start and end class are the same, so there is no class between them to look up and the
    // result is false.
    EXPECT_FALSE(data_loader()->init_comp(form.get(), vcl::TForm::StaticClass(), vcl::TForm::StaticClass()));
}

TEST(DataLoader, TheRegistryKeepsOneEntryPerStorageAndFindsTheFirstOfANameIgnoringCase) {
    // The program's own storages are listed already, so the checks count from here: with 7 entries
    // before, first is at index 7, second at index 8 and the count is 9.
    const int before = data_loader()->count();
    scoped_storage first("Probe_Name", "1");
    scoped_storage second("PROBE_NAME", "2");
    EXPECT_EQ(data_loader()->count(), before + 2);
    // The constructor has registered this storage already; adding it again must not make a second
    // entry.
    data_loader_t::add(&first.storage);
    EXPECT_EQ(data_loader()->count(), before + 2);
    EXPECT_EQ(data_loader()->get_storage("probe_name"), &first.storage);
    EXPECT_EQ(data_loader()->storage(before + 1), &second.storage);
    EXPECT_EQ(raised([] { data_loader()->storage(-1); }).cls, "EListError");
    {
        scoped_storage gone("Probe_Gone", "x");
        EXPECT_NE(data_loader()->get_storage("Probe_Gone"), nullptr);
    }
    EXPECT_EQ(data_loader()->get_storage("Probe_Gone"), nullptr);
    // Taking out the first entry uncovers the second of the same name. The storage itself lives on
    // to the end of the test, so its destructor then meets a registry that no longer lists it.
    data_loader_t::remove(&first.storage);
    EXPECT_EQ(data_loader()->get_storage("probe_name"), &second.storage);
}

TEST(DataLoader, AStorageThatOutlivesTheLoaderUnregistersQuietly) {
    // Held by pointer so that it can be destroyed at a chosen moment, after finalize has taken the
    // loader away. Its destructor must cope with there being no registry to leave.
    auto late = std::make_unique<scoped_storage>("Probe_Late", "x");
    data_loader_t::finalize();
    late.reset();
    // A new loader has the program's table again, and not the late storage.
    EXPECT_EQ(data_loader()->get_storage("Probe_Late"), nullptr);
    EXPECT_NE(data_loader()->get_storage("CCOLLAPSE_BMP"), nullptr);
}

// A stream storage over a copy of its bytes, counting what it makes.
class counting_stream_storage : public data_stream_storage_t {
public:
    explicit counting_stream_storage(std::string bytes) : data_stream_storage_t(deBytes), bytes_(std::move(bytes)) {}
    // The release has to happen in this destructor: once the base class's destructor runs, a
    // virtual call no longer reaches the override below and the count would miss it.
    ~counting_stream_storage() override { _release_stream(); }
    vcl::TStream* _create_stream() override {
        ++created;
        return vcl::Create<vcl::TStringStream>(bytes_);
    }
    // Counts before calling the base class, while the storing type still tells whether a stream is
    // held. A call made with no stream open, such as a repeated release, adds nothing.
    void _release_stream() override {
        if (_storing_type() == dsStream) ++released;
        data_stream_storage_t::_release_stream();
    }
    // Makes the storage answer for TfrmProbe, so read_form finds it without being told of it.
    std::string _resource_name() const override { return "TfrmProbe"; }
    int created = 0;
    int released = 0;

private:
    std::string bytes_;
};

TEST(DataLoader, AStreamStorageIsReadInPlaceAndReleasedAfterEachRead) {
    {
        counting_stream_storage storage(kProbe);
        auto form = read_form<TfrmProbe>();
        EXPECT_EQ(form->Caption(), "Probe");
        EXPECT_EQ(storage.created, 1);
        EXPECT_EQ(storage.released, 1);
    }
    // The closing "end" is left out, so the parser fails with the stream open. The counts below
    // show that the stream is released on the error path as well.
    counting_stream_storage broken("object frmProbe: TfrmProbe\r\n  Caption = 'x'\r\n");
    vcl::TOwned<TfrmProbe> form(vcl::Create<TfrmProbe>(nullptr));
    EXPECT_EQ(raised([&] { data_loader()->read_comp(form.get(), vcl::TForm::StaticClass()); }).cls,
              "EParserError");
    EXPECT_EQ(broken.created, 1);
    EXPECT_EQ(broken.released, 1);
}

TEST(DataLoader, EveryBitmapOfTheProgramLoadsWithItsSizeAndGlyphs) {
    struct Bitmap {
        const char* name;
        int32_t bytes;
        int width;
        int height;
        int glyphs;
        int glyph_width;
    };
    // The glyphs lie side by side, so the glyph width is the width divided by the glyph count:
    // CFILTER_BAR has 108 / 9 = 12. Each entry is loaded twice below, as a bitmap_t strip and
    // through read_bitmap, and both must agree on the size.
    const Bitmap bitmaps[] = {
        {"CFILTER_FACT_BMP", 230, 16, 14, 1, 16}, {"CFILTER_BAR", 790, 108, 12, 9, 12},
        {"CCOLLAPSE_BMP", 238, 20, 10, 2, 10},    {"CGRID_BMP_MINUS", 238, 20, 10, 2, 10},
        {"CGRID_BMP_PLUS", 238, 10, 10, 1, 10},   {"CUBE_IMAGE", 1334, 16, 16, 1, 16},
        {"FILTER_EDIT_TB", 262, 24, 12, 2, 12},
    };
    for (const Bitmap& b : bitmaps) {
        data_storage_t* storage = data_loader()->get_storage(b.name);
        ASSERT_NE(storage, nullptr) << b.name;
        EXPECT_EQ(storage->_data_size(), b.bytes) << b.name;
        Quorvelcube::bitmap_t strip(b.name, b.glyphs, false);
        EXPECT_EQ(int32_t(strip.bmp().size()), b.bytes) << b.name;
        EXPECT_EQ(strip.width(), b.width) << b.name;
        EXPECT_EQ(strip.height(), b.height) << b.name;
        EXPECT_EQ(strip.glyph_width(), b.glyph_width) << b.name;
        vcl::TBitmap image;
        data_loader()->read_bitmap(&image, b.name);
        EXPECT_EQ(image.Width(), b.width) << b.name;
        EXPECT_EQ(image.Height(), b.height) << b.name;
    }
    vcl::TBitmap image;
    EXPECT_EQ(raised([&] { data_loader()->read_bitmap(&image, "NO_SUCH_BMP"); }),
              (Raised{"Exception", 0, "Bitmap resource 'NO_SUCH_BMP' not found."}));
}

TEST(DataLoader, BitmapBytesAreNotTranslatedAndAreCheckedAsABitmapLoadsThem) {
    // A header that promises more rows than the bytes hold: the strip alone
    // would take it.
    std::string cut(bytes_of("CCOLLAPSE_BMP"));
    // Keeps 130 of the 238 bytes, so the last 108 are gone while the header still states the full
    // height.
    cut.resize(130);
    scoped_storage s("PROBE_CUT_BMP", cut);
    EXPECT_EQ(raised([] { Quorvelcube::bitmap_t("PROBE_CUT_BMP", 1, false); }),
              (Raised{"EInvalidGraphic", 0, "Bitmap image is not valid"}));
    // The last argument decides what a bad bitmap does: false raises the error, as above, and true
    // gives an empty strip.
    EXPECT_TRUE(Quorvelcube::bitmap_t("PROBE_CUT_BMP", 1, true).empty());
    // Base64 bitmaps decode; no text form, no translation.
    scoped_storage encoded("PROBE_B64_BMP", base64(bytes_of("CFILTER_BAR")), deBase64);
    // Compares byte for byte, so a line break changed by the text translator would show up here.
    EXPECT_EQ(Quorvelcube::bitmap_t("PROBE_B64_BMP", 9, false).bmp(), bytes_of("CFILTER_BAR"));
}

TEST(DataLoader, TheSearchDialogsTextsFollowTheMessageLanguage) {
    struct Language {
        const char* code;
        const char* caption;
        const char* close;
    };
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" of "en" is one. The bytes C3 9F are the UTF-8 form of the sharp s.
    for (const Language& l : {Language{"de", "Dimensionswert suchen", "Schlie\xC3\x9F" "en"},
                              Language{"en", "Search dimension value", "Close"}}) {
        // Has to come before the reads, since the texts are translated while a description is
        // read; a form that is already loaded keeps its captions.
        Quorvelcube::SetMessageLanguage(l.code);
        vcl::TOwned<TSearchDialogProbe> form(vcl::Create<TSearchDialogProbe>(nullptr));
        // Reads both storages by name into one form, as the probe's class name would not lead
        // read_comp to them. The base description goes first, so that the second can build on its
        // components.
        data_loader()->read_data(*data_loader()->get_storage("TfrmBaseParented"), form.get());
        data_loader()->read_data(*data_loader()->get_storage("TfrmSearchDimValue"), form.get());
        EXPECT_EQ(form->Caption(), l.caption) << l.code;
        EXPECT_EQ(form->ClientWidth(), 321);
        EXPECT_EQ(form->ClientHeight(), 141);
        EXPECT_EQ(form->BorderStyle(), vcl::bsDialog);
        auto* close = dynamic_cast<vcl::TButton*>(form->FindComponent("btnClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->Caption(), l.close) << l.code;
        EXPECT_EQ(close->ModalResult, vcl::mrCancel);
        auto* forward = dynamic_cast<vcl::TRadioButton*>(form->FindComponent("rbForward"));
        ASSERT_NE(forward, nullptr);
        EXPECT_TRUE(forward->Checked());
        auto* dims = dynamic_cast<vcl::TComboBox*>(form->FindComponent("cbDimension"));
        ASSERT_NE(dims, nullptr);
        EXPECT_EQ(dims->Style(), vcl::csDropDownList);
        EXPECT_TRUE(dims->OnChange);
    }
    // The setting outlives the loop, so the "en" of the last pass must not carry over into other
    // tests.
    Quorvelcube::SetMessageLanguage("");
}

} // namespace
} // namespace Quorvelutils
