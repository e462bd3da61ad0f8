// The blocks of lines that runs save in the user's lock folder for the next
// run that writes their log (one block's file: saved_lines.h), as the runs
// that make them and the runs that write them see the folder.
//
// A run that holds lines makes its block at once as
// "lines-<16 hex digits>.part" (TSavedFile), locked while it lives, with a
// header that tells for which log and since when, and how far the run got.
// Where it cannot write its lines to the log, it saves them there, ended by
// a line that says why, and gives the file the name ".lines" (a link: never
// over another file). A ".part" that nobody holds is what a run left that
// ended before it could write or save all its lines.
//
// A run that writes a log writes the blocks saved for it first
// (WriteSavedLines): it reads the folder, takes the blocks of its log, and
// decides for each in one place what becomes of it (written, gone, left, or
// waiting for a later run) and which line says so. Runs of other logs only
// read the blocks, and say in one line where lines wait.
//
// Who holds which lock on a block's file (all of them flocks, which end
// with the description that holds them, and so with the run however it
// ends), and for how long:
//
//   holder                                lock       held
//   ------------------------------------  ---------  ----------------------------------------
//   the run that holds the lines (its     exclusive  from before its header is written to the
//   own ".part", then ".lines")                      run's end (nobody else writes or removes
//                                                    it while it lives)
//   a run that writes the block's log     exclusive  from its take (after waiting, below) until
//   (or another file at the log's path)              the block is written and removed, or the
//                                                    run leaves it
//   a run that gives the block this       exclusive  on the new file from before it has a name
//   version's layout (".new")                        (made unnamed, or named while empty) to the
//                                                    end of the block, as above
//   a run that reads the folder for       shared     while it reads the header: a moment
//   another log
//   a run of an earlier version           exclusive  while it reads the header: a moment
//   a run that removes a leftover (a      exclusive  for the removal, taken without waiting
//   ".part" or ".new" nobody holds, a                (never on a ".new" without a header while
//   block with nothing left)                         it is young: its maker's lock comes next)
//
// A run that finds its log's blocks held waits, bounded for the whole run
// however many blocks it finds held: for runs that read them (a shared
// lock, or an exclusive one that is let go at once) up to 10 s in all, for
// runs that write them up to 1 s in all; a block it cannot take by then it
// leaves, with the blocks saved after it, as a line says. A stop ends every
// wait at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "builder/app/saved_lines.h"

// How far a copy of lines got.
enum class TCopied { Whole, Stopped, Failed };

// Copies the lines of the file `from`, from `at` on, through `write` in
// pieces of whole lines, telling `told` before each piece how far it got
// and how long the piece under way is, and after it how far it got with
// none under way (0). A last line without its LF (one that its writer did not
// finish) is left out with `whole_lines`, else ended by one. Stops at a
// line's end once a signal stops the run, when `stoppable`.
TCopied CopyLines(int from, off_t at, const std::function<bool(std::string_view)>& write,
                  const std::function<void(off_t done, off_t piece)>& told, bool whole_lines, bool stoppable);

// A description of the run's own that reads the log `fd` (the file `file`,
// `name` as the run named it), which may only write: opened again through
// /proc, else through its name, or `also`, while that leads to the file; -1
// where none can be had. The caller closes it.
int LogReader(int fd, const std::string& name, const struct stat& file, const std::string& also = "");

// Whether the log that `reader` reads ends with a line that its writer did
// not finish (one killed while it wrote): its last byte is no line break.
bool EndsCutShort(int reader);

// The block that a run makes in the lock folder as it begins to hold lines,
// locked while the run lives; removed when the object goes, unless saved.
class TSavedFile {
public:
    TSavedFile() = default;
    ~TSavedFile();
    TSavedFile(const TSavedFile&) = delete;
    TSavedFile& operator=(const TSavedFile&) = delete;

    // Makes the file with its header, for the log at `path` on `device`;
    // false where the user has no lock folder or it takes no file.
    bool Make(const std::string& path, dev_t device);

    void SetState(const char* state);
    // How far the run got writing the lines it held to the log itself.
    void SetProgress(off_t written, bool unsure);

    // Where the lines are saved, once Save has them there.
    std::string Where() const;

    // Saves after the header what `write` writes, and gives the file its
    // ".lines" name; false when that fails, leaving what could be written
    // for the next run to tell.
    bool Save(const char* state,
              const std::function<bool(const std::function<bool(std::string_view)>&)>& write);

private:
    int folder_ = -1;
    std::string folder_path_;
    std::string base_, part_;
    std::optional<TSavedBlock> block_;
    bool kept_ = false; // for a later run: removed at the end otherwise
};

// What writing the saved lines of a log came to.
struct TSavedLinesWritten {
    // The line that says where lines saved for other logs wait and what
    // becomes of them ("" for none).
    std::string Elsewhere;
    // A signal stopped the run before it wrote them all.
    bool Stopped = false;
};

// Writes through `append`, in the order they were saved, the lines that
// runs of the user saved in the lock folder for the log at `path` (the file
// `file`, open as `log`, named `name` by the run), each block after a line
// saying whose they are, and removes them; the caller holds the run lock of
// the log. A block that a run wrote in part before it ended goes on from
// where that run got; one that runs did not finish saving is written up to
// its last whole line, and a line says the rest are lost. Every piece
// written is told in the block's file before and after, with what stood in
// the log before it. Once a signal stops the run, it stops at a line's end,
// the rest stay saved, and a line says that the run's own lines follow.
TSavedLinesWritten WriteSavedLines(int log, const std::string& name, const std::string& path,
                                   const struct stat& file,
                                   const std::function<bool(std::string_view)>& append);
