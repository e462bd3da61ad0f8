/*
 * Builds field definitions and rows from parser events while pulling input chunk by chunk.
 * SAXReader::fill reads from the source and feeds the parser, whose events make SAXHandler update
 * the shared SAXHandlerState; fill watches that state's mode and queue to know when to stop.
 * Element depth decides what counts: with Data at depth 2, rows stand at 3 and field elements at
 * 4. Finished rows move into the queue, and pop_front hands their storage back through spare_rows.
 */
#include "xmldataset/sax_reader.h"

namespace pelinorix::xml::db {

namespace {

// Caps the emptied rows kept for reuse, so a long queue being drained does not hold on to its
// storage.
constexpr size_t kMaxSpareRows = 8;

} // namespace

// ---- row_type ----

size_t row_type::slot(int32_t field) const {
    if (size_ > kScanLimit) {
        const auto it = index_.find(field);
        return it == index_.end() ? size_ : it->second;
    }
    for (size_t i = 0; i < size_; ++i)
        if (entries_[i].first == field) return i;
    return size_;
}

const std::string* row_type::find(int32_t field) const {
    const size_t i = slot(field);
    return i < size_ ? &entries_[i].second : nullptr;
}

void row_type::index_all() {
    index_.clear();
    for (size_t i = 0; i < size_; ++i) index_.emplace(entries_[i].first, i);
}

std::string& row_type::entry(int32_t field) {
    const size_t i = slot(field);
    if (i < size_) return entries_[i].second;
    // Slots past size_ are leftovers of earlier rows and are reused before the vector grows.
    // Growth may move the entries, so a reference or pointer obtained earlier must not be kept
    // across this call.
    if (size_ == entries_.size()) entries_.emplace_back();
    auto& e = entries_[size_++];
    e.first = field;
    // A reused slot still holds an old row's text, to which characters would otherwise append.
    e.second.clear();
    // Entry 17 is the first past the scan limit and indexes the whole row at once; from entry 18
    // on only the new one is added.
    if (size_ == kScanLimit + 1)
        index_all();
    else if (size_ > kScanLimit + 1)
        index_.emplace(field, size_ - 1);
    return e.second;
}

void row_type::clear() noexcept {
    size_ = 0;
    index_.clear();
}

// Compacts in place. With entries 0:"1", 1:"2", 2:"3" and map {1, -1, 0}, the first becomes 1:"1",
// the second is dropped and the third moves up as 0:"3".
void row_type::rekey(const std::vector<int32_t>& map) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
        const int32_t from = entries_[i].first;
        const int32_t to =
            from >= 0 && static_cast<size_t>(from) < map.size() ? map[static_cast<size_t>(from)] : -1;
        if (to < 0) continue;
        // Swapping rather than overwriting keeps the dropped string's storage among the spare
        // slots.
        if (kept != i) std::swap(entries_[kept], entries_[i]);
        entries_[kept].first = to;
        ++kept;
    }
    size_ = kept;
    if (size_ > kScanLimit)
        index_all();
    else
        index_.clear();
}

// ---- SAXHandler ----

void SAXHandler::startDocument() {
    state_.depth = 0;
}

void SAXHandler::names_replaced() {
    by_number_.assign(state_.names.size(), std::string());
    for (const auto& [name, number] : state_.names)
        if (number >= 0 && static_cast<size_t>(number) < by_number_.size())
            by_number_[static_cast<size_t>(number)] = name;
    last_found_ = -1;
}

// Tries the number after the last hit before hashing. With fields A, B, C and a row naming A then
// C, A matches guess 0, while C misses at guess 1 and is found in the map as 2. An unknown name
// gives -1 unless `define` is set, when it takes the next number.
int32_t SAXHandler::number_of(const std::string& name, bool define) {
    const auto guess = static_cast<size_t>(last_found_ + 1);
    if (guess < by_number_.size() && by_number_[guess] == name)
        return last_found_ = static_cast<int32_t>(guess);
    auto& names = state_.names;
    const auto it = names.find(name);
    if (it != names.end()) return last_found_ = it->second;
    if (!define) return -1;
    const auto number = static_cast<int32_t>(names.size());
    names.emplace(name, number);
    if (static_cast<size_t>(number) == by_number_.size()) by_number_.push_back(name);
    return last_found_ = number;
}

