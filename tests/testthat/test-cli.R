cli <- function(...) {
  status <- NULL
  msgs <- capture.output(type = "message", out <- capture.output(status <- Vellumar:::vm_cli_main(c(...))))
  list(status = status, out = paste(out, collapse = "\n"), err = paste(msgs, collapse = "\n"))
}

test_that("usage errors exit with 2 and say what is wrong on the error stream", {
  cases <- list(
    list(args = character(), msg = "no operation"),
    list(args = c("no-such-op", "a.jpg", "b.jpg"), msg = "unknown operation 'no-such-op'"),
    list(args = c("gama", "a.jpg", "b.jpg"), msg = "did you mean gamma"),
    list(args = c("gamma", "a.jpg", "b.jpg"), msg = "gamma needs --gamma"),
    list(args = c("gamma", "a.jpg", "--gamma", "2"), msg = "one input and one output"),
    list(args = c("negative", "a.jpg", "b.jpg", "--sigma", "2"), msg = "no option --sigma"),
    list(args = c("threshold", "a.jpg", "b.jpg", "--level"), msg = "--level needs a value"),
    list(args = c("negative", "a.jpg", "b.jpg", "--workers", "x"), msg = "--workers must be"),
    list(args = c("negative", "a.jpg", "b.jpg", "--format", "png"), msg = "--format must be"),
    list(args = c("negative", "a.jpg", "b.jpg", "--suffix", "-n"), msg = "--suffix needs --out-dir"),
    list(args = c("negative", "-x", "a.jpg", "b.jpg"), msg = "unknown option '-x'"),
    list(args = c("overlay", "a.jpg", "b.jpg", "--edges", "e.jpg", "--edge", "1", "--edge", "2"),
         msg = "given twice"))
  for (case in cases) {
    r <- cli(case$args)
    expect_identical(r$status, 2L, label = paste(case$args, collapse = " "))
    expect_match(r$err, case$msg, fixed = TRUE, label = paste(case$args, collapse = " "))
    expect_equal(r$out, "")
  }
})

test_that("help lists the operations and each operation's options from its formals", {
  r <- cli("--help")
  expect_identical(r$status, 0L)
  expect_match(r$out, "Usage: vellumar OPERATION IN OUT")
  expect_match(r$out, "\n  negative ")
  expect_match(r$out, "\n  threshold ")
  expect_false(grepl("\n  batch ", r$out))
  r <- cli("threshold", "--help")
  expect_identical(r$status, 0L)
  expect_match(r$out, "--level VALUE .*required")
  r <- cli("overlay", "--help")
  expect_match(r$out, "--edges FILE")
  expect_match(r$out, "--colour TEXT .*default red")
  expect_match(r$out, "--edge INTEGER .*default 0")
})

test_that("options are typed after the formals' defaults", {
  p <- Vellumar:::vm_cli_params(function(img, sigma = 1, n = 3L, on = TRUE, how = c("a", "b"),
                                         label = "x", level, other) NULL)
  v <- function(name, text) Vellumar:::vm_cli_value(text, p[[name]], name)
  expect_identical(v("sigma", "1.25"), 1.25)
  expect_identical(v("n", "4"), 4L)
  expect_identical(v("n", "1,2"), c(1L, 2L))
  expect_identical(v("on", "false"), FALSE)
  expect_identical(v("how", "b"), "b")
  expect_identical(v("label", "12"), "12")
  expect_identical(v("level", "128"), 128)
  expect_identical(v("level", "1,2;3,4"), matrix(c(1, 2, 3, 4), 2, byrow = TRUE))
  expect_identical(v("label", "10,20"), c(10, 20))
  expect_identical(p$other$type, "image")
  expect_true(p$level$required)
  expect_error(v("sigma", "abc"), "--sigma must be a number", class = "vellumar_error_usage")
  expect_error(v("on", "maybe"), "--on must be true or false")
  expect_error(v("how", "c"), "--how must be one of a, b")
})

test_that("files are processed, failures exit with 1, and the installed script behaves alike", {
  dir <- tempfile("cli-")
  dir.create(dir)
  src <- file.path(dir, "in.jpg")
  write_image(as_image(matrix(40L, 16, 24)), src)
  out <- file.path(dir, "out.jpg")
  r <- cli("threshold", src, out, "--level=30")
  expect_identical(r$status, 0L)
  expect_equal(unique(as.vector(unclass(read_image(out)))), 255L)
  writeLines("junk", file.path(dir, "bad.jpg"))
  r <- cli("negative", dir, "--out-dir", file.path(dir, "res"), "--suffix", "-n", "--format", "tif")
  expect_identical(r$status, 1L)
  expect_match(r$err, "bad.jpg: ")
  expect_true(file.exists(file.path(dir, "res", c("in-n.tif", "out-n.tif"))) |> all())
  expect_identical(cli("negative", file.path(dir, "nope.jpg"), out)$status, 1L)

  script <- system.file("exec", "vellumar", package = "Vellumar")
  skip_if(!nzchar(script), "the package is not installed with its exec folder")
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  run <- function(...) {
    res <- suppressWarnings(system2(rscript, c(shQuote(script), ...), stdout = TRUE, stderr = TRUE,
                                    env = env))
    list(status = if (is.null(attr(res, "status"))) 0L else attr(res, "status"), text = res)
  }
  expect_identical(run("--help")$status, 0L)
  expect_identical(run("negative")$status, 2L)
  out2 <- file.path(dir, "shell.jpg")
  r <- run("negative", shQuote(src), shQuote(out2))
  expect_identical(r$status, 0L)
  expect_equal(unique(as.vector(unclass(read_image(out2)))), 215L)
  r <- run("negative", shQuote(dir), "--out-dir", shQuote(file.path(dir, "par")), "--workers", "2")
  expect_identical(r$status, 1L)
  expect_true(all(file.exists(file.path(dir, "par", c("in.jpg", "out.jpg", "shell.jpg")))))
})
