/*
 * Rewrites a chunk holding the old node tree as a component stream kept in memory. The constructor
 * runs a Conversion over the chunk twice: the first run gathers the stored object names and its
 * output is dropped, the second writes the result with generated names that avoid them. Within a
 * run, node() walks the tree recursively and hands a node's data to convert(), which picks a
 * routine by class name. That routine closes the property list it opened, and node() closes the
 * child list once the children are written.
 */
#include "components/storage/meta_converter.h"

#include <cstring>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "components/formula/quorvel_calc.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/storage_helper.h"
#include "platform/core/exceptions.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using namespace Quorvelcube;

namespace {

constexpr int ChunkReaderBuffer = 4096;
// A node stored under this name is written with an empty object name.
constexpr const char* EmptyName = "__empty__";
constexpr const char* ViewChartClient = "TQuorvelViewChartClient";
constexpr const char* GeneratedSeries = "quorvel_chart_generated_series";

struct rename_t {
    const char* from;
    const char* to;
};
constexpr rename_t AxisRenames[] = {{"HorizontalAxis", "OldHorizonAxis"}, {"VerticalAxis", "Old_VertAxis"}};
constexpr rename_t DepthRenames[] = {{"DepthAxis", "Bad__Prop"}};

[[noreturn]] void bad_old_data() {
    throw EOLAPCubeRead(ERR_METADATA_OLD_DATA);
}

// One run of the conversion over the whole chunk. With `stored` set it
// only collects the names the tree gives its objects (the output is thrown
// away); generated names then avoid them.
class Conversion {
public:
    Conversion(const std::string& chunk, int32_t version, const std::set<std::string>& reserved,
               std::set<std::string>* stored)
        : in_(chunk), reader_(&in_, ChunkReaderBuffer), version_(version), reserved_(reserved),
          stored_(stored) {}

    // The two lists closed after node() are the child lists of the two wrapper objects, whose
    // property lists were closed right after their headers.
    void run(vcl::TStream* output) {
        vcl::TWriter writer(output, ChunkReaderBuffer);
        w_ = &writer;
        const std::string cls = reader_.ReadString();
        const std::string name = version_ > 1000 ? reader_.ReadString() : std::string();
        writer.WriteSignature();
        header("TMetaDataObject", EmptyName);
        writer.WriteListEnd();
        header("TQuorvelMicroCube", EmptyName);
        writer.WriteListEnd();
        node(cls, name, 1);
        writer.WriteListEnd();
        writer.WriteListEnd();
        writer.FlushBuffer();
        w_ = nullptr;
    }

private:
    // The bytes of the chunk not read yet.
    int64_t left() { return in_.Size() - reader_.Position(); }
    // A child node takes at least its class name, object name, data size
    // and child count, two bytes each.
    int64_t smallest_node() const noexcept { return version_ > 1000 ? 8 : 6; }

    void node(const std::string& cls, const std::string& name, int depth) {
        // The root has depth 1, so 64 levels pass and the 65th is refused, which bounds the
        // recursion.
        if (depth > MaxOldMetaDepth) bad_old_data();
        const int32_t size = reader_.ReadInteger();
        // Checked before the string is allocated, so a size field alone cannot claim more memory
        // than the chunk has bytes.
        if (size < 0 || size > left()) bad_old_data();
        bool wrote = false;
        if (size > 0) {
            std::string data(size_t(size), '\0');
            reader_.Read(data.data(), size);
            wrote = convert(cls, name, data);
        }
        const int32_t children = reader_.ReadInteger();
        // With 80 bytes left and names stored, at most 80 / 8 = 10 children can follow.
        if (children < 0 || children > left() / smallest_node()) bad_old_data();
        for (int32_t i = 0; i < children; ++i) {
            const std::string child = reader_.ReadString();
            const std::string child_name = version_ > 1000 ? reader_.ReadString() : std::string();
            node(child, child_name, depth + 1);
        }
        // Closing a list for a node that wrote nothing would end the enclosing object too early.
        if (wrote) w_->WriteListEnd();
    }

