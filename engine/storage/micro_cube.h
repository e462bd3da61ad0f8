// The engine cube built from a cube file: a HyperCube whose records,
// dimension values and fact columns come from a finished MicroStorage.
#pragma once

#include "common/timers.h"
#include "engine/core/hypercube.h"
#include "engine/storage/micro_storage.h"

namespace PXOLAP {

class MicroCube : public HyperCube {
public:
    // Builds the cube; the storage must stay alive until this returns (the
    // cube keeps no reference to it: it shares the record type and the
    // dimension values). Throws storage_error 0x80006 "Error inflating fact
    // #%u: unexpected end of file" when a fact plane yields fewer than the
    // records' bytes or ends before its trailer, storage_zlib_error for
    // corrupt plane data, vorn::system_error when a working file cannot be
    // mapped, std::bad_alloc.
    explicit MicroCube(MicroStorage& storage);

    vorn::PCPUTimer timer;
};

} // namespace PXOLAP
