# Unsupervised classification of pixels: k-means (plain, with distance
# memory, with a k-d tree) and ISODATA.

# Seeds the library's random generator from `seed`, or from R's own
# generator when `seed` is NULL, so that runs are reproducible under
# set.seed(). Returns the seed used.
vm_seed <- function(seed) {
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- vm_int(seed, "seed")
  .C("set_seed", seed, PACKAGE = "Vellumar")
  seed
}

# A finite threshold that fits in single precision, marked for .C to pass
# as a float.
vm_single <- function(x, arg) {
  flt_max <- 3.4028234663852886e38
  as.single(vm_num(x, arg, -flt_max, flt_max))
}

# Checks the image of a classifier: at least one pixel and one channel.
vm_classify_image <- function(img, range = FALSE) {
  img <- vm_image(img, "img", range = range)
  if (length(img) == 0L) vm_abort("`img` has no samples to classify.", "size")
  img
}

# Largest k: no more clusters than pixels, and a cluster table that fits.
vm_max_k <- function(img) {
  d <- dim(img)
  min(as.double(d[1]) * d[2], (.Machine$integer.max - 2) %/% 2)
}

# Builds the classified image from the routine's output, with the distinct
# colours as `centres` (one row each, sorted by channel 1, then 2, ...) and
# `labels`, the row of `centres` of every pixel.
vm_classified <- function(out, d, seed) {
  n <- d[1] * d[2]
  m <- matrix(out, n, d[3])
  g <- numeric(n)
  for (c in seq_len(d[3])) {
    lev <- sort(unique(m[, c]))
    g <- g * length(lev) + (match(m[, c], lev) - 1)
    g <- match(g, sort(unique(g))) - 1
  }
  centres <- m[match(seq_len(max(g) + 1) - 1, g), , drop = FALSE]
  res <- vm_new_image(out, d[1], d[2], d[3])
  attr(res, "centres") <- centres
  attr(res, "labels") <- matrix(as.integer(g) + 1L, d[1], d[2])
  attr(res, "seed") <- seed
  res
}

#' k-means classification of pixels
#'
#' Groups the pixels of `img`, taken as vectors of their channel values,
#' into `k` clusters by k-means and replaces every pixel by the centre of
#' its cluster. The start centres are `k` randomly chosen pixels (two may
#' coincide); each pass assigns every pixel to its nearest centre (squared
#' Euclidean distance) and then moves each centre to the mean of its
#' pixels, truncated to whole numbers; a centre that attracted no pixel
#' moves to 0 in every channel. The passes stop when no centre moves or
#' after `max_passes`.
#'
#' * `"plain"` compares every pixel with every centre; ties go to the
#'   lower-numbered centre. Each pixel gets the centre that was nearest to
#'   it in the last pass, before that pass moved the centres (when the run
#'   stopped because nothing moved, these are the final centres).
#' * `"memory"` remembers each pixel's distance to its centre and, from the
#'   third pass on, keeps a pixel in its cluster without searching when
#'   that distance has not grown (for a one-channel image: only when the
#'   pixel lies exactly on its centre). Each pixel gets its cluster's final
#'   centre.
#' * `"kdtree"` gives the same result as `"plain"` but finds the nearest
#'   centre in a k-d tree; a pixel equally far from several centres may
#'   join a different one of them. Samples must lie in 0..255.
#'
#' The random choices are reproducible: without `seed`, a seed is drawn
#' from R's generator, so `set.seed()` fixes the result.
#'
#' @param img An image (see [as_image()]).
#' @param k Number of clusters, 1 to the number of pixels.
#' @param max_passes Maximum number of passes, at least 1.
#' @param method `"plain"` (the default), `"memory"` or `"kdtree"`.
#' @param seed `NULL`, or a whole number that seeds the random choice of
#'   the start centres.
#' @return The classified image, with attributes `centres` (an integer
#'   matrix, one row per distinct colour of the result, one column per
#'   channel), `labels` (an integer matrix of the image's rows and columns
#'   giving each pixel's row of `centres`) and `seed` (the seed used).
#' @family clustering
#' @examples
#' img <- as_image(array(c(rep(c(10L, 200L), each = 8), rep(c(0L, 90L), each = 8)), c(4, 4, 2)))
#' set.seed(1)
#' res <- img_kmeans(img, 2)
#' attr(res, "centres")
#' attr(res, "labels")
#' img |> img_kmeans(3, method = "kdtree", seed = 42)
#' @export
img_kmeans <- function(img, k, max_passes = 20, method = c("plain", "memory", "kdtree"),
                       seed = NULL) {
  if (missing(method)) method <- "plain"
  method <- vm_choice(method, "method", c("plain", "memory", "kdtree"))
  img <- vm_classify_image(img, range = method == "kdtree")
  k <- vm_int(k, "k", 1, vm_max_k(img))
  max_passes <- vm_int(max_passes, "max_passes", 1)
  routine <- switch(method, plain = "kmeans", memory = "kmeans_enhanced", kdtree = "kdtree_kmeans")
  d <- dim(img)
  seed <- vm_seed(seed)
  res <- .C(routine, as.integer(img), d[2], d[1], d[3], k, max_passes, 0L,
            out = integer(length(img)), PACKAGE = "Vellumar")
  vm_classified(res$out, d, seed)
}

