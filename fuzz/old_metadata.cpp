// Old metadata (metadata blocks of version 1001 or lower) from arbitrary
// bytes: the first byte chooses the block version (odd 1001, with object
// names; even 1000, without), the rest is the "cube object" chunk. What the
// converter makes of it must be a stream the metadata reader reads, or
// refuses with a class-library or component error.
#include "fuzz/fuzz_target.h"

#include <string>

#include "components/storage/meta_converter.h"
#include "components/storage/micro_cube.h"

TESSAFORM_FUZZ_TARGET(old_metadata) {
    if (size == 0) return 0;
    const int32_t version = (data[0] & 1) ? 1001 : 1000;
    vcl::TStringStream chunk(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        Quorvelutils::TMetaDataConverter converter(&chunk, version);
        vcl::TOwned<Quorvelutils::TQuorvelMicroCube> micro(
            vcl::Create<Quorvelutils::TQuorvelMicroCube>(nullptr));
        micro->LoadMetaData(converter.Output());
    } catch (const vcl::Exception&) {
    }
    return 0;
}
