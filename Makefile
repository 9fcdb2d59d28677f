# mpserver: make run | make test | make build | make package | make test-asan | make test-tsan | make bench | make fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test package test-asan test-tsan bench fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# Run in build/, so that what the server writes into its working directory (Tokens, the
# control socket, *.ZAP) stays out of the source tree.
run: build
	cd build && ./mpserver ../config/settings.txt

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

# The Debian package: build/mpserver_<version>_<arch>.deb
package: build
	cd build && cpack -G DEB

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMP_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The threaded parts under ThreadSanitizer: the request executor and the discount orders,
# the data folder (its database lock and checkpoint thread; saves and marks on the real
# server), the log's writer thread, the login throttle, imports swapping data sets in
# while requests read, the accounts (replaced while requests read them, sessions, the
# password hash's slots), the order store (saves, deletions and shared lists at once), unit
# and end to end. The console thread is left reading at exit by design, so thread leaks
# are not reported.
TSAN_TESTS = uHTTPDbx_test uHTTPDbxOrders_test DiscountOrders_test Database_test \
  OrdersDb_test DiscountOrdersDb_test DurableData_test ServerLog_test LoginThrottle_test \
  OwnData_test Snapshot_test uHTTPUser_test PasswordHash_test AccountsAndExport_test \
  uHTTPOrders_test
test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-error=tsan" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target mpserver $(TSAN_TESTS)
	cd build-tsan && for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 report_thread_leaks=0" ./$$t || exit 1; done

bench: deps
	@scripts/install-deps bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMP_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.5; done
	@bench/http-load.sh
	@bench/save-load.sh
	@bench/memory-load.py
	@bench/locked-load.py
	@bench/login-load.py
	@bench/import-load.sh
	@bench/orders-load.py
	@bench/startup-load.py

fuzz: deps
	@scripts/install-deps fuzz
	@fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
