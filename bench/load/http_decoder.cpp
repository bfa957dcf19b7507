#include "load/http_decoder.hpp"

#include <charconv>
#include <cstring>

namespace orvik::load {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool headerNameIs(std::string_view name, std::string_view lowerName) {
  return name.size() == lowerName.size() && startsWithNoCase(name, lowerName);
}

std::string_view ResponseDecoder::takeRemaining(std::string_view& bytes) {
  std::string_view taken = bytes.substr(0, std::min(remaining_, bytes.size()));
  bytes.remove_prefix(taken.size());
  remaining_ -= taken.size();
  return taken;
}

bool ResponseDecoder::parseHead(std::string_view head, ResponseHandler& handler) {
  // "HTTP/1.1 202 Accepted"
  if (head.size() < 12 || head.substr(0, 5) != "HTTP/") return false;
  int status = 0;
  auto [end, ec] = std::from_chars(head.data() + 9, head.data() + 12, status);
  if (ec != std::errc() || end != head.data() + 12) return false;

  handler.onHead(status);
  bool chunked = false;
  bool hasLength = false;
  std::size_t length = 0;
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();) {
    std::size_t next = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, (next == std::string_view::npos ? head.size() : next) - at - 1);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (headerNameIs(name, "content-length")) {
      auto [e, err] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (err != std::errc() || e != value.data() + value.size()) return false;
      hasLength = true;
    } else if (headerNameIs(name, "transfer-encoding")) {
      chunked = value.find("chunked") != std::string_view::npos;
    }
    handler.onHeader(name, value);
  }
  const bool noBody = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (chunked) {
    state_ = State::ChunkSize;
  } else if (noBody || (hasLength && length == 0)) {
    state_ = State::Head;
    handler.onEnd();
  } else if (hasLength) {
    state_ = State::LengthBody;
    remaining_ = length;
  } else {
    state_ = State::UntilClose;
  }
  return true;
}

bool ResponseDecoder::feed(std::string_view bytes, ResponseHandler& handler) {
  while (!bytes.empty()) {
    switch (state_) {
      case State::Failed:
        return false;
      case State::Head: {
        std::size_t before = pending_.size();
        pending_.append(bytes);
        std::size_t end = pending_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (end == std::string::npos) {
          if (pending_.size() > 64 * 1024) state_ = State::Failed;
          return state_ != State::Failed;
        }
        std::string head = pending_.substr(0, end);
        bytes.remove_prefix(end + 4 - before);
        pending_.clear();
        if (!parseHead(head, handler)) {
          state_ = State::Failed;
          return false;
        }
        break;
      }
      case State::LengthBody: {
        handler.onBody(takeRemaining(bytes));
        if (remaining_ == 0) {
          state_ = State::Head;
          handler.onEnd();
        }
        break;
      }
      case State::ChunkSize:
      case State::Trailer: {
        auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
          pending_.append(bytes);
          if (pending_.size() > 4096) state_ = State::Failed;
          return state_ != State::Failed;
        }
        pending_.append(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
        std::string_view line = trim(pending_);
        if (state_ == State::Trailer) {
          if (line.empty()) {
            state_ = State::Head;
            handler.onEnd();
          }
          pending_.clear();
          break;
        }
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (ec != std::errc()) {
          state_ = State::Failed;
          return false;
        }
        pending_.clear();
        remaining_ = size;
        state_ = size == 0 ? State::Trailer : State::ChunkData;
        break;
      }
      case State::ChunkData: {
        handler.onBody(takeRemaining(bytes));
        if (remaining_ == 0) {
          state_ = State::ChunkDataEnd;
          remaining_ = 2;  // the CRLF after the data
        }
        break;
      }
      case State::ChunkDataEnd: {
        takeRemaining(bytes);
        if (remaining_ == 0) state_ = State::ChunkSize;
        break;
      }
      case State::UntilClose:
        handler.onBody(bytes);
        return true;
    }
  }
  return state_ != State::Failed;
}

}  // namespace orvik::load
