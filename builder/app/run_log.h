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
// A value never makes a line of its own: every control character in it is
// written escaped as vcl::AnsiVisibleText writes it ("\n", "\r", "\xHH",
// "\u0085"; TAB kept), C1 controls such as NEL included, and so are LINE
// SEPARATOR and PARAGRAPH SEPARATOR, which some readers take for line ends. A log entry may run over several lines of the
// program's own (the SQL text and the parameter list under an error): they
// are separate parts of the entry (TLogLines), never recognised in a text,
// so every physical line of the log starts with a time stamp or is such a
// part.
//
// Secrets (passwords) registered with AddSecret are masked by Masked where
// a text that may carry them is printed (driver messages); the log itself
// masks nothing.
#pragma once

#include <concepts>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// "[dd-mm-yyyy hh:nn:ss] " of a local time.
std::string LogTimestamp(std::time_t when);

// A text that runs over lines of the program's own: the first line, and
// each further one under it. Every line is a value; only the breaks between
// them become breaks of the log.
struct TLogLines {
    std::vector<std::string> Lines;

    TLogLines() = default;
    TLogLines(std::string first) : Lines{std::move(first)} {}
    TLogLines(std::vector<std::string> lines) : Lines(std::move(lines)) {}
    // Continues the last line with `text`.
    TLogLines& operator+=(const std::string& text);
    // Continues the last line with the first of `more`; the others follow
    // as lines of their own.
    TLogLines& operator+=(const TLogLines& more);
};

// One argument of a log entry's format: a number, a text (a value) or
// lines (values under one another).
class TLogArg {
public:
    template <class T>
    requires std::integral<T> TLogArg(T number) : kind_(Number), number_(static_cast<long long>(number)) {}
    TLogArg(const char* text) : kind_(Text), text_(text ? text : "") {}
    TLogArg(const std::string& text) : kind_(Text), text_(text) {}
    TLogArg(const TLogLines& lines) : kind_(Lines), lines_(&lines) {}

private:
    friend TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args);
    enum Kind { Number, Text, Lines } kind_;
    long long number_ = 0;
    std::string_view text_;
    const TLogLines* lines_ = nullptr;
};

// The entry that a printf format of the program makes of its arguments.
// The format's own line feeds start lines of the entry; an argument's text
// stays on its line whatever it holds, and the lines of a TLogLines
// argument follow one another from where it stands. Conversions: %%, and
// %d, %i, %u, %x with flags, width and precision for numbers, %s for texts
// and lines (an argument of the other kind is written as it is).
TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args);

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

    // Writes the time stamp and the entry's lines, each escaped and ended
    // by LF, then flushes.
    void WriteEntry(const TLogLines& entry);
    void WriteLine(const std::string& message) { WriteEntry(TLogLines(message)); }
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
