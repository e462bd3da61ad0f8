// DOH: counted dynamic objects (strings, lists, hashes, void objects and the
// one None object) behind a procedural interface.
//
// A DOH* is either an object (a cell of the library's pools) or anything
// else: a plain NUL-terminated text wherever a text makes sense, or a
// run-time library FILE* for the file-like operations. doh_is_object tells
// them apart.
//
// Ownership: every doh_new_* function, doh_str, doh_copy and doh_keys return
// an object holding one reference that the caller owns; everything else that
// returns an object (getattr, get_item, keys while iterating, get_meta)
// lends it. Containers take their own reference to what is stored in them.
//
// Misuse of doh_delete (a pointer that is no object, or an object whose count
// is already 0) prints a fatal message on stderr and aborts the process.
// Everything else reports failure by its result (null, 0 or -1).
//
// Not thread-safe: objects, counts and pools are plain memory.
#pragma once

#include <cstdarg>

using DOH = void;

// The shared empty object; null until the library is initialised.
extern DOH* None;

void doh_init();
// Null when nothing is alive any more (the pools are then freed and the
// library starts afresh on next use); otherwise an object still referenced,
// and nothing is freed.
DOH* doh_shutdown();

bool doh_is_object(const DOH* p);
void doh_incref(DOH* obj);
void doh_delete(DOH* obj);

DOH* doh_new_string(const DOH* text_or_string);
// Exactly n characters; positions past the end of a shorter text become NUL.
DOH* doh_new_string_n(const DOH* text, int n);
DOH* doh_new_list();
DOH* doh_new_hash();
// destructor (may be null) runs with ptr when the last reference goes.
DOH* doh_new_void(void* ptr, void (*destructor)(void*));

DOH* doh_str(const DOH* obj);
int doh_len(const DOH* obj);
void* doh_data(const DOH* obj);
int doh_hashval(const DOH* obj);
int doh_cmp(const DOH* a, const DOH* b);
// Compares the texts of two strings or plain texts as unsigned bytes.
int doh_string_cmp(const DOH* a, const DOH* b);
DOH* doh_copy(const DOH* obj);
void doh_clear(DOH* obj);

void doh_set_file(DOH* obj, DOH* file);
DOH* doh_get_file(const DOH* obj);
void doh_set_line(DOH* obj, int line);
int doh_get_line(const DOH* obj);

bool doh_is_mapping(const DOH* obj);
DOH* doh_getattr(const DOH* obj, const DOH* key);
// 1 when an existing key's value was replaced, else 0. A null value removes
// the key. Plain-text keys and values become string objects.
int doh_setattr(DOH* obj, const DOH* key, const DOH* value);
int doh_delattr(DOH* obj, const DOH* key);
DOH* doh_first_key(DOH* obj);
DOH* doh_next_key(DOH* obj);
DOH* doh_keys(const DOH* obj);

// Index -1 is the first item, -2 the last; others must lie in 0..len-1.
DOH* doh_get_item(const DOH* obj, int index);
// Position -2 appends. 0, or -1 for a null item or an object without
// sequence methods.
int doh_insert_item(DOH* obj, int position, const DOH* item);
int doh_delete_item(DOH* obj, int index);
int doh_delete_slice(DOH* obj, int start, int end);
DOH* doh_first_item(DOH* obj);
DOH* doh_next_item(DOH* obj);

bool doh_is_string(const DOH* obj);

// On objects these go through the type's file methods (-1 when it has
// none); any other pointer is taken for a FILE*.
int doh_read(DOH* obj, void* buffer, int n);
int doh_write(DOH* obj, const void* buffer, int n);
int doh_write_all(DOH* obj, const void* buffer, int n);
int doh_putc(DOH* obj, int c);
int doh_getc(DOH* obj);
int doh_ungetc(DOH* obj, int c);
// origin 0 start, 1 current, 2 end (the offset is subtracted from the end).
int doh_seek(DOH* obj, long offset, int origin);
long doh_tell(DOH* obj);
int doh_close(DOH* obj);

DOH* doh_get_meta(const DOH* obj, const DOH* name);
int doh_set_meta(DOH* obj, const DOH* name, const DOH* value);

// printf-style output into an object with file methods or a FILE*; %s takes
// an object or a plain text, %S also releases the object passed. Integer
// conversions read an int whatever the length modifier, floating ones a
// double. %n is refused: it writes nothing and takes no argument.
// Returns the characters written, or -1 when a write fails.
int doh_printf(DOH* target, const char* format, ...);
int doh_vprintf(DOH* target, const char* format, va_list args);
