sample_path <- function() system.file("extdata", "sample.jpg", package = "Vellumar")

# A fresh folder removed when the calling test ends.
io_tempdir <- function(env = parent.frame()) {
  d <- tempfile("vm-io-")
  dir.create(d)
  do.call(on.exit, list(bquote(unlink(.(d), recursive = TRUE)), add = TRUE), envir = env)
  d
}

test_that("the bundled sample reads as a 256 x 192 colour image", {
  img <- read_image(sample_path())
  expect_s3_class(img, "vellumar_image")
  expect_equal(dim(img), c(192L, 256L, 3L))
  expect_true(all(unclass(img) >= 0L & unclass(img) <= 255L))
  # Top of the picture is sky (blue above red), the bottom is meadow.
  expect_gt(mean(unclass(img)[1:10, 1:100, 3]), mean(unclass(img)[1:10, 1:100, 1]))
  expect_gt(mean(unclass(img)[180:192, 160:250, 2]), mean(unclass(img)[180:192, 160:250, 3]))
})

test_that("TIFF round trips are exact, JPEG round trips close", {
  img <- read_image(sample_path())
  dir <- io_tempdir()
  tif <- file.path(dir, "a.tif")
  expect_identical(write_image(img, tif), tif)
  expect_identical(unclass(read_image(tif)), unclass(img))

  grey <- as_image(matrix(rep(0:255, 3), 48, 16))
  back <- read_image(write_image(grey, file.path(dir, "g.TIFF")))
  expect_equal(dim(back), c(48L, 16L, 3L))
  for (k in 1:3) expect_identical(unclass(back)[, , k], unclass(grey)[, , 1])

  for (x in list(grey, img)) {
    j <- read_image(write_image(x, file.path(dir, "r.jpg")))
    expect_equal(dim(j), dim(x))
    expect_lt(mean(abs(unclass(j) - unclass(x))), 8)
  }
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("a.tif", "g.TIFF", "r.jpg"))
})

test_that("the format comes from the file's signature, not its name", {
  dir <- io_tempdir()
  img <- as_image(array(c(10L, 20L, 30L, 40L, 50L, 60L), c(1, 2, 3)))
  p <- write_image(img, file.path(dir, "looks-like.jpg"), format = "tiff")
  expect_identical(unclass(read_image(p)), unclass(img))
  p <- write_image(img, file.path(dir, "no-extension"), format = "jpeg")
  expect_equal(dim(read_image(p)), c(1L, 2L, 3L))
})

test_that("reading reports missing, unreadable and foreign files clearly", {
  dir <- io_tempdir()
  expect_error(read_image(file.path(dir, "nope.jpg")), "does not exist", class = "vellumar_error_file")
  expect_error(read_image(dir), "is a folder", class = "vellumar_error_file")
  expect_error(read_image(NA_character_), class = "vellumar_error_argument")
  expect_error(read_image(c("a", "b")), "single file name", class = "vellumar_error_argument")
  txt <- file.path(dir, "notes.jpg")
  writeLines("hello", txt)
  expect_error(read_image(txt), "neither a JPEG nor a TIFF", class = "vellumar_error_format")
  empty <- file.path(dir, "empty.tif")
  file.create(empty)
  expect_error(read_image(empty), "neither", class = "vellumar_error_format")
  # Right signature, damaged header: the routines fail and say so.
  bad <- file.path(dir, "bad.jpg")
  writeBin(as.raw(c(0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00)), bad)
  expect_error(suppressWarnings(read_image(bad)), "header of JPEG", class = "vellumar_error_failure")
  badtif <- file.path(dir, "bad.tif")
  writeBin(as.raw(c(0x49, 0x49, 0x2A, 0x00, 0xFF, 0xFF, 0x00, 0x00)), badtif)
  expect_error(read_image(badtif), "header of TIFF", class = "vellumar_error_failure")
  if (Sys.info()[["effective_user"]] != "root") {
    locked <- file.path(dir, "locked.jpg")
    file.copy(sample_path(), locked)
    Sys.chmod(locked, "000")
    expect_error(read_image(locked), "cannot be read", class = "vellumar_error_file")
  }
})

