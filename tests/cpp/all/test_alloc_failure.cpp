// Allocation-failure injection: every routine that takes scratch memory is
// run once per allocation it makes, with that allocation failing. Each run
// must stay inside the caller's vectors (guard elements on both sides),
// leak nothing (LeakSanitizer in the sanitizer build), and leave either the
// full result or what the routine promises when memory runs out. A run in
// which no allocation failed must give the full result again, so a failure
// leaves no state behind. The hook covers the library's own scratch memory
// only; what libjpeg and libtiff allocate inside themselves is not counted.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Vellumar.h"
#include "support/shen_state.h"
#include "all/guarded.h"
#include "core/internal.h"
#include "support/host.h"

namespace {

using vellumar::detail::set_allocation_failure;
using vellumar_test::Guarded;
using vellumar_test::picture;

// Arms the hook once a case has built its inputs, and reads the count of
// allocations back before the case cleans up.
struct Probe {
    // Counted from 1: n makes the n-th allocation after arm fail. The full run and the run without
    // a call keep the default 0, with which no allocation is meant to fail.
    long fail_at = 0;
    // Stays -1 until disarm has run, so a case that forgot to disarm would fail the total > 0
    // check of the test.
    long made = -1;
    void arm() { set_allocation_failure(fail_at); }
    // Passing 0 both ends the injection and hands back the count. It has to come before any
    // cleanup or reading back through the library, or those calls would be counted and could be
    // the ones that fail.
    void disarm() { made = set_allocation_failure(0); }
};

// What a run left behind: the caller's vectors (and returned records, as
// numbers), whether every guard survived, the status flag if any.
struct Snapshot {
    // Combined with "and" over all added vectors, so one damaged guard element keeps it false
    // whatever is added afterwards.
    bool guards_ok = true;
    // One flat list in the order of the add calls. Snapshots are compared position by position, so
    // a case must add its parts in the same order on every path. Samples and ids in int or float
    // convert to double without loss at the sizes used here.
    std::vector<double> data;
    // Only the TIFF cases set it; for the others both sides of a comparison hold 0.
    int status = 0;

    // Records the body without its padding, so a damaged guard shows in guards_ok alone and not as
    // a difference in the data.
    template <typename T>
    void add(const Guarded<T> &g) {
        guards_ok = guards_ok && g.intact();
        for (const T &v : g.body()) data.push_back(static_cast<double>(v));
    }
    // Takes a record that a routine returned by pointer. The caller supplies the length, which is
    // not looked at when the pointer is null.
    template <typename T>
    void add(const T *p, std::size_t n) {
        // A null record adds a single value where a real one adds n, and -1e300 is no int or float
        // value, so the two cannot compare equal.
        if (p == nullptr) {
            data.push_back(-1e300);  // stands for "no record"
            return;
        }
        for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<double>(p[i]));
    }
    void value(double v) { data.push_back(v); }
};

// What a run with a failed allocation may leave.
enum class OnFailure {
    same,              // the full result (the routine has a fallback path)
    same_or_fallback,  // the full result, or the state of a run that did nothing
    in_range,          // per element: the full run's value range 0..255 or the untouched value
    tiff_message,      // status -1 and "Could not allocate enough memory\n"
    safe,              // anything, as long as it stays inside its vectors
};

// call == false builds the inputs and snapshots them without calling the
// routine: the state a routine promises to leave when it gives up (for the
// median filter, a copy of the source).
using CaseFn = std::function<Snapshot(Probe &, bool call)>;

// One row of the table. run is called several times per test and must build its inputs afresh each
// time: with 5 allocations there is one run without the call, one full run, 5 failing runs, one
// complete run that ends the loop and one last check, 9 in all.
struct Case {
    const char *name;
    OnFailure policy;
    CaseFn run;
};

// Shared by all parameter instances in the process. The test adds to it and InjectionFigures
// prints it once at the end.
long g_injected = 0;  // failures injected over all cases

// ---- Shared inputs ---------------------------------------------------------

constexpr int W = 9, H = 7, D = 3;

// 9 x 7 x 3 = 189 samples in 0..255. The seed is fixed, so each run of a case starts from
// identical input and its snapshots can be compared exactly.
std::vector<int> colour() { return picture(W, H, D, 11); }
std::vector<int> grey() { return picture(W, H, 1, 12); }

// Snapshot of a cluster set: every slot's centre, statistics and length.
void add_set(Snapshot &s, const ClusterSet *cs) {
    // The same marker as Snapshot::add uses for a null record, so a failed creation matches the
    // run that created nothing.
    if (cs == nullptr) {
        s.value(-1e300);
        return;
    }
    // Count and capacity go first, so a set whose count was raised without a matching slot, or
    // that grew, differs from the state before the call.
    s.value(cs->count);
    s.value(cs->capacity);
    for (int id = 0; id < cs->capacity; ++id) {
        // An empty slot adds the single value -2, a live one 3 * dimension + 1 values, which is 10
        // for D = 3. A slot filled on one side only therefore shifts all that follows and the
        // comparison fails.
        if (cs->value[id] == nullptr) {
            s.value(-2);
            continue;
        }
        s.add(cs->value[id], static_cast<std::size_t>(cs->dimension));
        s.add(cs->mean[id], static_cast<std::size_t>(cs->dimension));
        s.add(cs->sd[id], static_cast<std::size_t>(cs->dimension));
        s.value(cs->length[id]);
    }
}

