// Cells, pools, reference counting, None, void objects, and the generic
// operations that dispatch through the type records.
#include "common/DOH/doh_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

DOH* None = nullptr;

namespace {

// A block of cells that stays at one address until doh_shutdown, because object pointers point
// straight into it. New cells are carved only from the newest pool, so a pool is full before
// another is put in front of it.
struct DohPool {
    DohCell* cells;
    size_t length;
    size_t size_bytes;
    // Cells handed out at least once. It never falls: a freed cell goes to free_list instead, and
    // doh_shutdown scans just this many cells in each pool.
    size_t used;
    DohPool* next;
};

DohPool* pools = nullptr; // newest first
// Length of the newest pool, doubled before each further one: 4096 cells, then 8192, then 16384.
// doh_shutdown sets it back.
size_t pool_size = kDohFirstPoolCells;
// Freed cells linked through their data field; the last one freed is the first reused.
DohCell* free_list = nullptr;

void add_pool(size_t cells) {
    auto* pool = new DohPool;
    pool->cells = new DohCell[cells]();
    pool->length = cells;
    pool->size_bytes = cells * sizeof(DohCell);
    pool->used = 0;
    pool->next = pools;
    pools = pool;
}

// The copy is None itself with one more reference, so callers can go on comparing with None and
// release the result like any other copy.
DOH* none_copy(DohCell* c) {
    doh_incref(c);
    return c;
}

DOH* none_str(DohCell*) {
    return doh_new_string("<None>");
}

// There is no del entry: the data of None is null, so the std::free fallback in doh_delete does
// nothing.
const DohObjInfo none_type = {
    .objname = "None",
    .copy = none_copy,
    .str = none_str,
};

// The pool has to exist before doh_new_cell is called, since that function calls back here while
// pools is null. The interned flag keeps surplus deletes from ever freeing None.
void initialise() {
    add_pool(pool_size);
    DohCell* none = doh_new_cell(&none_type, nullptr);
    none->flags |= kDohInterned;
    None = none;
}

// Held only by void objects that have a destructor; doh_new_void guarantees that destructor is not
// null, so void_del calls it unchecked.
struct VoidRecord {
    void* ptr;
    void (*destructor)(void*);
};

void void_del(DohCell* c) {
    auto* rec = static_cast<VoidRecord*>(c->data);
    rec->destructor(rec->ptr);
    delete rec;
}
void* void_data(DohCell* c) {
    return static_cast<VoidRecord*>(c->data)->ptr;
}
// The copy gets no destructor, so the pointer is destroyed once, with the original. A copy that
// outlives the original holds a pointer already handed to the destructor.
DOH* void_copy(DohCell* c) {
    return doh_new_void(void_data(c), nullptr);
}

// Without a destructor the cell's data field is the pointer itself, which the
// object does not own.
void plain_void_del(DohCell*) {}
void* plain_void_data(DohCell* c) {
    return c->data;
}
DOH* plain_void_copy(DohCell* c) {
    return doh_new_void(c->data, nullptr);
}

const DohObjInfo void_type = {
    .objname = "VoidObj",
    .del = void_del,
    .copy = void_copy,
    .data = void_data,
};
const DohObjInfo plain_void_type = {
    .objname = "VoidObj",
    .del = plain_void_del,
    .copy = plain_void_copy,
    .data = plain_void_data,
};

// Puts a cell whose data has already been released back on the free list. Zero flags mean a count
// of 0, which is how doh_delete recognises a second delete and how doh_shutdown passes over the
// cell.
void free_cell(DohCell* c) {
    if (c->flags & kDohInterned) return;
    DohCell* meta = c->meta;
    c->flags = 0;
    c->type = nullptr;
    c->meta = nullptr;
    c->data = free_list;
    free_list = c;
    // Deleted last: the meta hash may hold the object itself.
    if (meta) doh_delete(meta);
}

} // namespace

