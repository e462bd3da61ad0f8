/*
 * Supplies the common half of a dataset: public entry points that call the virtual operations of a
 * derived class and apply one error policy to them. The dataset also owns a record buffer, created
 * when first needed. Optional operations have defaults here that either raise the unsupported
 * error or report that nothing is available.
 */
#include "recordtypes/dataset.h"

#include <ostream>

#include "common/format.h"

RZVDataSet::RZVDataSet(const osk::SType& type, std::string name)
    : name_(std::move(name)), record_(type, nullptr), field_count_(type->field_count()) {}

RZVDataSet::~RZVDataSet() = default;

// The flag is read when an error arrives, so it may be changed at any time. The bare throw passes
// on the original exception object.
template <class F> int RZVDataSet::guarded(F&& call) {
    try {
        return call();
    } catch (const RZVXError& e) {
        if (flags & error_codes) return e.code();
        throw;
    }
}

int RZVDataSet::move(int distance) {
    return guarded([&] {
        const int r = move_by(distance);
        return r > 0 ? -1 : r;
    });
}

int RZVDataSet::seek(int where) {
    return guarded([&] { return position(where); });
}

int RZVDataSet::insert_record(const osk::CStructPtr& record) {
    return guarded([&] {
        // Only the address decides; the type of a null record is ignored.
        if (record.data()) return insert(record);
        return insert(record_buffer());
    });
}

const osk::StructPtr& RZVDataSet::record_buffer() {
    // Type id 0 is the void type, which keeps a null address. The new buffer is zero-filled and
    // then stays at the same address for the dataset's lifetime.
    if (!buffer_ && type().type_id() != 0) {
        buffer_ = std::make_unique<unsigned char[]>(static_cast<size_t>(type()->record_size()));
        record_.set_address(buffer_.get());
    }
    return record_;
}

void RZVDataSet::raise_unsupported(const char* operation) {
    throw RZVXError(vorn::format_to_string("Error %d in the dataset <%s>.", unsupported_code, operation),
                    unsupported_code);
}

std::ostream& RZVDataSet::print(std::ostream& out) {
    return out << name_ << ":<" << static_cast<const void*>(this) << ">";
}

RZVDataSet::cursor_pos RZVDataSet::getpos() {
    return cursor_pos{};
}

// Needs no return, since raise_unsupported never returns; the same holds for insert, remove and
// update.
int RZVDataSet::setpos(const cursor_pos&) {
    raise_unsupported("setpos");
}

int RZVDataSet::insert(const osk::CStructPtr&) {
    raise_unsupported("insert");
}

int RZVDataSet::remove() {
    raise_unsupported("remove");
}

int RZVDataSet::update() {
    raise_unsupported("update");
}

int RZVDataSet::record_count() {
    return -1;
}

std::ostream& operator<<(std::ostream& out, RZVDataSet& dataset) {
    dataset.print(out) << '\n';
    // Position 0 lies before the first record, so the first move(1) lands on it. Printing
    // therefore moves the dataset's cursor.
    dataset.seek(0);
    while (dataset.move(1) == 0) {
        osk::print_record(out, osk::CStructPtr(dataset.type(), dataset.current_record())) << '\n';
    }
    return out;
}

const vorn::library_record& rzv_library_info() noexcept {
    // The version holds one part per byte: 01, 00, 0B, 00 is 1.0.11.0.
    static const vorn::library_record record = {"rzvds", 0x01000B00u, "1.0.11", "Record dataset interface"};
    return record;
}
