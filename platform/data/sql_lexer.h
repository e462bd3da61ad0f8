// The one reader of SQL text: every part of the program that reads a query
// (its placeholders, its macro calls, where a condition goes, the names it
// reads, the text a driver gets) goes through these tokens, so that none of
// them reads a text otherwise than the database does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

// How a database reads the parts of an SQL text that hold no SQL: literals,
// quoted names and comments. Both dialects know '...' texts and "..." names
// (a doubled quote stands for one), "--" comments to the end of the line and
// "/* */" comments. Besides:
//   Default     (SQLite, and any database but PostgreSQL) [...] names and
//               `...` names (a doubled '`' stands for one);
//   PostgreSQL  E'...' texts, in which a backslash escapes the character
//               after it, $tag$...$tag$ texts (the tag empty, or a letter or
//               '_' and then letters, digits and '_'), and comments that nest
//               ("/* a /* b */ c */" is one comment); a "--" comment ends at
//               CR as well as LF; '[' and '`' are no quotes ("a[1:2]" is a
//               slice of an array). An E or '$' that goes on a name is part
//               of it ("a$q$" is a name, "namE'x'" a name and a text);
//               after anything else (an operator such as '#', a number,
//               another '$') it may start a quote: "5 #$$3$$".
enum class TSqlDialect : uint8_t { Default, PostgreSQL };

enum class TSqlTokenKind : uint8_t {
    Blank,        // blanks, tabs, line ends
    LineComment,  // "--" up to (not including) the end of its line
    BlockComment, // "/* */"
    // A name or keyword: a letter, '_' or byte >= 128, then those, digits
    // and '$' (and '#' but in PostgreSQL: Oracle's names may hold it).
    Word,
    // Digits first. A PostgreSQL number is its digits, so that a quote may
    // follow it ("5$$x$$"); elsewhere it takes the characters of a name along.
    Number,
    QuotedName, // "...", and [...] or `...` but in PostgreSQL
    Literal,    // '...', and E'...' and $tag$...$tag$ in PostgreSQL
    // ":name": a letter, digit, '_', '$', '#' or byte >= 128, one or more.
    // "::" (a cast) is Other.
    Parameter,
    Open,      // (
    Close,     // )
    Comma,     // ,
    Semicolon, // ;
    Dot,       // .
    Other,     // any other character, or "::"
};

struct TSqlToken {
    TSqlTokenKind Kind = TSqlTokenKind::Other;
    size_t Begin = 0, End = 0; // [Begin, End) of the text; a quote or comment that never closes ends with it
    // A quote or block comment that the text ends inside of.
    bool Unclosed = false;

    bool IsComment() const noexcept {
        return Kind == TSqlTokenKind::LineComment || Kind == TSqlTokenKind::BlockComment;
    }
    // Blanks and comments: what the database reads as a blank.
    bool IsSpace() const noexcept { return Kind == TSqlTokenKind::Blank || IsComment(); }
    size_t Size() const noexcept { return End - Begin; }
};

// Reads the tokens of sql[begin, end) one after the other; nothing of the
// text falls between two tokens. A token never reaches past `end`.
class TSqlLexer {
public:
    TSqlLexer(const std::string& sql, TSqlDialect dialect, size_t begin = 0,
              size_t end = std::string::npos) noexcept;
    // The next token; false at the end.
    bool Next(TSqlToken& token) noexcept;

private:
    const std::string& sql_;
    TSqlDialect dialect_;
    size_t at_, end_;
};

// Every token of sql[begin, end), in order, blanks and comments included.
std::vector<TSqlToken> SqlTokens(const std::string& sql, TSqlDialect dialect, size_t begin = 0,
                                 size_t end = std::string::npos);

// The name a quoted name token stands for: its quotes taken off, a doubled
// quote made one.
std::string SqlQuotedNameText(const std::string& sql, const TSqlToken& token);

