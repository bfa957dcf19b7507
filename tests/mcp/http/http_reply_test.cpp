/*
 * Pins the exact text of the HTTP date at two known instants, and shows that the second member of
 * the reply shape decides whether a plain-text reply carries a Connection header.
 */
#include <gtest/gtest.h>

#include "mcp/http/http_reply.hpp"

namespace orvik::mcp {
namespace {

TEST(HttpReplyTest, FormatsTheDateHeader) {
  EXPECT_EQ(httpDate(std::chrono::system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(std::chrono::system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpReplyTest, ClosingRepliesSayConnectionClose) {
  HttpResponse res = plainTextReply(boost::beast::http::status::bad_request, "400 Bad Request", {11, false});
  EXPECT_EQ(res[boost::beast::http::field::connection], "close");
  // The reply ends the given text with a newline.
  EXPECT_EQ(res.body(), "400 Bad Request\n");
  HttpResponse open = plainTextReply(boost::beast::http::status::not_found, "404 page not found", {11, true});
  EXPECT_EQ(open.count(boost::beast::http::field::connection), 0u);
}

}  // namespace
}  // namespace orvik::mcp
