// The XML dataset reader over arbitrary bytes: the component opens them (the
// first byte switches strict attribute checking on or off) and every field
// of every row is read; the row reader then reads the same bytes in pieces
// of another size, and must find the same field names and rows.
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/units.h"
#include "platform/streams/stream.h"
#include "xmldataset/package.h"
#include "xmldataset/sax_reader.h"
#include "xmldataset/xml_dataset.h"

namespace {

// Reads a stream of its own instead of a file.
class MemoryXMLDataSet : public TQuorvelXMLDataSet {
    VCL_CLASS(MemoryXMLDataSet, TQuorvelXMLDataSet)
public:
    explicit MemoryXMLDataSet(vcl::TStream* stream) : TQuorvelXMLDataSet(nullptr) {
        set_input_stream(stream);
    }
};

class TextSource : public pelinorix::io::interfaces::CopylessSource {
public:
    TextSource(const std::string& text, size_t chunk) : text_(text), chunk_(chunk) {}
    int read(const char*& data) override {
        const size_t n = std::min(chunk_, text_.size() - pos_);
        if (n) data = text_.data() + pos_;
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    const std::string& text_;
    size_t chunk_;
    size_t pos_ = 0;
};

constexpr int kMaxRows = 5000;

struct Reading {
    std::vector<std::string> names;
    std::vector<std::vector<std::pair<int32_t, std::string>>> rows;
    bool failed = false;
    bool operator==(const Reading&) const = default;
};

Reading read_rows(const std::string& text, size_t chunk) {
    using pelinorix::xml::db::SAXReader;
    Reading r;
    TextSource source(text, chunk);
    try {
        SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
        reader.fill(SAXReader::definitions);
        r.names.resize(reader.state().names.size());
        for (const auto& [name, number] : reader.state().names)
            r.names.at(static_cast<size_t>(number)) = name;
        while (static_cast<int>(r.rows.size()) < kMaxRows) {
            if (reader.rows_needed()) reader.fill(SAXReader::rows);
            const auto* row = reader.front();
            if (!row) break;
            std::vector<std::pair<int32_t, std::string>> values;
            row->for_each([&](int32_t k, const std::string& v) { values.emplace_back(k, v); });
            std::sort(values.begin(), values.end());
            r.rows.push_back(std::move(values));
            reader.pop_front();
        }
    } catch (const pelinorix::xml::sax::ParseException&) {
        r.failed = true;
    }
    return r;
}

void read_dataset(const std::string& text, bool doCheck) {
    vcl::TOwned<vcl::TStringStream> stream(vcl::Create<vcl::TStringStream>(text));
    vcl::TOwned<MemoryXMLDataSet> ds(vcl::Create<MemoryXMLDataSet>(stream.get()));
    try {
        ds->set_do_check(doCheck);
        ds->Open();
        for (int n = 0; !ds->Eof() && n < kMaxRows; ++n) {
            for (vcl::TField* f : *ds->Fields()) {
                try {
                    if (!f->IsNull()) f->AsString();
                } catch (const EXMLDataSetError& e) {
                    if (e.Code != 64) throw;
                }
            }
            ds->Next();
        }
    } catch (const vcl::Exception&) {
        // Malformed XML, strict attribute checks, and field definitions the
        // class library refuses (sizes, duplicate names) are errors, not
        // findings.
    }
}

} // namespace

TESSAFORM_FUZZ_TARGET(xml_dataset) {
    static vcl::TUnitsGuard units(Fenwyx::Units());
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    read_dataset(text, (data[0] & 1) != 0);
    const Reading a = read_rows(text, 128);
    const Reading b = read_rows(text, 1 + data[0] % 61);
    // A parse error may come before or after some rows, by piece size.
    if (!a.failed && !b.failed && !(a == b)) std::abort();
    return 0;
}
