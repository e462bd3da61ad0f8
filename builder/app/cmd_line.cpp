/*
 * Reads the process's arguments in one pass from left to right, in the constructor, and answers
 * lookups by letter afterwards. The option string fixes one value slot per letter; a letter's
 * position gives its slot, and the character after it tells a switch from an option with a value.
 * TCmdLineParams runs that pass with its own option string, then copies the values out.
 */
#include "builder/app/cmd_line.h"

#include "platform/os/params.h"
#include "platform/sysutils/strutils.h"

// With "L:U:P:" and the arguments -l a.log rules.xml, the first selects slot 0, a.log fills it,
// and rules.xml is ignored as longer than one character.
TCmdLineParser::TCmdLineParser(const std::string& optionString) : OptionString_(optionString) {
    for (char c : OptionString_)
        if (c != ':') OptionValues_.emplace_back();
    int pending = -1;
    bool othersValue = false;
    const int count = vcl::ParamCount();
    for (int i = 1; i <= count; ++i) {
        std::string arg = vcl::ParamStr(i);
        if (pending >= 0) {
            OptionValues_[static_cast<size_t>(pending)] = std::move(arg);
            pending = -1;
            continue;
        }
        if (othersValue) {
            othersValue = false;
            continue;
        }
        std::string token = vcl::AnsiUpperCase(arg);
        if (!token.empty() && token[0] == '-') token.erase(0, 1);
        if (IsSwitch(token))
            OptionValues_[static_cast<size_t>(IndexOf(token))] = "switched";
        else if (TakesValue(token))
            pending = IndexOf(token);
        else if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z')
            othersValue = true;
    }
    Complete = pending < 0;
}

size_t TCmdLineParser::find(const std::string& token) const {
    // A ':' would be found here as well, so the callers reject it themselves.
    if (token.size() != 1) return std::string::npos;
    return OptionString_.find(token[0]);
}

int TCmdLineParser::IndexOf(const std::string& token) const {
    const size_t at = find(token);
    if (at == std::string::npos || token[0] == ':') return -1;
    int index = 0;
    // In "L:U:P:" the P is at 4 with two colons before it, so its index is 2.
    for (size_t i = 0; i < at; ++i)
        if (OptionString_[i] != ':') ++index;
    return index;
}

bool TCmdLineParser::IsSwitch(const std::string& token) const {
    const size_t at = find(token);
    if (at == std::string::npos || token[0] == ':') return false;
    return at + 1 >= OptionString_.size() || OptionString_[at + 1] != ':';
}

bool TCmdLineParser::TakesValue(const std::string& token) const {
    const size_t at = find(token);
    if (at == std::string::npos || token[0] == ':') return false;
    return at + 1 < OptionString_.size() && OptionString_[at + 1] == ':';
}

std::string TCmdLineParser::GetOption(const std::string& letter) const {
    const int index = IndexOf(vcl::AnsiUpperCase(letter));
    return index < 0 ? std::string() : OptionValues_[static_cast<size_t>(index)];
}

TCmdLineParams::TCmdLineParams() : TCmdLineParser("L:U:P:") {
    // Without arguments the base constructor leaves Complete true, so it is cleared here.
    if (vcl::ParamCount() == 0) Complete = false;
    if (!Complete) return;
    LogFileName = GetOption("L");
    UserName = GetOption("U");
    Password = GetOption("P");
    RuleFile = vcl::ParamStr(vcl::ParamCount());
}
