// Hash objects: chained tables from interned string keys to counted values,
// and the process-wide intern tree of key strings.
#include "common/DOH/doh_internal.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Each key text maps to one interned string. The tree owns the reference the string was created
// with, and every hash entry using the key adds another.
std::map<std::string, DOH*>* intern_tree = nullptr;

// Holds one reference to the key and one to the value, both released when the node goes.
struct HashNode {
    DOH* key;
    DOH* value;
    HashNode* next;
};

// The table stays below two entries per bucket. The iteration position lives in the hash itself,
// so two walks over the same hash at once disturb each other.
struct DohHash {
    DOH* file;
    int line;
    HashNode** buckets;
    int nbuckets;
    int iter_bucket; // -1 before iteration
    int nitems;
    HashNode* iter_node;
};

DohHash* rec(DohCell* c) {
    return static_cast<DohHash*>(c->data);
}

DOH* make_hash(int nbuckets);

// Texts are hashed by their bytes, so a plain text finds an entry stored under a string object
// with the same characters.
int key_hash(const DOH* key) {
    size_t n;
    if (const char* text = doh_text_of(key, &n)) return static_cast<int>(doh_text_hash(text, n));
    return doh_hashval(key);
}

int bucket_of(const DohHash* h, int hash) {
    // The unsigned remainder keeps the index in range for negative hashes: with 7 buckets and a
    // 32-bit int, -1 becomes 4294967295 and lands in bucket 3.
    return static_cast<int>(static_cast<unsigned>(hash) % static_cast<unsigned>(h->nbuckets));
}

// The bucket is set even when nothing is found, and hash_setattr inserts there. For a match, prev
// is the node before it, or null at the head of the chain.
HashNode* find(DohHash* h, const DOH* key, HashNode** prev, int* bucket) {
    *bucket = bucket_of(h, key_hash(key));
    *prev = nullptr;
    for (HashNode* n = h->buckets[*bucket]; n; *prev = n, n = n->next)
        if (doh_cmp(n->key, key) == 0) return n;
    return nullptr;
}

// Meant for odd candidates only, as even divisors are not tried; grow passes nothing else.
bool is_prime(int candidate) {
    for (int d = 3; d < candidate / 2; d += 2)
        if (candidate % d == 0) return false;
    return true;
}

