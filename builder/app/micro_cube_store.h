// The cube-file store of the program: template files are loaded, and
// generated cubes saved, through the component layer's cube-file container.
#pragma once

#include <cstdint>
#include <memory>

#include "builder/app/cube_steps.h"

// A run needs a template's design and dimension values, not its records,
// yet loading it builds them all: a template of more records than
// TESSAFORM_TEMPLATE_MAX_RECORDS (a whole number, 0 for no limit; default
// 10,000,000) is refused before its columns are inflated. A setting that is
// no such number leaves the default.
inline constexpr const char* TemplateRecordLimitSetting = "TESSAFORM_TEMPLATE_MAX_RECORDS";
inline constexpr uint32_t DefaultTemplateRecordLimit = 10000000;
uint32_t TemplateRecordLimit();

// Templates load into a container owned by the given owner (which keeps
// the components read from the file), within the record limit; cubes are
// saved through a container that stands for them for the call.
std::unique_ptr<TCubeFileStore> MakeMicroCubeStore();
