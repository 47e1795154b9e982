# Neighbourhood filters, noise and frequency-domain masks.

vm_matrix <- function(x, arg, what, whole = FALSE) {
  if (!is.matrix(x) || !is.numeric(x)) {
    vm_abort(sprintf("`%s` must be %s, not %s.", arg, what,
                     if (is.matrix(x)) paste("a", typeof(x), "matrix") else class(x)[1]))
  }
  if (nrow(x) < 1L || ncol(x) < 1L) vm_abort(sprintf("`%s` must have at least one row and one column.", arg))
  if (anyNA(x) || any(!is.finite(x))) vm_abort(sprintf("`%s` cannot contain NA, NaN or infinite values.", arg))
  if (whole && (!all(x == trunc(x)) || any(abs(x) > .Machine$integer.max))) {
    vm_abort(sprintf("`%s` must hold whole numbers that fit in an integer.", arg))
  }
  x
}

#' Correlate an image with a kernel
#'
#' Runs a real-valued kernel over every channel. The weight at kernel row
#' `l`, column `k` (1-based) multiplies the sample `l - 1 - nrow(kernel) %/% 2`
#' rows below and `k - 1 - ncol(kernel) %/% 2` columns right of the output
#' pixel, so the kernel origin is its centre for odd sizes and one past the
#' middle for even sizes. The kernel is not mirrored (a correlation; pass
#' the kernel rotated by 180 degrees for a true convolution) and not
#' normalised. Samples beyond the border repeat the edge sample.
#'
#' The running sum is truncated toward zero after every term, kernel
#' columns first and rows within them, so a 3 x 3 kernel of 1/9 over a flat
#' 100 gives 99. `offset` is then added and the result clipped to 0..255.
#'
#' @param img An image (see [as_image()]).
#' @param kernel A numeric matrix with no NA, NaN or infinite values.
#' @param offset Whole number added to every weighted sum before clipping.
#' @return A new image of the same size.
#' @family filters
#' @md
#' @examples
#' img <- as_image(matrix(c(0L, 0L, 255L, 255L), 2, 4))
#' img_convolve(img, matrix(1 / 9, 3, 3))
#' img_convolve(img, matrix(c(1, 0, -1), 1), offset = 128)
#' @export
img_convolve <- function(img, kernel, offset = 0) {
  img <- vm_image(img, "img")
  kernel <- vm_matrix(kernel, "kernel", "a numeric matrix")
  offset <- vm_int(offset, "offset")
  d <- dim(img)
  res <- .C("convolution", as.integer(img), d[2], d[1], d[3], as.double(kernel),
            ncol(kernel), nrow(kernel), offset, out = integer(length(img)), PACKAGE = "Vellumar")
  vm_new_image(res$out, d[1], d[2], d[3])
}

#' Pad an image with a border
#'
#' Places `img` in the middle of a larger image of `height` rows and
#' `width` columns filled with `value`. When the surplus is odd the extra
#' column goes to the right and the extra row to the bottom.
#'
#' @inheritParams img_convolve
#' @param width,height Size of the result, at least the size of `img`.
#' @param value Whole number for the border samples.
#' @return A new image of `height` x `width` x the channels of `img`.
#' @family filters
#' @md
#' @examples
#' img <- as_image(matrix(200L, 2, 4))
#' img_pad(img, width = 7, height = 4)
#' @export
img_pad <- function(img, width, height, value = 0) {
  img <- vm_image(img, "img")
  d <- dim(img)
  width <- vm_int(width, "width", d[2])
  height <- vm_int(height, "height", d[1])
  value <- vm_int(value, "value")
  if (prod(c(width, height, d[3])) > .Machine$integer.max) {
    vm_abort("the padded image would be too large.", "size")
  }
  res <- .C("padding", as.integer(img), d[2], d[1], d[3], width, height,
            out = rep.int(value, width * height * d[3]), PACKAGE = "Vellumar")
  vm_new_image(res$out, height, width, d[3])
}

