// The data folder (MP_DATA_DIR) through the real server: what it keeps across restarts
// and crashes, a full disk, and folders it cannot use.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "support/Database.h"
#include "support/uJsonValue.h"

namespace {

using namespace std::chrono_literals;

constexpr int FailedStartCode = 1000 % 256;
const std::vector<std::string> Managers = {"grigoryev", "zakharova", "stepanova", "volkova"};
constexpr const char* Password = "240915";

// A save body of ten lines of known goods; sum identifies the order.
std::string OrderBody(const std::string& filename, const std::string& sum) {
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) lines += ",";
    lines += R"({"scancode":"2109800015585","quantity":")" + std::to_string(i + 1) +
             R"(","price":"955.50","realPrice":"1023.75","sourcePrice":"1365.00",)"
             R"("sum":"955.50","discountProc":"30","discountType":"3","discountSkuCard":"",)"
             R"("discountOnOrder":"0.00","discountOnCard":"0.00","vipGroupDiscount":"0.00",)"
             R"("bonus":"0.00","bonusPerItem":"0.00","comment":"строка",)"
             R"("manager":{"id":"012400000049","fio":"Григорьев Р.А."}})";
  }
  return R"({"filename":")" + filename + R"(","sum":")" + sum +
         R"(","manager":{"id":"012400000049","fio":"Григорьев Р.А."},)"
         R"("buyer":{"fio":"Иванов","card":"2701200002028","phone":"9032223344"},)"
         R"("positions":[)" + lines + "]}";
}

std::unique_ptr<TJsonBase> Parsed(const std::string& text) { return TJsonCodec::Parse(text); }

// The file name in the answer of a save, {"order":{...,"filename":...}}; empty without one.
std::string SavedFileName(const std::string& answer) {
  const std::unique_ptr<TJsonBase> parsed = Parsed(answer);
  if (!parsed || parsed->Kind() != jsObject) return "";
  const TJsonBase* order = static_cast<const TJsonObject&>(*parsed).Find(u"order");
  if (order == nullptr || order->Kind() != jsObject) return "";
  return static_cast<const TJsonObject&>(*order).MemberText(u"filename");
}

// The positions of the discount orders, order and position address.
const std::vector<std::pair<std::string, std::string>> DiscountPositions = {
    {"24238019", "24237774"}, {"24238019", "24237700"}, {"24238019", "24237579"},
    {"24238019", "24237712"}, {"24238019", "22492419"}, {"24238019", "24237384"},
    {"24238019", "24237386"}, {"24238031", "24238210"}, {"24238031", "24238212"},
    {"24238031", "24238214"}, {"24238031", "24238216"}, {"24238031", "24238218"},
    {"24238031", "24238220"}, {"24238031", "24238222"}};

// The "found" of every position of a GET discount/orders answer, in document order.
std::vector<std::string> FoundFlags(const std::string& document) {
  std::vector<std::string> flags;
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(document);
  if (!parsed) return flags;
  const TJsonBase* orders = static_cast<const TJsonObject&>(*parsed).Find(u"discountOrders");
  for (int i = 0; orders != nullptr && i < orders->Count(); ++i) {
    const TJsonBase* positions = static_cast<const TJsonObject*>(orders->Child(i))->Find(u"positions");
    for (int j = 0; positions != nullptr && j < positions->Count(); ++j)
      flags.push_back(static_cast<const TJsonObject*>(positions->Child(j))->MemberText(u"found"));
  }
  return flags;
}

// The orders of a GET orders answer, file name -> sum, found in its text (a long list holds
// more values than the parser takes at once). Only an order has "filename" after "sum".
std::map<std::string, std::string> ListedSums(const std::string& orders) {
  std::map<std::string, std::string> sums;
  const std::string sumKey = R"("sum":")", filenameKey = R"(","filename":")";
  for (std::size_t at = orders.find(sumKey); at != std::string::npos;
       at = orders.find(sumKey, at + 1)) {
    const std::size_t sumEnd = orders.find('"', at + sumKey.size());
    if (orders.compare(sumEnd, filenameKey.size(), filenameKey) != 0) continue;
    const std::size_t name = sumEnd + filenameKey.size();
    sums[orders.substr(name, orders.find('"', name) - name)] =
        orders.substr(at + sumKey.size(), sumEnd - at - sumKey.size());
  }
  return sums;
}

