/*
 * Passes TessaformMain a factory for the cube steps; its result becomes the exit code.
 */
#include "builder/app/micro_cube_store.h"
#include "builder/app/program.h"

int main(int argc, char** argv) {
    return TessaformMain(argc, argv, [] {
        return std::make_unique<TTemplateCubeSteps>(MakeMicroCubeStore(), TemplateViewControls());
    });
}
