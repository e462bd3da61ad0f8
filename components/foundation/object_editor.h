// The base of non-visual components that edit one library object: the
// edited component, a caption, the window that should own the editor's
// windows, and the check that an object is of a class the concrete editor
// accepts. Concrete editors say which classes they accept.
#pragma once

#include <string>

#include "components/foundation/quorvel_struct.h"
#include "platform/app/messages.h"
#include "platform/classes/lists.h"

namespace Quorvelcube {

class TQuorvelObjectEditor : public TQuorvelComponent {
    VCL_CLASS(TQuorvelObjectEditor, TQuorvelComponent)
public:
    explicit TQuorvelObjectEditor(vcl::TComponent* owner);
    TQuorvelObjectEditor(vcl::TComponent* owner, vcl::HWND parent_wnd);

    const std::string& caption() const noexcept { return caption_; }
    virtual void set_caption(const std::string& caption) { caption_ = caption; }

    // Not owned; null again once that component is destroyed.
    vcl::TComponent* edited_object() const noexcept { return edited_object_; }
    void set_edited_object(vcl::TComponent* object);

    // The window given to the constructor; else the window of the first
    // owner up the ownership chain that is a windowed control and has (or
    // can make) one; else the application's.
    virtual vcl::HWND get_parent_wnd();
    // Null is accepted; an object whose class is none of get_object_classes
    // and derives from none of them raises vcl::EComponentError with message
    // 1351 naming the editor.
    virtual void check_object(vcl::TObject* object);
    // Adds the classes of the objects the editor accepts.
    virtual void get_object_classes(vcl::TClassList* classes) = 0;

    void notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    std::string caption_;
    vcl::TComponent* edited_object_ = nullptr;
    vcl::HWND parent_wnd_ = 0;
};

} // namespace Quorvelcube
