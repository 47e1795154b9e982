# Vellumar demo: builds a picture in memory, runs a few operations and
# prints a summary of each result.
library(Vellumar)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else file.path(tempdir(), "vellumar-demo")
dir.create(out, recursive = TRUE, showWarnings = FALSE)

h <- 96; w <- 128
yy <- matrix(rep(seq_len(h), w), h); xx <- matrix(rep(seq_len(w), each = h), h)
grey <- as_image(((xx * 2 + yy) %% 256))
results <- list(
  original = grey,
  negative = img_negative(grey),
  gamma_2 = img_gamma(grey, 2),
  threshold_128 = img_threshold(grey, 128),
  stretched = img_stretch(grey, 64, 192)
)
for (n in names(results)) {
  x <- unclass(results[[n]])
  cat(sprintf("%-14s %d x %d x %d  min %3d  max %3d  mean %7.2f\n", n,
              dim(x)[1], dim(x)[2], dim(x)[3], min(x), max(x), mean(x)))
}
saveRDS(results, file.path(out, "results.rds"))
cat("results written to", out, "\n")
