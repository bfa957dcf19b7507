// orvik-mcp: serves the power tool to MCP clients over HTTP on port 3000,
// by Streamable HTTP (/mcp) and by the two-endpoint SSE form (/sse, /message),
// with the operator's probes beside them (/livez, /readyz).
// Start-up and wiring only; the settings are fixed here, but for the opt-in
// ones read from the environment (settings/service_settings.hpp).
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apisdk/dial.hpp"
#include "base/context.hpp"
#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "mcp/transport/streamable/streamable_http_transport.hpp"
#include "notify/environment.hpp"
#include "notify/lifecycle.hpp"
#include "probes/probes.hpp"
#include "service_metrics.hpp"
#include "settings/command_line.hpp"
#include "settings/service_settings.hpp"
#include "settings/session_key_file.hpp"
#include "settings/version.hpp"
#include "zlog/logger.hpp"

namespace {

using namespace orvik;

const zlog::LogConfig kLogConfig{
    .LogLevel = "info",
    .LogDir = "/qivapp/var/logs",
    .LogFileName = "mcp-app.log",
    .MaxSize = 10,
    .MaxBackups = 5,
    .MaxAge = 7,
};
constexpr const char* kServerName = "Orvik Mcp 🚀";
constexpr const char* kServerVersion = settings::kVersion;

// Closes the gateway once, however start-up or serving is left.
class CleanUpOnExit {
 public:
  explicit CleanUpOnExit(kit::Manager& manager) : manager_(manager) {}
  ~CleanUpOnExit() { now(); }
  void now() {
    if (done_.exchange(true)) return;
    (void)manager_.CleanUp();
  }
  CleanUpOnExit(const CleanUpOnExit&) = delete;
  CleanUpOnExit& operator=(const CleanUpOnExit&) = delete;

