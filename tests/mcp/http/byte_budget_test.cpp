// The request and event budgets' arithmetic: shares per address, and the
// reserve the whole keeps for addresses that hold little.
#include "mcp/http/byte_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvik::mcp {
namespace {

constexpr std::size_t kKiB = 1024;

// Reserves `piece` bytes at a time through `share` until refused; the
// reservations go into `held`, which must go before the share does. Returns
// the bytes taken.
std::size_t fill(ByteBudget& share, std::size_t piece, std::vector<ByteBudget::Reservation>& held) {
  std::size_t taken = 0;
  while (auto r = share.tryReserve(piece)) {
    held.push_back(std::move(*r));
    taken += piece;
  }
  return taken;
}

TEST(ByteBudgetTest, BusyAddressesFillTheWholeOnlyDownToItsReserve) {
  ByteBudget whole(2048 * kKiB);  // shares of 512 KiB; a reserve of 256 KiB
  std::vector<std::shared_ptr<ByteBudget>> busy, others;
  std::vector<ByteBudget::Reservation> held;
  // Four quarters would be the whole; the fourth stops at the reserve.
  for (int i = 0; i < 4; ++i) {
    busy.push_back(whole.shareFor("10.0.0." + std::to_string(i)));
    fill(*busy.back(), 16 * kKiB, held);
  }
  EXPECT_EQ(whole.used(), 2048 * kKiB - 256 * kKiB);
  // An address holding little takes from the reserve, up to 32 KiB while
  // more than a quarter of it is free, then up to 4 KiB.
  others.push_back(whole.shareFor("10.0.1.1"));
  EXPECT_EQ(fill(*others.back(), 1 * kKiB, held), 32u * kKiB);
  others.push_back(whole.shareFor("10.0.1.2"));
  EXPECT_EQ(fill(*others.back(), 1 * kKiB, held), 32u * kKiB);
  // A busy address gets nothing more, not even a byte.
  EXPECT_FALSE(busy[0]->tryReserve(1));
  // Once the last quarter of the reserve is reached, 4 KiB an address.
  std::size_t newcomers = 0;
  while (whole.limit() - whole.used() > 64 * kKiB) {
    others.push_back(whole.shareFor("10.0.2." + std::to_string(newcomers++)));
    fill(*others.back(), 1 * kKiB, held);
  }
  others.push_back(whole.shareFor("10.0.3.1"));
  EXPECT_EQ(fill(*others.back(), 1 * kKiB, held), 4u * kKiB);
}

TEST(ByteBudgetTest, AReservationOfNothingStandsHoweverFullTheBudget) {
  ByteBudget whole(64 * kKiB);
  auto share = whole.shareFor("10.0.0.1");
  std::vector<ByteBudget::Reservation> held;
  fill(*share, 1 * kKiB, held);
  ASSERT_FALSE(share->tryReserve(1));
  EXPECT_TRUE(share->tryReserve(0));
  EXPECT_TRUE(whole.tryReserve(0));
}

TEST(ByteBudgetTest, WhatIsGivenBackCanBeTakenAgain) {
  ByteBudget whole(2048 * kKiB);
  auto busy = whole.shareFor("10.0.0.1");
  std::vector<ByteBudget::Reservation> held;
  const std::size_t taken = fill(*busy, 16 * kKiB, held);
  EXPECT_EQ(taken, 512 * kKiB);  // its share
  held.clear();
  EXPECT_EQ(whole.used(), 0u);
  EXPECT_EQ(fill(*busy, 16 * kKiB, held), taken);
}

}  // namespace
}  // namespace orvik::mcp
