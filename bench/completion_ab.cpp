// How a unary device call's completion reaches the coroutine that awaits it,
// compared side by side in one process against the same gateway: the same
// call (BoxService.QueryInfo) over the same channel, awaited by coroutines on
// --loops event loops (an io_context of concurrency hint 1 and one thread
// each), completed in one of these ways:
//
//   callback      the apisdk gateway's client: gRPC's callback API, the
//                 outcome posted to the caller's io_context (the service's path)
//   callback-raw  the same completion without the gateway's bookkeeping
//                 (context scope, Close registry, a stub per call): the
//                 baseline that isolates how the completion travels
//   cq-thread     a CompletionQueue read by one thread of its own (Next), each
//                 tag's outcome posted to the caller's io_context
//   cq-loop       a CompletionQueue per loop, read by that loop without
//                 blocking: while it has calls outstanding the loop polls its
//                 queue with a zero deadline from a handler it posts again
//                 after each poll (it spins); the outcome resumes the caller
//                 on its own thread, no post
//   cq-loop-timer the same, polled from a timer of --loop-poll-us (50)
//
// Each run measures every variant at 1 call in flight (latency) and 64
// (throughput), taking turns, the order turned by one each run. CPU is this
// process's getrusage over the measured window (gRPC's threads included) per
// 1,000 calls, and with --server-pid the stand-in's too; beside it the
// process's context switches per call (how many times a thread of the call's
// path went to sleep or was put aside). Before the runs each
// variant proves that a call cancelled in flight (ClientContext::TryCancel via
// the operation's cancellation slot) completes with CANCELLED, once: each of
// --cancel-calls calls is completed exactly once, CANCELLED or (its reply
// came before the cancel) OK, at least one CANCELLED, and no tag is left in
// a queue after its Shutdown.
// Prints one JSON line per measurement, then medians and per-run ratios.
//
//   completion_ab [--loops 2] [--runs 3] [--seconds 2] [--warmup 0.5]
//                 [--variants callback,callback-raw,cq-thread,cq-loop,cq-loop-timer]
//                 [--loop-poll-us 50] [--server-pid PID] [--cancel-calls 64]
#include <grpc/support/time.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "apisdk/connection.hpp"
#include "apisdk/gateway.hpp"
#include "load/flags.hpp"
#include "load/measure.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using BoxService = apisdk::common::BoxService;
using Info = apisdk::common::BoxInfo;

constexpr std::array<const char*, 5> kAllVariants = {"callback", "callback-raw", "cq-thread", "cq-loop",
                                                     "cq-loop-timer"};
constexpr std::array<int, 2> kInFlight = {1, 64};

struct Options {
  int loops = 2;
  int runs = 3;
  double seconds = 2;
  double warmup = 0.5;
  std::vector<std::string> variants{kAllVariants.begin(), kAllVariants.end()};
  int loopPollUs = 50;
  int serverPid = 0;
  int cancelCalls = 64;
};

using Value = const std::string&;

std::vector<std::string> variantList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string name; std::getline(in, name, ',');) {
    if (std::ranges::find(kAllVariants, name) == kAllVariants.end()) {
      std::fprintf(stderr, "completion_ab: unknown variant %s\n", name.c_str());
      std::exit(2);
    }
    out.push_back(name);
  }
  return out;
}

const load::Flag<Options> kFlags[] = {
    {"loops", true, [](Options& o, std::string_view, Value v) { o.loops = std::clamp(std::atoi(v.c_str()), 1, 64); }},
    {"runs", true, [](Options& o, std::string_view, Value v) { o.runs = std::clamp(std::atoi(v.c_str()), 1, 100); }},
    {"seconds", true,
     [](Options& o, std::string_view, Value v) { o.seconds = std::clamp(std::atof(v.c_str()), 0.1, 3600.0); }},
    {"warmup", true,
     [](Options& o, std::string_view, Value v) { o.warmup = std::clamp(std::atof(v.c_str()), 0.0, 3600.0); }},
    {"variants", true, [](Options& o, std::string_view, Value v) { o.variants = variantList(v); }},
    {"loop-poll-us", true,
     [](Options& o, std::string_view, Value v) { o.loopPollUs = std::clamp(std::atoi(v.c_str()), 0, 100000); }},
    {"server-pid", true,
     [](Options& o, std::string_view, Value v) { o.serverPid = std::max(0, std::atoi(v.c_str())); }},
    {"cancel-calls", true,
     [](Options& o, std::string_view, Value v) { o.cancelCalls = std::clamp(std::atoi(v.c_str()), 0, 4096); }},
};