    // Converts one node's data; true when it wrote an object (whose
    // property list it closed; its children follow).
    bool convert(const std::string& cls, const std::string& name, const std::string& data) {
        vcl::TStringStream stream(data);
        // Positions of this reader count from the start of the node data, so copy() and take() can
        // use them as offsets into `data`.
        vcl::TReader r(&stream, 1);
        if (cls == "TQuorvelCube") {
            cube(r, data, cls, name);
        } else if (cls == "TQuorvelSlice") {
            slice(r, data, cls, name);
        } else if (cls == "TQuorvelView" || cls == "TQuorvelViewTQuorvelChart" ||
                   cls == "TQuorvelViewTQuorvelGrid" || cls == "TQuorvelViewTQuorvelCubeLite") {
            return false;
        } else if (cls == "TQuorvelGrid") {
            grid(r, data, cls, name);
        } else if (cls == "TQuorvelChart" || cls == "TQuorvelChartBuilder") {
            return chart(r, data, name);
        } else {
            throw EOLAPCubeRead(ERR_METADATA_CNV_UNKNOWOBJ, {cls});
        }
        return true;
    }

    void cube(vcl::TReader& r, const std::string& data, const std::string& cls, const std::string& name) {
        header(cls, name);
        const int32_t version = r.ReadInteger();
        copy_list(r, data);
        if (version > 1000) {
            if (r.ReadString() == "CalcContext") {
                vcl::TOwned<TCalcContext> context(vcl::Create<TCalcContext>(nullptr, TFieldsChangeEvent()));
                context->Load(&r);
                w_->WriteStr("CalculateContext");
                context->Save(w_);
            }
            // The value is not used, but data that ends before it still raises a read error.
            if (version > 2002) r.ReadInteger();
        }
        w_->WriteListEnd();
    }

    void slice(vcl::TReader& r, const std::string& data, const std::string& cls, const std::string& name) {
        header(cls, name);
        const int32_t version = r.ReadInteger();
        copy_list(r, data);
        if (version > 1000) {
            const int32_t filter = r.ReadInteger();
            // A filter of 0 has neither size nor bytes after it.
            if (filter != 0) {
                const int32_t size = r.ReadInteger();
                const std::string bytes = take(r, data, size);
                vcl::TStringStream content;
                {
                    // The inner scope ends the writer, and so flushes it, before the raw bytes are
                    // appended. Filter 2 with the bytes 01 02 03 gives 02 02 01 02 03: the type
                    // byte of the integer, its value, then the data.
                    vcl::TWriter value(&content, 16);
                    value.WriteInteger(filter);
                }
                content.WriteBuffer(bytes.data(), int64_t(bytes.size()));
                w_->WriteStr("OldFilterData");
                write_binary(content.DataString());
            }
        }
        w_->WriteListEnd();
    }

    void grid(vcl::TReader& r, const std::string& data, const std::string& cls, const std::string& name) {
        header(cls, name);
        r.ReadInteger();
        copy_list(r, data);
        // The settings of the grid's old view go to its view.
        while (!r.EndOfList()) {
            // The prefix takes 5 of the 255 bytes allowed, so an old name of up to 250 bytes fits.
            // The value is copied as raw bytes.
            write_str("View." + r.ReadStr());
            const int64_t start = r.Position();
            TStorageHelper::SkipPropertyValue(&r);
            copy(data, start, r.Position());
        }
        r.ReadListEnd();
        w_->WriteListEnd();
    }

    // The two lists around the series become one property list of the view client, and the third
    // list belongs to the chart nested in it. The client's child list is left open for node(), so
    // children of the chart node follow the nested chart inside the client.
    bool chart(vcl::TReader& r, const std::string& data, const std::string& name) {
        // Returning before any output lets the children go to the enclosing object.
        if (r.ReadInteger() < 2000) return false;
        header(ViewChartClient, "");
        copy_list(r, data, AxisRenames);
        std::string series = r.ReadString();
        std::string series_data;
        if (!series.empty()) {
            // The match ignores case. The output position only grows within a run, so two charts
            // get different names.
            if (vcl::SameText(series, GeneratedSeries))
                series = "GENERATED_SERIES_" + std::to_string(w_->Position());
            // The size is read before take() starts, so take() measures the bytes that follow it.
            series_data = take(r, data, r.ReadInteger());
        }
        copy_list(r, data, AxisRenames);
        // Without a series name, or with a size of 0, neither the reference nor the series object
        // is written.
        if (!series_data.empty()) {
            w_->WriteStr("SrcSeries");
            if (series.size() > 255) bad_old_data();
            w_->WriteIdent(series);
        }
        w_->WriteListEnd();

        header("TQuorvelChart", name);
        copy_list(r, data, DepthRenames);
        w_->WriteListEnd();
        if (!series_data.empty()) {
            vcl::TStringStream stream(series_data);
            vcl::TReader s(&stream, 1);
            header(s.ReadString(), series);
            // The name stored with the series is dropped; the object must carry the name that
            // SrcSeries refers to.
            s.ReadString();
            copy_list(s, series_data);
            w_->WriteListEnd();
            w_->WriteListEnd();
        }
        // Ends the child list of the nested chart, not that of the client.
        w_->WriteListEnd();
        return true;
    }

