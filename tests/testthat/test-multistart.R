test_that("latin_hypercube() puts one point in every slice of every coordinate", {
  set.seed(3)
  lower <- c(a = -2, b = 0, c = 10)
  upper <- c(2, 1, 20)
  k <- 17L
  pts <- latin_hypercube(k, lower, upper)
  expect_identical(dim(pts), c(k, 3L))
  expect_identical(colnames(pts), c("a", "b", "c"))
  for (j in 1:3) {
    slice <- floor((pts[, j] - lower[j]) / (upper[j] - lower[j]) * k)
    expect_setequal(slice, 0:(k - 1L))
  }
  set.seed(3)
  expect_identical(latin_hypercube(k, lower, upper), pts)
  expect_false(identical(latin_hypercube(k, lower, upper), pts))
})

test_that("multistart() finds every minimum and sorts the runs by value", {
  starts <- rbind(c(-2, 1), c(-0.5, -1), c(0.4, 0.5), c(1.7, -0.2), c(-1.3, 0))
  res <- multistart(starts, double_well, control = list(rhoend = 1e-8))
  expect_s3_class(res, "quorvel_multistart")
  tab <- res$table
  expect_identical(nrow(tab), 5L)
  expect_true(all(diff(tab$value) >= 0))
  expect_identical(sort(tab$start), 1:5)
  expect_equal(tab$start_par, starts[tab$start, ], ignore_attr = TRUE)
  # Each start runs to the well on its own side.
  expect_equal(tab$par[, 1L], sign(starts[tab$start, 1L]), tolerance = 1e-5)
  expect_equal(tab$par[, 2L], rep(0, 5), tolerance = 1e-5)
  expect_true(all(tab$convergence == 0L) && all(is.na(tab$error)))
  expect_true(all(tab$evaluations > 0L) && all(tab$time >= 0))
  expect_identical(res$method, "newuoa")
  expect_s3_class(res$best, c("newuoa", "quorvel_result"))
  expect_identical(res$best$value, tab$value[1L])
  expect_identical(unname(res$best$par), unname(tab$par[1L, ]))

  s <- summary(res, tol = 1e-4)
  expect_identical(nrow(s$minima), 2L)
  expect_identical(sum(s$minima$count), 5L)
  expect_setequal(round(s$minima$par[, 1L]), c(-1, 1))
  expect_identical(s$minima$count[order(s$minima$par[, 1L])], c(3L, 2L))
  # Equal values at different points are one minimum when told apart by value.
  expect_identical(nrow(summary(res, by = "value")$minima), 1L)
})

test_that("k starts are drawn in the box, reproducibly, and run with bobyqa", {
  lower <- c(x = -2, y = -1)
  upper <- c(2, 1)
  set.seed(11)
  res <- multistart(12, camel, lower = lower, upper = upper)
  set.seed(11)
  again <- multistart(12, camel, lower = lower, upper = upper)
  expect_identical(computed_columns(res), computed_columns(again))
  expect_identical(res$method, "bobyqa")
  sp <- res$table$start_par
  expect_identical(colnames(sp), c("x", "y"))
  expect_true(all(sp[, 1] >= -2 & sp[, 1] <= 2 & sp[, 2] >= -1 & sp[, 2] <= 1))
  expect_equal(res$best$value, -1.0316285, tolerance = 1e-6)
  expect_named(res$best$par, c("x", "y"))
})

