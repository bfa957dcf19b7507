// The request and reply types of the HTTP layer, and the plain-text replies
// it makes.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string>
#include <string_view>

namespace orvik::mcp {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What a reply is shaped for: the request's HTTP version and whether the
// connection stays open afterwards ("Connection: close" otherwise).
struct ReplyShape {
  unsigned version = 11;
  bool keepAlive = true;
};

// Sets what every reply ends with, in this order: "Date", "Content-Length"
// (from the body) and, when the connection closes, "Connection: close".
void finishReply(HttpResponse& res, ReplyShape shape);

// `status` with "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff" and `text` plus a line feed as body.
HttpResponse plainTextReply(boost::beast::http::status status, std::string_view text, ReplyShape shape);

// The IMF-fixdate form of the "Date" header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);

}  // namespace orvik::mcp