// A set of k = 2 with three live clusters and statistics from a pass, so
// that merge and split have work to do.
ClusterSet *busy_set(std::vector<int> &img, Guarded<int> &labels) {
    ClusterSet *cs = clusters_create(2, D);
    // Centres 0 and 1 start sqrt(4 + 16 + 1), about 4.6, apart, while centre 2 is about 208 away
    // from centre 0.
    const int centres[3][3] = {{10, 10, 10}, {12, 14, 9}, {200, 40, 90}};
    for (int i = 0; i < 3; ++i) addCluster(cs, i, centres[i]);
    // This pass runs before the caller arms its probe, so its allocations are neither counted nor
    // failed. The labels it writes are part of the state that merge and split must leave alone
    // when they give up.
    forgy_it(img.data(), W, H, D, 2, cs, labels.data());
    return cs;
}

using ShenState = vellumar_test::ShenStateGuard;

// The process id keeps test processes that run side by side apart, and the suffix keeps the write
// case and the read case apart. Runs within one process reuse the path, which is why both cases
// remove the file each time.
std::string temp_path(const char *suffix) {
    const char *base = std::getenv("TMPDIR");
    // TMPDIR counts only if it is set and not empty; otherwise the file goes to /tmp.
    return std::string(base && *base ? base : "/tmp") + "/vellumar-alloc-" +
           std::to_string(static_cast<long>(getpid())) + suffix;
}

// The three classifiers share their arguments.
CaseFn classifier(void (*fn)(int *, int *, int *, int *, int *, int *, int *, int *)) {
    // The returned function holds just the function pointer by value, and everything else is local
    // to a run, so no run can see what a failed one left in its vectors.
    return [fn](Probe &p, bool call) {
        std::vector<int> img = colour();
        int w = W, h = H, d = D, k = 4, passes = 6, unused = 8;
        // -5 lies outside the sample range 0..255, so the in_range policy can tell an untouched
        // element from a written one.
        Guarded<int> out(img.size(), -5);
        // Seeding before each run makes every draw from rand repeat. Without it the complete run
        // after the failures could not be compared with the first full run.
        std::srand(17);
        p.arm();
        if (call) fn(img.data(), &w, &h, &d, &k, &passes, &unused, out.data());
        p.disarm();
        Snapshot s;
        s.add(out);
        return s;
    };
}

// Window filters and scalings share their arguments too.
CaseFn window(void (*fn)(int *, int *, int *, int *, int *, int *), int depth, int size) {
    return [fn, depth, size](Probe &p, bool call) {
        // depth must be 1 or 3: the vectors are sized from the picture, and colour always has
        // three channels.
        std::vector<int> img = depth == 1 ? grey() : colour();
        int w = W, h = H, d = depth, s = size;
        Guarded<int> out(img.size(), -5);
        // The median filter copies the source when it cannot get memory.
        if (!call && fn == block_median_filter)
            for (std::size_t i = 0; i < img.size(); ++i) out[i] = img[i];
        // Armed only now, after the copy of the source above, so that the count covers the filter
        // call alone.
        p.arm();
        if (call) fn(img.data(), &w, &h, &d, &s, out.data());
        p.disarm();
        Snapshot snap;
        snap.add(out);
        return snap;
    };
}

CaseFn scaling(void (*fn)(int *, int *, int *, int *, int *, double *, double *)) {
    return [fn](Probe &p, bool call) {
        std::vector<int> img = colour();
        int w = W, h = H, d = D;
        // One factor above 1 and one below, so a single call enlarges along x and shrinks along y.
        double sx = 1.7, sy = 0.6;
        // The routine gets only the factors and works out the target size itself, so the vector
        // must be sized the same way: 9 * 1.7 = 15.3 gives 15, 7 * 0.6 = 4.2 gives 4, and 15 * 4 *
        // 3 = 180 samples. A larger size in the routine would hit the guard behind the vector.
        const int rw = static_cast<int>(W * sx), rh = static_cast<int>(H * sy);
        Guarded<int> out(static_cast<std::size_t>(rw) * rh * D, -5);
        p.arm();
        if (call) fn(img.data(), &w, &h, &d, out.data(), &sx, &sy);
        p.disarm();
        Snapshot s;
        s.add(out);
        return s;
    };
}

Snapshot canny_case(Probe &p, bool call) {
    // canny works in place, so the image itself carries the guards, and the state of a run that
    // did nothing is the unchanged picture.
    Guarded<int> img(colour());
    int w = W, h = H, d = D, low = 20, high = 60;
    double sigma = 1.0;
    p.arm();
    if (call) canny(img.data(), &w, &h, &d, &sigma, &low, &high);
    p.disarm();
    Snapshot s;
    s.add(img);
    return s;
}

