# Argument checks shared by every family. Each raises an error of class
# c("vellumar_error_<kind>", "vellumar_error") whose message names the
# argument, before anything reaches compiled code.

vm_abort <- function(message, kind = "argument", call = NULL) {
  cond <- structure(
    class = c(paste0("vellumar_error_", kind), "vellumar_error", "error", "condition"),
    list(message = message, call = call)
  )
  stop(cond)
}

vm_is_whole <- function(x) is.numeric(x) && all(is.finite(x)) && all(x == trunc(x))

# A single whole number within [min, max], returned as integer.
vm_int <- function(x, arg, min = -.Machine$integer.max, max = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    vm_abort(sprintf("`%s` must be a single number, not %s.", arg, vm_describe(x)))
  }
  if (!vm_is_whole(x)) vm_abort(sprintf("`%s` must be a whole number, not %s.", arg, format(x)))
  if (x < min || x > max) {
    vm_abort(sprintf("`%s` must be between %s and %s, not %s.", arg, format(min), format(max), format(x)))
  }
  as.integer(x)
}

# A single finite real within [min, max], returned as double.
vm_num <- function(x, arg, min = -Inf, max = Inf, finite = TRUE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    vm_abort(sprintf("`%s` must be a single number, not %s.", arg, vm_describe(x)))
  }
  if (finite && !is.finite(x)) vm_abort(sprintf("`%s` must be finite, not %s.", arg, format(x)))
  if (x < min || x > max) {
    vm_abort(sprintf("`%s` must be between %s and %s, not %s.", arg, format(min), format(max), format(x)))
  }
  as.double(x)
}

vm_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    vm_abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, vm_describe(x)))
  }
  x
}

# One of a set of names.
vm_choice <- function(x, arg, choices) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices)) {
    vm_abort(sprintf("`%s` must be one of %s.", arg, paste0('"', choices, '"', collapse = ", ")))
  }
  x
}

vm_describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  if (is.na(x)) return("NA")
  sprintf("a %s (%s)", typeof(x), format(x))
}

# Checks an image argument and returns it as a vellumar_image. `range`
# demands samples in 0..255; `depth` restricts the channel count.
vm_image <- function(x, arg = "img", range = FALSE, depth = NULL) {
  if (!inherits(x, "vellumar_image")) {
    x <- tryCatch(as_image(x), vellumar_error = function(e) {
      vm_abort(sprintf("`%s` is not an image: %s", arg, conditionMessage(e)), "image")
    })
  }
  if (range && length(x) > 0L) {
    r <- range(unclass(x))
    if (r[1] < 0L || r[2] > 255L) {
      vm_abort(sprintf("`%s` has samples outside 0..255 (from %d to %d).", arg, r[1], r[2]), "range")
    }
  }
  if (!is.null(depth) && !(dim(x)[3] %in% depth)) {
    vm_abort(sprintf("`%s` must have %s channel(s), not %d.", arg,
                     paste(depth, collapse = " or "), dim(x)[3]), "depth")
  }
  x
}

# Turns a status flag into an error.
vm_status <- function(status, what) {
  if (!identical(as.integer(status), 1L)) vm_abort(what, "failure")
  invisible(TRUE)
}
