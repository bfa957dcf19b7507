// Incremental decoder of HTTP/1.1 responses as a client reads them: the status
// line and headers, then a body framed by Content-Length or chunked encoding
// (or running to the end of the connection). Bytes may arrive split anywhere.
#pragma once

#include <cstddef>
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
  // Feeds what was read; false once the input is not HTTP (the decoder then
  // stays failed).
  bool feed(std::string_view bytes, ResponseHandler& handler);

 private:
  enum class State { Head, LengthBody, ChunkSize, ChunkData, ChunkDataEnd, Trailer, UntilClose, Failed };

  bool parseHead(std::string_view head, ResponseHandler& handler);
  // Takes up to remaining_ bytes off the front of `bytes`.
  std::string_view takeRemaining(std::string_view& bytes);

  State state_ = State::Head;
  std::string pending_;        // an incomplete head or chunk-size line
  std::size_t remaining_ = 0;  // body or chunk bytes still to come
};

}  // namespace orvik::load
