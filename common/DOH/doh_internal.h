// The inside of the DOH library: object cells, type records and the helpers
// that the type implementations share. Nothing outside common/DOH includes
// this except white-box tests.
#pragma once

#include "common/DOH/doh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct DohCell;

struct DohMappingMethods {
    DOH* (*getattr)(DohCell*, const DOH* key);
    int (*setattr)(DohCell*, const DOH* key, const DOH* value);
    int (*delattr)(DohCell*, const DOH* key);
    DOH* (*firstkey)(DohCell*);
    DOH* (*nextkey)(DohCell*);
    DOH* (*keys)(DohCell*);
};

struct DohSequenceMethods {
    DOH* (*getitem)(DohCell*, int index);
    int (*setitem)(DohCell*, int index, const DOH* item);
    int (*delitem)(DohCell*, int index);
    int (*insertitem)(DohCell*, int position, const DOH* item);
    int (*delslice)(DohCell*, int start, int end);
    DOH* (*firstitem)(DohCell*);
    DOH* (*nextitem)(DohCell*);
};

struct DohFileMethods {
    int (*read)(DohCell*, void* buffer, int n);
    int (*write)(DohCell*, const void* buffer, int n);
    int (*putc)(DohCell*, int c);
    int (*getc)(DohCell*);
    int (*ungetc)(DohCell*, int c);
    int (*seek)(DohCell*, long offset, int origin);
    long (*tell)(DohCell*);
    int (*close)(DohCell*);
};

struct DohStringMethods {
    int (*replace)(DohCell*, const DOH* token, const DOH* rep, int flags);
    void (*chop)(DohCell*);
};

// Every generic operation dispatches through one of these; any entry may be
// null and the operation then has its documented default.
struct DohObjInfo {
    const char* objname = nullptr;
    void (*del)(DohCell*) = nullptr; // null: the data pointer goes back to the heap
    DOH* (*copy)(DohCell*) = nullptr;
    void (*clear)(DohCell*) = nullptr;
    DOH* (*str)(DohCell*) = nullptr;
    void* (*data)(DohCell*) = nullptr;
    int (*dump)(DohCell*, DOH* out) = nullptr;
    int (*len)(DohCell*) = nullptr;
    int (*hashval)(DohCell*) = nullptr;
    int (*cmp)(DohCell*, DohCell*) = nullptr;
    void (*setfile)(DohCell*, DOH* file) = nullptr;
    DOH* (*getfile)(DohCell*) = nullptr;
    void (*setline)(DohCell*, int line) = nullptr;
    int (*getline)(DohCell*) = nullptr;
    const DohMappingMethods* mapping = nullptr;
    const DohSequenceMethods* sequence = nullptr;
    const DohFileMethods* file = nullptr;
    const DohStringMethods* string = nullptr;
    void* reserved = nullptr;
};

struct DohCell {
    void* data;
    const DohObjInfo* type;
    DohCell* meta;
    uint32_t flags; // bits 0-3 below, reference count in bits 4-31
};

inline constexpr uint32_t kDohInterned = 1;
inline constexpr uint32_t kDohMarked = 2; // being printed: stops recursion
inline constexpr uint32_t kDohUserFlag = 4;
inline constexpr uint32_t kDohUserMark = 8;
inline constexpr uint32_t kDohRefOne = 16;
inline constexpr uint32_t kDohFlagMask = kDohRefOne - 1;

inline constexpr size_t kDohFirstPoolCells = 4096;

inline uint32_t doh_refcount(const DohCell* c) {
    return c->flags >> 4;
}

// The cell behind p, or null when p is not an object.
DohCell* doh_cell(const DOH* p);
DohCell* doh_new_cell(const DohObjInfo* type, void* data);
void doh_intern(DOH* obj);

// Key intern tree (doh_hash.cpp): the one interned string for a text.
DOH* doh_intern_key(const char* text, size_t n);
// Releases every interned key unless one is still referenced elsewhere,
// which is then returned and nothing is released.
DOH* doh_release_interned_keys();

// Helpers shared by the types.
uint32_t doh_text_hash(const char* text, size_t n);
// The characters of a string object or a plain text (null otherwise), and
// their length.
const char* doh_text_of(const DOH* p, size_t* n);
void* doh_xmalloc(size_t n);
void* doh_xrealloc(void* p, size_t n);
extern int doh_print_indent;

// Diagnostics for tests.
std::vector<size_t> doh_pool_lengths();
size_t doh_string_capacity(const DOH* s);
size_t doh_hash_buckets(const DOH* h);
int doh_refcount_of(const DOH* obj);
