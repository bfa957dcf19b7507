// A count of bytes the process holds on behalf of clients (request bodies and
// their parsed trees, responses waiting for a slow reader), with a ceiling.
// Reservations are taken before the memory is, and refused rather than grown
// past the ceiling.
//
// A budget may hand out shares, one per client address: what is reserved
// through a share counts against the share's own ceiling and against the
// whole, so that one address can never hold more than its share of the
// whole, however many connections it opens. And as the whole fills, its
// last part is kept for addresses that hold little (see mayHold), so that
// however many busy addresses share it, a new one is still served.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvik::mcp {

class ByteBudget {
 public:
  // Returned by tryReserve; gives its bytes back when destroyed. Must not
  // outlive the budget.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& o) noexcept
        : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
    Reservation& operator=(Reservation&& o) noexcept {
      if (this != &o) {
        release();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
      }
      return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }

    std::size_t bytes() const { return bytes_; }
    // Holds `total` bytes from now on when the budget has room for the
    // difference (giving back what is no longer needed); false, holding what
    // it held, when not. A reservation of no budget grows never.
    bool tryResize(std::size_t total) {
      if (budget_ == nullptr) return total == 0;
      if (total > bytes_ && !budget_->take(total - bytes_)) return false;
      if (total < bytes_) budget_->give(bytes_ - total);
      bytes_ = total;
      return true;
    }
    void release() {
      if (budget_ != nullptr) budget_->give(bytes_);
      budget_ = nullptr;
      bytes_ = 0;
    }

   private:
    friend class ByteBudget;
    Reservation(ByteBudget* b, std::size_t n) : budget_(b), bytes_(n) {}
    ByteBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // `bytes` more, or nothing when that would pass the limit (of this budget
  // or of the whole it is a share of). Any thread.
  std::optional<Reservation> tryReserve(std::size_t bytes) {
    if (!take(bytes)) return std::nullopt;
    return Reservation(this, bytes);
  }

  // The share of `address` (any key naming a client): a budget of
  // limit() / kShareDivisor whose reservations count here too. One share per
  // address while anyone holds it. Any thread.
  std::shared_ptr<ByteBudget> shareFor(std::string_view address);

  // What one address may hold: a quarter of the whole. It takes four busy
  // addresses to fill the budget; one still has room for many requests (the
  // largest body with its parsed tree and reply is about 4.5 MiB of the
  // 32 MiB default, an ordinary request a few KiB).
  static constexpr std::size_t kShareDivisor = 4;

  // The reserve: once less than limit() / kReserveDivisor would be left free,
  // a share may take more only while it then holds at most
  // limit() / kLittleDivisor (an ordinary request holds a few KiB); once less
  // than a quarter of the reserve would be left, at most an eighth of that.
  // Busy addresses can fill the budget only down to the reserve, and it
  // takes many addresses holding little to use the reserve up.
  static constexpr std::size_t kReserveDivisor = 8;
  static constexpr std::size_t kLittleDivisor = 64;

  // What a share may hold after a take that leaves `freeAfter` of this
  // whole free.
  std::size_t mayHold(std::size_t freeAfter) const {
    if (freeAfter >= limit_ / kReserveDivisor) return limit_;
    if (freeAfter >= limit_ / (4 * kReserveDivisor)) return limit_ / kLittleDivisor;
    return limit_ / (8 * kLittleDivisor);
  }

  std::size_t used() const { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  ByteBudget(std::size_t limit, ByteBudget* whole) : limit_(limit), whole_(whole) {}

  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  // Takes `bytes` here within the limit and, in a whole taken from through a
  // share that would then hold `shareHolds`, within the reserve's rule.
  // `usedAfter` gets what this budget then holds.
  bool takeHere(std::size_t bytes, std::size_t shareHolds, std::size_t& usedAfter) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || used > limit_ - bytes) return false;
      if (shareHolds > mayHold(limit_ - used - bytes)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    usedAfter = used + bytes;
    return true;
  }

  const std::size_t limit_;
  ByteBudget* const whole_ = nullptr;  // set in a share
  std::atomic<std::size_t> used_{0};
  // The shares handed out, by address; an entry goes with its last holder.
  std::mutex sharesMu_;
  std::unordered_map<std::string, std::weak_ptr<ByteBudget>> shares_;
};

inline bool ByteBudget::take(std::size_t bytes) {
  if (bytes == 0) return true;  // however full: a reservation of nothing always stands
  std::size_t held = 0;
  // A share's own limit is its whole; what it holds is checked there.
  if (!takeHere(bytes, 0, held)) return false;
  std::size_t ignored = 0;
  if (whole_ == nullptr || whole_->takeHere(bytes, held, ignored)) return true;
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

inline void ByteBudget::give(std::size_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  if (whole_ != nullptr) whole_->give(bytes);
}

inline std::shared_ptr<ByteBudget> ByteBudget::shareFor(std::string_view address) {
  std::lock_guard lock(sharesMu_);
  auto& slot = shares_[std::string(address)];
  if (auto share = slot.lock()) return share;
  // The last holder removes the entry, under the lock, unless a new share of
  // the address has taken its place meanwhile.
  std::shared_ptr<ByteBudget> share(new ByteBudget(limit_ / kShareDivisor, this),
                                    [this, key = std::string(address)](ByteBudget* gone) {
                                      std::lock_guard lock(sharesMu_);
                                      auto it = shares_.find(key);
                                      if (it != shares_.end() && it->second.expired()) shares_.erase(it);
                                      delete gone;
                                    });
  slot = share;
  return share;
}

}  // namespace orvik::mcp
