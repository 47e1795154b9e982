# The R boundary: every exported function, given a wrong type, length, NA,
# NaN, an infinity, a negative or a huge value in any argument, must stop
# with an error of class `vellumar_error` before anything reaches compiled
# code.
#
# To see that nothing reaches compiled code, the package's functions are
# run from a copy of the namespace in which `.C` only counts its calls and
# stops. Each row of the table gives a valid call, which must work with the
# real functions and must reach `.C` in the copy (so the table's calls are
# sound and the stub is in the way), and for each argument the bad values
# to put in its place one at a time.

# ---- The copy of the namespace with `.C` replaced ---------------------------

reached_c <- new.env()
reached_c$n <- 0L

shadow <- local({
  ns <- asNamespace("Vellumar")
  env <- new.env(parent = parent.env(ns))
  for (nm in ls(ns, all.names = TRUE)) {
    obj <- get(nm, envir = ns, inherits = FALSE)
    if (is.function(obj) && identical(environment(obj), ns)) environment(obj) <- env
    assign(nm, obj, envir = env)
  }
  env$.C <- function(...) {
    list(...)  # .C evaluates its arguments (and so any check inside them) first
    reached_c$n <- reached_c$n + 1L
    stop(structure(class = c("vellumar_test_reached_c", "error", "condition"),
                   list(message = "reached compiled code", call = NULL)))
  }
  env
})

# ---- Fixtures -----------------------------------------------------------------

set.seed(7)
img3 <- as_image(array(sample(0:255, 6 * 8 * 3, TRUE), c(6, 8, 3)))
img1 <- as_image(matrix(sample(0:255, 6 * 8, TRUE), 6, 8))
img_big <- as_image(matrix(300L, 2, 2))
img_rgba <- as_image(array(0L, c(2, 2, 4)))
img_other_depth <- as_image(matrix(1L, 6, 8))
img_other_size <- as_image(array(1L, c(3, 3, 3)))
freq <- array(complex(real = rnorm(48), imaginary = rnorm(48)), c(6, 8, 1))
files_dir <- tempfile("vellumar-boundary-")
dir.create(files_dir)
tif_file <- file.path(files_dir, "in.tif")
write_image(img3, tif_file)
text_file <- file.path(files_dir, "notes.txt")
writeLines("not an image", text_file)
out_dir <- file.path(files_dir, "out")
missing_file <- file.path(files_dir, "missing.tif")
missing_dir_file <- file.path(files_dir, "no-such-folder", "x.tif")

# ---- Bad values by kind of argument -------------------------------------------

plus <- function(base, ...) c(base, list(...))
minus <- function(base, ...) base[setdiff(names(base), c(...))]

bad_image <- list(
  chr = "a", null = NULL, vector = 1:3, list = list(1), frame = data.frame(a = 1),
  na = matrix(NA_integer_, 2, 2), nan = matrix(NaN, 2, 2), inf = matrix(Inf, 2, 2),
  huge = matrix(1e10, 2, 2), dim4 = array(0L, c(1, 1, 1, 1)), chr_matrix = matrix("a", 2, 2),
  complex = matrix(1i, 2, 2), fun = sum
)
bad_number <- list(
  chr = "a", null = NULL, empty = numeric(0), two = c(1, 2), na = NA, na_real = NA_real_,
  nan = NaN, inf = Inf, neg_inf = -Inf, logical = TRUE, complex = 1i, list = list(1)
)
bad_whole <- plus(bad_number, fraction = 1.5, huge = 1e10, neg_huge = -1e10)
bad_count <- plus(bad_whole, zero = 0, negative = -1)
bad_positive <- plus(bad_number, zero = 0, negative = -1)
bad_flag <- list(chr = "a", null = NULL, na = NA, two = c(TRUE, FALSE), number = 1, empty = logical(0))
bad_choice <- list(unknown = "nope", number = 1, na = NA_character_, empty = character(0),
                   null = NULL, blank = "")
bad_matrix <- list(chr = "a", vector = 1:3, na = matrix(NA_real_, 2, 2), inf = matrix(Inf, 2, 2),
                   nan = matrix(NaN, 2, 2), empty = matrix(numeric(0), 0, 0),
                   chr_matrix = matrix("a", 2, 2), null = NULL, list = list(1))
