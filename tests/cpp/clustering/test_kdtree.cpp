// k-d tree insertion and search, and the k-d tree k-means pass.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "Vellumar.h"
#include "reference.h"

namespace {

// The search as a plain recursion, step by step from its description, to
// check the library's tie precedence and cell bookkeeping.
const kdnode *recursive_search(const kdnode *n, const int *q, int *best, int *found, int dims,
                               int *lo, int *hi) {
    const int dist = sqd_distance(q, n->point, dims);
    const int a = n->axis, v = n->point[a];
    // An equal coordinate goes left, on the same side as insertion puts it.
    const bool near_right = q[a] > v;
    const kdnode *near = near_right ? n->right : n->left;
    const kdnode *far = near_right ? n->left : n->right;
    const kdnode *answer;
    if (near) {
        // Entering the near side narrows its cell to the splitting plane: the right side raises
        // the lower bound, the left side lowers the upper one. The bound is restored after the
        // call, because lo and hi are shared by the whole recursion.
        int *bound = near_right ? &lo[a] : &hi[a];
        const int saved = *bound;
        *bound = v;
        answer = recursive_search(near, q, best, found, dims, lo, hi);
        *bound = saved;
    } else {
        // Without a child on the query's side, the node itself is the first candidate.
        answer = n;
        *found = dist;
    }
    // best is the smallest squared distance met so far in the whole search, found the one of this
    // subtree's answer; a negative value means none yet.
    if (*best < 0 || *best >= *found) *best = *found;
    if (far) {
        int *bound = near_right ? &hi[a] : &lo[a];
        const int saved = *bound;
        *bound = v;
        // The far cell is searched only if it comes within best of the query; otherwise nothing in
        // it can improve the answer.
        if (intersect(lo, hi, *best, q, dims)) {
            int f = -1;
            const kdnode *r = recursive_search(far, q, best, &f, dims, lo, hi);
            // Strictly smaller, so on a tie the near side keeps the answer.
            if (*found < 0 || f < *found) {
                answer = r;
                *found = f;
            }
        }
        *bound = saved;
    }
    // The node's own point is weighed last and must be strictly nearer, so the near subtree wins a
    // tie against its root.
    if (*found < 0 || dist < *found) {
        answer = n;
        *found = dist;
        *best = dist;
    }
    return answer;
}

struct Tree {
    std::vector<int> low, high;
    // The nodes point at these coordinates instead of copying them, so the vectors must outlive
    // the tree's use and must not be resized.
    std::vector<std::vector<int>> points;
    kdtree *tree;

