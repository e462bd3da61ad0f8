// The cube-file store of the program: template files are loaded, and
// generated cubes saved, through the component layer's cube-file container.
#pragma once

#include <memory>

#include "builder/app/cube_steps.h"

// Templates load into a container owned by the given owner (which keeps
// the components read from the file); cubes are saved through a container
// that stands for them for the call.
std::unique_ptr<TCubeFileStore> MakeMicroCubeStore();
