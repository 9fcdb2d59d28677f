// Start-up of the real server binary: arguments, settings, single instance, "Kill!".

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"

// 1000 is the exit code of a failed start; a Linux parent sees it modulo 256.
constexpr int FailedStartCode = 1000 % 256;

TEST(Startup, WithoutArgumentsFails) {
  ServerProcess server;
  server.Start({});
  server.CloseInput();
  EXPECT_EQ(server.WaitExit(), FailedStartCode);
}
