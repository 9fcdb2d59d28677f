#pragma once
// host/Router.h: ServeRequest, the one routine every request of the mobile application
// passes through, and the request counters.
//
// ServeRequest counts the request in and out, prepares the JSON answer, checks the
// "Authentication" and "Version" headers (missing or empty: logged as an unknown request
// and answered 401 or 400 with an empty body) and the client's version, picks the handler from
// the method and the route, authenticates the caller at the level the route needs and
// calls the handler. A request that matches no route is answered 501 with an empty body.
// Runs on the server's request threads, many at once.
//
// RequestCount (requests being served now) and MaxRequestCount (the highest RequestCount
// since start) are guarded by RequestCountLock; the console reads them through the two
// functions below, which take it. The executor also takes RequestCountLock when it
// removes an answer from its answer list.

#include <mutex>

class RequestFrame;

void ServeRequest(RequestFrame& frame);

// The server's gate for a request whose body is still to come, given the request without
// it: true when ServeRequest would get as far as the route's handler; false when it
// would refuse the request whatever the body, with the answer and log line made as
// ServeRequest makes them. Counted as a request while it runs.
bool AdmitRequest(RequestFrame& frame);

extern std::mutex RequestCountLock;

// RequestCount += 1, raising MaxRequestCount with it; and RequestCount -= 1, never below
// 0. Each takes RequestCountLock.
void EnterRequest();
void LeaveRequest();

// The two counters, each read under RequestCountLock.
int CurrentRequestCount();
int CurrentMaxRequestCount();
