// Splits an event stream's body into events and hands over each one's type
// and data (data lines joined by "\n"). Lines end in "\n" or "\r\n".
#pragma once

#include <string>
#include <string_view>

namespace orvik::load {

class SseReader {
 public:
  template <class OnEvent>  // void(std::string_view type, std::string_view data)
  void feed(std::string_view bytes, OnEvent&& onEvent) {
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = buffer_.find('\n', scanned_ > start ? scanned_ : start);
      if (nl == std::string::npos) break;
      std::string_view line(buffer_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = nl + 1;
      if (line.empty()) {
        if (!data_.empty() || !type_.empty()) {
          if (!data_.empty()) data_.pop_back();  // the "\n" after the last data line
          onEvent(type_.empty() ? std::string_view("message") : std::string_view(type_), std::string_view(data_));
        }
        type_.clear();
        data_.clear();
      } else if (line.starts_with("data:")) {
        line.remove_prefix(5);
        if (line.starts_with(' ')) line.remove_prefix(1);
        data_.append(line);
        data_.push_back('\n');
      } else if (line.starts_with("event:")) {
        line.remove_prefix(6);
        if (line.starts_with(' ')) line.remove_prefix(1);
        type_.assign(line);
      }
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
  }

 private:
  std::string buffer_;  // an incomplete line
  std::size_t scanned_ = 0;
  std::string type_;
  std::string data_;
};

}  // namespace orvik::load
