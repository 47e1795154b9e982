# Conversions between images and the forms other R graphics and image code
# use: rasters (colour strings), native rasters (packed RGBA integers) and
# double arrays with samples in 0..1. Plain integer arrays come from
# as.array() and go back with as_image().

#' Convert rasters to images and images to unit-range arrays
#'
#' `image_from_raster()` turns a raster (from [grDevices::as.raster()],
#' or a `nativeRaster` of packed RGBA values) into an image: one channel
#' when every pixel is grey (red, green and blue equal), three channels
#' otherwise, with a fourth channel holding alpha when `alpha = TRUE`.
#'
#' `img_to_unit()` returns the samples as a double array scaled to 0..1
#' (sample / 255), the form that many R image packages read and write;
#' [as_image()] scales such an array back exactly. For a plain integer
#' array use `as.array(img)`; for a raster, `as.raster(img)`.
#'
#' @param x A `raster` or `nativeRaster`.
#' @param alpha Keep the alpha channel as a fourth channel (`TRUE`), or
#'   drop it (`FALSE`, the default).
#' @param img An image (see [as_image()]).
#' @param drop For a grey image, return a matrix instead of an
#'   H x W x 1 array.
#' @param clip Clip samples outside 0..255 to that range first; when
#'   `FALSE` (the default) such samples are an error.
#' @return `image_from_raster()`: a `vellumar_image`. `img_to_unit()`: a
#'   double array (or matrix) with values in 0..1.
#' @family conversions
#' @examples
#' img <- as_image(matrix(c(0L, 64L, 128L, 255L), 2))
#' r <- as.raster(img)
#' identical(unclass(image_from_raster(r)), unclass(img))
#' u <- img_to_unit(img)
#' range(u)
#' identical(unclass(as_image(u)), unclass(img))
#' as.array(img)[, , 1]
#' @export
image_from_raster <- function(x, alpha = FALSE) {
  vm_flag(alpha, "alpha")
  if (inherits(x, "nativeRaster")) return(vm_from_native(x, alpha))
  if (!inherits(x, "raster")) {
    vm_abort(sprintf("`x` must be a raster or nativeRaster, not %s.", class(x)[1]), "image")
  }
  m <- as.matrix(x)
  h <- nrow(m); w <- ncol(m)
  if (anyNA(m)) vm_abort("`x` has NA colours; a raster for an image needs a colour at every pixel.", "image")
  rgba <- tryCatch(grDevices::col2rgb(as.vector(m), alpha = TRUE),
                   error = function(e) vm_abort(sprintf("`x` holds a colour R does not know: %s",
                                                        conditionMessage(e)), "image"))
  vm_channels_to_image(t(rgba), h, w, alpha)
}

# A nativeRaster is an integer matrix of height x width whose values are
# stored row after row, red in the low byte and alpha in the high byte.
vm_from_native <- function(x, alpha) {
  d <- dim(x)
  if (!is.integer(x) || length(d) != 2L) vm_abort("`x` is not a valid nativeRaster.", "image")
  h <- d[1]; w <- d[2]
  v <- as.vector(t(matrix(as.vector(unclass(x)), w, h)))
  rgba <- cbind(bitwAnd(v, 255L), bitwAnd(bitwShiftR(v, 8L), 255L),
                bitwAnd(bitwShiftR(v, 16L), 255L), bitwAnd(bitwShiftR(v, 24L), 255L))
  vm_channels_to_image(rgba, h, w, alpha)
}

# `rgba` has one row per pixel in column-major order and four columns.
vm_channels_to_image <- function(rgba, h, w, alpha) {
  grey <- all(rgba[, 1] == rgba[, 2] & rgba[, 2] == rgba[, 3])
  keep <- if (alpha) 1:4 else if (grey) 1L else 1:3
  if (alpha && grey) keep <- c(1L, 4L)
  vm_new_image(as.vector(rgba[, keep, drop = FALSE]), h, w, length(keep))
}

#' @rdname image_from_raster
#' @export
img_to_unit <- function(img, drop = FALSE, clip = FALSE) {
  img <- vm_image(img, "img")
  vm_flag(drop, "drop")
  vm_flag(clip, "clip")
  v <- unclass(img)
  if (clip) {
    v[] <- pmin(pmax(v, 0L), 255L)
  } else if (length(v) > 0L && (min(v) < 0L || max(v) > 255L)) {
    vm_abort(sprintf("`img` has samples outside 0..255 (from %d to %d); use `clip = TRUE` to clip them.",
                     min(v), max(v)), "range")
  }
  d <- dim(v)
  u <- array(as.double(v) / 255, d)
  if (drop && d[3] == 1L) dim(u) <- d[1:2]
  u
}
