/*
 * Keeps the sorted permutations behind a two-sided layout of dimensions, in which the vertical
 * ones come first and the horizontal ones last. A new layout builds one permutation led by each
 * side and puts both in the chain; those in between, and the level matrix, wait until
 * permutation() asks for a cell. Later layouts are derived from the closest permutation in the
 * current chain. Filters go to the whole chain, while newly used facts may drop the matrix or
 * force a new layout. Clients are told by code when the layout, the matrix or a filter has
 * changed.
 */
#include "engine/query/slice.h"

#include <algorithm>
#include <bitset>
#include <ostream>

#include "engine/core/cube_csv.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/facts_registry.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

using dim_set = std::bitset<127>;

// Indices must lie in 0..126; bitset::set throws std::out_of_range for others.
dim_set set_of(std::span<const int32_t> dims) {
    dim_set s;
    for (const int32_t d : dims) s.set(size_t(d));
    return s;
}

size_t common_prefix(std::span<const int32_t> a, std::span<const int32_t> b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

} // namespace

Slice::Client::~Client() {
    unlink();
}

Slice::Slice(FactSet* facts, std::span<const int32_t> new_layout, uint32_t new_h_dims,
             std::span<const int32_t> order, uint8_t root) {
    // Joining the set counts the root-dependent facts already in use.
    attach(facts);
    cube = facts->registry->cube.get();
    if (order.empty())
        main_order.assign(new_layout.begin(), new_layout.end());
    else
        main_order.assign(order.begin(), order.end());
    // v_first is still null here, so this call goes through relayout and builds the first
    // permutations.
    set_layout(new_layout, new_h_dims, root);
}

Slice::~Slice() {
    // Permutations that someone else still holds must not point back here.
    for (const PermutationP& p : chain) p->slice = nullptr;
    for (const PermutationP& p : matrix) p->slice = nullptr;
    // The two ends need their own step, since reset_matrix leaves the chain and matrix empty while
    // both are still held.
    if (v_first) v_first->slice = nullptr;
    if (h_first) h_first->slice = nullptr;
    clients.clear();
}

void Slice::restart_timer() {
    timer.reset();
    timer.start();
}

double Slice::stop_timer() {
    timer.stop();
    return timer.accumulated;
}

// Returns true when the layout or the matrix was dropped and replaced. Both argument checks come
// before any member changes, and any_axis keeps the stored root axis.
bool Slice::set_layout(std::span<const int32_t> new_layout, uint32_t new_h_dims, uint8_t root) {
    if (new_layout.empty())
        throw olap_error<std::invalid_argument>(0x10005, "Empty permutation specified for a slice");
    if (new_h_dims > new_layout.size())
        throw_out_of_range(0x40009, "The number of horizontal dimensions is out of range", int(new_h_dims));
    if (root != any_axis) root_axis = root;
    const bool same = v_first && new_h_dims == h_dims &&
                      (new_layout.data() == layout.data() ||
                       std::equal(new_layout.begin(), new_layout.end(), layout.begin(), layout.end()));
    if (!same) {
        relayout(new_layout, new_h_dims, root);
        return true;
    }
    if (!(v_first && root_axis != main_axis && root_dependent_facts != 0)) return false;
    rebuild_matrix();
    return true;
}

// Takes the first n dimensions plus as many more as the highest fact cost asks for, then appends
// each other dimension that a fact in use aggregates with fa_LAST. The returned level count leaves
// the appended ones out. With four dimensions, n = 2 and a cost of 1, levels is 3.
Slice::grouping_t Slice::grouping_for(std::span<const int32_t> g, int32_t n) {
    // An empty fact set reports a cost of -1; it must not cut a level off
    // the drill state itself.
    const int32_t cost = std::max(fact_set()->max_cost(), 0);
    const int32_t levels = std::clamp(n + cost, 0, int32_t(g.size()));
    grouping_t out{std::vector<int32_t>(g.begin(), g.begin() + levels), levels};
    const dim_set leading = set_of(out.list);
    FactSet& set = *fact_set();
    for (const int32_t d : main_order) {
        if (leading.test(size_t(d))) continue;
        for (auto it = set.begin(); it != set.end(); ++it) {
            const FactDescriptor* f = set.registry->descriptor(*it);
            if (f && f->aggregator(d) == fa_LAST) {
                out.list.push_back(d);
                // One such fact is enough; going on could append the same dimension twice.
                break;
            }
        }
    }
    return out;
}