bad_se <- plus(bad_matrix, fraction = matrix(1.5, 3, 3), huge = matrix(1e10, 3, 3))
bad_path <- list(number = 1, na = NA_character_, blank = "", two = c("a", "b"), null = NULL,
                 list = list("a"))
bad_radius1 <- plus(bad_whole, negative = -1, two = c(1, 2))
bad_radius2 <- list(chr = "a", one = 3, na = c(1, NA), nan = c(1, NaN), inf = c(1, Inf),
                    negative = c(-1, 3), fraction = c(1, 2.5), huge = c(1, 1e10), null = NULL)
bad_classify <- plus(bad_image, empty = as_image(array(0L, c(0, 0, 1))))

# ---- The table --------------------------------------------------------------------

region_row <- function(fn) {
  list(fn = fn, args = list(img = img3, other = img3),
       bad = list(img = bad_image, other = plus(bad_image, depth = img_other_depth)))
}
flat_row <- function(fn) {
  list(fn = fn, args = list(img = img3, other = img3),
       bad = list(img = bad_image, other = plus(bad_image, size = img_other_size)))
}
window_row <- function(fn) {
  list(fn = fn, args = list(img = img3, size = 3), bad = list(img = bad_image, size = bad_count))
}
morph_row <- function(fn) {
  list(fn = fn, args = list(img = img1, se = matrix(0L, 3, 3), type = "grey"),
       bad = list(img = plus(bad_image, colour = img3), se = bad_se, type = bad_choice))
}
point_img <- plus(bad_image, out_of_range = img_big)

