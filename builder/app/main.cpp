#include "builder/app/micro_cube_store.h"
#include "builder/app/program.h"

int main(int argc, char** argv) {
    TCubeStepsFactory steps;
    if (MakeMicroCubeStore())
        steps = [] {
            return std::make_unique<TTemplateCubeSteps>(MakeMicroCubeStore(), TemplateViewControls());
        };
    return TessaformMain(argc, argv, std::move(steps));
}
