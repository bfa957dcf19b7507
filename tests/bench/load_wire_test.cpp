#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/http_decoder.hpp"
#include "load/sse_reader.hpp"

namespace orvik::load {
namespace {

// Records what the decoder reports, as text: "head 202", "body ...", "end".
struct Recorder final : ResponseHandler {
  std::vector<std::string> seen;
  void onHead(int status) override { seen.push_back("head " + std::to_string(status)); }
  void onBody(std::string_view bytes) override {
    if (!seen.empty() && seen.back().starts_with("body ")) {
      seen.back().append(bytes);  // pieces of one body read as one
    } else {
      seen.push_back("body " + std::string(bytes));
    }
  }
  void onEnd() override { seen.push_back("end"); }
};

// Feeds the input whole, then byte by byte: both must tell the same story.
std::vector<std::vector<std::string>> decodeBothWays(const std::string& input, bool& ok) {
  std::vector<std::vector<std::string>> out;
  ok = true;
  for (bool bytewise : {false, true}) {
    ResponseDecoder d;
    Recorder r;
    if (!bytewise) {
      ok = d.feed(input, r) && ok;
    } else {
      for (char c : input) ok = d.feed(std::string_view(&c, 1), r) && ok;
    }
    out.push_back(r.seen);
  }
  return out;
}

TEST(ResponseDecoderTest, FramesResponsesWhereverTheBytesAreSplit) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two keep-alive responses with lengths",
       "HTTP/1.1 202 Accepted\r\nContent-Length: 8\r\n\r\nAcceptedHTTP/1.1 400 Bad Request\r\ncontent-length: "
       "3\r\n\r\nno\n",
       {"head 202", "body Accepted", "end", "head 400", "body no\n", "end"}},
      {"empty bodies",
       "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       {"head 202", "end", "head 204", "end"}},
      {"chunked with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
       {"head 200", "body hello", "end"}},
      {"an open event stream",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
       "30\r\nevent: endpoint\ndata: /message?sessionId=abc\r\n\r\n\r\n"
       "A\r\nevent: mes\r\n",
       {"head 200", "body event: endpoint\ndata: /message?sessionId=abc\r\n\r\nevent: mes"}},
  };
  for (const auto& c : cases) {
    bool ok = false;
    auto results = decodeBothWays(c.input, ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(results[0], c.expected) << c.name << " (whole)";
    EXPECT_EQ(results[1], c.expected) << c.name << " (byte by byte)";
  }
}

TEST(ResponseDecoderTest, ReportsEachHeaderBetweenTheStatusAndTheBody) {
  struct HeaderRecorder final : ResponseHandler {
    std::vector<std::string> seen;
    void onHead(int status) override { seen.push_back("head " + std::to_string(status)); }
    void onHeader(std::string_view name, std::string_view value) override {
      seen.push_back(std::string(name) + "=" + std::string(value) + "|");
    }
    void onBody(std::string_view) override {}
    void onEnd() override { seen.push_back("end"); }
  };
  const std::string input =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nMcp-Session-Id:  0f3c \r\nX-Empty:\r\n"
      "Content-Length: 2\r\n\r\n{}"
      "HTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
  const std::vector<std::string> expected = {"head 200",
                                             "content-type=application/json|",
                                             "Mcp-Session-Id=0f3c|",
                                             "X-Empty=|",
                                             "Content-Length=2|",
                                             "end",
                                             "head 202",
                                             "Transfer-Encoding=chunked|",
                                             "end"};
  for (bool bytewise : {false, true}) {
    ResponseDecoder d;
    HeaderRecorder r;
    if (bytewise) {
      for (char c : input) EXPECT_TRUE(d.feed(std::string_view(&c, 1), r));
    } else {
      EXPECT_TRUE(d.feed(input, r));
    }
    EXPECT_EQ(r.seen, expected) << (bytewise ? "byte by byte" : "whole");
  }
  EXPECT_TRUE(headerNameIs("MCP-Session-ID", "mcp-session-id"));
  EXPECT_FALSE(headerNameIs("Mcp-Session-Ids", "mcp-session-id"));
  EXPECT_FALSE(headerNameIs("Mcp-Session", "mcp-session-id"));
}

TEST(ResponseDecoderTest, InputThatIsNotHttpFails) {
  for (std::string input :
       {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 2x2 Odd\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 200 OK\r\nContent-Length: -\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n"}) {
    bool ok = true;
    decodeBothWays(input, ok);
    EXPECT_FALSE(ok) << input;
  }
}

TEST(SseReaderTest, SplitsEventsOnBlankLinesWithEitherLineEnding) {
  const std::string stream =
      "event: endpoint\ndata: /message?sessionId=abc\r\n\r\n"
      "event: message\ndata: {\"id\":1}\n\n"
      "data: first\r\ndata: second\r\n\r\n"
      ": a comment\n\n";
  const std::vector<std::string> expected = {"endpoint|/message?sessionId=abc", "message|{\"id\":1}",
                                             "message|first\nsecond"};
  for (bool bytewise : {false, true}) {
    SseReader reader;
    std::vector<std::string> seen;
    auto onEvent = [&](std::string_view type, std::string_view data) {
      seen.push_back(std::string(type) + "|" + std::string(data));
    };
    if (bytewise) {
      for (char c : stream) reader.feed(std::string_view(&c, 1), onEvent);
    } else {
      reader.feed(stream, onEvent);
    }
    EXPECT_EQ(seen, expected) << (bytewise ? "byte by byte" : "whole");
  }
}

}  // namespace
}  // namespace orvik::load
