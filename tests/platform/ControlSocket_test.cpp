/*
 * Tests the Unix-domain control socket by starting a TControlSocket on a path in a temporary
 * directory and talking to it with SendControlCommand or raw client sockets. The handler's reply
 * text, its failed flag, or an empty optional for a line not carried out decide the status the
 * client sees. Further tests check the socket file's mode, its replacement when stale and its
 * removal with the object. They also check that stalled clients are dropped after the time-out
 * without holding up others.
 */
#include "platform/ControlSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/mpserver.sock";
  }

  const TTempDir temp_{"control_socket_test"};
  // Initialised from temp_, which is declared first and so is already built.
  const std::string dir_ = temp_.Path();
  std::string path_;
};

// Answers every line; a line beginning with "fail" is a command that failed.
std::optional<TControlReply> Echo(const std::string& line) {
  // rfind from position 0 can only match at the start, so this is a prefix test.
  return TControlReply{"got:" + line + "\n", line.rfind("fail", 0) == 0};
}

TEST_F(ControlSocketTest, AnswersEachLineWithTheHandlersText) {
  TControlSocket socket(path_, Echo);
  using TStatus = TControlAnswer::TStatus;
  struct TCase { const char* name; std::string line, want; TStatus status = TStatus::Done; };
  // The CR case shows that a CR before the LF is removed before the handler sees the line.
  const TCase cases[] = {
      {"plain command", "ll", "got:ll\n"},
      {"argument with blanks", "uu a b", "got:uu a b\n"},
      {"UTF-8 passes unchanged", "uu иванов", "got:uu иванов\n"},
      {"CR before the line end dropped", "lc\r", "got:lc\n"},
      {"empty line", "", "got:\n"},
      {"a failed command keeps its text", "fail import", "got:fail import\n", TStatus::Failed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TControlAnswer answer = SendControlCommand(path_, c.line);
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Output, c.want);
  }
}

TEST_F(ControlSocketTest, FileIsOwnerOnlyReplacesAStaleOneAndGoesAwayWithTheObject) {
  { TControlSocket crashed(path_, Echo); }
  // A socket file left behind by a process that died without cleaning up.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  // Binding succeeds only because the object above removed its file. Closing leaves the new socket
  // file behind with nobody listening, as after a crash.
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  {
    TControlSocket socket(path_, Echo);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the owner may read and write the socket file, so no other user can connect.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(SendControlCommand(path_, "v").Status, TControlAnswer::TStatus::Done);
  }
  // symlink_status looks at the name itself, so even a leftover link at the path would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(ControlSocketTest, ClientTellsNoServerFromALineNotCarriedOut) {
  const TControlAnswer none = SendControlCommand(path_, "ll");
  EXPECT_EQ(none.Status, TControlAnswer::TStatus::NoServer);
  EXPECT_NE(none.Error, "");

  // An empty optional from the handler marks the line as not carried out, which the client tells
  // apart from there being no server.
  TControlSocket stopping(path_, [](const std::string&) { return std::optional<TControlReply>(); });
  const TControlAnswer refused = SendControlCommand(path_, "ll");
  EXPECT_EQ(refused.Status, TControlAnswer::TStatus::NotCarried);
  EXPECT_EQ(refused.Output, "");
}

TEST_F(ControlSocketTest, SilentOrNonReadingClientIsDroppedAndHoldsNoOtherClient) {
  // "big" is answered with more than the socket holds for a client that does not read.
  const std::string big(4 * 1024 * 1024, 'x');
  std::atomic<int> calls{0};
  TControlSocket socket(
      path_,
      [&](const std::string& line) {
        ++calls;
        // Only "big" gets the 4 MiB answer; every other line is echoed without a line end, as the
        // check on "lc" expects.
        return std::optional<TControlReply>(TControlReply{line == "big" ? big : line});
      },
      std::chrono::milliseconds(200));
  const auto connectClient = [this] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };

  const int silent = connectClient();  // sends half a line and then nothing
  ASSERT_EQ(write(silent, "ha", 2), 2);
  const int nonReader = connectClient();  // asks and does not read the answer
  ASSERT_EQ(write(nonReader, "big\n", 4), 4);

  // Answered while both stalled clients are still connected, so neither of them blocks the server.
  const TControlAnswer next = SendControlCommand(path_, "lc");
  EXPECT_EQ(next.Status, TControlAnswer::TStatus::Done);
  EXPECT_EQ(next.Output, "lc");

  // 600 ms is three times the 200 ms time-out given above.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past both time-outs
  // The two calls are "big" and "lc".
  EXPECT_EQ(calls, 2);  // the half line was never carried out
  char byte;
  // read returning 0 means the server closed the connection without sending a byte.
  EXPECT_EQ(read(silent, &byte, 1), 0);  // dropped without an answer
  std::string received;
  char buffer[65536];
  for (ssize_t n; (n = read(nonReader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  EXPECT_LT(received.size(), big.size()) << "dropped before the whole answer was taken";
  close(silent);
  close(nonReader);
}

}  // namespace