vm_window <- function(routine, img, size) {
  img <- vm_image(img, "img")
  size <- vm_int(size, "size", 1)
  d <- dim(img)
  res <- .C(routine, as.integer(img), d[2], d[1], d[3], size, out = integer(length(img)),
            PACKAGE = "Vellumar")
  vm_new_image(res$out, d[1], d[2], d[3])
}

#' Median, maximum and minimum window filters
#'
#' Each pixel is replaced by one whole pixel chosen from the `size` x
#' `size` window around it, so a colour result only holds colours that
#' occur in the window. The window reaches `size %/% 2` rows up and columns
#' left (one more than down and right for an even `size`) and is cut off at
#' the border; nothing is padded.
#'
#' * `img_median()`: the vector median, the pixel with the smallest sum of
#'   absolute channel differences to all pixels of the window (for one
#'   channel, the ordinary median).
#' * `img_max_filter()`, `img_min_filter()`: the pixel with the largest or
#'   smallest sum of channels.
#'
#' Ties go to the first pixel when the window is read down its left-most
#' column, then down the next one.
#'
#' @inheritParams img_convolve
#' @param size Window side, a positive whole number.
#' @return A new image of the same size.
#' @family filters
#' @md
#' @examples
#' img <- as_image(matrix(c(10L, 40L, 20L, 30L, 255L, 0L), 2))
#' img_median(img, 3)
#' img |> img_max_filter(3)
#' img |> img_min_filter(2)
#' @export
img_median <- function(img, size = 3) vm_window("block_median_filter", img, size)

#' @rdname img_median
#' @export
img_max_filter <- function(img, size = 3) vm_window("maximum_filter", img, size)

#' @rdname img_median
#' @export
img_min_filter <- function(img, size = 3) vm_window("minimum_filter", img, size)

vm_morph <- function(routines, img, se, type) {
  img <- vm_image(img, "img")
  d <- dim(img)
  if (d[3] != 1L) {
    vm_abort(sprintf(paste0("`img` has %d channels, but morphology works on one channel: ",
                            "apply it to each channel in turn or take one channel first, ",
                            "for example `as_image(unclass(img)[, , 1])`."), d[3]), "depth")
  }
  se <- vm_matrix(se, "se", "an integer matrix", whole = TRUE)
  type <- vm_choice(type, "type", c("grey", "binary"))
  routine <- routines[[type]]
  res <- .C(routine, as.integer(img), d[2], d[1], as.integer(se), ncol(se), nrow(se),
            out = integer(length(img)), PACKAGE = "Vellumar")
  vm_new_image(res$out, d[1], d[2], 1L)
}

#' Dilation and erosion
#'
#' Morphology of a one-channel image with a structuring element `se`, an
#' integer matrix anchored at row `nrow(se) %/% 2 + 1` and column
#' `ncol(se) %/% 2 + 1`. Colour images are handled one channel at a time by
#' the caller.
#'
#' `type = "grey"`: the dilation is the maximum over the window of the
#' image plus the element, capped at 255; the erosion the minimum of the
#' image minus the element, at least 0. Only positions inside the image
#' count. With an element of zeros they are the window maximum and minimum.
#'
#' `type = "binary"`: the object is the black (0) pixels, the result is 0
#' for object and 255 for background. The dilation moves every black pixel
#' by the offset of every zero element; the erosion keeps a pixel black
#' only when the element, all of it inside the image, matches the image
#' value for value (so border pixels never survive a 3 x 3 element).
#'
#' For an element that is not symmetric about its anchor, the binary
#' dilation moves pixels by the element offsets while the grey dilation
#' reads the image at them, so the two shift in opposite directions.
#'
#' @param img A one-channel image.
#' @param se Structuring element, a matrix of whole numbers.
#' @param type `"grey"` or `"binary"`.
#' @return A new one-channel image of the same size.
#' @family filters
#' @md
#' @examples
#' img <- as_image(matrix(255L, 5, 5))
#' img[3, 3, 1] <- 0L
#' img_dilate(img, type = "binary")
#' img_erode(img_dilate(img, type = "binary"), type = "binary")
#' img_dilate(as_image(matrix(c(0L, 100L, 250L), 1)), se = matrix(10L, 1, 3))
#' @export
img_dilate <- function(img, se = matrix(0L, 3, 3), type = "grey") {
  vm_morph(list(grey = "grayScaleDilation", binary = "binaryDilation"), img, se, type)
}