// Decides by address alone whether p lies in a pool, reading nothing through p, so it can be asked
// about plain texts and streams. A freed cell still passes, as its pool remains. The cost grows
// with the number of pools, which doubling keeps small.
DohCell* doh_cell(const DOH* p) {
    if (!p) return nullptr;
    auto a = reinterpret_cast<uintptr_t>(p);
    for (DohPool* pool = pools; pool; pool = pool->next) {
        auto lo = reinterpret_cast<uintptr_t>(pool->cells);
        if (a >= lo && a < lo + pool->size_bytes) return static_cast<DohCell*>(const_cast<DOH*>(p));
    }
    return nullptr;
}

// Takes a freed cell if there is one, otherwise the next untouched cell of the newest pool. The
// result carries one reference, owned by the caller, and the cell takes charge of data as its
// type's del defines.
DohCell* doh_new_cell(const DohObjInfo* type, void* data) {
    if (!pools) initialise();
    DohCell* c;
    if (free_list) {
        c = free_list;
        free_list = static_cast<DohCell*>(c->data);
    } else {
        if (pools->used == pools->length) {
            // Doubling happens only here, so the first pool made by initialise keeps the starting
            // size.
            pool_size *= 2;
            add_pool(pool_size);
        }
        c = &pools->cells[pools->used++];
    }
    c->type = type;
    c->data = data;
    c->meta = nullptr;
    c->flags = kDohRefOne;
    return c;
}

// From here on doh_delete only lowers the count and never frees the object; doh_shutdown and
// doh_release_interned_keys take the flag off again to free it.
void doh_intern(DOH* obj) {
    if (DohCell* c = doh_cell(obj)) c->flags |= kDohInterned;
}

// A request for 0 bytes becomes 1, so a null from malloc can only mean failure.
void* doh_xmalloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* doh_xrealloc(void* p, size_t n) {
    // On failure the old block is still allocated and still belongs to the caller.
    void* q = std::realloc(p, n ? n : 1);
    if (!q) throw std::bad_alloc();
    return q;
}

// Oldest pool first: the list runs newest first, so each length is inserted at the front.
std::vector<size_t> doh_pool_lengths() {
    std::vector<size_t> lengths;
    for (DohPool* pool = pools; pool; pool = pool->next) lengths.insert(lengths.begin(), pool->length);
    return lengths;
}

int doh_refcount_of(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c ? static_cast<int>(doh_refcount(c)) : -1;
}

void doh_init() {
    // Making any object sets up the pools and None as a side effect; the string itself is dropped
    // at once.
    if (!None) doh_delete(doh_new_string(nullptr));
}

// Checks run from None to the interned keys to the remaining cells, and the first object still
// referenced is returned with the pools untouched. The keys go before the scan because each still
// holds its creation reference and would otherwise be reported as alive.
DOH* doh_shutdown() {
    if (!pools) return nullptr;
    DohCell* none = doh_cell(None);
    // One reference is the one None was created with; a second means somebody still holds it.
    if (none && doh_refcount(none) >= 2) return None;
    if (DOH* key = doh_release_interned_keys()) return key;
    for (DohPool* pool = pools; pool; pool = pool->next) {
        for (size_t i = 0; i < pool->used; ++i) {
            DohCell* c = &pool->cells[i];
            if (c != none && doh_refcount(c) >= 1) return c;
        }
    }
    if (none) {
        none->flags &= ~kDohInterned;
        // Surplus deletes may have brought the count to 0. One reference is given back so that
        // doh_delete frees None rather than aborting.
        if (doh_refcount(none) == 0) none->flags |= kDohRefOne;
        doh_delete(none);
    }
    while (pools) {
        DohPool* next = pools->next;
        delete[] pools->cells;
        delete pools;
        pools = next;
    }
    pool_size = kDohFirstPoolCells;
    free_list = nullptr;
    None = nullptr;
    doh_print_indent = 0;
    return nullptr;
}

