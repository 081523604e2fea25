# A thin front over CMake presets; see README.md.
JOBS ?= $(shell nproc)
CLANG_FORMAT ?= clang-format-14
FUZZ_TIME ?= 60
FUZZ_FLAGS = -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
FUZZ_TARGETS = package report profile tile_image json view elf
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp')

.PHONY: all deps build test sanitize tsan memcheck release bench bench-micro fuzz fuzz-coverage demo docs format \
        format-check clean

all: build

# Each target asks scripts/install-deps for the layer of packages it needs, and only for that.
deps:
	@scripts/install-deps build

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

test: build
	ctest --preset dev -j $(JOBS)

sanitize: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The whole suite with every test executable under Valgrind memcheck; slow (see README.md).
memcheck: deps
	@scripts/install-deps memcheck
	cmake --preset memcheck
	cmake --build --preset memcheck -j $(JOBS)
	ctest --preset memcheck -j $(JOBS)

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Builds only the tool and the goal benchmark, not the whole release tree with its tests.
bench: deps
	cmake --preset release
	cmake --build --preset release --target tarn-package tarn_package_goals -j $(JOBS)
	build/release/bench/tarn_package_goals --work build/release/bench/work \
	  --tool build/release/tools/tarn-package/tarn-package

bench-micro: release
	@scripts/install-deps bench
	cmake --preset release
	cmake --build --preset release --target tarn_package_micro_bench -j $(JOBS)
	build/release/bench/tarn_package_micro_bench

# make fuzz: builds every fuzz target under ASan and UBSan and runs each in turn for FUZZ_TIME
# seconds on its corpus (build/fuzz/corpus/TARGET) and its seeds. The first finding stops the
# run; its input is kept in build/fuzz/findings/.
fuzz: deps
	@scripts/install-deps fuzz
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_PACKAGE_BUILD_TESTS=OFF \
	  -DTARN_PACKAGE_FUZZ=ON "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build build/fuzz --target tarn_package_fuzzers -j $(JOBS)
	rm -rf build/fuzz/seeds
	build/fuzz/fuzz/tarn_package_fuzz_seeds build/fuzz/seeds
	mkdir -p build/fuzz/findings
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$target; \
	  echo "fuzz: $$target for $(FUZZ_TIME) s"; \
	  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
	  build/fuzz/fuzz/fuzz_$$target -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048 -timeout=30 \
	    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/$$target- \
	    $$( [ $$target = json ] && echo -dict=build/fuzz/seeds/json.dict ) \
	    build/fuzz/corpus/$$target build/fuzz/seeds/$$target || exit 1; \
	done

# make fuzz-coverage: replays each target's corpus and seeds (from make fuzz) in a build with
# gcov instrumentation and prints the line coverage of the code that target exercises.
COVER_package = src/encoding/(application_reader|application_writer|message_io|field_conversion).*|src/analysis/validate.cpp
COVER_report = src/encoding/(profile_report_codec|message_io|step_conversion).*
COVER_profile = src/analysis/profile_decoding.cpp
COVER_tile_image = src/analysis/tile_image.cpp
COVER_json = json/src/.*
COVER_elf = elf/src/.*
# Where the objects of that code were compiled (gcov runs there).
OBJECTS_json = build/fuzz-coverage/json
OBJECTS_elf = build/fuzz-coverage/elf
OBJECTS_library = build/fuzz-coverage
# One target's replay: fresh counters, the corpus and the seeds, then the summary line.
define fuzz_coverage_of
	find build/fuzz-coverage -name '*.gcda' -delete
	mkdir -p build/fuzz/corpus/$(1)
	build/fuzz-coverage/fuzz/fuzz_$(1) build/fuzz/corpus/$(1) build/fuzz-coverage/seeds/$(1)
	gcovr -r . --object-directory $(or $(OBJECTS_$(1)),$(OBJECTS_library)) --filter '$(COVER_$(1))' -s \
	  --txt /dev/null $(or $(OBJECTS_$(1)),$(OBJECTS_library)/CMakeFiles/tarn_package.dir) \
	  | sed -n 's/^lines: /$(1) lines: /p'

endef

fuzz-coverage: deps
	@scripts/install-deps fuzz
	cmake -S . -B build/fuzz-coverage -DCMAKE_BUILD_TYPE=Debug -DTARN_PACKAGE_BUILD_TESTS=OFF \
	  -DTARN_PACKAGE_FUZZ=ON -DTARN_PACKAGE_FUZZ_ENGINE=replay -DCMAKE_CXX_FLAGS=--coverage \
	  -DCMAKE_EXE_LINKER_FLAGS=--coverage
	cmake --build build/fuzz-coverage --target tarn_package_fuzzers -j $(JOBS)
	rm -rf build/fuzz-coverage/seeds
	build/fuzz-coverage/fuzz/tarn_package_fuzz_seeds build/fuzz-coverage/seeds
	$(foreach target,$(FUZZ_TARGETS),$(call fuzz_coverage_of,$(target)))

# Builds only the tool that the demo runs, not the tests.
demo: deps
	cmake --preset dev
	cmake --build --preset dev --target tarn-package -j $(JOBS)
	build/dev/tools/tarn-package/tarn-package demo

# The manual page and bash completion, built and checked (every build makes them too).
docs: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -R '^doc\.'

format:
	@scripts/install-deps format
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps format
	$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf build
