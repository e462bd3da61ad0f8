/*
 * Holds the settings object, built on the first FormatSettings call.
 */
#include "platform/sysutils/formatsettings.h"

namespace vcl {

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

}  // namespace vcl