// The server with a data folder inside its directory (or where told).
class DurableData : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = server_.Dir() + "/data"; }
  void TearDown() override {
    if (server_.Running()) Stop();
    unsetenv("MP_DATA_DIR");
    unsetenv("MP_ORDER_DAYS");
  }

  void Start() {
    setenv("MP_DATA_DIR", folder_.c_str(), 1);
    ASSERT_TRUE(server_.StartAndWait());
    ASSERT_TRUE(server_.WaitForOutput(ServerProcess::ReadyLine));
    token_ = Login(Managers[0]);
  }
  void Stop() {
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }
  void Crash() {
    server_.Signal(SIGKILL);
    server_.WaitExit();
  }

  std::string Login(const std::string& login) {
    const THttpAnswer answer =
        HttpRequest(server_.Port(), "GET", "/api/v1/login?login=" + login + "&password=" + Password,
                    {{"Version", "2.57"}});
    const std::unique_ptr<TJsonBase> parsed = Parsed(answer.body);
    return parsed ? static_cast<TJsonObject&>(*parsed).MemberText(u"token") : "";
  }
  THttpAnswer Call(const std::string& method, const std::string& target,
                   const std::string& body = {}, const std::string& token = {}) {
    return HttpRequest(server_.Port(), method, "/api/v1/" + target,
                       {{"Authentication", "LLH-Axout " + (token.empty() ? token_ : token)},
                        {"Version", "2.57"},
                        {"User-Type", "3"}},
                       body);
  }
  THttpAnswer Save(const std::string& filename, const std::string& sum,
                   const std::string& token = {}) {
    return Call("POST", "order", OrderBody(filename, sum), token);
  }
  THttpAnswer Delete(const std::string& filename, const std::string& token = {}) {
    return Call("POST", "order/delete?filename=" + filename + "&date=", {}, token);
  }
  std::string OrdersText() { return Call("GET", "orders").body; }
  std::string DiscountOrdersText() { return Call("GET", "discount/orders").body; }
  // Marks (kind "found", "not-found", ...) position k of DiscountPositions.
  THttpAnswer Mark(const std::string& kind, std::size_t k, const std::string& token = {}) {
    return Call("POST", "discount/order/position/" + kind + "?order=" + DiscountPositions[k].first +
                            "&position=" + DiscountPositions[k].second,
                {}, token);
  }

  // Starts against a folder that must fail; the console line names it and the reason.
  void ExpectFailedStart(const std::string& reason) {
    setenv("MP_DATA_DIR", folder_.c_str(), 1);
    server_.Start();
    EXPECT_EQ(server_.WaitExit(), FailedStartCode);
    const std::string line = " Не могу открыть папку данных " + folder_ + ": ";
    const std::string output = WithoutStamps(server_.Output());
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_NE(output.find(reason, output.find(line)), std::string::npos) << output;
    bool logged = false;
    for (const std::string& message : server_.LogMessages())
      logged = logged || message.rfind(line.substr(1), 0) == 0;
    EXPECT_TRUE(logged);
  }

  // The number of lines of every stored order, read from the database beside the server.
  std::map<std::string, int> LineCounts() {
    TDatabase db;
    db.Open(folder_ + "/mpserver.db");
    TTransaction transaction(db);
    TStatement read = transaction.Prepare(
        "SELECT filename, (SELECT count(*) FROM order_positions WHERE orderId = id) FROM orders");
    std::map<std::string, int> counts;
    while (read.Step()) counts[read.Text(0)] = static_cast<int>(read.Integer(1));
    return counts;
  }

  bool IntegrityOk() {
    TDatabase db;
    db.Open(folder_ + "/mpserver.db");
    TTransaction transaction(db);
    TStatement check = transaction.Prepare("PRAGMA integrity_check");
    return check.Step() && check.Text(0) == "ok";
  }

  ServerProcess server_;
  std::string folder_;
  std::string token_;
};

