# Draws the bundled sample picture, a small synthetic landscape with
# gradients, flat regions, sharp edges and some texture, and saves it as
# sample.jpg next to this script with the package's own JPEG writer.
#
#   Rscript inst/extdata/make-sample.R [output.jpg]
#
# The drawing is deterministic (fixed seed), so the file can be remade.
library(Vellumar)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else "inst/extdata/sample.jpg"

h <- 192L; w <- 256L
set.seed(20261220)
y <- matrix(rep(seq_len(h) - 1, w), h)             # row, 0 at the top
x <- matrix(rep(seq_len(w) - 1, each = h), h)      # column
r <- g <- b <- matrix(0, h, w)
paint <- function(mask, cr, cg, cb) {
  r[mask] <<- if (length(cr) == 1) cr else cr[mask]
  g[mask] <<- if (length(cg) == 1) cg else cg[mask]
  b[mask] <<- if (length(cb) == 1) cb else cb[mask]
}

# Sky: a vertical gradient from deep blue to pale haze.
t <- y / (h - 1)
paint(y >= 0, 40 + 150 * t, 80 + 140 * t, 200 + 40 * t)

# Sun with a soft halo.
dist <- sqrt((x - 200)^2 + (y - 40)^2)
halo <- pmax(0, 1 - (dist - 18) / 30)
paint(dist < 48, r + (255 - r) * halo, g + (230 - g) * halo, b + (150 - b) * halo)
paint(dist < 18, 255, 220, 60)

# Two mountain ridges, the far one bluish, the near one darker green.
far <- 95 - 35 * abs(sin(x / 40)) - 10 * sin(x / 9)
paint(y > far, 110, 120, 160)
near <- 120 - 22 * abs(cos(x / 55 + 1)) - 6 * sin(x / 6)
paint(y > near, 60, 110, 60)

# Meadow with grassy noise, and a lake with horizontal ripples.
meadow <- y > 140
grass <- matrix(stats::runif(h * w, -28, 28), h)
paint(meadow, 70 + grass, 150 + grass, 50 + grass / 2)
lake <- ((x - 70) / 55)^2 + ((y - 165) / 18)^2 < 1
ripple <- 20 * sin(y * 1.7 + x / 15)
paint(lake, 40 + ripple / 2, 90 + ripple, 170 + ripple)

# A house: red walls, a dark triangular roof, a door and two windows.
walls <- x >= 160 & x < 220 & y >= 118 & y < 160
paint(walls, 190, 40, 35)
roof <- y >= 92 & y < 118 & abs(x - 190) < (y - 92) * 36 / 26
paint(roof, 70, 40, 30)
paint(x >= 184 & x < 196 & y >= 138 & y < 160, 90, 55, 25)
paint((x >= 166 & x < 178 | x >= 202 & x < 214) & y >= 126 & y < 138, 250, 240, 170)

# A checkered path from the door, and a white fence.
path <- y >= 160 & abs(x - 190 + (y - 160) * 0.8) < 6 + (y - 160) * 0.3
paint(path, ifelse((x %/% 4 + y %/% 4) %% 2 == 0, 200, 150), 180, 140)
fence <- y >= 146 & y < 160 & x < 150 & (x %% 10 < 3 | y %in% c(149L, 155L))
paint(fence, 245, 245, 245)

# A scatter of flowers: small bright disks.
for (i in 1:25) {
  cx <- stats::runif(1, 5, 150); cy <- stats::runif(1, 175, 190)
  col <- list(c(250, 90, 160), c(255, 255, 255), c(250, 200, 40))[[1 + i %% 3]]
  paint((x - cx)^2 + (y - cy)^2 < 4, col[1], col[2], col[3])
}

clip <- function(m) pmin(pmax(round(m), 0), 255)
img <- as_image(array(c(clip(r), clip(g), clip(b)), c(h, w, 3)), scale = FALSE)
write_image(img, out)
cat("wrote", out, "\n")
