// The batch program's command line: a small option parser in the manner of
// getopt, driven by an option string ("L:U:P:": each letter an option, a
// ':' after it when the option takes a value).
//
// Arguments are read from the process command line (vcl::ParamStr). An
// argument that follows an option taking a value is that value, unchanged,
// whatever it looks like. Any other argument is upper-cased, loses one
// leading '-' and is compared with the option letters; tokens of more than
// one character are ignored. A letter that is not one of this parser's
// options is another parser's option over the same command line (the
// program's own or a rule-file parameter's), and the argument after it is
// that option's value: skipped here, never taken for an option. A switch
// stores the text "switched". The parser raises nothing.
#pragma once

#include <string>
#include <vector>

class TCmdLineParser {
public:
    explicit TCmdLineParser(const std::string& optionString);
    virtual ~TCmdLineParser() = default;

    // The position of the token's letter among the option letters (the ':'
    // characters do not count); -1 when the token is not one option letter.
    int IndexOf(const std::string& token) const;
    bool IsSwitch(const std::string& token) const;
    bool TakesValue(const std::string& token) const;
    // The stored value of a letter (any case); empty when the letter is no
    // option or was not given.
    std::string GetOption(const std::string& letter) const;

    const std::string& OptionString() const noexcept { return OptionString_; }
    const std::vector<std::string>& OptionValues() const noexcept { return OptionValues_; }
    // False when the arguments end with an option still waiting for its value.
    bool Complete = true;

private:
    // The position of the matching character in the option string, or npos.
    size_t find(const std::string& token) const;

    std::string OptionString_;
    std::vector<std::string> OptionValues_;
};

// The program's own options: -l <log file>, -u <user name>, -p <password>,
// and the rule file as the last argument.
class TCmdLineParams : public TCmdLineParser {
public:
    TCmdLineParams();

    // Empty unless Complete. Complete also needs at least one argument.
    std::string RuleFile;
    std::string LogFileName;
    std::string UserName;
    std::string Password;
};