// Moves to the first prime from twice the size plus one: 7 buckets give 15, which 3 divides, then
// 17. Nodes are relinked at the chain heads, not copied, so pointers to them stay valid but the
// key order may change.
void grow(DohHash* h) {
    int n = 2 * h->nbuckets + 1;
    while (!is_prime(n)) n += 2;
    auto** buckets = static_cast<HashNode**>(doh_xmalloc(sizeof(HashNode*) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) buckets[i] = nullptr;
    for (int b = 0; b < h->nbuckets; ++b) {
        for (HashNode* node = h->buckets[b]; node;) {
            HashNode* next = node->next;
            int nb = static_cast<int>(static_cast<unsigned>(key_hash(node->key)) % static_cast<unsigned>(n));
            node->next = buckets[nb];
            buckets[nb] = node;
            node = next;
        }
    }
    std::free(h->buckets);
    h->buckets = buckets;
    h->nbuckets = n;
    // The node is the same, but its old bucket number means nothing in the new table.
    if (h->iter_node) h->iter_bucket = bucket_of(h, key_hash(h->iter_node->key));
}

// Detaches every node first, then releases them, so that a value's
// destructor never meets half-released nodes.
void release_nodes(DohHash* h) {
    HashNode* all = nullptr;
    for (int b = 0; b < h->nbuckets; ++b) {
        for (HashNode* node = h->buckets[b]; node;) {
            HashNode* next = node->next;
            node->next = all;
            all = node;
            node = next;
        }
        h->buckets[b] = nullptr;
    }
    // The hash already looks empty and is out of iteration before the first value is released, in
    // case a destructor uses it.
    h->nitems = 0;
    h->iter_bucket = -1;
    h->iter_node = nullptr;
    while (all) {
        HashNode* next = all->next;
        doh_delete(all->key);
        doh_delete(all->value);
        delete all;
        all = next;
    }
}

void hash_del(DohCell* c) {
    DohHash* h = rec(c);
    release_nodes(h);
    std::free(h->buckets);
    // May be null, which doh_delete accepts.
    doh_delete(h->file);
    delete h;
}

DOH* hash_getattr(DohCell* c, const DOH* key) {
    if (!key) return nullptr;
    HashNode* prev;
    int bucket;
    HashNode* node = find(rec(c), key, &prev, &bucket);
    return node ? node->value : nullptr;
}

int hash_delattr(DohCell* c, const DOH* key) {
    if (!key) return 0;
    DohHash* h = rec(c);
    HashNode* prev;
    int bucket;
    HashNode* node = find(h, key, &prev, &bucket);
    if (!node) return 0;
    if (prev)
        prev->next = node->next;
    else
        h->buckets[bucket] = node->next;
    if (node == h->iter_node) {
        // Iteration goes on from the predecessor; without one, from the head
        // of the same bucket.
        h->iter_node = prev;
        // Removing the head of bucket 3 sets 2, and hash_nextkey then starts looking at bucket 3.
        // For bucket 0 the result is -1, the state before iteration.
        if (!prev) h->iter_bucket = bucket - 1;
    }
    h->nitems--;
    doh_delete(node->key);
    doh_delete(node->value);
    delete node;
    return 1;
}

// Keys with text are replaced by the shared interned string; an object without text is stored as
// it is. The result is lent, so the caller adds the reference.
DOH* stored_key(const DOH* key) {
    size_t n;
    if (const char* text = doh_text_of(key, &n)) return doh_intern_key(text, n);
    return const_cast<DOH*>(key);
}

int hash_setattr(DohCell* c, const DOH* key, const DOH* value) {
    if (!key) return 0;
    if (!value) {
        hash_delattr(c, key);
        return 0;
    }
    DohHash* h = rec(c);
    DOH* val;
    if (doh_is_object(value)) {
        val = const_cast<DOH*>(value);
        doh_incref(val);
    } else {
        // The new string already has the one reference the node needs, so only the object branch
        // increments.
        val = doh_new_string(value);
    }
    HashNode* prev;
    int bucket;
    if (HashNode* node = find(h, key, &prev, &bucket)) {
        DOH* old = node->value;
        node->value = val;
        // Same value: the reference just taken cancels the one released.
        doh_delete(old);
        return 1;
    }
    DOH* k = stored_key(key);
    doh_incref(k);
    auto* node = new HashNode{k, val, nullptr};
    // New entries go to the end of their chain, in the bucket find computed; growing waits until
    // the node is linked.
    HashNode** tail = &h->buckets[bucket];
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    h->nitems++;
    // With 7 buckets the 14th entry triggers the growth to 17.
    if (h->nitems >= 2 * h->nbuckets) grow(h);
    return 0;
}

// Goes on along the current chain, then to the next bucket that is not empty. After the last key
// it returns null again until hash_firstkey restarts it. The key returned is lent.
DOH* hash_nextkey(DohCell* c) {
    DohHash* h = rec(c);
    if (h->iter_node && h->iter_node->next) {
        h->iter_node = h->iter_node->next;
        return h->iter_node->key;
    }
    for (int b = h->iter_bucket + 1; b < h->nbuckets; ++b) {
        if (h->buckets[b]) {
            h->iter_bucket = b;
            h->iter_node = h->buckets[b];
            return h->iter_node->key;
        }
    }
    h->iter_bucket = h->nbuckets;
    h->iter_node = nullptr;
    return nullptr;
}

DOH* hash_firstkey(DohCell* c) {
    DohHash* h = rec(c);
    h->iter_bucket = -1;
    h->iter_node = nullptr;
    return hash_nextkey(c);
}

// Leaves the iteration position alone, and the list does not follow later changes to the hash.
DOH* hash_keys(DohCell* c) {
    DohHash* h = rec(c);
    DOH* list = doh_new_list();
    for (int b = 0; b < h->nbuckets; ++b)
        for (HashNode* node = h->buckets[b]; node; node = node->next) doh_insert_item(list, -2, node->key);
    return list;
}

// A shallow copy: keys and values are shared, each with a further reference. With the same bucket
// count it never has to grow, so the key order is kept too.
DOH* hash_copy(DohCell* c) {
    DohHash* h = rec(c);
    DOH* copy = make_hash(h->nbuckets);
    for (int b = 0; b < h->nbuckets; ++b)
        for (HashNode* node = h->buckets[b]; node; node = node->next)
            doh_setattr(copy, node->key, node->value);
    DohHash* t = rec(doh_cell(copy));
    t->file = h->file;
    doh_incref(t->file);
    t->line = h->line;
    return copy;
}

void hash_clear(DohCell* c) {
    release_nodes(rec(c));
}

DOH* hash_str(DohCell* c) {
    char buf[64];
    // Set while this hash is being printed, so a hash that contains itself appears as an address
    // instead of recursing without end.
    if (c->flags & kDohMarked) {
        std::snprintf(buf, sizeof buf, "Hash(0x%" PRIxPTR ")", reinterpret_cast<uintptr_t>(c));
        return doh_new_string(buf);
    }
    c->flags |= kDohMarked;
    DohHash* h = rec(c);
    DOH* out = doh_new_string("Hash {\n");
    // Shared by nested calls: a hash printed as a value indents its entries by 4 more and must
    // restore the amount afterwards.
    doh_print_indent += 4;
    for (int b = 0; b < h->nbuckets; ++b) {
        for (HashNode* node = h->buckets[b]; node; node = node->next) {
            for (int i = 0; i < doh_print_indent; ++i) doh_putc(out, ' ');
            doh_printf(out, "'%s' : %s, \n", node->key, node->value);
        }
    }
    doh_print_indent -= 4;
    for (int i = 0; i < doh_print_indent; ++i) doh_putc(out, ' ');
    doh_insert_item(out, -2, "}\n");
    c->flags &= ~kDohMarked;
    return out;
}

int hash_len(DohCell* c) {
    return rec(c)->nitems;
}

void hash_setfile(DohCell* c, DOH* file) {
    DohHash* h = rec(c);
    // Taking the new reference first keeps the object alive when the same file is set again.
    doh_incref(file);
    doh_delete(h->file);
    h->file = file;
}
DOH* hash_getfile(DohCell* c) {
    return rec(c)->file;
}
void hash_setline(DohCell* c, int line) {
    rec(c)->line = line;
}
int hash_getline(DohCell* c) {
    return rec(c)->line;
}

const DohMappingMethods hash_mapping = {
    hash_getattr, hash_setattr, hash_delattr, hash_firstkey, hash_nextkey, hash_keys,
};

const DohObjInfo hash_type = {
    .objname = "Hash",
    .del = hash_del,
    .copy = hash_copy,
    .clear = hash_clear,
    .str = hash_str,
    .len = hash_len,
    .setfile = hash_setfile,
    .getfile = hash_getfile,
    .setline = hash_setline,
    .getline = hash_getline,
    .mapping = &hash_mapping,
};

// At least one bucket is required, since bucket_of divides by the count.
DOH* make_hash(int nbuckets) {
    auto* h = new DohHash{nullptr, 0, nullptr, nbuckets, -1, 0, nullptr};
    h->buckets = static_cast<HashNode**>(doh_xmalloc(sizeof(HashNode*) * static_cast<size_t>(nbuckets)));
    for (int i = 0; i < nbuckets; ++i) h->buckets[i] = nullptr;
    return doh_new_cell(&hash_type, h);
}

} // namespace

