square_picture <- function(n = 48L, d = 1L) {
  a <- array(40L, c(n, n, d))
  a[13:36, 13:36, ] <- 200L
  as_image(a)
}

test_that("edges follow the outline of a square and the frame is 255", {
  e <- img_shen_castan(square_picture())
  expect_s3_class(e, "vellumar_image")
  expect_equal(dim(e), c(48L, 48L, 1L))
  m <- unclass(e)[, , 1]
  expect_true(all(m %in% c(0L, 255L)))
  expect_true(all(m[48, ] == 255L) && all(m[, 1] == 255L))
  near <- function(i) pmin(abs(i - 13), abs(i - 36)) <= 2
  on <- which(m == 0L, arr.ind = TRUE)
  expect_gt(nrow(on), 40)
  expect_true(all(near(on[, 1]) | near(on[, 2])))
  # Far from the square nothing is marked.
  expect_true(all(m[1:8, ] == 255L))
})

test_that("colour channels are detected separately and the settings matter", {
  rgb <- square_picture(40L, 3L)
  e <- img_shen_castan(rgb)
  expect_equal(dim(e), c(40L, 40L, 3L))
  plain <- img_shen_castan(rgb, thin = 0)
  thinned <- img_shen_castan(rgb, thin = 3)
  expect_lte(sum(unclass(thinned) == 0L), sum(unclass(plain) == 0L))
  expect_equal(dim(img_shen_castan(as_image(matrix(5L, 3, 2)))), c(3L, 2L, 1L))
  expect_equal(dim(img_shen_castan(as_image(array(0L, c(0, 4, 1))))), c(0L, 4L, 1L))
  # Piped, with every argument named.
  e2 <- square_picture() |> img_shen_castan(b = 0.7, thin = 2, window = 5, ratio = 0.5, hysteresis = FALSE)
  expect_true(all(unclass(e2) %in% c(0L, 255L)))
})

test_that("the raw routine keeps the extents and stores its settings", {
  img <- as.vector(unclass(square_picture()))
  r <- vm_c("shen_castan", img = img, w = 48L, h = 48L, 1L, 0.9, 0L, 7L, 0.02, 1L)
  expect_equal(c(r$w, r$h), c(48L, 48L))
  expect_equal(r$img, as.vector(unclass(img_shen_castan(square_picture()))))
})

test_that("bad settings are rejected with the argument's name", {
  img <- square_picture()
  expect_error(img_shen_castan(img, b = 0), "`b` must lie strictly between 0 and 1")
  expect_error(img_shen_castan(img, b = 1), "strictly between")
  expect_error(img_shen_castan(img, b = NA), "`b` must be a single number")
  expect_error(img_shen_castan(img, thin = -1), "`thin` must be between")
  expect_error(img_shen_castan(img, thin = 1.5), "`thin` must be a whole number")
  expect_error(img_shen_castan(img, window = 0), "`window` must be between 1 and 51")
  expect_error(img_shen_castan(img, window = 52), "`window`")
  expect_error(img_shen_castan(img, ratio = 0), "`ratio` must be greater than 0")
  expect_error(img_shen_castan(img, ratio = 1.1), "`ratio` must be between")
  expect_error(img_shen_castan(img, hysteresis = NA), "`hysteresis` must be TRUE or FALSE")
  expect_error(img_shen_castan("x"), class = "vellumar_error")
})