// Puts k main-axis dimensions first, then the whole other side, then the rest of the main axis.
// For far = {0, 1, 2, 3}, m = 2 and k = 1 the list is {0, 2, 3, 1} with three levels, so at cost 0
// the trailing 1 is cut off unless an fa_LAST fact brings it back.
Slice::grouping_t Slice::chain_grouping(const Permutation& far, int32_t k) {
    const int32_t length = int32_t(layout.size());
    const int32_t m = int32_t(main_axis == horizontal ? h_dims : v_dims());
    const std::vector<int32_t>& G = far.grouping;
    // The far grouping can be longer than the layout because of appended fa_LAST dimensions;
    // grouping_for adds them again where needed.
    const int32_t cut = std::min(length, int32_t(G.size()));
    std::vector<int32_t> list;
    list.reserve(size_t(cut));
    list.insert(list.end(), G.begin(), G.begin() + k);
    list.insert(list.end(), G.begin() + m, G.begin() + cut);
    list.insert(list.end(), G.begin() + k, G.begin() + m);
    return grouping_for(list, k + (length - m));
}

Slice::PermutationP Slice::make_permutation(Permutation* base, std::span<const int32_t> g) {
    const grouping_t grouping = grouping_for(g, 127);
    PermutationP p(base ? new Permutation(*base, grouping.list, uint32_t(g.size()))
                        : new Permutation(fact_set(), grouping.list, main_order, uint32_t(g.size())));
    p->slice = this;
    return p;
}

void Slice::relayout(std::span<const int32_t> new_layout, uint32_t new_h_dims, uint8_t root) {
    restart_timer();
    if (root != any_axis) root_axis = root;
    // The argument may be our own layout.
    const std::vector<int32_t> A(new_layout.begin(), new_layout.end());
    // A = {0, 1, 2} with one horizontal dimension gives v = 2 and B = {2, 0, 1}.
    const uint32_t v = uint32_t(A.size()) - new_h_dims;
    std::vector<int32_t> B(A.begin() + v, A.end());
    B.insert(B.end(), A.begin(), A.begin() + v);

    const PermutationP v_base = chain.empty() ? nullptr : closest_permutation(A);
    const PermutationP h_base = chain.empty() ? nullptr : closest_permutation(B);
    for (auto p = chain.rbegin(); p != chain.rend(); ++p) (*p)->refresh_facts(FactDescriptor::by_position);

    // Built before anything is replaced, so that a failure leaves the
    // previous layout in place.
    const PermutationP new_v = make_permutation(v_base.get(), A);
    // With one side empty B equals A, so both ends share one permutation. If the chain was empty,
    // the horizontal end is derived from the new vertical one.
    const PermutationP new_h =
        new_h_dims == 0 || v == 0 ? new_v : make_permutation(h_base ? h_base.get() : new_v.get(), B);

    chain.clear();
    matrix.clear();
    matrix_columns = 0;
    h_dims = new_h_dims;
    v_first = new_v;
    h_first = new_h;
    layout = A;
    seed_chain();
    // Read before the clients are told, because a client asking for a permutation restarts this
    // same timer.
    layout_time = stop_timer();
    notify_clients(relayout_done);
}

// Leaves the chain empty. set_filter and facts_changed read chain.back(), so seed_chain must
// follow before they run.
void Slice::reset_matrix() {
    for (auto p = chain.rbegin(); p != chain.rend(); ++p) (*p)->refresh_facts(FactDescriptor::by_position);
    chain.clear();
    matrix.clear();
    matrix_columns = 0;
}

void Slice::seed_chain() {
    chain.clear();
    chain.push_back(h_first);
    // A shared permutation is entered once, so that a filter is not applied to it twice.
    if (v_first != h_first) chain.push_back(v_first);
}

void Slice::rebuild_matrix() {
    reset_matrix();
    seed_chain();
    notify_clients(matrix_dropped);
}

void Slice::build_matrix() {
    restart_timer();
    const uint32_t h = h_dims, v = v_dims();
    uint8_t axis;
    // Without root-dependent facts the shorter side wins, which limits the chain to min(h, v) + 1
    // entries. With them the root axis decides, but an empty side still becomes the main axis,
    // giving m = 0 and a single entry.
    if (root_dependent_facts != 0)
        axis = root_axis == horizontal ? (v == 0 ? vertical : horizontal) : (h == 0 ? horizontal : vertical);
    else
        axis = h >= v ? vertical : horizontal;
    main_axis = axis;
    const int32_t m = int32_t(axis == horizontal ? h : v);
    const PermutationP& far = axis == horizontal ? h_first : v_first;
    const PermutationP& near = axis == horizontal ? v_first : h_first;

    std::vector<PermutationP> built(size_t(m) + 1);
    built[size_t(m)] = far;
    built[0] = near;
    for (int32_t k = m - 1; k >= 1; --k) {
        const grouping_t g = chain_grouping(*far, k);
        PermutationP p(new Permutation(*far, g.list, uint32_t(g.levels)));
        p->slice = this;
        built[size_t(k)] = p;
    }
    std::vector<PermutationP> elements(size_t(h + 1) * (v + 1));
    // The main-axis level alone picks the permutation, since the other side follows directly and
    // its level is just a longer prefix. With h = 1, v = 2 and a horizontal main axis, cell (1, 2)
    // has index 1 * 3 + 2 = 5 and holds built[1].
    for (uint32_t i = 0; i <= h; ++i)
        for (uint32_t j = 0; j <= v; ++j) elements[i * (v + 1) + j] = built[axis == horizontal ? i : j];
    chain = std::move(built);
    matrix = std::move(elements);
    matrix_columns = v + 1;
    matrix_time = stop_timer();
}

