// The standard published control properties (see PublishControlProperties
// in controls.h). Included at the end of controls.h.
#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/ui/menus.h"

namespace vcl {

// Declares one standard control property and returns its declaration, so a
// descendant can give it another default:
//     PublishControlProperty(b, "Color").defaults(clBtnFace);
template <class T> TPropDecl<T> PublishControlProperty(TPropertyBuilder<T>& b, std::string_view name) {
    // Comparing a string_view with a C string compares the characters, so each test below is an
    // exact, case-sensitive match. The tests run top to bottom and the first match returns.
    auto is = [&](const char* n) { return name == n; };
    using C = TControl;
    // The accessors are members of TControl while the builder is for T. The declaration is
    // returned rather than dropped, so a caller can chain another defaults() call onto the one
    // made here.
    if (is("Align")) return b.property("Align", &C::Align, &C::SetAlign).defaults(alNone);
    if (is("Anchors"))
        return b.property("Anchors", &C::Anchors, &C::SetAnchors).defaults(TAnchors{akLeft, akTop});
    if (is("AutoSize")) return b.property("AutoSize", &C::AutoSize, &C::SetAutoSize).defaults(false);
    if (is("Caption")) return b.property("Caption", &C::Caption, &C::SetCaption);
    if (is("Text")) return b.property("Text", &C::Text, &C::SetText);
    // The stored rule overrides a plain comparison with the default: a colour taken from the
    // parent is left out, whatever its value. After SetColor(clRed) ParentColor is false, so the
    // control's own colour counts as stored.
    if (is("Color"))
        return b.property("Color", TypeInfoTColor(), &C::Color, &C::SetColor)
            .defaults(clWindow)
            .stored([](const T& c) { return !c.ParentColor(); });
    if (is("Constraints")) return b.property("Constraints", &C::Constraints, &C::SetConstraints);
    if (is("Cursor"))
        return b.property("Cursor", TypeInfoTCursor(), &C::Cursor, &C::SetCursor).defaults(crDefault);
    if (is("DragMode")) return b.property("DragMode", &C::DragMode, &C::SetDragMode).defaults(dmManual);
    if (is("Enabled")) return b.property("Enabled", &C::Enabled, &C::SetEnabled).defaults(true);
    // No default is declared for the font. Only the stored rule decides, and it skips a font that
    // still follows the parent.
    if (is("Font"))
        return b.property("Font", &C::Font, &C::SetFont).stored([](const T& c) { return !c.ParentFont(); });
    if (is("Hint")) return b.property("Hint", &C::Hint, &C::SetHint);
    if (is("ParentColor"))
        return b.property("ParentColor", &C::ParentColor, &C::SetParentColor).defaults(true);
    if (is("ParentFont")) return b.property("ParentFont", &C::ParentFont, &C::SetParentFont).defaults(true);
    if (is("ParentShowHint"))
        return b.property("ParentShowHint", &C::ParentShowHint, &C::SetParentShowHint).defaults(true);
    if (is("PopupMenu")) return b.property("PopupMenu", &C::PopupMenu, &C::SetPopupMenu);
    // ShowHint has both a default and a stored rule. While ParentShowHint is true the value
    // belongs to the parent, and storing it would record an inherited setting as the control's
    // own.
    if (is("ShowHint"))
        return b.property("ShowHint", &C::ShowHint, &C::SetShowHint).defaults(false).stored([](const T& c) {
            return !c.ParentShowHint();
        });
    if (is("Visible")) return b.property("Visible", &C::Visible, &C::SetVisible).defaults(true);
    // Events name the same member twice, once for reading and once for writing, because a handler
    // is assigned straight to the member and has no setter.
    if (is("OnClick")) return b.event("OnClick", &C::OnClick, &C::OnClick);
    if (is("OnDblClick")) return b.event("OnDblClick", &C::OnDblClick, &C::OnDblClick);
    if (is("OnMouseDown")) return b.event("OnMouseDown", &C::OnMouseDown, &C::OnMouseDown);
    if (is("OnMouseMove")) return b.event("OnMouseMove", &C::OnMouseMove, &C::OnMouseMove);
    if (is("OnMouseUp")) return b.event("OnMouseUp", &C::OnMouseUp, &C::OnMouseUp);
    if (is("OnMouseWheel")) return b.event("OnMouseWheel", &C::OnMouseWheel, &C::OnMouseWheel);
    if (is("OnResize")) return b.event("OnResize", &C::OnResize, &C::OnResize);
    if (is("OnCanResize")) return b.event("OnCanResize", &C::OnCanResize, &C::OnCanResize);
    if (is("OnContextPopup")) return b.event("OnContextPopup", &C::OnContextPopup, &C::OnContextPopup);
    if (is("OnDragDrop")) return b.event("OnDragDrop", &C::OnDragDrop, &C::OnDragDrop);
    if (is("OnDragOver")) return b.event("OnDragOver", &C::OnDragOver, &C::OnDragOver);
    if (is("OnEndDrag")) return b.event("OnEndDrag", &C::OnEndDrag, &C::OnEndDrag);
    if (is("OnConstrainedResize"))
        return b.event("OnConstrainedResize", &C::OnConstrainedResize, &C::OnConstrainedResize);
    if (is("OnStartDrag")) return b.event("OnStartDrag", &C::OnStartDrag, &C::OnStartDrag);
    if (is("OnStartDock")) return b.event("OnStartDock", &C::OnStartDock, &C::OnStartDock);
    if (is("OnEndDock")) return b.event("OnEndDock", &C::OnEndDock, &C::OnEndDock);
    if (is("OnDockDrop")) return b.event("OnDockDrop", &C::OnDockDrop, &C::OnDockDrop);
    if (is("OnDockOver")) return b.event("OnDockOver", &C::OnDockOver, &C::OnDockOver);
    if (is("OnUnDock")) return b.event("OnUnDock", &C::OnUnDock, &C::OnUnDock);
    // For a T that does not derive from TWinControl this block is discarded at compile time, so
    // the TWinControl members are never bound to such a class. Asking for "TabOrder" on a graphic
    // control then falls through to the throw.
    if constexpr (std::is_base_of_v<TWinControl, T>) {
        using W = TWinControl;
        if (is("Ctl3D")) return b.property("Ctl3D", &W::Ctl3D, &W::SetCtl3D).defaults(true);
        if (is("ParentCtl3D"))
            return b.property("ParentCtl3D", &W::ParentCtl3D, &W::SetParentCtl3D).defaults(true);
        // The default of -1 differs from the position a parented control really holds; the first
        // windowed child of a form reads 0.
        if (is("TabOrder")) return b.property("TabOrder", &W::TabOrder, &W::SetTabOrder).defaults(-1);
        if (is("TabStop")) return b.property("TabStop", &W::TabStop, &W::SetTabStop).defaults(false);
        if (is("OnEnter")) return b.event("OnEnter", &W::OnEnter, &W::OnEnter);
        if (is("OnExit")) return b.event("OnExit", &W::OnExit, &W::OnExit);
        if (is("OnKeyDown")) return b.event("OnKeyDown", &W::OnKeyDown, &W::OnKeyDown);
        if (is("OnKeyPress")) return b.event("OnKeyPress", &W::OnKeyPress, &W::OnKeyPress);
        if (is("OnKeyUp")) return b.event("OnKeyUp", &W::OnKeyUp, &W::OnKeyUp);
    }
    // Reached for a misspelt name, one in the wrong case such as "color", or a windowed-only name
    // on a graphic control. It is a logic_error because the names are written into the program's
    // own declarations.
    throw std::logic_error("no standard control property " + std::string(name));
}

// Declares the names in list order and drops each returned declaration, so the standard defaults
// stand. A property that needs another default has to go through PublishControlProperty by itself.
// An unknown name throws partway, after the names before it have already been declared.
template <class T>
void PublishControlProperties(TPropertyBuilder<T>& b, std::initializer_list<const char*> names) {
    for (const char* n : names) PublishControlProperty(b, n);
}

} // namespace vcl