namespace {

enum class Structure { none, table, field, data, row };

Structure structure_of(const std::string& name) {
    switch (name.size()) {
    case 3:
        return name == "row" ? Structure::row : Structure::none;
    case 4:
        return name == "Data" ? Structure::data : Structure::none;
    case 5:
        if (name == "Table") return Structure::table;
        if (name == "Field") return Structure::field;
        return Structure::none;
    default:
        return Structure::none;
    }
}

} // namespace

void SAXHandler::startElement(const std::string& name,
                              const std::vector<pelinorix::xml::sax::AttrWithoutDTD>& attributes) {
    SAXHandlerState& s = state_;
    ++s.depth;
    // Computed after the depth was raised, so it describes the element that is starting.
    const bool in_field_position = s.in_row && s.data_depth > 0 && s.depth == s.data_depth + 2;
    const Structure kind = structure_of(name);
    if (kind == Structure::table) {
        if (s.table_depth == -1 && s.data_depth == -1 && s.mode == 0) s.table_depth = s.depth;
    } else if (kind == Structure::field) {
        if (s.table_depth > 0 && s.depth == s.table_depth + 1) {
            const pelinorix::xml::sax::AttrWithoutDTD* nameAttr = nullptr;
            for (const auto& a : attributes)
                if (a.name == "name") {
                    nameAttr = &a;
                    break;
                }
            if (nameAttr) {
                const int32_t number = number_of(nameAttr->value, true);
                // Indexing creates the entry even when the Field has no other attributes. A
                // repeated Field lands on the same map, so later values replace earlier ones and
                // the rest stay.
                name2value_type& attrs = s.attributes[number];
                for (const auto& a : attributes)
                    if (&a != nameAttr) attrs[a.name] = a.value;
            }
        }
    } else if (kind == Structure::data) {
        if (s.table_depth == -1 && s.data_depth == -1 && s.mode != 3) {
            // Rows without a preceding Table: mode 2 lets the first row add names. After a
            // completed Table the mode stays 1 here, and unknown names are ignored.
            if (s.mode == 0) s.mode = 2;
            s.data_depth = s.depth;
        }
    } else if (kind == Structure::row) {
        if (s.data_depth > 0 && s.depth == s.data_depth + 1) {
            s.in_row = true;
            // Starts the guessing again at field 0 for this row.
            last_found_ = -1;
            for (const auto& a : attributes) {
                const int32_t number = number_of(a.name, s.mode == 2);
                // Assigning creates an entry even for an empty value, so B='' is empty text and
                // not null.
                if (number >= 0) s.current_row.entry(number) = a.value;
            }
        }
    } else if (in_field_position) {
        s.field_number = number_of(name, s.mode == 2);
        return;
    }
    // A structural element standing where field elements stand holds no
    // field's text.
    if (in_field_position) s.field_number = -1;
}

void SAXHandler::endElement(const std::string& name) {
    SAXHandlerState& s = state_;
    const Structure kind = structure_of(name);
    if (kind == Structure::table) {
        // Compared before the depth is lowered below, so a nested element of the same name does
        // not close the outer one.
        if (s.table_depth == s.depth) {
            s.mode = 1;
            s.table_depth = -1;
        }
    } else if (kind == Structure::data) {
        if (s.data_depth == s.depth) {
            s.mode = 3;
            s.data_depth = -1;
        }
    } else if (kind == Structure::row) {
        if (s.in_row && s.data_depth > 0 && s.depth == s.data_depth + 1) {
            // The end of the first row also completes the definitions in mode 2; later rows add no
            // names.
            s.mode = 3;
            s.queue.push_back(std::move(s.current_row));
            if (!s.spare_rows.empty()) {
                s.current_row = std::move(s.spare_rows.back());
                s.spare_rows.pop_back();
            } else {
                // The moved-from row still carries its old size_ over an emptied vector, so it has
                // to be replaced before further use.
                s.current_row = row_type();
            }
            s.current_row.clear();
            s.in_row = false;
        }
    }
    --s.depth;
}