test_that("arguments are checked once, before any start runs, naming the argument", {
  bad <- "quorvel_error_bad_input"
  a_file <- tempfile()
  file.create(a_file)
  on.exit(unlink(a_file))
  cases <- list(
    list(args = list(starts = 10, fn = camel), class = bad, argument = "starts"),
    list(args = list(starts = 10, fn = camel, lower = c(-1, -Inf), upper = 1),
         class = bad, argument = "starts"),
    list(args = list(starts = matrix(c(1, NA), 1), fn = camel), class = bad, argument = "starts"),
    list(args = list(starts = "a", fn = camel), class = bad, argument = "starts"),
    list(args = list(starts = 2.5, fn = camel, lower = -1, upper = 1), class = bad,
         argument = "starts"),
    list(args = list(starts = diag(2), fn = "camel"), class = bad, argument = "fn"),
    list(args = list(starts = diag(2), fn = camel, chunk_size = 0), class = bad,
         argument = "chunk_size"),
    list(args = list(starts = diag(2), fn = camel, method = "nelder"), class = bad,
         argument = "method"),
    list(args = list(starts = diag(2), fn = camel, lower = -3, upper = 3, method = "newuoa"),
         class = "quorvel_error_unsupported"),
    list(args = list(starts = diag(2), fn = camel, control = list(maxiter = 5)), class = bad),
    # A journal of multistart() is a directory (one journal per start).
    list(args = list(starts = diag(2), fn = camel, control = list(journal = a_file)),
         class = bad, argument = "control$journal"),
    list(args = list(starts = diag(2), fn = camel, lower = c(-1, -1, -1), upper = 1),
         class = bad)
  )
  for (case in cases) {
    calls <- 0L
    counted <- function(x) {
      calls <<- calls + 1L
      camel(x)
    }
    args <- case$args
    args$fn <- if (is.function(args$fn)) counted else args$fn
    err <- expect_error(do.call(multistart, args), class = case$class)
    if (!is.null(case$argument)) expect_identical(err$argument, case$argument)
    expect_identical(calls, 0L)
  }
  cases <- list(list(k = 4, lower = -Inf, upper = 1, argument = "lower"),
                list(k = 4, lower = 0, upper = c(1, Inf), argument = "upper"),
                list(k = 0, lower = 0, upper = 1, argument = "k"))
  for (case in cases) {
    err <- expect_error(latin_hypercube(case$k, case$lower, case$upper), class = bad)
    expect_identical(err$argument, case$argument)
  }
})

test_that("a failing start is reported in its row and the others finish", {
  picky <- function(x) {
    if (x[1] > 2.5) stop("no value beyond 2.5")
    sum((x - 1)^2)
  }
  starts <- rbind(c(0, 0), c(3, 0), c(2, 2), c(-1, 4))
  res <- expect_silent(multistart(starts, picky))
  tab <- res$table
  expect_identical(tab$start[4L], 2L)
  expect_match(tab$error[4L], "no value beyond 2.5")
  expect_true(is.na(tab$value[4L]) && is.na(tab$convergence[4L]))
  expect_identical(tab$par[4L, ], c(NA_real_, NA_real_))
  expect_true(all(is.na(tab$error[1:3])))
  expect_equal(tab$par[1:3, ], matrix(1, 3, 2), tolerance = 1e-5, ignore_attr = TRUE)
  s <- summary(res)
  expect_identical(c(s$starts, s$finished), c(4L, 3L))
  expect_identical(unname(c(s$errors)), 1L)
  expect_output(print(s), "no value beyond 2.5")
  expect_output(print(res), "1 failed")

  # A start where fn is not finite fails alone too.
  res <- multistart(rbind(c(1, 1), c(-1, 1)), function(x) if (x[1] < 0) NaN else sum(x^2))
  expect_match(res$table$error[2L], "start must have\\s+a finite value")
})

test_that("when every start fails there is no best result and a warning says why", {
  expect_warning(res <- multistart(diag(2), function(x) stop("broken")),
                 class = "quorvel_warning_all_failed")
  expect_null(res$best)
  expect_true(all(res$table$error == "broken"))
  expect_output(print(res), "2 starts of minimise\\(\\).*No start finished")
  named <- suppressWarnings(multistart(diag(2), function(x) stop("broken"), method = "newuoa"))
  expect_identical(named$method, "newuoa")
  expect_error(plot(res), class = "quorvel_error_no_record")
})

test_that("further arguments, gradients and Hessians reach every start", {
  target <- c(2, -1, 0.5)
  bowl <- function(x, centre) sum((x - centre)^2)
  bowl_gr <- function(x, centre) 2 * (x - centre)
  bowl_hess <- function(x, centre) diag(2, length(x))
  starts <- rbind(c(0, 0, 0), c(5, 5, 5))
  cases <- list(
    list(method = "steihaug", res = multistart(starts, bowl, bowl_gr, centre = target)),
    list(method = "trust_region",
         res = multistart(starts, bowl, bowl_gr, bowl_hess, centre = target)),
    list(method = "newuoa", res = multistart(starts, bowl, centre = target))
  )
  for (case in cases) {
    expect_identical(case$res$method, case$method)
    expect_equal(case$res$table$par, rbind(target, target), tolerance = 1e-5,
                 ignore_attr = TRUE)
  }
  # A setting given as an argument of fn is caught as minimise() catches it.
  expect_error(multistart(starts, bowl, centre = target, maxit = 3),
               class = "quorvel_error_bad_input")
})