bool doh_is_object(const DOH* p) {
    return doh_cell(p) != nullptr;
}

// Null and non-objects are ignored, unlike in doh_delete, which aborts on a non-object.
void doh_incref(DOH* obj) {
    if (DohCell* c = doh_cell(obj)) c->flags += kDohRefOne;
}

void doh_delete(DOH* obj) {
    if (!obj) return;
    DohCell* c = doh_cell(obj);
    if (!c) {
        std::fputs("DOH: Fatal error. Attempt to delete a non-doh object.\n", stderr);
        std::abort();
    }
    // Interned objects stop at 0 and stay allocated, so extra deletes of None or of a key are
    // harmless here.
    if (c->flags & kDohInterned) {
        if (doh_refcount(c) >= 1) c->flags -= kDohRefOne;
        return;
    }
    if (doh_refcount(c) >= 1) {
        // The count is already 0 while del runs, but the cell joins the free list only afterwards,
        // so objects created by a destructor cannot land in it.
        c->flags -= kDohRefOne;
        if (doh_refcount(c) >= 1) return;
        // A type without del must keep null or a malloc block in data, because std::free is
        // applied to it.
        if (c->type->del)
            c->type->del(c);
        else
            std::free(c->data);
        free_cell(c);
        return;
    }
    std::fprintf(stderr, "\nDOH: Fatal error on delete. Object=%#" PRIxPTR ", Refcount=%d.\n",
                 reinterpret_cast<uintptr_t>(obj), static_cast<int>(doh_refcount(c)));
    std::abort();
}

DOH* doh_new_void(void* ptr, void (*destructor)(void*)) {
    // Without a destructor the pointer goes straight into the cell, which saves the record.
    if (!destructor) return doh_new_cell(&plain_void_type, ptr);
    auto* rec = new VoidRecord{ptr, destructor};
    return doh_new_cell(&void_type, rec);
}

// Gives the bytes and length of a string object or plain text. For anything else the result is
// null and n is left unset, so callers must test the result first.
const char* doh_text_of(const DOH* p, size_t* n) {
    if (!p) return nullptr;
    if (DohCell* c = doh_cell(p)) {
        if (!c->type->string || !c->type->data) return nullptr;
        *n = static_cast<size_t>(c->type->len(c));
        return static_cast<const char*>(c->type->data(c));
    }
    auto* text = static_cast<const char*>(p);
    *n = std::strlen(text);
    return text;
}

// Always a new reference for a non-null argument: the type's own text, a string made from a plain
// text, or a generic description with type name and address.
DOH* doh_str(const DOH* obj) {
    if (!obj) return nullptr;
    DohCell* c = doh_cell(obj);
    if (!c) return doh_new_string(obj);
    if (c->type->str) return c->type->str(c);
    char buf[128];
    std::snprintf(buf, sizeof buf, "<Object '%s' at %" PRIxPTR ">", c->type->objname,
                  reinterpret_cast<uintptr_t>(c));
    return doh_new_string(buf);
}

int doh_len(const DOH* obj) {
    if (!obj) return 0;
    DohCell* c = doh_cell(obj);
    if (!c) return static_cast<int>(std::strlen(static_cast<const char*>(obj)));
    return c->type->len ? c->type->len(c) : 0;
}

void* doh_data(const DOH* obj) {
    if (!obj) return nullptr;
    DohCell* c = doh_cell(obj);
    if (!c) return const_cast<DOH*>(obj);
    return c->type->data ? c->type->data(c) : nullptr;
}

// Plain texts give 0 here; the hash table therefore computes its key hashes from the bytes in
// key_hash.
int doh_hashval(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type->hashval ? c->type->hashval(c) : 0;
}

