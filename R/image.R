#' Images as integer arrays
#'
#' `as_image()` makes a `vellumar_image`: an integer array of H rows x W
#' columns x D channels. It accepts a matrix (one channel), a 3-d array, a
#' numeric array with values in 0..1 (as other R image packages return,
#' scaled by 255 and truncated; use `scale = FALSE` to keep values as they
#' are) or an existing image.
#'
#' @param x A matrix, 3-d array or `vellumar_image`.
#' @param scale `NA` (the default) scales a double array by 255 when all
#'   its values lie in 0..1 and it is not all whole numbers; `TRUE` always
#'   scales, `FALSE` never does.
#' @return A `vellumar_image`.
#' @examples
#' img <- as_image(matrix(0:11, nrow = 3))
#' dim(img)
#' img
#' @export
as_image <- function(x, scale = NA) {
  if (!is.logical(scale) || length(scale) != 1L) vm_abort("`scale` must be TRUE, FALSE or NA.")
  if (inherits(x, "vellumar_image")) return(x)
  if (inherits(x, c("raster", "nativeRaster"))) return(image_from_raster(x))
  if (!(is.numeric(x) || is.logical(x))) {
    vm_abort(sprintf("an image must be a numeric matrix or array, not %s.", class(x)[1]), "image")
  }
  d <- dim(x)
  if (is.null(d) || length(d) < 2L || length(d) > 3L) {
    vm_abort("an image must be a matrix or a 3-d array (rows x columns x channels).", "image")
  }
  if (length(d) == 2L) d <- c(d, 1L)
  if (anyNA(x)) vm_abort("an image cannot contain NA or NaN samples.", "image")
  if (is.double(x)) {
    if (any(!is.finite(x))) vm_abort("an image cannot contain infinite samples.", "image")
    unit <- length(x) > 0L && all(x >= 0 & x <= 1)
    if (isTRUE(scale) || (is.na(scale) && unit && !all(x == trunc(x)))) x <- x * 255
    if (any(abs(x) > .Machine$integer.max)) vm_abort("image samples must fit in an integer.", "image")
  }
  vm_new_image(as.integer(x), d[1], d[2], d[3])
}

# Builds the object from a plain integer vector in storage order.
vm_new_image <- function(data, h, w, d) {
  structure(as.integer(data), dim = as.integer(c(h, w, d)), class = "vellumar_image")
}

#' @export
print.vellumar_image <- function(x, ...) {
  d <- dim(x)
  kind <- if (d[3] == 1L) "grey" else if (d[3] == 3L) "colour" else paste(d[3], "channels")
  cat(sprintf("<vellumar_image> %d x %d (%s), %d rows x %d columns x %d channels\n",
              d[2], d[1], kind, d[1], d[2], d[3]))
  if (length(x) > 0L) {
    r <- range(unclass(x))
    cat(sprintf("samples %d..%d, mean %.2f\n", r[1], r[2], mean(unclass(x))))
  }
  invisible(x)
}

#' @export
as.array.vellumar_image <- function(x, ...) {
  y <- unclass(x)
  y
}

#' @importFrom grDevices as.raster
#' @export
as.raster.vellumar_image <- function(x, ...) {
  d <- dim(x)
  v <- pmin(pmax(unclass(x), 0L), 255L) / 255
  dim(v) <- d
  if (d[3] >= 3L) {
    grDevices::as.raster(v[, , 1:3, drop = FALSE])
  } else {
    grDevices::as.raster(matrix(v[, , 1], d[1], d[2]))
  }
}

#' Plot an image
#'
#' Draws the picture upright at its own aspect ratio, one rectangle per
#' pixel with no interpolation.
#'
#' @param x A `vellumar_image`.
#' @param main Title.
#' @param ... Passed to [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' plot(as_image(matrix(seq(0, 255, length.out = 64), 8)))
#' @export
plot.vellumar_image <- function(x, main = NULL, ...) {
  d <- dim(x)
  op <- graphics::par(mar = c(0.5, 0.5, if (is.null(main)) 0.5 else 2, 0.5))
  on.exit(graphics::par(op))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, d[2]), ylim = c(0, d[1]), asp = 1, xaxs = "i", yaxs = "i", ...)
  if (d[1] > 0L && d[2] > 0L) {
    graphics::rasterImage(as.raster(x), 0, 0, d[2], d[1], interpolate = FALSE)
  }
  if (!is.null(main)) graphics::title(main)
  invisible(x)
}
