// Runs a coroutine to its end on an io_context of its own, for tests of code
// that offers only awaitable operations.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace orvik::testing {

template <class T>
T runAwaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context ioc;
  auto done = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  ioc.run();
  return done.get();
}

}  // namespace orvik::testing