    Tree(int dims, std::vector<std::vector<int>> pts)
        : low(dims, 0), high(dims, 255), points(std::move(pts)) {
        tree = kdtree_create(dims, low.data(), high.data());
        for (size_t i = 0; i < points.size(); ++i) {
            // Each insertion starts from the whole box; kdtree_add takes the corners by non-const
            // pointer, so it gets fresh copies.
            std::vector<int> lo = low, hi = high;
            kdtree_add(tree, static_cast<int>(i), points[i].data(), lo.data(), hi.data());
        }
    }
    ~Tree() { kdtree_destroy(tree); }
};

TEST(Kdtree, WorkedExampleInTheSquare) {
    // A, B, F, C, E inserted in that order.
    Tree t(2, {{128, 128}, {60, 150}, {110, 30}, {70, 200}, {130, 10}});
    const kdnode *a = t.tree->root;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(a->axis, 0);
    const kdnode *b = a->left, *e = a->right;
    ASSERT_TRUE(b && e);
    EXPECT_EQ(b->id, 1);
    // The axis is the widest side of the node's cell. B's cell is [0, 128] x [0, 255], hence axis
    // 1; C's is [0, 128] x [150, 255], wider in the first component, hence axis 0.
    EXPECT_EQ(b->axis, 1);
    EXPECT_EQ(e->id, 4);
    EXPECT_EQ(e->axis, 1);
    ASSERT_TRUE(b->left && b->right);
    EXPECT_EQ(b->left->id, 2);  // F
    EXPECT_EQ(b->left->axis, 1);
    EXPECT_EQ(b->right->id, 3);  // C
    EXPECT_EQ(b->right->axis, 0);

    // The query lies left of A's plane, where F is nearest at 10 * 10 + 20 * 20 = 500. E is on the
    // other side at 100, so the search has to cross the plane.
    const int q[2] = {120, 10};
    EXPECT_EQ(kdtree_nearestneighbor_id(t.tree, q), 4);
    EXPECT_EQ(kdtree_nearestneighbor(t.tree, q), t.points[4].data());
    int lo[2] = {0, 0}, hi[2] = {255, 255}, best = -1, found = -1;
    EXPECT_EQ(nearestneighbor_aux(t.tree->root, q, &best, &found, 2, lo, hi), e);
    EXPECT_EQ(found, 100);
    EXPECT_EQ(std::vector<int>({lo[0], lo[1], hi[0], hi[1]}), std::vector<int>({0, 0, 255, 255}));
    // E's cell [128, 255] x [0, 255] is 64 from the query.
    const int elo[2] = {128, 0}, ehi[2] = {255, 255};
    // The limit is inclusive: at exactly 64 the cell still counts as reached.
    EXPECT_EQ(intersect(elo, ehi, 64, q, 2), 1);
    EXPECT_EQ(intersect(elo, ehi, 63, q, 2), 0);
    EXPECT_EQ(t.low, std::vector<int>({0, 0}));  // the tree's corners are never modified
}

TEST(Kdtree, EmptySingleAndEqualCoordinates) {
    Tree empty(2, {});
    const int q[2] = {3, 4};
    EXPECT_EQ(kdtree_nearestneighbor_id(empty.tree, q), -1);
    EXPECT_EQ(kdtree_nearestneighbor(empty.tree, q), nullptr);

    Tree one(2, {{200, 1}});
    for (int x : {0, 100, 255}) {
        const int qq[2] = {x, 255 - x};
        EXPECT_EQ(kdtree_nearestneighbor_id(one.tree, qq), 0);
    }

    // Equal coordinate on the root's axis goes left and is searched first.
    Tree eq(2, {{100, 50}, {100, 60}, {100, 40}});
    EXPECT_EQ(eq.tree->root->left->id, 1);
    EXPECT_EQ(eq.tree->root->right, nullptr);
    const int on[2] = {100, 50};
    EXPECT_EQ(kdtree_nearestneighbor_id(eq.tree, on), 0);

    int lo[3] = {0, 0, 0}, hi[3] = {10, 30, 30};
    EXPECT_EQ(pivot(3, lo, hi), 1);  // widest, lowest on ties
    EXPECT_EQ(pivot(1, lo, hi), 0);
    int p[1] = {1};
    kdnode *n = new_kdnode(7, p, 0, nullptr, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->id, 7);
    // The node keeps the pointer itself, and p is a local array, so destroying the node must not
    // free it.
    EXPECT_EQ(n->point, p);
    EXPECT_EQ(kdnode_destroy(n), nullptr);
}

TEST(Kdtree, SearchFindsAMinimumAndFollowsTheRecursion) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 400; ++trial) {
        const int dims = 1 + trial % 4;
        const int count = 1 + static_cast<int>(rng() % 40);
        // Few distinct values make ties and equal points common.
        const int top = trial % 3 == 0 ? 3 : 255;
        std::uniform_int_distribution<int> u(0, top);
        std::vector<std::vector<int>> pts(count, std::vector<int>(dims));
        for (auto &p : pts)
            for (auto &c : p) c = u(rng);
        Tree t(dims, pts);
        for (int qi = 0; qi < 20; ++qi) {
            std::vector<int> q(dims);
            for (auto &c : q) c = u(rng);
            long brute = LONG_MAX;
            for (const auto &p : pts) brute = std::min(brute, ref::sqd(q, p));
            const int id = kdtree_nearestneighbor_id(t.tree, q.data());
            ASSERT_GE(id, 0);
            // Compares distances, not ids, as several points may be equally near; the id is
            // checked against the recursion below.
            EXPECT_EQ(ref::sqd(q, pts[id]), brute) << "trial " << trial;

            std::vector<int> lo(dims, 0), hi(dims, 255);
            int best = -1, found = -1;
            const kdnode *expect = recursive_search(t.tree->root, q.data(), &best, &found, dims,
                                                    lo.data(), hi.data());
            EXPECT_EQ(expect->id, id) << "trial " << trial;
        }
    }
}

TEST(KdtreeKmeans, EqualStartCentresSplitOnTheFirstComponent) {
    // Pixels (10,0), (50,0), (90,0), (130,0); both centres P = (50, 0).
    std::vector<int> img = {10, 50, 90, 130, 0, 0, 0, 0};
    std::vector<int> a = {50, 0}, b = {50, 0};
    int *table[2] = {a.data(), b.data()};
    std::vector<int> out(8, -1);
    // The second of two equal centres becomes the left child of the first. Pixels 10 and 50 go
    // left and stay there on the tie, with mean 30; 90 and 130 find no right child and stay at the
    // root, with mean 110.
    EXPECT_EQ(kdtree_kmeans_it(img.data(), 4, 1, 2, 2, table, 0, out.data()), 1);
    EXPECT_EQ(b, std::vector<int>({30, 0}));   // component 0 <= 50: cluster 1
    EXPECT_EQ(a, std::vector<int>({110, 0}));  // the rest: cluster 0

    std::vector<int> c = {50, 0}, e = {50, 0};
    int *plain[2] = {c.data(), e.data()};
    // The linear search gives all four pixels to index 0, mean 280 / 4 = 70, and the empty cluster
    // falls to zero.
    kmeans_it(img.data(), 4, 1, 2, 2, plain, 0, out.data());
    EXPECT_EQ(c, std::vector<int>({70, 0}));
    EXPECT_EQ(e, std::vector<int>({0, 0}));
}