// ---- Measuring aids ----

// This process's CPU seconds and context switches, all threads together.
struct Usage {
  double cpuSeconds = 0;
  long switches = 0;  // voluntary and involuntary
};

Usage processUsage() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_nvcsw + ru.ru_nivcsw};
}

// User plus system time of another process; nullopt when unknown.
std::optional<double> otherCpuSeconds(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double loadAverage1() {
  std::ifstream in("/proc/loadavg");
  double l = -1;
  in >> l;
  return l;
}

// ---- The event loops ----

// --loops io_contexts of one thread each, as the service's I/O threads.
class Loops {
 public:
  explicit Loops(int n) {
    for (int i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  }
  std::size_t size() const { return contexts_.size(); }
  asio::io_context& operator[](std::size_t i) { return *contexts_[i]; }

  // Runs every loop on a thread of its own until each has run out of work.
  void runToEnd() {
    std::vector<std::thread> threads;
    for (auto& c : contexts_) threads.emplace_back([&c] { c->run(); });
    for (auto& t : threads) t.join();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
};

// Keeps one loop running while its callers, who await operations the loop
// does not count as work, are not all done. Used on that loop's thread only.
class CallerCount {
 public:
  explicit CallerCount(asio::io_context& ioc) : guard_(asio::make_work_guard(ioc)) {}
  void add() { ++live_; }
  void done() {
    if (--live_ == 0) guard_.reset();
  }
  // Before the loop runs: lets a loop that was given no callers end.
  void releaseIfIdle() {
    if (live_ == 0) guard_.reset();
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  int live_ = 0;
};

// ---- The raw call shared by callback-raw, cq-thread and cq-loop ----

// One QueryInfo in flight: what gRPC uses until the call's end. The pointer
// to it is the call's completion-queue tag. Deleted on the caller's loop,
// before its handler runs.
struct RawCall {
  grpc::ClientContext context;
  apisdk::Empty request;
  Info reply;
  grpc::Status status;
  std::unique_ptr<grpc::ClientAsyncResponseReader<Info>> reader;

  virtual ~RawCall() = default;
  // Completes the operation; on the caller's loop thread only.
  virtual void deliverHere() = 0;
  // Hands the completion to the caller's loop; from any thread.
  virtual void postHome() = 0;
};

// The operation of one raw call, signature void(grpc::Status, Info). The
// cancellation slot's handler cancels the ClientContext; the slot is
// emitted and cleared on the caller's loop only, so it never reaches a
// deleted call.
template <class Handler>
class PendingRawCall final : public RawCall {
 public:
  explicit PendingRawCall(Handler h)
      : handler_(std::move(h)),
        executor_(asio::get_associated_executor(handler_)),
        slot_(asio::get_associated_cancellation_slot(handler_)) {
    if (slot_.is_connected()) slot_.assign([this](asio::cancellation_type) { context.TryCancel(); });
  }

  void deliverHere() override {
    if (slot_.is_connected()) slot_.clear();
    auto h = std::move(handler_);
    auto s = std::move(status);
    auto r = std::move(reply);
    delete this;
    std::move(h)(std::move(s), std::move(r));
  }

  void postHome() override {
    auto ex = executor_;
    asio::post(ex, [this] { deliverHere(); });
  }

 private:
  Handler handler_;
  asio::associated_executor_t<Handler> executor_;
  asio::cancellation_slot slot_;
};

template <class Token>
using RawCallResult = asio::async_result<std::decay_t<Token>, void(grpc::Status, Info)>;

// Starts the call on `cq`; its Finish tag is the call itself.
void startOnQueue(BoxService::Stub& stub, grpc::CompletionQueue& cq, RawCall* call) {
  call->reader = stub.PrepareAsyncQueryInfo(&call->context, call->request, &cq);
  call->reader->StartCall();
  call->reader->Finish(&call->reply, &call->status, call);
}

// ---- The variants ----

// What every variant is given: one gateway connection and its channel.
struct Shared {
  std::unique_ptr<apisdk::APIGateway> gateway;
  std::shared_ptr<grpc::Channel> channel;
};

int codeOf(const Result<Info>& r) { return r ? 0 : r.error().code(); }
int codeOf(const std::tuple<grpc::Status, Info>& r) { return std::get<0>(r).error_code(); }

// The service's path: the gateway's client, as the tool calls it.
class GatewayCallback {
 public:
  GatewayCallback(Shared& shared, Loops&, const Options&) : gw_(*shared.gateway) {}
  template <class Token>
  auto query(std::size_t, Token&& token) {
    return gw_.Box.QueryInfo(ctx_, apisdk::Empty(), std::forward<Token>(token));
  }
  void close() {}
  long strayTags() const { return 0; }

 private:
  apisdk::APIGateway& gw_;
  Context ctx_ = Context::background();
};

// gRPC's callback API on a shared stub; the callback posts the outcome home.
class RawCallback {
 public:
  RawCallback(Shared& shared, Loops&, const Options&) : stub_(BoxService::NewStub(shared.channel)) {}
  template <class Token>
  auto query(std::size_t, Token&& token) {
    return asio::async_initiate<Token, void(grpc::Status, Info)>(
        [this](auto handler) {
          auto* call = new PendingRawCall<decltype(handler)>(std::move(handler));
          stub_->async()->QueryInfo(&call->context, &call->request, &call->reply, [this, call](grpc::Status s) {
            call->status = std::move(s);
            posting_.fetch_add(1, std::memory_order_acq_rel);
            call->postHome();
            posting_.fetch_sub(1, std::memory_order_acq_rel);
          });
        },
        token);
  }
  // The last delivery can end its loop while gRPC's thread is still inside
  // the post that woke it: the loops must outlive every post under way.
  void close() {
    while (posting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  long strayTags() const { return 0; }

 private:
  std::unique_ptr<BoxService::Stub> stub_;
  std::atomic<int> posting_{0};
};

// One completion queue and one thread of ours blocked in its Next.
// Close: every call on the queue must have ended (cancel the live ones and
// wait for their tags, which the thread still posts to loops that must
// still run) before Shutdown; then Next drains and returns false.
class ThreadQueue {
 public:
  ThreadQueue(Shared& shared, Loops&, const Options&)
      : stub_(BoxService::NewStub(shared.channel)), thread_([this] { drain(); }) {}
  ~ThreadQueue() { close(); }

  template <class Token>
  auto query(std::size_t, Token&& token) {
    return asio::async_initiate<Token, void(grpc::Status, Info)>(
        [this](auto handler) {
          auto* call = new PendingRawCall<decltype(handler)>(std::move(handler));
          outstanding_.fetch_add(1, std::memory_order_relaxed);
          startOnQueue(*stub_, cq_, call);
        },
        token);
  }

  // Only once no call is outstanding.
  void close() {
    if (!thread_.joinable()) return;
    cq_.Shutdown();
    thread_.join();
  }
  long strayTags() const { return stray_; }

 private:
  void drain() {
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) {
      if (outstanding_.fetch_sub(1, std::memory_order_relaxed) <= 0) ++stray_;
      static_cast<RawCall*>(tag)->postHome();
    }
  }

  std::unique_ptr<BoxService::Stub> stub_;
  grpc::CompletionQueue cq_;
  std::atomic<long> outstanding_{0};
  long stray_ = 0;  // written by the thread, read after its join
  std::thread thread_;
};

// A completion queue read by one loop on its own thread, never blocking it:
// while calls are outstanding a poll is armed, which takes every ready tag
// with a zero deadline and completes its call right there, then arms again.
// Close: the loop must go on polling until its outstanding count is zero
// (cancel the live calls first); only then Shutdown and drain. A loop
// stopped with calls outstanding strands their tags in a queue nobody reads.
class LoopQueue {
 public:
  LoopQueue(asio::io_context& ioc, std::chrono::microseconds pollEvery)
      : ioc_(ioc), pollEvery_(pollEvery), timer_(ioc) {}
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  grpc::CompletionQueue& queue() { return cq_; }

  // On the loop's thread: one more tag to come.
  void started() {
    ++outstanding_;
    arm();
  }

  // Once the loop has ended, with nothing outstanding.
  void close() {
    cq_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) ++stray_;
  }
  long strayTags() const { return stray_; }

 private:
  void arm() {
    if (armed_ || outstanding_ == 0) return;
    armed_ = true;
    if (pollEvery_.count() == 0) {
      asio::post(ioc_, [this] { poll(); });
    } else {
      timer_.expires_after(pollEvery_);
      timer_.async_wait([this](boost::system::error_code) { poll(); });
    }
  }

  void poll() {
    armed_ = false;
    void* tag = nullptr;
    bool ok = false;
    while (outstanding_ > 0 &&
           cq_.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)) == grpc::CompletionQueue::GOT_EVENT) {
      --outstanding_;
      // Resumes the caller inline, which may start its next call here.
      static_cast<RawCall*>(tag)->deliverHere();
    }
    arm();
  }

  asio::io_context& ioc_;
  const std::chrono::microseconds pollEvery_;
  asio::steady_timer timer_;
  grpc::CompletionQueue cq_;
  long outstanding_ = 0;
  bool armed_ = false;
  long stray_ = 0;
};

class LoopQueues {
 public:
  LoopQueues(Shared& shared, Loops& loops, std::chrono::microseconds pollEvery)
      : stub_(BoxService::NewStub(shared.channel)) {
    for (std::size_t i = 0; i < loops.size(); ++i) queues_.push_back(std::make_unique<LoopQueue>(loops[i], pollEvery));
  }
  ~LoopQueues() { close(); }

  // On loop `loop`'s thread.
  template <class Token>
  auto query(std::size_t loop, Token&& token) {
    return asio::async_initiate<Token, void(grpc::Status, Info)>(
        [this, loop](auto handler) {
          auto* call = new PendingRawCall<decltype(handler)>(std::move(handler));
          LoopQueue& q = *queues_[loop];
          startOnQueue(*stub_, q.queue(), call);
          q.started();
        },
        token);
  }

  void close() {
    for (auto& q : queues_) q->close();
    queues_.clear();
  }
  long strayTags() const {
    long n = 0;
    for (const auto& q : queues_) n += q->strayTags();
    return n;
  }

 private:
  std::unique_ptr<BoxService::Stub> stub_;
  std::vector<std::unique_ptr<LoopQueue>> queues_;
};

// Polls from a re-posted handler: the loop spins while calls are outstanding.
class SpinningLoopQueues : public LoopQueues {
 public:
  SpinningLoopQueues(Shared& shared, Loops& loops, const Options&)
      : LoopQueues(shared, loops, std::chrono::microseconds(0)) {}
};

// Polls from a timer of --loop-poll-us.
class TimedLoopQueues : public LoopQueues {
 public:
  TimedLoopQueues(Shared& shared, Loops& loops, const Options& o)
      : LoopQueues(shared, loops, std::chrono::microseconds(std::max(1, o.loopPollUs))) {}
};

// ---- One measurement ----

struct Figures {
  std::string variant;
  int inFlight = 0;
  std::size_t calls = 0;
  double rps = 0;
  load::Percentiles latency;
  double cpuPer1k = 0;  // seconds of this process's CPU per 1,000 calls
  double cpuCores = 0;  // this process's CPU seconds per wall second
  double switchesPerCall = 0;
  double serverPer1k = -1;  // the same for --server-pid, when given
  long errors = 0;
  long stray = 0;
  double load1 = 0;
};

template <class Variant>
asio::awaitable<void> keepCalling(Variant& v, std::size_t loop, Clock::time_point start, Clock::time_point end,
                                  std::vector<std::uint32_t>& latencies, long& errors, CallerCount& count) {
  for (;;) {
    const auto sent = Clock::now();
    if (sent >= end) break;
    auto outcome = co_await v.query(loop, asio::use_awaitable);
    const auto done = Clock::now();
    if (sent >= start) {
      if (codeOf(outcome) != 0) ++errors;
      latencies.push_back(
          static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(done - sent).count()));
    }
  }
  count.done();
}

template <class Variant>
Figures measure(Shared& shared, const Options& o, const std::string& name, int inFlight) {
  Loops loops(o.loops);
  Variant v(shared, loops, o);
  const auto toDuration = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const auto start = Clock::now() + toDuration(o.warmup);
  const auto end = start + toDuration(o.seconds);

  std::vector<std::vector<std::uint32_t>> latencies(static_cast<std::size_t>(inFlight));
  std::vector<long> errors(static_cast<std::size_t>(inFlight), 0);
  std::vector<std::unique_ptr<CallerCount>> counts;
  for (std::size_t l = 0; l < loops.size(); ++l) counts.push_back(std::make_unique<CallerCount>(loops[l]));
  for (int i = 0; i < inFlight; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const std::size_t loop = slot % loops.size();
    counts[loop]->add();
    asio::co_spawn(loops[loop], keepCalling(v, loop, start, end, latencies[slot], errors[slot], *counts[loop]),
                   asio::detached);
  }
  for (auto& c : counts) c->releaseIfIdle();

  Usage use0, use1;
  std::optional<double> server0, server1;
  std::thread window([&] {
    std::this_thread::sleep_until(start);
    use0 = processUsage();
    server0 = otherCpuSeconds(o.serverPid);
    std::this_thread::sleep_until(end);
    use1 = processUsage();
    server1 = otherCpuSeconds(o.serverPid);
  });
  loops.runToEnd();
  window.join();
  v.close();

  Figures f;
  f.variant = name;
  f.inFlight = inFlight;
  std::vector<std::uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  for (long e : errors) f.errors += e;
  f.calls = all.size();
  f.rps = static_cast<double>(all.size()) / o.seconds;
  f.latency = load::percentiles(all);
  const double perCall = f.calls > 0 ? 1000.0 / static_cast<double>(f.calls) : 0;
  f.cpuPer1k = (use1.cpuSeconds - use0.cpuSeconds) * perCall;
  f.cpuCores = (use1.cpuSeconds - use0.cpuSeconds) / o.seconds;
  f.switchesPerCall = static_cast<double>(use1.switches - use0.switches) * perCall / 1000.0;
  if (server0 && server1) f.serverPer1k = (*server1 - *server0) * perCall;
  f.stray = v.strayTags();
  f.load1 = loadAverage1();
  return f;
}

// ---- Cancellation ----

struct CancelCheck {
  std::string variant;
  long calls = 0, delivered = 0, cancelled = 0, ok = 0, other = 0, stray = 0;
  bool passed() const { return delivered == calls && other == 0 && stray == 0 && cancelled > 0; }
};

// One call whose cancellation is emitted right after it started (the emit is
// queued on the loop before the call's own completion can be).
template <class Variant>
asio::awaitable<void> callCancelled(Variant& v, std::size_t loop, int& code, int& deliveries, CallerCount& count) {
  asio::cancellation_signal signal;
  asio::post(co_await asio::this_coro::executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  auto outcome = co_await v.query(loop, asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
  ++deliveries;
  code = codeOf(outcome);
  count.done();
}

template <class Variant>
CancelCheck checkCancel(Shared& shared, const Options& o, const std::string& name) {
  Loops loops(o.loops);
  Variant v(shared, loops, o);
  const auto n = static_cast<std::size_t>(o.cancelCalls);
  std::vector<int> codes(n, -1), deliveries(n, 0);
  std::vector<std::unique_ptr<CallerCount>> counts;
  for (std::size_t l = 0; l < loops.size(); ++l) counts.push_back(std::make_unique<CallerCount>(loops[l]));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t loop = i % loops.size();
    counts[loop]->add();
    asio::co_spawn(loops[loop], callCancelled(v, loop, codes[i], deliveries[i], *counts[loop]), asio::detached);
  }
  for (auto& c : counts) c->releaseIfIdle();
  loops.runToEnd();
  v.close();

  CancelCheck c;
  c.variant = name;
  c.calls = static_cast<long>(n);
  for (std::size_t i = 0; i < n; ++i) {
    c.delivered += deliveries[i] == 1 ? 1 : 0;
    if (codes[i] == grpc::StatusCode::CANCELLED) {
      ++c.cancelled;
    } else if (codes[i] == grpc::StatusCode::OK) {
      ++c.ok;
    } else {
      ++c.other;
    }
  }
  c.stray = v.strayTags();
  return c;
}

// ---- Dispatch by name ----

template <class F>
auto withVariant(const std::string& name, F&& f) {
  if (name == "callback") return f.template operator()<GatewayCallback>();
  if (name == "callback-raw") return f.template operator()<RawCallback>();
  if (name == "cq-thread") return f.template operator()<ThreadQueue>();
  if (name == "cq-loop") return f.template operator()<SpinningLoopQueues>();
  return f.template operator()<TimedLoopQueues>();
}

// ---- Report ----

void printFigures(int run, const Figures& f) {
  std::printf(
      "{\"run\":%d,\"variant\":\"%s\",\"in_flight\":%d,\"calls\":%zu,\"rps\":%.0f,\"p50_us\":%.0f,\"p90_us\":%.0f,"
      "\"p99_us\":%.0f,\"max_us\":%.0f,\"cpu_s_per_1k\":%.4f,\"cpu_cores\":%.2f,\"switches_per_call\":%.2f,"
      "\"server_cpu_s_per_1k\":%.4f,"
      "\"errors\":%ld,\"stray_tags\":%ld,\"load1\":%.2f}\n",
      run, f.variant.c_str(), f.inFlight, f.calls, f.rps, f.latency.p50, f.latency.p90, f.latency.p99, f.latency.max,
      f.cpuPer1k, f.cpuCores, f.switchesPerCall, f.serverPer1k, f.errors, f.stray, f.load1);
  std::fflush(stdout);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A figure of every run for one variant and in-flight count.
using Series = std::map<std::pair<std::string, int>, std::vector<Figures>>;

struct Metric {
  const char* title;
  int inFlight;
  double (*of)(const Figures&);
  const char* format;
  bool standIn = false;  // needs --server-pid
};

const Metric kMetrics[] = {
    {"calls/s at 64 in flight", 64, [](const Figures& f) { return f.rps; }, "%.0f"},
    {"p50 us at 1 in flight", 1, [](const Figures& f) { return f.latency.p50; }, "%.0f"},
    {"p99 us at 1 in flight", 1, [](const Figures& f) { return f.latency.p99; }, "%.0f"},
    {"CPU s per 1,000 calls, 64 in flight", 64, [](const Figures& f) { return f.cpuPer1k; }, "%.4f"},
    {"CPU s per 1,000 calls, 1 in flight", 1, [](const Figures& f) { return f.cpuPer1k; }, "%.4f"},
    {"CPU cores busy, 64 in flight", 64, [](const Figures& f) { return f.cpuCores; }, "%.2f"},
    {"CPU cores busy, 1 in flight", 1, [](const Figures& f) { return f.cpuCores; }, "%.2f"},
    {"context switches per call, 64 in flight", 64, [](const Figures& f) { return f.switchesPerCall; }, "%.2f"},
    {"context switches per call, 1 in flight", 1, [](const Figures& f) { return f.switchesPerCall; }, "%.2f"},
    {"stand-in CPU s per 1,000 calls, 64 in flight", 64, [](const Figures& f) { return f.serverPer1k; }, "%.4f", true},
};

void printSummary(const Options& o, const Series& series) {
  const std::string& base = o.variants.front();
  std::printf(
      "\nmedians of %d runs; ratio = the variant's figure over %s's in the same run (median of the runs' ratios)\n",
      o.runs, base.c_str());
  for (const Metric& m : kMetrics) {
    if (m.standIn && o.serverPid <= 0) continue;
    std::printf("\n%s\n", m.title);
    const auto baseIt = series.find({base, m.inFlight});
    for (const std::string& name : o.variants) {
      const auto it = series.find({name, m.inFlight});
      if (it == series.end()) continue;
      std::vector<double> values, ratios;
      std::string perRun;
      for (std::size_t r = 0; r < it->second.size(); ++r) {
        const double x = m.of(it->second[r]);
        values.push_back(x);
        char buf[64];
        std::snprintf(buf, sizeof buf, m.format, x);
        perRun += (r ? ", " : "") + std::string(buf);
        if (baseIt != series.end() && r < baseIt->second.size() && m.of(baseIt->second[r]) != 0) {
          ratios.push_back(x / m.of(baseIt->second[r]));
        }
      }
      char med[64];
      std::snprintf(med, sizeof med, m.format, median(values));
      std::string ratioText;
      for (std::size_t r = 0; r < ratios.size(); ++r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", ratios[r]);
        ratioText += (r ? ", " : "") + std::string(buf);
      }
      std::printf("  %-13s %10s   runs: %-30s ratio %.2f (%s)\n", name.c_str(), med, perRun.c_str(), median(ratios),
                  ratioText.c_str());
    }
  }
}

// Opens the gateway as the service does, over one connection whose channel
// the raw variants share.
std::optional<Shared> openShared() {
  const apisdk::GatewayOptions g;
  auto cred = apisdk::BuildClientCredOption(g.caCrt, g.appKey, g.appCrt);
  if (!cred) {
    std::fprintf(stderr, "completion_ab: %s\n", cred.error().message().c_str());
    return std::nullopt;
  }
  auto conn = apisdk::dialConn(Context::background(), *cred, g.dial);
  if (!conn) {
    std::fprintf(stderr, "completion_ab: %s\n", conn.error().message().c_str());
    return std::nullopt;
  }
  Shared shared;
  {
    // The connection hands its channel to a call's scope only.
    grpc::ClientContext probe;
    auto scope = apisdk::CallScope::open(*conn, Context::background(), probe);
    if (!scope) {
      std::fprintf(stderr, "completion_ab: %s\n", scope.error().message().c_str());
      return std::nullopt;
    }
    shared.channel = (*scope)->channel();
  }
  shared.gateway = std::make_unique<apisdk::APIGateway>(std::move(*conn), std::move(*cred));
  return shared;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::string refused = load::applyFlags(kFlags, argc, argv, o); !refused.empty()) {
    std::fprintf(stderr, "completion_ab: %s\n", refused.c_str());
    return 2;
  }
  auto shared = openShared();
  if (!shared) return 1;

  bool failed = false;
  if (o.cancelCalls > 0) {
    for (const std::string& name : o.variants) {
      const CancelCheck c = withVariant(name, [&]<class V>() { return checkCancel<V>(*shared, o, name); });
      std::printf(
          "{\"cancel_check\":\"%s\",\"calls\":%ld,\"delivered_once\":%ld,\"cancelled\":%ld,\"ok\":%ld,\"other\":%ld,"
          "\"stray_tags\":%ld,\"passed\":%s}\n",
          c.variant.c_str(), c.calls, c.delivered, c.cancelled, c.ok, c.other, c.stray, c.passed() ? "true" : "false");
      failed = failed || !c.passed();
    }
  }

  Series series;
  for (int run = 0; run < o.runs; ++run) {
    for (int inFlight : kInFlight) {
      for (std::size_t k = 0; k < o.variants.size(); ++k) {
        const std::string& name = o.variants[(k + static_cast<std::size_t>(run)) % o.variants.size()];
        const Figures f = withVariant(name, [&]<class V>() { return measure<V>(*shared, o, name, inFlight); });
        printFigures(run + 1, f);
        failed = failed || f.errors > 0 || f.stray > 0;
        series[{name, inFlight}].push_back(f);
      }
    }
  }
  printSummary(o, series);
  shared->gateway->Close();
  return failed ? 1 : 0;
}