test_that("print(), summary() and plot() describe the run", {
  set.seed(5)
  res <- multistart(20, camel, lower = c(-2, -1), upper = c(2, 1))
  out <- capture.output(print(res))
  expect_match(out[1L], "Multistart: 20 starts of bobyqa on 1 worker")
  expect_true(any(grepl("Best value:\\s+-1.03", out)))
  s <- summary(res)
  expect_s3_class(s, "summary.quorvel_multistart")
  expect_gte(nrow(s$minima), 2L)
  expect_identical(sum(s$minima$count), 20L)
  expect_equal(s$minima$value[1L], -1.0316285, tolerance = 1e-6)
  expect_true(all(diff(s$minima$value) >= -1e-12))
  expect_output(print(s), "Distinct minima")

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(res), res)
  expect_identical(plot(res, which = "starts"), res)
  three <- multistart(rbind(c(1, 1, 1), c(-1, 0, 2)), function(x) sum(x^2))
  expect_identical(plot(three), three)
  # With more than two parameters the starts are drawn over the first two.
  expect_identical(plot(three, which = "starts"), three)
  one <- multistart(rbind(1, -1), function(x) sum(x^2))
  expect_error(plot(one, which = "starts"), class = "quorvel_error_bad_input")
})

test_that("only the best run of a chunk keeps its full result", {
  run <- function(value, result) list(value = value, time = 0, result = result)
  failed <- list(error = "broken", time = 0)
  cases <- list(
    list(runs = list(run(2, "a"), failed, run(1, "b"), run(3, "c")), kept = 3L),
    # Ties go to the earlier start, as in the table.
    list(runs = list(run(5, "a"), run(1, "b"), run(1, "c")), kept = 2L),
    list(runs = list(run(NA, "a"), run(4, "b")), kept = 2L),
    list(runs = list(failed, run(7, "a")), kept = 2L),
    list(runs = list(failed, failed), kept = integer())
  )
  for (case in cases) {
    out <- Quorvel:::keep_best(case$runs)
    expect_identical(which(!vapply(out, function(r) is.null(r$result), logical(1))), case$kept)
    # Nothing else is touched.
    strip <- function(runs) lapply(runs, function(r) r[names(r) != "result"])
    expect_identical(strip(out), strip(case$runs))
  }
})

test_that("the best result, path included, does not depend on the chunking or the plan", {
  skip_if_not_installed("future")
  lower <- c(-2, -1)
  upper <- c(2, 1)
  set.seed(8)
  starts <- latin_hypercube(10, lower, upper)
  run <- function(chunk_size) {
    res <- multistart(starts, camel, lower = lower, upper = upper, chunk_size = chunk_size)
    attr(res$best, "objective") <- NULL
    list(table = computed_columns(res), best = res$best)
  }
  reference <- with_plan(future::sequential, run(NULL))
  expect_false(is.null(reference$best$path))
  expect_identical(reference$best$value, reference$table$value[1L])
  for (size in list(1, 3, 10)) {
    expect_identical(with_plan(future::sequential, run(size)), reference)
  }
  in_parallel <- with_plan(future::multisession, workers = 2L, {
    # Ten quick starts are too small a job to send out: they run here, and
    # say so.
    expect_message(small <- run(NULL), class = "quorvel_message_sequential")
    c(list(small), lapply(list(1, 4), function(size) expect_silent(run(size))))
  })
  for (res in in_parallel) expect_identical(res, reference)
})

test_that("sequential and multisession runs give identical results for the same seed", {
  skip_if_not_installed("future")
  lower <- c(-1, -1, -1)
  upper <- c(1, 1, 1)
  run <- function(chunk_size = NULL) {
    set.seed(42)
    res <- multistart(9, noisy_bowl, lower = lower, upper = upper, scale = 1e-2,
                      chunk_size = chunk_size)
    # The session's generator goes on alike, of its own kind.
    res$rng_after <- list(kind = RNGkind(), draw = stats::runif(1))
    res
  }
  seq_res <- with_plan(future::sequential, run())
  par_res <- with_plan(future::multisession, workers = 2L, {
    list(run(chunk_size = 5), run(chunk_size = 1))
  })
  expect_identical(par_res[[1]]$workers, 2L)
  expect_identical(computed_columns(par_res[[1]]), computed_columns(seq_res))
  expect_identical(computed_columns(par_res[[2]]), computed_columns(seq_res))
  expect_identical(par_res[[1]]$rng_after, seq_res$rng_after)
  expect_identical(seq_res$rng_after$kind[1], "Mersenne-Twister")
  # The noise matters: another seed gives other values.
  set.seed(43)
  other <- with_plan(future::sequential,
                     multistart(9, noisy_bowl, lower = lower, upper = upper, scale = 1e-2))
  expect_false(identical(other$table$value, seq_res$table$value))
})

