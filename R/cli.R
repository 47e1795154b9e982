# The command-line front end (the `vellumar` script in the package's exec
# folder). Every operation is an exported img_ function that takes the
# image first; its other formals become --options, typed after their
# defaults. vm_cli_main() returns the exit status: 0 on success, 1 when a
# file could not be processed, 2 for a usage error. Help goes to standard
# output, messages to the error stream.

# Exported img_ functions that are not one-image-in, one-image-out.
vm_cli_excluded <- c("img_show", "img_batch", "img_to_unit")

# Required parameters with these names are image files.
vm_cli_image_params <- c("other", "edges", "mask")

vm_cli_global <- c("out-dir", "workers", "suffix", "format", "progress")

vm_usage <- function(...) vm_abort(sprintf(...), "usage")

vm_cli_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  withCallingHandlers(
    tryCatch(vm_cli(as.character(args)), error = function(e) {
      message("vellumar: ", conditionMessage(e))
      if (inherits(e, c("vellumar_error_usage", "vellumar_error_argument"))) {
        message("Try 'vellumar --help'.")
        2L
      } else {
        1L
      }
    }),
    warning = function(w) {
      message("vellumar: warning: ", conditionMessage(w))
      invokeRestart("muffleWarning")
    })
}

# Operation names (hyphenated) mapped to function names.
vm_cli_operations <- function() {
  ns <- asNamespace("Vellumar")
  fns <- sort(grep("^img_", getNamespaceExports("Vellumar"), value = TRUE))
  fns <- setdiff(fns, vm_cli_excluded)
  fns <- fns[vapply(fns, function(f) {
    fn <- get(f, envir = ns)
    is.function(fn) && identical(names(formals(fn))[1], "img")
  }, logical(1))]
  names(fns) <- gsub("_", "-", sub("^img_", "", fns))
  fns
}

vm_cli <- function(args) {
  if (length(args) == 0L) vm_usage("no operation given.")
  first <- args[1]
  if (first %in% c("-h", "--help", "help")) {
    cat(vm_cli_help(), sep = "\n")
    return(0L)
  }
  if (first == "--version") {
    cat("vellumar", format(utils::packageVersion("Vellumar")), "\n")
    return(0L)
  }
  if (startsWith(first, "-")) vm_usage("unknown option %s before the operation.", first)
  ops <- vm_cli_operations()
  key <- gsub("_", "-", first)
  if (!(key %in% names(ops))) {
    near <- names(ops)[agrep(key, names(ops), max.distance = 0.2)]
    vm_usage("unknown operation '%s'%s.", first,
             if (length(near)) sprintf(" (did you mean %s?)", paste(near, collapse = ", ")) else "")
  }
  fname <- ops[[key]]
  fn <- get(fname, envir = asNamespace("Vellumar"))
  rest <- args[-1]
  if (any(rest %in% c("-h", "--help"))) {
    cat(vm_cli_op_help(key, fname, fn), sep = "\n")
    return(0L)
  }
  parsed <- vm_cli_parse(rest, key)
  params <- vm_cli_params(fn)
  opts <- parsed$options
  glob <- opts[names(opts) %in% vm_cli_global]
  given <- opts[!(names(opts) %in% vm_cli_global)]
  unknown <- setdiff(names(given), names(params))
  if (length(unknown)) {
    vm_usage("%s has no option --%s (see 'vellumar %s --help').", key,
             gsub("_", "-", unknown[1]), key)
  }
  missing <- setdiff(names(params)[vapply(params, function(p) p$required, logical(1))], names(given))
  if (length(missing)) {
    vm_usage("%s needs %s.", key, paste0("--", gsub("_", "-", missing), collapse = ", "))
  }
  values <- lapply(names(given), function(p) vm_cli_value(given[[p]], params[[p]], p))
  names(values) <- names(given)

  workers <- if (is.null(glob$workers)) 1L else {
    w <- suppressWarnings(as.numeric(glob$workers))
    if (is.na(w) || w < 1 || w != trunc(w) || w > 1024) {
      vm_usage("--workers must be a whole number from 1 to 1024, not '%s'.", glob$workers)
    }
    as.integer(w)
  }
  format <- glob$format
  if (!is.null(format)) {
    format <- tolower(format)
    if (format %in% c("jpg", "jpeg")) format <- "jpeg"
    if (format %in% c("tif", "tiff")) format <- "tiff"
    if (!(format %in% c("jpeg", "tiff"))) vm_usage("--format must be jpeg or tiff, not '%s'.", glob$format)
  }
  progress <- !is.null(glob$progress)
  pos <- parsed$positional

  # Image-valued parameters are read once here and sent with every task.
  for (p in names(values)) {
    if (identical(params[[p]]$type, "image")) values[[p]] <- read_image(values[[p]])
  }

  out_dir <- glob[["out-dir"]]
  if (!is.null(out_dir)) {
    if (length(pos) == 0L) vm_usage("no input files given.")
    suffix <- if (is.null(glob$suffix)) "" else glob$suffix
    if (grepl("[/\\\\]", suffix)) vm_usage("--suffix cannot contain path separators.")
    inputs <- vm_batch_inputs(pos, "\\.(jpe?g|tiff?)$")
    outputs <- vm_batch_outputs(inputs, out_dir, suffix, format)
  } else {
    if (!is.null(glob$suffix)) vm_usage("--suffix needs --out-dir.")
    if (length(pos) != 2L) {
      vm_usage("give one input and one output file, or inputs with --out-dir DIR (got %d file name(s)).",
               length(pos))
    }
    if (dir.exists(pos[2])) vm_usage("the output %s is a folder; use --out-dir %s.", pos[2], pos[2])
    inputs <- pos[1]
    outputs <- pos[2]
    workers <- 1L
  }
  res <- vm_batch_run(inputs, outputs, fn, values, format = format, workers = workers,
                      progress = progress, out_dir = out_dir, warn = FALSE)
  bad <- which(res$status != "ok")
  for (i in bad) message("vellumar: ", res$file[i], ": ", res$error[i])
  if (length(bad)) 1L else 0L
}

