# Set-up and checks.  Everything is installed into a library inside the
# work tree (build/lib), so no step needs write access to R's own library.
# Each step prints one line; its whole output is kept in build/logs/, and a
# failing step shows the end of its log.  The package is compiled once, in
# parallel, and every later step (the demo, the vignettes, R CMD check, the
# client package) uses that installation; a step reruns only when its
# inputs changed (a stamp file takes the time its step started).
PKG      := Quorvel
VERSION  := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := $(PKG)_$(VERSION).tar.gz
BUILD    := build
LIB      := $(CURDIR)/$(BUILD)/lib
LOGS     := $(BUILD)/logs
CLIENT   := tests/client/QuorvelClient
JOBS     := $(shell nproc 2>/dev/null || echo 2)
RUN      := R_LIBS=$(LIB) Rscript --vanilla
STEP     := bash $(CURDIR)/tools/step.sh
VALGRIND := valgrind --leak-check=full --track-origins=yes --error-limit=no \
            --suppressions=$(CURDIR)/tools/valgrind.supp

# What the package and the client package are made of; the installation
# depends only on CODE_FILES, so a change of a test or of the vignette does
# not recompile.
CODE_FILES   := DESCRIPTION NAMESPACE $(shell find R src man inst -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)
PKG_FILES    := $(CODE_FILES) .Rbuildignore $(shell find vignettes tests/testthat tests/testthat.R \
                  -type f 2>/dev/null)
CLIENT_FILES := $(shell find $(CLIENT) -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)

SOURCES_TARBALL := $(BUILD)/sources/$(TARBALL)

MAKEFLAGS += --no-print-directory

.PHONY: deps build install client demo test check-cran valgrind bench docs docs-check clean

# Checks on every run (a second or so) that the R packages are there; as an
# order-only prerequisite it never makes the package rebuild.
deps:
	@$(STEP) "R packages" $(LOGS)/deps.log bash tools/install-deps.sh

# The sources tarball, without built vignettes: building those needs the
# package installed, which R CMD build would do by compiling it once more.
$(SOURCES_TARBALL): $(PKG_FILES) | deps
	@rm -rf $(BUILD)/sources && mkdir -p $(BUILD)/sources
	@cd $(BUILD)/sources && $(STEP) "build sources tarball" $(CURDIR)/$(LOGS)/build.log \
	  R CMD build --no-build-vignettes --no-manual $(CURDIR)

# The one compilation, on all cores.  R CMD check reads this log, and the
# objects' symbol tables (libs/symbols.rds) let it check the compiled code
# as if it had compiled the package itself.
$(BUILD)/install.stamp: $(CODE_FILES) | $(SOURCES_TARBALL)
	@rm -f $@ && mkdir -p $(LIB) && touch $@.start
	@MAKEFLAGS=-j$(JOBS) _R_SHLIB_BUILD_OBJECTS_SYMBOL_TABLES_=true $(STEP) "compile and install ($(JOBS) jobs)" $(LOGS)/install.log \
	  R CMD INSTALL --no-multiarch -l $(LIB) $(SOURCES_TARBALL)
	@mv $@.start $@

# The release tarball: the sources with the vignettes built.
$(BUILD)/$(TARBALL): $(SOURCES_TARBALL) $(BUILD)/install.stamp tools/build-vignettes.sh
	@$(STEP) "build vignettes, tarball" $(LOGS)/vignettes.log \
	  bash tools/build-vignettes.sh $(SOURCES_TARBALL) $(LIB) $@

build: $(BUILD)/$(TARBALL)

install: $(BUILD)/install.stamp

# The client package uses only the public header and the C-callables, as
# any other package would.
$(BUILD)/client.stamp: $(BUILD)/install.stamp $(CLIENT_FILES)
	@rm -f $@ && touch $@.start
	@R_LIBS=$(LIB) MAKEFLAGS=-j$(JOBS) $(STEP) "install client package" $(LOGS)/client.log \
	  R CMD INSTALL --no-multiarch -l $(LIB) $(CLIENT)
	@mv $@.start $@

