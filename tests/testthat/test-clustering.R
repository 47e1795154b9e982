two_colour <- function() {
  # Left half (10, 0), right half (200, 90): 6 rows x 4 columns x 2 channels.
  a <- array(0L, c(6, 4, 2))
  a[, 1:2, 1] <- 10L
  a[, 3:4, 1] <- 200L
  a[, 3:4, 2] <- 90L
  as_image(a)
}

test_that("every method classifies and describes its result", {
  img <- two_colour()
  for (method in c("plain", "memory", "kdtree")) {
    res <- img_kmeans(img, 1, method = method, seed = 3)
    expect_s3_class(res, "vellumar_image")
    expect_equal(dim(res), dim(img))
    # One cluster ends on the truncated mean of the image.
    expect_equal(attr(res, "centres"), matrix(c(105L, 45L), 1))
    expect_equal(attr(res, "labels"), matrix(1L, 6, 4))
    expect_equal(attr(res, "seed"), 3L)
  }
  res <- img_isodata(img, 2, distance = 20, spread = 30, seed = 5)
  cen <- attr(res, "centres")
  lab <- attr(res, "labels")
  expect_equal(unclass(res)[, , 1], matrix(cen[lab, 1], 6, 4))
  expect_equal(unclass(res)[, , 2], matrix(cen[lab, 2], 6, 4))
  # The uniform image comes back as it is.
  flat <- as_image(array(c(rep(7L, 12), rep(99L, 12)), c(3, 4, 2)))
  for (method in c("plain", "memory", "kdtree")) {
    expect_equal(unclass(img_kmeans(flat, 3, method = method))[, , ], unclass(flat)[, , ])
  }
  expect_equal(as.vector(unclass(img_isodata(flat, 3))), as.vector(unclass(flat)))
})

test_that("results are reproducible under set.seed and by seed", {
  set.seed(11)
  img <- as_image(array(sample(0:255, 8 * 9 * 3, replace = TRUE), c(8, 9, 3)))
  for (method in c("plain", "memory", "kdtree")) {
    set.seed(1); a <- img_kmeans(img, 4, method = method)
    set.seed(1); b <- img_kmeans(img, 4, method = method)
    expect_identical(a, b)
    expect_identical(unclass(img_kmeans(img, 4, method = method, seed = attr(a, "seed"))),
                     unclass(a))
  }
  set.seed(2); a <- img_isodata(img, 3, distance = 40, spread = 50)
  set.seed(2); b <- img_isodata(img, 3, distance = 40, spread = 50)
  expect_identical(a, b)
  # Raw routine: the same seed gives the same start centres.
  run <- function(seed) {
    vm_c("set_seed", as.integer(seed))
    vm_c("kmeans", as.integer(img), 9L, 8L, 3L, 5L, 1L, 0L, out = integer(length(img)))$out
  }
  expect_identical(run(9), run(9))
})

test_that("bad arguments are rejected before any compiled code runs", {
  img <- two_colour()
  expect_error(img_kmeans(img, 0), class = "vellumar_error_argument")
  expect_error(img_kmeans(img, 25), class = "vellumar_error_argument")
  expect_error(img_kmeans(img, 2, max_passes = 0), class = "vellumar_error_argument")
  expect_error(img_kmeans(img, 2, method = "tree"), class = "vellumar_error_argument")
  expect_error(img_kmeans(img, 2, seed = NA), class = "vellumar_error_argument")
  big <- as_image(array(c(300L, 0L), c(1, 2, 1)))
  expect_error(img_kmeans(big, 1, method = "kdtree"), class = "vellumar_error_range")
  expect_s3_class(img_kmeans(big, 1), "vellumar_image")
  expect_error(img_isodata(img, 2, distance = Inf), class = "vellumar_error_argument")
  expect_error(img_isodata(img, 2, spread = 1e39), class = "vellumar_error_argument")
  expect_error(img_isodata(img, 2, max_iter = 0), class = "vellumar_error_argument")
  expect_error(img_isodata(img, 2, max_merges = -1), class = "vellumar_error_argument")
  expect_error(img_isodata("x", 2), class = "vellumar_error_image")
})

test_that("the ISODATA thresholds reach the routine in single precision", {
  # One cluster over 3, 9, 18, one pass per iteration: the second iteration
  # splits it into halves whose means lie 12 apart, kept only when
  # 1.1 * distance <= 12 (the kept halves have all-zero centres).
  img <- as_image(matrix(c(3L, 9L, 18L), 1))
  run <- function(distance) {
    as.vector(unclass(img_isodata(img, 1, distance = distance, spread = 5, max_passes = 1,
                                  max_iter = 2, seed = 4)))
  }
  expect_equal(run(1), c(0L, 0L, 0L))
  kept_apart <- run(20)
  expect_true(all(kept_apart == kept_apart[1]) && kept_apart[1] %in% c(3L, 9L, 18L))
})
