// Builds the localised message blocks of the component library from text
// files and writes them as a C++ source of base64 texts.
//
//   msgblocks <output.cpp> <CODE>=<file.txt>...
//
// A text file holds one entry per line, "key=text", split at the first '=':
// a message name (TXT_G_DIM_TOTAL), "@" and a term (@&Open), or "." and a
// context path (.frmSearchDimValue.Caption). In the text, \n and \t stand
// for a line break and a tab, and a doubled backslash for one backslash.
// Empty lines and lines starting with '#' are skipped. Texts are UTF-8.
//
// A block is "ML\r\n", the two-letter code padded with NULs, a reserved 0,
// the entry count and the size of the entry area (32-bit little-endian),
// then the area: each key ("#" + name, "@" + term, "." + path) and its text,
// NUL-terminated. It is stored gzip-compressed and base64-encoded.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Language {
    std::string code;
    std::string file;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        const size_t n = c < 0x80             ? 0
                         : (c & 0xE0) == 0xC0 ? 1
                         : (c & 0xF0) == 0xE0 ? 2
                         : (c & 0xF8) == 0xF0 ? 3
                                              : SIZE_MAX;
        if (n == SIZE_MAX || s.size() - i - 1 < n) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

std::string unescape(const std::string& text, const std::string& where) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) fail(where, "a backslash ends the text");
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            fail(where, std::string("unknown escape \\") + text[i]);
        }
    }
    return out;
}

bool is_message_name(const std::string& key) {
    if (key.empty() || !(key[0] == '_' || (key[0] >= 'A' && key[0] <= 'Z'))) return false;
    for (char c : key)
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The block of one language file.
std::string build_block(const Language& lang) {
    std::ifstream in(lang.file, std::ios::binary);
    if (!in) fail(lang.file, "cannot open");
    std::string area;
    uint32_t count = 0;
    std::set<std::string> keys;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = lang.file + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!valid_utf8(line)) fail(where, "not UTF-8");
        const size_t eq = line.find('=');
        if (eq == std::string::npos) fail(where, "no '=' between key and text");
        std::string key = line.substr(0, eq);
        const std::string text = unescape(line.substr(eq + 1), where);
        if (key.size() > 1 && (key[0] == '@' || key[0] == '.')) {
            // a term or a context path, stored as it is
        } else if (is_message_name(key)) {
            key = "#" + key;
        } else {
            fail(where, "bad key '" + key + "'");
        }
        if (!keys.insert(key).second) fail(where, "key '" + key + "' given twice");
        area += key;
        area += '\0';
        area += text;
        area += '\0';
        ++count;
    }
    if (count > 65535 || area.size() > 16777215) fail(lang.file, "too many or too long messages");
    std::string block = "ML\r\n";
    block += lang.code;
    block.append(4 - lang.code.size(), '\0');
    put_le32(block, 0);
    put_le32(block, count);
    put_le32(block, static_cast<uint32_t>(area.size()));
    return block + area;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string base64(const std::string& data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v =
            uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
        for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
    }
    if (i < data.size()) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string source_file(const std::vector<Language>& langs) {
    std::ostringstream out;
    out << "// Generated by tools/msgblocks from components/foundation/messages; do not edit.\n"
           "#include \"components/foundation/builtin_messages.h\"\n\n"
           "namespace Quorvelcube {\n\nnamespace {\n\n";
    for (size_t n = 0; n < langs.size(); ++n) {
        const std::string text = base64(gzip(build_block(langs[n])));
        out << "const char block_" << langs[n].code << "[] =";
        for (size_t i = 0; i < text.size(); i += 96) out << "\n    \"" << text.substr(i, 96) << "\"";
        out << ";\n\n";
    }
    out << "} // namespace\n\nconst TInternalLocMsgSource QuorvelCubeMessageSource[] = {\n";
    for (const Language& l : langs)
        out << "    {{'" << l.code[0] << "', '" << l.code[1] << "', 0, 0}, 0, block_" << l.code << "},\n";
    out << "    {{0, 0, 0, 0}, 0, nullptr},\n};\n\n} // namespace Quorvelcube\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: msgblocks <output.cpp> <CODE>=<file.txt>...\n";
        return 2;
    }
    try {
        std::vector<Language> langs;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            if (eq != 2 || arg[0] < 'A' || arg[0] > 'Z' || arg[1] < 'A' || arg[1] > 'Z')
                fail(arg, "expected a two-letter upper-case code, '=' and a file");
            langs.push_back({arg.substr(0, 2), arg.substr(3)});
        }
        const std::string text = source_file(langs);
        const std::string output = argv[1];
        const std::string temp = output + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) fail(temp, "cannot write");
        }
        if (std::rename(temp.c_str(), output.c_str()) != 0) fail(output, "cannot replace");
    } catch (const std::exception& e) {
        std::cerr << "msgblocks: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
