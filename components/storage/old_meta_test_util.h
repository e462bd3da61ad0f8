// Writes metadata of the old layout (blocks of version 1001 or lower) from a
// tree description, for the converter's tests, its fuzz seeds and the
// sample old cube file of tools/cubedump. See meta_converter.h for the
// layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/micro_writer.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"

namespace Quorvelutils::testing {

// Node data, value by value, in the value encoding of component streams.
class OldData {
public:
    OldData() : writer_(&stream_, 16) {}

    OldData& integer(int32_t value) {
        writer_.WriteInteger(value);
        return *this;
    }
    OldData& string(std::string_view value) {
        writer_.WriteString(value);
        return *this;
    }
    OldData& prop(std::string_view name, std::string_view value) {
        writer_.WriteStr(name);
        writer_.WriteString(value);
        return *this;
    }
    OldData& prop(std::string_view name, int32_t value) {
        writer_.WriteStr(name);
        writer_.WriteInteger(value);
        return *this;
    }
    OldData& ident(std::string_view name, std::string_view value) {
        writer_.WriteStr(name);
        writer_.WriteIdent(value);
        return *this;
    }
    // A collection property: one item per entry, each a list of string
    // properties, a value starting with '@' written as an identifier.
    OldData& collection(std::string_view name,
                        const std::vector<std::vector<std::pair<std::string, std::string>>>& items) {
        writer_.WriteStr(name);
        writer_.WriteValue(vcl::vaCollection);
        for (const auto& item : items) {
            writer_.WriteListBegin();
            for (const auto& [key, value] : item) {
                writer_.WriteStr(key);
                if (!value.empty() && value[0] == '@')
                    writer_.WriteIdent(value.substr(1));
                else
                    writer_.WriteString(value);
            }
            writer_.WriteListEnd();
        }
        writer_.WriteListEnd();
        return *this;
    }
    // A list value of strings (an old calculation context).
    OldData& strings(const std::vector<std::string>& lines) {
        writer_.WriteListBegin();
        for (const std::string& line : lines) writer_.WriteString(line);
        writer_.WriteListEnd();
        return *this;
    }
    // The end of a property list.
    OldData& end() {
        writer_.WriteListEnd();
        return *this;
    }
    OldData& raw(std::string_view bytes) {
        writer_.Write(bytes.data(), int64_t(bytes.size()));
        return *this;
    }
    std::string bytes() {
        writer_.FlushBuffer();
        return stream_.DataString();
    }

private:
    vcl::TStringStream stream_;
    vcl::TWriter writer_;
};

struct OldNode {
    std::string cls;
    std::string name; // stored only above version 1000
    std::string data;
    std::vector<OldNode> children;
    // Written in place of the true data size and child count.
    std::optional<int32_t> data_size;
    std::optional<int32_t> child_count;
};

inline void write_old_node(vcl::TWriter& w, const OldNode& node, int32_t version) {
    w.WriteString(node.cls);
    if (version > 1000) w.WriteString(node.name);
    w.WriteInteger(node.data_size.value_or(int32_t(node.data.size())));
    w.Write(node.data.data(), int64_t(node.data.size()));
    w.WriteInteger(node.child_count.value_or(int32_t(node.children.size())));
    for (const OldNode& child : node.children) write_old_node(w, child, version);
}

// The "cube object" chunk of the tree.
inline std::string old_chunk(const OldNode& root, int32_t version) {
    vcl::TStringStream stream;
    {
        vcl::TWriter w(&stream, 64);
        write_old_node(w, root, version);
    }
    return stream.DataString();
}

// The whole metadata block: "QCMD", the version, "info" and "cube object".
inline std::string old_block(const OldNode& root, int32_t version) {
    const std::string tree = old_chunk(root, version);
    vcl::TStringStream stream;
    {
        vcl::TWriter w(&stream, 64);
        w.Write("QCMD", 4);
        w.WriteInteger(version);
        w.WriteString("info");
        w.WriteInteger(1);
        w.WriteBoolean(false);
        w.WriteString("cube object");
        w.WriteInteger(int32_t(tree.size()));
        w.Write(tree.data(), int64_t(tree.size()));
    }
    return stream.DataString();
}

// A cube file of the engine cube whose metadata block is the old tree.
inline std::string old_cube_file(PXOLAP::HyperCube& cube, const OldNode& root, int32_t version) {
    struct Block : PXOLAP::MicroAttrWriter {
        std::string bytes;
        vorn::raw_ostream& write(vorn::raw_ostream& out) override {
            out.write(bytes.data(), bytes.size());
            return out;
        }
    } block;
    block.bytes = old_block(root, version);
    std::ostringstream file(std::ios::out | std::ios::binary);
    vorn::raw_basic_ostream<char> raw(&file);
    PXOLAP::MicroWriter(cube, 0).write(raw, &block);
    return file.str();
}

} // namespace Quorvelutils::testing
