# The two set-up commands of a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

# Cache hits across checkouts of the project, wherever they lie.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

STANDALONE = $(BUILD_DIR)/source/Quendral_artefacts/$(BUILD_TYPE)/Standalone/Quendral
VST3_BUNDLE = $(BUILD_DIR)/source/Quendral_artefacts/$(BUILD_TYPE)/VST3/Quendral.vst3

.PHONY: deps configure build run test bench install clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	@$(STANDALONE)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 600

bench: build
	@$(BUILD_DIR)/bench/quendral_bench

install: build
	@mkdir -p $(HOME)/.vst3 $(HOME)/.local/bin
	@rm -rf $(HOME)/.vst3/Quendral.vst3
	@cp -r $(VST3_BUNDLE) $(HOME)/.vst3/
	@cp $(STANDALONE) $(HOME)/.local/bin/Quendral
	@echo "Installed $(HOME)/.vst3/Quendral.vst3 and $(HOME)/.local/bin/Quendral"

clean:
	@rm -rf $(BUILD_DIR)
