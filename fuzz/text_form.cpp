// The text form from arbitrary bytes. Whatever converts to binary converts
// back to text, and that text converts to a second binary equal to the first
// as far as the text form tells values apart: the second binary's text is the
// first one's. (Bytes can differ only where the text rounds: floats to
// fifteen digits, an integral float to an integer, -0 to 0.)
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/textform/textform.h"

namespace {

using namespace vcl;

std::string to_binary(const std::string& text) {
    TStringStream in(text), out;
    ObjectTextToBinary(&in, &out);
    return out.DataString();
}

std::string to_text(const std::string& binary) {
    TStringStream in(binary), out;
    ObjectBinaryToText(&in, &out);
    return out.DataString();
}

}  // namespace

TESSAFORM_FUZZ_TARGET(text_form) {
    std::string first;
    try {
        first = to_binary(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const EParserError&) {
        return 0;
    }
    // From here on nothing may fail: every binary the reader makes has a text.
    const std::string text = to_text(first);
    const std::string second = to_binary(text);
    if (to_text(second) != text) std::abort();
    return 0;
}
