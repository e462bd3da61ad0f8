// Chained hash table with unique keys and a deterministic iteration order.
//
// All nodes form one forward chain through the bucket array: a bucket word
// points to the first node of its chain, or, when the bucket is empty, to the
// next bucket word; the last node of a chain links to the next bucket word;
// the end sentinel points to itself. The low bit of a bucket word flags a
// bucket used since the last rebuild, so growth follows bucket occupancy.
//
// Order of iteration: by bucket, and within a bucket newest first. Iterators
// stay valid across inserts that do not rebuild. Nodes come from blocks of 11
// and are recycled through a free list; a rebuild moves nodes by their stored
// hash without calling the hasher again. Not locked: one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/hash.h"
#include "common/mem_blocks.h"
#include "common/singleton.h"

namespace vorn {

template <class Key>
struct hash_fn {
    uint32_t operator()(const Key& key) const noexcept {
        if constexpr (std::is_pointer_v<Key>) {
            auto v = reinterpret_cast<uintptr_t>(key);
            return static_cast<uint32_t>(v ^ (v >> 32));
        } else {
            static_assert(std::is_integral_v<Key> || std::is_enum_v<Key>, "supply a hasher for this key type");
            auto v = static_cast<uint64_t>(key);
            return static_cast<uint32_t>(v ^ (v >> 32));
        }
    }
};

template <>
struct hash_fn<std::string> {
    uint32_t operator()(const std::string& key) const noexcept { return str_hash(key.c_str()); }
    uint32_t operator()(const char* key) const noexcept { return str_hash(key); }
};

template <>
struct hash_fn<const char*> {
    uint32_t operator()(const char* key) const noexcept { return str_hash(key); }
};

template <>
struct hash_fn<char*> {
    uint32_t operator()(const char* key) const noexcept { return str_hash(key); }
};

struct equal_to_c_str {
    bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) == 0; }
};

template <class Key, class Value>
using hashtable_entry = std::pair<const Key, Value>;

namespace detail {
// The bucket counts, in ascending order.
inline constexpr uint32_t hashtable_primes[] = {
    7u,         17u,        29u,        53u,        97u,         193u,       389u,       769u,
    1543u,      3079u,      6151u,      12289u,     24593u,      49157u,     98317u,     196613u,
    393241u,    786433u,    1572869u,   3145739u,   6291469u,    12582917u,  25165843u,  50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u};
inline constexpr uint32_t hashtable_largest_prime = 4294967291u;

// The first prime strictly greater than n.
constexpr uint32_t prime_above(uint64_t n) noexcept {
    for (uint32_t p : hashtable_primes)
        if (p > n) return p;
    return hashtable_largest_prime;
}
// The first prime not below n.
constexpr uint32_t prime_not_below(uint64_t n) noexcept { return n == 0 ? hashtable_primes[0] : prime_above(n - 1); }
}  // namespace detail

template <class Key, class Value, class Hash = hash_fn<Key>, class Equal = std::equal_to<Key>,
          class Mutex = PVoidMutex>
class hashtable {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = hashtable_entry<Key, Value>;

    static constexpr size_t nodes_per_block = 11;

private:
    struct node {
        uintptr_t link;  // next node, or the next bucket word at the end of a chain
        uint32_t hash;
        value_type entry;
    };

public:
    class iterator {
    public:
        iterator() noexcept = default;
        value_type& operator*() const noexcept { return n_->entry; }
        value_type* operator->() const noexcept { return &n_->entry; }
        iterator& operator++() noexcept {
            n_ = t_->next_node(n_->link);
            return *this;
        }
        bool operator==(const iterator& o) const noexcept { return n_ == o.n_; }
        uint32_t hash() const noexcept { return n_->hash; }

    private:
        friend class hashtable;
        iterator(const hashtable* t, node* n) noexcept : t_(t), n_(n) {}
        const hashtable* t_ = nullptr;
        node* n_ = nullptr;
    };

    explicit hashtable(size_t initial_size = 0, const Hash& hash = Hash(), const Equal& equal = Equal())
        : alloc_(sizeof(node), nodes_per_block * sizeof(node)), hash_(hash), equal_(equal) {
        make_buckets(detail::prime_above(initial_size));
    }
    hashtable(const hashtable&) = delete;
    hashtable& operator=(const hashtable&) = delete;
    ~hashtable() {
        clear();
        ::operator delete(buckets_);
    }

    iterator begin() const noexcept { return iterator(this, next_node(buckets_[0])); }
    iterator end() const noexcept { return iterator(this, nullptr); }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t bucket_count() const noexcept { return count_; }
    // Buckets not used since the last rebuild.
    size_t idle_bucket_count() const noexcept { return idle_; }

    template <class K>
    iterator find(const K& key) const {
        uint32_t h = hash_(key);
        uintptr_t p = buckets_[h % count_] & ~uintptr_t(1);
        while (!is_bucket_word(p)) {
            node* n = reinterpret_cast<node*>(p);
            if (n->hash == h && equal_(n->entry.first, key)) return iterator(this, n);
            p = n->link;
        }
        return end();
    }

    // Inserts when the key is absent; otherwise returns the existing entry,
    // whose value stays unchanged, and false.
    std::pair<iterator, bool> insert(const Key& key, const Value& value) {
        return emplace_impl(key, [&](void* where) { new (where) value_type(key, value); });
    }
    std::pair<iterator, bool> insert(const Key& key, Value&& value) {
        return emplace_impl(key, [&](void* where) { new (where) value_type(key, std::move(value)); });
    }

