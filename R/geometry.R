# Geometric transforms: quarter turns, rotation, scaling, crop, mirroring,
# translation and shrinking.

vm_interpolation <- c("nearest", "bilinear", "cubic", "spline")

vm_result_size <- function(w, h, d) {
  if (as.double(w) * h * d > .Machine$integer.max) {
    vm_abort(sprintf("the result (%s x %s x %s samples) would be too large.",
                     format(h), format(w), format(d)), "size")
  }
}

#' Turn an image by a quarter turn
#'
#' Turns the picture by exactly 90 degrees by re-indexing, without
#' interpolation. The result has the width and height exchanged.
#'
#' @param img An image (see [as_image()]).
#' @param direction `"clockwise"` (the top row becomes the right-most
#'   column) or `"counterclockwise"` (the top row becomes the left-most
#'   column).
#' @return A new image with `ncol(img)` rows and `nrow(img)` columns.
#' @family geometry
#' @examples
#' img <- as_image(matrix(1:6, nrow = 3))
#' img_rotate90(img)
#' img |> img_rotate90("counterclockwise") |> as.array()
#' @export
img_rotate90 <- function(img, direction = c("clockwise", "counterclockwise")) {
  img <- vm_image(img, "img")
  direction <- vm_choice(direction[1], "direction", c("clockwise", "counterclockwise"))
  d <- dim(img)
  res <- if (direction == "clockwise") {
    .C("rotate90Clockwise", as.integer(img), d[2], d[1], d[3], out = integer(length(img)),
       PACKAGE = "Vellumar")
  } else {
    .C("rotate90CounterClockwise", as.integer(img), d[2], d[1], d[3], out = integer(length(img)),
       PACKAGE = "Vellumar")
  }
  vm_new_image(res$out, d[2], d[1], d[3])
}

# Smallest frame extent that holds the result pixels whose centres fall in
# the turned picture, whose outline spans lo..hi (a half-open interval,
# measured in the source frame), once the source of extent n is centred
# in the frame with a truncating half of the surplus.
vm_fit_extent <- function(lo, hi, n) {
  first <- ceiling(lo - 1e-9)
  last <- ceiling(hi - 1e-9) - 1
  r <- max(1, last - first)
  repeat {
    off <- trunc((r - n) / 2)
    if (first >= -off && last <= r - 1 - off) return(r)
    r <- r + 1
  }
}

#' Rotate an image by any angle
#'
#' Turns the picture clockwise (as seen on the screen) by `angle` degrees
#' about the pixel at row `nrow(img) %/% 2 + 1`, column `ncol(img) %/% 2 + 1`,
#' sampling the source with the chosen method. The source is centred in the
#' result frame; parts of the frame that the turned picture does not cover
#' are 0 in every channel.
#'
#' * `"nearest"`: the nearest source pixel.
#' * `"bilinear"`: linear interpolation between the four surrounding pixels.
#' * `"cubic"`: cubic convolution over 4 x 4 pixels (a = -1), clipped to
#'   0..255.
#' * `"spline"`: cubic B-spline over 4 x 4 pixels.
#'
#' At the right and bottom edges the missing neighbours take the value of
#' the pixel itself. Interpolated values are truncated toward zero.
#'
#' @inheritParams img_rotate90
#' @param angle Angle in degrees, finite; positive turns clockwise.
#' @param method Interpolation method, one of `"nearest"`, `"bilinear"`,
#'   `"cubic"`, `"spline"`.
#' @param frame `"same"` keeps the size of `img` (corners are cut off),
#'   `"fit"` uses the smallest frame that holds the whole turned picture,
#'   or a pair of whole numbers `c(width, height)` gives the frame
#'   explicitly.
#' @return A new image of the frame's size with the channels of `img`.
#' @family geometry
#' @examples
#' img <- as_image(matrix(seq(0, 255, length.out = 48), nrow = 6))
#' img_rotate(img, 30, "bilinear")
#' img_rotate(img, 45, "cubic", frame = "fit")
#' img |> img_rotate(-10, frame = c(10, 10)) |> dim()
#' @export
img_rotate <- function(img, angle, method = c("nearest", "bilinear", "cubic", "spline"),
                       frame = "same") {
  img <- vm_image(img, "img")
  angle <- vm_num(angle, "angle")
  method <- vm_choice(method[1], "method", vm_interpolation)
  d <- dim(img)
  # Whole turns are removed in degrees, so the radians handed over stay
  # below one turn and are used as they are.
  if (abs(angle) >= 360) angle <- sign(angle) * (abs(angle) %% 360)
  theta <- angle * pi / 180
  if (is.character(frame)) {
    frame <- vm_choice(frame[1], "frame", c("same", "fit"))
    if (frame == "same") {
      rw <- d[2]
      rh <- d[1]
    } else {
      cx <- d[2] %/% 2
      cy <- d[1] %/% 2
      # The outline covers the source positions -0.5 .. W (and -0.5 .. H)
      # that the methods sample inside the picture.
      xs <- c(-0.5, d[2], -0.5, d[2]) - cx
      ys <- c(-0.5, -0.5, d[1], d[1]) - cy
      u <- cx + xs * cos(theta) - ys * sin(theta)
      v <- cy + xs * sin(theta) + ys * cos(theta)
      rw <- vm_fit_extent(min(u), max(u), d[2])
      rh <- vm_fit_extent(min(v), max(v), d[1])
    }
  } else {
    if (!is.numeric(frame) || length(frame) != 2L || anyNA(frame) || !vm_is_whole(frame) ||
        any(frame < 1) || any(frame > .Machine$integer.max)) {
      vm_abort("`frame` must be \"same\", \"fit\" or two positive whole numbers c(width, height).")
    }
    rw <- frame[1]
    rh <- frame[2]
  }
  vm_result_size(rw, rh, d[3])
  rw <- as.integer(rw)
  rh <- as.integer(rh)
  out <- integer(rw * rh * d[3])
  src <- as.integer(img)
  res <- switch(method,
    nearest = .C("rotateByNearestNeighbor", src, d[2], d[1], d[3], theta, out = out, rw, rh,
                 PACKAGE = "Vellumar"),
    bilinear = .C("rotateByBilinear", src, d[2], d[1], d[3], theta, out = out, rw, rh,
                  PACKAGE = "Vellumar"),
    cubic = .C("rotateByCubic", src, d[2], d[1], d[3], theta, out = out, rw, rh,
               PACKAGE = "Vellumar"),
    spline = .C("rotateBySpline", src, d[2], d[1], d[3], theta, out = out, rw, rh,
                PACKAGE = "Vellumar"))
  vm_new_image(res$out, rh, rw, d[3])
}

