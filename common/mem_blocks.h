// Block lists and fixed-size item allocators. Items are carved from blocks
// and recycled through a free list; blocks are only returned when the
// allocator is destroyed.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorn {

struct PMStdAllocator {
    static void* allocate(size_t n) {
        void* p = std::malloc(n);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void deallocate(void* p) noexcept { std::free(p); }
};

template <class Alloc = PMStdAllocator>
class PTMMemBlockList {
public:
    // Block header: the link word in front of each block's data.
    struct Node {
        Node* next;
        // Data follows, aligned for any scalar.
        void* data() noexcept { return reinterpret_cast<char*>(this) + header_size; }
    };
    static constexpr size_t header_size = alignof(std::max_align_t) > sizeof(Node*) ? alignof(std::max_align_t) : sizeof(Node*);

    explicit PTMMemBlockList(size_t block_size) noexcept : head_(nullptr), block_size_(block_size), count_(0) {}
    PTMMemBlockList(const PTMMemBlockList&) = delete;
    PTMMemBlockList& operator=(const PTMMemBlockList&) = delete;
    ~PTMMemBlockList() { release_blocks(0); }

    // Allocates a block of max(block size, size) usable bytes and links it at
    // the head. Throws std::bad_alloc.
    Node* add_block(size_t size = 0) {
        size_t n = size > block_size_ ? size : block_size_;
        auto* node = static_cast<Node*>(Alloc::allocate(header_size + n));
        node->next = head_;
        head_ = node;
        ++count_;
        return node;
    }
    // Frees blocks from the head while more than keep remain; 0 frees all.
    void release_blocks(size_t keep) noexcept {
        while (count_ > keep && head_) {
            Node* next = head_->next;
            Alloc::deallocate(head_);
            head_ = next;
            --count_;
        }
    }
    Node* head() const noexcept { return head_; }
    size_t block_size() const noexcept { return block_size_; }
    size_t block_count() const noexcept { return count_; }

private:
    Node* head_;
    size_t block_size_;
    size_t count_;
};

template <class Alloc = PMStdAllocator>
class PTMMemBlocks {
public:
    // Items of size 0 count as 1; an item must hold the free-list link.
    PTMMemBlocks(size_t item_size, size_t block_size) noexcept
        : free_(nullptr),
          item_size_(round_up(item_size)),
          blocks_(block_size < round_up(item_size) ? round_up(item_size) : block_size),
          used_(blocks_.block_size()) {}
    PTMMemBlocks(const PTMMemBlocks&) = delete;
    PTMMemBlocks& operator=(const PTMMemBlocks&) = delete;
    ~PTMMemBlocks() { blocks_.release_blocks(0); }

    void* allocate() {
        if (free_) {
            FreeItem* item = free_;
            free_ = item->next;
            return item;
        }
        if (blocks_.block_size() - used_ < item_size_) {
            blocks_.add_block(item_size_);
            used_ = 0;
        }
        void* p = static_cast<char*>(blocks_.head()->data()) + used_;
        used_ += item_size_;
        return p;
    }
    void release(void* p) noexcept {
        if (!p) return;
        auto* item = static_cast<FreeItem*>(p);
        item->next = free_;
        free_ = item;
    }
    size_t item_size() const noexcept { return item_size_; }
    size_t block_count() const noexcept { return blocks_.block_count(); }

private:
    struct FreeItem {
        FreeItem* next;
    };
    // Item sizes are sizeof of the stored type, so a multiple of its
    // alignment; block data is aligned for any scalar.
    static constexpr size_t round_up(size_t n) noexcept {
        if (n < sizeof(FreeItem)) n = sizeof(FreeItem);
        constexpr size_t a = alignof(FreeItem);
        return (n + a - 1) / a * a;
    }

    FreeItem* free_;
    size_t item_size_;
    PTMMemBlockList<Alloc> blocks_;
    size_t used_;
};

// A stack of raw blocks that is released as a whole.
template <class Alloc = PMStdAllocator>
class PTMMemStack {
public:
    explicit PTMMemStack(size_t block_size) noexcept : blocks_(block_size) {}
    ~PTMMemStack() { blocks_.release_blocks(0); }
    PTMMemStack(const PTMMemStack&) = delete;
    PTMMemStack& operator=(const PTMMemStack&) = delete;

    // Returns n bytes aligned for any scalar; valid until the stack goes.
    void* allocate(size_t n) {
        constexpr size_t a = alignof(std::max_align_t);
        n = (n ? n + a - 1 : a) / a * a;
        if (last_size_ - used_ < n) {
            blocks_.add_block(n);
            last_size_ = n > blocks_.block_size() ? n : blocks_.block_size();
            used_ = 0;
        }
        void* p = static_cast<char*>(blocks_.head()->data()) + used_;
        used_ += n;
        return p;
    }

private:
    PTMMemBlockList<Alloc> blocks_;
    size_t used_ = 0;
    size_t last_size_ = 0;  // usable bytes of the newest block
};

}  // namespace vorn
