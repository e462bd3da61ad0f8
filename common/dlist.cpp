/*
 * Detaches a run of nodes in one pass and closes the ring around the gap.
 */
#include "common/dlist.h"

namespace vorn {

int PDList::remove_range(Node* first, Node* last, cleanup_fn cleanup) {
    if (first == last) return 0;
    Node* before = first->prev;
    int n = 0;
    for (Node* p = first; p != last;) {
        // Saved first: the next line overwrites p->next.
        Node* next = p->next;
        p->next = p->prev = p;
        if (cleanup) cleanup(p);
        ++n;
        p = next;
    }
    before->next = last;
    last->prev = before;
    return n;
}

}  // namespace vorn
