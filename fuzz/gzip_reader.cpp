// The gzip reader over arbitrary bytes: read to the end, then rewind and read
// again; both reads must deliver the same bytes.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "common/contrib/iowrap/raw_zstream.h"
#include "common/raw_stream.h"

namespace {

std::string read_all(vorn::raw_istream& in, size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    do {
        in.read(buf.data(), buf.size());
        out.append(buf.data(), static_cast<size_t>(in.gcount()));
    } while (in.good() && out.size() < (64u << 20));
    return out;
}

} // namespace

TESSAFORM_FUZZ_TARGET(gzip_reader) {
    using namespace vorn;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    raw_basic_zstream<raw_istream> in(new raw_basic_istream<char>(new std::istringstream(bytes), true));
    const std::string first = read_all(in, 4096);
    const bool clean = !(in.rdstate() & raw_ios::badbit);
    in.clear();
    if (in.seek(0, raw_ios::beg) != 0) return 0;
    const std::string second = read_all(in, 1 + size % 97);
    if (clean && (in.rdstate() & raw_ios::badbit) == 0 && first != second) std::abort();
    return 0;
}
