/* ---- Clustering and classification --------------------------------------
 * Pixels are vectors of D integer samples (one per channel); pixel
 * p = x*H + y holds channel c at p + W*H*c, and "storage order" is
 * p = 0 .. W*H-1. Squared distances are summed in 32-bit integers.
 * Random choices draw from the runtime generator without seeding it (use
 * set_seed first for a reproducible run).
 *
 * Memory exhaustion is not reported: a building block that cannot get
 * memory returns null (creators, getValidIds, rand_pixel, getTotalSD) or
 * leaves its record unchanged. A classifier that cannot get memory to
 * start leaves out untouched; one that runs out later stops after the last
 * pass it completed (ISODATA instead skips a split it cannot make), and out
 * holds the classification of the steps carried out. */

/* Running statistics, the random pixel and vector distances. */
/* Running mean: m + (x - m) / (n + 1) in double, rounded to float. */
VELLUMAR_API float mean_it(float m, int n, int x);
/* Running sample sd after the (n+1)-th value; 0 when n <= 0. */
VELLUMAR_API float sd_it(float s, int n, int x, float m_old, float m_new);
/* New array {x, y} with 0 <= x < a, 0 <= y < b from two draws; freed by the caller. */
VELLUMAR_API int *rand_pixel(int a, int b);
/* Sum of squared differences over n components (32-bit wrap-around). */
VELLUMAR_API int sqd_distance(const int *a, const int *b, int n);
/* floor(sqrt(sqd_distance)); 0 if the sum wrapped negative. */
VELLUMAR_API int int_distance(const int *a, const int *b, int n);
/* Euclidean distance summed in double, rounded to float. */
VELLUMAR_API float float_distance(const float *a, const float *b, int n);

/* Cluster set: a fixed table of capacity = 2k + 2 slots addressed by id;
 * a slot is live when value[id] is non-null. Centres (value) and running
 * statistics (mean, sd, length) are kept apart. */
typedef struct ClusterSet {
    int **value;    /* per slot: centre, dimension ints (null when free) */
    float **sd;     /* per slot: running sample standard deviations */
    float **mean;   /* per slot: running means */
    int *length;    /* per slot: members since creation or last restart */
    int dimension;  /* components of every vector */
    int count;      /* live clusters */
    int capacity;   /* slots, fixed at creation */
} ClusterSet;

/* New set for k clusters of the given dimension; all slots free. */
VELLUMAR_API ClusterSet *clusters_create(int k, int dimension);
/* Lowest free slot id; capacity when none is free; 0 when capacity <= 0. */
VELLUMAR_API int getNextId(ClusterSet *cs);
/* Makes free slot id live with a copy of centre v and empty statistics. */
VELLUMAR_API ClusterSet *addCluster(ClusterSet *cs, int id, const int *v);
/* The slot's centre (null for a free slot); a view into the set. */
VELLUMAR_API int *getClusterValue(ClusterSet *cs, int id);
/* Releases a live slot for reuse; a free slot is left alone. */
VELLUMAR_API ClusterSet *delCluster(ClusterSet *cs, int id);
/* Adds x to the slot's running mean and sd (not its centre); returns 1. */
VELLUMAR_API int addValueToCluster(ClusterSet *cs, int id, const int *x);
/* Moves every live centre to its truncated mean and clears the statistics. */
VELLUMAR_API ClusterSet *restartClusters(ClusterSet *cs);
/* 1 when some live centre differs from its truncated mean, else 0. */
VELLUMAR_API int changedClusters(ClusterSet *cs);
/* The slot's float means (null for a free slot). */
VELLUMAR_API float *getClusterMean(ClusterSet *cs, int id);
/* The slot's float standard deviations (null for a free slot). */
VELLUMAR_API float *getClusterSD(ClusterSet *cs, int id);
/* The slot's member count (0 for a free slot). */
VELLUMAR_API int getClusterLength(ClusterSet *cs, int id);
/* Number of live clusters. */
VELLUMAR_API int getClusterCount(ClusterSet *cs);
/* New array of count ints, the live ids ascending; the caller frees it. */
VELLUMAR_API int *getValidIds(ClusterSet *cs);
/* Releases the set and every live slot; returns 0. */
VELLUMAR_API int clusters_free(ClusterSet *cs);
/* ISODATA: k random start centres; per iteration up to max_passes
 * assignment passes, removal of clusters below min_size, merges of centres
 * closer than dist_thresh, a split of a cluster whose sd in some channel
 * exceeds sd_thresh. out (W x H x D) receives each pixel's final centre;
 * its plane 0 holds the labels during the run.
 * A pixel whose final label names a removed cluster (or that never got a
 * label) receives the nearest surviving centre (squared distance, lowest id
 * on ties), and 0 in every channel when no cluster survives.
 * Nothing is done (out untouched) when k, D or W*H is below 1. */
