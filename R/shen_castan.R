# The Shen-Castan edge detector.

#' Shen-Castan edge detector
#'
#' Detects edges with the method of Shen and Castan. Every channel is
#' padded by periodic extension (27 samples on every side, so the picture
#' wraps around at its borders) and smoothed with the recursive infinite
#' symmetric exponential filter, first down the columns and then along the
#' rows. Where the smoothed picture exceeds the original the binary
#' Laplacian image is 1, elsewhere 0; pixels at which it changes from 1 to
#' 0 in the direction in which the smoothed picture rises are edge
#' candidates. Each candidate is valued by an adaptive gradient: over a
#' `window` x `window` neighbourhood (in every channel), the mean of the
#' smoothed picture where the binary image is 0 minus its mean where it is
#' 1.
#'
#' Two thresholds come from a histogram of the candidate values: the high
#' one is set so that about a fraction `ratio` of all samples of the padded
#' picture lie above it (most samples are not candidates, so small ratios
#' keep only the strongest edges), and the low one is half the high one.
#' Candidates above the high threshold start edges; with `hysteresis` an
#' edge then grows through every 8-connected candidate and keeps those
#' above the low threshold, without it only candidates above the high
#' threshold are kept. A `thin` factor of 2 or more thins the grown chains:
#' a pixel from which the growth went on survives only at a distance from
#' its start that is a multiple of `thin`; the ends of chains always stay.
#'
#' The result is an edge map of the same size as `img`: 0 on edge pixels
#' and 255 elsewhere; the last row and the first column are always 255.
#' Invert it with [img_negative()] or draw it over the picture with
#' [img_and()].
#'
#' The detector keeps its settings and working state in process-wide
#' variables of the compiled library, so it is not reentrant: never run two
#' detections at the same time in one R process (separate processes, such
#' as the workers of [img_batch()], are fine).
#'
#' @param img An image (see [as_image()]).
#' @param b Smoothing factor, strictly between 0 and 1: near 0 smooths
#'   little (0 would leave the picture as it is), near 1 strongly.
#' @param thin Thinning factor, a whole number of at least 0; 0 and 1 keep
#'   every edge pixel.
#' @param window Width of the adaptive-gradient window, a whole number from
#'   1 to 51 (even widths act like the odd width below them).
#' @param ratio Fraction of the samples the high threshold aims to leave
#'   above it, in (0, 1]; smaller values give fewer, stronger edges.
#' @param hysteresis `TRUE` to grow edges from the strong candidates through
#'   the weaker connected ones, `FALSE` to keep the strong ones only.
#' @return A new image: 0 on edges, 255 elsewhere.
#' @family edge detectors
#' @examples
#' img <- matrix(40L, 48, 48)
#' img[13:36, 13:36] <- 200L
#' img <- as_image(img)
#' edges <- img_shen_castan(img)
#' edges
#' img_negative(edges)                       # white edges on black
#' img |> img_shen_castan(b = 0.7, window = 5, hysteresis = FALSE)
#' @export
img_shen_castan <- function(img, b = 0.9, thin = 0, window = 7, ratio = 0.02,
                            hysteresis = TRUE) {
  img <- vm_image(img, "img")
  b <- vm_num(b, "b", 0, 1)
  if (b <= 0 || b >= 1) vm_abort(sprintf("`b` must lie strictly between 0 and 1, not %s.", format(b)))
  thin <- vm_int(thin, "thin", 0)
  window <- vm_int(window, "window", 1, 51)
  ratio <- vm_num(ratio, "ratio", 0, 1)
  if (ratio <= 0) vm_abort(sprintf("`ratio` must be greater than 0, not %s.", format(ratio)))
  hysteresis <- vm_flag(hysteresis, "hysteresis")
  d <- dim(img)
  if (any(d == 0L)) return(img)
  res <- .C("shen_castan", img = as.integer(img), d[2], d[1], d[3], b, thin, window, ratio,
            as.integer(hysteresis), PACKAGE = "Vellumar")
  out <- vm_new_image(res$img, d[1], d[2], d[3])
  # The edge map's last row is always 255; anything else means the
  # detector ran out of memory and left the picture as it was.
  if (any(unclass(out)[d[1], , ] != 255L)) {
    vm_abort("not enough memory for the Shen-Castan detector.", "failure")
  }
  out
}
