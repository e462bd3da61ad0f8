// Unformatted byte streams: a state-and-exceptions base, input and output
// interfaces, and wrappers over standard streams.
//
// The state word holds badbit 1, eofbit 2 and failbit 4; -1 marks a closed
// stream (it has every bit, so a closed stream neither reads nor writes).
// A state bit that becomes set while it is in the exception mask throws
// raw_ios::failure, a std::ios_base::failure whose what() is exactly one of
// the fixed texts below. While a read or write is under way the throw is
// deferred to the end of the operation, so a stream implementation may set
// state bits freely from do_read/do_write.
//
// A class that overrides do_close must call close() in its own destructor:
// the base destructors cannot reach an override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

namespace vorn {

class raw_ios {
public:
    enum : int32_t { goodbit = 0, badbit = 1, eofbit = 2, failbit = 4 };
    static constexpr int32_t closed = -1;

    // Origins of seek.
    enum : int { beg = 0, cur = 1, end = 2 };

    class failure : public std::ios_base::failure {
    public:
        explicit failure(const std::string& text) : std::ios_base::failure(text), text_(text) {}
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        std::string text_;
    };

    // Suspends raising for state bits for the duration of one operation.
    class sentry {
    public:
        explicit sentry(raw_ios& s) noexcept : s_(s), saved_(s.except_switch_) { s.except_switch_ = 0; }
        ~sentry() { s_.except_switch_ = saved_; }
        sentry(const sentry&) = delete;
        sentry& operator=(const sentry&) = delete;

    private:
        raw_ios& s_;
        int32_t saved_;
    };

    virtual ~raw_ios() = default;
    raw_ios(const raw_ios&) = delete;
    raw_ios& operator=(const raw_ios&) = delete;

    // Sets the state word; throws failure when a bit of it is in the mask
    // (unless an operation is under way).
    virtual void clear(int32_t state = goodbit);
    void setstate(int32_t bits) { clear(state_ | bits); }
    int32_t rdstate() const noexcept { return state_; }
    bool good() const noexcept { return state_ == 0; }
    bool bad() const noexcept { return (state_ & badbit) != 0; }
    bool fail() const noexcept { return (state_ & (badbit | failbit)) != 0; }
    bool eof() const noexcept { return (state_ & eofbit) != 0; }
    bool is_closed() const noexcept { return state_ == closed; }

    int32_t exceptions() const noexcept { return except_mask_; }
    // Sets the mask; throws at once when a bit already set is in it.
    void exceptions(int32_t mask);

    // Releases the stream's resource once; the state becomes closed even when
    // releasing throws (a close that loses data reports it this way).
    void close();

    // New position, or -1.
    int64_t seek(int64_t offset, int origin) { return do_seek(offset, origin); }

protected:
    raw_ios() = default;

    virtual void do_close() {}
    virtual int64_t do_seek(int64_t /*offset*/, int /*origin*/) { return -1; }

