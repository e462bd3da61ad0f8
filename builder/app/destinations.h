// The destination loop: one generated cube per combination of the master
// fields' keys, named after "DestMicrocube" and the keys.
//
// The destination is split into a base and an extension at the last '.' of
// its file name (a '.' in a folder name is left alone). Without masters one
// cube is written under the destination as written; with masters the name
// is base + "_" + SafeFileNamePart(FileTag) per master in master order +
// extension. Combinations run like an odometer over the masters' sorted
// keys, the first master changing fastest. Before each cube every master's
// condition receives its key, and each grid's title is extended by
// Prefix + Title + Postfix per master (charts keep theirs).
//
// A destination that is a device, a FIFO or a descriptor of the process
// (vcl::ExamineOutput) is no name to derive others from: every cube goes to
// it as it is named. A null device takes every combination (a dry run); any
// other such destination with more than one combination sets RetCode 300
// and raises TFException "The destination cube "<name>" is <what>, which
// takes one cube, not the <n> of the master values' combinations" before
// any cube is made.
//
// "Mode" under "MasterFields" (trimmed, lower-cased) "subquery" selects
// sub-query mode; anything else filter mode.
//
// A missing "DestMicrocube" sets RetCode 300 and raises TFException "Tag
// DestMicrocube is not defined". Before any cube is made, every name is
// checked against the run's inputs (RefuseOverwritingInput): a name that is
// the template, the rule file or a dataset file sets 300 and raises; so
// does a derived name that is the run log ("The destination cube "<name>"
// is the log file "<log>""), which the cube would replace. A destination
// that takes every combination logs each save with its master values. Failures of one cube are logged by
// GenerateCube and the loop goes on. A cube never replaces a file that this
// run saved before: a combination whose file name is one saved for another
// combination (keys that differ only in characters a name cannot hold) is
// not generated; it logs "#500 Error generating cube: master values <its
// keys> give the file "<name>", which this run wrote for master values
// <the other's keys>" and sets 500 while no failure was reported.
#pragma once

#include <string>

class TFaceForm;
class TTemplateCubeSteps;
struct ViewHolder;
class TViewControl;

// Keeps letters and digits of the process's code set (a well-formed UTF-8
// character as a whole under UTF-8) and the characters $ % ' ? { } ~ ` ! #
// ( ) _ and space; every other character ('/', '\\', '.' and NUL among
// them) becomes one '-'. So the result never names another folder, nor "."
// or "..".
std::string SafeFileNamePart(const std::string& text);

struct DestinationName {
    std::string Base;
    std::string Extension; // from the last '.' of the file name on, or ""
};
DestinationName SplitDestination(const std::string& destination);

// The text of "DestMicrocube" as the run names the destination; "" without
// the element or when it cannot be converted (reported when the cubes are
// generated). RetCode is left as it was.
std::string DestinationPath(TFaceForm& form);

// Saves the view's active state and the control's title into the holder;
// the control when it is a grid, else null.
TViewControl* CaptureViewState(ViewHolder& holder);

void GenerateDestCubes(TFaceForm& form, TTemplateCubeSteps& steps);