    // The object header: no prefix flags, the class name, the output name.
    void header(const std::string& cls, const std::string& stored) {
        write_str(cls);
        write_str(output_name(cls, stored));
    }

    std::string output_name(const std::string& cls, const std::string& stored) {
        if (stored == EmptyName) return std::string();
        if (!stored.empty()) {
            if (stored_) stored_->insert(stored);
            return stored;
        }
        for (;;) {
            // The class name loses its first letter and gains a counter shared by all classes: a
            // cube and then a slice give QuorvelCube1 and QuorvelSlice2. A reserved name uses up
            // its number, so a stored QuorvelCube1 makes the cube QuorvelCube2.
            std::string name = cls.substr(1) + std::to_string(++counter_);
            if (!reserved_.count(name) && generated_.insert(name).second) return name;
        }
    }

    // Copies a property list up to its end marker (consumed, not written:
    // the output's list stays open). A property named exactly like the old
    // name of a rename pair is written under the new name, the first of
    // each pair in the list only.
    void copy_list(vcl::TReader& r, const std::string& data, std::span<const rename_t> renames = {}) {
        // The flags start afresh with each call, which is what limits a rename to the first match
        // per list.
        std::vector<bool> renamed(renames.size());
        while (!r.EndOfList()) {
            const int64_t start = r.Position();
            const std::string name = r.ReadStr();
            const int64_t value = r.Position();
            TStorageHelper::SkipPropertyValue(&r);
            size_t k = 0;
            while (k < renames.size() && !(name == renames[k].from && !renamed[k])) ++k;
            if (k < renames.size()) {
                renamed[k] = true;
                w_->WriteStr(renames[k].to);
                // Starts at the value, since the new name has already been written in place of the
                // old one.
                copy(data, value, r.Position());
            } else {
                copy(data, start, r.Position());
            }
        }
        r.ReadListEnd();
    }

    void copy(const std::string& data, int64_t from, int64_t to) { w_->Write(data.data() + from, to - from); }

    // The next `size` raw bytes of the node data.
    static std::string take(vcl::TReader& r, const std::string& data, int32_t size) {
        // The reader must stand in `data` itself, because the bytes left are worked out from its
        // position.
        if (size < 0 || size > int64_t(data.size()) - r.Position()) bad_old_data();
        std::string bytes(size_t(size), '\0');
        r.Read(bytes.data(), size);
        return bytes;
    }

    void write_str(const std::string& text) {
        if (text.size() > 255) bad_old_data();
        w_->WriteStr(text);
    }

    void write_binary(const std::string& bytes) {
        w_->WriteValue(vcl::vaBinary);
        const uint32_t size = uint32_t(bytes.size());
        // The length goes out low byte first: 5 bytes of content give 05 00 00 00.
        const unsigned char length[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                         uint8_t(size >> 24)};
        w_->Write(length, 4);
        w_->Write(bytes.data(), int64_t(bytes.size()));
    }

    // Must stay declared before reader_, which is built on its address.
    vcl::TStringStream in_;
    vcl::TReader reader_;
    vcl::TWriter* w_ = nullptr;
    int32_t version_;
    const std::set<std::string>& reserved_;
    std::set<std::string>* stored_;
    std::set<std::string> generated_;
    int32_t counter_ = 0;
};

} // namespace

TMetaDataConverter::TMetaDataConverter(vcl::TStream* source, int32_t version)
    : output_(vcl::Create<vcl::TMemoryStream>()), version_(version) {
    // A source positioned past its end gives an empty chunk, which then fails at the first read.
    std::string chunk(size_t(std::max<int64_t>(source->Size() - source->Position(), 0)), '\0');
    source->ReadBuffer(chunk.data(), int64_t(chunk.size()));
    try {
        // A first run finds the names the tree gives its objects, so that
        // the generated names of the second one differ from all of them.
        std::set<std::string> stored;
        {
            vcl::TStringStream scratch;
            // The empty set is a temporary that Conversion keeps by reference. It lives until the
            // end of this statement, so the run has to stay in the same expression.
            Conversion(chunk, version, {}, &stored).run(&scratch);
        }
        Conversion(chunk, version, stored, nullptr).run(output_.get());
    } catch (vcl::EReadError&) {
        // A value that is cut short or of the wrong kind ends up here, so callers see one error
        // for it.
        bad_old_data();
    }
    output_->SetPosition(0);
}

TMetaDataConverter::~TMetaDataConverter() = default;

} // namespace Quorvelutils
