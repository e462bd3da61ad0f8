#include "components/storage/safe_text_file.h"

#include <streambuf>
#include <vector>

#include "components/storage/safe_file.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace Quorvelutils {

namespace {

// An output buffer over a class-library stream. A failed write makes the
// buffer refuse everything after it (the ostream turns bad).
class TStreamOutBuf : public std::streambuf {
public:
    explicit TStreamOutBuf(vcl::TStream* target) : target_(target), buffer_(64 * 1024) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    // Writes what the buffer holds; false once any write failed.
    bool drain() {
        if (failed_) return false;
        const std::ptrdiff_t n = pptr() - pbase();
        if (n > 0) {
            try {
                target_->WriteBuffer(pbase(), n);
            } catch (vcl::Exception&) {
                failed_ = true;
                return false;
            }
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // A flush keeps the bytes buffered (see the header); only a failure
    // already seen is reported.
    int sync() override { return failed_ ? -1 : 0; }

private:
    vcl::TStream* target_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

} // namespace

void WriteTextFileSafely(const std::string& path, const std::function<void(std::ostream&)>& write) {
    WriteFileSafely(path, [&write](vcl::TStream* stream) {
        TStreamOutBuf buffer(stream);
        std::ostream out(&buffer);
        write(out);
        if (!out || !buffer.drain()) throw vcl::EWriteError(vcl::msg::SWriteError);
    });
}

} // namespace Quorvelutils
