/*
 * Ties an editor component to the object it edits and to a window for its own windows. Setting the
 * object moves the free notification from the old object to the new one, and the notification
 * override clears the field when the current one is destroyed. The window and the accepted classes
 * are looked up again on each call, so changes in ownership or in the class list take effect at
 * once.
 */
#include "components/foundation/object_editor.h"

#include "components/foundation/message_ids.h"
#include "components/foundation/text_messages.h"
#include "platform/app/application.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {

TQuorvelObjectEditor::TQuorvelObjectEditor(vcl::TComponent* owner) : TQuorvelComponent(owner) {}

TQuorvelObjectEditor::TQuorvelObjectEditor(vcl::TComponent* owner, vcl::HWND parent_wnd)
    : TQuorvelComponent(owner), parent_wnd_(parent_wnd) {}

void TQuorvelObjectEditor::set_edited_object(vcl::TComponent* object) {
    if (object == edited_object_) return;
    // Told of the object's destruction, so the field never dangles.
    if (edited_object_) RemoveFreeNotification(edited_object_);
    edited_object_ = object;
    if (object) FreeNotification(object);
}

vcl::HWND TQuorvelObjectEditor::get_parent_wnd() {
    if (parent_wnd_) return parent_wnd_;
    for (vcl::TComponent* owner = Owner(); owner; owner = owner->Owner())
        if (auto* control = dynamic_cast<vcl::TWinControl*>(owner))
            // Without a window above it a control has none to give.
            if (vcl::HWND handle = control->Handle()) return handle;
    return vcl::Application->Handle();
}

void TQuorvelObjectEditor::check_object(vcl::TObject* object) {
    if (!object) return;
    vcl::TOwned<vcl::TClassList> classes(vcl::Create<vcl::TClassList>());
    get_object_classes(classes.get());
    // One match is enough, so the order of the classes does not matter. An empty list refuses
    // every object except null, which has already returned.
    for (int i = classes->Count() - 1; i >= 0; --i)
        if (object->InheritsFrom(classes->Items(i))) return;
    throw vcl::EComponentError(FormatTextMessage(ERR_EDITOR_INVALID_OBJECT, {vcl::TVarRec(Name().c_str())}));
}

void TQuorvelObjectEditor::notification(vcl::TComponent* component, vcl::TOperation operation) {
    if (operation == vcl::opRemove && component == edited_object_) edited_object_ = nullptr;
}

} // namespace Quorvelcube
