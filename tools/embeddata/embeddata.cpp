// Builds the table of forms and bitmaps that the component library carries
// and writes it as a C++ source.
//
//   embeddata <output.cpp> <NAME>=<kind>[:<file>]...
//
// Kinds, each entry stored under NAME in the order given:
//   form     a form description in the text form, stored as it is (plain
//            bytes); it must convert to a binary component stream.
//   resform  the same description converted to a binary component stream
//            behind a resource header (0xFF, type 10, NAME in upper case,
//            flags 0x1030, the data size) and stored as base64 text.
//   bmp      a BMP file, stored as it is; it must start with "BM".
//   empty    no data (the class has no description of its own).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/streams/stream.h"
#include "platform/textform/textform.h"

namespace {

struct Entry {
    std::string name;
    int encoding = 0;
    std::string data;
    bool empty = false;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text_to_binary(const std::string& text, const std::string& where) {
    vcl::TStringStream in(text), out;
    try {
        vcl::ObjectTextToBinary(&in, &out);
    } catch (const vcl::Exception& e) {
        fail(where, e.Message());
    }
    return out.DataString();
}

void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string resource_image(const std::string& name, const std::string& data) {
    std::string image("\xFF", 1);
    put_le(image, 10, 2);
    for (char c : name) image += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    image += '\0';
    put_le(image, 0x1030, 2);
    put_le(image, static_cast<uint32_t>(data.size()), 4);
    return image + data;
}

std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        // Line breaks, as data kept as text have them; the decoder skips them.
        if (out.size() % 65 == 64) out += '\n';
    }
    return out;
}

Entry parse(const std::string& arg) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) fail(arg, "expected NAME=kind[:file]");
    Entry e;
    e.name = arg.substr(0, eq);
    const std::string spec = arg.substr(eq + 1);
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::string file = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    if (kind == "empty") {
        e.empty = true;
        return e;
    }
    if (file.empty()) fail(arg, "no file");
    const std::string bytes = read_file(file);
    if (kind == "form") {
        text_to_binary(bytes, file);
        e.data = bytes;
    } else if (kind == "resform") {
        e.data = base64(resource_image(e.name, text_to_binary(bytes, file)));
        e.encoding = 1;
    } else if (kind == "bmp") {
        if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') fail(file, "not a BMP file");
        e.data = bytes;
    } else {
        fail(arg, "unknown kind '" + kind + "'");
    }
    return e;
}

void write(const std::string& path, const std::vector<Entry>& entries) {
    std::ostringstream s;
    s << "// Made by tools/embeddata from components/foundation/embedded/.\n"
         "#include \"components/foundation/embedded_data.h\"\n\n"
         "namespace Quorvelutils {\n\nnamespace {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].empty) continue;
        s << "const unsigned char data_" << i << "[] = {";
        const std::string& d = entries[i].data;
        for (size_t k = 0; k < d.size(); ++k) {
            if (k % 16 == 0) s << "\n   ";
            char hex[8];
            std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<uint8_t>(d[k]));
            s << hex;
        }
        s << "\n};\n";
    }
    s << "} // namespace\n\nconst embedded_data_t embedded_data[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        s << "    {\"" << e.name << "\", " << e.encoding << ", "
          << (e.empty ? std::string("nullptr") : "data_" + std::to_string(i)) << ", " << e.data.size() << "},\n";
    }
    s << "    {nullptr, 0, nullptr, 0},\n};\n\n} // namespace Quorvelutils\n";
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << s.str();
        if (!out.flush()) fail(tmp, "cannot be written");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) fail(path, "cannot be written");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: embeddata <output.cpp> <NAME>=<kind>[:<file>]...\n";
        return 2;
    }
    try {
        std::vector<Entry> entries;
        for (int i = 2; i < argc; ++i) entries.push_back(parse(argv[i]));
        write(argv[1], entries);
    } catch (const std::exception& e) {
        std::cerr << "embeddata: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
