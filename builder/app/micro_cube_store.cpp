#include "builder/app/micro_cube_store.h"

// The component layer cannot read or write cube files yet.
std::unique_ptr<TCubeFileStore> MakeMicroCubeStore() {
    return nullptr;
}
