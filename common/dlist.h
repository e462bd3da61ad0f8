// Intrusive circular doubly linked list. The list object is itself the head
// node of the ring; a detached node is a one-element ring.
#pragma once

namespace vorn {

class PDList {
public:
    class Node {
    public:
        Node() noexcept : next(this), prev(this) {}
        Node(const Node&) noexcept : next(this), prev(this) {}
        Node& operator=(const Node&) noexcept { return *this; }
        // Joins the neighbours to each other, leaving a one-element ring.
        virtual ~Node() { unlink(); }

        void unlink() noexcept {
            next->prev = prev;
            prev->next = next;
            next = prev = this;
        }
        bool linked() const noexcept { return next != this; }
        // Splices this (detached) node in after or before pos.
        void insert_after(Node* pos) noexcept {
            next = pos->next;
            prev = pos;
            pos->next->prev = this;
            pos->next = this;
        }
        void insert_before(Node* pos) noexcept { insert_after(pos->prev); }

        Node* next;
        Node* prev;
    };

    // Called with each node the list removes; may be null.
    using cleanup_fn = void (*)(Node*);

    explicit PDList(cleanup_fn cleanup = nullptr) noexcept : cleanup_(cleanup) {}
    PDList(const PDList&) = delete;
    PDList& operator=(const PDList&) = delete;
    // Removes every node with the list's clean-up routine.
    virtual ~PDList() { remove_range(head_.next, &head_, cleanup_); }

    Node* head() noexcept { return &head_; }
    Node* first() noexcept { return head_.next; }
    Node* last() noexcept { return head_.prev; }
    bool empty() const noexcept { return head_.next == &head_; }
    void push_back(Node* n) noexcept { n->insert_before(&head_); }
    void push_front(Node* n) noexcept { n->insert_after(&head_); }
    void clear() noexcept { remove_range(head_.next, &head_, cleanup_); }

    // Detaches every node from first up to, not including, last (each left a
    // one-element ring and passed to cleanup when given), then joins the node
    // before first directly to last. Returns the number removed.
    static int remove_range(Node* first, Node* last, cleanup_fn cleanup);

private:
    Node head_;
    cleanup_fn cleanup_;
};

}  // namespace vorn
