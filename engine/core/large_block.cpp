#include "engine/core/large_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace PXOLAP {

namespace {

constexpr size_t huge_page = size_t(2) << 20;
// Below this the heap serves the request: a mapping of its own would cost
// more than it saves.
constexpr size_t large_threshold = size_t(1) << 20;

size_t mapped_size(size_t bytes) noexcept {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

// Freed mappings are kept for the next requests: the permutations of a
// cube, their levels and fact caches come and go in like sizes, and a fresh
// mapping costs a page fault (and zeroing) per page first touched. The
// smallest kept mapping that holds a request serves it; the part beyond the
// request stays kept. A request that no kept mapping holds takes kept
// mappings whole, oldest first, and moves their pages (mremap, no copy, no
// fault) into a range of its own: only what they do not cover is touched
// fresh, and keeping never raises the memory a process holds at its peak.
// The oldest go when more than kept_most bytes or kept_blocks mappings are
// kept.
constexpr size_t kept_most = size_t(1) << 30;
constexpr size_t kept_blocks = 64;

struct Kept {
    void* p;
    size_t size;
};

struct Keeper {
    std::mutex mutex;
    std::vector<Kept> blocks; // oldest first
    size_t bytes = 0;
};

Keeper& keeper() {
    static Keeper* k = new Keeper; // outlives every static user
    return *k;
}

char* at(void* p, size_t offset) noexcept {
    return static_cast<char*>(p) + offset;
}

// A fresh mapping of size bytes, 2 MiB aligned; it reads as zeros.
void* map_fresh(size_t size) {
    // Over-allocate by one huge page and trim.
    void* raw = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + size + huge_page;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    return reinterpret_cast<void*>(aligned);
}

// Moves the pages of a kept block to `to`, replacing what is mapped there.
// A block made of several mappings moves huge page by huge page; a part
// that cannot move is unmapped, and `to` then keeps its fresh pages there;
// one that cannot be unmapped either (no mapping may be split any more) is
// kept again rather than lost.
void move_block(const Kept& block, void* to) noexcept {
    const int flags = MREMAP_MAYMOVE | MREMAP_FIXED;
    if (mremap(block.p, block.size, block.size, flags, to) != MAP_FAILED) return;
    for (size_t offset = 0; offset < block.size; offset += huge_page)
        if (mremap(at(block.p, offset), huge_page, huge_page, flags, at(to, offset)) == MAP_FAILED &&
            munmap(at(block.p, offset), huge_page) != 0)
            free_large(at(block.p, offset), huge_page);
}

} // namespace

void* allocate_large(size_t bytes, bool zeroed) {
    if (bytes < large_threshold) {
        void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const size_t size = mapped_size(bytes);
    std::vector<Kept> taken;
    {
        Keeper& k = keeper();
        std::unique_lock lock(k.mutex);
        size_t best = k.blocks.size();
        for (size_t i = 0; i < k.blocks.size(); ++i)
            if (k.blocks[i].size >= size && (best == k.blocks.size() || k.blocks[i].size < k.blocks[best].size))
                best = i;
        if (best < k.blocks.size()) {
            Kept& block = k.blocks[best];
            void* p = block.p;
            k.bytes -= size;
            if (block.size == size) {
                k.blocks.erase(k.blocks.begin() + std::ptrdiff_t(best));
            } else {
                block.p = at(block.p, size);
                block.size -= size;
            }
            lock.unlock();
            if (zeroed) std::memset(p, 0, bytes);
            return p;
        }
        size_t covered = 0;
        while (covered < size && !k.blocks.empty()) {
            Kept& oldest = k.blocks.front();
            const size_t part = std::min(oldest.size, size - covered);
            taken.push_back({oldest.p, part});
            covered += part;
            k.bytes -= part;
            if (part == oldest.size) {
                k.blocks.erase(k.blocks.begin());
            } else {
                oldest.p = at(oldest.p, part);
                oldest.size -= part;
            }
        }
    }
    void* p;
    try {
        p = map_fresh(size);
    } catch (...) {
        for (const Kept& t : taken) munmap(t.p, t.size);
        throw;
    }
    size_t moved = 0;
    for (const Kept& t : taken) {
        move_block(t, at(p, moved));
        moved += t.size;
    }
    madvise(p, size, MADV_HUGEPAGE); // advice only: without huge pages the memory works the same
    if (zeroed && moved) std::memset(p, 0, std::min(moved, bytes));
    return p;
}

void free_large(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < large_threshold) {
        std::free(p);
        return;
    }
    const Kept block{p, mapped_size(bytes)};
    std::vector<Kept> gone;
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        if (block.size <= kept_most) {
            k.blocks.push_back(block);
            k.bytes += block.size;
        } else {
            gone.push_back(block);
        }
        while (k.bytes > kept_most || k.blocks.size() > kept_blocks) {
            gone.push_back(k.blocks.front());
            k.bytes -= k.blocks.front().size;
            k.blocks.erase(k.blocks.begin());
        }
    }
    for (const Kept& g : gone) munmap(g.p, g.size);
}

} // namespace PXOLAP
