#' Vellumar: exact image processing on integer arrays
#'
#' An image is an integer array of rows x columns x channels (H x W x D)
#' with samples 0 to 255, wrapped in the class `vellumar_image`. Row 1 is
#' the top of the picture and column 1 its left edge; rows vary fastest in
#' memory, as in every R array. Grey images have one channel, colour images
#' three (red, green, blue).
#'
#' Every function takes the image first and returns a new image, so calls
#' chain with `|>`. Arguments are checked in R before any compiled code
#' runs; a bad argument raises an error of class `vellumar_error`.
#'
#' @keywords internal
#' @useDynLib Vellumar
"_PACKAGE"
