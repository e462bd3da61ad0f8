#include "platform/codepage/rtf_chars.h"

#include <algorithm>
#include <limits>

#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"

namespace vcl {

namespace {

// The fallback after \u when no \uc says otherwise, and the most a \uc gives.
constexpr int32_t kDefaultFallback = 1;
constexpr int32_t kMaxFallback = 16;

} // namespace

void TRtfCharDecoder::OpenGroup() {
    if (depth_ < std::numeric_limits<int64_t>::max()) ++depth_;
    skip_ = 0;
}

void TRtfCharDecoder::CloseGroup() {
    skip_ = 0;
    // An unmatched close leaves depth 0 and its count in place.
    if (depth_ == 0) return;
    --depth_;
    while (!fallback_counts_.empty() && fallback_counts_.back().first > depth_) fallback_counts_.pop_back();
}

void TRtfCharDecoder::SetCodePage(int64_t number) {
    if (number > 0 && number <= std::numeric_limits<uint32_t>::max() && IsValidCodePage(uint32_t(number)))
        code_page_ = uint32_t(number);
}

void TRtfCharDecoder::SetFallbackCount(int64_t count) {
    const auto n = int32_t(std::clamp<int64_t>(count, 0, kMaxFallback));
    // One entry per depth, deepest last, which lets CloseGroup pop from the back.
    if (!fallback_counts_.empty() && fallback_counts_.back().first == depth_)
        fallback_counts_.back().second = n;
    else
        fallback_counts_.emplace_back(depth_, n);
}

void TRtfCharDecoder::AddByte(uint8_t byte) {
    bytes_ += char(byte);
}

void TRtfCharDecoder::AddUnicode(int64_t n) {
    if (n != 0) {
        // Earlier bytes go first to keep the text in order.
        decode_bytes();
        // RTF writes these as signed 16-bit numbers: -3913 becomes 61623, or 0xF0B7.
        if (n < 0 && n > -0x10000) n += 0x10000;
        units_ += n > 0 && n < 0x10000 ? char16_t(n) : char16_t(0xFFFD);
    }
    skip_ = fallback_counts_.empty() ? kDefaultFallback : fallback_counts_.back().second;
}

bool TRtfCharDecoder::SkipFallback() noexcept {
    if (skip_ == 0) return false;
    --skip_;
    return true;
}

void TRtfCharDecoder::decode_bytes() {
    if (bytes_.empty()) return;
    const int size = int(std::min<size_t>(bytes_.size(), std::numeric_limits<int>::max()));
    const int needed = MultiByteToWideChar(code_page_, 0, bytes_.data(), size, nullptr, 0);
    if (needed > 0) {
        const size_t at = units_.size();
        units_.resize(at + size_t(needed));
        MultiByteToWideChar(code_page_, 0, bytes_.data(), size, units_.data() + at, needed);
    }
    bytes_.clear();
}

std::string TRtfCharDecoder::Take() {
    decode_bytes();
    if (units_.empty()) return {};
    std::string text = WideToAnsi(units_);
    units_.clear();
    return text;
}

} // namespace vcl