# A factor f for which trunc(n * f), formed in double as the scaling
# routines form it, is exactly `target`.
vm_factor_for <- function(n, target) {
  f <- target / n
  for (i in 1:64) {
    got <- trunc(n * f)
    if (got == target) return(f)
    f <- if (got < target) f * (1 + .Machine$double.eps) else f * (1 - .Machine$double.eps)
  }
  vm_abort("no scale factor gives the requested size.", "size")
}

#' Scale an image
#'
#' Resizes by a horizontal factor `sx` and a vertical factor `sy`, or to a
#' given `width` and `height`. The result has `trunc(ncol(img) * sx)`
#' columns and `trunc(nrow(img) * sy)` rows; result pixel (row i, column j)
#' samples the source at row `(i - 1) / sy + 1`, column `(j - 1) / sx + 1`
#' (the top-left pixels coincide). Factors below 1 shrink by point
#' sampling, without averaging; see [img_shrink()] for block averages.
#'
#' With `width` and `height` the factors are chosen as close to
#' `width / ncol(img)` and `height / nrow(img)` as gives exactly that size.
#'
#' @inheritParams img_rotate
#' @param sx,sy Horizontal and vertical factors, positive and finite;
#'   `sy` defaults to `sx`.
#' @param width,height Size of the result in pixels, instead of factors.
#' @details Methods as in [img_rotate()]. The nearest-neighbour method
#'   keeps to the last row and column at the bottom and right.
#' @return A new image.
#' @family geometry
#' @examples
#' img <- as_image(matrix(c(10L, 20L, 30L), nrow = 1))
#' img_scale(img, 2, 1) |> as.array()
#' img_scale(img, 2, 1, method = "bilinear") |> as.array()
#' img_scale(img, width = 7, height = 2, method = "spline") |> dim()
#' @export
img_scale <- function(img, sx = NULL, sy = sx, method = c("nearest", "bilinear", "cubic", "spline"),
                      width = NULL, height = NULL) {
  img <- vm_image(img, "img")
  method <- vm_choice(method[1], "method", vm_interpolation)
  d <- dim(img)
  if (!is.null(width) || !is.null(height)) {
    if (!is.null(sx) || !missing(sy)) {
      vm_abort("give either factors (`sx`, `sy`) or a size (`width`, `height`), not both.")
    }
    if (is.null(width) || is.null(height)) vm_abort("give both `width` and `height`.")
    width <- vm_int(width, "width", 1)
    height <- vm_int(height, "height", 1)
    if (d[2] < 1L || d[1] < 1L) vm_abort("an empty image cannot be scaled.", "size")
    sx <- vm_factor_for(d[2], width)
    sy <- vm_factor_for(d[1], height)
  } else {
    if (is.null(sx)) vm_abort("give factors (`sx`, `sy`) or a size (`width`, `height`).")
    sx <- vm_num(sx, "sx")
    sy <- vm_num(sy, "sy")
    if (sx <= 0) vm_abort(sprintf("`sx` must be positive, not %s.", format(sx)))
    if (sy <= 0) vm_abort(sprintf("`sy` must be positive, not %s.", format(sy)))
  }
  rw <- trunc(d[2] * sx)
  rh <- trunc(d[1] * sy)
  if (rw < 1 || rh < 1) {
    vm_abort(sprintf("scaling %d x %d by (%s, %s) leaves %s x %s pixels; the result would be empty.",
                     d[2], d[1], format(sx), format(sy), format(rw), format(rh)), "size")
  }
  vm_result_size(rw, rh, d[3])
  rw <- as.integer(rw)
  rh <- as.integer(rh)
  out <- integer(rw * rh * d[3])
  src <- as.integer(img)
  res <- switch(method,
    nearest = .C("scaleByNearestNeighbor", src, d[2], d[1], d[3], out = out, sx, sy,
                 PACKAGE = "Vellumar"),
    bilinear = .C("scaleByBilinear", src, d[2], d[1], d[3], out = out, sx, sy,
                  PACKAGE = "Vellumar"),
    cubic = .C("scaleByCubic", src, d[2], d[1], d[3], out = out, sx, sy, PACKAGE = "Vellumar"),
    spline = .C("scaleBySpline", src, d[2], d[1], d[3], out = out, sx, sy, PACKAGE = "Vellumar"))
  vm_new_image(res$out, rh, rw, d[3])
}