int doh_cmp(const DOH* a, const DOH* b) {
    // Null sorts before everything else and equals only null.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    DohCell* ca = doh_cell(a);
    DohCell* cb = doh_cell(b);
    if (ca && cb) {
        if (ca->type == cb->type && ca->type->cmp) return ca->type->cmp(ca, cb);
        // Objects of different types give 1 whichever comes first, so this result says unequal and
        // is no ordering.
        return 1;
    }
    return doh_string_cmp(a, b);
}

// Reads up to the first NUL and ignores stored lengths, so string objects must keep their data
// NUL-terminated.
int doh_string_cmp(const DOH* a, const DOH* b) {
    auto* pa = static_cast<const unsigned char*>(doh_data(a));
    auto* pb = static_cast<const unsigned char*>(doh_data(b));
    // Objects without data (lists, hashes) compare like empty texts.
    static const unsigned char empty[1] = {0};
    if (!pa) pa = empty;
    if (!pb) pb = empty;
    while (*pa && *pa == *pb) ++pa, ++pb;
    return *pa == *pb ? 0 : (*pa < *pb ? -1 : 1);
}

DOH* doh_copy(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    if (!c || !c->type->copy) return nullptr;
    DOH* copy = c->type->copy(c);
    DohCell* cc = doh_cell(copy);
    // None copies to itself, which the cc != c test leaves alone. Otherwise the copy gets its own
    // meta hash with the same values, so later changes to one object's attributes do not show in
    // the other.
    if (cc && cc != c && c->meta) {
        if (cc->meta) doh_delete(cc->meta);
        cc->meta = static_cast<DohCell*>(doh_copy(c->meta));
    }
    return copy;
}

void doh_clear(DOH* obj) {
    DohCell* c = doh_cell(obj);
    if (c && c->type->clear) c->type->clear(c);
}

void doh_set_file(DOH* obj, DOH* file) {
    DohCell* c = doh_cell(obj);
    if (c && c->type->setfile) c->type->setfile(c, file);
}

DOH* doh_get_file(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type->getfile ? c->type->getfile(c) : nullptr;
}

void doh_set_line(DOH* obj, int line) {
    DohCell* c = doh_cell(obj);
    if (c && c->type->setline) c->type->setline(c, line);
}

int doh_get_line(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type->getline ? c->type->getline(c) : 0;
}

namespace {

// Stores the cell, or null for a non-object, and returns the type's mapping methods. A null result
// covers both a non-object and a type without them.
const DohMappingMethods* mapping_of(const DOH* obj, DohCell** c) {
    *c = doh_cell(obj);
    return *c ? (*c)->type->mapping : nullptr;
}

const DohSequenceMethods* sequence_of(const DOH* obj, DohCell** c) {
    *c = doh_cell(obj);
    return *c ? (*c)->type->sequence : nullptr;
}

} // namespace

bool doh_is_mapping(const DOH* obj) {
    DohCell* c;
    return mapping_of(obj, &c) != nullptr;
}

DOH* doh_getattr(const DOH* obj, const DOH* key) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->getattr ? m->getattr(c, key) : nullptr;
}

int doh_setattr(DOH* obj, const DOH* key, const DOH* value) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->setattr ? m->setattr(c, key, value) : 0;
}

int doh_delattr(DOH* obj, const DOH* key) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->delattr ? m->delattr(c, key) : 0;
}

DOH* doh_first_key(DOH* obj) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->firstkey ? m->firstkey(c) : nullptr;
}

DOH* doh_next_key(DOH* obj) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->nextkey ? m->nextkey(c) : nullptr;
}

DOH* doh_keys(const DOH* obj) {
    DohCell* c;
    auto* m = mapping_of(obj, &c);
    return m && m->keys ? m->keys(c) : nullptr;
}

DOH* doh_get_item(const DOH* obj, int index) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->getitem ? s->getitem(c, index) : nullptr;
}

int doh_insert_item(DOH* obj, int position, const DOH* item) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->insertitem ? s->insertitem(c, position, item) : -1;
}