// Builds the whole table. The entries share no data: each function creates its inputs, arms the
// probe, calls the routine, disarms, takes the snapshot and only then releases what it owns.
std::vector<Case> cases() {
    std::vector<Case> t;

    // ---- Clustering ----------------------------------------------------------
    t.push_back({"isodata", OnFailure::in_range, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     int w = W, h = H, d = D, k = 3, min_size = 2, passes = 4, merges = 2, iter = 4;
                     float dist = 30.0f, sd = 20.0f;
                     Guarded<int> out(img.size(), -5);
                     // The same seed for each run, so that the final full run can be compared with
                     // the first one value for value.
                     std::srand(3);
                     p.arm();
                     if (call)
                         isodata(img.data(), &w, &h, &d, &k, &dist, &min_size, &sd, &passes, &merges,
                                 &iter, out.data());
                     p.disarm();
                     Snapshot s;
                     s.add(out);
                     return s;
                 }});
    // A classifier that loses memory part way may have finished some passes already, so the result
    // is checked per sample: still -5, or within 0..255.
    t.push_back({"kmeans", OnFailure::in_range, classifier(kmeans)});
    t.push_back({"kmeans_enhanced", OnFailure::in_range, classifier(kmeans_enhanced)});
    t.push_back({"kdtree_kmeans", OnFailure::in_range, classifier(kdtree_kmeans)});
    // Without the call, or after a failed creation, cs is null, so this case also requires
    // clusters_free to accept a null pointer.
    t.push_back({"clusters_create", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     p.arm();
                     ClusterSet *cs = call ? clusters_create(3, 2) : nullptr;
                     p.disarm();
                     Snapshot s;
                     add_set(s, cs);
                     clusters_free(cs);
                     return s;
                 }});
    // The set is created before arming, so only the allocations of addCluster itself can fail. The
    // snapshot covers all slots and the count, so a slot filled halfway matches neither the full
    // result nor the empty set.
    t.push_back({"addCluster", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     ClusterSet *cs = clusters_create(3, 2);
                     const int v[2] = {4, 9};
                     p.arm();
                     if (call) addCluster(cs, 1, v);
                     p.disarm();
                     Snapshot s;
                     add_set(s, cs);
                     clusters_free(cs);
                     return s;
                 }});
    t.push_back({"getValidIds", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     ClusterSet *cs = clusters_create(3, 2);
                     const int v[2] = {4, 9};
                     // Ids 2 and 5 leave gaps before and between them, so the list of valid ids
                     // cannot be mistaken for 0, 1.
                     addCluster(cs, 2, v);
                     addCluster(cs, 5, v);
                     p.arm();
                     int *ids = call ? getValidIds(cs) : nullptr;
                     p.disarm();
                     Snapshot s;
                     // Reads two ids, one for each cluster added above. The array belongs to the
                     // caller and is released with free.
                     s.add(ids, 2);
                     std::free(ids);
                     clusters_free(cs);
                     return s;
                 }});
    t.push_back({"rand_pixel", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     // Makes the drawn pixel the same in each run; otherwise a run without a
                     // failure would not match the full result.
                     std::srand(5);
                     p.arm();
                     int *xy = call ? rand_pixel(W, H) : nullptr;
                     p.disarm();
                     Snapshot s;
                     s.add(xy, 2);
                     std::free(xy);
                     return s;
                 }});
    t.push_back({"getTotalSD", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     p.arm();
                     float *sd = call ? getTotalSD(img.data(), W, H, D) : nullptr;
                     p.disarm();
                     Snapshot s;
                     // One value per channel, D in all. A null return is recorded as the marker
                     // for no record, which is also what the run without the call gives.
                     s.add(sd, D);
                     std::free(sd);
                     return s;
                 }});
    t.push_back({"clusters_init", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     std::srand(9);
                     p.arm();
                     // The result is an array of 4 rows with D values each. It is all or nothing:
                     // either every centre or a null pointer.
                     int **c = call ? clusters_init(img.data(), W, H, D, 4) : nullptr;
                     p.disarm();
                     Snapshot s;
                     if (c == nullptr) s.value(-1e300);
                     // The null test is part of the loop condition, so a failed call adds only the
                     // marker from the line above.
                     for (int i = 0; c != nullptr && i < 4; ++i) s.add(c[i], D);
                     if (c != nullptr) clusters_destroy(c, 4);
                     return s;
                 }});
    // Labels and cluster set are compared as one snapshot. New labels beside old centres, or the
    // reverse, match neither the full result nor the untouched state, so the pass has to take
    // effect completely or not at all.
    t.push_back({"forgy_it", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     ClusterSet *cs = clusters_create(2, D);
                     const int c0[3] = {10, 10, 10}, c1[3] = {200, 40, 90};
                     addCluster(cs, 0, c0);
                     addCluster(cs, 1, c1);
                     // One label per pixel, 9 * 7 = 63, not one per sample.
                     Guarded<int> labels(static_cast<std::size_t>(W) * H, -5);
                     p.arm();
                     if (call) forgy_it(img.data(), W, H, D, 2, cs, labels.data());
                     p.disarm();
                     Snapshot s;
                     s.add(labels);
                     add_set(s, cs);
                     clusters_free(cs);
                     return s;
                 }});
    t.push_back({"merge", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     Guarded<int> labels(static_cast<std::size_t>(W) * H, -5);
                     // The set and labels come from a finished pass made before arming, so that
                     // pass is part of the state merge must keep when it gives up.
                     ClusterSet *cs = busy_set(img, labels);
                     p.arm();
                     // The image, the labels and the set are all handed over writable; the
                     // snapshot below holds the last two, so they must stay in step with each
                     // other.
                     if (call) merge(img.data(), W, H, D, cs, 50.0f, 2, labels.data());
                     p.disarm();
                     Snapshot s;
                     s.add(labels);
                     add_set(s, cs);
                     clusters_free(cs);
                     return s;
                 }});
    t.push_back({"split", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     Guarded<int> labels(static_cast<std::size_t>(W) * H, -5);
                     // Built with the probe still unarmed, as for merge, so the first counted
                     // allocation is the first one made by split.
                     ClusterSet *cs = busy_set(img, labels);
                     p.arm();
                     // If split gives up, no cluster may have been added and no pixel relabelled;
                     // count, capacity and every slot are compared.
                     if (call) split(img.data(), W, H, D, cs, 5.0f, 10.0f, labels.data());
                     p.disarm();
                     Snapshot s;
                     s.add(labels);
                     add_set(s, cs);
                     clusters_free(cs);
                     return s;
                 }});
    using PassFn = int (*)(int *, int, int, int, int, int **, int, int *);
    // The two pass functions have the same signature, so one body serves both rows.
    const struct {
        const char *name;
        PassFn fn;
    } passes[] = {{"kmeans_it", kmeans_it}, {"kdtree_kmeans_it", kdtree_kmeans_it}};
    for (const auto &ps : passes) {
        // A copy of the pointer for the function below to capture by value. Capturing ps by
        // reference would leave it dangling, since the table is local to cases and the stored
        // functions are called after it returns.
        PassFn fn = ps.fn;
        t.push_back({ps.name, OnFailure::safe, [fn](Probe &p, bool call) {
                         std::vector<int> img = colour();
                         std::srand(9);
                         // Created before arming, so the four start centres are there whichever
                         // allocation of the pass fails.
                         int **c = clusters_init(img.data(), W, H, D, 4);
                         Guarded<int> out(img.size(), -5);
                         p.arm();
                         const int changed = call ? fn(img.data(), W, H, D, 4, c, 0, out.data()) : -3;
                         p.disarm();
                         Snapshot s;
                         s.add(out);
                         // The number of changes and the centres belong to the full result: the
                         // runs without a failure must reproduce them, while a failed pass may
                         // leave them at any value.
                         s.value(changed);
                         for (int i = 0; i < 4; ++i) s.add(c[i], D);
                         clusters_destroy(c, 4);
                         return s;
                     }});
    }
    t.push_back({"kmeans_enhanced_it", OnFailure::safe, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     std::srand(9);
                     int **c = clusters_init(img.data(), W, H, D, 4);
                     Guarded<int> out(img.size(), -5);
                     p.arm();
                     int changed = -3;
                     // Three passes share one armed stretch, so the count runs on across them. A
                     // failure in pass 0 is followed by passes 1 and 2, which have to cope with
                     // whatever it left, and later failures come after complete passes.
                     if (call)
                         for (int pass = 0; pass < 3; ++pass)
                             changed = kmeans_enhanced_it(img.data(), W, H, D, 4, c, 0, out.data(), pass);
                     p.disarm();
                     Snapshot s;
                     s.add(out);
                     s.value(changed);
                     clusters_destroy(c, 4);
                     return s;
                 }});
    t.push_back({"kdtree_create", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     int lo[2] = {0, 0}, hi[2] = {255, 255};
                     p.arm();
                     kdtree *tree = call ? kdtree_create(2, lo, hi) : nullptr;
                     p.disarm();
                     Snapshot s;
                     // The tree cannot be compared by address, so its dimension, 2, stands for
                     // success and -1 for a null return. kdtree_destroy is then called with that
                     // null pointer.
                     s.value(tree == nullptr ? -1 : tree->dims);
                     kdtree_destroy(tree);
                     return s;
                 }});
    // Inserts and queries on a tree of 40 points; a failed insert leaves
    // the tree as it was, a failed query answers -1.
    t.push_back({"kdtree_add_and_query", OnFailure::safe, [](Probe &p, bool call) {
                     // 40 * 1 * 2 = 80 samples used as a flat list of pairs: point i is pts[2 * i]
                     // and pts[2 * i + 1].
                     std::vector<int> pts = picture(40, 1, 2, 21);
                     int lo[2] = {0, 0}, hi[2] = {255, 255};
                     kdtree *tree = kdtree_create(2, lo, hi);
                     Snapshot s;
                     p.arm();
                     if (call) {
                         for (int i = 0; i < 40; ++i) {
                             // The bounds go in as writable arrays, so each insert gets fresh ones
                             // that span the whole range.
                             int cl[2] = {0, 0}, ch[2] = {255, 255};
                             kdtree_add(tree, i, &pts[2 * i], cl, ch);
                         }
                         // Ten queries, q = 0, 7, ... 63, running from (0, 255) to (252, 66), all
                         // inside the tree's bounds. They stay within the armed stretch, so
                         // failures hit searches as well as inserts, and work goes on after each
                         // failure.
                         for (int q = 0; q < 64; q += 7) {
                             const int query[2] = {q * 4, 255 - q * 3};
                             s.value(kdtree_nearestneighbor_id(tree, query));
                             // The point is read but not freed here; only the tree is destroyed at
                             // the end.
                             int *pt = kdtree_nearestneighbor(tree, query);
                             s.add(pt, 2);
                         }
                     }
                     p.disarm();
                     kdtree_destroy(tree);
                     return s;
                 }});
    t.push_back({"new_kdnode", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     int pt[2] = {3, 4};
                     p.arm();
                     kdnode *n = call ? new_kdnode(7, pt, 1, nullptr, nullptr) : nullptr;
                     p.disarm();
                     Snapshot s;
                     // Success is seen from the id 7 coming back, a failed allocation from -1.
                     // kdnode_destroy must accept the null node of the second case.
                     s.value(n == nullptr ? -1 : n->id);
                     kdnode_destroy(n);
                     return s;
                 }});
    t.push_back({"nearestneighbor_aux", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> pts = picture(30, 1, 2, 22);
                     int lo[2] = {0, 0}, hi[2] = {255, 255};
                     kdtree *tree = kdtree_create(2, lo, hi);
                     // The tree is filled before arming, so all 30 points are present and only the
                     // search itself can fail.
                     for (int i = 0; i < 30; ++i) {
                         int cl[2] = {0, 0}, ch[2] = {255, 255};
                         kdtree_add(tree, i, &pts[2 * i], cl, ch);
                     }
                     const int query[2] = {100, 30};
                     int best = -1, found = -1, cl[2] = {0, 0}, ch[2] = {255, 255};
                     p.arm();
                     kdnode *n = call ? nearestneighbor_aux(tree->root, query, &best, &found, 2, cl, ch)
                                      : nullptr;
                     p.disarm();
                     Snapshot s;
                     s.value(n == nullptr ? -1 : n->id);
                     // found is recorded only if a node came back. A search that gave up may have
                     // set it on the way, and that leftover must not count as a difference from
                     // the run without the call.
                     s.value(n == nullptr ? -1 : found);
                     kdtree_destroy(tree);
                     return s;
                 }});

    // ---- Edges -----------------------------------------------------------------
    t.push_back({"nonmax_suppress", OnFailure::same, [](Probe &p, bool call) {
                     // Two seeds give unrelated x and y gradients. The range -300..300 brings in
                     // both signs, and the integers are then converted to float.
                     std::vector<int> a = picture(W, H, D, 31, -300, 300), c = picture(W, H, D, 32, -300, 300);
                     std::vector<float> gx(a.begin(), a.end()), gy(c.begin(), c.end());
                     Guarded<int> map(a.size(), -5);
                     p.arm();
                     // This routine takes the height before the width, unlike canny_aux below.
                     if (call) nonmax_suppress(gx.data(), gy.data(), H, W, D, map.data());
                     p.disarm();
                     Snapshot s;
                     s.add(map);
                     return s;
                 }});
    // The map is filled with -5 beforehand, so a map written only in part matches neither accepted
    // state.
    t.push_back({"canny_aux", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     Guarded<int> map(img.size(), -5);
                     p.arm();
                     if (call) canny_aux(img.data(), W, H, D, 1.2, map.data());
                     p.disarm();
                     Snapshot s;
                     s.add(map);
                     return s;
                 }});
    t.push_back({"hysteresis", OnFailure::same, [](Probe &p, bool call) {
                     std::vector<int> map = picture(W, H, D, 33);
                     Guarded<int> marks(map.size(), -5);
                     p.arm();
                     // Here marks is the output and must come out complete whichever allocation
                     // fails, since no untouched state is accepted for this routine.
                     if (call) hysteresis(180, 90, marks.data(), map.data(), W, H, D);
                     p.disarm();
                     Snapshot s;
                     s.add(marks);
                     return s;
                 }});
    // Whichever allocation fails: the edge map, or the image as it was.
    t.push_back({"canny", OnFailure::same_or_fallback, canny_case});
    t.push_back({"marr_aux", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     // Like canny, the routine overwrites its input, so the image must be either
                     // fully replaced or unchanged in every sample.
                     Guarded<int> img(colour());
                     p.arm();
                     if (call) marr_aux(1.5, img.data(), W, H, D);
                     p.disarm();
                     Snapshot s;
                     s.add(img);
                     return s;
                 }});
    t.push_back({"marr", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     Guarded<int> img(colour()), result(static_cast<std::size_t>(W) * H * D, -5);
                     int w = W, h = H, d = D;
                     double sigma = 1.6;
                     // Without memory the result is a copy of the image.
                     if (!call)
                         for (std::size_t i = 0; i < result.size(); ++i) result[i] = img[i];
                     // The copy made above is the expected state after a failure: an untouched
                     // image and a result equal to it, not a result still full of -5.
                     p.arm();
                     if (call) marr(img.data(), &w, &h, &d, &sigma, result.data());
                     p.disarm();
                     Snapshot s;
                     s.add(img);
                     s.add(result);
                     return s;
                 }});
    t.push_back({"shen_castan", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     // The Shen-Castan routines work through global variables. Declared first,
                     // this object is destroyed last, after the vectors of the case.
                     ShenState keep;
                     Guarded<int> img(colour());
                     int w = W, h = H, d = D, thin = 2, win = 7, hyst = 1;
                     double smooth = 0.8, frac = 0.9;
                     p.arm();
                     if (call) shen_castan(img.data(), &w, &h, &d, &smooth, &thin, &win, &frac, &hyst);
                     p.disarm();
                     Snapshot s;
                     s.add(img);
                     // The sizes are passed by pointer, and embed, for one, changes them.
                     // Recording them shows a run that came back with padded dimensions instead of
                     // the caller's.
                     s.value(w);
                     s.value(h);
                     s.value(d);
                     // After the call both globals must be null on every path, so that no pointer
                     // to the routine's working memory outlives it.
                     EXPECT_EQ(lap, nullptr);
                     EXPECT_EQ(edges, nullptr);
                     return s;
                 }});
    t.push_back({"shen_castan_aux", OnFailure::safe, [](Probe &p, bool call) {
                     ShenState keep;
                     // shen_castan_aux has no parameters for these settings and takes them from
                     // the globals, so they must be set before the call.
                     b = 0.8;
                     thinFactor = 0;
                     window_size = 7;
                     ratio = 0.9;
                     do_hysteresis = 1;
                     // Larger than the shared 9 x 7 picture, with a single channel: 60 * 56 = 3360
                     // samples.
                     const int w = 60, h = 56;
                     std::vector<int> img = picture(w, h, 1, 41);
                     Guarded<int> map(img.size(), -5);
                     p.arm();
                     if (call) shen_castan_aux(img.data(), w, h, 1, map.data());
                     p.disarm();
                     Snapshot s;
                     s.add(map);
                     return s;
                 }});
    // A candidate band of 30 x 30 all above the high threshold: the fill's
    // stack has to grow past its first block.
    t.push_back({"threshold_edges", OnFailure::safe, [](Probe &p, bool call) {
                     ShenState keep;
                     ratio = 0.5;
                     do_hysteresis = 1;
                     thinFactor = 0;
                     const int rows = 120, cols = 110;
                     // Samples run from 1 to 100, so no candidate is zero.
                     std::vector<int> v = picture(cols, rows, 1, 42, 1, 100);
                     std::vector<float> cand(v.begin(), v.end());
                     Guarded<int> map(cand.size(), -5);
                     p.arm();
                     if (call) threshold_edges(cand.data(), map.data(), rows, cols, 1);
                     p.disarm();
                     // cand and map are destroyed at the end of this function, so the globals must
                     // not go on pointing into them.
                     lap = nullptr;
                     edges = nullptr;
                     Snapshot s;
                     s.add(map);
                     return s;
                 }});
    t.push_back({"mark_connected", OnFailure::safe, [](Probe &p, bool call) {
                     ShenState keep;
                     const int rows = 90, cols = 80;
                     // Every candidate is 5.0 and low_thresh is 2.0, so all 90 * 80 = 7200 cells
                     // lie above the threshold and nothing in the values stops the fill that
                     // starts at row and column 40.
                     std::vector<float> cand(static_cast<std::size_t>(rows) * cols, 5.0f);
                     Guarded<int> map(cand.size(), 0);
                     // mark_connected gets only a position and reaches the candidates, the map and
                     // the limits through globals, so all of them have to be set before the call.
                     lap = cand.data();
                     edges = map.data();
                     nr = rows;
                     nc = cols;
                     low_thresh = 2.0;
                     thinFactor = 0;
                     p.arm();
                     const int r = call ? mark_connected(40, 40, 0, 0) : -3;
                     p.disarm();
                     // Cleared before the vectors they point into go out of scope.
                     lap = nullptr;
                     edges = nullptr;
                     Snapshot s;
                     s.add(map);
                     s.value(r);
                     return s;
                 }});
    t.push_back({"compute_ISEF", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     ShenState keep;
                     b = 0.7;
                     std::vector<int> v = colour();
                     std::vector<float> in(v.begin(), v.end());
                     // Filled with -5 so that a filter that stopped halfway, say after one
                     // channel, matches neither the full output nor the untouched one.
                     Guarded<float> out(in.size(), -5.0f);
                     p.arm();
                     if (call) compute_ISEF(in.data(), out.data(), H, W, D);
                     p.disarm();
                     Snapshot s;
                     s.add(out);
                     return s;
                 }});
    t.push_back({"compute_bli", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> a = colour(), c = picture(W, H, D, 43);
                     std::vector<float> sm(a.begin(), a.end()), un(c.begin(), c.end());
                     p.arm();
                     int *bli = call ? compute_bli(sm.data(), un.data(), H, W, D) : nullptr;
                     p.disarm();
                     Snapshot s;
                     // The returned array holds one value per input sample, 189, and is the
                     // caller's to free.
                     s.add(bli, a.size());
                     std::free(bli);
                     return s;
                 }});
    t.push_back({"embed", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     int w = W, h = H, d = D;
                     p.arm();
                     // Returns a new padded array and changes the sizes through the pointers. A
                     // failed call must return null and also leave w and h at 9 and 7, as both are
                     // in the snapshot.
                     int *out = call ? embed(img.data(), 3, &w, &h, &d) : nullptr;
                     p.disarm();
                     Snapshot s;
                     s.value(w);
                     s.value(h);
                     // Uses the sizes as updated by the call. After a failure out is null and the
                     // length is not used.
                     s.add(out, static_cast<std::size_t>(w) * h * d);
                     std::free(out);
                     return s;
                 }});
    t.push_back({"debed", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     // The padding is a + 2 = 4 on each side, so the input is 9 + 8 = 17 wide and
                     // 7 + 8 = 15 high.
                     const int a = 2, wp = W + 2 * (a + 2), hp = H + 2 * (a + 2);
                     std::vector<int> v = picture(wp, hp, D, 44);
                     // debed releases the padded array with free on every path.
                     int *padded = static_cast<int *>(std::malloc(v.size() * sizeof(int)));
                     // This allocation belongs to the test and not to the routine, so running out
                     // here ends the program instead of counting as a result.
                     if (padded == nullptr) std::abort();
                     std::memcpy(padded, v.data(), v.size() * sizeof(int));
                     int w = wp, h = hp, d = D;
                     p.arm();
                     int *out = call ? debed(padded, a, &w, &h, &d) : nullptr;
                     p.disarm();
                     // Only the run without the call still owns the array. Freeing it after debed
                     // as well would release it twice.
                     if (!call) std::free(padded);
                     Snapshot s;
                     s.value(w);
                     s.value(h);
                     s.add(out, static_cast<std::size_t>(w) * h * d);
                     std::free(out);
                     return s;
                 }});

    // ---- Filters ---------------------------------------------------------------
    t.push_back({"block_median_filter (grey)", OnFailure::same_or_fallback, window(block_median_filter, 1, 5)});
    t.push_back({"block_median_filter (colour)", OnFailure::same_or_fallback, window(block_median_filter, 3, 3)});
    // The window of 11 is larger than the whole 9 x 7 picture, so every position reaches past the
    // border.
    t.push_back({"block_median_filter (colour, wide)", OnFailure::same_or_fallback, window(block_median_filter, 3, 11)});
    // No untouched state is accepted for the maximum and minimum filters: a failed allocation may
    // cost time but must not change the result. The next row uses an even window size.
    t.push_back({"maximum_filter", OnFailure::same, window(maximum_filter, 3, 3)});
    t.push_back({"minimum_filter", OnFailure::same, window(minimum_filter, 3, 4)});

    // ---- Geometry --------------------------------------------------------------
    // translate moves its block column run by column run and takes no
    // scratch memory.
    t.push_back({"scaleByNearestNeighbor", OnFailure::same, scaling(scaleByNearestNeighbor)});
    // As with the other scalings, the output must be identical with and without the scratch
    // memory.
    t.push_back({"scaleByBilinear", OnFailure::same, scaling(scaleByBilinear)});
    t.push_back({"scaleByCubic", OnFailure::same, scaling(scaleByCubic)});
    t.push_back({"scaleBySpline", OnFailure::same, scaling(scaleBySpline)});
    // Colour bilinear rotation keeps the positions' work of a tile in
    // scratch memory; without it the channels are rotated one by one.
    t.push_back({"rotateByBilinear (colour)", OnFailure::same, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     // The target is 13 x 10, larger than the 9 x 7 source, which gives 390
                     // samples.
                     int w = W, h = H, d = D, rw = W + 4, rh = H + 3;
                     double theta = 0.5;
                     Guarded<int> out(static_cast<std::size_t>(rw) * rh * D, -5);
                     p.arm();
                     if (call) rotateByBilinear(img.data(), &w, &h, &d, &theta, out.data(), &rw, &rh);
                     p.disarm();
                     Snapshot s;
                     s.add(out);
                     return s;
                 }});
    t.push_back({"medianShrink", OnFailure::same_or_fallback, [](Probe &p, bool call) {
                     std::vector<int> img = colour();
                     // 9 x 7 shrinks to 4 x 3, so neither ratio (2.25 and about 2.33) is a whole
                     // number.
                     int w = W, h = H, d = D, rw = 4, rh = 3;
                     Guarded<int> out(static_cast<std::size_t>(rw) * rh * D, -5);
                     p.arm();
                     if (call) medianShrink(img.data(), &w, &h, &d, out.data(), &rw, &rh);
                     p.disarm();
                     Snapshot s;
                     s.add(out);
                     return s;
                 }});

    // ---- Files -------------------------------------------------------------------
    t.push_back({"write_tiff_img", OnFailure::tiff_message, [](Probe &p, bool call) {
                     const std::string path = temp_path("-w.tif");
                     // The routine takes an array of writable C strings, so the path is copied
                     // into a character vector and ended with a zero by hand.
                     std::vector<char> name(path.begin(), path.end());
                     name.push_back('\0');
                     char *names[1] = {name.data()};
                     std::vector<int> img = colour();
                     int w = W, h = H, d = D, status = 0;
                     p.arm();
                     if (call) write_tiff_img(names, img.data(), &w, &h, &d, &status);
                     p.disarm();
                     Snapshot s;
                     s.status = status;
                     // What the file holds is checked by reading it back.
                     if (call && status == 1) {
                         // Reading back happens after disarm and only if the write reported 1, so
                         // the reader's allocations are not counted. On a failed write the data
                         // stays empty and only the status and the message are checked.
                         int rw = 0, rh = 0, rd = 0, st = 0;
                         read_tiff_img_info(names, &rw, &rh, &rd, &st);
                         std::vector<int> back(static_cast<std::size_t>(rw) * rh * rd);
                         read_tiff_img(names, back.data(), &st);
                         s.add(back.data(), back.size());
                         // Drops whatever the reading back printed, so that the test sees only
                         // messages of the write.
                         vellumar_test::take_messages();
                     }
                     // Runs on each path. If no file was created the call merely reports an error,
                     // which is ignored.
                     std::remove(path.c_str());
                     return s;
                 }});
    t.push_back({"read_tiff_img", OnFailure::tiff_message, [](Probe &p, bool call) {
                     const std::string path = temp_path("-r.tif");
                     std::vector<char> name(path.begin(), path.end());
                     name.push_back('\0');
                     char *names[1] = {name.data()};
                     std::vector<int> img = colour();
                     int w = W, h = H, d = D, status = 0;
                     // The file is written with the probe unarmed, so only the reader's
                     // allocations can fail.
                     write_tiff_img(names, img.data(), &w, &h, &d, &status);
                     EXPECT_EQ(status, 1);
                     Guarded<int> back(static_cast<std::size_t>(W) * H * 3, -5);
                     // Clears the 1 left by the write. Otherwise a reader that set no status would
                     // look successful.
                     status = 0;
                     p.arm();
                     if (call) read_tiff_img(names, back.data(), &status);
                     p.disarm();
                     std::remove(path.c_str());
                     Snapshot s;
                     s.add(back);
                     s.status = status;
                     return s;
                 }});
    return t;
}

