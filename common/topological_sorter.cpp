/*
 * Orders nodes by repeatedly taking one whose prerequisites are all out. add_dependency counts
 * each node's unmet prerequisites and chains the edges by index in edges_; sort uses up those
 * counts.
 */
#include "common/topological_sorter.h"

#include <stdexcept>

namespace vorn {

void topological_sorter::add_dependency(int32_t node, int32_t prerequisite) {
    if (node < 0 && prerequisite < 0) throw std::out_of_range("The node number is out of range");
    int32_t top = node > prerequisite ? node : prerequisite;
    if (static_cast<size_t>(top) >= nodes_.size()) nodes_.resize(static_cast<size_t>(top) + 1);
    if (node < 0 || prerequisite < 0) return;
    ++nodes_[node].unmet;
    // The new edge becomes the head of the prerequisite's chain; a pair added twice is counted
    // twice and released twice.
    edges_.push_back({node, nodes_[prerequisite].first_edge});
    nodes_[prerequisite].first_edge = static_cast<int32_t>(edges_.size() - 1);
}

int32_t* topological_sorter::sort(int32_t* output) {
    std::vector<int32_t> queue;
    queue.reserve(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].unmet == 0) queue.push_back(static_cast<int32_t>(i));
    // The queue grows during the loop; nodes on a cycle never enter it.
    for (size_t head = 0; head < queue.size(); ++head) {
        int32_t n = queue[head];
        *output++ = n;
        for (int32_t e = nodes_[n].first_edge; e >= 0; e = edges_[e].next) {
            int32_t t = edges_[e].target;
            if (nodes_[t].unmet-- == 1) queue.push_back(t);
        }
    }
    unsorted_ = static_cast<int32_t>(nodes_.size() - queue.size());
    return output;
}

}  // namespace vorn
