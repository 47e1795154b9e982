# Applying one pipeline to many files, in this process or on the workers of
# a parallel cluster. Every worker is a separate R process with the package
# loaded, so routines that keep process-wide state (the random generator,
# the Shen-Castan settings) never share a process. Each file is read,
# processed and written by one task that catches its own errors; results
# are written by write_image(), which renames a finished temporary file
# into place, so an interrupted run leaves no truncated output.

#' Process many image files
#'
#' Reads every file, applies `fun` (a function of one image that returns
#' an image, such as `img_negative` or `function(x) img_canny(x, 1.2)`)
#' and writes the result into `out_dir` under the input's name plus
#' `suffix`. A failure on one file (unreadable input, an error in `fun`, a
#' write error) is recorded and the other files go on; the failures are
#' reported in one warning at the end.
#'
#' With `workers > 1` the files are shared out among a local cluster of
#' that many R processes, started and stopped by this call; each loads the
#' package from the caller's library paths. A cluster made with
#' [parallel::makeCluster()] can be given instead (its workers may run on
#' other machines, which then need the package installed and the same
#' paths to the files and to `out_dir`); it is left running. With a
#' progress bar the files go out in rounds of one per worker, so the bar
#' moves as each round ends.
#'
#' @param files Image files and/or folders; a folder stands for its files
#'   whose names match `pattern`.
#' @param fun A function taking an image first and returning an image.
#' @param out_dir Folder for the results (created if needed).
#' @param ... Further arguments passed to `fun`.
#' @param workers Number of local worker processes (1 runs in this
#'   process).
#' @param cluster A cluster from the `parallel` package to use instead of
#'   `workers`.
#' @param progress Show a text progress bar on the error stream.
#' @param suffix Text added to each output name before its extension.
#' @param format `"jpeg"` or `"tiff"` for every output, or `NULL` to keep
#'   each input's file type.
#' @param pattern Regular expression (ignoring case) choosing the files of
#'   a folder.
#' @return Invisibly, a data frame with one row per file: `file`,
#'   `output`, `status` (`"ok"` or `"error"`) and `error` (the message, or
#'   `NA`).
#' @family batch processing
#' @examples
#' dir <- file.path(tempdir(), "batch-example")
#' dir.create(dir, showWarnings = FALSE)
#' ramp <- as_image(matrix(rep(0:63 * 4, 48), 48, byrow = TRUE))
#' write_image(ramp, file.path(dir, "ramp.jpg"))
#' res <- img_batch(dir, img_negative, file.path(dir, "out"), suffix = "-neg")
#' res
#' \donttest{
#' # the same on two worker processes, with a parameter for the pipeline
#' img_batch(dir, img_threshold, file.path(dir, "out"), level = 128,
#'           workers = 2, suffix = "-bw")
#' }
#' @export
img_batch <- function(files, fun, out_dir, ..., workers = 1L, cluster = NULL,
                      progress = interactive(), suffix = "", format = NULL,
                      pattern = "\\.(jpe?g|tiff?)$") {
  fun <- tryCatch(match.fun(fun), error = function(e) NULL)
  if (!is.function(fun)) {
    vm_abort("`fun` must be a function (or the name of one) that takes an image and returns an image.")
  }
  if (!is.character(out_dir) || length(out_dir) != 1L || is.na(out_dir) || !nzchar(out_dir)) {
    vm_abort("`out_dir` must be one folder name.")
  }
  if (!is.character(suffix) || length(suffix) != 1L || is.na(suffix) || grepl("[/\\\\]", suffix)) {
    vm_abort("`suffix` must be one string without path separators.")
  }
  if (!is.null(format)) format <- vm_choice(format, "format", c("jpeg", "tiff"))
  if (!is.character(pattern) || length(pattern) != 1L || is.na(pattern)) {
    vm_abort("`pattern` must be one regular expression.")
  }
  inputs <- vm_batch_inputs(files, pattern)
  outputs <- vm_batch_outputs(inputs, out_dir, suffix, format)
  vm_batch_run(inputs, outputs, fun, list(...), format = format, workers = workers,
               cluster = cluster, progress = progress, out_dir = out_dir)
}

# Expands folders and checks the list of inputs.
vm_batch_inputs <- function(files, pattern) {
  if (!is.character(files) || length(files) == 0L || anyNA(files)) {
    vm_abort("`files` must be a character vector of image files or folders.")
  }
  out <- unlist(lapply(files, function(f) {
    if (dir.exists(f)) {
      sort(list.files(f, pattern = pattern, ignore.case = TRUE, full.names = TRUE))
    } else {
      f
    }
  }), use.names = FALSE)
  if (length(out) == 0L) {
    vm_abort(sprintf("no image files found in %s.", paste(files, collapse = ", ")))
  }
  out
}

# Result paths: the input's name plus the suffix, with the input's
# extension or the one of `format`.
vm_batch_outputs <- function(inputs, out_dir, suffix = "", format = NULL) {
  base <- basename(inputs)
  has_ext <- grepl("\\.[^.]+$", base)
  stem <- ifelse(has_ext, sub("\\.[^.]+$", "", base), base)
  ext <- if (is.null(format)) {
    ifelse(has_ext, sub("^.*(\\.[^.]+)$", "\\1", base), ".jpg")
  } else {
    c(jpeg = ".jpg", tiff = ".tif")[[format]]
  }
  file.path(out_dir, paste0(stem, suffix, ext))
}