// GoogleTest finds this by argument lookup and prints the name; without it a failing parameter
// would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The fixture has no state of its own; everything a run needs comes from its Case.
class AllocationFailure : public ::testing::TestWithParam<Case> {};

// Runs the case without the call and once in full, then fails allocation 1, 2, 3 and so on until a
// run no longer reaches the chosen one, and finally repeats the full run. With 3 allocations, n =
// 1 to 3 each inject a failure and n = 4 finds made = 3 and ends the loop.
TEST_P(AllocationFailure, EveryFailedAllocationIsSafe) {
    const Case &c = GetParam();
    constexpr long kMaxRuns = 5000;  // far above what any of these inputs needs

    Probe none;
    const Snapshot fallback = c.run(none, false);
    Probe full_probe;
    const Snapshot full = c.run(full_probe, true);
    const long total = full_probe.made;
    // Empties the message store, so that the first failing run is judged by its own messages only.
    vellumar_test::take_messages();
    ASSERT_TRUE(full.guards_ok);
    // With no allocation to fail, the loop would end at n = 1 and the test would pass without
    // having tested anything.
    ASSERT_GT(total, 0) << "the routine no longer takes scratch memory for this input";

    long n = 1;
    for (; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        Probe p;
        p.fail_at = n;
        const Snapshot got = c.run(p, true);
        // Taken on every run, before the policy is looked at, so that no text carries over into
        // the next run.
        const std::string messages = vellumar_test::take_messages();
        EXPECT_TRUE(got.guards_ok) << "wrote outside a vector";
        // The input is fixed, so a run follows the full run exactly up to its n-th allocation. A
        // count below n therefore means that the failure was not reached. This needs the hook to
        // count the failed attempt as well.
        if (p.made < n) {
            // No allocation failed: the run must be complete.
            EXPECT_TRUE(vellumar_test::same_values(got.data, full.data));
            EXPECT_EQ(got.status, full.status);
            break;
        }
        ++g_injected;
        switch (c.policy) {
        case OnFailure::same:
            EXPECT_TRUE(vellumar_test::same_values(got.data, full.data)) << "result changed";
            break;
        // Each alternative is compared as a whole, so a mixture of new and old values is rejected.
        case OnFailure::same_or_fallback:
            EXPECT_TRUE(vellumar_test::same_values(got.data, full.data) ||
                        vellumar_test::same_values(got.data, fallback.data))
                << "neither the result nor the promised state";
            break;
        case OnFailure::in_range:
            // The loop below indexes both snapshots, so the sizes must agree first; ASSERT leaves
            // the test if they do not.
            ASSERT_EQ(got.data.size(), fallback.data.size());
            for (std::size_t i = 0; i < got.data.size(); ++i)
                EXPECT_TRUE(got.data[i] == fallback.data[i] ||
                            (got.data[i] >= 0 && got.data[i] <= 255))
                    << "sample " << i << " = " << got.data[i];
            break;
        // The text must match exactly, so a missing, different or additional message fails.
        case OnFailure::tiff_message:
            EXPECT_EQ(got.status, -1);
            EXPECT_EQ(messages, "Could not allocate enough memory\n");
            break;
        // Nothing is asked of the values here; the guard check above has already been made for
        // this run.
        case OnFailure::safe:
            break;
        }
    }
    // If the loop runs to its end without the break, n is 5001 and this fails. A case may
    // therefore make at most 4999 allocations.
    EXPECT_LE(n, kMaxRuns) << "allocations never ran out";
    // After all that the routine still gives the full result.
    Probe again;
    const Snapshot last = c.run(again, true);
    vellumar_test::take_messages();
    EXPECT_TRUE(vellumar_test::same_values(last.data, full.data));
    // An equal count shows more than equal data: a block kept from an earlier run, for example,
    // would give the same result with fewer allocations.
    EXPECT_EQ(again.made, total);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, and they must be
// unique. "block_median_filter (colour, wide)" becomes block_median_filter__colour__wide_, so two
// names that differ only in punctuation would clash.
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string s;
    // The cast to unsigned char in the loop is needed because isalnum is undefined for negative
    // character values.
    for (const char *p = info.param.name; *p; ++p)
        s += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return s;
}

INSTANTIATE_TEST_SUITE_P(Routines, AllocationFailure, ::testing::ValuesIn(cases()), case_name);

// Prints the number of failures injected over the whole table.
class InjectionFigures : public ::testing::Environment {
public:
    // GoogleTest calls this once after all tests have run, so the count is final. Nothing is
    // printed when a filter left out every case of the table.
    void TearDown() override {
        if (g_injected > 0) std::printf("[ figures  ] %ld allocation failures injected\n", g_injected);
    }
};
// Initialising this constant registers the environment before main starts, as it must be known
// before the tests run. GoogleTest takes ownership of the object, so it is not deleted here.
const auto *const g_figures = ::testing::AddGlobalTestEnvironment(new InjectionFigures);

}  // namespace