client: $(BUILD)/client.stamp

demo: install
	@$(RUN) tools/demo.R

# R CMD check of the release tarball, with every check and the vignettes
# rebuilt, on the installation above instead of compiling again
# (--install=check:<log>); its tests see the client package through R_LIBS.
# Then the client's own tests.  tools/test-summary.sh prints the testthat
# totals of both.  check.log gives the time of each timed part
# (_R_CHECK_TIMINGS_=0).  NOT_CRAN=true runs what testthat skips on CRAN,
# the snapshots of printed output among them (check-cran leaves it unset).
test: $(BUILD)/$(TARBALL) client
	@rm -rf $(BUILD)/$(PKG).Rcheck
	@cd $(BUILD) && R_LIBS=$(LIB) QUORVEL_CLIENT_REQUIRED=true _R_CHECK_FORCE_SUGGESTS_=false NOT_CRAN=true \
	  _R_CHECK_TIMINGS_=0 \
	  $(STEP) "R CMD check" $(CURDIR)/$(LOGS)/check.log \
	  R CMD check --no-manual --library=$(LIB) --install=check:$(CURDIR)/$(LOGS)/install.log \
	  $(TARBALL) || true
	@cd $(CLIENT)/tests && R_LIBS=$(LIB) $(STEP) "client tests" $(CURDIR)/$(LOGS)/client-tests.log \
	  Rscript --vanilla testthat.R || true
	@bash tools/test-summary.sh $(BUILD)

check-cran: build
	@cd $(BUILD) && R_LIBS=$(LIB) MAKEFLAGS=-j$(JOBS) \
	  $(STEP) "R CMD check --as-cran" $(CURDIR)/$(LOGS)/check-cran.log \
	  R CMD check --as-cran --no-manual $(TARBALL)

# Every test file, the package's and the client's, under valgrind.
valgrind: client
	cd tests && R_LIBS=$(LIB) QUORVEL_CLIENT_REQUIRED=true R -d "$(VALGRIND)" --vanilla --no-echo \
	  -e 'testthat::test_dir("testthat", package = "$(PKG)", load_package = "installed", stop_on_failure = FALSE, reporter = "check")' \
	  > $(CURDIR)/$(BUILD)/valgrind.log 2>&1 || true
	cd $(CLIENT)/tests && R_LIBS=$(LIB) R -d "$(VALGRIND)" --vanilla --no-echo \
	  -e 'testthat::test_dir("testthat", package = "QuorvelClient", load_package = "installed", stop_on_failure = FALSE, reporter = "check")' \
	  > $(CURDIR)/$(BUILD)/valgrind-client.log 2>&1 || true
	@bash tools/valgrind-summary.sh $(BUILD)/valgrind.log $(BUILD)/valgrind-client.log

bench: client
	@for f in bench/*.R; do echo "== $$f"; $(RUN) $$f; done

# Help pages and NAMESPACE from the roxygen comments in R/.  The code is
# sourced, not compiled, so this needs no build.
docs: | deps
	@$(STEP) "roxygen: man/, NAMESPACE" $(LOGS)/docs.log bash tools/docs.sh .

# Fails when the committed man/ or NAMESPACE differ from what the comments
# generate.
docs-check: | deps
	@$(STEP) "roxygen: committed docs current" $(LOGS)/docs-check.log bash tools/docs.sh --check

clean:
	rm -rf $(BUILD) src/*.o src/*/*.o src/*/*/*.o src/*.so

# Both test suites on an AddressSanitizer/UBSan build (tools/sanitize.sh),
# and a bounded fuzzing run of the C entry points and the R interface
# (tools/fuzz.sh).
.PHONY: sanitize fuzz
sanitize: deps
	@bash tools/sanitize.sh
fuzz: install
	@bash tools/fuzz.sh
