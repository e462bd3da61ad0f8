/*
 * Gives a new memo its default size and style, and frees the line list with it.
 */
#include "platform/ui/memo.h"

namespace vcl {

TMemo::TMemo(TComponent* owner) : TWinControl(owner), lines_(Create<TStringList>()) {
    ControlStyle = {csSetCaption, csDoubleClicks};
    UpdateBoundsFields(left_, top_, 185, 89);
    SetTabStop(true);
    parent_color_ = false;
}

TMemo::~TMemo() {
    lines_->Free();
}

} // namespace vcl
