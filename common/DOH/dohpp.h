// DOHPP: value classes over DOH objects. Each wrapper owns one reference to
// its object (constructing from a DOH* takes one, copying takes another, the
// destructor releases it), so no reference leaks when an exception passes.
//
// Misuse throws standard exceptions with fixed texts: std::domain_error for
// a wrong kind of object, std::out_of_range for a bad index, and
// std::runtime_error for a missing key or meta-attribute.
#pragma once

#include "common/DOH/doh.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace DOHPP {

// Drops one reference; the second form is the shape of clean-up callbacks.
void release(DOH* obj);
void release(DOH* obj, void* ignored);

// Typed views: return the object when it has the kind asked for (or is None),
// else throw std::domain_error.
DOH* as_string(DOH* obj);
DOH* as_list(DOH* obj); // anything with sequence methods, strings included
DOH* as_hash(DOH* obj);

// The characters of a string object (a plain text is returned as it is).
const char* to_cstr(const DOH* obj);
// The whole text of a string object (or of a plain text), embedded NULs
// included; empty for null and None.
std::string text_of(const DOH* obj);
// strtol with base 0, limited to the int range; trailing characters throw.
int to_int(const DOH* obj);
double to_double(const DOH* obj);

class DOHObject;

namespace detail {

// Owns an object made for the duration of one call.
class OwnedGuard {
public:
    explicit OwnedGuard(DOH* obj) noexcept : obj_(obj) {}
    OwnedGuard(const OwnedGuard&) = delete;
    OwnedGuard& operator=(const OwnedGuard&) = delete;
    ~OwnedGuard() { release(obj_); }
    DOH* get() const noexcept { return obj_; }

private:
    DOH* obj_;
};

// Points at an argument that already is in DOH form.
class BorrowedGuard {
public:
    explicit BorrowedGuard(const DOH* obj) noexcept : obj_(const_cast<DOH*>(obj)) {}
    DOH* get() const noexcept { return obj_; }

private:
    DOH* obj_;
};

DOH* number_string(int value);
DOH* number_string(double value);

} // namespace detail

// The DOH form of one call argument of type T, held by RefGuard.
template <class T, class Enable = void> struct TypeTraits;

template <> struct TypeTraits<const char*> {
    struct RefGuard : detail::OwnedGuard {
        explicit RefGuard(const char* text) : OwnedGuard(doh_new_string(text)) {}
    };
};
template <> struct TypeTraits<char*> : TypeTraits<const char*> {};
template <> struct TypeTraits<char> {
    struct RefGuard : detail::OwnedGuard {
        explicit RefGuard(char c) : OwnedGuard(doh_new_string_n(&c, 1)) {}
    };
};
template <> struct TypeTraits<int> {
    struct RefGuard : detail::OwnedGuard {
        explicit RefGuard(int value) : OwnedGuard(detail::number_string(value)) {}
    };
};
template <> struct TypeTraits<double> {
    struct RefGuard : detail::OwnedGuard {
        explicit RefGuard(double value) : OwnedGuard(detail::number_string(value)) {}
    };
};
template <> struct TypeTraits<const void*> {
    struct RefGuard : detail::BorrowedGuard {
        explicit RefGuard(const void* obj) noexcept : BorrowedGuard(obj) {}
    };
};
template <> struct TypeTraits<void*> : TypeTraits<const void*> {};
template <> struct TypeTraits<std::nullptr_t> : TypeTraits<const void*> {};
template <class T> struct TypeTraits<T, std::enable_if_t<std::is_base_of_v<DOHObject, T>>> {
    struct RefGuard : detail::BorrowedGuard {
        explicit RefGuard(const DOHObject& obj) noexcept;
    };
};

template <class T> using guard_t = typename TypeTraits<std::decay_t<T>>::RefGuard;

