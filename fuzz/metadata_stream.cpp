// Component metadata streams (text or binary) from arbitrary bytes: read into
// a fresh owner as they are, and into a given cube with unknown properties
// ignored. A tree that reads is written again, and what that writes must read
// back and write the same bytes once more. Input that starts like the
// metadata block of a cube file ("QCMD") goes through the block reader into a
// micro-cube container instead, and a whole cube file ("YM\r\n") is loaded
// by a container, its stored design checked against the file's cube.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "components/cube/quorvel_cube.h"
#include "components/storage/meta_block.h"
#include "components/storage/meta_stream.h"
#include "components/storage/micro_cube.h"
#include "platform/classes/component.h"

namespace {

using namespace Quorvelutils;

// Every class-library and component error is a refusal of the input.
vcl::TObject* read_tree(const std::string& data, vcl::TComponent* owner, vcl::TObject* root,
                        bool ignore_unknown) {
    try {
        vcl::TStringStream in(data);
        TQuorvelMetaReader reader(&in, owner);
        reader.ignore_unknown_properties = ignore_unknown;
        return reader.ReadObject(root);
    } catch (const vcl::Exception&) {
        return nullptr;
    }
}

std::string write_tree(vcl::TObject* object) {
    TQuorvelMetaWriter writer(true);
    writer.WriteObject(object);
    vcl::TStringStream out;
    writer.DumpInto(&out);
    return out.DataString();
}

// What the writer wrote is the reader's own format: it must read, and write
// the same again.
void check_round_trip(vcl::TObject* tree) {
    std::string first;
    try {
        first = write_tree(tree);
    } catch (const vcl::Exception&) {
        // A tree read from a file can hold values the writer refuses (an
        // enumeration out of range set through a typed integer).
        return;
    }
    vcl::TComponent owner;
    vcl::TObject* again = read_tree(first, &owner, nullptr, false);
    if (!again) std::abort();
    const std::string second = write_tree(again);
    vcl::TComponent owner2;
    vcl::TObject* third = read_tree(second, &owner2, nullptr, false);
    if (!third || write_tree(third) != second) std::abort();
}

void read_block(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(nullptr));
    try {
        CMetaReader(micro.get()).read(raw, static_cast<uint32_t>(bytes.size()));
    } catch (const vcl::Exception&) {
    }
}

void load_cube_file(const std::string& bytes) {
    vcl::TStringStream in(bytes);
    vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(nullptr));
    // Within a fuzzer's memory, as a program loading a template would be.
    micro->ReadLimits.metadata_bytes = 16 << 20;
    micro->ReadLimits.inflated_bytes = 64 << 20;
    micro->SetRecordLimit(1 << 20, "");
    try {
        micro->LoadCube(&in);
    } catch (const vcl::Exception&) {
    }
}

} // namespace

TESSAFORM_FUZZ_TARGET(metadata_stream) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 4 && std::memcmp(data, MetaBlockSignature, 4) == 0) {
        read_block(bytes);
        return 0;
    }
    if (size >= 4 && std::memcmp(data, "YM\r\n", 4) == 0) {
        load_cube_file(bytes);
        return 0;
    }
    {
        vcl::TComponent owner;
        if (vcl::TObject* tree = read_tree(bytes, &owner, nullptr, false)) check_round_trip(tree);
    }
    {
        vcl::TOwned<Quorvelcube::TQuorvelCube> cube(vcl::Create<Quorvelcube::TQuorvelCube>(nullptr));
        vcl::TComponent owner;
        read_tree(bytes, &owner, cube.get(), true);
    }
    return 0;
}
