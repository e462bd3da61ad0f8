/*
 * Reads connection strings into key and value pairs, writes pairs back in ODBC form, turns ADO
 * strings into ODBC ones and masks passwords. One scanner, scan, does the reading for both the
 * parsers and the masking: it hands its callback a Span with the decoded value and the raw
 * position of that value in the text. The parsers keep the decoded part, while masking uses the
 * positions so that the rest of the text stays as it was. Conversion parses by ADO rules, collects
 * renamed keys in a second list and formats that list.
 */
#include "platform/data/connstring.h"

#include <functional>

#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Works on the half-open range [b, e); a range of blanks only gives an empty string.
std::string trimmed(const std::string& s, size_t b, size_t e) {
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

struct Span {
    std::string key;
    std::string value;
    size_t value_begin; // the raw value text, quotes included
    size_t value_end;
};

// Calls pair once for each entry with a non-empty key, in text order. With ado false, quote
// characters are ordinary text and only '{' opens an enclosed value.
void scan(const std::string& s, bool ado, const std::function<void(const Span&)>& pair) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && (blank(s[i]) || s[i] == ';')) ++i;
        if (i >= n) break;
        size_t k = i;
        while (i < n && s[i] != '=' && s[i] != ';') ++i;
        Span span;
        span.key = trimmed(s, k, i);
        // A key that ends at ';' or at the end of the text has an empty raw range as well. The ';'
        // is left for the skip at the top of the loop.
        if (i >= n || s[i] == ';') {
            span.value_begin = span.value_end = i;
            if (!span.key.empty()) pair(span);
            continue;
        }
        ++i; // '='
        while (i < n && blank(s[i])) ++i;
        span.value_begin = i;
        const char open = i < n ? s[i] : '\0';
        const char close = open == '{' ? '}' : open;
        if (open == '{' || (ado && (open == '"' || open == '\''))) {
            size_t j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (s[j] == close) {
                    // A doubled closing character does not end the value: {x}}y;z} decodes to
                    // x}y;z, with the ';' kept as text.
                    if (j + 1 < n && s[j + 1] == close) {
                        span.value += close;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                span.value += s[j++];
            }
            // For an unterminated value j equals n here, so the raw range reaches the end of the
            // text.
            i = j;
            while (i < n && s[i] != ';') ++i;
            // Whatever follows the closing quote belongs to the value's text.
            span.value_end = i;
            while (span.value_end > j && blank(s[span.value_end - 1])) --span.value_end;
        } else {
            while (i < n && s[i] != ';') ++i;
            span.value = trimmed(s, span.value_begin, i);
            span.value_end = i;
            while (span.value_end > span.value_begin && blank(s[span.value_end - 1])) --span.value_end;
        }
        if (!span.key.empty()) pair(span);
    }
}

std::vector<TConnectionStringPair> parse(const std::string& text, bool ado) {
    std::vector<TConnectionStringPair> out;
    scan(text, ado, [&](const Span& s) { out.push_back({s.key, s.value}); });
    return out;
}

} // namespace

std::vector<TConnectionStringPair> ParseOdbcConnectionString(const std::string& text) {
    return parse(text, false);
}

std::vector<TConnectionStringPair> ParseAdoConnectionString(const std::string& text) {
    return parse(text, true);
}

// Only '}' is doubled, because scan gives a '{' inside braces no meaning: x}y{ becomes {x}}y{},
// which reads back as x}y{.
std::string QuoteOdbcValue(const std::string& value) {
    const bool needs = value.find_first_of(";{}") != std::string::npos ||
                       (!value.empty() && (blank(value.front()) || blank(value.back())));
    if (!needs) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string FormatOdbcConnectionString(const std::vector<TConnectionStringPair>& pairs) {
    std::string out;
    for (const auto& p : pairs) {
        if (!out.empty()) out += ';';
        out += p.Key;
        out += '=';
        out += QuoteOdbcValue(p.Value);
    }
    return out;
}

std::string FindConnectionStringValue(const std::vector<TConnectionStringPair>& pairs,
                                      const std::string& key) {
    for (const auto& p : pairs)
        if (SameText(p.Key, key)) return p.Value;
    return {};
}

// Existing pairs keep their place and the spelling of their key.
void SetConnectionStringValue(std::vector<TConnectionStringPair>& pairs, const std::string& key,
                              const std::string& value) {
    bool found = false;
    for (auto& p : pairs) {
        if (SameText(p.Key, key)) {
            p.Value = value;
            found = true;
        }
    }
    if (!found) pairs.push_back({key, value});
}

std::string AdoToOdbcConnectionString(const std::string& ado) {
    const auto pairs = ParseAdoConnectionString(ado);
    // Looked up before the loop, so a Driver that comes after Data Source still turns it into
    // Server.
    const bool has_driver = !FindConnectionStringValue(pairs, "Driver").empty();
    std::vector<TConnectionStringPair> out;
    // Keeps one entry per key, and the last value wins: User=a;User ID=b yields the single pair
    // UID=b.
    auto put = [&](const std::string& key, const std::string& value) {
        SetConnectionStringValue(out, key, value);
    };
    for (const auto& p : pairs) {
        const std::string& k = p.Key;
        if (SameText(k, "Provider") || SameText(k, "Persist Security Info") || SameText(k, "Mode") ||
            SameText(k, "Prompt")) {
            continue;
        } else if (SameText(k, "User ID") || SameText(k, "User")) {
            put("UID", p.Value);
        } else if (SameText(k, "Password")) {
            put("PWD", p.Value);
        } else if (SameText(k, "Data Source")) {
            put(has_driver ? "Server" : "DSN", p.Value);
        } else if (SameText(k, "Initial Catalog")) {
            put("Database", p.Value);
        } else if (SameText(k, "Extended Properties")) {
            // The ADO parse has already removed the outer quotes, so inner braces are read here:
            // PWD={a;b} arrives as a;b and is braced again when formatted.
            for (const auto& e : ParseOdbcConnectionString(p.Value)) put(e.Key, e.Value);
        } else {
            put(k, p.Value);
        }
    }
    return FormatOdbcConnectionString(out);
}

bool IsSecretConnectionKey(const std::string& key) {
    return SameText(key, "PWD") || SameText(key, "Password");
}

std::string MaskConnectionString(const std::string& text) {
    std::string out;
    size_t copied = 0;
    // The variable copied marks the end of the last replaced value, so the text between two
    // passwords goes through unchanged. In Pwd=secret;Port=1 the raw range is 4 to 10, which gives
    // Pwd=***;Port=1.
    scan(text, true, [&](const Span& s) {
        if (!IsSecretConnectionKey(s.key)) return;
        out.append(text, copied, s.value_begin - copied);
        out += "***";
        copied = s.value_end;
    });
    out.append(text, copied, std::string::npos);
    return out;
}

} // namespace vcl
