// The main-thread request executor: the queue of posted requests, their answers, the
// timer and the executor pass.

#include "dorders/uHTTPDbx.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "platform/TickCount.h"
#include "support/ServerLog.h"
#include "support/uJsonValue.h"

namespace {

// Never destroyed, as everything a request thread reads: one may outlive the server at exit.
const std::string& FailedAnswer = *new const std::string("exec");
const std::string& NoAnswer = *new const std::string("False");

// A posted request whose waiter has not taken it back. Shared, so that the executor can
// wake the waiter after letting go of QueueLock even if the waiter has just given up.
// Every member is guarded by QueueLock.
struct TPostedRequest {
  std::unique_ptr<TJsonObject> request;  // until the executor takes it or its waiter withdraws it
  bool started = false;                  // the executor has taken it
  bool done = false;                     // the executor has run it; answer is final
  std::string answer;                    // empty: none
  std::condition_variable wakeup;        // its waiter sleeps on it, with QueueLock
};

using TPostedPtr = std::shared_ptr<TPostedRequest>;

// The queue and the table are never destroyed: a waiter may outlive the server at exit.
std::mutex QueueLock;
std::deque<TPostedPtr>& RequestQueue = *new std::deque<TPostedPtr>;  // guarded by QueueLock
// Every posted request whose waiter has not taken it back, by id: the waiters.
auto& AnswerTable = *new std::map<std::string, TPostedPtr>;  // guarded by QueueLock
TMessageLoop* WakeLoop = nullptr;  // guarded by QueueLock; woken by posts
bool WakePending = false;          // guarded by QueueLock; a pass is on its way
bool QueueClosed = false;          // guarded by QueueLock
// Guarded by QueueLock: the stop has begun, nothing more is queued; what is queued is still
// carried out, so that clients that go on sending cannot hold the stop.
bool QueueSealed = false;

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
TRequestRunner Runner = nullptr;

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

// Takes the first queued request off the queue, marked started, and its tree; false when
// there is none. When the queue is empty and close is set, it is closed in the same hold
// of the lock, so no request can slip in between the last one run and the closing.
bool TakeFirstRequest(TPostedPtr& posted, std::unique_ptr<TJsonObject>& request, bool close) {
  std::lock_guard<std::mutex> guard(QueueLock);
  if (RequestQueue.empty()) {
    if (close) {
      QueueClosed = true;
      WakeLoop = nullptr;
      for (auto& [id, waiting] : AnswerTable) waiting->wakeup.notify_all();
    }
    return false;
  }
  posted = std::move(RequestQueue.front());
  RequestQueue.pop_front();
  posted->started = true;
  request = std::move(posted->request);
  return true;
}

// The answer to one request: the runner's, "exec" when it failed, or empty for a kind
// the runner does not know.
std::string RunRequest(const TJsonObject& request) {
  try {
    return Runner(request);
  } catch (const std::exception& e) {
    WriteConsole("Ошибка при обращении к БД:"_cp, true);
    WriteConsole(ShownText(AnsiToUtf8(e.what())), true);  // may quote the request's values
    return FailedAnswer;
  }
}

// One pass: the requests queued when it begins, in turn; those queued meanwhile wait for
// the next pass (their post wakes the loop again), so that clients that keep sending never
// hold the loop, nor the stop it watches for. With close (the queue is sealed then), every
// queued request until the queue is empty, and the queue is then closed. Each request's
// tree is gone before its waiter is told, which happens after QueueLock is let go, so
// that the waiter does not wake only to wait for the lock.
void RunPass(bool close) {
  if (ExecutorBusy) return;
  ExecutorBusy = true;
  TPassEnd end;
  std::size_t queued;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    WakePending = false;
    queued = RequestQueue.size();
  }
  if (queued > 0 && RequestTimer) RequestTimer->SetEnabled(false);
  TPostedPtr posted;
  std::unique_ptr<TJsonObject> request;
  while ((close || queued-- > 0) && TakeFirstRequest(posted, request, close)) {
    std::string answer = RunRequest(*request);
    request.reset();
    {
      std::lock_guard<std::mutex> guard(QueueLock);
      posted->answer = std::move(answer);
      posted->done = true;
    }
    posted->wakeup.notify_all();
  }
}

}  // namespace

void StartRequestTimer(TRequestRunner runner, TMessageLoop& loop) {
  Runner = runner;
  RequestTimer.reset();
  RequestTimer = std::make_unique<TDbxRequestTimer>(loop);
  RequestTimer->SetEnabled(true);
  std::lock_guard<std::mutex> guard(QueueLock);
  WakeLoop = &loop;
  WakePending = false;
  QueueClosed = false;
  QueueSealed = false;
}

void CloseRequestQueue() {
  if (!RequestTimer) return;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    QueueSealed = true;
  }
  try {
    RunPass(true);
  } catch (const std::exception& e) {
    WriteConsole(e.what(), true);
  }
  RequestTimer.reset();
}

std::optional<std::string> PostRequest(std::unique_ptr<TJsonObject> request) {
  // The tick count makes ids of several runs of the server unlike in the log; the
  // sequence number makes them unique within one.
  std::string id = std::to_string(TickCount()) + "-" + std::to_string(++RequestSequence);
  TMessageLoop* wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(QueueLock);
    if (QueueClosed || QueueSealed) return id;
    if (AnswerTable.size() >= MaxWaiters) return std::nullopt;
    auto posted = std::make_shared<TPostedRequest>();
    posted->request = std::move(request);
    AnswerTable.emplace(id, posted);
    RequestQueue.push_back(std::move(posted));
    if (WakeLoop != nullptr && !WakePending) {
      WakePending = true;
      wake = WakeLoop;
    }
  }
  if (wake != nullptr) wake->Post(OnRequestTimer);
  return id;
}

std::string TakeAnswer(const std::string& id, std::chrono::milliseconds timeout) {
  std::unique_ptr<TJsonObject> withdrawn;  // destroyed after the lock is let go
  std::unique_lock<std::mutex> lock(QueueLock);
  const auto entry = AnswerTable.find(id);
  if (entry == AnswerTable.end()) return NoAnswer;
  const TPostedPtr posted = entry->second;
  const auto over = [&] { return posted->done || QueueClosed; };
  if (!posted->wakeup.wait_for(lock, timeout, over) && !posted->started) {
    RequestQueue.erase(std::find(RequestQueue.begin(), RequestQueue.end(), posted));
    withdrawn = std::move(posted->request);
  } else {
    posted->wakeup.wait(lock, over);  // a request that has started is waited for to its end
  }
  AnswerTable.erase(entry);  // only this waiter takes its id back
  return posted->answer.empty() ? NoAnswer : std::move(posted->answer);
}

void ExecuteRequest(RequestFrame& frame, std::unique_ptr<TJsonObject> request) {
  const std::optional<std::string> id = PostRequest(std::move(request));
  if (!id) {
    frame.Response.Status = 503;  // as the server refuses what it cannot take: no body, no log line
    return;
  }
  std::string answer = TakeAnswer(*id);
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