// Mounts a file system for the test and takes it away again (lazily, so a server that is
// still running cannot keep it). Needs the right to mount; the test is skipped without it.
class TMount {
 public:
  bool Tmpfs(const std::string& path, const std::string& size) {
    std::filesystem::create_directories(path);
    path_ = path;
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    return mounted_;
  }
  bool ReadOnlyView(const std::string& source, const std::string& path) {
    std::filesystem::create_directories(path);
    path_ = path;
    mounted_ = mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return mounted_ && mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                             nullptr) == 0;
  }
  ~TMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(DurableData, ChangesSurviveRestartsAndTheNumberingGoesOn) {
  Start();
  const THttpAnswer created = Save("", "100.00");
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_EQ(Call("GET", "order?filename=675").status, 200);  // captured, so it may be saved
  ASSERT_EQ(Save("675", "200.00").status, 200);
  ASSERT_EQ(Delete("676").body, R"({"locked":""})");
  ASSERT_EQ(Mark("found", 0).status, 200);
  ASSERT_EQ(Mark("checked", 0).status, 200);
  ASSERT_EQ(Mark("found", 7).status, 200);
  const std::string orders = OrdersText();
  const std::string order677 = Call("GET", "order?filename=677").body;
  const std::string marks = DiscountOrdersText();
  ASSERT_NE(marks.find(R"("whoChecked":"012400000049")"), std::string::npos);
  Stop();

  Start();
  EXPECT_EQ(OrdersText(), orders);
  EXPECT_EQ(Call("GET", "order?filename=677").body, order677);
  EXPECT_EQ(Call("GET", "order?filename=676").status, 404);
  EXPECT_EQ(DiscountOrdersText(), marks);
  ASSERT_EQ(Mark("not-found", 7).status, 200);
  const std::string unmarked = DiscountOrdersText();
  Crash();  // a kill loses nothing that was answered either

  Start();
  EXPECT_EQ(OrdersText(), orders);
  EXPECT_EQ(DiscountOrdersText(), unmarked);
  EXPECT_EQ(SavedFileName(Save("", "300.00").body), "678");
  Stop();
  EXPECT_TRUE(IntegrityOk());
}