// One k-d tree pass assembled from the exported tree routines.
bool tree_pass_from_parts(const std::vector<int> &img, int w, int h, int d, ref::Centres &c,
                          std::vector<int> &out) {
    const long n = static_cast<long>(w) * h;
    std::vector<int> lo(d, 0), hi(d, 255);
    kdtree *tree = kdtree_create(d, lo.data(), hi.data());
    for (size_t l = 0; l < c.size(); ++l) {
        std::vector<int> a(d, 0), b(d, 255);
        kdtree_add(tree, static_cast<int>(l), c[l].data(), a.data(), b.data());
    }
    const int k = static_cast<int>(c.size());
    std::vector<std::vector<float>> mean(k, std::vector<float>(d, 0.0f));
    std::vector<int> count(k, 0);
    for (long p = 0; p < n; ++p) {
        const auto v = ref::pixel(img, n, d, p);
        const int l = kdtree_nearestneighbor_id(tree, v.data());
        for (int ch = 0; ch < d; ++ch) {
            out[p + n * ch] = c[l][ch];
            mean[l][ch] = mean_it(mean[l][ch], count[l], v[ch]);
        }
        // Raised only after the channel loop, since mean_it wants the count without the current
        // pixel for each channel.
        ++count[l];
    }
    kdtree_destroy(tree);
    // The centres move only after the last query: the nodes point into c, so an earlier change
    // would shift points under a built tree.
    return ref::update(c, mean);
}

TEST(KdtreeKmeans, PassResolvesTiesLikeTheTreeQuery) {
    // Few grey levels and repeated start centres make ties common; 300
    // equal centres make a chain deeper than any shallow-tree shortcut.
    std::mt19937 rng(9);
    for (int trial = 0; trial < 40; ++trial) {
        const int w = 5 + trial % 4, h = 3 + trial % 3, d = 1 + trial % 3;
        const int k = trial % 10 == 9 ? 300 : 2 + trial % 6;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " k=" << k);
        auto img = ref::random_image(rng, w, h, d, 0, 3);
        for (auto &s : img) s *= 60;
        std::srand(trial);
        ref::Centres c = ref::start_centres(img, w, h, d, k);
        std::vector<int *> table(k);
        ref::Centres lib = c;
        for (int l = 0; l < k; ++l) table[l] = lib[l].data();
        // The fills differ, so an entry that neither side writes cannot pass as equal.
        std::vector<int> out(img.size(), -1), expect(img.size(), -2);
        for (int pass = 0; pass < 3; ++pass) {
            const bool changed = tree_pass_from_parts(img, w, h, d, c, expect);
            EXPECT_EQ(kdtree_kmeans_it(img.data(), w, h, d, k, table.data(), 0, out.data()),
                      changed ? 1 : 0);
            EXPECT_EQ(out, expect);
            EXPECT_EQ(lib, c);
        }
    }
}

TEST(KdtreeKmeans, AgreesWithKmeansWithoutTies) {
    std::mt19937 rng(77);
    int compared = 0;
    for (int trial = 0; trial < 120; ++trial) {
        const int w = 3 + trial % 8, h = 2 + trial % 5, d = 1 + trial % 3;
        const int k = 1 + trial % 5, passes = 1 + trial % 6;
        int seed = 500 + trial;
        const auto img = ref::random_image(rng, w, h, d, 0, 255);
        std::srand(seed);
        const auto expect = ref::kmeans(img, w, h, d, k, passes);
        // On a tie the tree and the linear search may choose different centres, so only runs free
        // of ties are compared; the final check demands at least 40 of them.
        if (expect.tie) continue;
        ++compared;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        std::vector<int> a(img.size(), -1), b(img.size(), -1), im = img;
        int ww = w, hh = h, dd = d, kk = k, pp = passes, unused = 0;
        set_seed(&seed);
        kdtree_kmeans(im.data(), &ww, &hh, &dd, &kk, &pp, &unused, a.data());
        // Both drivers draw their start centres, so the generator is reset to the same seed before
        // each.
        set_seed(&seed);
        kmeans(im.data(), &ww, &hh, &dd, &kk, &pp, &unused, b.data());
        EXPECT_EQ(a, expect.out);
        EXPECT_EQ(b, expect.out);
    }
    EXPECT_GE(compared, 40);
}

}  // namespace
