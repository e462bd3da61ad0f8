// The files a run reads, which nothing it writes may be: the rule file, the
// template cube, the files of the XML data sources its queries use, the
// SQLite databases its SQL sources open and the CSV files of its local
// tables. A run log or a destination cube that would be one of them is
// refused before anything is written, so that a slip when a rule file is
// copied, or a wrong -l, never costs the file. The tools check their outputs
// against their inputs the same way (OverwrittenInputMessage).
#pragma once

#include <string>
#include <vector>

class TFaceForm;

struct TRunInput {
    // What the file is to the run: "rule file", "template", "dataset file",
    // "database"; for a series "dataset series" or "local table series".
    std::string Role;
    std::string Path; // as the run names it; for a series, its wildcard pattern
    bool Series = false;
};

// The rule file, and what its document names (when it was read): the
// template as FormCreate resolves it, and, of every data source that the
// detail query or a master query names, the Path of an XML source, the
// SQLite database file of an ado, bde or doa source (connector.h's
// SqliteDatabaseOfSource) and the "*.csv" series of a localtable folder.
// URLs name no local file and are left out. Never raises; RetCode is left
// as it was.
std::vector<TRunInput> CollectRunInputs(TFaceForm& form);

// Whether writing `path` would overwrite an input: the same file (device and
// inode), or the same normalised path while it does not exist; for a series,
// a file the pattern matches or a name the pattern would match in its
// folder. Then the message naming both, "The <what> "<path>" is the <role>
// "<input>"" ("... is a file of the <role> "<pattern>"" for a series);
// otherwise "".
std::string OverwrittenInputMessage(const std::vector<TRunInput>& inputs, const std::string& what,
                                    const std::string& path);

// RetCode 300 and TFException with OverwrittenInputMessage when writing
// `path` (the "log file" or the "destination cube", as `what` says) would
// overwrite an input.
void RefuseOverwritingInput(const std::vector<TRunInput>& inputs, const std::string& what,
                            const std::string& path);
