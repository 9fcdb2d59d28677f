// The console command "buyer/scancode" of the real server binary, asking a fake discount
// server that the test runs on a loopback port (reached through MP_DISCOUNT_SERVER), and
// the stop of the server while the command waits on it.

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"
#include "platform/ControlSocket.h"
#include "testing/FakeDiscountServer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view Prompt = " > ";

TEST(BuyerScancodeCommand, AnswerAndFailureReachConsoleAndLog) {
  const std::string body = "{\"fio\":\"Кузнецова Марина\"}";
  std::optional<TFakeDiscountServer> discountServer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string endpoint = discountServer->Endpoint();
  setenv("MP_DISCOUNT_SERVER", endpoint.c_str(), 1);
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWait());
  unsetenv("MP_DISCOUNT_SERVER");
  ASSERT_TRUE(server.WaitForOutput(Prompt));

  // Types a line and returns what the server printed before its next prompt, unstamped.
  const auto command = [&server](const std::string& line) {
    const std::size_t mark = server.OutputSize();
    server.Send(line);
    if (!server.WaitForOutput(Prompt, 10s, mark)) return "<no prompt after " + line + ">";
    const std::string output = server.Output();
    return WithoutStamps(output.substr(mark, output.find(Prompt, mark) - mark));
  };

  const std::string answer = "Response: " + body;
  EXPECT_EQ(command("buyer/scancode 2103201591693"), " " + answer + "\n");
  const std::vector<std::string> requests = discountServer->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /api/v1/buyer?scancode=2103201591693 HTTP/1.1");
  EXPECT_TRUE(server.WaitForLogMessage(answer));

  discountServer.reset();  // now the connection is refused
  const std::string failure =
      "Ошибка при запросе к дисконт-серверу: нет соединения с " + endpoint + ": Connection refused";
  EXPECT_EQ(command("buyer/scancode 2103201591693"), " " + failure + "\n");
  EXPECT_TRUE(server.WaitForLogMessage(failure));

  EXPECT_NE(command("help").find(" help, h                - список команд\n"), std::string::npos);
  server.Send("halt");
  EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace

namespace {

TEST(BuyerScancodeCommand, SilentDiscountServerHoldsNeitherTheChannelNorTheStop) {
  TFakeDiscountServer silent(std::nullopt);  // accepts and never answers
  const std::string endpoint = silent.Endpoint();
  const struct {
    const char* name;
    bool signal;  // SIGTERM, or "halt" through the control channel
  } stops[] = {{"halt", false}, {"SIGTERM", true}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    setenv("MP_DISCOUNT_SERVER", endpoint.c_str(), 1);
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWait());
    unsetenv("MP_DISCOUNT_SERVER");
    ASSERT_TRUE(server.WaitForOutput(Prompt));
    const std::size_t asked = silent.Requests().size();
    server.Send("buyer/scancode 2103201591693");
    for (int i = 0; i < 500 && silent.Requests().size() == asked; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(silent.Requests().size(), asked + 1);

    // The query waits on the discount server without holding the other commands.
    const TControlAnswer version = SendControlCommand(server.Dir() + "/mpserver.sock", "v");
    EXPECT_EQ(version.Status, TControlAnswer::TStatus::Done);
    EXPECT_EQ(version.Output, " Версия 2.25\n");

    if (stop.signal) {
      server.Signal(SIGTERM);
    } else {
      EXPECT_EQ(SendControlCommand(server.Dir() + "/mpserver.sock", "halt").Status,
                TControlAnswer::TStatus::Done);
    }
    EXPECT_EQ(server.WaitExit(5s), 0);
    EXPECT_TRUE(server.WaitForLogMessage(
        "Ошибка при запросе к дисконт-серверу: запрос прерван: сервер останавливается"));
  }
}

}  // namespace