boundary_table <- list(
  region_row("img_add"), region_row("img_subtract"), region_row("img_multiply"),
  region_row("img_divide"), region_row("img_and"), region_row("img_or"), region_row("img_xor"),
  flat_row("img_sum"), flat_row("img_max"),
  list(fn = "img_negative", args = list(img = img3), bad = list(img = point_img)),
  list(fn = "img_darken", args = list(img = img3, f = 0.5), bad = list(img = point_img, f = bad_number)),
  list(fn = "img_brighten", args = list(img = img3, f = 0.5), bad = list(img = point_img, f = bad_number)),
  list(fn = "img_stretch", args = list(img = img3, lo = 10, hi = 200),
       bad = list(img = point_img, lo = bad_whole, hi = bad_whole)),
  list(fn = "img_compress", args = list(img = img3, lo = 10, hi = 200),
       bad = list(img = point_img, lo = plus(bad_whole, large = 2e8), hi = plus(bad_whole, large = -2e8))),
  list(fn = "img_threshold", args = list(img = img3, level = 100),
       bad = list(img = point_img, level = bad_whole)),
  list(fn = "img_gamma", args = list(img = img3, gamma = 2),
       bad = list(img = point_img, gamma = bad_positive)),
  list(fn = "img_lut", args = list(img = img3, table = 255:0),
       bad = list(img = point_img,
                  table = list(short = 1:255, na = c(0:254, NA), fraction = rep(1.5, 256),
                               chr = rep("a", 256), huge = rep(1e10, 256), inf = rep(Inf, 256),
                               null = NULL))),
  list(fn = "read_image", args = list(path = tif_file),
       bad = list(path = plus(bad_path, missing = missing_file, folder = files_dir, text = text_file))),
  list(fn = "write_image", args = list(img = img3, path = file.path(files_dir, "w.tif"), format = NULL),
       bad = list(img = plus(bad_image, rgba = img_rgba, out_of_range = img_big,
                             empty = as_image(array(0L, c(0, 3, 1)))),
                  path = plus(bad_path, no_folder = missing_dir_file, folder = files_dir,
                              unknown_extension = file.path(files_dir, "w.png")),
                  format = minus(bad_choice, "null"))),
  list(fn = "img_convolve", args = list(img = img3, kernel = matrix(1 / 9, 3, 3), offset = 0),
       bad = list(img = bad_image, kernel = bad_matrix, offset = bad_whole)),
  list(fn = "img_pad", args = list(img = img3, width = 10, height = 9, value = 0),
       bad = list(img = bad_image, width = plus(bad_whole, smaller = 7),
                  height = plus(bad_whole, smaller = 5), value = bad_whole)),
  window_row("img_median"), window_row("img_max_filter"), window_row("img_min_filter"),
  morph_row("img_dilate"), morph_row("img_erode"),
  list(fn = "img_salt_pepper", args = list(img = img3, percent = 10),
       bad = list(img = bad_image, percent = plus(bad_number, negative = -1, above = 101))),
  list(fn = "img_gaussian_noise", args = list(img = img3, mean = 0, variance = 4),
       bad = list(img = bad_image, mean = bad_number, variance = plus(bad_number, negative = -1))),
  list(fn = "img_fft_mask", args = list(spectrum = freq, type = "low_pass", radius = 2),
       bad = list(spectrum = list(image = img3, vector = complex(4), na = array(NA_complex_, c(2, 2)),
                                  chr = "a", null = NULL, dim4 = array(0i, c(1, 1, 1, 1))),
                  type = bad_choice, radius = bad_radius1)),
  list(fn = "img_fft_mask", args = list(spectrum = freq, type = "band_pass", radius = c(1, 3)),
       bad = list(radius = bad_radius2)),
  list(fn = "img_fft_filter", args = list(img = img3, type = "high_pass", radius = 1),
       bad = list(img = bad_image, type = bad_choice, radius = bad_radius1)),
  list(fn = "img_rotate90", args = list(img = img3, direction = "clockwise"),
       bad = list(img = bad_image, direction = minus(bad_choice, "null"))),
  list(fn = "img_rotate", args = list(img = img3, angle = 30, method = "bilinear", frame = "same"),
       bad = list(img = bad_image, angle = bad_number, method = minus(bad_choice, "null"),
                  frame = list(unknown = "nope", one = 5, zero = c(0, 5), na = c(NA, 5),
                               fraction = c(2.5, 5), huge = c(1e10, 5), big = c(1e5, 1e5),
                               null = NULL, inf = c(Inf, 3)))),
  list(fn = "img_scale", args = list(img = img3, sx = 0.5, sy = 2, method = "cubic"),
       bad = list(img = bad_image, sx = plus(minus(bad_positive, "null"), tiny = 1e-9, huge = 1e10),
                  sy = plus(bad_positive, tiny = 1e-9, huge = 1e10),
                  method = minus(bad_choice, "null"))),
  list(fn = "img_scale", args = list(img = img3, width = 4, height = 9),
       bad = list(width = minus(bad_count, "null"), height = minus(bad_count, "null"),
                  sx = list(both = 2))),
  list(fn = "img_crop", args = list(img = img3, x = 2, y = 2, width = 3, height = 4),
       bad = list(img = plus(bad_image, empty = as_image(array(0L, c(0, 0, 1)))),
                  x = plus(bad_count, beyond = 9), y = plus(bad_count, beyond = 7),
                  width = plus(bad_count, beyond = 8), height = plus(bad_count, beyond = 6))),
  list(fn = "img_mirror", args = list(img = img3, direction = "vertical"),
       bad = list(img = bad_image, direction = minus(bad_choice, "null"))),
  list(fn = "img_translate", args = list(img = img3, dx = 2, dy = -1, fill = 0),
       bad = list(img = bad_image, dx = bad_whole, dy = bad_whole, fill = minus(bad_whole, "null"))),
  list(fn = "img_move_block", args = list(img = img3, x = 1, y = 1, width = 3, height = 2, to_x = 4, to_y = 3),
       bad = list(img = bad_image, x = plus(bad_count, beyond = 9), y = plus(bad_count, beyond = 7),
                  width = bad_count, height = bad_count,
                  to_x = plus(bad_count, beyond = 9), to_y = plus(bad_count, beyond = 7))),
  list(fn = "img_shrink", args = list(img = img3, width = 4, height = 3, method = "average"),
       bad = list(img = bad_image, width = plus(bad_count, larger = 9),
                  height = plus(bad_count, larger = 7), method = minus(bad_choice, "null"))),
  list(fn = "img_canny", args = list(img = img3, sigma = 1, low = 10, high = 60),
       bad = list(img = bad_image, sigma = bad_positive,
                  low = plus(minus(bad_whole, "null"), negative = -1, above = 256, above_high = 61),
                  high = plus(minus(bad_whole, "null"), negative = -1, above = 256, below_low = 9))),
  list(fn = "img_marr", args = list(img = img3, sigma = 2), bad = list(img = bad_image, sigma = bad_positive)),
  list(fn = "img_homogeneity", args = list(img = img3, offset = 0),
       bad = list(img = bad_image, offset = bad_whole)),
  list(fn = "img_difference_edges", args = list(img = img3, offset = 0),
       bad = list(img = bad_image, offset = bad_whole)),
  list(fn = "img_shen_castan",
       args = list(img = img1, b = 0.9, thin = 0, window = 7, ratio = 0.02, hysteresis = TRUE),
       bad = list(img = bad_image, b = plus(bad_number, zero = 0, one = 1, negative = -0.5),
                  thin = plus(bad_whole, negative = -1), window = plus(bad_count, above = 52),
                  ratio = plus(bad_number, zero = 0, above = 1.5), hysteresis = bad_flag)),
  list(fn = "img_kmeans", args = list(img = img3, k = 3, max_passes = 5, method = "memory", seed = 1),
       bad = list(img = bad_classify, k = plus(bad_count, more_than_pixels = 49),
                  max_passes = bad_count, method = plus(bad_choice, two = c("plain", "memory")),
                  seed = minus(bad_whole, "null"))),
  list(fn = "img_kmeans", args = list(img = img3, k = 3, method = "kdtree", seed = 1),
       bad = list(img = list(out_of_range = as_image(array(300L, c(2, 2, 3)))))),
  list(fn = "img_isodata",
       args = list(img = img3, k = 3, distance = 20, min_size = 1, spread = 30, max_passes = 4,
                   max_merges = 2, max_iter = 4, seed = 1),
       bad = list(img = bad_classify, k = plus(bad_count, more_than_pixels = 49),
                  distance = plus(bad_number, beyond_float = 1e39),
                  min_size = plus(bad_whole, negative = -1),
                  spread = plus(bad_number, beyond_float = -1e39),
                  max_passes = bad_count, max_merges = plus(bad_whole, negative = -1),
                  max_iter = bad_count, seed = minus(bad_whole, "null"))),
  list(fn = "img_show", args = list(x = img3, titles = "picture", ncol = 1), calls_c = FALSE,
       bad = list(x = bad_image, titles = list(number = 1, two = c("a", "b")),
                  ncol = plus(minus(bad_count, "null"), more_than_images = 2))),
  list(fn = "img_overlay", args = list(img = img3, edges = img1, colour = "red", edge = 0), calls_c = FALSE,
       bad = list(img = plus(bad_image, rgba = as_image(array(0L, c(6, 8, 4)))),
                  edges = plus(bad_image, size = img_other_size),
                  colour = list(unknown = "notacolour", na = NA_character_, two = c("red", "blue"),
                                null = NULL, empty = character(0)),
                  edge = bad_whole)),
  list(fn = "img_to_unit", args = list(img = img3, drop = FALSE, clip = FALSE), calls_c = FALSE,
       bad = list(img = plus(bad_image, out_of_range = img_big), drop = bad_flag, clip = bad_flag)),
  list(fn = "as_image", args = list(x = img1), calls_c = FALSE, bad = list(x = bad_image)),
  list(fn = "as_image", args = list(x = matrix(0.5, 2, 2), scale = NA), calls_c = FALSE,
       bad = list(scale = list(chr = "a", number = 1, two = c(TRUE, FALSE), null = NULL))),
  list(fn = "image_from_raster", args = list(x = as.raster(matrix(0.5, 2, 2)), alpha = FALSE),
       calls_c = FALSE,
       bad = list(x = list(matrix = matrix(1, 2, 2), chr = "a", null = NULL,
                           na = as.raster(matrix(NA_character_, 2, 2)),
                           unknown = as.raster(matrix("notacolour", 2, 2))),
                  alpha = bad_flag)),
  list(fn = "img_batch",
       args = list(files = tif_file, fun = function(img) img_negative(img), out_dir = out_dir,
                   progress = FALSE),
       bad = list(files = list(number = 1, na = NA_character_, empty = character(0), null = NULL,
                               empty_folder = file.path(files_dir, "out-empty")),
                  fun = list(number = 1, na = NA, null = NULL, unknown = "no_such_function_here"),
                  out_dir = list(number = 1, na = NA_character_, blank = "", two = c("a", "b"), null = NULL),
                  workers = plus(minus(bad_count, "null"), too_many = 2000),
                  cluster = list(chr = "a", number = 1),
                  progress = bad_flag,
                  suffix = list(number = 1, na = NA_character_, slash = "a/b", two = c("a", "b")),
                  format = minus(bad_choice, "null"),
                  pattern = list(number = 1, na = NA_character_, two = c("a", "b"))))
)
dir.create(file.path(files_dir, "out-empty"))

