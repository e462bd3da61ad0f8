// A multi-line text control, headless: its lines are kept, nothing is drawn
// beyond what a windowed control draws.
#pragma once

#include "platform/classes/strings.h"
#include "platform/ui/controls.h"

namespace vcl {

class TMemo : public TWinControl {
    VCL_CLASS(TMemo, TWinControl)
public:
    explicit TMemo(TComponent* owner = nullptr);
    ~TMemo() override;

    // Owned by the memo; SetLines copies.
    TStrings* Lines() const noexcept { return lines_; }
    void SetLines(TStrings* lines) { lines_->Assign(lines); }

    bool ReadOnly = false;
    // Whether Return and Tab go into the text (else to the form: the default
    // button, the next control).
    bool WantReturns = true;
    bool WantTabs = false;

private:
    TStringList* lines_;
};

} // namespace vcl
