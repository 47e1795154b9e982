square <- function(n = 32L, lo = 30L, hi = 220L) {
  m <- matrix(lo, n, n)
  m[9:24, 9:24] <- hi
  as_image(m)
}
frame <- function(a) c(a[1, , ], a[nrow(a), , ], a[, 1, ], a[, ncol(a), ])

test_that("Canny finds the square's outline and keeps the frame at 255", {
  e <- img_canny(square(), sigma = 1, low = 20, high = 60)
  expect_s3_class(e, "vellumar_image")
  a <- unclass(e)
  expect_equal(dim(a), c(32L, 32L, 1L))
  expect_true(all(a %in% c(0L, 255L)))
  expect_true(all(frame(a) == 255L))
  expect_true(any(a[8:9, 12:20, 1] == 0L))
  expect_true(all(a[13:20, 13:20, 1] == 255L))
  est <- unclass(img_canny(square(), sigma = 1))
  expect_true(all(est %in% c(0L, 255L)))
  expect_true(any(est == 0L))
  expect_true(all(unclass(img_canny(as_image(matrix(5L, 6, 6)), 1, 1, 1)) == 255L))
  rgb <- as_image(array(c(unclass(square())), c(32, 32, 3)))
  expect_equal(dim(img_canny(rgb, 1, 20, 60)), c(32L, 32L, 3L))
})

test_that("the raw routine reads its thresholds and leaves them alone", {
  r <- vm_c("canny", img = rep(40L, 9), 3L, 3L, 1L, 1, low = 10L, high = 5L)
  expect_equal(r$img, c(255L, 255L, 255L, 255L, 0L, 255L, 255L, 255L, 255L))
  expect_equal(c(r$low, r$high), c(10L, 5L))
})

test_that("Marr-Hildreth crosses around the square, never on the frame", {
  a <- unclass(img_marr(square(), sigma = 2))
  expect_true(all(a %in% c(0L, 255L)))
  expect_true(all(frame(a) == 255L))
  expect_true(any(a == 0L))
  expect_true(all(a[14:19, 14:19, 1] == 255L))
  expect_true(all(unclass(img_marr(square(), sigma = 0.9)) == 255L))
})

test_that("the simple operators match the bright-pixel example", {
  m <- matrix(0L, 7, 7)
  m[4, 4] <- 200L
  near <- matrix(FALSE, 7, 7)
  near[3:5, 3:5] <- TRUE
  h <- unclass(img_homogeneity(as_image(m)))[, , 1]
  d <- unclass(img_difference_edges(as_image(m)))[, , 1]
  expect_equal(h, ifelse(near, 200L, 0L))
  expect_equal(d, ifelse(near & !(row(m) == 4 & col(m) == 4), 200L, 0L))
  expect_true(all(unclass(img_homogeneity(as_image(m), offset = 300)) == 255L))
  expect_true(all(unclass(img_difference_edges(as_image(matrix(9L, 2, 2)), offset = -10)) == -10L))
})

test_that("bad arguments are rejected before any compiled code runs", {
  img <- square()
  expect_error(img_canny(img, 0), "`sigma` must be positive")
  expect_error(img_canny(img, Inf), "`sigma` must be finite")
  expect_error(img_marr(img, NA), "`sigma` must be a single number")
  expect_error(img_marr(img, -1), "`sigma` must be positive")
  expect_error(img_canny(img, 1, low = 10), "give both `low` and `high`")
  expect_error(img_canny(img, 1, low = 10.5, high = 20), "`low` must be a whole number")
  expect_error(img_canny(img, 1, low = 10, high = 256), "`high` must be between 0 and 255")
  expect_error(img_canny(img, 1, low = 50, high = 20), "`high` \\(20\\) must be at least `low`")
  expect_error(img_homogeneity(img, offset = "a"), "`offset` must be a single number")
  expect_error(img_difference_edges("x"), class = "vellumar_error")
})
