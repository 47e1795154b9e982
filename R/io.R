# Reading and writing JPEG and TIFF files.

vm_path <- function(path, arg = "path") {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    vm_abort(sprintf("`%s` must be a single file name, not %s.", arg, vm_describe(path)))
  }
  enc2native(path.expand(path))
}

# "jpeg", "tiff" or NA from the first bytes of a file.
vm_signature <- function(path) {
  con <- tryCatch(file(path, "rb"), error = function(e) NULL, warning = function(w) NULL)
  if (is.null(con)) return(NULL)
  on.exit(close(con))
  b <- readBin(con, "raw", 4L)
  if (length(b) >= 3L && identical(b[1:3], as.raw(c(0xFF, 0xD8, 0xFF)))) return("jpeg")
  if (length(b) == 4L) {
    tiff <- list(c(0x49, 0x49, 0x2A, 0x00), c(0x4D, 0x4D, 0x00, 0x2A),   # classic
                 c(0x49, 0x49, 0x2B, 0x00), c(0x4D, 0x4D, 0x00, 0x2B))   # BigTIFF
    for (s in tiff) if (identical(b, as.raw(s))) return("tiff")
  }
  NA_character_
}

#' Read a JPEG or TIFF file
#'
#' Reads a picture into a `vellumar_image`. The format is told by the
#' file's first bytes, not by its name. Row 1 of the result is the top of
#' the picture.
#'
#' * JPEG: any file libjpeg decodes. A grey file gives 1 channel, a colour
#'   file 3 (red, green, blue), an Adobe CMYK file 4 (C, M, Y, K as stored).
#'   libjpeg prints a warning for damaged but decodable data and fills in
#'   what is missing.
#' * TIFF: any file libtiff converts to RGBA, always as 3 channels (alpha
#'   is dropped, a grey file gives three equal channels). Only the first
#'   image of a multi-image file is read.
#'
#' @param path File name (`~` is expanded).
#' @return A `vellumar_image` with samples 0..255.
#' @seealso [write_image()]
#' @examples
#' img <- read_image(system.file("extdata", "sample.jpg", package = "Vellumar"))
#' img
#' dim(img)
#' @export
read_image <- function(path) {
  path <- vm_path(path)
  if (!file.exists(path)) vm_abort(sprintf("file '%s' does not exist.", path), "file")
  if (dir.exists(path)) vm_abort(sprintf("'%s' is a folder, not a file.", path), "file")
  format <- vm_signature(path)
  if (is.null(format) || file.access(path, 4L) != 0L) {
    vm_abort(sprintf("file '%s' cannot be read (permission denied or not a regular file).", path), "file")
  }
  if (is.na(format)) {
    vm_abort(sprintf("file '%s' is neither a JPEG nor a TIFF file.", path), "format")
  }
  routines <- if (format == "jpeg") c("read_jpg_img_info", "read_jpg_img") else
    c("read_tiff_img_info", "read_tiff_img")
  label <- toupper(format)
  info <- .C(routines[1], path, w = integer(1), h = integer(1), d = integer(1),
             status = integer(1), PACKAGE = "Vellumar")
  vm_status(info$status, sprintf("could not read the header of %s file '%s' (damaged, unsupported or too large).",
                                 label, path))
  n <- as.double(info$w) * info$h * info$d
  if (n > .Machine$integer.max) {
    vm_abort(sprintf("%s file '%s' is too large: %d x %d x %d samples do not fit in one R vector.",
                     label, path, info$w, info$h, info$d), "size")
  }
  res <- .C(routines[2], path, img = integer(n), status = integer(1), PACKAGE = "Vellumar")
  vm_status(res$status, sprintf("could not decode %s file '%s' (damaged or unsupported).", label, path))
  vm_new_image(res$img, info$h, info$w, info$d)
}

