// The weakly referencable custom control (weak_ref.h has the other bases).
#pragma once

#include "components/foundation/weak_ref.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {

class TWRefControl : public vcl::TCustomControl, public WRefPassive::TWeakRefHolder<TWRefControl> {
    VCL_CLASS(TWRefControl, vcl::TCustomControl)
public:
    explicit TWRefControl(vcl::TComponent* owner) : vcl::TCustomControl(owner) {}
};

} // namespace Quorvelcube