int doh_delete_item(DOH* obj, int index) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->delitem ? s->delitem(c, index) : -1;
}

int doh_delete_slice(DOH* obj, int start, int end) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->delslice ? s->delslice(c, start, end) : -1;
}

DOH* doh_first_item(DOH* obj) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->firstitem ? s->firstitem(c) : nullptr;
}

DOH* doh_next_item(DOH* obj) {
    DohCell* c;
    auto* s = sequence_of(obj, &c);
    return s && s->nextitem ? s->nextitem(c) : nullptr;
}

bool doh_is_string(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type->string;
}

// File-like operations: objects through their file methods, anything else is
// taken for a run-time library stream.
namespace {

const DohFileMethods* file_of(DOH* obj, DohCell** c) {
    *c = doh_cell(obj);
    return *c ? (*c)->type->file : nullptr;
}

FILE* stream_of(DOH* obj) {
    return static_cast<FILE*>(obj);
}

} // namespace

int doh_read(DOH* obj, void* buffer, int n) {
    if (!obj || n < 0) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    // An object never falls through to the stream branch, even when its type has no read method:
    // its cell would be taken for a FILE.
    if (c) return f && f->read ? f->read(c, buffer, n) : -1;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), stream_of(obj)));
}

int doh_write(DOH* obj, const void* buffer, int n) {
    if (!obj || n < 0) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->write ? f->write(c, buffer, n) : -1;
    size_t done = std::fwrite(buffer, 1, static_cast<size_t>(n), stream_of(obj));
    // A short write to a stream counts as failure, although some bytes may already have gone out.
    return done == static_cast<size_t>(n) || n == 0 ? static_cast<int>(done) : -1;
}

// Repeats partial writes until all is out: if 4 of 10 bytes are accepted, the next call offers the
// other 6. With n of 0 or less nothing is written and n comes back.
int doh_write_all(DOH* obj, const void* buffer, int n) {
    auto* p = static_cast<const char*>(buffer);
    int left = n;
    while (left > 0) {
        int done = doh_write(obj, p, left);
        // A write that makes no progress would never finish.
        if (done <= 0) return -1;
        p += done;
        left -= done;
    }
    return n;
}

int doh_putc(DOH* obj, int ch) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->putc ? f->putc(c, ch) : -1;
    return std::fputc(ch, stream_of(obj));
}

int doh_getc(DOH* obj) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->getc ? f->getc(c) : -1;
    return std::fgetc(stream_of(obj));
}

int doh_ungetc(DOH* obj, int ch) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->ungetc ? f->ungetc(c, ch) : -1;
    return std::ungetc(ch, stream_of(obj));
}

int doh_seek(DOH* obj, long offset, int origin) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->seek ? f->seek(c, offset, origin) : -1;
    return std::fseek(stream_of(obj), offset, origin);
}

long doh_tell(DOH* obj) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->tell ? f->tell(c) : -1;
    return std::ftell(stream_of(obj));
}

int doh_close(DOH* obj) {
    if (!obj) return -1;
    DohCell* c;
    auto* f = file_of(obj, &c);
    if (c) return f && f->close ? f->close(c) : -1;
    // fclose ends the life of the FILE, so the pointer must not be used in a later call.
    return std::fclose(stream_of(obj));
}

DOH* doh_get_meta(const DOH* obj, const DOH* name) {
    DohCell* c = doh_cell(obj);
    if (!c || !c->meta) return nullptr;
    return doh_getattr(c->meta, name);
}

int doh_set_meta(DOH* obj, const DOH* name, const DOH* value) {
    DohCell* c = doh_cell(obj);
    if (!c) return 0;
    // The meta hash is made on first use; the cell owns its reference, which free_cell releases.
    if (!c->meta) c->meta = static_cast<DohCell*>(doh_new_hash());
    return doh_setattr(c->meta, name, value);
}
