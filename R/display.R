# Looking at results: several images side by side, and an edge map drawn
# over the picture it came from.

#' Show several images side by side
#'
#' Draws each image with its [plot()][plot.vellumar_image] method in a grid
#' of panels and restores the graphics settings afterwards, so a pipeline's
#' stages or several detectors can be compared at a glance.
#'
#' @param ... Images, or one list of images. Names become titles.
#' @param titles Titles, one per image (default: the names, if any).
#' @param ncol Number of columns (default: about the square root of the
#'   number of images, at most 4 per row).
#' @return The images as a list, invisibly.
#' @family display
#' @examples
#' ramp <- as_image(matrix(rep(0:63 * 4, 48), 48, byrow = TRUE))
#' img_show(original = ramp, negative = img_negative(ramp),
#'          threshold = img_threshold(ramp, 128))
#' @export
img_show <- function(..., titles = NULL, ncol = NULL) {
  imgs <- list(...)
  if (length(imgs) == 1L && is.list(imgs[[1]]) && !inherits(imgs[[1]], "vellumar_image")) {
    imgs <- imgs[[1]]
  }
  n <- length(imgs)
  if (n == 0L) vm_abort("`img_show()` needs at least one image.")
  nm <- names(imgs)
  imgs <- lapply(seq_len(n), function(i) vm_image(imgs[[i]], sprintf("image %d", i)))
  if (is.null(titles)) {
    titles <- if (is.null(nm)) rep("", n) else nm
  } else if (!is.character(titles) || length(titles) != n) {
    vm_abort(sprintf("`titles` must be a character vector with one title per image (%d).", n))
  }
  titles[is.na(titles)] <- ""
  ncol <- if (is.null(ncol)) min(n, 4L, ceiling(sqrt(n))) else vm_int(ncol, "ncol", 1L, n)
  nrow <- ceiling(n / ncol)
  op <- graphics::par(mfrow = c(nrow, ncol))
  on.exit(graphics::par(op))
  for (i in seq_len(n)) plot(imgs[[i]], main = if (nzchar(titles[i])) titles[i] else NULL)
  names(imgs) <- nm
  invisible(imgs)
}

#' Draw an edge map over its picture
#'
#' Returns a colour copy of `img` in which every edge pixel of `edges` is
#' painted in `colour`. The edge detectors return maps with 0 on edges and
#' 255 elsewhere; `edge` names the value that marks an edge. A pixel is an
#' edge when any channel of `edges` holds that value.
#'
#' @param img The picture (grey or colour).
#' @param edges An edge map with the same rows and columns as `img`.
#' @param colour Any colour R knows (a name such as `"red"` or `"#00FF00"`).
#' @param edge The sample value marking an edge pixel in `edges`.
#' @return A new three-channel image; plot it with [plot()].
#' @family display
#' @examples
#' img <- as_image(matrix(rep(c(40L, 200L), each = 32), 16, 4 * 16))
#' edges <- img_threshold(img, 128)   # stands in for a detector's map
#' over <- img_overlay(img, edges, colour = "green")
#' plot(over)
#' @export
img_overlay <- function(img, edges, colour = "red", edge = 0L) {
  img <- vm_image(img, "img")
  edges <- vm_image(edges, "edges")
  edge <- vm_int(edge, "edge")
  di <- dim(img); de <- dim(edges)
  if (!identical(di[1:2], de[1:2])) {
    vm_abort(sprintf("`img` is %d x %d pixels but `edges` is %d x %d; they must match.",
                     di[1], di[2], de[1], de[2]), "size")
  }
  if (!(di[3] %in% c(1L, 3L))) {
    vm_abort(sprintf("`img` must have 1 or 3 channels, not %d.", di[3]), "depth")
  }
  rgb <- tryCatch(grDevices::col2rgb(colour)[, 1],
                  error = function(e) NULL)
  if (is.null(rgb) || length(colour) != 1L || is.na(colour)) {
    vm_abort("`colour` must be one colour name or \"#RRGGBB\" code.")
  }
  v <- unclass(img)
  if (di[3] == 1L) v <- array(rep(as.vector(v), 3L), c(di[1:2], 3L))
  plane <- di[1] * di[2]
  hit <- which(rowSums(matrix(unclass(edges) == edge, plane, de[3])) > 0)
  for (k in 1:3) v[hit + plane * (k - 1L)] <- as.integer(rgb[k])
  vm_new_image(v, di[1], di[2], 3L)
}