#' Crop an image
#'
#' Cuts out the rectangle of `width` columns and `height` rows whose
#' top-left pixel is at column `x`, row `y` (1-based). The rectangle must
#' lie inside the image.
#'
#' @inheritParams img_rotate90
#' @param x,y Column and row of the top-left pixel of the rectangle.
#' @param width,height Size of the rectangle, at least 1.
#' @return A new image of `height` x `width` x the channels of `img`.
#' @family geometry
#' @examples
#' img <- as_image(matrix(1:20, nrow = 4))
#' img_crop(img, x = 2, y = 2, width = 3, height = 2) |> as.array()
#' @export
img_crop <- function(img, x, y, width, height) {
  img <- vm_image(img, "img")
  d <- dim(img)
  if (d[1] < 1L || d[2] < 1L) vm_abort("an empty image cannot be cropped.", "size")
  x <- vm_int(x, "x", 1, d[2])
  y <- vm_int(y, "y", 1, d[1])
  width <- vm_int(width, "width", 1, d[2] - x + 1L)
  height <- vm_int(height, "height", 1, d[1] - y + 1L)
  res <- .C("crop", as.integer(img), d[2], d[1], d[3], x - 1L, y - 1L, width, height,
            out = integer(width * height * d[3]), PACKAGE = "Vellumar")
  vm_new_image(res$out, height, width, d[3])
}

#' Mirror an image
#'
#' `"horizontal"` exchanges left and right (the first column becomes the
#' last); `"vertical"` exchanges top and bottom.
#'
#' @inheritParams img_rotate90
#' @param direction `"horizontal"` or `"vertical"`.
#' @return A new image of the same size.
#' @family geometry
#' @examples
#' img <- as_image(matrix(1:6, nrow = 2))
#' img_mirror(img) |> as.array()
#' img_mirror(img, "vertical") |> as.array()
#' @export
img_mirror <- function(img, direction = c("horizontal", "vertical")) {
  img <- vm_image(img, "img")
  direction <- vm_choice(direction[1], "direction", c("horizontal", "vertical"))
  d <- dim(img)
  res <- switch(direction,
    horizontal = .C("horizontalMirroring", as.integer(img), d[2], d[1], d[3],
                    out = integer(length(img)), PACKAGE = "Vellumar"),
    vertical = .C("verticalMirroring", as.integer(img), d[2], d[1], d[3],
                  out = integer(length(img)), PACKAGE = "Vellumar"))
  vm_new_image(res$out, d[1], d[2], d[3])
}

# Runs translate with 0-based corners; returns the image vector.
vm_translate <- function(img, x0, y0, x1, y1, bw, bh) {
  d <- dim(img)
  res <- .C("translate", img = as.integer(img), d[2], d[1], d[3], as.integer(x0), as.integer(y0),
            as.integer(x1), as.integer(y1), as.integer(bw), as.integer(bh), PACKAGE = "Vellumar")
  res$img
}

