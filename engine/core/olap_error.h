// The engine's error family. Every engine failure is thrown as an
// olap_error<E> (or a class derived from one), which is at the same time an
// olap_exception carrying a 32-bit code and the standard exception E holding
// the message, so callers may catch by engine family, by standard category or
// as std::exception.
//
// Code layout: high 16 bits the class of error, low 16 bits the error within
// it: 0x0001 invalid argument, 0x0002 domain error, 0x0004 out of range,
// 0x0008 cube file storage, 0x0010 internal error, 0x0040 formula,
// 0x0080 CSV exchange, 0x0100 engine limits.
//
// class_name() gives the full class name in the engine namespace (for
// example "PXOLAP::field_error"); the component layer quotes it in messages.
// It is spelled out because typeid names are mangled. A derived class in
// another subsystem overrides it with its own name.
//
// Constructing an error throws nothing but the standard allocation failure.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace PXOLAP {

class olap_exception {
public:
    virtual ~olap_exception() = default;
    virtual const char* what() const noexcept = 0;
    virtual const char* class_name() const noexcept = 0;

    uint32_t code;

protected:
    explicit olap_exception(uint32_t code) noexcept : code(code) {}
    olap_exception(const olap_exception&) = default;
    olap_exception& operator=(const olap_exception&) = default;
};

template <class E> struct olap_error_name;
template <> struct olap_error_name<std::invalid_argument> {
    static constexpr const char* value = "PXOLAP::olap_error<std::invalid_argument>";
};
template <> struct olap_error_name<std::domain_error> {
    static constexpr const char* value = "PXOLAP::olap_error<std::domain_error>";
};
template <> struct olap_error_name<std::out_of_range> {
    static constexpr const char* value = "PXOLAP::olap_error<std::out_of_range>";
};
template <> struct olap_error_name<std::runtime_error> {
    static constexpr const char* value = "PXOLAP::olap_error<std::runtime_error>";
};
template <> struct olap_error_name<std::logic_error> {
    static constexpr const char* value = "PXOLAP::olap_error<std::logic_error>";
};

template <class E> class olap_error : public olap_exception, public E {
public:
    olap_error(uint32_t code, const std::string& message) : olap_exception(code), E(message) {}

    // Overrides both bases, so the text is the same whichever one is used.
    const char* what() const noexcept override { return E::what(); }
    const char* class_name() const noexcept override { return olap_error_name<E>::value; }
};

using out_of_range = olap_error<std::out_of_range>;
using logic_error = olap_error<std::logic_error>;

class field_error : public olap_error<std::domain_error> {
public:
    field_error(uint32_t code, const std::string& message, const std::string& name)
        : olap_error(code, message), name(name) {}
    const char* class_name() const noexcept override { return "PXOLAP::field_error"; }

    // The field or fact the error is about.
    std::string name;
};

class limits_error : public olap_error<std::out_of_range> {
public:
    using olap_error::olap_error;
    const char* class_name() const noexcept override { return "PXOLAP::limits_error"; }
};

// Base of the formula languages' calculation errors.
class algorithm_error : public olap_error<std::runtime_error> {
public:
    using olap_error::olap_error;
    const char* class_name() const noexcept override { return "PXOLAP::algorithm_error"; }
};

class internal_error : public olap_error<std::logic_error> {
public:
    using olap_error::olap_error;
    const char* class_name() const noexcept override { return "PXOLAP::internal_error"; }
};

// Throws olap_error<std::out_of_range> with `code` and the printf-style
// `format` filled with `value`. The format is an engine literal whose only
// conversion, if any, takes an int.
[[noreturn]] void throw_out_of_range(uint32_t code, const char* format, int value);

// 0x40005 "The number of dimension '%d' is out of range for the cube".
[[noreturn]] void throw_dimension_number_out_of_range(int dimension);

// 0x40004 "The number of fact '%d' is out of range for the cube".
[[noreturn]] void throw_fact_number_out_of_range(int fact);

} // namespace PXOLAP
