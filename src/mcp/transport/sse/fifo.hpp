// A first-in first-out list that allocates nothing until it is used and keeps
// little once drained: an idle stream's queues cost a few bytes.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orvik::mcp {

template <class T>
class Fifo {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }

  void push(T item) { items_.push_back(std::move(item)); }

  // The oldest item, left in place; the list must not be empty.
  T& front() { return items_[head_]; }

  // Takes the oldest item; the list must not be empty.
  T pop() {
    T item = std::move(items_[head_++]);
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= kCompactAfter && head_ * 2 >= items_.size()) {
      // A list that never drains would otherwise grow without bound.
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return item;
  }

  void clear() {
    std::vector<T>().swap(items_);
    head_ = 0;
  }

 private:
  static constexpr std::size_t kCompactAfter = 32;

  std::vector<T> items_;
  std::size_t head_ = 0;  // items_ before it are taken
};

}  // namespace orvik::mcp