// With MP_ORDER_DAYS, the orders older than that leave the list for the archive table at
// the start, with one log line; they stay readable in the database, and the next start
// brings them neither back nor moves them again. An order dated in the past by writing the
// database moves at the next start.
TEST_F(DurableData, OldOrdersMoveToTheArchiveAtTheStart) {
  Start();  // the demonstration orders, dated December 2024, are seeded
  ASSERT_EQ(SavedFileName(Save("", "100.00").body), "677");
  Stop();

  const auto archived = [this] {
    TDatabase db;
    db.Open(folder_ + "/mpserver.db");
    TTransaction transaction(db);
    TStatement read = transaction.Prepare(
        "SELECT filename, (SELECT count(*) FROM archived_order_positions WHERE orderId = id) "
        "FROM archived_orders ORDER BY id");
    std::map<std::string, int> counts;
    while (read.Step()) counts[read.Text(0)] = static_cast<int>(read.Integer(1));
    return counts;
  };
  const auto moved = [this](const std::string& count) {
    return server_.WaitForLogMessage("Перенесено в архив заказов: " + count);
  };
  setenv("MP_ORDER_DAYS", "90", 1);
  Start();
  EXPECT_TRUE(moved("4"));
  EXPECT_EQ(ListedSums(OrdersText()), (std::map<std::string, std::string>{{"677", "100.00"}}));
  EXPECT_EQ(Call("GET", "order?filename=675").status, 404);
  Stop();
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"673", 2}, {"674", 3}, {"675", 5}, {"676", 1}}));
  EXPECT_EQ(LineCounts(), (std::map<std::string, int>{{"677", 10}}));

  {
    TDatabase db;
    db.Open(folder_ + "/mpserver.db");
    TTransaction transaction(db);
    transaction.Execute(R"(UPDATE orders SET "date" = '200101 10:00' WHERE filename = '677')");
    transaction.Commit();
  }
  Start();
  EXPECT_TRUE(moved("1"));
  EXPECT_EQ(ListedSums(OrdersText()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(SavedFileName(Save("", "200.00").body), "678");
  Stop();
  EXPECT_EQ(archived().size(), 5u);
  EXPECT_EQ(archived().at("677"), 10);
  EXPECT_TRUE(IntegrityOk());

  setenv("MP_ORDER_DAYS", "90 days", 1);  // no whole number of days: the start fails
  server_.Start();
  EXPECT_EQ(server_.WaitExit(), FailedStartCode);
  EXPECT_NE(WithoutStamps(server_.Output()).find(" Неправильно задано MP_ORDER_DAYS: 90 days"),
            std::string::npos);
}

// Clients save and delete orders while the server is killed at a random moment, round
// after round. Every change answered 200 is there after the restart, no order is there
// with only some of its lines, and the file stays sound.
TEST_F(DurableData, KilledServerKeepsEveryAnsweredChange) {
  constexpr int Rounds = 4;
  constexpr int Clients = 4;
  std::map<std::string, std::string> saved;  // answered 200: file name -> sum
  std::set<std::string> deleted;             // answered {"locked":""}
  // The "found" each discount position was last answered with; "" while a mark of it was
  // cut off by the kill before its answer (it may have happened or not).
  std::vector<std::string> found(DiscountPositions.size(), "0");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round <= Rounds; ++round) {
    Start();
    const std::map<std::string, std::string> listed = ListedSums(OrdersText());
    for (const auto& [filename, sum] : saved) {
      SCOPED_TRACE("round " + std::to_string(round) + ", order " + filename);
      ASSERT_EQ(listed.count(filename), 1u);
      EXPECT_EQ(listed.at(filename), sum);
    }
    for (const std::string& filename : deleted) EXPECT_EQ(listed.count(filename), 0u) << filename;
    const std::vector<std::string> flags = FoundFlags(DiscountOrdersText());
    ASSERT_EQ(flags.size(), found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
      if (found[k].empty()) found[k] = flags[k];
      EXPECT_EQ(flags[k], found[k]) << "round " << round << ", position " << k;
    }
    // Every order the clients saved has all its ten lines.
    for (const auto& [filename, lines] : LineCounts()) {
      if (std::stoi(filename) >= 677) {
        EXPECT_EQ(lines, 10) << filename;
      }
    }
    EXPECT_TRUE(IntegrityOk());
    if (round == Rounds) break;

    std::mutex resultsLock;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
      clients.emplace_back([&, c] {
        // A login takes a while (the password's hash): the kill may come first.
        std::string token;
        try {
          token = Login(Managers[c]);
        } catch (const std::exception&) {
          return;  // the server is gone
        }
        for (int i = 0; !stop; ++i) {
          try {
            const std::string sum = std::to_string(round * 100000 + c * 10000 + i) + ".50";
            const THttpAnswer answer = Save("", sum, token);
            if (answer.status != 200) continue;
            const std::string filename = SavedFileName(answer.body);
            if (i % 3 != 0) {
              std::lock_guard<std::mutex> guard(resultsLock);
              saved[filename] = sum;
            } else if (Delete(filename, token).body == R"({"locked":""})") {
              // (A deletion that the kill cut off before its answer may have happened or not.)
              std::lock_guard<std::mutex> guard(resultsLock);
              deleted.insert(filename);
            }
          } catch (const std::exception&) {
            return;  // the server is gone
          }
        }
      });
    }
    // One more client marks the discount positions found and takes the marks back in turn.
    clients.emplace_back([&] {
      const std::string token = token_;
      for (std::size_t i = 0; !stop; ++i) {
        const std::size_t k = i % found.size();
        const std::string kind = (i / found.size()) % 2 == 0 ? "found" : "not-found";
        const std::string before = found[k];
        found[k] = "";
        try {
          const THttpAnswer answer = Mark(kind, k, token);
          const std::unique_ptr<TJsonBase> parsed = Parsed(answer.body);
          found[k] = answer.status == 200 && parsed && parsed->Kind() == jsObject
                         ? static_cast<TJsonObject&>(*parsed).MemberText(u"found")
                         : before;
        } catch (const std::exception&) {
          return;  // the server is gone
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    Crash();
    stop = true;
    for (std::thread& client : clients) client.join();
  }
  EXPECT_GT(saved.size(), 0u);
  Stop();
}

// A full disk: the change answers 500, the orders stay as they were, the server goes on
// serving, and once there is room again the next change is kept (with the next number).
TEST_F(DurableData, FullDiskRefusesChangesAndKeepsServing) {
  TMount disk;
  if (!disk.Tmpfs(folder_, "1m")) GTEST_SKIP() << "cannot mount a file system here";
  Start();
  ASSERT_EQ(Save("", "100.00").status, 200);  // 677
  const std::string before = OrdersText();
  const std::string filler = folder_ + "/filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  const THttpAnswer refused = Save("", "200.00");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("\"error\""), std::string::npos);
  EXPECT_EQ(Delete("674").status, 500);
  EXPECT_EQ(OrdersText(), before);
  const std::string marks = DiscountOrdersText();
  EXPECT_EQ(Mark("found", 0).status, 500);
  EXPECT_EQ(DiscountOrdersText(), marks);
  EXPECT_EQ(Call("GET", "order?filename=674").status, 200);
  bool logged = false;
  for (const std::string& message : server_.LogMessages())
    logged = logged || message.rfind("Ошибка записи в папку данных: ", 0) == 0;
  EXPECT_TRUE(logged);

  std::filesystem::remove(filler);
  EXPECT_EQ(SavedFileName(Save("", "300.00").body), "678");
  const std::string after = OrdersText();
  Stop();
  Start();
  EXPECT_EQ(OrdersText(), after);
  Stop();
}

TEST_F(DurableData, FolderThatCannotBeUsedFailsTheStart) {
  std::ofstream(server_.Dir() + "/plain") << "not a folder";
  folder_ = server_.Dir() + "/plain";
  ExpectFailedStart("File exists");
  folder_ = server_.Dir() + "/missing/data";
  ExpectFailedStart("No such file or directory");
  folder_ = server_.Dir() + "/photos-a-file";  // the photos' place taken by a file
  std::filesystem::create_directory(folder_);
  std::ofstream(folder_ + "/photos") << "not a folder";
  ExpectFailedStart("фотографии: photos: Not a directory");
}

// Only a missing file is a new database; anything else in its place stops the start and
// stays exactly as it was.
TEST_F(DurableData, FileThatIsNotOurDatabaseFailsTheStartUntouched) {
  namespace fs = std::filesystem;
  const std::string file = folder_ + "/mpserver.db";
  // A database of orders, cut short the way a full disk or a bad copy leaves one.
  const auto truncated = [&] {
    {
      TDatabase db;
      db.Open(file);
      TTransaction transaction(db);
      transaction.Execute("CREATE TABLE t (x TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                          " INSERT INTO t SELECT printf('%0100d', i) FROM n;");
      transaction.Commit();
    }
    fs::resize_file(file, 16384);
  };
  struct TCase {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const TCase cases[] = {
      {"empty", [&] { std::ofstream(file).flush(); }, "файл пуст"},
      {"garbage", [&] { std::ofstream(file) << std::string(5000, 'x'); }, "file is not a database"},
      {"truncated", truncated, "malformed"},
      {"another program's database",
       [&] {
         TDatabase db;
         db.Open(file);
         TTransaction transaction(db);
         transaction.Execute("CREATE TABLE orders (x TEXT)");
         transaction.Commit();
       },
       "это не база данных сервера"},
      {"a folder", [&] { fs::create_directory(file); }, "это папка, а не файл"},
      {"a link to a folder",
       [&] {
         fs::create_directory(server_.Dir() + "/elsewhere");
         fs::create_directory_symlink(server_.Dir() + "/elsewhere", file);
       },
       "это папка, а не файл"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::remove_all(server_.Dir() + "/elsewhere");
    fs::create_directories(folder_);
    c.make();
    const auto snapshot = [&] {
      std::string state;
      for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        state += entry.path().string() + "\n";
        if (entry.is_regular_file()) {
          std::ifstream in(entry.path(), std::ios::binary);
          state += std::string(std::istreambuf_iterator<char>(in), {});
        }
      }
      return state;
    };
    const std::string before = snapshot();
    ExpectFailedStart(c.reason);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(DurableData, DatabaseOfANewerServerFailsTheStart) {
  std::filesystem::create_directories(folder_);
  {
    TDatabase db;
    db.Open(folder_ + "/mpserver.db");
    TTransaction transaction(db);
    transaction.Execute("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                        "INSERT INTO schema_version VALUES (99);");
    transaction.Commit();
  }
  ExpectFailedStart("версия базы данных 99 новее версии сервера");
}

TEST_F(DurableData, ReadOnlyFolderFailsTheStart) {
  Start();  // a folder with its database, closed cleanly
  ASSERT_EQ(Save("", "100.00").status, 200);
  Stop();
  TMount view;
  const std::string source = folder_;
  folder_ = server_.Dir() + "/readonly";
  if (!view.ReadOnlyView(source, folder_)) GTEST_SKIP() << "cannot mount a file system here";
  ExpectFailedStart("");
}

// The number of threads of a process (from /proc/<pid>/status); 0 when it cannot be read.
int ThreadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// Another process holds the database's write lock. A mark fails quickly into the
// executor's error path (500 with the database message) rather than holding everything
// queued behind it, and 600 devices reading positions at once, a tenth of them marking,
// are all answered: those beyond the executor's waiters at once with 503, and the server's
// threads stay within those waiters and its own few.
TEST_F(DurableData, LockedDatabaseKeepsTheExecutorsWaitersBounded) {
  Start();
  const int idle = ThreadCount(server_.Pid());
  TDatabase other;
  other.Open(folder_ + "/mpserver.db");
  auto writeLock = std::make_unique<TTransaction>(other);

  const THttpAnswer refused = Mark("found", 0);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body,
            R"({"error":"У HTTP сервера нет подключения к БД. Обратитесь к администратору."})");

  constexpr int Devices = 600;
  const std::string headers = " HTTP/1.1\r\nHost: x\r\nAuthentication: LLH-Axout " + token_ +
                              "\r\nVersion: 2.57\r\nUser-Type: 3\r\nConnection: close\r\n";
  const std::string query = "?order=" + DiscountPositions[1].first +
                            "&position=" + DiscountPositions[1].second;
  std::vector<std::unique_ptr<TLoopbackConnection>> devices;
  for (int i = 0; i < Devices; ++i) {
    devices.push_back(std::make_unique<TLoopbackConnection>(server_.Port(), 60s));
    devices.back()->Send(i % 10 == 9 ? "POST /api/v1/discount/order/position/found" + query +
                                           headers + "Content-Length: 0\r\n\r\n"
                                     : "GET /api/v1/discount/order/position" + query + headers +
                                           "\r\n");
  }
  std::atomic<bool> answered{false};
  int most = 0;
  std::thread sampler([&] {
    while (!answered) {
      most = std::max(most, ThreadCount(server_.Pid()));
      std::this_thread::sleep_for(5ms);
    }
  });
  std::map<std::string, int> statuses;  // "GET 200", "POST 503", ...
  for (int i = 0; i < Devices; ++i) {
    const std::string answer = devices[i]->ReadAll();
    ++statuses[(i % 10 == 9 ? "POST " : "GET ") + answer.substr(9, 3)];
  }
  answered = true;
  sampler.join();
  for (const auto& [status, count] : statuses)
    EXPECT_TRUE(status == "GET 200" || status == "GET 503" || status == "POST 500" ||
                status == "POST 503")
        << status << " " << count;
  EXPECT_GT(statuses["GET 200"], 0);
  EXPECT_GT(statuses["GET 503"], 0);
  // The executor's 64 waiters, and a handful of threads serving or accepting.
  EXPECT_LE(most, idle + 64 + 16) << "idle " << idle;

  writeLock.reset();
  EXPECT_EQ(Mark("found", 0).status, 200);
  EXPECT_EQ(FoundFlags(DiscountOrdersText())[0], "1");
  Stop();
}

// Another process holds the database's write lock while marks queue up for the executor,
// each of which would wait for the database in turn: the stop cuts those waits short, so
// "halt" ends the server at once (not after every mark's wait), and every queued mark is
// still answered, with the database's 500.
TEST_F(DurableData, StopDoesNotSitOutTheWaitsOfALockedDatabase) {
  Start();
  TDatabase other;
  other.Open(folder_ + "/mpserver.db");
  TTransaction writeLock(other);

  constexpr int Marks = 48;  // each would wait up to 250 ms: 12 s in all
  const std::string request = "POST /api/v1/discount/order/position/found?order=" +
                              DiscountPositions[0].first + "&position=" +
                              DiscountPositions[0].second +
                              " HTTP/1.1\r\nHost: x\r\nAuthentication: LLH-Axout " + token_ +
                              "\r\nVersion: 2.57\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n";
  std::vector<std::unique_ptr<TLoopbackConnection>> devices;
  for (int i = 0; i < Marks; ++i) {
    devices.push_back(std::make_unique<TLoopbackConnection>(server_.Port(), 60s));
    devices.back()->Send(request);
  }
  std::this_thread::sleep_for(500ms);  // the marks are queued and the first ones wait

  server_.Send("halt");
  EXPECT_EQ(server_.WaitExit(5s), 0);
  // A mark still on its way when the stop began (a slow build) is refused with 404.
  std::map<std::string, int> statuses;
  for (const auto& device : devices) ++statuses[device->ReadAll().substr(9, 3)];
  EXPECT_GT(statuses["500"], 0);
  EXPECT_EQ(statuses["500"] + statuses["404"], Marks);
}

}  // namespace