void SAXHandler::characters(const char* text, int length) {
    SAXHandlerState& s = state_;
    // Only text directly inside a known field's element passes. In <A>1<i>2</i>3</A> the "2" is
    // one level too deep, giving "13".
    if (!s.in_row || s.data_depth <= 0 || s.depth != s.data_depth + 2 || s.field_number < 0) return;
    std::string& value = s.current_row.entry(s.field_number);
    if (length > 0) value.append(text, static_cast<size_t>(length));
}

// ---- SAXReader ----

SAXReader::SAXReader(pelinorix::xml::sax::parser_factory createParser,
                     pelinorix::io::interfaces::CopylessSource* source)
    : source_(source), handler_(state_), parser_(createParser(&handler_)) {}

// Members go in reverse order, so the parser is destroyed before the handler it points to.
SAXReader::~SAXReader() = default;

void SAXReader::fill(fill_mode mode) {
    const char* chunk = nullptr;
    if (mode == definitions) {
        definitions_pending_ = false;
        while (state_.mode == 0 || state_.mode == 2) {
            last_length_ = source_->read(chunk);
            if (last_length_ <= 0 || !parser_) break;
            parser_->eat(chunk, last_length_);
        }
        // The chunk that completed the definitions may already have queued rows.
        rows_needed_ = state_.queue.empty();
    } else {
        // Cleared before reading, so that after the end of the input the caller sees an empty
        // queue and no further request.
        rows_needed_ = false;
        definitions_pending_ = false;
        while (state_.queue.empty()) {
            last_length_ = source_->read(chunk);
            if (last_length_ <= 0 || !parser_) break;
            parser_->eat(chunk, last_length_);
        }
    }
    if (last_length_ == 0 && parser_) {
        // Freed whatever the final call says, so that the end of the input
        // is reported once.
        std::unique_ptr<pelinorix::io::interfaces::Eater> parser = std::move(parser_);
        parser->eat(nullptr, 0);
    }
}

void SAXReader::bind_names(const name2index_type& table) {
    SAXHandlerState& s = state_;
    // Old number to new, -1 for dropped. Old A=0, B=1 with a table of B=0, A=1 gives {1, 0}.
    std::vector<int32_t> map(s.names.size(), -1);
    for (const auto& [name, number] : s.names) {
        const auto it = table.find(name);
        if (it != table.end() && number >= 0 && static_cast<size_t>(number) < map.size())
            map[static_cast<size_t>(number)] = it->second;
    }
    s.names = table;
    s.attributes.clear();
    handler_.names_replaced();
    // The row being read, and the field whose text is being read, were
    // numbered by the old names.
    if (!s.current_row.empty()) s.current_row.rekey(map);
    if (s.field_number >= 0)
        s.field_number =
            static_cast<size_t>(s.field_number) < map.size() ? map[static_cast<size_t>(s.field_number)] : -1;
    // No row has ended in these modes, so the queue is empty. Mode 1 makes a later Table ignored
    // and stops the definition loop from reading.
    if (s.mode == 0 || s.mode == 1) {
        s.mode = 1;
        s.table_depth = -1;
        definitions_pending_ = false;
    } else {
        for (row_type& row : s.queue) row.rekey(map);
        s.mode = 3;
    }
}

void SAXReader::pop_front() {
    auto& q = state_.queue;
    if (q.empty()) return;
    if (state_.spare_rows.size() < kMaxSpareRows) {
        // The move brings the row's count along; clearing it keeps the strings as spare slots.
        state_.spare_rows.push_back(std::move(q.front()));
        state_.spare_rows.back().clear();
    }
    q.pop_front();
    if (q.empty() && parser_) rows_needed_ = true;
}

} // namespace pelinorix::xml::db
