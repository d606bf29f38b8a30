# Set-up and checks.  Everything is installed into a library inside the
# work tree (build/lib), so no step needs write access to R's own library.
PKG      := Quorvel
VERSION  := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := $(PKG)_$(VERSION).tar.gz
BUILD    := build
LIB      := $(CURDIR)/$(BUILD)/lib
CLIENT   := tests/client/QuorvelClient
RUN      := R_LIBS=$(LIB) Rscript --vanilla
VALGRIND := valgrind --leak-check=full --track-origins=yes --error-limit=no \
            --suppressions=$(CURDIR)/tools/valgrind.supp

.PHONY: deps build install client demo test check-cran valgrind bench clean

deps:
	@bash tools/install-deps.sh

build: deps
	@mkdir -p $(BUILD)
	cd $(BUILD) && R CMD build --no-build-vignettes --no-manual $(CURDIR)

install: build
	@mkdir -p $(LIB)
	R CMD INSTALL --no-multiarch -l $(LIB) $(BUILD)/$(TARBALL)

# The client package uses only the public header and the C-callables, as
# any other package would.
client: install
	R_LIBS=$(LIB) R CMD INSTALL --no-multiarch -l $(LIB) $(CLIENT)

demo: install
	@$(RUN) tools/demo.R

# R CMD check of the tarball (its tests see the client package through
# R_LIBS), then the client's own tests.  tools/test-summary.sh prints the
# testthat totals of both.
test: client
	rm -rf $(BUILD)/$(PKG).Rcheck
	cd $(BUILD) && R_LIBS=$(LIB) QUORVEL_CLIENT_REQUIRED=true _R_CHECK_FORCE_SUGGESTS_=false \
	  R CMD check --no-manual --no-build-vignettes $(TARBALL) || true
	cd $(CLIENT)/tests && R_LIBS=$(LIB) Rscript --vanilla testthat.R > $(CURDIR)/$(BUILD)/client-tests.Rout 2>&1 || true
	@bash tools/test-summary.sh $(BUILD)

check-cran: build
	cd $(BUILD) && R_LIBS=$(LIB) R CMD check --as-cran --no-manual $(TARBALL)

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

clean:
	rm -rf $(BUILD) src/*.o src/*/*.o src/*.so

# Both test suites on an AddressSanitizer/UBSan build (tools/sanitize.sh),
# and a bounded fuzzing run of the C entry points and the R interface
# (tools/fuzz.sh).
.PHONY: sanitize fuzz
sanitize: deps
	@bash tools/sanitize.sh
fuzz: install
	@bash tools/fuzz.sh
