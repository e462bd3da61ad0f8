// The source cache through which a cube loads a cube file by path or URL.
#pragma once

#include <string>

#include "components/cube/source_cache.h"

namespace Quorvelcube {

// A file cache that remembers whether the cube's OnErrorLoadingCube handler
// dropped the failure of its load (then LoadCube raises nothing).
class TCubeFileDataCache : public TFileDataCache {
    VCL_CLASS(TCubeFileDataCache, TFileDataCache)
public:
    using TFileDataCache::TFileDataCache;

    bool load_error_handled = false;
    // The failure was offered to the handler already.
    bool load_error_offered = false;
};

} // namespace Quorvelcube
