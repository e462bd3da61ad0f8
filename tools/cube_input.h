// How the tools load a cube file: a file or URL by its name, and a pipe
// (`tessaform ... | cubetotals /dev/stdin`, `<(...)`), a FIFO or a device as
// its bytes come, front to back, the one order in which a cube file is read.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "builder/app/micro_cube_store.h"
#include "components/cube/url_download.h"
#include "components/storage/micro_cube.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/read_file.h"
#include "platform/streams/stream.h"

namespace cube_input {

// A descriptor read front to back: it tells where it stands and goes
// nowhere else, since what was read is gone.
class TForwardStream : public vcl::THandleStream {
    VCL_CLASS(TForwardStream, vcl::THandleStream)
public:
    TForwardStream(int fd, std::string path) : vcl::THandleStream(fd), path_(std::move(path)) {}

    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = vcl::THandleStream::Read(buffer, count);
        position_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // vcl::EStreamError for any other place than the one it stands at.
    int64_t Seek(int64_t offset, int origin) override {
        if ((origin == 0 && offset == position_) || (origin == 1 && offset == 0)) return position_;
        throw vcl::EStreamError("The cube file \"" + path_ +
                                "\" is read as it comes, from a pipe or a device: it must be a file that "
                                "can be read from the start again");
    }

private:
    std::string path_;
    int64_t position_ = 0;
};

} // namespace cube_input

// Loads the cube file at `path` into a container that `owner` owns, within
// the record limit of templates (TemplateRecordLimit), and returns it. What
// is no regular file, folder or URL is opened (a name of a descriptor of
// the process's, such as /dev/stdin of a socket, reads that descriptor) and
// read as it comes; its bytes are never kept beyond what the reader keeps
// of a file. Raises what
// the container's LoadCube raises, and vcl::EFOpenError "Cannot open file
// "<path>". <reason>" when such a path cannot be opened.
inline Quorvelutils::TQuorvelMicroCube* LoadToolCube(vcl::TComponent* owner, const std::string& path) {
    auto* container = vcl::Create<Quorvelutils::TQuorvelMicroCube>(owner);
    container->SetRecordLimit(TemplateRecordLimit(), TemplateRecordLimitSetting);
    struct stat st {};
    if (Quorvelcube::IsURL(path) || ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) ||
        S_ISDIR(st.st_mode)) {
        container->LoadCube(path);
        return container;
    }
    const int fd = vcl::OpenForReading(path, O_NOCTTY);
    if (fd < 0) throw vcl::EFOpenError("Cannot open file \"" + path + "\". " + vcl::SysErrorMessage(errno));
    cube_input::TForwardStream stream(fd, path);
    try {
        container->LoadCube(&stream);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return container;
}
