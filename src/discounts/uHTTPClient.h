#pragma once
// discounts/uHTTPClient.h: the client of the shop's discount server.
//
// QueryDiscountBuyer asks the discount server about the buyer with a card's scan code:
// one plain HTTP/1.1 GET of "/api/v1/buyer?scancode=" + the scan code, with the headers
// "Accept: application/json", "Accept-Charset: utf-8", "Accept-Language: ru" and the
// "x-api-key" header. The answer is not interpreted: its body, decoded from UTF-8 into
// code page 1251, goes to the console and the log as one line "Response: " + the body;
// a failure goes there as one line "Ошибка при запросе к дисконт-серверу: " + what
// happened. Nothing survives a request.
//
// The endpoint is 127.0.0.1:8080 unless the environment variable MP_DISCOUNT_SERVER holds
// "host:port". The request gives up after a time without a connection (the host's name
// resolved and the connection made) and after a time without the whole answer
// (TDiscountTimeouts), so a silent server or name server cannot hold the console for
// long; and at once when the server stops (StopDiscountQueries).
//
// Called on the console's and the control channel's threads, several requests at once;
// touches no shared state but the log and the list of running requests (under its own
// lock, which is never held while talking to the discount server).

#include <chrono>
#include <string>

#include "catalogue/uHTTPDef.h"

struct TDiscountTimeouts {
  std::chrono::milliseconds connect{5000};  // until the connection is made
  std::chrono::milliseconds answer{15000};  // from the connection to the whole answer
};

// Cuts every running request short, and every later one at its start: each ends with its
// failure line ("запрос прерван: сервер останавливается"), which this waits for (at most
// 1 s), so that the line is written before the process ends. Any thread; for the stop of
// the server.
void StopDiscountQueries();

// Clears result, asks the discount server about scanCode (code page 1251) and writes the
// answer or the failure as one console and log line. Blocks until then; never throws for
// a failed request.
void QueryDiscountBuyer(const std::string& scanCode, TBuyer& result,
                        const TDiscountTimeouts& timeouts = {});
