// What the tests of the filter bar, its drop-down and the grid's items share:
// a shown form (so controls get windows and the focus), mouse and key input
// injected as messages, and painting recorded into a display list and
// described line by line (text ops with their font).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format.h"
#include "components/grid/drop_down_filter_list.h"
#include "components/grid/filter_bar.h"
#include "components/grid/filter_list.h"
#include "platform/app/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"
#include "platform/ui/messages.h"

namespace Quorvelcube::testing {

// A form of the given client size, shown (it has its window).
inline vcl::TOwned<vcl::TForm> shown_form(int32_t width = 400, int32_t height = 300) {
    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->SetClientWidth(width);
    form->SetClientHeight(height);
    form->Show();
    return form;
}

// The ops of one paint of the control on a fresh context at its origin.
inline vcl::TDisplayList paint_ops(vcl::TControl* control) {
    vcl::TDeviceContext dc(vcl::Rect(0, 0, control->Width(), control->Height()));
    control->Perform(vcl::WM_PAINT, reinterpret_cast<vcl::WPARAM>(&dc), 0);
    return dc.Ops();
}

// DescribeOp, and for text the font's face, height, style and colour.
inline std::string describe(const vcl::TDrawOp& op) {
    std::string s = vcl::DescribeOp(op);
    if (op.Kind == vcl::TDrawOpKind::DrawText || op.Kind == vcl::TDrawOpKind::TextOut) {
        std::string color;
        if (!vcl::ColorToIdent(op.TextColor, color))
            color = vorn::format_to_string("$%08X", uint32_t(op.TextColor));
        s += " font=" + op.Font.Name + "/" + std::to_string(op.Font.Height);
        if (op.Font.Style.Contains(vcl::fsBold)) s += "/bold";
        if (op.Font.Style.Contains(vcl::fsItalic)) s += "/italic";
        s += " color=" + color;
    }
    return s;
}

inline std::vector<std::string> describe(const vcl::TDisplayList& ops) {
    std::vector<std::string> out;
    for (const vcl::TDrawOp& op : ops) out.push_back(describe(op));
    return out;
}

// The described ops of one paint of the control.
inline std::vector<std::string> painted(vcl::TControl* control) {
    return describe(paint_ops(control));
}

// Text of the first DrawText op, and its rectangle.
inline const vcl::TDrawOp* first_text(const vcl::TDisplayList& ops) {
    for (const vcl::TDrawOp& op : ops)
        if (op.Kind == vcl::TDrawOpKind::DrawText) return &op;
    return nullptr;
}

// Mouse input at a client point of a control.
inline void click(vcl::TControl* control, int x, int y, vcl::WPARAM keys = 0) {
    control->Perform(vcl::WM_LBUTTONDOWN, keys | vcl::MK_LBUTTON, vcl::MAKELPARAM(x, y));
    control->Perform(vcl::WM_LBUTTONUP, keys, vcl::MAKELPARAM(x, y));
}

inline void double_click(vcl::TControl* control, int x, int y, vcl::WPARAM keys = 0) {
    control->Perform(vcl::WM_LBUTTONDBLCLK, keys | vcl::MK_LBUTTON, vcl::MAKELPARAM(x, y));
    control->Perform(vcl::WM_LBUTTONUP, keys, vcl::MAKELPARAM(x, y));
}

// A key press with the given modifiers held (they are released after).
inline void key(vcl::TControl* control, uint16_t vk, bool ctrl = false, bool shift = false) {
    vcl::SetKeyState(vcl::VK_CONTROL, ctrl);
    vcl::SetKeyState(vcl::VK_SHIFT, shift);
    control->Perform(vcl::WM_KEYDOWN, vk, 0);
    vcl::SetKeyState(vcl::VK_CONTROL, false);
    vcl::SetKeyState(vcl::VK_SHIFT, false);
}

inline void type(vcl::TControl* control, char c) {
    control->Perform(vcl::WM_CHAR, static_cast<unsigned char>(c), 0);
}

// The check states of a drop-down's entries: 'x' checked, '.' not.
inline std::string checks(TDropDownFilterList* list) {
    std::string s;
    for (int32_t i = 0; i < list->ValueCount(); ++i) s += list->Checked(i) ? 'x' : '.';
    return s;
}

// The texts of the shown rows, joined by ','.
inline std::string shown_rows(filter_list_t* list) {
    std::string s;
    filter_values_t& values = list->values();
    for (int32_t row = 0; row < values.row_count(); ++row) {
        if (row) s += ',';
        s += values[values.entry_of_row(row)].text;
    }
    return s;
}

} // namespace Quorvelcube::testing
