# Writes a flat grey picture, which JPEG stores without loss.
batch_fixture <- function(dir, names, value = 40L) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  for (n in names) write_image(as_image(matrix(value, 16, 24)), file.path(dir, n))
  file.path(dir, names)
}

test_that("a folder is processed in this process and failures do not stop the rest", {
  dir <- tempfile("batch-in-")
  batch_fixture(dir, c("a.jpg", "b.jpg", "c.jpg"))
  writeLines("not a picture", file.path(dir, "broken.jpg"))
  writeLines("ignored", file.path(dir, "notes.txt"))
  out <- file.path(tempfile("batch-out-"), "nested")
  fun <- function(img) {
    if (identical(dim(img), c(1L, 1L, 1L))) stop("unexpected size")
    img_negative(img)
  }
  expect_warning(res <- img_batch(dir, fun, out, suffix = "-neg"),
                 "1 of 4 files failed:\n  .*broken.jpg")
  expect_equal(basename(res$file), c("a.jpg", "b.jpg", "broken.jpg", "c.jpg"))
  expect_equal(res$status, c("ok", "ok", "error", "ok"))
  expect_true(all(is.na(res$error[-3])))
  expect_false(is.na(res$error[3]))
  expect_equal(basename(res$output), c("a-neg.jpg", "b-neg.jpg", "broken-neg.jpg", "c-neg.jpg"))
  expect_equal(file.exists(res$output), c(TRUE, TRUE, FALSE, TRUE))
  expect_equal(unique(as.vector(unclass(read_image(res$output[1])))), 215L)
  # nothing but the results is left behind in the output folder
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE), basename(res$output[-3]))
})

test_that("an error in the pipeline or a non-image result is recorded per file", {
  dir <- tempfile("batch-in-")
  files <- batch_fixture(dir, c("x.jpg", "y.jpg"))
  out <- tempfile("batch-out-")
  expect_warning(res <- img_batch(files, function(img) stop("boom"), out), "2 of 2 files failed")
  expect_equal(res$error, c("boom", "boom"))
  expect_warning(res <- img_batch(files, function(img) "text", out), "did not return an image")
  expect_warning(res <- img_batch(c(files, file.path(dir, "missing.jpg")), img_threshold, out,
                                  level = 128, format = "tiff"), "1 of 3")
  expect_equal(basename(res$output), c("x.tif", "y.tif", "missing.tif"))
  expect_equal(res$status, c("ok", "ok", "error"))
})

test_that("arguments are checked before any file is touched", {
  dir <- tempfile("batch-in-")
  files <- batch_fixture(dir, "a.jpg")
  out <- tempfile("batch-out-")
  expect_error(img_batch(files, img_negative, out, workers = 0), "`workers`")
  expect_error(img_batch(files, img_negative, out, cluster = "local"), "`cluster`")
  expect_error(img_batch(files, img_negative, out, format = "png"), "`format`")
  expect_error(img_batch(files, img_negative, out, suffix = "/x"), "`suffix`")
  empty <- tempfile("empty-")
  dir.create(empty)
  expect_error(img_batch(empty, img_negative, out), "no image files")
  sub <- file.path(dir, "sub")
  batch_fixture(sub, "a.jpg")
  expect_error(img_batch(c(files, file.path(sub, "a.jpg")), img_negative, out), "same output")
  expect_false(dir.exists(out))
})

test_that("two local workers share the files and a progress bar does not break the run", {
  skip_on_cran()
  dir <- tempfile("batch-in-")
  batch_fixture(dir, sprintf("p%d.jpg", 1:5))
  writeLines("junk", file.path(dir, "p0.jpg"))
  out <- tempfile("batch-out-")
  fun <- local({
    caller <- Sys.getpid()
    function(img) {
      if (Sys.getpid() == caller) stop("ran in the calling process")
      img_negative(img)
    }
  })
  msgs <- capture.output(type = "message",
    expect_warning(res <- img_batch(dir, fun, out, workers = 2, progress = TRUE), "1 of 6"))
  expect_equal(res$status, c("error", rep("ok", 5)))
  expect_true(all(file.exists(res$output[-1])))
  expect_match(paste(msgs, collapse = ""), "100%")
  # a cluster made by the caller is used as it is and left running
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  res2 <- suppressWarnings(img_batch(dir, fun, out, cluster = cl, suffix = "-2"))
  expect_equal(res2$status, c("error", rep("ok", 5)))
  expect_equal(length(parallel::clusterCall(cl, Sys.getpid)), 2L)
})

test_that("a non-interactive run shows no progress bar unless asked", {
  skip_if(interactive())
  dir <- tempfile("batch-in-")
  files <- batch_fixture(dir, "q.jpg")
  msgs <- capture.output(type = "message", out <- capture.output(
    img_batch(files, img_negative, tempfile("batch-out-"))))
  expect_equal(c(msgs, out), character())
})
