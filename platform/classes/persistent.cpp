/*
 * Provides the fallback behaviour for assignment and name paths: Assign hands over to the source's
 * AssignTo, which by default makes the destination raise the error, so the message names both
 * classes.
 */
#include "platform/classes/persistent.h"

#include "common/format.h"
#include "platform/core/messages.h"

namespace vcl {

void TPersistent::Assign(TPersistent* source) {
    if (source) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) {
    dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source) {
    const std::string from = source ? source->ClassName() : std::string("nil");
    throw EConvertError(vorn::format_to_string(msg::SAssignError, from.c_str(), ClassName().c_str()));
}

std::string TPersistent::GetNamePath() const {
    std::string result = ClassName();
    if (const TPersistent* owner = GetOwner()) {
        // An owner with an empty path is left out, which avoids a leading dot.
        const std::string path = owner->GetNamePath();
        if (!path.empty()) result = path + "." + result;
    }
    return result;
}

void TPersistent::DefineProperties(TFiler*) {}

}  // namespace vcl
