# The two commands a new machine needs: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean sanitize

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/app/tolvar

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The tests of the layers below the engine, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own folder; any finding fails the run.
# ONNX Runtime's one-time allocations, which it never frees, are suppressed.
SANITIZE_DIR ?= build-asan
SANITIZE_LAYERS := base tagkey core meta
sanitize: deps
	@if [ ! -f $(SANITIZE_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAR_SANITIZE=ON; \
	fi
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $(SANITIZE_LAYERS:%=%_test)
	@cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/src/core/models/onnxruntime-lsan.supp \
	  ctest --output-on-failure -j $(JOBS) -L '^($(subst $(eval) ,|,$(SANITIZE_LAYERS)))$$'

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD_DIR)

# A bounded libFuzzer run over the tag parsers (not part of CI): its own clang
# build in build-fuzz, seeded with tiny files of every format we read and a few
# hand-made ID3v2 tags. FUZZ_SECONDS sets how long it runs.
.PHONY: fuzz
fuzz: deps
	@if [ ! -f build-fuzz/build.ninja ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAR_FUZZ=ON; \
	fi
	@cmake --build build-fuzz --target tag_fuzz
	@mkdir -p build-fuzz/seeds build-fuzz/corpus
	@cd build-fuzz/seeds && if [ ! -f seed.wav ]; then \
	  sox -n -r 8000 -c 1 -b 16 seed.wav synth 0.05 sine 440 && \
	  lame --silent -b 8 --id3v2-only --tt Title --ta Artist --ty 2001 --tn 3/12 --tg Rock seed.wav id3v23.mp3 && \
	  lame --silent -b 8 --id3v1-only --tt Title --ta Artist seed.wav id3v1.mp3 && \
	  ffmpeg -v error -y -i seed.wav -id3v2_version 4 -metadata title=T -metadata artist=A -c:a libmp3lame id3v24.mp3 && \
	  flac --silent -T TITLE=T -T ARTIST=A -T GENRE=Rock seed.wav -o seed.flac && \
	  ffmpeg -v error -y -i seed.wav -c:a libvorbis -metadata title=T seed.ogg && \
	  opusenc --quiet --title T --artist A seed.wav seed.opus && \
	  speexenc --quiet --title T --comment ARTIST=A seed.wav seed.spx && \
	  ffmpeg -v error -y -i seed.wav -c:a aac -metadata title=T -metadata track=1/2 seed.m4a && \
	  ffmpeg -v error -y -i seed.wav -metadata title=T -metadata artist=A info.wav && \
	  ffmpeg -v error -y -i seed.wav -write_id3v2 1 -metadata title=T -metadata author=A -metadata comment=C seed.aiff && \
	  printf 'ID3\004\000\000\000\000\000\036TIT2\000\000\000\201\000\000\000a' > plain-sizes.id3 && \
	  printf 'ID3\003\000\100\000\000\000\040\000\000\000\006\000\000\000\000\000\000TIT2\000\000\000\002\000\000\007x' > ext-header.id3; \
	fi
	@build-fuzz/src/meta/tag_fuzz -max_total_time=$${FUZZ_SECONDS:-60} -max_len=65536 -rss_limit_mb=2048 \
	  build-fuzz/corpus build-fuzz/seeds
