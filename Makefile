# mpserver: make run | make test | make build | make package | make test-asan | make bench | make fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test package test-asan bench fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	build/mpserver config/settings.txt

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

# The Debian package: build/mpserver_<version>_<arch>.deb
package: build
	cd build && cpack -G DEB

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMP_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

bench: deps
	@scripts/install-deps bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMP_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.5; done
	@bench/http-load.sh

fuzz: deps
	@scripts/install-deps fuzz
	@fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz
