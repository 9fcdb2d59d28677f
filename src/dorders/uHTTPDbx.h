#pragma once
// dorders/uHTTPDbx.h: the main-thread request executor, through which every read of a
// discount-order position and every mark runs.
//
// A handler on a request thread posts a request (a JSON object whose member "request"
// names its kind) and waits for its answer. The executor pass (OnRequestTimer) runs on the
// main thread only: a post wakes the main loop at once, and the timer (TDbxRequestTimer,
// every RequestTickInterval ms) runs it too. A pass takes the queued requests one at a
// time, first posted first, until the queue is empty, entries posted meanwhile included,
// and hands each to the runner that start-up gave (the discount orders' actions).
// QueueLock guards the queue and the requests whose waiters still wait, for the handlers
// and the executor alike; a waiter sleeps on a condition variable of its own until its
// answer comes, AnswerTimeout passes, or the queue closes.
//
// Waiters are bounded: at most MaxWaiters requests are posted and not yet taken back by
// their waiters; a further post is refused at once (the route answers 503), so a stalled
// main thread holds at most that many request threads.
//
// A waiter whose time runs out withdraws its request when the executor has not taken it
// yet (answer "False", 404): the request is then never run. When the executor runs it
// already, the waiter waits for its end, so a 404 never stands for a change that is made
// later. A request's tree (a batch's list included) is destroyed before its waiter learns
// the answer, so it never outlives the request thread that brought it.
//
// Answers: the runner's JSON text (200), "exec" when the request failed (500 through
// AnswerNoDatabase, after the console and log lines "Ошибка при обращении к БД:" and the
// error's message), "False" when there is none (404): a kind that the runner does not
// know (an empty answer), a request withdrawn, or a post after the queue closed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/MessageLoop.h"

class RequestFrame;
class TJsonObject;

// The interval of the executor's timer, the longest wait for a request that has not
// started, and the most requests waiting at once.
constexpr int RequestTickInterval = 100;
constexpr std::chrono::milliseconds AnswerTimeout{30000};
constexpr std::size_t MaxWaiters = 64;

// Runs one request on the executor's thread: the answer text, empty for a kind it does
// not know; throws when the request fails.
using TRequestRunner = std::string (*)(const TJsonObject& request);

// Creates the executor's timer on loop (start-up: the main loop), enabled, lets every post
// wake that loop, and opens the queue; runner runs the requests. Runs on the loop's thread.
void StartRequestTimer(TRequestRunner runner, TMessageLoop& loop = MainMessageLoop());

// When the server stops, on the loop's thread: takes no further request (a later post gets
// "False" at once), runs every request still queued, then closes the queue (every waiter
// without an answer gets "False") and destroys the timer. Does nothing when the timer is
// not running.
void CloseRequestQueue();

// Queues request under a fresh id and returns the id, which the caller must take back
// with TakeAnswer; nothing (and nothing queued) when MaxWaiters requests wait already.
// Any thread.
std::optional<std::string> PostRequest(std::unique_ptr<TJsonObject> request);

// Waits for the answer of id and takes it back: its text, or "False" when there is none
// (see above). Any thread but the executor's.
std::string TakeAnswer(const std::string& id, std::chrono::milliseconds timeout = AnswerTimeout);

// Posts request and answers the frame with what comes back: 200 with the text, 500 for
// "exec", 404 for "False", and 503 with an empty body when the post is refused.
void ExecuteRequest(RequestFrame& frame, std::unique_ptr<TJsonObject> request);

// 500 with {"error":"У HTTP сервера нет подключения к БД. Обратитесь к администратору."},
// logged with the prefix "500 - БД:". Requires: frame.Answer still empty.
void AnswerNoDatabase(RequestFrame& frame);

// One executor pass (see above). The executor's thread only; a pass that is already
// running returns at once.
void OnRequestTimer();