 private:
  kit::Manager& manager_;
  std::atomic<bool> done_{false};
};

// Process settings a network service needs before anything else: a client or
// a log reader that goes away must not kill the process through SIGPIPE, nor
// a log file that reaches a file size limit through SIGXFSZ (the failed write
// reports either instead), and every client connection takes a descriptor,
// so the soft limit (often 1024) is raised to the hard one.
void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Waits for the gateway without a time limit; when it cannot be opened at all,
// the service still serves and every tool call says why.
std::unique_ptr<kit::Manager> openManager(zlog::Logger& lg) {
  auto manager = kit::NewManager(Context::background(), lg);
  if (manager) return std::move(*manager);
  lg.error().err(manager.error()).msg("device API gateway unavailable; tool calls will fail");
  return kit::Manager::withoutGateway(manager.error(), lg);
}

// The service manager's notification socket, when it gave one
// (NOTIFY_SOCKET); an unusable one is logged and nothing is sent.
notify::Notifier openNotifier(zlog::Logger& lg) {
  const auto address = notify::notifySocketAddress(notify::processEnvironment);
  if (!address) return {};
  auto notifier = notify::Notifier::open(*address);
  if (notifier) return std::move(*notifier);
  lg.warn().err(notifier.error()).msg("service manager notifications off");
  return {};
}

// How often the service manager wants watchdog pings, if at all; an unusable
// setting is logged and no pings are sent.
std::optional<std::chrono::microseconds> watchdogInterval(zlog::Logger& lg) {
  auto interval = notify::watchdogInterval(notify::processEnvironment, ::getpid());
  if (interval) return *interval;
  lg.warn().err(interval.error()).msg("watchdog pings off");
  return std::nullopt;
}

// Serves until listening or serving fails, or until SIGTERM or SIGINT stops
// it gracefully; returns the failure after the gateway has been closed.
Error run(const settings::ServiceSettings& serviceSettings, const std::optional<mcp::SessionKey>& sessionKey) {
  zlog::Logger lg = zlog::NewLogger(kLogConfig);
  notify::Lifecycle lifecycle(
      openNotifier(lg), [&lg](const Error& err) { lg.warn().err(err).msg("service manager notification not sent"); });
  // Outlives everything that counts into it.
  ServiceMetrics metrics(serviceSettings.metrics, {kit::kPowerToolName},
                         {{"/mcp", "mcp"},
                          {"/sse", "sse"},
                          {"/message", "message"},
                          {"/metrics", "metrics"},
                          {std::string(probes::kLivenessPath), "livez"},
                          {std::string(probes::kReadinessPath), "readyz"}});
  mcp::ProtocolServer server(kServerName, kServerVersion);
  server.countOperations(metrics.operations());
  lifecycle.status("waiting for the device API gateway at " + apisdk::gatewayTarget());
  std::unique_ptr<kit::Manager> manager = openManager(lg);
  CleanUpOnExit cleanUp(*manager);
  manager->countCallsInto(metrics.tools());

  server.registerTools({manager->PowerKit(serviceSettings.allowedOperations, serviceSettings.confirmation)});
  mcp::SseTransport sse(server);
  mcp::StreamableHttpTransportOptions streamableOptions;
  streamableOptions.sessionKey = sessionKey;
  if (!sessionKey) lg.info().msg("no state directory (STATE_DIRECTORY): /mcp session ids end with this process");
  if (serviceSettings.confirmation.any()) {
    mcp::ConfirmationBounds bounds;
    bounds.wait = serviceSettings.confirmTimeout;
    streamableOptions.confirmation = bounds;
  }
  mcp::StreamableHttpTransport streamable(server, std::move(streamableOptions));
  mcp::ConnectionRules rules;
  rules.accessToken = serviceSettings.accessToken;
  rules.httpMetrics = metrics.http();
  // The probes read the loops' heartbeats of the server made below; no
  // request reaches them before it serves.
  const mcp::HttpServer* loops = nullptr;
  probes::Probes probes({.oldestHeartbeat = [&loops] { return loops->oldestHeartbeat(); }},
                        {.unavailable = [&manager] { return manager->gatewayUnavailable(); }});
  mcp::RouteTable routes;
  probes.addRoutes(routes);
  metrics.addRoute(routes);
  mcp::Router router(std::move(rules), {&streamable, &sse}, std::move(routes));

  mcp::HttpServerOptions options;
  options.stopSignals = {SIGTERM, SIGINT};
  options.stopParticipants = router.stopParticipants();
  options.onConnectionError = [&lg](std::string_view what) {
    lg.error().str("error", std::string(what)).msg("connection ended on an exception");
  };
  // A stop closes the gateway once the calls in flight are cancelled: each
  // one still waiting fails at once, and its completion arrives while the
  // loops still run.
  options.closeCalls = [&cleanUp] { cleanUp.now(); };
  options.onStopping = [&lifecycle] { lifecycle.stopping(); };
  options.httpMetrics = metrics.http();
  auto http = mcp::HttpServer::listen(serviceSettings.listenAddress, router, options);
  if (!http) return http.error();
  loops = http->get();
  const auto openConnections = [listener = http->get()] { return listener->openConnections(); };
  metrics.watch({.logger = &lg, .router = &router, .sse = &sse, .openConnections = openConnections});
  lifecycle.ready("serving on " + serviceSettings.listenAddress.text);
  Error served;
  {
    // Pings only while every loop turns; they end before the server goes.
    const auto watching = lifecycle.watch(watchdogInterval(lg), [&http = **http] { return http.oldestHeartbeat(); });
    served = (*http)->serve();
  }
  if (Error err = served) {
    lg.error().err(err).msg("serving failed");
    return err;
  }
  const int signal = (*http)->stopSignal();
  http->reset();  // no connection outlives this point
  cleanUp.now();
  lg.info()
      .str("signal", signal == SIGTERM  ? "SIGTERM"
                     : signal == SIGINT ? "SIGINT"
                                        : std::to_string(signal))
      .msg("orvik-mcp stopped");
  return {};
}

// Answers --version and --help, and refuses any other argument (status 2);
// nothing when the command line asks to serve.
std::optional<int> answerCommandLine(int argc, char** argv) {
  const auto command = settings::parseCommandLine(argc, argv);
  if (!command) {
    std::fputs(command.error().message().c_str(), stderr);
    return 2;
  }
  switch (*command) {
    case settings::Command::PrintVersion:
      std::fputs(settings::versionText().c_str(), stdout);
      return EXIT_SUCCESS;
    case settings::Command::PrintHelp:
      std::fputs(settings::helpText(kLogConfig.LogDir + "/" + kLogConfig.LogFileName).c_str(), stdout);
      return EXIT_SUCCESS;
    case settings::Command::Serve:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Usage and settings errors end start-up with status 2 before anything is
// opened.
int main(int argc, char** argv) {
  if (const auto exitStatus = answerCommandLine(argc, argv)) return *exitStatus;
  const auto serviceSettings = settings::readServiceSettings();
  if (!serviceSettings) {
    std::fprintf(stderr, "%s\n", serviceSettings.error().message().c_str());
    return 2;
  }
  const auto sessionKey = settings::readSessionKey();
  if (!sessionKey) {
    std::fprintf(stderr, "%s\n", sessionKey.error().message().c_str());
    return 2;
  }

  prepareProcess();
  try {
    const Error err = run(*serviceSettings, *sessionKey);
    if (!err) return EXIT_SUCCESS;
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvik-mcp: ended on an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "orvik-mcp: ended on an unknown exception\n");
  }
  return EXIT_FAILURE;
}
