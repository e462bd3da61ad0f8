#include "builder/app/program.h"

int main(int argc, char** argv) {
    return TessaformMain(argc, argv, {});
}
