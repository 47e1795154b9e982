# Edge detectors: Canny, Marr-Hildreth, and the homogeneity and difference
# operators.

vm_sigma <- function(sigma) {
  s <- vm_num(sigma, "sigma")
  if (s <= 0) vm_abort(sprintf("`sigma` must be positive, not %s.", format(s)))
  s
}

#' Canny edge detector
#'
#' Smooths every channel with a Gaussian of scale `sigma` (the image wraps
#' around at its borders), takes the gradient, keeps the pixels whose
#' gradient magnitude is a local maximum across the edge (scaled to 0..255
#' as 20 times the magnitude), and then traces edge chains: each chain
#' starts at a pixel whose magnitude is at least `high` and continues
#' through neighbours whose magnitude is at least `low`.
#'
#' With `low` and `high` both `NULL` the detector estimates the two
#' thresholds from the histogram of magnitudes.
#'
#' The result is an edge map of the same size as `img`: 0 on edge pixels
#' and 255 elsewhere, with a one-pixel frame of 255 around every channel.
#' Invert it with [img_negative()] to get white edges on black, or combine
#' it with the picture through [img_and()] to draw the edges in black
#' (`img_overlay()` paints them in a colour).
#'
#' The smoothing mask shrinks for large scales and vanishes from `sigma`
#' of about 5.635 on, so useful scales lie between 0.5 and 5.
#'
#' @param img An image (see [as_image()]); channels are treated separately.
#' @param sigma Scale of the Gaussian, positive and finite.
#' @param low,high Hysteresis thresholds, whole numbers in 0..255 with
#'   `low <= high`, or both `NULL` to estimate them.
#' @return A new image: 0 on edges, 255 elsewhere.
#' @family edge detectors
#' @examples
#' img <- matrix(30L, 32, 32)
#' img[9:24, 9:24] <- 220L
#' img <- as_image(img)
#' edges <- img_canny(img, sigma = 1, low = 20, high = 60)
#' edges
#' img_negative(edges)          # white edges on black
#' img_and(img, edges)          # the picture with its edges drawn in black
#' img |> img_canny(1.5)        # thresholds estimated
#' @export
img_canny <- function(img, sigma = 1, low = NULL, high = NULL) {
  img <- vm_image(img, "img")
  sigma <- vm_sigma(sigma)
  if (is.null(low) != is.null(high)) {
    vm_abort("give both `low` and `high`, or neither to have them estimated.")
  }
  if (is.null(low)) {
    # The detector estimates both thresholds whenever high < low.
    low <- 1L
    high <- 0L
  } else {
    low <- vm_int(low, "low", 0, 255)
    high <- vm_int(high, "high", 0, 255)
    if (high < low) {
      vm_abort(sprintf("`high` (%d) must be at least `low` (%d); leave both NULL to have them estimated.",
                       high, low))
    }
  }
  d <- dim(img)
  res <- .C("canny", img = as.integer(img), d[2], d[1], d[3], sigma, low, high,
            PACKAGE = "Vellumar")
  vm_new_image(res$img, d[1], d[2], d[3])
}

#' Marr-Hildreth edge detector
#'
#' Filters every channel with a Laplacian-of-Gaussian mask at the scales
#' `sigma - 0.8` and `sigma + 0.8` (samples outside the image count as 0),
#' marks the zero crossings of each response, and reports as edges the
#' pixels that cross at both scales.
#'
#' The result is an edge map of the same size as `img`: 0 on edge pixels
#' and 255 elsewhere; the outermost rows and columns are always 255.
#' Invert it with [img_negative()] or draw it over the picture with
#' [img_and()] (`img_overlay()` paints it in a colour).
#'
#' Scales below 1 give the smaller scale a one-point mask, which finds no
#' crossing in a non-negative image, so the result has no edges. The mask
#' is about `6.7 * sigma` pixels wide and the work grows with its area.
#'
#' @inheritParams img_canny
#' @return A new image: 0 on edges, 255 elsewhere.
#' @family edge detectors
#' @examples
#' img <- matrix(30L, 32, 32)
#' img[9:24, 9:24] <- 220L
#' edges <- img_marr(as_image(img), sigma = 2)
#' edges
#' img_negative(edges)
#' @export
img_marr <- function(img, sigma = 2) {
  img <- vm_image(img, "img")
  sigma <- vm_sigma(sigma)
  d <- dim(img)
  res <- .C("marr", as.integer(img), d[2], d[1], d[3], sigma,
            result = integer(length(img)), PACKAGE = "Vellumar")
  vm_new_image(res$result, d[1], d[2], d[3])
}

vm_edge_operator <- function(routine, img, offset) {
  img <- vm_image(img, "img")
  offset <- vm_int(offset, "offset")
  d <- dim(img)
  res <- .C(routine, as.integer(img), d[2], d[1], d[3], offset,
            result = integer(length(img)), PACKAGE = "Vellumar")
  vm_new_image(res$result, d[1], d[2], d[3])
}

#' Homogeneity and difference edge operators
#'
#' Edge strength from each pixel's 3 x 3 neighbourhood, channel by channel:
#'
#' * `img_homogeneity()`: the largest absolute difference between the pixel
#'   and any of its eight neighbours.
#' * `img_difference_edges()`: the largest absolute difference between
#'   opposite neighbours (above and below, left and right, and the two
#'   diagonals); the pixel itself does not take part.
#'
#' A neighbour outside the image takes the pixel's own value. `offset` is
#' added to every result, which is then limited to 255 from above (not from
#' below: a negative offset can give negative samples).
#'
#' Unlike [img_canny()] and [img_marr()] these return strengths, high on
#' edges; [img_threshold()] turns them into a map, and [img_negative()]
#' into dark edges on white.
#'
#' @inheritParams img_canny
#' @param offset Whole number added to every result.
#' @return A new image of the same size.
#' @family edge detectors
#' @examples
#' img <- matrix(0L, 7, 7)
#' img[4, 4] <- 200L
#' img <- as_image(img)
#' img_homogeneity(img)
#' img_difference_edges(img)
#' img |> img_homogeneity() |> img_threshold(100) |> img_negative()
#' @export
img_homogeneity <- function(img, offset = 0) {
  vm_edge_operator("homogeneityEdgeDetection", img, offset)
}

#' @rdname img_homogeneity
#' @export
img_difference_edges <- function(img, offset = 0) {
  vm_edge_operator("differenceEdgeDetection", img, offset)
}