test_that("the progress handler hears once per start, also from workers", {
  skip_if_not_installed("progressr")
  skip_if_not_installed("future")
  k <- 7L
  starts <- latin_hypercube(k, lower = c(-2, -1), upper = c(2, 1))
  h <- counting_handler()
  with_plan(future::sequential, with_counted_progress(h, multistart(starts, camel)))
  expect_equal(c(h$count(), h$last()), c(k, k))

  h <- counting_handler()
  failing <- function(x) if (x[1] > 1) stop("out") else camel(x)
  with_plan(future::multisession,
            with_counted_progress(h, multistart(starts, failing, chunk_size = 2)),
            workers = 2L)
  expect_equal(c(h$count(), h$last()), c(k, k))
})

test_that("a PSOCK cluster of named hosts runs the starts like this session", {
  skip_if_not_installed("future")
  skip_if_not_installed("progressr")
  centre <- c(0.2, -0.4)
  shifted <- function(x, by) noisy_bowl(x - by)
  run <- function(chunk_size = NULL) {
    set.seed(7)
    multistart(6, shifted, lower = c(-1, -1), upper = c(1, 1), by = centre,
               chunk_size = chunk_size)
  }
  local_res <- with_plan(future::sequential, run())
  h <- counting_handler()
  remote <- with_localhost_cluster({
    list(res = with_counted_progress(h, run(chunk_size = 3)))
  })
  expect_identical(remote$res$workers, 2L)
  expect_identical(computed_columns(remote$res), computed_columns(local_res))
  expect_identical(h$count(), 6L)
})

test_that("a maximisation ranks runs by the largest value, in every chunk and summary", {
  # Three local maxima along x[1], at about 1.16, 1.79 and 2.42.
  wave <- function(x) sin(x[1]) + 0.1 * x[1] - 0.01 * x[2]^2
  starts <- rbind(c(0, 0), c(7, 0), c(13, 0))
  cases <- list(
    list(fn = wave, control = list(fnscale = -1), sense = -1),
    list(fn = wave, control = list(fnscale = -2), lower = c(-1, -1), upper = c(20, 1),
         sense = -1),
    list(fn = function(x) -wave(x), control = list(), sense = 1)
  )
  for (case in cases) {
    for (size in list(NULL, 1, 2)) {
      res <- multistart(starts, case$fn, control = case$control, chunk_size = size,
                        lower = case$lower %||% -Inf, upper = case$upper %||% Inf)
      tab <- res$table
      ranked <- case$sense * tab$value
      expect_true(all(diff(ranked) > 0))
      expect_identical(tab$start, 3:1)
      expect_identical(res$best$value, tab$value[1L])
      expect_identical(unname(res$best$par), unname(tab$par[1L, ]))
      expect_equal(abs(res$best$value), 2.4187, tolerance = 1e-4)
      s <- summary(res)
      expect_identical(s$minima$value, tab$value)
      expect_identical(s$minima$first_start, 3:1)
      expect_output(print(s), if (case$sense < 0) "Distinct maxima" else "Distinct minima")
    }
  }
})

test_that("starts are cut into consecutive chunks, one per worker by default", {
  cases <- list(
    list(index = 1:10, size = NULL, workers = 1, lengths = 10L),
    list(index = 1:10, size = NULL, workers = 2, lengths = c(5L, 5L)),
    list(index = 4:10, size = NULL, workers = 2, lengths = c(3L, 4L)),
    list(index = 1:3, size = NULL, workers = 4, lengths = c(1L, 1L, 1L)),
    list(index = 1:5, size = NULL, workers = Inf, lengths = rep(1L, 5L)),
    list(index = 1:10, size = 3, workers = 2, lengths = c(3L, 3L, 3L, 1L)),
    list(index = 1:4, size = 10, workers = 2, lengths = 4L),
    list(index = integer(), size = NULL, workers = 2, lengths = integer())
  )
  for (case in cases) {
    out <- Quorvel:::start_chunks(case$index, case$size, case$workers)
    expect_identical(lengths(out), case$lengths)
    expect_identical(unlist(out) %||% integer(), case$index)
  }
})

