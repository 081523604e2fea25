# A thin front over CMake presets; see README.md.
JOBS ?= $(shell nproc)
CLANG_FORMAT ?= clang-format-14
FUZZ_TIME ?= 60
FUZZ_FLAGS = -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp')

.PHONY: all deps build test sanitize tsan memcheck release bench fuzz demo docs format format-check clean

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

bench: release
	@scripts/install-deps bench
	cmake --preset release
	cmake --build --preset release --target tarn_package_bench -j $(JOBS)
	build/release/bench/tarn_package_bench

fuzz: deps
	@scripts/install-deps fuzz
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_PACKAGE_BUILD_TESTS=OFF \
	  -DTARN_PACKAGE_BUILD_TOOLS=OFF -DTARN_PACKAGE_FUZZ=ON "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build build/fuzz --target tarn_package_read_fuzzer tarn_package_fuzz_seeds -j $(JOBS)
	mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/tarn_package_fuzz_seeds build/fuzz/corpus
	build/fuzz/fuzz/tarn_package_read_fuzzer -max_total_time=$(FUZZ_TIME) -rss_limit_mb=2048 build/fuzz/corpus

demo: build
	build/dev/tools/tarn-package/tarn-package demo

# The manual page and bash completion, built and checked (they are built by `build` too when
# help2man is installed).
docs: deps
	@scripts/install-deps docs
	cmake --preset dev -DTARN_PACKAGE_MAN_PAGE=ON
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