# Splits the words after the operation into file names and --options.
# Options take a value (`--sigma 1.2` or `--sigma=1.2`), except --progress.
vm_cli_parse <- function(words, op) {
  options <- list()
  positional <- character()
  i <- 1L
  only_files <- FALSE
  while (i <= length(words)) {
    w <- words[i]
    if (!only_files && w == "--") {
      only_files <- TRUE
    } else if (!only_files && startsWith(w, "--")) {
      name <- sub("^--", "", w)
      value <- NULL
      if (grepl("=", name, fixed = TRUE)) {
        value <- sub("^[^=]*=", "", name)
        name <- sub("=.*$", "", name)
      }
      key <- if (name %in% vm_cli_global) name else gsub("-", "_", name)
      if (!nzchar(name)) vm_usage("empty option name in '%s'.", w)
      if (key %in% names(options)) vm_usage("option --%s given twice.", name)
      if (name == "progress") {
        if (!is.null(value)) vm_usage("--progress takes no value.")
        value <- "TRUE"
      } else if (is.null(value)) {
        if (i == length(words)) vm_usage("option --%s needs a value.", name)
        i <- i + 1L
        value <- words[i]
      }
      options[[key]] <- value
    } else if (!only_files && grepl("^-[^0-9.]", w)) {
      vm_usage("unknown option '%s' (options start with --).", w)
    } else {
      positional <- c(positional, w)
    }
    i <- i + 1L
  }
  list(options = options, positional = positional)
}

# Describes each parameter of an operation from its formals: the type the
# default suggests ("number", "integer", "logical", "string", "choice",
# "image" or "value" when there is nothing to go by) and whether it is
# required.
vm_cli_params <- function(fn) {
  f <- formals(fn)
  f <- f[setdiff(names(f), c("img", "..."))]
  out <- lapply(names(f), function(p) {
    required <- identical(f[[p]], quote(expr = ))
    default <- if (required) NULL else tryCatch(eval(f[[p]], envir = asNamespace("Vellumar")),
                                                error = function(e) NULL)
    type <- if (required && p %in% vm_cli_image_params) "image"
      else if (is.logical(default) && length(default) == 1L && !is.na(default)) "logical"
      else if (is.integer(default)) "integer"
      else if (is.double(default)) "number"
      else if (is.character(default) && length(default) > 1L) "choice"
      else if (is.character(default)) "string"
      else "value"
    list(required = required, default = default, type = type)
  })
  names(out) <- names(f)
  out
}

# Converts the text of one option to the R value its parameter expects.
vm_cli_value <- function(text, param, name) {
  opt <- paste0("--", gsub("_", "-", name))
  # "1,2,3" is a vector; "1,2;3,4" a matrix given row by row.
  numbers <- function(t) {
    rows <- strsplit(strsplit(t, ";", fixed = TRUE)[[1]], ",", fixed = TRUE)
    v <- suppressWarnings(lapply(rows, function(r) as.numeric(trimws(r))))
    n <- lengths(v)
    if (length(v) == 0L || any(n == 0L) || anyNA(unlist(v))) return(NULL)
    if (length(v) > 1L || is.matrix(param$default)) {
      if (any(n != n[1])) vm_usage("the rows of %s must have equal lengths.", opt)
      return(matrix(unlist(v), nrow = length(v), byrow = TRUE))
    }
    v[[1]]
  }
  switch(param$type,
    image = text,
    logical = {
      t <- tolower(text)
      if (t %in% c("true", "t", "yes", "1")) TRUE
      else if (t %in% c("false", "f", "no", "0")) FALSE
      else vm_usage("%s must be true or false, not '%s'.", opt, text)
    },
    integer = ,
    number = {
      v <- numbers(text)
      if (is.null(v)) vm_usage("%s must be a number (or numbers separated by commas), not '%s'.", opt, text)
      if (param$type == "integer" && all(v == trunc(v)) && all(abs(v) <= .Machine$integer.max)) {
        storage.mode(v) <- "integer"
      }
      v
    },
    choice = {
      if (!(text %in% param$default)) {
        vm_usage("%s must be one of %s, not '%s'.", opt, paste(param$default, collapse = ", "), text)
      }
      text
    },
    string = {
      v <- if (grepl("[,;]", text)) numbers(text)
      if (is.null(v)) text else v
    },
    {
      v <- numbers(text)
      if (!is.null(v)) v
      else if (tolower(text) %in% c("true", "false")) tolower(text) == "true"
      else text
    })
}

