/*
 * Implements the state word, the raising of failures and the guarded read and write of the raw
 * streams. State changes go through clear(), which stores the word first and then raises for bits
 * enabled in the mask. Reads and writes run inside run_operation, so such failures surface only
 * after the count is stored.
 */
#include "common/raw_stream.h"

namespace vorn {

// The order decides the text when several bits are raised: a short read sets eofbit and failbit
// and reports end-of-file if both are masked.
void raw_ios::raise_for_state() const {
    int32_t bits = state_ & except_mask_ & except_switch_;
    if (!bits) return;
    if (bits & badbit) throw failure("raw stream object has badbit set");
    if (bits & eofbit) throw failure("end-of-file condition on a raw stream object");
    if (bits & failbit) throw failure("raw stream object has failbit set");
    throw failure("raw stream object has illegal state bit set");
}

void raw_ios::clear(int32_t state) {
    state_ = state;
    raise_for_state();
}

void raw_ios::exceptions(int32_t mask) {
    except_mask_ = mask;
    raise_for_state();
}

void raw_ios::close() {
    if (state_ == closed) return;
    // Marked closed before do_close, so a throw or a nested close() cannot release twice.
    state_ = closed;
    do_close();
}

void raw_ios::close_quietly() noexcept {
    try {
        close();
    } catch (...) {
        // A destructor has nobody to report to; an explicit close() reports.
    }
}

raw_istream& raw_istream::read(void* buffer, size_t n) {
    last_count_ = 0;
    if ((rdstate() & (badbit | eofbit)) || n == 0) return *this;
    if (!run_operation([&] { last_count_ = do_read(buffer, n); })) return *this;
    // A stream that closed itself during the read keeps its closed state.
    if (last_count_ < n && !is_closed()) clear(rdstate() | eofbit | failbit);
    return *this;
}

raw_ostream& raw_ostream::write(const void* buffer, size_t n) {
    last_count_ = 0;
    if (rdstate() != goodbit || n == 0) return *this;
    if (!run_operation([&] { last_count_ = do_write(buffer, n); })) return *this;
    if (last_count_ < n && !is_closed()) clear(rdstate() | failbit);
    return *this;
}

namespace detail {

// Mapped bit by bit because the standard leaves the iostate values to the implementation.
int32_t raw_bits_of(std::ios_base::iostate s) noexcept {
    int32_t r = 0;
    if (s & std::ios_base::badbit) r |= raw_ios::badbit;
    if (s & std::ios_base::eofbit) r |= raw_ios::eofbit;
    if (s & std::ios_base::failbit) r |= raw_ios::failbit;
    return r;
}

std::ios_base::iostate std_bits_of(int32_t raw) noexcept {
    std::ios_base::iostate s = std::ios_base::goodbit;
    if (raw & raw_ios::badbit) s |= std::ios_base::badbit;
    if (raw & raw_ios::eofbit) s |= std::ios_base::eofbit;
    if (raw & raw_ios::failbit) s |= std::ios_base::failbit;
    return s;
}

} // namespace detail

} // namespace vorn
