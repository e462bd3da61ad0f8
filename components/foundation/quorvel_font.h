// A font whose character-set setter a descendant can override (the font of
// the view styles notices character-set changes that way); the published
// Charset goes through it, stored always.
#pragma once

#include "platform/ui/graphic_objects.h"

namespace Quorvelenums {

class TQuorvelCustomFont : public vcl::TFont {
    VCL_CLASS(TQuorvelCustomFont, vcl::TFont)
public:
    TQuorvelCustomFont() = default;
    virtual void SetCharset(vcl::TFontCharset charset) { vcl::TFont::SetCharset(charset); }

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelCustomFont>& b) {
        b.property("Charset", vcl::TypeInfoTFontCharset(), &vcl::TFont::Charset,
                   [](TQuorvelCustomFont& font, vcl::TFontCharset charset) { font.SetCharset(charset); });
    }
};

} // namespace Quorvelenums
