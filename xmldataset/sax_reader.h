// The row reader: turns a document of the dataset XML format into field
// definitions and a queue of rows, reading only as much input as its caller
// needs (docs/formats/dataset-xml.md describes the format).
//
// Field definitions come from the first "Table" that starts before any
// "Data" (its direct "Field" children with a "name"), or, when the rows start
// first, from the names the first row carries (its attributes, then its field
// elements). Rows are the direct "row" children of the first "Data"; a
// field's value is the row attribute of its name and/or the direct text of
// the row's child element of its name (attribute first, element text
// appended). A field without either, or whose element has no text, is null.
// Whatever does not fit is ignored; malformed XML raises
// pelinorix::xml::sax::ParseException out of fill.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmldataset/io.h"
#include "xmldataset/sax_parser.h"

namespace pelinorix::xml::db {

// Field name to field number (0-based); its size is the number of fields.
using name2index_type = std::unordered_map<std::string, int32_t>;
// Attribute name to value.
using name2value_type = std::map<std::string, std::string>;

// One row: field number to value text. A field without an entry is null.
class row_type {
public:
    bool empty() const noexcept { return size_ == 0; }
    size_t size() const noexcept { return size_; }
    // The value of a field, or null when the row has none.
    const std::string* find(int32_t field) const;
    // The entry of a field, created empty when absent.
    std::string& entry(int32_t field);
    // Drops every entry (the storage is kept for the next row).
    void clear() noexcept;
    // Moves each entry to map[field] (entries whose field is outside the map
    // or maps to a negative number are dropped).
    void rekey(const std::vector<int32_t>& map);

    template <class F> void for_each(F&& f) const {
        for (size_t i = 0; i < size_; ++i) f(entries_[i].first, entries_[i].second);
    }

private:
    // Rows are scanned while small; larger ones keep an index.
    static constexpr size_t kScanLimit = 16;
    size_t slot(int32_t field) const;
    void index_all();

    std::vector<std::pair<int32_t, std::string>> entries_; // [0, size_) in use, the rest spare
    size_t size_ = 0;
    std::unordered_map<int32_t, size_t> index_; // only once size_ > kScanLimit
};

// What has been read. Modes: 0 nothing decided, 1 definitions complete
// (the "Table" ended, or names were bound), 2 the rows started without
// definitions (the first row defines the fields), 3 rows are being read.
struct SAXHandlerState {
    uint8_t mode = 0;
    int32_t depth = -1; // the document element has depth 1
    int32_t table_depth = -1;
    int32_t data_depth = -1;
    bool in_row = false;
    int32_t field_number = -1; // the field whose element is open in the row
    row_type current_row;
    name2index_type names;
    std::map<int32_t, name2value_type> attributes; // of fields defined by "Field"
    std::deque<row_type> queue;
    // Rows taken off the queue, kept so that their storage serves again.
    std::vector<row_type> spare_rows;
};

class SAXHandler : public pelinorix::xml::sax::ContentHandlerWithoutNSWithoutDTD {
public:
    explicit SAXHandler(SAXHandlerState& state) : state_(state) {}
    void startDocument() override;
    void startElement(const std::string& name,
                      const std::vector<pelinorix::xml::sax::AttrWithoutDTD>& attributes) override;
    void endElement(const std::string& name) override;
    void characters(const char* text, int length) override;

    // The names were replaced from outside.
    void names_replaced();

private:
    int32_t number_of(const std::string& name, bool define);

    SAXHandlerState& state_;
    // Number to name, so that the field after the last one found is tried
    // first: rows name their fields in the same order.
    std::vector<std::string> by_number_;
    int32_t last_found_ = -1;
};

class SAXReader {
public:
    enum fill_mode { definitions, rows };

    // The source is lent (its owner keeps it alive while the reader lives);
    // the parser is made by `createParser` for the reader's handler.
    SAXReader(pelinorix::xml::sax::parser_factory createParser,
              pelinorix::io::interfaces::CopylessSource* source);
    ~SAXReader();
    SAXReader(const SAXReader&) = delete;
    SAXReader& operator=(const SAXReader&) = delete;

    // Definition mode reads until the definitions are complete (or the
    // input ends); row mode until at least one row is queued (or the input
    // ends). Reaching the end of the input ends the parser, which may raise
    // the errors expat finds only there. Raises ParseException.
    void fill(fill_mode mode);
    // Binds the reader to names given from outside: its own definitions are
    // dropped (a "Table" still to come is ignored) and the rows read so far,
    // the one being read included, are re-keyed by name; values under names
    // the table lacks are dropped.
    void bind_names(const name2index_type& table);

    bool definitions_pending() const noexcept { return definitions_pending_; }
    bool rows_needed() const noexcept { return rows_needed_; }
    bool parser_exists() const noexcept { return parser_ != nullptr; }
    const SAXHandlerState& state() const noexcept { return state_; }
    // The front of the queue, or null.
    const row_type* front() const noexcept { return state_.queue.empty() ? nullptr : &state_.queue.front(); }
    // Removes the front row; rows are needed again once the queue is empty
    // while the input goes on.
    void pop_front();

private:
    pelinorix::io::interfaces::CopylessSource* source_;
    SAXHandlerState state_;
    SAXHandler handler_;
    std::unique_ptr<pelinorix::io::interfaces::Eater> parser_;
    int last_length_ = -1; // -1 until a chunk was taken
    bool definitions_pending_ = true;
    bool rows_needed_ = true;
};

} // namespace pelinorix::xml::db