// How the database tells names apart: two name tokens (words or quoted
// names) read as one name exactly when their keys are equal. PostgreSQL folds
// an unquoted name to lower case and keeps a quoted one as written ("REGION"
// and region are two names there); any other database compares names without
// regard to ASCII case, quoted or not. Empty for a token that is no name.
std::string SqlNameKey(const std::string& sql, const TSqlToken& token, TSqlDialect dialect);
// The key of a name written `name` without quotes (quoted: as quoted).
std::string SqlNameKey(const std::string& name, bool quoted, TSqlDialect dialect);
// Whether `name` reads, unquoted, as a name that is just those characters:
// an ASCII letter or '_', then ASCII letters, digits, '_' and '$'. Any other
// name is written in quotes.
bool SqlBareName(const std::string& name) noexcept;
// `name` in double quotes, a '"' in it doubled: the name every database
// reads as just those characters.
std::string SqlQuotedName(const std::string& name);
// `name` written as the database reads it as that very name: as it is
// where it reads so unquoted (SqlBareName, and in PostgreSQL no upper-case
// letter), else SqlQuotedName.
std::string SqlNameText(const std::string& name, TSqlDialect dialect);

// `text` as the program writes it right after a '(' of its own: a first word
// that opens a query there (WITH, SELECT, VALUES, TABLE), which a text that
// starts with a name can only mean as a name (a relation, an alias or a
// column so named), quoted as the database reads that name, so that the
// text reads after the '(' as it reads alone.
std::string SqlAfterParenthesis(const std::string& text, TSqlDialect dialect);

// Who reads the text a statement is given before its database does: the
// database's own library, or an ODBC driver that scans the text itself for
// its markers, statements and escapes.
enum class TSqlReader : uint8_t {
    SQLiteLibrary, // reads the text as the database does
    // SQLite's driver: its scan knows '...' and "..." only, so a quote, a
    // '?' or a ';' in a comment, a [...] or a `...` name reads to it as SQL
    // (and it rewrites "{fn ...}" there).
    SQLiteDriver,
    PostgreSQLDriver, // PostgreSQL's driver: it knows E'...' but not e'...'
    OtherDriver,      // any other database's driver
};

// How the database behind a reader reads SQL text.
TSqlDialect SqlDialectOf(TSqlReader reader) noexcept;

// Whether the database behind `reader` acts on the comment: an optimizer
// hint ("/*+ ... */") for a database that may read one (PostgreSQL's hint
// extension, and any other but SQLite), or a comment some databases run as
// SQL ("/*! ... */", neither SQLite nor PostgreSQL). SQLite acts on none.
bool SqlCommentActs(const std::string& sql, const TSqlToken& token,
                    TSqlReader reader = TSqlReader::OtherDriver) noexcept;

// The quote or block comment the text ends inside of, if any: the last
// token, with Unclosed set. False when every quote and comment closes.
bool SqlUnclosedEnd(const std::string& sql, TSqlDialect dialect, TSqlToken& token);
// Whether the database refuses a text that ends inside `token` (an unclosed
// token): every database refuses an open quote, PostgreSQL an open comment
// as well; SQLite reads a comment that never closes as one to the end.
bool SqlRefusesUnclosed(TSqlDialect dialect, const TSqlToken& token) noexcept;
// What is never closed, for a message: "the comment \"/* the end\"" (its
// first 40 characters, then "..."), "the text ...", "the quoted name ...".
std::string SqlUnclosedText(const std::string& sql, const TSqlToken& token);

// The SQL text with every ":name" marker replaced by '?', and the names in
// order of appearance (a name used twice appears twice). Markers inside
// literals, quoted names and comments are left alone; nothing else changes.
std::string ParseSqlParams(const std::string& sql, std::vector<std::string>& names,
                           TSqlDialect dialect = TSqlDialect::Default);

// The text a statement is given for `sql`, so that its reader reads it as
// the database reads the query: the markers replaced as ParseSqlParams does,
// and every comment made blanks of its length but for one the database acts
// on (SqlCommentActs), so that a driver that reads no comments (one that
// counts markers or statements itself) finds no quote, marker or statement
// in one. For SQLite's driver a [...] or `...` name that holds anything but
// letters, digits, '_' and blanks is written "..." (a '"' in it doubled),
// the one quote of names its scan knows; for PostgreSQL's, e'...' is written
// E'...'. Nothing else changes.
std::string SqlDriverText(const std::string& sql, std::vector<std::string>& names, TSqlReader reader);
// The same for the driver of a database of the dialect: PostgreSQL's, or
// another database's.
std::string SqlDriverText(const std::string& sql, std::vector<std::string>& names,
                          TSqlDialect dialect = TSqlDialect::Default);

} // namespace vcl
