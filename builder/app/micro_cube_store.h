// The cube-file store of the program: template files are loaded, and
// generated cubes saved, through the component layer's cube-file container.
#pragma once

#include <memory>

#include "builder/app/cube_steps.h"

// Null while the build has no cube-file container: the program then stops
// at the template with 500, and the tools that write cube files refuse to
// run.
std::unique_ptr<TCubeFileStore> MakeMicroCubeStore();
