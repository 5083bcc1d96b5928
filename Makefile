# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

# Cache hits across checkouts of the project, wherever they lie.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

STANDALONE = $(BUILD_DIR)/source/Quendral_artefacts/$(BUILD_TYPE)/Standalone/Quendral
VST3_BUNDLE = $(BUILD_DIR)/source/Quendral_artefacts/$(BUILD_TYPE)/VST3/Quendral.vst3

# Reliability builds, each in its own folder with its own flags: AddressSanitizer with UBSan over
# every test, ThreadSanitizer over the tests that run threads, libFuzzer over the file parsers.
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
# The suites whose code runs threads of its own: loader, theme manager, update service, spectral
# renderer, convolution loading and the processor operations built on them.
TSAN_TESTS ?= SampleLoadService*:SampleLoadHostileFile*:SampleOperations*:SampleSlot*:ThemeManager*:UpdateService*:UpdateLoopback*:SpectralStretch*:Reverb*:*ReverbEngineTest*:*ReverbBrokenFileTest*:*ZitaEngineTest*:PresetOperations*
FUZZ_SECONDS ?= 60
SANITIZER_FILES = $(CURDIR)/cmake/sanitizers

# Tests and screenshots open real windows, so they run on a virtual display of their own; -a picks a
# free display number, since several runs may share the machine.
XVFB_RUN = xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp"
SCREENSHOT_DIR ?= $(BUILD_DIR)/screenshots
# Names of the views to draw; empty draws every view.
VIEWS ?=

SANITIZER_ENV = \
	ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:fast_unwind_on_malloc=0 \
	LSAN_OPTIONS=suppressions=$(SANITIZER_FILES)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(SANITIZER_FILES)/ubsan.supp \
	TSAN_OPTIONS=second_deadlock_stack=1:suppressions=$(SANITIZER_FILES)/tsan.supp

.PHONY: deps configure build run test screenshots bench install clean check-sanitizers check-asan check-tsan fuzz

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	@python3 resources/impulse-responses/synthesise-stand-ins.py
	@$(STANDALONE)

test: build
	@cd $(BUILD_DIR) && $(XVFB_RUN) ctest --output-on-failure --parallel $(JOBS) --timeout 600

screenshots: build
	@mkdir -p $(SCREENSHOT_DIR)
	@$(XVFB_RUN) $(BUILD_DIR)/tests/screenshots/quendral_screenshots $(SCREENSHOT_DIR) $(VIEWS)

bench: build
	@$(BUILD_DIR)/bench/quendral_bench

install: build
	@mkdir -p $(HOME)/.vst3 $(HOME)/.local/bin
	@rm -rf $(HOME)/.vst3/Quendral.vst3
	@cp -r $(VST3_BUNDLE) $(HOME)/.vst3/
	@cp $(STANDALONE) $(HOME)/.local/bin/Quendral
	@echo "Installed $(HOME)/.vst3/Quendral.vst3 and $(HOME)/.local/bin/Quendral"

check-sanitizers:
	@$(MAKE) --no-print-directory check-asan
	@$(MAKE) --no-print-directory check-tsan

check-asan: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDRAL_SANITIZE=address,undefined
	@cmake --build $(ASAN_BUILD_DIR) --parallel $(JOBS)
	@cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) $(XVFB_RUN) ctest --output-on-failure --parallel $(JOBS) --timeout 1200

check-tsan: deps
	@cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDRAL_SANITIZE=thread
	@cmake --build $(TSAN_BUILD_DIR) --parallel $(JOBS) --target quendral_tests
	@$(SANITIZER_ENV) $(XVFB_RUN) $(TSAN_BUILD_DIR)/tests/quendral_tests --gtest_filter='$(TSAN_TESTS)'

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUENDRAL_FUZZ=ON -DQUENDRAL_BUILD_TESTS=OFF
	@cmake --build $(FUZZ_BUILD_DIR) --parallel $(JOBS) --target quendral_fuzzers
	@$(SANITIZER_ENV) bash fuzz/run.sh $(FUZZ_BUILD_DIR)/fuzz $(FUZZ_SECONDS)

clean:
	@rm -rf $(BUILD_DIR)
