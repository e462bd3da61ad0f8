// Dependency sorter over node numbers 0..n-1: queue-based, ties broken by
// node number, edges of one node in the order most recently added first.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

class topological_sorter {
public:
    // node depends on prerequisite. Both negative: std::out_of_range "The node
    // number is out of range". One negative: only the other node is registered.
    void add_dependency(int32_t node, int32_t prerequisite);

    // Writes the sorted nodes to output (room for node_count() entries) and
    // returns the end of what was written. Nodes on or behind a cycle are not
    // written. Consumes the counts: run once per sorter.
    int32_t* sort(int32_t* output);

    int32_t node_count() const noexcept { return static_cast<int32_t>(nodes_.size()); }
    // Nodes the last sort left unordered.
    int32_t unsorted() const noexcept { return unsorted_; }

private:
    struct node_t {
        int32_t unmet = 0;
        int32_t first_edge = -1;
    };
    struct edge_t {
        int32_t target;
        int32_t next;
    };
    std::vector<node_t> nodes_;
    std::vector<edge_t> edges_;
    int32_t unsorted_ = 0;
};

}  // namespace vorn