#' Write a JPEG or TIFF file
#'
#' Writes an image with 1 channel (grey) or 3 channels (red, green, blue).
#' JPEG files are baseline JPEG at libjpeg's default quality (75), so the
#' samples read back are close to, not equal to, those written. TIFF files
#' hold one Deflate-compressed strip of 8-bit samples and read back exactly
#' (as 3 channels).
#'
#' The file is first written under a temporary name in the target folder
#' and renamed into place only when writing succeeded, so a failure never
#' destroys an existing file or leaves a truncated one.
#'
#' @param img An image with samples 0..255 and 1 or 3 channels.
#' @param path File name (`~` is expanded). The folder must exist.
#' @param format `"jpeg"` or `"tiff"`; by default taken from the extension
#'   of `path` (`.jpg`, `.jpeg`, `.jpe`, `.jfif`, `.tif`, `.tiff`, in any
#'   case).
#' @return `path` (expanded), invisibly.
#' @seealso [read_image()]
#' @examples
#' img <- read_image(system.file("extdata", "sample.jpg", package = "Vellumar"))
#' out <- tempfile(fileext = ".tif")
#' write_image(img, out)
#' identical(unclass(read_image(out)), unclass(img))
#' grey <- as_image(matrix(seq(0, 255, length.out = 64 * 48), 48))
#' write_image(grey, tempfile(fileext = ".jpg"))
#' @export
write_image <- function(img, path, format = NULL) {
  img <- vm_image(img, "img")
  path <- vm_path(path)
  if (is.null(format)) {
    base <- basename(path)
    ext <- if (grepl(".", base, fixed = TRUE)) tolower(sub("^.*\\.", "", base)) else ""
    format <- if (ext %in% c("jpg", "jpeg", "jpe", "jfif")) "jpeg" else if (ext %in% c("tif", "tiff")) "tiff" else
      vm_abort(sprintf("cannot tell the format of '%s' from its extension; give `format` (\"jpeg\" or \"tiff\").",
                       path), "format")
  } else {
    format <- vm_choice(format, "format", c("jpeg", "tiff"))
  }
  d <- dim(img)
  if (d[1] == 0L || d[2] == 0L) {
    vm_abort(sprintf("`img` has no pixels (%d x %d); there is nothing to write.", d[2], d[1]), "size")
  }
  if (!(d[3] %in% c(1L, 3L))) {
    vm_abort(sprintf("`img` has %d channels, but %s files are written from grey (1 channel) or RGB (3 channels) images.",
                     d[3], toupper(format)), "depth")
  }
  if (format == "jpeg" && (d[1] > 65500L || d[2] > 65500L)) {
    vm_abort(sprintf("`img` is %d x %d, but JPEG files are at most 65500 pixels wide and high.", d[2], d[1]), "size")
  }
  r <- range(unclass(img))
  if (r[1] < 0L || r[2] > 255L) {
    vm_abort(sprintf("`img` has samples outside 0..255 (from %d to %d), which an 8-bit file cannot hold; clip or rescale them first.",
                     r[1], r[2]), "range")
  }
  folder <- dirname(path)
  if (!dir.exists(folder)) vm_abort(sprintf("folder '%s' does not exist.", folder), "file")
  if (dir.exists(path)) vm_abort(sprintf("'%s' is a folder, not a file.", path), "file")

  tmp <- tempfile(".vellumar-", tmpdir = folder, fileext = paste0(".", format))
  on.exit(if (file.exists(tmp)) unlink(tmp), add = TRUE)
  routine <- if (format == "jpeg") "write_jpg_img" else "write_tiff_img"
  res <- .C(routine, enc2native(tmp), as.integer(img), d[2], d[1], d[3], status = integer(1),
            PACKAGE = "Vellumar")
  vm_status(res$status, sprintf("could not write %s file '%s' (is the folder writable, the disk full?).",
                                toupper(format), path))
  if (!suppressWarnings(file.rename(tmp, path))) {
    vm_abort(sprintf("could not replace '%s' with the new file.", path), "failure")
  }
  invisible(path)
}
