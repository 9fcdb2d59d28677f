// The main-thread request executor: the queue of posted requests, their answers, the
// timer and the executor pass.

#include "dorders/uHTTPDbx.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "platform/TickCount.h"
#include "support/ServerLog.h"
#include "support/WString.h"
#include "support/uJsonValue.h"

namespace {

const std::string FailedAnswer = "exec";
const std::string NoAnswer = "False";

struct TQueuedRequest {
  std::string id;
  std::string text;
};

// A posted request whose waiter has not given up. Shared, so that the executor can wake
// the waiter after letting go of QueueLock even if the waiter has just given up.
struct TAwaitedAnswer {
  std::string answer;              // guarded by QueueLock; empty until the executor answers
  std::condition_variable wakeup;  // its waiter sleeps on it, with QueueLock
};

// The queue and the answers are never destroyed: a waiter may outlive the server at exit.
std::mutex QueueLock;
std::deque<TQueuedRequest>& RequestQueue = *new std::deque<TQueuedRequest>;  // guarded by QueueLock
auto& AnswerTable =
    *new std::map<std::string, std::shared_ptr<TAwaitedAnswer>>;  // guarded by QueueLock
TMessageLoop* WakeLoop = nullptr;                   // guarded by QueueLock; woken by posts
bool WakePending = false;                           // guarded by QueueLock; a pass is on its way
bool QueueClosed = false;                           // guarded by QueueLock

std::atomic<std::uint64_t> RequestSequence{0};

class TDbxRequestTimer : public TTimer {
 public:
  explicit TDbxRequestTimer(TMessageLoop& loop) : TTimer(RequestTickInterval, {}, loop) {}

 protected:
  void Tick() override { OnRequestTimer(); }
};

// The executor's thread only.
bool ExecutorBusy = false;
std::unique_ptr<TDbxRequestTimer> RequestTimer;

// Ends a pass however it is left: the timer runs again and the next pass may start.
class TPassEnd {
 public:
  TPassEnd() = default;
  TPassEnd(const TPassEnd&) = delete;
  TPassEnd& operator=(const TPassEnd&) = delete;
  ~TPassEnd() {
    if (RequestTimer) RequestTimer->SetEnabled(true);
    ExecutorBusy = false;
  }
};

void WakeWaiters() {  // Requires: QueueLock held.
  for (auto& [id, awaited] : AnswerTable) awaited->wakeup.notify_all();
}

// Takes the first queued request off the queue; false when there is none. When the queue
// is empty and close is set, it is closed in the same hold of the lock, so no request can
// slip in between the last one run and the closing.
bool TakeFirstRequest(TQueuedRequest& request, bool close) {
  std::lock_guard<std::mutex> guard(QueueLock);
  if (RequestQueue.empty()) {
    if (close) {
      QueueClosed = true;
      WakeLoop = nullptr;
      WakeWaiters();
    }
    return false;
  }
  request = std::move(RequestQueue.front());
  RequestQueue.pop_front();
  return true;
}

// Hands the answer to the waiter of id and wakes it; dropped when that waiter has given
// up. The waiter is woken after QueueLock is let go, so that it does not wake only to wait
// for the lock.
void WriteAnswer(const std::string& id, std::string answer) {
  std::shared_ptr<TAwaitedAnswer> awaited;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    auto entry = AnswerTable.find(id);
    if (entry == AnswerTable.end()) return;
    awaited = entry->second;
    awaited->answer = std::move(answer);
  }
  awaited->wakeup.notify_all();
}

bool FlagOfText(const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  throw std::runtime_error("'" + text + "' is not a valid flag");
}

std::int32_t IntegerMember(const TJsonObject& request, std::u16string_view name) {
  return IntegerOfText(request.MemberText(name));
}

std::string RunRead(const TJsonObject& request) {
  return ReadPosition(request.MemberText(u"order"), request.MemberText(u"position"));
}

std::string RunMark(const TJsonObject& request, TMark which) {
  return MarkPosition(IntegerMember(request, u"order"), IntegerMember(request, u"position"),
                      request.MemberText(u"user_code"), which);
}

std::string RunUnmark(const TJsonObject& request, TMark which) {
  return UnmarkPosition(IntegerMember(request, u"order"), IntegerMember(request, u"position"),
                        request.MemberText(u"user_code"), which,
                        FlagOfText(request.MemberText(u"is_admin")));
}

std::string RunMarkPositions(const TJsonObject& request) {
  const std::string userCode = request.MemberText(u"user_code");
  const TJsonBase* positions = request.Find(u"positions");
  if (positions == nullptr) throw std::runtime_error("The request has no \"positions\"");
  return MarkPositions(*positions, userCode);
}

struct TRequestKind {
  std::string_view name;
  std::string (*run)(const TJsonObject& request);
};