# Calls the boundary lets through for now; each is reported, and is listed
# here (function, argument, value name) so that the rest of the table runs.
known_gaps <- list()

is_known_gap <- function(fn, arg, what) {
  any(vapply(known_gaps, function(g) identical(g, c(fn, arg, what)), logical(1)))
}

# ---- Running the table --------------------------------------------------------------

call_shadow <- function(fn, args) {
  reached_c$n <- 0L
  err <- tryCatch({
    suppressWarnings(do.call(get(fn, envir = shadow), args))
    NULL
  }, error = function(e) e)
  list(err = err, reached = reached_c$n)
}

test_that("the table covers every exported img_ function and the file functions", {
  exported <- getNamespaceExports("Vellumar")
  wanted <- grep("^(img_|read_image$|write_image$)", exported, value = TRUE)
  covered <- unique(vapply(boundary_table, `[[`, "", "fn"))
  expect_setequal(intersect(wanted, covered), wanted)
  expect_true(all(covered %in% exported))
})

test_that("each table call is valid and reaches compiled code only through .C", {
  grDevices::pdf(NULL)  # plots of img_show() go nowhere
  withr::defer(grDevices::dev.off())
  for (row in boundary_table) {
    real <- tryCatch({
      suppressWarnings(do.call(get(row$fn, envir = asNamespace("Vellumar")), row$args))
      NULL
    }, error = function(e) e)
    expect(is.null(real), sprintf("%s: the valid call fails: %s", row$fn,
                                  if (is.null(real)) "" else conditionMessage(real)))
    if (!isFALSE(row$calls_c)) {
      got <- call_shadow(row$fn, row$args)
      expect(got$reached > 0L, sprintf("%s: the valid call does not reach .C", row$fn))
    }
  }
})

