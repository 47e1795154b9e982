v <- function(img) unclass(img)[, , 1]

test_that("quarter turns and mirrors re-index the picture", {
  img <- as_image(matrix(1:6, nrow = 3))   # columns (1, 2, 3) and (4, 5, 6)
  expect_equal(v(img_rotate90(img)), matrix(c(3L, 6L, 2L, 5L, 1L, 4L), nrow = 2))
  expect_equal(v(img_rotate90(img, "counterclockwise")), matrix(c(4L, 1L, 5L, 2L, 6L, 3L), nrow = 2))
  expect_equal(img |> img_rotate90() |> img_rotate90("counterclockwise"), img)
  expect_equal(v(img_mirror(img)), v(img)[, 2:1])
  expect_equal(v(img_mirror(img, "vertical")), v(img)[3:1, ])
})

test_that("rotation keeps the picture at 0 degrees and builds the frames", {
  rgb <- as_image(array(sample(0:255, 60, TRUE), c(4, 5, 3)))
  for (m in c("nearest", "bilinear", "cubic", "spline")) {
    expect_equal(img_rotate(rgb, 0, m), rgb)
    expect_equal(img_rotate(rgb, 720, m), rgb)
  }
  expect_equal(dim(img_rotate(rgb, 30, frame = c(9, 7))), c(7L, 9L, 3L))
  sq <- as_image(matrix(100L, 5, 5))
  for (a in c(0, 30, 45, 90, 200)) {
    fit <- img_rotate(sq, a, "bilinear", frame = "fit")
    big <- img_rotate(sq, a, "bilinear", frame = c(25, 25))
    expect_equal(sum(unclass(fit) == 100L), sum(unclass(big) == 100L))
  }
  expect_equal(dim(img_rotate(sq, 0, frame = "fit")), dim(sq))
  # The turn is about column W %/% 2, so an even-sided frame may need spare room.
  expect_equal(sum(unclass(img_rotate(as_image(matrix(1L, 4, 6)), 90, frame = "fit"))), 24L)
  # A quarter turn by angle matches the re-indexing turn on a square.
  sq <- as_image(matrix(1:25, 5))
  expect_equal(img_rotate(sq, 90, "nearest"), img_rotate90(sq))
})

test_that("scaling by factors and to a size", {
  row <- as_image(matrix(c(10L, 20L, 30L), nrow = 1))
  expect_equal(as.vector(img_scale(row, 2, 1)), c(10L, 20L, 20L, 30L, 30L, 30L))
  expect_equal(as.vector(img_scale(row, 2, 1, "bilinear")), c(10L, 15L, 20L, 25L, 30L, 30L))
  expect_equal(dim(img_scale(as_image(matrix(0L, 1, 10)), 0.3, 1)), c(1L, 3L, 1L))
  img <- as_image(matrix(1:12, 3))
  for (m in c("nearest", "bilinear", "cubic", "spline")) expect_equal(img_scale(img, 1, method = m), img)
  for (wh in list(c(7, 2), c(1, 1), c(13, 29), c(3, 10))) {
    expect_equal(dim(img_scale(img, width = wh[1], height = wh[2], method = "cubic"))[2:1], as.integer(wh))
  }
})

test_that("crop, translate and block moves", {
  img <- as_image(matrix(1:20, nrow = 4))
  expect_equal(v(img_crop(img, 2, 3, 3, 2)), v(img)[3:4, 2:4])
  expect_equal(img_crop(img, 1, 1, 5, 4), img)
  expect_equal(v(img_translate(img, dx = 2)), cbind(v(img)[, 1:2], v(img)[, 1:3]))
  expect_equal(v(img_translate(img, dx = -1, dy = 1, fill = 0)),
               rbind(0L, cbind(v(img)[1:3, 2:5], 0L)))
  expect_equal(img_translate(img, dx = 9, fill = 7), as_image(matrix(7L, 4, 5)))
  moved <- img_move_block(img, 1, 1, 2, 2, to_x = 4, to_y = 3)
  expect_equal(v(moved)[3:4, 4:5], v(img)[1:2, 1:2])
  expect_equal(v(moved)[1:2, ], v(img)[1:2, ])
})

test_that("shrinking by medians and means", {
  img <- as_image(matrix(c(10L, 30L, 20L, 41L), nrow = 2))
  expect_equal(as.vector(img_shrink(img, 1, 1)), 20L)
  expect_equal(as.vector(img_shrink(img, 1, 1, "average")), 25L)
  wide <- as_image(matrix(c(1L, 3L, 10L, 20L, 255L), nrow = 1))
  expect_equal(as.vector(img_shrink(wide, 2, 1, "average")), c(2L, 15L))
})

test_that("bad arguments are rejected with clear errors", {
  img <- as_image(matrix(1:20, nrow = 4))
  expect_error(img_rotate(img, Inf), "finite", class = "vellumar_error")
  expect_error(img_rotate(img, NA), "single number", class = "vellumar_error")
  expect_error(img_rotate(img, 10, "lanczos"), "one of", class = "vellumar_error")
  expect_error(img_rotate(img, 10, frame = c(0, 3)), "frame", class = "vellumar_error")
  expect_error(img_rotate90(img, "left"), "direction", class = "vellumar_error")
  expect_error(img_scale(img, 0), "positive", class = "vellumar_error")
  expect_error(img_scale(img, 0.1), "empty", class = "vellumar_error_size")
  expect_error(img_scale(img, 2, width = 3, height = 3), "not both", class = "vellumar_error")
  expect_error(img_scale(img, width = 3), "both", class = "vellumar_error")
  expect_error(img_crop(img, 4, 1, 3, 1), "width", class = "vellumar_error")
  expect_error(img_crop(img, 0, 1, 1, 1), "`x`", class = "vellumar_error")
  expect_error(img_translate(img, 1.5), "whole", class = "vellumar_error")
  expect_error(img_mirror(img, "diagonal"), "direction", class = "vellumar_error")
  expect_error(img_shrink(img, 6, 2), "exceeds the source", class = "vellumar_error_size")
  expect_error(img_shrink(img, 0, 2), "at least 1", class = "vellumar_error")
  expect_error(img_shrink("x", 1, 1), class = "vellumar_error_image")
})
