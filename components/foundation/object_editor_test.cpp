/*
 * Checks the object editor base through a small concrete editor whose list of accepted classes can
 * be changed. The cases cover the class check, the link to the edited object when either side is
 * destroyed first, and the search for a parent window. Objects without an owner are held by
 * TOwned, while owned ones are raw pointers freed along with their owner.
 */
#include "components/foundation/object_editor.h"

#include <gtest/gtest.h>

#include "components/foundation/foundation_test_util.h"
#include "platform/app/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// Accepts panels (and what derives from them) and labels.
class TPanelEditor : public TQuorvelObjectEditor {
    VCL_CLASS(TPanelEditor, TQuorvelObjectEditor)
public:
    using TQuorvelObjectEditor::TQuorvelObjectEditor;
    void get_object_classes(vcl::TClassList* classes) override {
        for (vcl::TClass c : accepted) classes->Add(c);
    }
    // Public so that a test can empty it and see the next check use the new list.
    std::vector<vcl::TClass> accepted{vcl::TPanel::StaticClass(), vcl::TLabel::StaticClass()};
};

class TFancyPanel : public vcl::TPanel {
    VCL_CLASS(TFancyPanel, vcl::TPanel)
public:
    using vcl::TPanel::TPanel;
};

TEST(ObjectEditor, AcceptsObjectsOfItsClassesAndTheirDescendantsOnly) {
    vcl::TOwned<TPanelEditor> editor(vcl::Create<TPanelEditor>(nullptr));
    editor->SetName("PanelEditor1");
    vcl::TOwned<TFancyPanel> fancy(vcl::Create<TFancyPanel>(nullptr));
    vcl::TOwned<vcl::TLabel> label(vcl::Create<vcl::TLabel>(nullptr));
    vcl::TOwned<vcl::TButton> button(vcl::Create<vcl::TButton>(nullptr));
    editor->check_object(nullptr);
    editor->check_object(fancy.get());
    editor->check_object(label.get());
    const Raised refused{"EComponentError", 0, "Incompatible object defined for object editor 'PanelEditor1'."};
    EXPECT_EQ(raised([&] { editor->check_object(button.get()); }), refused);
    editor->accepted.clear();
    // With no classes left even the panel accepted above is refused, while null still passes
    // because it is let through before the list is built.
    EXPECT_EQ(raised([&] { editor->check_object(fancy.get()); }), refused);
    editor->check_object(nullptr);
}

TEST(ObjectEditor, TheEditedObjectIsForgottenWhenItIsDestroyed) {
    vcl::TOwned<TPanelEditor> editor(vcl::Create<TPanelEditor>(nullptr));
    vcl::TOwned<vcl::TPanel> first(vcl::Create<vcl::TPanel>(nullptr));
    vcl::TOwned<vcl::TPanel> other(vcl::Create<vcl::TPanel>(nullptr));
    editor->set_edited_object(first.get());
    // Destroying a component that is not the edited one must leave the link alone.
    other.reset();
    EXPECT_EQ(editor->edited_object(), first.get());
    first.reset();
    EXPECT_EQ(editor->edited_object(), nullptr);

    // A replaced object no longer reaches the editor; one that outlives the
    // editor is left alone.
    vcl::TOwned<vcl::TPanel> a(vcl::Create<vcl::TPanel>(nullptr));
    vcl::TOwned<vcl::TPanel> b(vcl::Create<vcl::TPanel>(nullptr));
    editor->set_edited_object(a.get());
    editor->set_edited_object(b.get());
    a.reset();
    EXPECT_EQ(editor->edited_object(), b.get());
    // The editor goes first here, so destroying b afterwards must not call into it.
    editor.reset();
    b.reset();
}

TEST(ObjectEditor, ItsWindowIsTheGivenOneOrTheFirstWindowedOwnersOrTheApplications) {
    // An arbitrary non-zero value: a given handle is returned as it is, without a check that such
    // a window exists.
    vcl::TOwned<TPanelEditor> given(vcl::Create<TPanelEditor>(nullptr, vcl::HWND(0x77)));
    EXPECT_EQ(given->get_parent_wnd(), vcl::HWND(0x77));
    vcl::TOwned<TPanelEditor> alone(vcl::Create<TPanelEditor>(nullptr));
    EXPECT_EQ(alone->get_parent_wnd(), vcl::Application->Handle());

    vcl::TForm* form = vcl::Create<vcl::TForm>(vcl::Application);
    // The holder is no windowed control, so the search has to go on from it to the form.
    auto* holder = vcl::Create<vcl::TComponent>(form);
    auto* editor = vcl::Create<TPanelEditor>(holder);
    const vcl::HWND handle = editor->get_parent_wnd();
    EXPECT_NE(handle, vcl::HWND(0));
    EXPECT_EQ(handle, form->WindowHandle());
    // Frees the holder and the editor too, through the ownership chain.
    form->Free();

    // A windowed owner that cannot have a window is passed over.
    vcl::TOwned<vcl::TPanel> panel(vcl::Create<vcl::TPanel>(nullptr));
    // The panel has no parent and yields handle 0, and it has no owner to try next, so the
    // application's window is used.
    auto* orphan = vcl::Create<TPanelEditor>(panel.get());
    EXPECT_EQ(orphan->get_parent_wnd(), vcl::Application->Handle());
}

} // namespace
} // namespace Quorvelcube
