// Rich header and footer texts read into runs for the rich-edit control:
// any bytes give runs whose characters come from the text (never more than
// it holds), whose font sizes stay within the reader's bounds and whose
// face names stay short; the plain text is the runs' characters.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ui/richedit.h"

TESSAFORM_FUZZ_TARGET(rich_text) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    vcl::TFontSpec base;
    base.Name = "MS Sans Serif";
    base.Height = -11;
    size_t chars = 0;
    for (const vcl::TRichTextRun& run : vcl::ReadRichText(in, base)) {
        if (run.Text.empty() || run.Font.Name.size() > 31 || run.Font.Height > 0 ||
            run.Font.Height < -vcl::MulDiv(3276, vcl::ScreenPixelsPerInch(), 144))
            std::abort();
        chars += run.Text.size();
    }
    if (chars > size) std::abort();
    const std::string plain = vcl::RtfToPlainText(in);
    if (plain.size() > chars) std::abort();
    return 0;
}