const TRequestKind RequestKinds[] = {
    {"read_dorder_position", RunRead},
    {"write_dorder_positions", RunMarkPositions},
    {"write_dorder_position_found", [](const TJsonObject& r) { return RunMark(r, TMark::Found); }},
    {"write_dorder_position_checked",
     [](const TJsonObject& r) { return RunMark(r, TMark::Checked); }},
    {"write_dorder_position_noy_found",
     [](const TJsonObject& r) { return RunUnmark(r, TMark::Found); }},
    {"write_dorder_position_not_checked",
     [](const TJsonObject& r) { return RunUnmark(r, TMark::Checked); }},
};

// The answer to one request text: the action's answer, "exec" when it failed, or empty
// for a kind that no action has.
std::string ExecuteRequest(const std::string& text) {
  try {
    const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(text);
    if (!parsed || parsed->Kind() != jsObject)
      throw std::runtime_error("The request is not a JSON object");
    const auto& request = static_cast<const TJsonObject&>(*parsed);
    const std::string kind = request.MemberText(u"request");
    for (const TRequestKind& known : RequestKinds)
      if (kind == known.name) return known.run(request);
    return {};
  } catch (const std::exception& e) {
    WriteConsole("Ошибка при обращении к БД:"_cp, true);
    WriteConsole(ShownText(AnsiToUtf8(e.what())), true);  // may quote the request's values
    return FailedAnswer;
  }
}

// One pass: every queued request in turn until the queue is empty; with close, the queue
// is then closed.
void RunPass(bool close) {
  if (ExecutorBusy) return;
  ExecutorBusy = true;
  TPassEnd end;
  bool queued;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    WakePending = false;
    queued = !RequestQueue.empty();
  }
  if (queued && RequestTimer) RequestTimer->SetEnabled(false);
  TQueuedRequest request;
  while (TakeFirstRequest(request, close)) {
    std::string answer = ExecuteRequest(request.text);
    if (!answer.empty()) WriteAnswer(request.id, std::move(answer));
  }
}

}  // namespace

std::int32_t IntegerOfText(const std::string& text) {
  const TParsedWord parsed = ParseWord(text);
  if (parsed.errorPosition != 0) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return parsed.number;
}

void StartRequestTimer(TMessageLoop& loop) {
  RequestTimer.reset();
  RequestTimer = std::make_unique<TDbxRequestTimer>(loop);
  RequestTimer->SetEnabled(true);
  std::lock_guard<std::mutex> guard(QueueLock);
  WakeLoop = &loop;
  WakePending = false;
  QueueClosed = false;
}

void CloseRequestQueue() {
  if (!RequestTimer) return;
  try {
    RunPass(true);
  } catch (const std::exception& e) {
    WriteConsole(e.what(), true);
  }
  RequestTimer.reset();
}

std::string NewRequestId() {
  return std::to_string(TickCount()) + "-" + std::to_string(++RequestSequence);
}

void PostRequest(const std::string& id, const std::string& request) {
  TMessageLoop* wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    if (QueueClosed) return;
    std::shared_ptr<TAwaitedAnswer>& awaited = AnswerTable[id];
    if (!awaited) awaited = std::make_shared<TAwaitedAnswer>();
    auto queued = std::find_if(RequestQueue.begin(), RequestQueue.end(),
                               [&](const TQueuedRequest& entry) { return entry.id == id; });
    if (queued != RequestQueue.end())
      queued->text = request;
    else
      RequestQueue.push_back({id, request});
    if (WakeLoop != nullptr && !WakePending) {
      WakePending = true;
      wake = WakeLoop;
    }
  }
  if (wake != nullptr) wake->Post(OnRequestTimer);
}

std::string TakeAnswer(const std::string& id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(QueueLock);
  auto entry = AnswerTable.find(id);
  if (entry == AnswerTable.end()) return NoAnswer;
  const std::shared_ptr<TAwaitedAnswer> awaited = entry->second;
  awaited->wakeup.wait_until(lock, deadline,
                             [&] { return !awaited->answer.empty() || QueueClosed; });
  std::string answer = std::move(awaited->answer);
  entry = AnswerTable.find(id);
  if (entry != AnswerTable.end() && entry->second == awaited) AnswerTable.erase(entry);
  return answer.empty() ? NoAnswer : answer;
}

void WaitForAnswer(const std::string& id, RequestFrame& frame) {
  std::string answer = TakeAnswer(id);
  if (answer == FailedAnswer)
    AnswerNoDatabase(frame);
  else if (answer == NoAnswer)
    frame.AnswerNotFound();
  else
    frame.SendText(std::move(answer));
}

void AnswerNoDatabase(RequestFrame& frame) {
  frame.AnswerError(500, "У HTTP сервера нет подключения к БД. Обратитесь к администратору."_cp);
}

void OnRequestTimer() {
  try {
    RunPass(false);
  } catch (const std::exception& e) {
    WriteConsole(e.what(), true);
  }
}