test_that("every start draws from its own stream wherever and however it runs", {
  skip_if_not_installed("future")
  starts <- latin_hypercube(8, lower = c(-1, -1), upper = c(1, 1))
  run <- function(chunk_size) {
    set.seed(3)
    res <- multistart(starts, noisy_bowl, scale = 0.1, chunk_size = chunk_size)
    attr(res$best, "objective") <- NULL
    list(table = computed_columns(res), best = res$best, after = stats::runif(1))
  }
  reference <- with_plan(future::sequential, run(NULL))
  cases <- list(
    list(workers = 1L, size = 3),
    list(workers = 2L, size = 1),
    list(workers = 2L, size = 3),
    list(workers = 2L, size = 8)
  )
  for (case in cases) {
    res <- if (case$workers == 1L) {
      with_plan(future::sequential, run(case$size))
    } else {
      with_plan(future::multisession, run(case$size), workers = case$workers)
    }
    expect_identical(res, reference)
  }
  # The streams differ between starts and between seeds.
  expect_false(anyDuplicated(reference$table$value) > 0)
  set.seed(4)
  other <- multistart(starts, noisy_bowl, scale = 0.1)
  expect_false(identical(other$table$value, reference$table$value))
})

test_that("a timing round keeps a small job in this session and sends a larger one out", {
  skip_if_not_installed("future")
  skip_on_cran()
  # About 30 evaluations of 10 ms per start: a third of a second each.
  slow_bowl <- function(x) {
    Sys.sleep(0.01)
    noisy_bowl(x)
  }
  starts <- latin_hypercube(6, lower = c(-1, -1), upper = c(1, 1))
  run <- function(fn, k) {
    set.seed(9)
    multistart(starts[seq_len(k), , drop = FALSE], fn)
  }
  cases <- list(
    list(fn = noisy_bowl, k = 6L, workers = 1L, message = TRUE),
    # What is left after the first start cannot be split.
    list(fn = slow_bowl, k = 2L, workers = 1L, message = TRUE),
    list(fn = slow_bowl, k = 6L, workers = 2L, message = FALSE)
  )
  for (case in cases) {
    reference <- with_plan(future::sequential, run(case$fn, case$k))
    shown <- NULL
    res <- withCallingHandlers(
      with_plan(future::multisession, run(case$fn, case$k), workers = 2L),
      quorvel_message_sequential = function(m) {
        shown <<- m
        invokeRestart("muffleMessage")
      })
    expect_identical(res$workers, case$workers)
    expect_identical(!is.null(shown), case$message)
    expect_identical(computed_columns(res), computed_columns(reference))
  }
})

test_that("a worker process that dies loses only the starts that kill it", {
  skip_if_not_installed("future")
  skip_on_cran()
  session <- Sys.getpid()
  # Kills the worker running it at the starts with x[1] > 0.5, never this
  # session.
  deadly <- function(x) {
    if (x[1] > 0.5 && Sys.getpid() != session) tools::pskill(Sys.getpid(), tools::SIGKILL)
    sum((x - 0.2)^2)
  }
  starts <- rbind(c(0, 0), c(0.9, 0), c(-0.5, 1), c(0.2, 0.3), c(0.8, 0.8), c(-1, -1))
  reference <- multistart(starts, function(x) sum((x - 0.2)^2))
  with_plan(future::multisession, workers = 2L, {
    for (size in list(3, 1)) {
      w <- NULL
      res <- withCallingHandlers(
        multistart(starts, deadly, chunk_size = size),
        quorvel_warning_worker_lost = function(cnd) {
          w <<- cnd
          invokeRestart("muffleWarning")
        })
      expect_s3_class(w, "quorvel_warning")
      expect_identical(w$starts, c(2L, 5L))
      tab <- res$table
      lost <- tab$start %in% c(2L, 5L)
      expect_true(all(!is.na(tab$error[lost])) && all(is.na(tab$value[lost])))
      expect_identical(tab[!lost, c("start", "value", "evaluations")],
                       reference$table[reference$table$start %in% tab$start[!lost],
                                       c("start", "value", "evaluations")],
                       ignore_attr = TRUE)
      expect_identical(res$best$value, reference$best$value)
    }
    # By default this session runs starts too, from the back, while the
    # workers take chunks from the front (start 2 always goes to one): a
    # deadly start this session ran is not lost.
    slow_deadly <- function(x) {
      Sys.sleep(0.01)
      deadly(x)
    }
    w <- NULL
    res <- withCallingHandlers(
      multistart(starts, slow_deadly),
      quorvel_warning_worker_lost = function(cnd) {
        w <<- cnd
        invokeRestart("muffleWarning")
      })
    expect_identical(res$workers, 2L)
    expect_true(2L %in% w$starts && all(w$starts %in% c(2L, 5L)))
    tab <- res$table
    lost <- tab$start %in% w$starts
    expect_true(all(!is.na(tab$error[lost])) && all(is.na(tab$value[lost])))
    expect_identical(tab[!lost, c("start", "value", "evaluations")],
                     reference$table[reference$table$start %in% tab$start[!lost],
                                     c("start", "value", "evaluations")],
                     ignore_attr = TRUE)
    # The plan works on after the losses.
    again <- multistart(starts[-c(2, 5), ], function(x) sum((x - 0.2)^2), chunk_size = 2)
    expect_identical(again$workers, 2L)
    expect_true(all(is.na(again$table$error)))
  })
})

