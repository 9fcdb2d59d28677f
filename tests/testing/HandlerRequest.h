#pragma once
// tests/testing/HandlerRequest.h: a request as a route handler receives it, for tests
// that fill a RequestFrame directly, without sockets.

#include <string>
#include <utility>
#include <vector>

#include "api/RequestFrame.h"

// command and route as the client sent them ("GET", "sku"), the parameter list, and the
// body; the client is 127.0.0.1.
inline THttpRequest HandlerRequest(std::string command, const std::string& route,
                                   std::vector<std::string> params, std::string body = {}) {
  THttpRequest request;
  request.Document = "/api/v1/" + route;
  request.RawRequestLine = command + " " + request.Document + " HTTP/1.1";
  request.Command = std::move(command);
  request.RemoteAddress = "127.0.0.1";
  request.Params = std::move(params);
  request.BodySize = body.size();
  request.UnparsedParams = std::move(body);
  return request;
}
