/*
 * Feeds canned bytes to the load tool's response decoder and event-stream reader and compares what
 * they report through their callbacks. Most inputs are given both whole and one byte at a time
 * with the same expected result, so both classes must carry unfinished lines, sizes and bodies
 * from one feed to the next. That carried state belongs to one stream, which is why each pass
 * starts with a fresh object.
 */
#include <gtest/gtest.h>

#include <cstdio>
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
    // Bodies of successive responses stay apart, because an "end" and a "head" entry come between
    // them.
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
      // The call stands left of && so that the input is still fed after an earlier failure. The
      // flag is shared by both passes and stays true only if every feed succeeded.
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
  // Chunk sizes are hexadecimal: 30 announces the 48 bytes of the endpoint event and A the 10
  // bytes of "event: mes". That stream has no zero chunk, so no "end" is expected. Nor is one
  // where neither a length nor chunking frames the body: everything after the head is body then,
  // even text that looks like another response.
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
      {"no body after 1xx, 204 and 304, whatever the headers say",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       {"head 100", "end", "head 304", "end", "head 200", "body x", "end"}},
      {"a body running to the end of the connection",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it\r\n\r\nHTTP/1.1 200 OK",
       {"head 200", "body all of it\r\n\r\nHTTP/1.1 200 OK"}},
      {"a head of 32 KiB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(32 * 1024, 'b') + "\r\nContent-Length: 2\r\n\r\nok",
       {"head 200", "body ok", "end"}},
  };
  for (const auto& c : cases) {
    bool ok = false;
    auto results = decodeBothWays(c.input, ok);
    EXPECT_TRUE(ok) << c.name;
    // Index 0 is the whole pass and index 1 the bytewise one, following the loop order in
    // decodeBothWays.
    EXPECT_EQ(results[0], c.expected) << c.name << " (whole)";
    EXPECT_EQ(results[1], c.expected) << c.name << " (byte by byte)";
  }
}

TEST(ResponseDecoderTest, ReportsEachHeaderBetweenTheStatusAndTheBody) {
  struct HeaderRecorder final : ResponseHandler {
    std::vector<std::string> seen;
    void onHead(int status) override { seen.push_back("head " + std::to_string(status)); }
    void onHeader(std::string_view name, std::string_view value) override {
      // The closing bar makes trailing blanks visible. The session id is sent with blanks on both
      // sides and must arrive without them, while the name keeps the case it was sent in.
      seen.push_back(std::string(name) + "=" + std::string(value) + "|");
    }
    // Bodies are left out of the record, so "end" directly follows the last header even for the
    // response that carries "{}".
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
  // The comparison ignores case but not length: one name here is a letter too long, the next a
  // part too short.
  EXPECT_FALSE(headerNameIs("Mcp-Session-Ids", "mcp-session-id"));
  EXPECT_FALSE(headerNameIs("Mcp-Session", "mcp-session-id"));
}

TEST(ResponseDecoderTest, InputThatIsNotHttpFails) {
  // The two oversized inputs hold 65 KiB without a line end and must be refused instead of
  // buffered on. The 32 KiB head in the framing test has to pass, so the decoder's limit must lie
  // between the two.
  for (const std::string& input : std::vector<std::string>{
           "SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 2x2 Odd\r\n\r\n",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: -\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
           // A head or a chunk-size line that never ends.
           "HTTP/1.1 200 OK\r\nX-Big: " + std::string(65 * 1024, 'b'),
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(65 * 1024, '1')}) {
    bool ok = true;
    decodeBothWays(input, ok);
    EXPECT_FALSE(ok) << input.substr(0, 80);
  }
}

TEST(ResponseDecoderTest, AnEventStreamGoesOnPastMegabytesInAnyPieces) {
  // Each event is 32791 bytes, so the body comes to 9837300 bytes. That is far beyond the limit on
  // heads and size lines, which therefore must not add up over the body.
  constexpr int kChunks = 300;
  const std::string event = "event: message\ndata: " + std::string(32 * 1024, 'e') + "\n\n";
  std::string chunk;
  {
    char size[16];
    // Writes the size in hexadecimal as chunked coding wants it: 32791 becomes "8017" and a line
    // end.
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    chunk = size + event + "\r\n";
  }
  std::string input = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < kChunks; ++i) input += chunk;

  struct Counter final : ResponseHandler {
    std::size_t bodyBytes = 0;
    int heads = 0;
    int ends = 0;
    void onHead(int) override { ++heads; }
    void onBody(std::string_view bytes) override { bodyBytes += bytes.size(); }
    void onEnd() override { ++ends; }
  };
  // The piece sizes cut the stream differently: 65536 covers more than one chunk, 1000 stays well
  // below one, and 7 is short enough to cut through size lines. The last piece may be shorter,
  // since substr stops at the end.
  for (std::size_t piece : {input.size(), std::size_t{65536}, std::size_t{1000}, std::size_t{7}}) {
    ResponseDecoder d;
    Counter c;
    bool ok = true;
    for (std::size_t at = 0; at < input.size(); at += piece)
      ok = d.feed(std::string_view(input).substr(at, piece), c) && ok;
    EXPECT_TRUE(ok) << piece;
    EXPECT_EQ(c.heads, 1) << piece;
    EXPECT_EQ(c.bodyBytes, kChunks * event.size()) << piece;
    // The input has no zero chunk, so the response must still be open.
    EXPECT_EQ(c.ends, 0) << piece;
  }
}

TEST(SseReaderTest, SplitsEventsOnBlankLinesWithEitherLineEnding) {
  // An event without a type is reported as "message", and its two data lines are joined by a bare
  // newline although the stream ends them with CR LF. The block that holds only a comment yields
  // no event.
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
      // Copies both views into a string at once, so the record does not depend on how long they
      // stay valid.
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
