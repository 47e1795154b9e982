// A k-d tree over integer points built by plain insertion, each node
// splitting its cell on the widest component, with an exact
// nearest-neighbour query whose tie precedence is part of the result.
#include "clustering/internal.h"

#include <cstdlib>
#include <cstring>

namespace vellumar {
namespace detail {
namespace {

// A node's split component, kept inside the point even for a hand-made
// node with an out-of-range axis.
inline int node_axis(const kdnode *n, int dims) {
    return n->axis >= 0 && n->axis < dims ? n->axis : 0;
}

int widest(int dims, const int *lo, const int *hi) {
    if (dims <= 1) return 0;
    int best = 0;
    long long extent = static_cast<long long>(hi[0]) - lo[0];
    for (int c = 1; c < dims; ++c) {
        const long long e = static_cast<long long>(hi[c]) - lo[c];
        if (e > extent) {
            extent = e;
            best = c;
        }
    }
    return best;
}

// The box point nearest to the query lies within squared distance r2.
inline int box_within(const int *lo, const int *hi, int r2, const int *q, int dims) {
    std::uint32_t s = 0;
    for (int c = 0; c < dims; ++c) {
        const int qc = q[c];
        const int nc = qc <= lo[c] ? lo[c] : (qc < hi[c] ? qc : hi[c]);
        const std::uint32_t diff = static_cast<std::uint32_t>(qc) - static_cast<std::uint32_t>(nc);
        s += diff * diff;
    }
    return static_cast<int>(s) <= r2 ? 1 : 0;
}

kdnode *make_node(int id, int *point, int axis, kdnode *left, kdnode *right) {
    Scratch<kdnode> node;
    if (!node.allocate(1)) return nullptr;
    node[0].id = id;
    node[0].point = point;
    node[0].axis = axis;
    node[0].left = left;
    node[0].right = right;
    return node.release();
}

// Releases a subtree without recursion: left links are rotated away so
// that each node is freed once it has no left child.
void destroy_subtree(kdnode *node) {
    while (node != nullptr) {
        if (node->left != nullptr) {
            kdnode *l = node->left;
            node->left = l->right;
            l->right = node;
            node = l;
        } else {
            kdnode *next = node->right;
            std::free(node);
            node = next;
        }
    }
}

// Runs a query on working copies of the tree's corners; null when the
// tree is empty or memory runs out.
const kdnode *query_tree(const kdtree *tree, const int *query) {
    if (tree == nullptr || tree->root == nullptr) return nullptr;
    const std::size_t dims = tree->dims > 0 ? static_cast<std::size_t>(tree->dims) : 0;
    Scratch<int> lo, hi;
    if (!lo.allocate(dims) || !hi.allocate(dims)) return nullptr;
    if (dims > 0) {
        std::memcpy(lo.get(), tree->low, dims * sizeof(int));
        std::memcpy(hi.get(), tree->high, dims * sizeof(int));
    }
    KdSearch search;
    const kdnode *answer;
    int best = -1, found = -1;
    if (!search.run(tree->root, query, &best, tree->dims, lo.get(), hi.get(), &answer, &found))
        return nullptr;
    return answer;
}

// The same search as a plain recursion, for trees shallow enough that the
// call stack cannot run out (see kShallowDepth); faster than the frames.
template <int DD>
const kdnode *search_recursive(const kdnode *n, const int *q, int *best, int *found, int depth,
                               int *lo, int *hi) {
    const int dims = DD > 0 ? DD : depth;
    const int dist = sqd32(q, n->point, dims);
    const int a = node_axis(n, dims), v = n->point[a];
    const bool near_right = q[a] > v;
    const kdnode *near = near_right ? n->right : n->left;
    const kdnode *far = near_right ? n->left : n->right;
    int *near_bound = near_right ? &lo[a] : &hi[a];
    int *far_bound = near_right ? &hi[a] : &lo[a];
    const kdnode *answer;
    if (near != nullptr) {
        const int saved = *near_bound;
        *near_bound = v;
        answer = search_recursive<DD>(near, q, best, found, depth, lo, hi);
        *near_bound = saved;
    } else {
        answer = n;
        *found = dist;
    }
    if (*best < 0 || *best >= *found) *best = *found;
    if (far != nullptr) {
        const int saved = *far_bound;
        *far_bound = v;
        if (box_within(lo, hi, *best, q, dims)) {
            int f = -1;
            const kdnode *r = search_recursive<DD>(far, q, best, &f, depth, lo, hi);
            if (*found < 0 || f < *found) {
                answer = r;
                *found = f;
            }
        }
        *far_bound = saved;
    }
    if (*found < 0 || dist < *found) {
        answer = n;
        *found = dist;
        *best = dist;
    }
    return answer;
}

}  // namespace

bool kd_insert(kdtree *tree, int id, int *point, int *lo, int *hi, std::size_t *depth) {
    const int dims = tree->dims;
    kdnode **link = &tree->root;
    std::size_t level = 1;
    while (*link != nullptr) {
        ++level;
        kdnode *n = *link;
        const int a = node_axis(n, dims);
        const int v = n->point[a];
        if (point[a] <= v) {
            hi[a] = v;
            link = &n->left;
        } else {
            lo[a] = v;
            link = &n->right;
        }
    }
    kdnode *node = make_node(id, point, widest(dims, lo, hi), nullptr, nullptr);
    if (node == nullptr) return false;
    *link = node;
    *depth = level;
    return true;
}

bool KdSearch::reserve(std::size_t depth) {
    if (depth <= capacity_) return true;
    std::size_t cap = capacity_ * 2 > depth ? capacity_ * 2 : depth;
    if (cap < 16) cap = 16;
    Scratch<Frame> bigger;
    if (!bigger.allocate(cap)) return false;
    if (capacity_ > 0) std::memcpy(bigger.get(), frames_, capacity_ * sizeof(Frame));
    std::free(frames_);
    frames_ = bigger.release();
    capacity_ = cap;
    return true;
}

// The recursion of the search, unrolled: a frame's stage says where its
// call resumes (0 entering the node, 1 back from the near child, 2 back
// from the far child); each call's answer and distance come back through
// ret_answer and ret_found. The cell bound on the node's axis is replaced
// before a child is searched and put back when it returns.
bool KdSearch::run(const kdnode *node, const int *query, int *best, int dims, int *lo, int *hi,
                   const kdnode **answer, int *found) {
    switch (dims) {
    case 1: return run_t<1>(node, query, best, dims, lo, hi, answer, found);
    case 3: return run_t<3>(node, query, best, dims, lo, hi, answer, found);
    default: return run_t<0>(node, query, best, dims, lo, hi, answer, found);
    }
}

// The channel count is a compile-time constant for grey and colour points.
template <int DD>
bool KdSearch::run_t(const kdnode *node, const int *query, int *best, int depth, int *lo, int *hi,
                     const kdnode **answer, int *found) {
    const int dims = DD > 0 ? DD : depth;
    *answer = nullptr;
    if (node == nullptr) return true;
    if (depth_ <= kShallowDepth) {
        int f = -1;
        *answer = search_recursive<DD>(node, query, best, &f, dims, lo, hi);
        *found = f;
        return true;
    }
    if (!reserve(1)) return false;
    std::size_t top = 0;
    frames_[top++] = Frame{node, nullptr, -1, 0, 0, false, 0};
    const kdnode *ret_answer = nullptr;
    int ret_found = -1;

    while (top > 0) {
        Frame *f = &frames_[top - 1];
        const kdnode *n = f->node;
        const int a = node_axis(n, dims);
        const int v = n->point[a];
        const kdnode *child = nullptr;

        if (f->stage == 0) {
            f->dist = sqd32(query, n->point, dims);
            f->near_right = query[a] > v;
            const kdnode *near = f->near_right ? n->right : n->left;
            if (near != nullptr) {
                if (f->near_right) {
                    f->saved = lo[a];
                    lo[a] = v;
                } else {
                    f->saved = hi[a];
                    hi[a] = v;
                }
                f->stage = 1;
                child = near;
            } else {
                f->answer = n;
                f->found = f->dist;
            }
        } else if (f->stage == 1) {
            if (f->near_right) lo[a] = f->saved; else hi[a] = f->saved;
            f->answer = ret_answer;
            f->found = ret_found;
        }

        if (child == nullptr && f->stage != 2) {
            // Back from the near side (or there was none): consider the far side.
            if (*best < 0 || *best >= f->found) *best = f->found;
            const kdnode *far = f->near_right ? n->left : n->right;
            if (far != nullptr) {
                const bool far_left = f->near_right;
                if (far_left) {
                    f->saved = hi[a];
                    hi[a] = v;
                } else {
                    f->saved = lo[a];
                    lo[a] = v;
                }
                if (box_within(lo, hi, *best, query, dims)) {
                    f->stage = 2;
                    child = far;
                } else if (far_left) {
                    hi[a] = f->saved;
                } else {
                    lo[a] = f->saved;
                }
            }
            if (child == nullptr) f->stage = 3;
        } else if (child == nullptr && f->stage == 2) {
            if (f->near_right) hi[a] = f->saved; else lo[a] = f->saved;
            if (f->found < 0 || ret_found < f->found) {
                f->answer = ret_answer;
                f->found = ret_found;
            }
            f->stage = 3;
        }

        if (child != nullptr) {
            if (!reserve(top + 1)) return false;
            frames_[top++] = Frame{child, nullptr, -1, 0, 0, false, 0};
            continue;
        }
        // stage 3: the node itself replaces the answer only when strictly closer.
        if (f->found < 0 || f->dist < f->found) {
            f->answer = n;
            f->found = f->dist;
            *best = f->dist;
        }
        ret_answer = f->answer;
        ret_found = f->found;
        --top;
    }
    *answer = ret_answer;
    *found = ret_found;
    return true;
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

int pivot(int dims, const int *cell_low, const int *cell_high) {
    return widest(dims, cell_low, cell_high);
}

kdnode *new_kdnode(int id, int *point, int axis, kdnode *left, kdnode *right) {
    return make_node(id, point, axis, left, right);
}

kdtree *kdtree_create(int dims, int *low, int *high) {
    Scratch<kdtree> tree;
    if (!tree.allocate(1)) return nullptr;
    tree[0].dims = dims;
    tree[0].root = nullptr;
    tree[0].low = low;
    tree[0].high = high;
    return tree.release();
}

kdtree *kdtree_add(kdtree *tree, int id, int *point, int *cell_low, int *cell_high) {
    std::size_t depth;
    if (tree != nullptr) kd_insert(tree, id, point, cell_low, cell_high, &depth);
    return tree;
}

kdnode *kdnode_destroy(kdnode *node) {
    destroy_subtree(node);
    return nullptr;
}

int intersect(const int *cell_low, const int *cell_high, int r2, const int *query, int dims) {
    return box_within(cell_low, cell_high, r2, query, dims);
}

int kdtree_destroy(kdtree *tree) {
    if (tree == nullptr) return 0;
    destroy_subtree(tree->root);
    std::free(tree);
    return 0;
}

kdnode *nearestneighbor_aux(kdnode *node, const int *query, int *best, int *found, int dims,
                            int *cell_low, int *cell_high) {
    KdSearch search;
    const kdnode *answer;
    int f = -1;
    if (!search.run(node, query, best, dims, cell_low, cell_high, &answer, &f) || answer == nullptr)
        return nullptr;
    *found = f;
    return const_cast<kdnode *>(answer);
}

int *kdtree_nearestneighbor(kdtree *tree, const int *query) {
    const kdnode *n = query_tree(tree, query);
    return n != nullptr ? n->point : nullptr;
}

int kdtree_nearestneighbor_id(kdtree *tree, const int *query) {
    const kdnode *n = query_tree(tree, query);
    return n != nullptr ? n->id : -1;
}

}  // extern "C"
