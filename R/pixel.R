# Two-image arithmetic and logic, and look-up-table point operations.

vm_region <- function(routine, img, other) {
  img <- vm_image(img, "img")
  other <- vm_image(other, "other")
  d1 <- dim(img); d2 <- dim(other)
  if (d1[3] != d2[3]) {
    vm_abort(sprintf("`img` has %d channel(s) but `other` has %d; they must match.", d1[3], d2[3]), "depth")
  }
  res <- .C(routine, img = as.integer(img), d1[2], d1[1], d1[3],
            as.integer(other), d2[2], d2[1], d2[3], status = integer(1),
            PACKAGE = "Vellumar", NAOK = FALSE)
  vm_status(res$status, "the images could not be combined.")
  vm_new_image(res$img, d1[1], d1[2], d1[3])
}

#' Combine two images sample by sample
#'
#' Each function combines `img` with `other` where their rows and columns
#' overlap (pixels are matched by row, column and channel) and keeps the
#' rest of `img` as it is. Both images need the same number of channels.
#'
#' * `img_add()`: sum, capped at 255.
#' * `img_subtract()`: difference, negative results become 0.
#' * `img_multiply()`: product, capped at 255.
#' * `img_divide()`: integer quotient (truncated); 0 where `other` is 0.
#' * `img_and()`, `img_or()`, `img_xor()`: bit-wise operations.
#'
#' @param img,other Images (see [as_image()]).
#' @return A new image the size of `img`.
#' @family pixel operations
#' @examples
#' a <- as_image(matrix(c(200L, 10L, 7L, 9L), 2))
#' b <- as_image(matrix(c(100L, 20L, 2L, 0L), 2))
#' img_add(a, b)
#' img_divide(a, b)
#' a |> img_xor(a)
#' @export
img_add <- function(img, other) vm_region("addition", img, other)

#' @rdname img_add
#' @export
img_subtract <- function(img, other) vm_region("difference", img, other)

#' @rdname img_add
#' @export
img_multiply <- function(img, other) vm_region("product", img, other)

#' @rdname img_add
#' @export
img_divide <- function(img, other) vm_region("division", img, other)

#' @rdname img_add
#' @export
img_and <- function(img, other) vm_region("conjunction", img, other)

#' @rdname img_add
#' @export
img_or <- function(img, other) vm_region("disjunction", img, other)

#' @rdname img_add
#' @export
img_xor <- function(img, other) vm_region("xdisjunction", img, other)

vm_flat <- function(routine, img, other) {
  img <- vm_image(img, "img")
  other <- vm_image(other, "other")
  if (!identical(dim(img), dim(other))) {
    vm_abort(sprintf("`img` is %s but `other` is %s; they must have the same dimensions.",
                     paste(dim(img), collapse = " x "), paste(dim(other), collapse = " x ")), "size")
  }
  d <- dim(img)
  res <- .C(routine, img = as.integer(img), as.integer(other), d[1], d[2], d[3],
            status = integer(1), PACKAGE = "Vellumar")
  vm_status(res$status, "the images could not be combined.")
  vm_new_image(res$img, d[1], d[2], d[3])
}

#' Sum or maximum of two images of the same size
#'
#' `img_sum()` adds the samples without halving or capping (the result may
#' exceed 255); `img_max()` keeps the larger sample.
#'
#' @inheritParams img_add
#' @return A new image.
#' @family pixel operations
#' @examples
#' a <- as_image(matrix(c(200L, 10L), 1))
#' img_sum(a, a)
#' img_max(a, as_image(matrix(c(0L, 50L), 1)))
#' @export
img_sum <- function(img, other) vm_flat("average", img, other)

#' @rdname img_sum
#' @export
img_max <- function(img, other) vm_flat("maximum", img, other)

vm_point <- function(routine, img, ...) {
  img <- vm_image(img, "img", range = TRUE)
  d <- dim(img)
  res <- .C(routine, img = as.integer(img), ..., d[1], d[2], d[3], status = integer(1),
            PACKAGE = "Vellumar")
  vm_status(res$status, "the point operation failed.")
  vm_new_image(res$img, d[1], d[2], d[3])
}

#' Point operations
#'
#' Each sample is replaced through a 256-entry table:
#'
#' * `img_negative()`: 255 - v.
#' * `img_darken(f)`: v - v * f truncated, at least 0 (f = 0.5 halves).
#' * `img_brighten(f)`: v + v * f truncated, at most 255.
#' * `img_stretch(lo, hi)`: stretches lo..hi onto 0..255.
#' * `img_compress(lo, hi)`: compresses 0..255 onto lo..hi.
#' * `img_threshold(level)`: 0 below `level`, 255 from it on.
#' * `img_gamma(gamma)`: 255 * (v / 255)^(1 / gamma), truncated.
#' * `img_lut(table)`: the caller's table of 256 values, entry 1 for sample 0.
#'
#' Samples must lie in 0..255.
#'
#' @param img An image.
#' @param f Fraction (finite).
#' @param lo,hi Bounds (whole numbers).
#' @param level Threshold level (whole number).
#' @param gamma Gamma, positive and finite.
#' @param table Integer vector of 256 values.
#' @return A new image.
#' @family pixel operations
#' @examples
#' img <- as_image(matrix(c(0L, 64L, 128L, 255L), 2))
#' img |> img_negative()
#' img |> img_gamma(2)
#' img |> img_stretch(50, 100)
#' img |> img_lut(rev(0:255))
#' @export
img_negative <- function(img) vm_point("negative", img)

#' @rdname img_negative
#' @export
img_darken <- function(img, f) vm_point("decreaseIntensity", img, vm_num(f, "f"))

#' @rdname img_negative
#' @export
img_brighten <- function(img, f) vm_point("increaseIntensity", img, vm_num(f, "f"))

#' @rdname img_negative
#' @export
img_stretch <- function(img, lo, hi) {
  vm_point("increaseContrast", img, vm_int(lo, "lo"), vm_int(hi, "hi"))
}

#' @rdname img_negative
#' @export
img_compress <- function(img, lo, hi) {
  vm_point("decreaseContrast", img, vm_int(lo, "lo", -1e8, 1e8), vm_int(hi, "hi", -1e8, 1e8))
}

#' @rdname img_negative
#' @export
img_threshold <- function(img, level) vm_point("threshold", img, vm_int(level, "level"))

#' @rdname img_negative
#' @export
img_gamma <- function(img, gamma) {
  g <- vm_num(gamma, "gamma")
  if (g <= 0) vm_abort(sprintf("`gamma` must be positive, not %s.", format(g)))
  vm_point("imgGamma", img, g)
}

#' @rdname img_negative
#' @export
img_lut <- function(img, table) {
  img <- vm_image(img, "img", range = TRUE)
  if (!is.numeric(table) || length(table) != 256L || anyNA(table) || !vm_is_whole(table) ||
      any(abs(table) > .Machine$integer.max)) {
    vm_abort("`table` must be 256 whole numbers (entry 1 for sample 0), with no NA.")
  }
  d <- dim(img)
  res <- .C("lookUpTable", img = as.integer(img), d[1], d[2], d[3], as.integer(table),
            PACKAGE = "Vellumar")
  vm_new_image(res$img, d[1], d[2], d[3])
}
