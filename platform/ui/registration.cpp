/*
 * Passes the class references of the form, control, grid and menu classes to the class registry in
 * one call. Nothing here runs by itself, so RegisterControlClasses has to be called before one of
 * these classes is looked up by name.
 */
#include "platform/ui/registration.h"

#include "platform/classes/class_registry.h"
#include "platform/ui/choicectrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/grids.h"
#include "platform/ui/menus.h"
#include "platform/ui/richedit.h"
#include "platform/ui/stdctrls.h"

namespace vcl {

void RegisterControlClasses() {
    // The list is explicit: a class added to one of the included headers is not picked up until it
    // is named here.
    RegisterClasses({TForm::StaticClass(), TPanel::StaticClass(), TLabel::StaticClass(),
                     TButton::StaticClass(), TEdit::StaticClass(), TListBox::StaticClass(),
                     TScrollBar::StaticClass(), TUpDown::StaticClass(), TSpeedButton::StaticClass(),
                     TScrollBox::StaticClass(), TRichEdit::StaticClass(), TCCustomGrid::StaticClass(),
                     TPopupMenu::StaticClass(), TMainMenu::StaticClass(), TMenuItem::StaticClass(),
                     TGroupBox::StaticClass(), TCheckBox::StaticClass(), TRadioButton::StaticClass(),
                     TComboBox::StaticClass()});
}

} // namespace vcl
