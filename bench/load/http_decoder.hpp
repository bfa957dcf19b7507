// Incremental decoder of HTTP/1.1 responses as a client reads them: the status
// line and headers, then a body framed by Content-Length or chunked encoding
// (or running to the end of the connection). Bytes may arrive split anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvik::load {

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual void onHead(int status) = 0;  // a response begins: its status line
  // Each header of that response, after onHead, value trimmed.
  virtual void onHeader(std::string_view /*name*/, std::string_view /*value*/) {}
  virtual void onBody(std::string_view bytes) = 0;
  virtual void onEnd() = 0;  // the response is complete; the next may follow
};

// ASCII case-insensitive comparison of a header name with a lower-case one.
bool headerNameIs(std::string_view name, std::string_view lowerName);

class ResponseDecoder {
 public:
  ResponseDecoder();
  ~ResponseDecoder();
  ResponseDecoder(const ResponseDecoder&) = delete;
  ResponseDecoder& operator=(const ResponseDecoder&) = delete;

  // Feeds what was read; false once the input is not HTTP (the decoder then
  // stays failed). The handler is called from within; it must not feed this
  // decoder again.
  bool feed(std::string_view bytes, ResponseHandler& handler);

 private:
  class Response;  // the parser of the response being read

  // Parses what it can of `bytes`; returns the rest, which waits for more.
  std::string_view parse(std::string_view bytes, ResponseHandler& handler);

  std::unique_ptr<Response> response_;  // null between responses
  std::string pending_;                 // an incomplete head, chunk-size line or trailer
  bool failed_ = false;
};

}  // namespace orvik::load