test_that("plot() titles its pictures, explains its marks and shows failed starts", {
  picky_camel <- function(x) if (x[1] > 1.6) stop("no value here") else camel(x)
  set.seed(1)
  failing <- multistart(20, picky_camel, lower = c(-2, -1), upper = c(2, 1))
  expect_gt(sum(!is.na(failing$table$error)), 0L)
  wave <- function(x) sin(x[1]) + 0.1 * x[1] - (x[2] - 1)^2 - x[3]^2
  maximised <- multistart(rbind(c(0, 0, 0), c(7, 1, 1), c(13, 2, -1)), wave,
                          control = list(fnscale = -1))
  same_minimum <- multistart(rbind(c(0, 0), c(3, -2), c(-1, 4), c(2, 2)),
                             function(x) 471.2698 + sum((x - 1)^2))
  cases <- list(
    list(res = failing, args = list(),
         drawn = c("Final values", "Starts and answers", "par[1]", "par[2]",
                   "best", "best answer", "failed start",
                   "failed start (no value, below the frame)", "bounds",
                   "contours of fn", "20 starts of bobyqa; 3 failed")),
    list(res = maximised, args = list(pars = c(1, 3), grid = 15, levels = 5),
         drawn = c("Final values (maximised)", "par[1]", "par[3]", "best answer"),
         absent = c("failed start", "bounds")),
    list(res = maximised, args = list(which = "values"), drawn = "Final values (maximised)",
         absent = "Starts and answers"),
    # One minimum reached by every start: distances from it, not one label repeated.
    list(res = same_minimum, args = list(which = "values"),
         drawn = sprintf("distance from the best, %s", format(same_minimum$best$value, digits = 10L)),
         absent = "final value")
  )
  for (case in cases) {
    drawn <- drawn_strings(expect_identical(do.call(plot, c(list(case$res), case$args)),
                                            case$res))
    expect_true(all(case$drawn %in% drawn), info = paste(setdiff(case$drawn, drawn)))
    expect_false(any(case$absent %in% drawn))
  }
  # The old argument names still work, with a warning each.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (old in list(list(grid_size = 10), list(n_levels = 5))) {
    expect_warning(do.call(plot, c(list(failing), old)), class = "quorvel_warning_deprecated")
  }
  expect_error(plot(failing, which = "path"), class = "quorvel_error_bad_input")
})

test_that("the global variables of a function defined at top level reach the workers", {
  skip_if_not_installed("future")
  out <- run_child(c(
    "library(Quorvel)",
    "centre <- c(0.3, -0.2)",
    "distance <- function(x) sum((x - centre)^2)",
    "f <- function(x) distance(x)",
    "ok <- tryCatch(is.list(future::plan(future::multisession, workers = 2L)), error = function(e) FALSE)",
    "if (!ok) { cat('no multisession\\n'); quit(save = 'no') }",
    "res <- multistart(rbind(c(0, 0), c(1, 1), c(-1, 1), c(2, 2)), f, chunk_size = 2)",
    "future::plan(future::sequential)",
    "cat(res$workers, sum(is.na(res$table$error)), max(abs(res$table$par - rep(centre, each = 4))) < 1e-4, '\\n')"
  ), timeout = 120)
  if (identical(out$stdout, "no multisession")) skip("plan(multisession) cannot start workers here")
  expect_null(out$status)
  expect_identical(trimws(out$stdout), "2 4 TRUE")
})
