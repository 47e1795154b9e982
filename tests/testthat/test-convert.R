test_that("images go to rasters and back without loss", {
  grey <- as_image(matrix(c(0L, 64L, 128L, 255L, 7L, 200L), 2))
  rgb <- as_image(array(c(0:11 * 20L), c(2, 2, 3)))
  for (img in list(grey, rgb)) {
    back <- image_from_raster(as.raster(img))
    expect_s3_class(back, "vellumar_image")
    expect_identical(unclass(back), unclass(img))
  }
  # a raster made by R itself: rows stay rows, grey stays one channel
  r <- as.raster(matrix(c(0, 1, 0.2, 0.4, 0.6, 0.8), 2))
  img <- image_from_raster(r)
  expect_equal(dim(img), c(2L, 3L, 1L))
  expect_equal(unclass(img)[, , 1], matrix(c(0L, 255L, 51L, 102L, 153L, 204L), 2))
  expect_equal(dim(image_from_raster(as.raster(matrix("red", 1, 2)))), c(1L, 2L, 3L))
  a <- image_from_raster(as.raster(matrix(c("#FF000080", "#00FF00FF"), 1)), alpha = TRUE)
  expect_equal(as.vector(unclass(a)), c(255L, 0L, 0L, 255L, 0L, 0L, 128L, 255L))
})

test_that("native rasters unpack row by row, red in the low byte", {
  # 2 x 2: top row red, green; bottom row blue, white; all opaque
  packed <- c(0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF)
  v <- as.integer(ifelse(packed >= 2^31, packed - 2^32, packed))
  nr <- structure(v, dim = c(2L, 2L), class = "nativeRaster")
  img <- unclass(image_from_raster(nr))
  expect_equal(img[1, 1, ], c(255L, 0L, 0L))
  expect_equal(img[1, 2, ], c(0L, 255L, 0L))
  expect_equal(img[2, 1, ], c(0L, 0L, 255L))
  expect_equal(img[2, 2, ], c(255L, 255L, 255L))
})

test_that("unit-range arrays round-trip exactly and plain arrays are integer", {
  img <- as_image(array(0:255, c(16, 8, 2)))
  u <- img_to_unit(img)
  expect_type(u, "double")
  expect_equal(dim(u), c(16L, 8L, 2L))
  expect_equal(range(u), c(0, 1))
  expect_identical(unclass(as_image(u)), unclass(img))
  expect_equal(dim(img_to_unit(as_image(matrix(1L, 3, 2)), drop = TRUE)), c(3L, 2L))
  a <- as.array(img)
  expect_type(a, "integer")
  expect_false(inherits(a, "vellumar_image"))
  expect_identical(unclass(as_image(a)), unclass(img))
})

test_that("conversions reject what they cannot represent", {
  wide <- img_sum(as_image(matrix(200L)), as_image(matrix(100L)))
  expect_error(img_to_unit(wide), class = "vellumar_error_range")
  expect_equal(as.vector(img_to_unit(wide, clip = TRUE)), 1)
  expect_error(image_from_raster(matrix(1)), class = "vellumar_error_image")
  expect_error(image_from_raster(as.raster(matrix(NA_character_))), "NA colours")
  expect_error(image_from_raster(as.raster(matrix("notacolour"))), class = "vellumar_error_image")
})
