// Connection strings over arbitrary text: parsed by the ODBC and ADO rules,
// turned from ADO into ODBC, and masked. Nothing here may fail, and a masked
// text holds no password but "***".
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "platform/data/connstring.h"

TESSAFORM_FUZZ_TARGET(connection_string) {
    using namespace vcl;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto odbc = ParseOdbcConnectionString(text);
    // What the ODBC form writes, it reads back.
    const std::string formatted = FormatOdbcConnectionString(odbc);
    const auto again = ParseOdbcConnectionString(formatted);
    if (FormatOdbcConnectionString(again) != formatted) std::abort();
    AdoToOdbcConnectionString(text);
    // Masked, every password reads as "***".
    const std::string masked = MaskConnectionString(text);
    for (const auto& p : ParseAdoConnectionString(masked))
        if (IsSecretConnectionKey(p.Key) && !p.Value.empty() && p.Value != "***") std::abort();
    return 0;
}