    // Unlinks the entry and recycles its node; the bucket stays flagged used.
    void erase(iterator it) {
        node* n = it.n_;
        if (!n) return;
        uintptr_t* prev = &buckets_[n->hash % count_];
        for (;;) {
            uintptr_t p = *prev & ~uintptr_t(1);
            if (p == reinterpret_cast<uintptr_t>(n)) break;
            prev = &reinterpret_cast<node*>(p)->link;
        }
        *prev = (*prev & uintptr_t(1)) | n->link;
        destroy(n);
        --size_;
    }
    template <class K>
    size_t erase_key(const K& key) {
        iterator it = find(key);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }

    // Frees every entry; bucket words return to the empty form, flags stay.
    void clear() noexcept {
        for (size_t i = 0; i < count_; ++i) {
            uintptr_t p = buckets_[i] & ~uintptr_t(1);
            while (!is_bucket_word(p)) {
                node* n = reinterpret_cast<node*>(p);
                p = n->link;
                destroy(n);
            }
            buckets_[i] = (buckets_[i] & uintptr_t(1)) | reinterpret_cast<uintptr_t>(&buckets_[i + 1]);
        }
        size_ = 0;
    }
    // Frees every entry and sets the bucket count to the first prime of the
    // table not below bucket_count, all buckets idle.
    void clear(size_t bucket_count) {
        clear();
        uint32_t n = detail::prime_not_below(bucket_count);
        uintptr_t* old = buckets_;
        make_buckets(n);
        ::operator delete(old);
    }

private:
    template <class Construct>
    std::pair<iterator, bool> emplace_impl(const Key& key, Construct&& construct) {
        uint32_t h = hash_(key);
        size_t b = h % count_;
        uintptr_t p = buckets_[b] & ~uintptr_t(1);
        while (!is_bucket_word(p)) {
            node* n = reinterpret_cast<node*>(p);
            if (n->hash == h && equal_(n->entry.first, key)) return {iterator(this, n), false};
            p = n->link;
        }
        node* n = static_cast<node*>(alloc_.allocate());
        try {
            construct(&n->entry);
        } catch (...) {
            alloc_.release(n);
            throw;
        }
        n->hash = h;
        n->link = buckets_[b] & ~uintptr_t(1);
        if (!(buckets_[b] & 1)) --idle_;
        buckets_[b] = reinterpret_cast<uintptr_t>(n) | 1;
        ++size_;
        if (count_ >= 3 * idle_) {
            try {
                rebuild();
            } catch (const std::bad_alloc&) {
                // The table stays as it was: valid, only more loaded.
            }
        }
        return {iterator(this, n), true};
    }

    void make_buckets(uint32_t n) {
        auto* b = static_cast<uintptr_t*>(::operator new((size_t(n) + 1) * sizeof(uintptr_t)));
        for (uint32_t i = 0; i <= n; ++i) b[i] = reinterpret_cast<uintptr_t>(&b[i + (i < n ? 1 : 0)]);
        buckets_ = b;
        count_ = n;
        idle_ = n;
    }

    void rebuild() {
        uint32_t n = detail::prime_above(uint64_t(2) * size_);
        if (n == count_) {
            for (size_t i = 0; i < count_; ++i) {
                if ((buckets_[i] & 1) && (buckets_[i] & ~uintptr_t(1)) == reinterpret_cast<uintptr_t>(&buckets_[i + 1])) {
                    buckets_[i] &= ~uintptr_t(1);
                    ++idle_;
                }
            }
            return;
        }
        uintptr_t* old = buckets_;
        size_t old_count = count_;
        make_buckets(n);  // may throw: the old array is still in place
        for (size_t i = 0; i < old_count; ++i) {
            uintptr_t p = old[i] & ~uintptr_t(1);
            while (!(p >= reinterpret_cast<uintptr_t>(old) && p <= reinterpret_cast<uintptr_t>(old + old_count))) {
                node* nd = reinterpret_cast<node*>(p);
                p = nd->link;
                size_t b = nd->hash % count_;
                nd->link = buckets_[b] & ~uintptr_t(1);
                if (!(buckets_[b] & 1)) --idle_;
                buckets_[b] = reinterpret_cast<uintptr_t>(nd) | 1;
            }
        }
        ::operator delete(old);
    }

    bool is_bucket_word(uintptr_t p) const noexcept {
        return p >= reinterpret_cast<uintptr_t>(buckets_) && p <= reinterpret_cast<uintptr_t>(buckets_ + count_);
    }
    // The first node at or after chain position p (a node or a bucket word).
    node* next_node(uintptr_t p) const noexcept {
        p &= ~uintptr_t(1);
        const uintptr_t sentinel = reinterpret_cast<uintptr_t>(buckets_ + count_);
        while (is_bucket_word(p)) {
            if (p == sentinel) return nullptr;
            p = *reinterpret_cast<const uintptr_t*>(p) & ~uintptr_t(1);
        }
        return reinterpret_cast<node*>(p);
    }
    void destroy(node* n) noexcept {
        n->entry.~value_type();
        alloc_.release(n);
    }

    PTMMemBlocks<> alloc_;
    Hash hash_;
    Equal equal_;
    uintptr_t* buckets_ = nullptr;
    size_t count_ = 0;
    size_t size_ = 0;
    size_t idle_ = 0;
};

}  // namespace vorn