test_that("every bad argument is stopped by validation with a vellumar_error", {
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  checked <- 0L
  for (row in boundary_table) {
    problems <- character(0)
    for (arg in names(row$bad)) {
      values <- row$bad[[arg]]
      for (what in names(values)) {
        if (is_known_gap(row$fn, arg, what)) next
        args <- row$args
        args[arg] <- list(values[[what]])
        got <- call_shadow(row$fn, args)
        label <- sprintf("%s(%s = <%s>)", row$fn, arg, what)
        err <- got$err
        if (got$reached > 0L) {
          problems <- c(problems, paste(label, "reached compiled code"))
        } else if (!inherits(err, "vellumar_error")) {
          problems <- c(problems, sprintf("%s: %s", label, if (is.null(err)) "no error" else
            paste0("error of class ", class(err)[1], ": ", conditionMessage(err))))
        } else if (inherits(err, "vellumar_error_failure")) {
          problems <- c(problems, paste(label, "is reported as a failure of the routine"))
        } else if (!nzchar(conditionMessage(err))) {
          problems <- c(problems, paste(label, "has an empty message"))
        }
        checked <- checked + 1L
      }
    }
    expect(length(problems) == 0L, paste(problems, collapse = "\n"))
  }
  expect_gt(checked, 500L)
})

test_that("a bad argument gives the same error with the real functions", {
  # A few spot checks that the copy of the namespace behaves like the real one.
  expect_error(img_median(img3, size = NA), class = "vellumar_error", regexp = "`size`")
  expect_error(img_rotate(img3, angle = Inf), class = "vellumar_error", regexp = "`angle`")
  expect_error(img_canny(img3, sigma = -1), class = "vellumar_error", regexp = "`sigma`")
  expect_error(read_image(NA_character_), class = "vellumar_error", regexp = "`path`")
})