VELLUMAR_API void isodata(int *image, int *w, int *h, int *d, int *k, float *dist_thresh, int *min_size, float *sd_thresh, int *max_passes, int *max_merges, int *max_iter, int *out);
/* Per-channel sample sd of the whole image; new array of D floats, freed by the caller. */
VELLUMAR_API float *getTotalSD(int *image, int w, int h, int d);
/* One assignment pass: each pixel to its nearest live centre (lowest id on ties). */
VELLUMAR_API void forgy_it(int *image, int w, int h, int d, int k, ClusterSet *cs, int *labels);
/* Deletes every live cluster with fewer than min_size members. */
VELLUMAR_API ClusterSet *discard_clusters(ClusterSet *cs, int min_size);
/* Up to max_merges merges of the first pair whose integer distance is below thresh. */
VELLUMAR_API ClusterSet *merge(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh, int max_merges, int *labels);
/* Splits the first cluster with a channel sd above sd_thresh; kept when the halves lie 1.1*dist_thresh apart. */
VELLUMAR_API ClusterSet *split(int *image, int w, int h, int d, ClusterSet *cs, float dist_thresh, float sd_thresh, int *labels);

/* k-means with k random start centres, at most max_passes passes; out
 * (W x H x D) receives each pixel's centre. The seventh argument is read
 * and has no effect. Nothing is done (out untouched) when k, D, W*H or
 * max_passes is below 1.
 * kmeans: each pixel's nearest centre of the last pass, before that pass
 * moved the centres. */
VELLUMAR_API void kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* kmeans_enhanced: each pixel's final centre. Plane 0 of out holds the
 * labels and plane 1 (when D >= 2) the remembered distances during the run. */
VELLUMAR_API void kmeans_enhanced(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* One plain pass: writes each pixel's nearest centre, then moves the centres; 1 when one changed. */
VELLUMAR_API int kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out);
/* One pass with distance memory (pass counts from 0); writes labels, not
 * centres. A previous label outside 0..k-1 forces a full search. */
VELLUMAR_API int kmeans_enhanced_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out, int pass);
/* New table of k centres, each a random pixel's vector; null when k, D or W*H is below 1. */
VELLUMAR_API int **clusters_init(int *image, int w, int h, int d, int k);
/* Releases the k centres and the table; returns 0. */
VELLUMAR_API int clusters_destroy(int **centres, int k);

/* k-d tree over integer points (the tree neither copies nor releases the
 * points or the corner arrays). left: point[axis] <= the node's; right: >. */
typedef struct kdnode {
    int id;                /* caller's identifier */
    int *point;            /* dims components, owned by the caller */
    int axis;              /* component on which the node splits its cell */
    struct kdnode *left;   /* point[axis] <= this point[axis] */
    struct kdnode *right;  /* point[axis] > this point[axis] */
} kdnode;

typedef struct kdtree {
    int dims;      /* components of every point */
    kdnode *root;  /* first inserted node, null when empty */
    int *low;      /* lower corner of the whole space */
    int *high;     /* upper corner of the whole space */
} kdtree;

/* Component in which the box is widest (lowest on ties; 0 when dims <= 1). */
VELLUMAR_API int pivot(int dims, const int *cell_low, const int *cell_high);
/* New node with exactly these fields. */
VELLUMAR_API kdnode *new_kdnode(int id, int *point, int axis, kdnode *left, kdnode *right);
/* New empty tree over the box [low, high]. */
VELLUMAR_API kdtree *kdtree_create(int dims, int *low, int *high);
/* Inserts point; cell_low/high hold the whole space on entry and are left
 * narrowed to the new node's cell. Unchanged when memory runs out. */
VELLUMAR_API kdtree *kdtree_add(kdtree *tree, int id, int *point, int *cell_low, int *cell_high);
/* Releases the node and its subtree; returns null. */
VELLUMAR_API kdnode *kdnode_destroy(kdnode *node);
/* 1 when the box comes within squared distance r2 of the query, else 0. */
VELLUMAR_API int intersect(const int *cell_low, const int *cell_high, int r2, const int *query, int dims);
/* Releases every node and the tree record; returns 0. */
VELLUMAR_API int kdtree_destroy(kdtree *tree);
/* Nearest node of the subtree whose cell is [cell_low, cell_high]; *best is
 * the best squared distance so far (-1 for none), *found receives the
 * answer's. The cell arrays are restored on return. Null for a null node. */
VELLUMAR_API kdnode *nearestneighbor_aux(kdnode *node, const int *query, int *best, int *found, int dims, int *cell_low, int *cell_high);
/* point of the node nearest to query; null for an empty tree. */
VELLUMAR_API int *kdtree_nearestneighbor(kdtree *tree, const int *query);
/* id of the node nearest to query; -1 for an empty tree. */
VELLUMAR_API int kdtree_nearestneighbor_id(kdtree *tree, const int *query);

/* k-means whose nearest-centre search uses a k-d tree over the centres,
 * rebuilt every pass in the cube [0, 255]^D (samples must lie in 0..255).
 * Same arguments, start and output as kmeans; ties may resolve to a
 * different centre. */
VELLUMAR_API void kdtree_kmeans(int *image, int *w, int *h, int *d, int *k, int *max_passes, int *unused, int *out);
/* One pass of kdtree_kmeans; 1 when some centre changed, else 0. */
VELLUMAR_API int kdtree_kmeans_it(int *image, int w, int h, int d, int k, int **centres, int unused, int *out);
