// The cluster set: a fixed table of slots whose ids double as pixel
// labels, with float running means and sample standard deviations kept
// apart from the integer centres. Also the running statistics, the random
// pixel picker and the vector distances.
#include "clustering/internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vellumar {
namespace detail {
namespace {

// A heap array of n elements (at least one, so success is never null),
// zeroed on request; null when the size overflows or the heap is empty.
template <typename T>
T *new_array(long long n, bool zero) {
    Scratch<T> s;
    if (!s.allocate(n > 0 ? static_cast<std::size_t>(n) : 0, zero)) return nullptr;
    return s.release();
}

bool valid_slot(const ClusterSet *cs, int id) {
    return cs != nullptr && id >= 0 && id < cs->capacity && cs->value != nullptr;
}

bool live_slot(const ClusterSet *cs, int id) {
    return valid_slot(cs, id) && cs->value[id] != nullptr;
}

void release_slot(ClusterSet *cs, int id) {
    std::free(cs->value[id]);
    std::free(cs->sd[id]);
    std::free(cs->mean[id]);
    cs->value[id] = nullptr;
    cs->sd[id] = nullptr;
    cs->mean[id] = nullptr;
    cs->length[id] = 0;
}

}  // namespace
}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

ClusterSet *clusters_create(int k, int dimension) {
    const long long capacity = 2LL * k + 2;
    if (capacity > INT32_MAX) return nullptr;
    ClusterSet *cs = new_array<ClusterSet>(1, true);
    if (cs == nullptr) return nullptr;
    cs->dimension = dimension;
    cs->count = 0;
    cs->capacity = static_cast<int>(capacity);
    cs->value = new_array<int *>(capacity, true);
    cs->sd = new_array<float *>(capacity, true);
    cs->mean = new_array<float *>(capacity, true);
    cs->length = new_array<int>(capacity, true);
    if (cs->value == nullptr || cs->sd == nullptr || cs->mean == nullptr || cs->length == nullptr) {
        std::free(cs->value);
        std::free(cs->sd);
        std::free(cs->mean);
        std::free(cs->length);
        std::free(cs);
        return nullptr;
    }
    return cs;
}

int getNextId(ClusterSet *cs) {
    if (cs == nullptr || cs->capacity <= 0) return 0;
    for (int id = 0; id < cs->capacity; ++id)
        if (cs->value[id] == nullptr) return id;
    return cs->capacity;
}

// A slot id outside the table is ignored. When memory runs out the slot
// stays free and count is unchanged.
ClusterSet *addCluster(ClusterSet *cs, int id, const int *v) {
    if (!valid_slot(cs, id)) return cs;
    const int d = cs->dimension > 0 ? cs->dimension : 0;
    int *value = new_array<int>(d, false);
    float *sd = new_array<float>(d, true);
    float *mean = new_array<float>(d, true);
    if (value == nullptr || sd == nullptr || mean == nullptr) {
        std::free(value);
        std::free(sd);
        std::free(mean);
        return cs;
    }
    if (d > 0) std::memcpy(value, v, sizeof(int) * static_cast<std::size_t>(d));
    // Adding over a live slot replaces its vectors (the old ones are
    // released rather than leaked); count is incremented all the same.
    if (cs->value[id] != nullptr) release_slot(cs, id);
    cs->value[id] = value;
    cs->sd[id] = sd;
    cs->mean[id] = mean;
    cs->length[id] = 0;
    if (cs->count < INT32_MAX) ++cs->count;
    return cs;
}

int *getClusterValue(ClusterSet *cs, int id) {
    return valid_slot(cs, id) ? cs->value[id] : nullptr;
}

float *getClusterMean(ClusterSet *cs, int id) {
    return valid_slot(cs, id) ? cs->mean[id] : nullptr;
}

float *getClusterSD(ClusterSet *cs, int id) {
    return valid_slot(cs, id) ? cs->sd[id] : nullptr;
}

int getClusterLength(ClusterSet *cs, int id) {
    return valid_slot(cs, id) ? cs->length[id] : 0;
}

int getClusterCount(ClusterSet *cs) { return cs != nullptr ? cs->count : 0; }

// Live ids ascending in a new array of count ints (at least one element
// is allocated, so an empty set gives a valid pointer). Should count
// exceed the live slots, the missing entries are -1.
int *getValidIds(ClusterSet *cs) {
    if (cs == nullptr) return nullptr;
    const int count = cs->count > 0 ? cs->count : 0;
    int *ids = new_array<int>(count, false);
    if (ids == nullptr) return nullptr;
    int n = 0;
    for (int id = 0; id < cs->capacity && n < count; ++id)
        if (cs->value[id] != nullptr) ids[n++] = id;
    for (; n < count; ++n) ids[n] = -1;
    return ids;
}

ClusterSet *delCluster(ClusterSet *cs, int id) {
    if (!live_slot(cs, id)) return cs;
    release_slot(cs, id);
    --cs->count;
    return cs;
}

int addValueToCluster(ClusterSet *cs, int id, const int *x) {
    if (live_slot(cs, id)) add_member(cs, id, x);
    return 1;
}

ClusterSet *restartClusters(ClusterSet *cs) {
    if (cs == nullptr) return cs;
    int visited = 0;
    for (int id = 0; id < cs->capacity && visited < cs->count; ++id) {
        if (cs->value[id] == nullptr) continue;
        ++visited;
        for (int c = 0; c < cs->dimension; ++c) {
            cs->value[id][c] = trunc_mean(cs->mean[id][c]);
            cs->sd[id][c] = 0.0f;
            cs->mean[id][c] = 0.0f;
        }
        cs->length[id] = 0;
    }
    return cs;
}

int changedClusters(ClusterSet *cs) {
    if (cs == nullptr) return 0;
    for (int id = 0; id < cs->capacity; ++id) {
        if (cs->value[id] == nullptr) continue;
        for (int c = 0; c < cs->dimension; ++c)
            if (cs->value[id][c] != trunc_mean(cs->mean[id][c])) return 1;
    }
    return 0;
}

int clusters_free(ClusterSet *cs) {
    if (cs == nullptr) return 0;
    for (int id = 0; id < cs->capacity; ++id)
        if (cs->value[id] != nullptr) release_slot(cs, id);
    std::free(cs->value);
    std::free(cs->sd);
    std::free(cs->mean);
    std::free(cs->length);
    std::free(cs);
    return 0;
}

float mean_it(float m, int n, int x) { return mean_step(m, n, x); }

float sd_it(float s, int n, int x, float m_old, float m_new) {
    (void)x;
    return sd_step(s, n, m_old, m_new);
}

int *rand_pixel(int a, int b) {
    // r1 is drawn before r2; each product with 2^-15 is exact in double.
    const float scale = 3.0517578125e-05f;
    const int r1 = draw15();
    const int r2 = draw15();
    int *xy = new_array<int>(2, false);
    if (xy == nullptr) return nullptr;
    xy[0] = trunc_to_int(static_cast<double>(a) * r1 * static_cast<double>(scale));
    xy[1] = trunc_to_int(static_cast<double>(b) * r2 * static_cast<double>(scale));
    return xy;
}

int sqd_distance(const int *a, const int *b, int n) { return n > 0 ? sqd32(a, b, n) : 0; }

int int_distance(const int *a, const int *b, int n) {
    const int s = sqd_distance(a, b, n);
    return s > 0 ? trunc_to_int(std::sqrt(static_cast<double>(s))) : 0;
}

float float_distance(const float *a, const float *b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double diff = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        s += diff * diff;
    }
    return static_cast<float>(std::sqrt(s));
}

}  // extern "C"