test_that("truncated JPEGs read with libjpeg's filling, as the routines promise", {
  dir <- io_tempdir()
  bytes <- readBin(sample_path(), "raw", file.size(sample_path()))
  cut <- file.path(dir, "cut.jpg")
  writeBin(bytes[seq_len(length(bytes) %/% 2)], cut)
  img <- read_image(cut)
  expect_equal(dim(img), c(192L, 256L, 3L))
})

test_that("writing rejects what the files cannot hold before calling C", {
  dir <- io_tempdir()
  ok <- as_image(matrix(100L, 4, 4))
  out <- file.path(dir, "x.jpg")
  expect_error(write_image(as_image(matrix(c(-1L, 300L), 1)), out), "outside 0..255 \\(from -1 to 300\\)",
               class = "vellumar_error_range")
  four <- as_image(array(0L, c(2, 2, 4)))
  expect_error(write_image(four, out), "4 channels.*grey \\(1 channel\\) or RGB", class = "vellumar_error_depth")
  expect_error(write_image(as_image(array(0L, c(2, 2, 2))), file.path(dir, "x.tif")), "2 channels",
               class = "vellumar_error_depth")
  expect_error(write_image(as_image(matrix(integer(), 0, 3)), out), "no pixels", class = "vellumar_error_size")
  expect_error(write_image(as_image(matrix(0L, 1, 65501)), out), "65500", class = "vellumar_error_size")
  expect_error(write_image(ok, file.path(dir, "x.png")), "extension", class = "vellumar_error_format")
  expect_error(write_image(ok, file.path(dir, "x")), "extension", class = "vellumar_error_format")
  expect_error(write_image(ok, out, format = "png"), "`format` must be one of", class = "vellumar_error_argument")
  expect_error(write_image(ok, file.path(dir, "no", "x.jpg")), "does not exist", class = "vellumar_error_file")
  expect_error(write_image(ok, dir, format = "jpeg"), "is a folder", class = "vellumar_error_file")
  expect_error(write_image("ok", out), class = "vellumar_error_image")
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0L)
})

test_that("a failed write leaves an existing file as it was", {
  dir <- io_tempdir()
  target <- file.path(dir, "keep.jpg")
  file.copy(sample_path(), target)
  before <- readBin(target, "raw", file.size(target))
  expect_error(write_image(as_image(matrix(999L, 2, 2)), target), class = "vellumar_error_range")
  expect_identical(readBin(target, "raw", file.size(target)), before)
  if (Sys.info()[["effective_user"]] != "root") {
    Sys.chmod(dir, "555")
    on.exit(Sys.chmod(dir, "755"), add = TRUE)
    expect_error(write_image(as_image(matrix(1L, 2, 2)), target), class = "vellumar_error_failure")
    expect_identical(readBin(target, "raw", file.size(target)), before)
  }
  # A successful write replaces it whole.
  write_image(as_image(matrix(1L, 2, 2)), target)
  expect_equal(dim(read_image(target)), c(2L, 2L, 1L))
  expect_equal(list.files(dir, all.files = TRUE, no.. = TRUE), "keep.jpg")
})

test_that(".C routines report status -1 for files they cannot open", {
  dir <- io_tempdir()
  missing <- file.path(dir, "missing")
  r <- vm_c("read_jpg_img_info", c(missing, sample_path()), w = 5L, h = 6L, d = 7L, status = 0L)
  expect_equal(c(r$w, r$h, r$d, r$status), c(5L, 6L, 7L, -1L))
  r <- vm_c("read_jpg_img_info", c(sample_path(), missing), w = 0L, h = 0L, d = 0L, status = 0L)
  expect_equal(c(r$w, r$h, r$d, r$status), c(256L, 192L, 3L, 1L))
  r <- suppressWarnings(vm_c("read_tiff_img_info", missing, w = 5L, h = 6L, d = 7L, status = 0L))
  expect_equal(c(r$w, r$h, r$d, r$status), c(5L, 6L, 7L, -1L))
  r <- vm_c("write_jpg_img", file.path(dir, "no", "x.jpg"), 1L, 1L, 1L, 1L, status = 0L)
  expect_equal(r$status, -1L)
  r <- vm_c("write_jpg_img", file.path(dir, "two.jpg"), 1:4, 1L, 2L, 2L, status = 0L)
  expect_equal(r$status, -1L)
  expect_false(file.exists(file.path(dir, "two.jpg")))
})
