// List objects: growable arrays of counted objects.
#include "common/DOH/doh_internal.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The first nitems slots of items hold one counted reference each, and the remaining slots up to
// maxitems are uninitialised. The iteration cursor iter is part of the list, so two loops running
// over the same list disturb each other.
struct DohList {
    int maxitems;
    int nitems;
    int iter;
    DOH* file;
    int line;
    DOH** items;
};

DohList* rec(DohCell* c) {
    return static_cast<DohList*>(c->data);
}

DOH* make_list(int capacity);

void release_items(DohList* l) {
    // Items are released after the list is emptied, so that a destructor
    // running meanwhile never sees released items in it.
    int n = l->nitems;
    DOH** items = l->items;
    l->nitems = 0;
    l->iter = 0;
    for (int i = 0; i < n; ++i) doh_delete(items[i]);
}

void list_del(DohCell* c) {
    DohList* l = rec(c);
    release_items(l);
    std::free(l->items);
    doh_delete(l->file);
    delete l;
}

// The copy is shallow: both lists point to the same items, each of which gains a reference.
// Allocating with the source's capacity means the loop can store directly without growing. The
// cursor is not carried over.
DOH* list_copy(DohCell* c) {
    DohList* l = rec(c);
    DOH* copy = make_list(l->maxitems);
    DohList* t = rec(doh_cell(copy));
    for (int i = 0; i < l->nitems; ++i) {
        t->items[i] = l->items[i];
        doh_incref(t->items[i]);
    }
    t->nitems = l->nitems;
    t->file = l->file;
    doh_incref(t->file);
    t->line = l->line;
    return copy;
}

void list_clear(DohCell* c) {
    release_items(rec(c));
}

DOH* list_str(DohCell* c) {
    char buf[64];
    if (c->flags & kDohMarked) {
        std::snprintf(buf, sizeof buf, "List(%" PRIxPTR ")", reinterpret_cast<uintptr_t>(c));
        return doh_new_string(buf);
    }
    // The mark must be set before the items are printed, because doh_printf calls doh_str on an
    // item that is a list and may arrive back at this cell. The inner call then returns the short
    // address form.
    c->flags |= kDohMarked;
    DohList* l = rec(c);
    DOH* out = doh_new_string("List[ ");
    for (int i = 0; i < l->nitems; ++i) {
        // Appending with -2 keeps the position of out at its end, so the doh_printf that follows
        // writes after the separator.
        if (i) doh_insert_item(out, -2, ", ");
        doh_printf(out, "%s", l->items[i]);
    }
    doh_insert_item(out, -2, " ]\n");
    c->flags &= ~kDohMarked;
    return out;
}

int list_len(DohCell* c) {
    return rec(c)->nitems;
}

void list_setfile(DohCell* c, DOH* file) {
    DohList* l = rec(c);
    // The new reference is taken before the old one is dropped, so setting the same file again
    // cannot free it in between.
    doh_incref(file);
    doh_delete(l->file);
    l->file = file;
}
DOH* list_getfile(DohCell* c) {
    return rec(c)->file;
}
void list_setline(DohCell* c, int line) {
    rec(c)->line = line;
}
int list_getline(DohCell* c) {
    return rec(c)->line;
}

// -2 is the last item, -1 the first; -1 when the index names no item.
int resolve(const DohList* l, int index) {
    // On an empty list -2 becomes -1 and -1 becomes 0. Both fail the range test below, so no
    // special case is needed.
    if (index == -2)
        index = l->nitems - 1;
    else if (index == -1)
        index = 0;
    return index >= 0 && index < l->nitems ? index : -1;
}

DOH* list_getitem(DohCell* c, int index) {
    DohList* l = rec(c);
    int i = resolve(l, index);
    return i < 0 ? nullptr : l->items[i];
}

int list_delitem(DohCell* c, int index) {
    DohList* l = rec(c);
    int i = resolve(l, index);
    if (i < 0) return -1;
    // The item leaves the array and the count drops before its reference is released, so a
    // destructor that looks at this list finds it consistent.
    DOH* item = l->items[i];
    std::memmove(l->items + i, l->items + i + 1, sizeof(DOH*) * static_cast<size_t>(l->nitems - i - 1));
    l->nitems--;
    doh_delete(item);
    return 0;
}

int list_insert(DohCell* c, int pos, const DOH* item) {
    if (!item) return -1;
    DohList* l = rec(c);
    DOH* obj;
    if (doh_is_object(item)) {
        obj = const_cast<DOH*>(item);
        doh_incref(obj);
    } else {
        // Plain text is wrapped in a new string whose single reference passes to the list.
        obj = doh_new_string(item);
    }
    // The test for -2 has to come before the clamp to 0, or appending would turn into prepending.
    // With three items, -2 and 100 both give 3, while -5 gives 0.
    if (pos == -2 || pos > l->nitems) pos = l->nitems;
    if (pos < 0) pos = 0;
    if (l->nitems == l->maxitems) {
        // Checked before doubling, since maxitems * 2 would otherwise overflow int.
        if (l->maxitems > INT_MAX / 2) throw std::length_error("DOH list too long");
        l->items =
            static_cast<DOH**>(doh_xrealloc(l->items, sizeof(DOH*) * static_cast<size_t>(l->maxitems) * 2));
        l->maxitems *= 2;
    }
    std::memmove(l->items + pos + 1, l->items + pos, sizeof(DOH*) * static_cast<size_t>(l->nitems - pos));
    l->items[pos] = obj;
    l->nitems++;
    return 0;
}

DOH* list_firstitem(DohCell* c) {
    DohList* l = rec(c);
    l->iter = 0;
    return l->nitems > 0 ? l->items[0] : nullptr;
}

DOH* list_nextitem(DohCell* c) {
    DohList* l = rec(c);
    // The cursor stops at nitems, so further calls after the end keep returning null.
    if (l->iter < l->nitems) l->iter++;
    return l->iter < l->nitems ? l->items[l->iter] : nullptr;
}

const DohSequenceMethods list_sequence = {
    list_getitem, nullptr, list_delitem, list_insert, nullptr, list_firstitem, list_nextitem,
};

const DohObjInfo list_type = {
    .objname = "List",
    .del = list_del,
    .copy = list_copy,
    .clear = list_clear,
    .str = list_str,
    .len = list_len,
    .setfile = list_setfile,
    .getfile = list_getfile,
    .setline = list_setline,
    .getline = list_getline,
    .sequence = &list_sequence,
};

// The capacity must be at least 1, because list_insert grows by doubling and zero would stay zero.
DOH* make_list(int capacity) {
    auto* l = new DohList{capacity, 0, 0, nullptr, 0, nullptr};
    l->items = static_cast<DOH**>(doh_xmalloc(sizeof(DOH*) * static_cast<size_t>(capacity)));
    return doh_new_cell(&list_type, l);
}

} // namespace

DOH* doh_new_list() {
    return make_list(8);
}
