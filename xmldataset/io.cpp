#include "xmldataset/io.h"

#include "platform/streams/stream.h"

namespace pelinorix::io::adapters {

VCLStream2CopyingSource::~VCLStream2CopyingSource() {
    if (owns_) vcl::Free(stream_);
}

int VCLStream2CopyingSource::read(char* buffer, int count) {
    return static_cast<int>(stream_->Read(buffer, count));
}

VCLStream2Eater::~VCLStream2Eater() {
    close();
}

void VCLStream2Eater::close() noexcept {
    if (owns_) vcl::Free(stream_);
    stream_ = nullptr;
    owns_ = false;
}

void VCLStream2Eater::eat(const char* bytes, int count) {
    if (count < 0) return;
    if (count == 0) {
        close();
        return;
    }
    if (!stream_) throw EatAfterCloseException();
    stream_->WriteBuffer(bytes, count);
}

} // namespace pelinorix::io::adapters