// Levels run from 0 up to and including the side's dimension count. The slice keeps ownership, so
// the pointer may not outlive the next relayout or matrix rebuild.
Permutation* Slice::permutation(uint32_t h_level, uint32_t v_level) {
    if (h_level > h_dims) throw_out_of_range(0x40006, "Dimension level %d is out of range", int(h_level));
    if (v_level > v_dims()) throw_out_of_range(0x40006, "Dimension level %d is out of range", int(v_level));
    if (matrix.empty()) build_matrix();
    return matrix[h_level * matrix_columns + v_level].get();
}

bool Slice::set_filter(int32_t dim, const vorn::bitarray& bits) {
    const std::pair<int32_t, int32_t> changed = chain.back()->set_filter(dim, bits);
    // The other entries get the filter before the early return, so the whole chain filters alike.
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->set_filter(dim, bits);
    if (changed == std::pair<int32_t, int32_t>(0, 0)) return false;
    notify_clients(filter_changed);
    return true;
}

void Slice::facts_changed(bool switched_on, FactSet::iterator first, FactSet::iterator last) {
    const FactsRegistry& registry = *fact_set()->registry;
    for (auto it = first; it != last; ++it) {
        const FactDescriptor* f = registry.descriptor(*it);
        if (f && !(f->flags & FactDescriptor::level_aggregated)) root_dependent_facts += switched_on ? 1 : -1;
    }
    // The count above is also needed before a layout exists, when the constructor joins the set.
    // Switching facts off adds no dimension to any grouping, so nothing is rebuilt.
    if (!v_first || !switched_on) return;

    const Permutation& far = *chain.back();
    const grouping_t wanted = grouping_for(far.grouping, far.last_significant_level + 1);
    if ((set_of(wanted.list) & ~set_of(far.grouping)).any()) {
        const std::vector<int32_t> current = layout;
        relayout(current, h_dims, any_axis);
        return;
    }
    // The test sees k before the decrement, so the body runs from size - 2 down to 1 and skips
    // both ends; a freshly seeded chain gets no pass.
    for (size_t k = chain.size() - 1; k-- > 1;) {
        const grouping_t g = chain_grouping(far, int32_t(k));
        Permutation& entry = *chain[k];
        // An entry {0, 2, 3} made at cost 0 lacks dimension 1 once a fact of cost 1 asks for {0,
        // 2, 3, 1}, so the matrix has to go.
        if ((set_of(g.list) & ~set_of(entry.grouping)).any()) {
            rebuild_matrix();
            return;
        }
        entry.last_significant_level = std::min(int32_t(entry.grouping.size()), g.levels) - 1;
    }
    // The layout is unchanged, but a first root-dependent fact may require the matrix to run along
    // the root axis.
    set_layout(layout, h_dims, any_axis);
}

Permutation* Slice::closest_permutation(std::span<const int32_t> grouping) const {
    Permutation* best = nullptr;
    int64_t best_length = -1;
    for (const PermutationP& p : chain) {
        const int64_t length = int64_t(common_prefix(p->grouping, grouping));
        // Ties keep the earlier entry, and starting from -1 lets a prefix of 0 count, so null
        // comes back only for an empty chain.
        if (length > best_length) {
            best = p.get();
            best_length = length;
        }
    }
    return best;
}

void Slice::notify_clients(int32_t code) {
    ++change_count;
    for (vorn::PDList::Node* node = clients.first(); node != clients.head();) {
        // Fetched before the call, so that a client may unlink itself while being notified.
        vorn::PDList::Node* next = node->next;
        static_cast<Client*>(node)->notify(this, code);
        node = next;
    }
}

std::ostream& print_slice(std::ostream& out, const Slice& slice) {
    const Permutation& main = *slice.v_first;
    out << "VDims=" << slice.v_dims() << " HDims=" << slice.h_dims << '\n' << std::flush;
    // Visible tuples first, then all tuples including hidden ones.
    out << "Counts=<" << main.visible_tuples() << ", " << main.tuple_count << ">\n" << std::flush;
    out << "Times=<" << slice.layout_time << ", " << slice.matrix_time << ">\n" << std::flush;
    out << '\n' << std::flush;
    out << "Main permutation: \n" << std::flush;
    print_permutation_stats(out, main);
    out << '\n' << std::flush;
    return out;
}

std::ostream& print_axis_kind(std::ostream& out, uint8_t code) {
    switch (code) {
    case Slice::horizontal:
        return out << "HOR";
    case Slice::vertical:
        return out << "VER";
    case Slice::any_axis:
        return out << "ANY";
    default:
        return out << "BAD";
    }
}

} // namespace PXOLAP
