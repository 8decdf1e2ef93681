// Reads and writes of a stream under a moving deadline, over a loopback pair.
#include "net/stream.h"

#include <gtest/gtest.h>

#include "net_test_util.h"

namespace zovi::net {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;
using Tcp = asio::ip::tcp;

struct Pair {
  std::unique_ptr<Stream> stream;  // the side under test
  Tcp::socket peer;
};

asio::awaitable<Pair> connectedPair() {
  auto ex = co_await asio::this_coro::executor;
  Tcp::acceptor acceptor(ex, Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Tcp::socket client(ex);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  Tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return Pair{std::make_unique<Stream>(std::move(client)), std::move(server)};
}

asio::awaitable<void> sleepFor(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kUseTuple);
}

asio::awaitable<IoResult> readUnder(Stream& stream, Deadline& deadline, std::string& into) {
  char buffer[64];
  auto [ec, n] = co_await stream.ReadSome(asio::buffer(buffer), deadline.Begin());
  into.append(buffer, n);
  co_return IoResult{deadline.End(ec), n};
}

TEST(StreamDeadline, ReadsTimeOutWithoutLosingBytesAndFollowTheMovingDeadline) {
  asio::io_context io;
  auto result = test::RunUntilDone(io, []() -> asio::awaitable<bool> {
    auto [stream, peer] = co_await connectedPair();
    Deadline deadline(co_await asio::this_coro::executor);
    std::string got;

    // Nothing comes: the read ends at the deadline, and the stream stays usable.
    auto start = Clock::now();
    deadline.Set(start + 100ms);
    auto [timedOut, none] = co_await readUnder(*stream, deadline, got);
    EXPECT_EQ(timedOut, std::errc::timed_out);
    EXPECT_GE(Clock::now() - start, 100ms);

    // Reads that complete leave the timer armed for an old deadline; each read moves the
    // deadline on, so the old wake-up must re-arm instead of cutting a later read short.
    deadline.Set(Clock::now() + 150ms);
    co_await test::WriteAll(peer, "a");
    auto [first, one] = co_await readUnder(*stream, deadline, got);
    EXPECT_FALSE(first);
    deadline.Set(Clock::now() + 2s);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&peer]() -> asio::awaitable<void> {
          co_await sleepFor(400ms);
          co_await test::WriteAll(peer, "b");
        },
        asio::detached);
    auto [second, two] = co_await readUnder(*stream, deadline, got);
    EXPECT_FALSE(second) << second.message();
    EXPECT_EQ(got, "ab");

    // Brought forward while a read waits (from no deadline at all): followed at once.
    deadline.Set(Deadline::kNone);
    start = Clock::now();
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&deadline]() -> asio::awaitable<void> {
          co_await sleepFor(50ms);
          deadline.Set(Clock::now() + 50ms);
        },
        asio::detached);
    auto [forward, zero] = co_await readUnder(*stream, deadline, got);
    EXPECT_EQ(forward, std::errc::timed_out);
    EXPECT_LT(Clock::now() - start, 5s);
    co_return true;
  }());
  EXPECT_TRUE(result);
}

TEST(StreamDeadline, WriteTakesWhatFitsAtOnceAndTimesOutWhenThePeerStopsReading) {
  asio::io_context io;
  auto result = test::RunUntilDone(io, []() -> asio::awaitable<bool> {
    auto [stream, peer] = co_await connectedPair();
    Deadline deadline(co_await asio::this_coro::executor);

    // A small write goes out even past the deadline: the socket takes it without waiting.
    deadline.Set(Clock::now() - 1s);
    auto [small, smallCount] = co_await stream->Write(asio::buffer(std::string_view("hello")), deadline);
    EXPECT_FALSE(small);
    EXPECT_EQ(smallCount, 5u);
    EXPECT_EQ(co_await test::ReadExactly(peer, 5), "hello");

    // The peer reads nothing: a write larger than every buffer on the way ends at its deadline,
    // reporting how much went out.
    const std::string big(64 * 1024 * 1024, 'x');
    const auto start = Clock::now();
    deadline.Set(start + 300ms);
    auto [blocked, count] = co_await stream->Write(asio::buffer(big), deadline);
    EXPECT_EQ(blocked, std::errc::timed_out);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, big.size());
    EXPECT_GE(Clock::now() - start, 300ms);
    co_return true;
  }());
  EXPECT_TRUE(result);
}

// A wake-up still pending when its deadline goes away finds nothing to cancel.
TEST(StreamDeadline, OutlivedByItsPendingWakeUp) {
  asio::io_context io;
  auto result = test::RunUntilDone(io, []() -> asio::awaitable<bool> {
    auto [stream, peer] = co_await connectedPair();
    {
      Deadline deadline(co_await asio::this_coro::executor);
      deadline.Set(Clock::now() + 50ms);
      co_await test::WriteAll(peer, "a");
      std::string got;
      auto [ec, n] = co_await readUnder(*stream, deadline, got);
      EXPECT_FALSE(ec);
    }
    co_await sleepFor(100ms);
    co_return true;
  }());
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace zovi::net