    // Stores the word without raising: for updates inside an operation.
    void set_state_word(int32_t s) noexcept { state_ = s; }
    // close() for destructors: never throws.
    void close_quietly() noexcept;
    // Throws failure when state AND mask AND switch is not 0.
    void raise_for_state() const;
    // Runs one read or write with raising deferred to its end. A throw from
    // it sets badbit and goes on only when badbit is in the mask; false then.
    template <class F> bool run_operation(F&& operation);

private:
    int32_t state_ = goodbit;
    int32_t except_mask_ = 0;
    int32_t except_switch_ = -1;
};

template <class F> bool raw_ios::run_operation(F&& operation) {
    try {
        sentry guard(*this);
        operation();
    } catch (...) {
        set_state_word(rdstate() | badbit);
        if (exceptions() & badbit) throw;
        return false;
    }
    clear(rdstate());
    return true;
}

class raw_istream : public virtual raw_ios {
public:
    // Reads up to n bytes; gcount() tells how many arrived. A short read sets
    // eofbit and failbit. Does nothing when badbit or eofbit is set. An
    // exception from the stream sets badbit and is rethrown only when badbit
    // is in the mask.
    raw_istream& read(void* buffer, size_t n);
    size_t gcount() const noexcept { return last_count_; }

protected:
    virtual size_t do_read(void* buffer, size_t n) = 0;

private:
    size_t last_count_ = 0;
};

class raw_ostream : public virtual raw_ios {
public:
    // Writes n bytes unless any state bit is set; a short write sets failbit.
    // Exceptions from the stream are handled as by raw_istream::read.
    raw_ostream& write(const void* buffer, size_t n);
    size_t gcount() const noexcept { return last_count_; }

protected:
    virtual size_t do_write(const void* buffer, size_t n) = 0;

private:
    size_t last_count_ = 0;
};

// A raw stream over another object S, which it deletes on close when it owns
// it. Over a null S the wrapper starts closed.
template <class S, class R> class raw_stream_wrapper : public R {
public:
    raw_stream_wrapper(S* stream, bool owns) : stream_(stream), owns_(owns) {
        if (!stream) this->set_state_word(raw_ios::closed);
    }
    ~raw_stream_wrapper() override { this->close_quietly(); }

    S* stream() const noexcept { return stream_; }
    bool owns() const noexcept { return owns_; }

protected:
    void do_close() override {
        if (owns_) {
            S* p = stream_;
            stream_ = nullptr;
            delete p;
        }
    }

private:
    S* stream_;
    bool owns_;
};

namespace detail {
int32_t raw_bits_of(std::ios_base::iostate s) noexcept;
std::ios_base::iostate std_bits_of(int32_t raw) noexcept;
} // namespace detail

// A raw stream over a standard stream: starts with the standard stream's
// state and keeps the standard stream's state equal to its own. The standard
// stream may throw its own failure when its exception mask asks for it.
template <class S, class R> class raw_basic_stream : public raw_stream_wrapper<S, R> {
public:
    explicit raw_basic_stream(S* stream, bool owns = false) : raw_stream_wrapper<S, R>(stream, owns) {
        if (stream) this->set_state_word(detail::raw_bits_of(stream->rdstate()));
    }

    void clear(int32_t state = raw_ios::goodbit) override {
        this->set_state_word(state);
        if (S* s = this->stream()) s->clear(detail::std_bits_of(state));
        this->raise_for_state();
    }

protected:
    int64_t do_seek(int64_t offset, int origin) override {
        S* s = this->stream();
        if (!s || !s->rdbuf() || (this->rdstate() & (raw_ios::badbit | raw_ios::failbit))) return -1;
        constexpr auto which =
            std::is_base_of_v<std::basic_istream<typename S::char_type, typename S::traits_type>, S>
                ? std::ios_base::in
                : std::ios_base::out;
        std::ios_base::seekdir dir = origin == raw_ios::cur   ? std::ios_base::cur
                                     : origin == raw_ios::end ? std::ios_base::end
                                                              : std::ios_base::beg;
        return static_cast<int64_t>(s->rdbuf()->pubseekoff(offset, dir, which));
    }

    // After an operation on the standard stream: keep the high bits of the
    // raw state, take the three low ones from the standard stream.
    void take_std_state() {
        int32_t st = this->rdstate();
        if (st != raw_ios::closed)
            this->set_state_word((st & ~7) | detail::raw_bits_of(this->stream()->rdstate()));
    }
};

template <class C> class raw_basic_istream : public raw_basic_stream<std::basic_istream<C>, raw_istream> {
public:
    explicit raw_basic_istream(std::basic_istream<C>* stream, bool owns = false)
        : raw_basic_stream<std::basic_istream<C>, raw_istream>(stream, owns) {}

protected:
    size_t do_read(void* buffer, size_t n) override {
        auto* s = this->stream();
        s->read(static_cast<C*>(buffer), static_cast<std::streamsize>(n / sizeof(C)));
        size_t got = static_cast<size_t>(s->gcount()) * sizeof(C);
        this->take_std_state();
        return got;
    }
};

template <class C> class raw_basic_ostream : public raw_basic_stream<std::basic_ostream<C>, raw_ostream> {
public:
    explicit raw_basic_ostream(std::basic_ostream<C>* stream, bool owns = false)
        : raw_basic_stream<std::basic_ostream<C>, raw_ostream>(stream, owns) {}

protected:
    size_t do_write(const void* buffer, size_t n) override {
        auto* s = this->stream();
        s->write(static_cast<const C*>(buffer), static_cast<std::streamsize>(n / sizeof(C)));
        this->take_std_state();
        return (this->rdstate() & (raw_ios::badbit | raw_ios::failbit)) ? 0 : n;
    }
};

} // namespace vorn
