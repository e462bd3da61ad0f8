// The batch program's entry: holds the standard descriptors that are closed
// on the null device before anything opens a file
// (vcl::HoldClosedStandardDescriptors), starts the application object
// without showing the main form, makes TFaceForm (whose creation does the
// set-up and posts the run), runs the message loop and returns RetCode,
// whose low 8 bits become the exit status. Whatever escapes is caught: the
// run then ends with 999 (unless a code was set) and a log line. SIGPIPE is
// ignored: a write to a pipe that nobody reads any more fails as any other
// write.
#pragma once

#include "builder/app/face_form.h"

int TessaformMain(int argc, char** argv, TCubeStepsFactory cubeSteps);