#' @rdname img_dilate
#' @export
img_erode <- function(img, se = matrix(0L, 3, 3), type = "grey") {
  vm_morph(list(grey = "grayScaleErosion", binary = "binaryErosion"), img, se, type)
}

#' Add noise
#'
#' * `img_salt_pepper()` sets about `percent` per cent of the samples
#'   (every channel alike) to 255 or 0, half each.
#' * `img_gaussian_noise()` adds Gaussian noise of the given mean and
#'   variance (Box-Muller), truncated toward zero before it is added, and
#'   clips the result to 0..255.
#'
#' Both restart the library's random generator with seed 1, so the noise
#' depends only on the number of samples: the same call gives the same
#' result every time. This also resets the generator that the classifiers
#' draw from.
#'
#' @inheritParams img_convolve
#' @param percent Share of samples to replace, 0 to 100.
#' @param mean Mean of the noise (finite).
#' @param variance Variance of the noise, 0 or more.
#' @return A new image of the same size.
#' @family filters
#' @md
#' @examples
#' img <- as_image(matrix(128L, 8, 8))
#' img_salt_pepper(img, 20)
#' img |> img_gaussian_noise(mean = 0, variance = 100)
#' identical(img_gaussian_noise(img, 0, 100), img_gaussian_noise(img, 0, 100))
#' @export
img_salt_pepper <- function(img, percent) {
  img <- vm_image(img, "img")
  percent <- vm_num(percent, "percent", 0, 100)
  d <- dim(img)
  res <- .C("saltPepperNoise", img = as.integer(img), d[1], d[2], d[3], percent,
            PACKAGE = "Vellumar")
  vm_new_image(res$img, d[1], d[2], d[3])
}

#' @rdname img_salt_pepper
#' @export
img_gaussian_noise <- function(img, mean = 0, variance) {
  img <- vm_image(img, "img")
  mean <- vm_num(mean, "mean")
  variance <- vm_num(variance, "variance", 0)
  d <- dim(img)
  res <- .C("gaussianNoise", img = as.integer(img), d[1], d[2], d[3], mean, variance,
            PACKAGE = "Vellumar")
  vm_new_image(res$img, d[1], d[2], d[3])
}

vm_fft_args <- function(type, radius) {
  type <- vm_choice(type, "type", c("high_pass", "low_pass", "band_pass", "band_stop"))
  band <- type %in% c("band_pass", "band_stop")
  n <- if (band) 2L else 1L
  if (!is.numeric(radius) || length(radius) != n || anyNA(radius) || !vm_is_whole(radius) ||
      any(radius < 0) || any(radius > .Machine$integer.max)) {
    vm_abort(if (band) {
      sprintf("`radius` must be two whole numbers c(inner, outer), 0 or more, for type \"%s\".", type)
    } else {
      sprintf("`radius` must be a single whole number, 0 or more, for type \"%s\".", type)
    })
  }
  list(routine = switch(type, high_pass = "fft_highPass", low_pass = "fft_lowPass",
                        band_pass = "fft_bandPass", band_stop = "fft_bandStop"),
       radius = as.list(as.integer(radius)))
}

vm_fft_call <- function(spectrum, dims, args) {
  r <- args$radius
  res <- if (length(r) == 2L) {
    .C(args$routine, spectrum = as.complex(spectrum), dims[2], dims[1], dims[3], r[[1]], r[[2]],
       PACKAGE = "Vellumar")
  } else {
    .C(args$routine, spectrum = as.complex(spectrum), dims[2], dims[1], dims[3], r[[1]],
       PACKAGE = "Vellumar")
  }
  res$spectrum
}