#' Move an image or a block of it
#'
#' `img_translate()` moves the whole picture `dx` columns to the right and
#' `dy` rows down (negative values move left and up); the part pushed past
#' the border is lost. `img_move_block()` moves the block of `width` x
#' `height` pixels whose top-left pixel is at column `x`, row `y` so that
#' its top-left pixel lands at column `to_x`, row `to_y` (all 1-based); a
#' block that would reach past the right or bottom border, at either
#' place, is cut to fit. Overlapping places are handled: the block lands as
#' it was before the move.
#'
#' The pixels that the moved picture or block does not cover keep their
#' old values unless `fill` is given (for `img_translate()`), in which case
#' they are set to `fill`.
#'
#' @inheritParams img_rotate90
#' @param dx,dy Offsets in pixels (whole numbers).
#' @param fill `NULL` to keep the uncovered pixels, or a whole number.
#' @return A new image of the same size.
#' @family geometry
#' @examples
#' img <- as_image(matrix(1:12, nrow = 3))
#' img_translate(img, dx = 1) |> as.array()
#' img_translate(img, dx = -1, dy = 1, fill = 0) |> as.array()
#' img_move_block(img, x = 1, y = 1, width = 2, height = 2, to_x = 3, to_y = 2) |> as.array()
#' @export
img_translate <- function(img, dx = 0, dy = 0, fill = NULL) {
  img <- vm_image(img, "img")
  dx <- vm_int(dx, "dx")
  dy <- vm_int(dy, "dy")
  if (!is.null(fill)) fill <- vm_int(fill, "fill")
  d <- dim(img)
  out <- vm_translate(img, max(0L, -dx), max(0L, -dy), max(0L, dx), max(0L, dy), d[2], d[1])
  res <- vm_new_image(out, d[1], d[2], d[3])
  if (!is.null(fill) && length(res) > 0L) {
    cols <- seq_len(d[2]) - dx
    rows <- seq_len(d[1]) - dy
    keep <- outer(rows >= 1 & rows <= d[1], cols >= 1 & cols <= d[2], "&")
    res[rep(!keep, d[3])] <- fill
  }
  res
}

#' @rdname img_translate
#' @param x,y Column and row of the block's top-left pixel.
#' @param width,height Size of the block, at least 1.
#' @param to_x,to_y Column and row where the block's top-left pixel lands.
#' @export
img_move_block <- function(img, x, y, width, height, to_x, to_y) {
  img <- vm_image(img, "img")
  d <- dim(img)
  if (d[1] < 1L || d[2] < 1L) vm_abort("an empty image has no block to move.", "size")
  x <- vm_int(x, "x", 1, d[2])
  y <- vm_int(y, "y", 1, d[1])
  to_x <- vm_int(to_x, "to_x", 1, d[2])
  to_y <- vm_int(to_y, "to_y", 1, d[1])
  width <- vm_int(width, "width", 1)
  height <- vm_int(height, "height", 1)
  out <- vm_translate(img, x - 1L, y - 1L, to_x - 1L, to_y - 1L, width, height)
  vm_new_image(out, d[1], d[2], d[3])
}

#' Shrink an image by block medians or means
#'
#' Reduces `img` to `width` columns and `height` rows. The source is tiled
#' from its top-left corner with blocks of `ncol(img) %/% width` columns and
#' `nrow(img) %/% height` rows; each result pixel is the median (the lower
#' of the two middle values for an even count) or the mean (truncated) of
#' its block, channel by channel. Source columns and rows beyond the last
#' whole block are ignored.
#'
#' @inheritParams img_rotate90
#' @param width,height Size of the result: at least 1 and at most the size
#'   of `img`.
#' @param method `"median"` or `"average"`.
#' @return A new image of `height` x `width` x the channels of `img`.
#' @family geometry
#' @examples
#' img <- as_image(matrix(c(10L, 30L, 20L, 41L), nrow = 2))
#' img_shrink(img, 1, 1) |> as.array()
#' img_shrink(img, 1, 1, method = "average") |> as.array()
#' @export
img_shrink <- function(img, width, height, method = c("median", "average")) {
  img <- vm_image(img, "img")
  method <- vm_choice(method[1], "method", c("median", "average"))
  d <- dim(img)
  width <- vm_int(width, "width")
  height <- vm_int(height, "height")
  if (width < 1L || height < 1L) {
    vm_abort(sprintf("`width` and `height` must be at least 1, not %d and %d.", width, height))
  }
  if (width > d[2] || height > d[1]) {
    vm_abort(sprintf("cannot shrink a %d x %d image to %d x %d: the target exceeds the source.",
                     d[2], d[1], width, height), "size")
  }
  out <- integer(width * height * d[3])
  res <- switch(method,
    median = .C("medianShrink", as.integer(img), d[2], d[1], d[3], out = out, width, height,
                PACKAGE = "Vellumar"),
    average = .C("averageShrink", as.integer(img), d[2], d[1], d[3], out = out, width, height,
                 PACKAGE = "Vellumar"))
  vm_new_image(res$out, height, width, d[3])
}
