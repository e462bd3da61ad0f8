// The run log: one text file that every step of a run reports to, a line at
// a time, each line stamped with the local time.
//
// The file is opened for appending (created when missing) and held under an
// exclusive flock for as long as it is open, so a second run that names the
// same file cannot open it and writes to standard output instead. Symbolic
// links on the way are followed only when the user or root owns them: a log
// behind anybody else's link is not opened, and a line on standard output
// says why. Lines end with LF and are flushed one by one. While no file is
// open, lines go to standard output.
//
// A message never makes a line of its own: its control characters are
// written escaped ("\n", "\r", "\xHH"), save TAB and a line feed that the
// program itself puts before one of its continuation texts ("SQL Text: ",
// "Sql query: ", "\t@", "\tfilter: "), so every physical line of the log
// starts with a time stamp or with one of those texts.
//
// Secrets (passwords) registered with AddSecret are masked by Masked where
// a text that may carry them is printed (driver messages); the log itself
// masks nothing.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// "[dd-mm-yyyy hh:nn:ss] " of a local time.
std::string LogTimestamp(std::time_t when);

// The message as a log line carries it (see above).
std::string EscapeLogText(const std::string& message);

class TRunLog {
public:
    TRunLog() = default;
    // Closes the file without writing anything.
    ~TRunLog();
    TRunLog(const TRunLog&) = delete;
    TRunLog& operator=(const TRunLog&) = delete;

    // Opens the file; false, with the log left as it was, when it cannot be
    // opened or another process holds it. A log already open stays open and
    // the call answers false.
    bool Open(const std::string& fileName);
    bool IsOpen() const noexcept { return file_ != nullptr; }
    // Releases the file; lines go to standard output again.
    void Close();

    // Writes timestamp, escaped message and LF, then flushes.
    void WriteLine(const std::string& message);
    // An empty secret is ignored.
    void AddSecret(const std::string& secret);
    // The text with the values of PWD and Password pairs, and every
    // registered secret that stands as a word of its own (not inside a run
    // of letters and digits), replaced by "***".
    std::string Masked(const std::string& text) const;

private:
    std::FILE* file_ = nullptr;
    std::vector<std::string> secrets_; // longest first
};