# Title and argument descriptions from the installed help pages, if any.
vm_cli_rd_db <- function() tryCatch(tools::Rd_db("Vellumar"), error = function(e) NULL)

vm_cli_rd <- function(fname, db = vm_cli_rd_db()) {
  none <- list(title = NULL, args = character())
  if (length(db) == 0L) return(none)
  tag <- function(x) attr(x, "Rd_tag")
  flat <- function(x) trimws(gsub("\\s+", " ", paste(unlist(x), collapse = "")))
  for (rd in db) {
    aliases <- vapply(Filter(function(x) identical(tag(x), "\\alias"), rd), flat, "")
    if (!(fname %in% aliases)) next
    title <- NULL
    args <- character()
    for (sec in rd) {
      if (identical(tag(sec), "\\title")) title <- flat(sec)
      if (identical(tag(sec), "\\arguments")) {
        for (item in sec) {
          if (!identical(tag(item), "\\item") || length(item) < 2L) next
          for (nm in trimws(strsplit(flat(item[[1]]), ",")[[1]])) args[[nm]] <- flat(item[[2]])
        }
      }
    }
    return(list(title = title, args = args))
  }
  none
}

vm_cli_type_label <- c(number = "NUMBER", integer = "INTEGER", logical = "true|false",
                       string = "TEXT", choice = "CHOICE", image = "FILE", value = "VALUE")

vm_cli_op_help <- function(op, fname, fn) {
  params <- vm_cli_params(fn)
  rd <- vm_cli_rd(fname)
  lines <- c(sprintf("Usage: vellumar %s IN OUT [options]", op),
             sprintf("       vellumar %s IN... --out-dir DIR [--suffix TEXT] [--format jpeg|tiff]", op),
             sprintf("       %s [--workers N] [--progress] [options]", strrep(" ", nchar(op) + 9L)),
             "")
  if (!is.null(rd$title)) lines <- c(lines, rd$title, "")
  lines <- c(lines, sprintf("Runs the R function %s() on each input.", fname), "")
  if (length(params) == 0L) {
    lines <- c(lines, "This operation has no options.")
  } else {
    lines <- c(lines, "Options:")
    for (p in names(params)) {
      pr <- params[[p]]
      left <- sprintf("  --%s %s", gsub("_", "-", p),
                      if (pr$type == "choice") paste(pr$default, collapse = "|") else vm_cli_type_label[[pr$type]])
      state <- if (pr$required) "required"
        else if (pr$type == "choice") sprintf("default %s", pr$default[1])
        else if (is.null(pr$default)) "optional"
        else if (pr$type == "logical") sprintf("default %s", tolower(pr$default))
        else sprintf("default %s", paste(format(pr$default), collapse = ","))
      desc <- if (p %in% names(rd$args)) rd$args[[p]] else ""
      if (pr$type == "image") desc <- paste("an image file;", desc)
      lines <- c(lines, sprintf("%s  (%s)", left, state))
      if (nzchar(desc)) lines <- c(lines, strwrap(desc, width = 76, indent = 6, exdent = 6))
    }
  }
  c(lines, "", "Vectors are numbers separated by commas (1,2,1); matrices give their rows",
    "separated by semicolons (1,2,1;2,4,2;1,2,1).")
}

vm_cli_help <- function() {
  ops <- vm_cli_operations()
  db <- vm_cli_rd_db()
  titles <- vapply(ops, function(f) {
    t <- vm_cli_rd(f, db)$title
    if (is.null(t)) "" else t
  }, "")
  c("Usage: vellumar OPERATION IN OUT [options]",
    "       vellumar OPERATION IN... --out-dir DIR [options]",
    "       vellumar OPERATION --help",
    "",
    "Applies one operation of the Vellumar package to JPEG or TIFF files.",
    "IN may also be a folder, standing for its .jpg, .jpeg, .tif and .tiff files.",
    "",
    "Options for every operation:",
    "  --out-dir DIR       write the results into DIR, named after the inputs",
    "  --suffix TEXT       add TEXT to each output name (with --out-dir)",
    "  --format jpeg|tiff  file type of the results (default: from the name)",
    "  --workers N         share the files among N worker processes (default 1)",
    "  --progress          show a progress bar on the error stream",
    "  --help              show the operation's own options",
    "",
    "Operations:",
    sprintf("  %-20s %s", names(ops), titles),
    "",
    "Exit status: 0 when every file was processed, 1 when a file could not be",
    "read, processed or written, 2 for a usage error.")
}