#' ISODATA classification of pixels
#'
#' Groups the pixels of `img` into a varying number of clusters and
#' replaces every pixel by the centre of its cluster. Starting from `k`
#' randomly chosen pixels as centres, each iteration
#'
#' 1. assigns every pixel to its nearest centre and moves the centres to
#'    the truncated means of their pixels, up to `max_passes` times or
#'    until no centre moves;
#' 2. removes clusters with fewer than `min_size` pixels;
#' 3. when there are at least `2 * k` clusters, merges up to `max_merges`
#'    pairs whose centres lie closer than `distance` (Euclidean distance
#'    rounded down);
#' 4. when there are at most `k %/% 2` clusters, or on every second
#'    iteration while there are fewer than `2 * k`, splits the first
#'    cluster whose standard deviation in some channel exceeds `spread`,
#'    keeping the split only when the two halves' means lie at least
#'    `1.1 * distance` apart.
#'
#' The iterations stop when nothing changes or after `max_iter`. A pixel
#' whose cluster was removed in the last iteration gets the nearest
#' remaining centre, and 0 in every channel when no cluster remains. The
#' two thresholds are used in single precision.
#'
#' The random choices are reproducible: without `seed`, a seed is drawn
#' from R's generator, so `set.seed()` fixes the result.
#'
#' @inheritParams img_kmeans
#' @param k Desired number of clusters, 1 to the number of pixels.
#' @param distance Merge distance threshold (finite).
#' @param min_size Clusters with fewer pixels are removed (0 keeps all).
#' @param spread Split threshold on a channel's standard deviation (finite).
#' @param max_passes Maximum number of assignment passes per iteration, at
#'   least 1.
#' @param max_merges Maximum number of merges per iteration (0 never merges).
#' @param max_iter Maximum number of iterations, at least 1.
#' @return The classified image, with attributes `centres`, `labels` and
#'   `seed` as for [img_kmeans()].
#' @family clustering
#' @examples
#' img <- as_image(array(c(rep(c(10L, 200L), each = 8), rep(c(0L, 90L), each = 8)), c(4, 4, 2)))
#' set.seed(1)
#' res <- img_isodata(img, 2, distance = 20, spread = 30)
#' attr(res, "centres")
#' img |> img_isodata(3, min_size = 2, seed = 7)
#' @export
img_isodata <- function(img, k, distance = 20, min_size = 1, spread = 30, max_passes = 10,
                        max_merges = 2, max_iter = 10, seed = NULL) {
  img <- vm_classify_image(img)
  k <- vm_int(k, "k", 1, vm_max_k(img))
  distance <- vm_single(distance, "distance")
  min_size <- vm_int(min_size, "min_size", 0)
  spread <- vm_single(spread, "spread")
  max_passes <- vm_int(max_passes, "max_passes", 1)
  max_merges <- vm_int(max_merges, "max_merges", 0)
  max_iter <- vm_int(max_iter, "max_iter", 1)
  d <- dim(img)
  seed <- vm_seed(seed)
  res <- .C("isodata", as.integer(img), d[2], d[1], d[3], k, distance, min_size, spread,
            max_passes, max_merges, max_iter, out = integer(length(img)), PACKAGE = "Vellumar")
  vm_classified(res$out, d, seed)
}
