# Vellumar demo: reads the bundled sample picture, runs a few operations
# and writes each result as a picture file into the folder given as the
# first argument (by default a folder in the session's temporary
# directory), printing a summary line per result.
#
#   Rscript demo.R OUTPUT-FOLDER
library(Vellumar)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else file.path(tempdir(), "vellumar-demo")
dir.create(out, recursive = TRUE, showWarnings = FALSE)

src <- system.file("extdata", "sample.jpg", package = "Vellumar")
img <- read_image(src)
cat(sprintf("read %s: %d x %d pixels, %d channels\n", basename(src), dim(img)[2], dim(img)[1], dim(img)[3]))

# A grey version, for the operations that work on one channel.
grey <- as_image(array(as.integer(round(apply(unclass(img), c(1, 2), mean))), c(dim(img)[1:2], 1L)))

results <- list(
  original = img,
  grey = grey,
  negative = img_negative(img),
  gamma_2 = img_gamma(img, 2),
  threshold_128 = img_threshold(grey, 128),
  stretched = img_stretch(img, 64, 192)
)

# Operations from other families, run when this build of the package has
# them; a failure is reported and the demo goes on.
optional <- list(
  median_5 = function() img_median(img, 5),
  sharpened = function() img_convolve(img, matrix(c(0, -1, 0, -1, 5, -1, 0, -1, 0), 3)),
  dilated = function() img_dilate(img_threshold(grey, 128)),
  rotated_30 = function() img_rotate(img, 30),
  half_size = function() img_scale(img, 0.5),
  canny = function() img_canny(grey),
  shen_castan = function() img_shen_castan(grey),
  kmeans_4 = function() img_kmeans(img, 4)
)
needs <- c(median_5 = "img_median", sharpened = "img_convolve", dilated = "img_dilate",
           rotated_30 = "img_rotate", half_size = "img_scale", canny = "img_canny",
           shen_castan = "img_shen_castan", kmeans_4 = "img_kmeans")
for (n in names(optional)) {
  if (!exists(needs[[n]], mode = "function")) next
  res <- tryCatch(optional[[n]](), error = function(e) {
    cat(sprintf("%-14s skipped: %s\n", n, conditionMessage(e)))
    NULL
  })
  if (inherits(res, "vellumar_image")) results[[n]] <- res
}

# Results are written as JPEG (the original also as a lossless TIFF);
# results that are not 1- or 3-channel 0..255 images are clipped to the
# first channel so that they can still be looked at.
viewable <- function(x) {
  a <- unclass(x)
  if (!(dim(a)[3] %in% c(1L, 3L))) a <- a[, , 1, drop = FALSE]
  as_image(array(pmin(pmax(a, 0L), 255L), dim(a)))
}
write_image(img, file.path(out, "original.tif"))
for (n in names(results)) {
  x <- unclass(results[[n]])
  file <- write_image(viewable(results[[n]]), file.path(out, paste0(n, ".jpg")))
  cat(sprintf("%-14s %4d x %4d x %d  min %3d  max %3d  mean %7.2f  -> %s\n", n,
              dim(x)[2], dim(x)[1], dim(x)[3], min(x), max(x), mean(x), basename(file)))
}
# One contact sheet of every result, for a quick look.
sheet <- file.path(out, "overview.png")
if (capabilities("png") || capabilities("cairo")) {
  grDevices::png(sheet, width = 4 * 300, height = ceiling(length(results) / 4) * 250,
                 type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
  img_show(lapply(results, viewable), ncol = 4)
  grDevices::dev.off()
  cat("contact sheet:", normalizePath(sheet), "\n")
}
cat(sprintf("%d results written to %s\n", length(results), normalizePath(out)))