int doh_print_indent = 0;

DOH* doh_new_hash() {
    return make_hash(7);
}

// The result is lent: the tree keeps the creation reference, and a caller that stores the key must
// add its own.
DOH* doh_intern_key(const char* text, size_t n) {
    if (!intern_tree) intern_tree = new std::map<std::string, DOH*>;
    std::string k(text, n);
    auto it = intern_tree->find(k);
    if (it != intern_tree->end()) return it->second;
    DOH* s = doh_new_string_n(text, static_cast<int>(n));
    doh_intern(s);
    intern_tree->emplace(std::move(k), s);
    return s;
}

DOH* doh_release_interned_keys() {
    if (!intern_tree) return nullptr;
    // All keys are checked before any is freed, so a failed call leaves the tree complete. A count
    // of 2 or more means someone besides the tree holds the key.
    for (auto& [text, key] : *intern_tree)
        if (doh_refcount(doh_cell(key)) >= 2) return key;
    auto* tree = intern_tree;
    // Cleared before the keys go, so a key interned meanwhile would start a new tree.
    intern_tree = nullptr;
    for (auto& [text, key] : *tree) {
        DohCell* c = doh_cell(key);
        c->flags &= ~kDohInterned;
        // A key deleted once too often stands at 0; it gets a reference back so that doh_delete
        // frees it instead of aborting.
        if (doh_refcount(c) == 0) c->flags |= kDohRefOne;
        doh_delete(key);
    }
    delete tree;
    return nullptr;
}

size_t doh_hash_buckets(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type == &hash_type ? static_cast<size_t>(rec(c)->nbuckets) : 0;
}