class DOHObject {
public:
    DOHObject() noexcept : obj_(nullptr) {}
    explicit DOHObject(DOH* obj) : obj_(obj) { doh_incref(obj_); }
    DOHObject(const DOHObject& other) : obj_(other.obj_) { doh_incref(obj_); }
    DOHObject(DOHObject&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    DOHObject& operator=(const DOHObject& other) {
        reset(other.obj_);
        return *this;
    }
    DOHObject& operator=(DOHObject&& other) noexcept {
        if (this != &other) {
            DOH* old = obj_;
            obj_ = std::exchange(other.obj_, nullptr);
            release(old);
        }
        return *this;
    }
    ~DOHObject() { release(obj_); }

    DOH* get() const noexcept { return obj_; }
    operator DOH*() const noexcept { return obj_; }

    // The value under key, borrowed. Throws std::domain_error for a
    // non-mapping and std::runtime_error for an absent key.
    template <class K> DOH* attr(K&& key) const {
        guard_t<K> k(key);
        return lookup(obj_, k.get());
    }
    // The value under key or null; never throws for a missing key.
    DOH* find_attr(const char* key) const;
    // 1 when an existing key's value was replaced, 0 when the key was added.
    template <class K, class V> int set_attr(K&& key, V&& value) {
        guard_t<K> k(key);
        guard_t<V> v(value);
        return store(obj_, k.get(), v.get());
    }
    template <class V> int set_attr_cstr(const char* key, V&& value) {
        return set_attr(key, std::forward<V>(value));
    }
    template <class K> static DOHObject get_attr(DOH* obj, K&& key) {
        guard_t<K> k(key);
        return DOHObject(lookup(obj, k.get()));
    }
    static DOHObject get_item(DOH* list, int index) { return DOHObject(item_of(list, index)); }
    template <class K> DOH* meta(K&& name) const {
        guard_t<K> n(name);
        return meta_of(obj_, n.get());
    }

protected:
    // Takes the new reference before releasing the old one.
    void reset(DOH* obj) {
        doh_incref(obj);
        DOH* old = obj_;
        obj_ = obj;
        release(old);
    }
    // Adopts a reference the caller made.
    void adopt(DOH* obj) noexcept { obj_ = obj; }

    static DOH* lookup(DOH* obj, DOH* key);
    static int store(DOH* obj, DOH* key, DOH* value);
    static DOH* item_of(DOH* obj, int index);
    static DOH* meta_of(DOH* obj, DOH* name);
    static void insert_into(DOH* obj, int position, DOH* item);

    DOH* obj_;
};

template <class T>
TypeTraits<T, std::enable_if_t<std::is_base_of_v<DOHObject, T>>>::RefGuard::RefGuard(
    const DOHObject& obj) noexcept
    : BorrowedGuard(obj.get()) {}

namespace detail {

template <class T> auto vararg(const T& value) {
    if constexpr (std::is_base_of_v<DOHObject, T>) {
        return static_cast<DOH*>(value.get());
    } else {
        static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_null_pointer_v<T> ||
                          std::is_array_v<T>,
                      "DOH formatted output takes numbers, texts, pointers and DOH objects");
        return value;
    }
}

} // namespace detail

class DOHStringObject : public DOHObject {
public:
    // A new string holding the formatted text. format is a format, so text
    // from outside goes in as an argument ("%s"), never as the format.
    template <class... Args> explicit DOHStringObject(const char* format, const Args&... args) {
        adopt(doh_new_string(nullptr));
        doh_printf(obj_, format, detail::vararg(args)...);
    }
    explicit DOHStringObject(DOH* obj) : DOHObject(as_string(obj)) {}
};

class DOHListObject : public DOHObject {
public:
    // An empty list.
    DOHListObject() { adopt(doh_new_list()); }
    // A new list holding item count times.
    template <class T> DOHListObject(int count, T&& item) {
        adopt(doh_new_list());
        for (int i = 0; i < count; ++i) insert(0x7FFFFFFF, item);
    }
    explicit DOHListObject(DOH* obj) : DOHObject(as_list(obj)) {}

    // The item at index (negative counts from the end), borrowed.
    DOH* item(int index) const { return item_of(obj_, index); }
    // Inserts before position (negative counts from the end; 0x7FFFFFFF
    // appends); the list takes its own reference. Returns 0.
    template <class T> int insert(int position, T&& item) {
        guard_t<T> g(item);
        insert_into(obj_, position, g.get());
        return 0;
    }
};

class DOHHashObject : public DOHObject {
public:
    // An empty hash.
    DOHHashObject() { adopt(doh_new_hash()); }
    explicit DOHHashObject(DOH* obj) : DOHObject(as_hash(obj)) {}
};

class DOHVoidObject : public DOHObject {
public:
    // A new void object; destructor (may be null) runs with ptr at the end.
    DOHVoidObject(void* ptr, void (*destructor)(void*)) { adopt(doh_new_void(ptr, destructor)); }
    explicit DOHVoidObject(DOH* obj) : DOHObject(obj) {}
    void* ptr() const { return doh_data(obj_); }
};

// A void object that owns a heap T and deletes it with its last reference.
template <class T> class DOHPtrObject : public DOHObject {
public:
    explicit DOHPtrObject(T* ptr) {
        try {
            adopt(doh_new_void(ptr, &destroy));
        } catch (...) {
            delete ptr;
            throw;
        }
    }
    T* get_ptr() const { return static_cast<T*>(doh_data(obj_)); }
    T* operator->() const { return get_ptr(); }
    T& operator*() const { return *get_ptr(); }

private:
    static void destroy(void* p) { delete static_cast<T*>(p); }
};

// Typed access to the T held by a void object (one reference kept).
template <class T> class DOHSmartPtr : public DOHObject {
public:
    DOHSmartPtr() noexcept = default;
    explicit DOHSmartPtr(DOH* obj) : DOHObject(obj) {}
    T* get_ptr() const { return static_cast<T*>(doh_data(obj_)); }
    T* operator->() const { return get_ptr(); }
    T& operator*() const { return *get_ptr(); }
};

} // namespace DOHPP
