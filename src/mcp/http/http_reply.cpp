/*
 * Builds plain-text replies and the headers that end a reply. plainTextReply() fills in the body
 * and then calls finishReply(), which takes its date from a per-thread cache over httpDate().
 */
#include "mcp/http/http_reply.hpp"

#include <boost/beast/http/field.hpp>
#include <cstdio>
#include <ctime>

namespace orvik::mcp {

namespace http = boost::beast::http;

namespace {

// The Date header's value for now, written once a second per thread.
std::string_view currentHttpDate() {
  thread_local std::chrono::sys_seconds second{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The empty test covers a thread's first call. The view returned refers to the thread's own
  // text, which a later call may rewrite.
  if (now != second || text.empty()) {
    text = httpDate(now);
    second = now;
  }
  return text;
}

}  // namespace

void finishReply(HttpResponse& res, ReplyShape shape) {
  res.set(http::field::date, currentHttpDate());
  // Measures the body for the length header, so the body must be complete by now.
  res.prepare_payload();
  res.keep_alive(shape.keepAlive);
}

HttpResponse plainTextReply(http::status status, std::string_view text, ReplyShape shape) {
  HttpResponse res{status, shape.version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().reserve(text.size() + 1);
  res.body().append(text).push_back('\n');
  finishReply(res, shape);
  return res;
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The reentrant form, since several threads may format dates at once; the result is in UTC, as
  // "GMT" requires.
  gmtime_r(&secs, &tm);
  char out[40];
  // tm_year counts from 1900, so 94 prints as 1994; tm_wday 0 is Sunday, the first of kDays.
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

}  // namespace orvik::mcp
