// The files a run reads, which nothing it writes may be: the rule file, the
// template cube and the files of the XML data sources its queries use. A
// run log or a destination cube that would be one of them is refused before
// anything is written, so that a slip when a rule file is copied, or a
// wrong -l, never costs the file.
#pragma once

#include <string>
#include <vector>

class TFaceForm;

struct TRunInput {
    std::string Role; // "rule file", "template" or "dataset file"
    std::string Path; // as the run names it; for a series, its wildcard pattern
    bool Series = false;
};

// The rule file, and what its document names (when it was read): the
// template as FormCreate resolves it, and the Path of every XML data source
// that the detail query or a master query names. URLs name no local file
// and are left out. Never raises; RetCode is left as it was.
std::vector<TRunInput> CollectRunInputs(TFaceForm& form);

// Raises when writing `path` (the "log file" or the "destination cube", as
// `what` says) would overwrite an input: the same file (device and inode),
// or the same normalised path while it does not exist; for a series, a file
// the pattern matches or a name the pattern would match in its folder.
// RetCode 300 and TFException "The <what> "<path>" is the <role> "<input>""
// ("... is a file of the dataset series "<pattern>"" for a series).
void RefuseOverwritingInput(const std::vector<TRunInput>& inputs, const std::string& what,
                            const std::string& path);