#' Ideal frequency-domain masks
#'
#' `img_fft_mask()` zeroes elements of a complex spectrum (a matrix, or an
#' array of rows x columns x channels, every channel alike) by their
#' distance from the centre element at row `nrow %/% 2 + 1`, column
#' `ncol %/% 2 + 1` (1-based; row H/2 and column W/2 counted from 0). The
#' distance is `sqrt(dy^2 + dx^2)` rounded to single precision and then
#' truncated to a whole number. Zeroed elements become `0+0i`; the others
#' are left exactly as they were.
#'
#' | `type` | zeroed when |
#' |---|---|
#' | `"high_pass"` | distance <= `radius` |
#' | `"low_pass"` | distance >= `radius` |
#' | `"band_pass"` | distance <= `radius[1]` or >= `radius[2]` |
#' | `"band_stop"` | `radius[1]` <= distance <= `radius[2]` |
#'
#' The boundary ring is zeroed by both the high and the low pass of the
#' same radius (and by both band masks), so they are not complements.
#'
#' `img_fft_filter()` applies a mask to an image. For each channel it
#' (1) takes the 2-d transform with [stats::fft()]; (2) centres the
#' spectrum by moving the zero frequency to row `H %/% 2 + 1`, column
#' `W %/% 2 + 1`; (3) applies `img_fft_mask()`; (4) moves the spectrum back;
#' (5) transforms back with `fft(inverse = TRUE) / (H * W)`, keeps the real
#' part, rounds it to the nearest whole number and clips it to 0..255.
#'
#' @param spectrum A complex matrix or 3-d array, without NA.
#' @param img An image.
#' @param type One of `"high_pass"`, `"low_pass"`, `"band_pass"`,
#'   `"band_stop"`.
#' @param radius A whole number, 0 or more; for the band masks two of them,
#'   `c(inner, outer)`.
#' @return `img_fft_mask()`: the masked spectrum, with the dimensions of
#'   `spectrum`. `img_fft_filter()`: a new image of the same size.
#' @family filters
#' @md
#' @examples
#' freq <- matrix(1 + 1i, 5, 5)
#' img_fft_mask(freq, "low_pass", 2)
#' img_fft_mask(freq, "band_stop", c(1, 1))
#' img <- as_image(outer(1:16, 1:16, function(y, x) 128 + 100 * sin(x) * (y > 8)))
#' img_fft_filter(img, "low_pass", 4)
#' img_fft_filter(img, "band_stop", c(2, 5))
#' @export
img_fft_mask <- function(spectrum, type, radius) {
  if (!is.complex(spectrum) || is.null(dim(spectrum)) || !(length(dim(spectrum)) %in% 2:3)) {
    vm_abort("`spectrum` must be a complex matrix or 3-d array (rows x columns x channels).")
  }
  if (anyNA(spectrum)) vm_abort("`spectrum` cannot contain NA or NaN values.")
  args <- vm_fft_args(type, radius)
  d <- dim(spectrum)
  dims <- as.integer(c(d, 1L)[1:3])
  out <- vm_fft_call(spectrum, dims, args)
  attributes(out) <- attributes(spectrum)
  out
}

#' @rdname img_fft_mask
#' @export
img_fft_filter <- function(img, type, radius) {
  img <- vm_image(img, "img")
  args <- vm_fft_args(type, radius)
  d <- dim(img)
  h <- d[1]; w <- d[2]
  if (length(img) == 0L) return(img)
  rows <- (seq_len(h) - 1L - h %/% 2L) %% h + 1L  # centred row i holds frequency row rows[i]
  cols <- (seq_len(w) - 1L - w %/% 2L) %% w + 1L
  freq <- array(0i, d)
  for (ch in seq_len(d[3])) freq[, , ch] <- stats::fft(matrix(as.double(img[, , ch]), h, w))[rows, cols]
  freq <- array(vm_fft_call(freq, d, args), d)
  out <- array(0L, d)
  for (ch in seq_len(d[3])) {
    back <- matrix(0i, h, w)
    back[rows, cols] <- freq[, , ch]
    v <- round(Re(stats::fft(back, inverse = TRUE)) / (h * w))
    out[, , ch] <- as.integer(pmin(pmax(v, 0), 255))
  }
  vm_new_image(out, h, w, d[3])
}
