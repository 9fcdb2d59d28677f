// What the login throttle costs: its share of a successful login (a failure counted and
// taken back), against the whole login route in the same run; a try from a new address
// while the table is full (the oldest address forgotten to make room); and the memory
// that one remembered address takes at most, its failures at the limit (counter
// "bytes_per_address").

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "api/DemoUsers.h"
#include "api/LoginThrottle.h"
#include "api/RequestFrame.h"
#include "api/uHTTPUser.h"
#include "host/Router.h"

namespace {

std::string Address(unsigned n) {
  return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
         std::to_string(n & 255);
}

void BM_LoginRoute(benchmark::State& state) {
  LoadUsers(DemoUsers());
  for (auto _ : state) {
    RequestFrame frame(BuildRequest("GET", "/api/v1/login?login=stepanova&password=240915", 11,
                                    {{"Version", "2.57"}}, "", "10.0.0.1"));
    ServeRequest(frame);
    if (frame.Response.Status != 200) state.SkipWithError("login refused");
    benchmark::DoNotOptimize(frame.Response.Content);
  }
}
BENCHMARK(BM_LoginRoute);

void BM_ThrottleRightPassword(benchmark::State& state) {
  TLoginThrottle throttle(LoginLimits);
  const std::string address = "10.0.0.1", account = "stepanova";
  for (auto _ : state) throttle.Succeeded(throttle.Begin(address, account));
}
BENCHMARK(BM_ThrottleRightPassword);

void BM_ThrottleNewAddressWhenFull(benchmark::State& state) {
  const std::size_t before = mallinfo2().uordblks;
  auto throttle = std::make_unique<TLoginThrottle>(LoginLimits);
  unsigned n = 0;
  for (; n < LoginLimits.maxKeys; ++n)  // every address at its limit: the most it can hold
    for (std::size_t i = 0; i < LoginLimits.addressLimit; ++i) throttle->Begin(Address(n), "");
  state.counters["bytes_per_address"] =
      static_cast<double>(mallinfo2().uordblks - before) / LoginLimits.maxKeys;
  for (auto _ : state) benchmark::DoNotOptimize(throttle->Begin(Address(n++), ""));
}
BENCHMARK(BM_ThrottleNewAddressWhenFull);

}  // namespace

BENCHMARK_MAIN();