# Runs the tasks; `outputs` are the result paths, one per input.
vm_batch_run <- function(inputs, outputs, fun, args, format = NULL, workers = 1L,
                         cluster = NULL, progress = FALSE, out_dir = NULL, warn = TRUE) {
  if (!is.function(fun)) vm_abort("`fun` must be a function.")
  workers <- vm_int(workers, "workers", 1L, 1024L)
  if (!is.null(cluster) && !inherits(cluster, "cluster")) {
    vm_abort("`cluster` must be a cluster from the parallel package, or NULL.")
  }
  progress <- vm_flag(progress, "progress")
  same <- duplicated(normalizePath(outputs, mustWork = FALSE))
  if (any(same)) {
    vm_abort(sprintf("several inputs would be written to the same output %s; use distinct names.",
                     outputs[which(same)[1]]))
  }
  for (d in unique(c(out_dir, dirname(outputs)))) {
    if (!dir.exists(d) && !dir.create(d, recursive = TRUE, showWarnings = FALSE)) {
      vm_abort(sprintf("the output folder %s could not be created.", d), "failure")
    }
  }
  n <- length(inputs)
  tasks <- lapply(seq_len(n), function(i) {
    list(input = normalizePath(inputs[i], mustWork = FALSE),
         output = normalizePath(outputs[i], mustWork = FALSE))
  })
  status <- rep("error", n)
  error <- rep(NA_character_, n)
  record <- function(idx, res) {
    for (k in seq_along(idx)) {
      status[idx[k]] <<- res[[k]]$status
      error[idx[k]] <<- res[[k]]$error
    }
  }
  bar <- NULL
  if (progress) {
    bar <- utils::txtProgressBar(min = 0, max = n, style = 3, file = stderr())
    on.exit(close(bar), add = TRUE)
  }
  tick <- function(done) if (!is.null(bar)) utils::setTxtProgressBar(bar, done)

  if (is.null(cluster) && workers == 1L) {
    for (i in seq_len(n)) {
      record(i, list(vm_batch_task(tasks[[i]], fun, args, format)))
      tick(i)
    }
  } else {
    cl <- cluster
    if (is.null(cl)) {
      cl <- vm_local_cluster(min(workers, n))
      on.exit(parallel::stopCluster(cl), add = TRUE)
    }
    vm_load_on_workers(cl)
    size <- if (progress) length(cl) else n
    rounds <- split(seq_len(n), ceiling(seq_len(n) / size))
    for (r in seq_along(rounds)) {
      idx <- rounds[[r]]
      res <- tryCatch(parallel::clusterApplyLB(cl, tasks[idx], vm_batch_task, fun, args, format),
                      error = function(e) e)
      if (inherits(res, "error")) {
        left <- unlist(rounds[r:length(rounds)], use.names = FALSE)
        error[left] <- paste("a worker failed:", conditionMessage(res))
        break
      }
      record(idx, res)
      tick(max(idx))
    }
  }
  result <- data.frame(file = inputs, output = outputs, status = status, error = error,
                       stringsAsFactors = FALSE)
  bad <- which(status != "ok")
  if (warn && length(bad) > 0L) {
    shown <- utils::head(bad, 5L)
    more <- if (length(bad) > 5L) sprintf("\n  ... and %d more", length(bad) - 5L) else ""
    warning(sprintf("%d of %d files failed:\n%s%s", length(bad), n,
                    paste0("  ", inputs[shown], ": ", error[shown], collapse = "\n"), more),
            call. = FALSE)
  }
  invisible(result)
}

# One file: read, apply, write. Never raises; returns the outcome.
vm_batch_task <- function(task, fun, args, format) {
  tryCatch({
    img <- read_image(task$input)
    out <- do.call(fun, c(list(img), args))
    if (!inherits(out, "vellumar_image")) {
      out <- tryCatch(as_image(out), error = function(e) {
        stop("the pipeline did not return an image: ", conditionMessage(e), call. = FALSE)
      })
    }
    write_image(out, task$output, format = format)
    list(status = "ok", error = NA_character_)
  }, error = function(e) list(status = "error", error = conditionMessage(e)))
}

# A local cluster whose workers look for packages where this process does.
vm_local_cluster <- function(n) {
  cl <- tryCatch(parallel::makePSOCKcluster(n), error = function(e) {
    vm_abort(sprintf("could not start %d worker process(es): %s", n, conditionMessage(e)), "cluster")
  })
  set_paths <- function(paths) invisible(.libPaths(paths))
  environment(set_paths) <- baseenv()
  tryCatch(parallel::clusterCall(cl, set_paths, .libPaths()), error = function(e) {
    parallel::stopCluster(cl)
    vm_abort(sprintf("the worker processes could not be set up: %s", conditionMessage(e)), "cluster")
  })
  cl
}

# Loads and attaches the package on every worker (so pipelines written as
# plain functions find the img_ functions), and reports any worker where it
# is missing.
vm_load_on_workers <- function(cl) {
  load <- function() {
    tryCatch({
      loadNamespace("Vellumar")
      if (!("package:Vellumar" %in% search())) attachNamespace("Vellumar")
      NA_character_
    }, error = function(e) conditionMessage(e))
  }
  environment(load) <- baseenv()
  res <- tryCatch(unlist(parallel::clusterCall(cl, load)), error = function(e) {
    vm_abort(sprintf("the workers could not be reached: %s", conditionMessage(e)), "cluster")
  })
  bad <- which(!is.na(res))
  if (length(bad) > 0L) {
    vm_abort(sprintf("the package could not be loaded on worker(s) %s: %s",
                     paste(bad, collapse = ", "), res[bad[1]]), "cluster")
  }
  invisible(TRUE)
}

