#include "options.hpp"

#include <charconv>

#include "apisdk/status.hpp"

namespace orvik::boxsim {

const char* const kUsage =
    "usage: orvik-box-sim --listen unix:///PATH --cert FILE --key FILE --ca FILE [options]\n"
    "       orvik-box-sim --listen HOST:PORT --insecure [options]\n"
    "options:\n"
    "  --power-led on|off          LED state at start (on)\n"
    "  --stream-count N            messages per server-streaming reply (3)\n"
    "  --fail METHOD=CODE[:TEXT]   answer METHOD with status CODE (number or name, e.g. Unavailable)\n"
    "  --delay METHOD=MS           wait MS milliseconds before answering METHOD\n"
    "  --ready-file PATH           write the listening address to PATH once serving\n"
    "METHOD is a method name (Shutdown) or Service/Method (BoxService/Shutdown).\n"
    "One JSON line per call received goes to standard output.\n";

namespace {

std::optional<long> parseNumber(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<grpc::StatusCode> parseCode(std::string_view text) {
  if (auto n = parseNumber(text); n && *n <= 16) return static_cast<grpc::StatusCode>(*n);
  for (int code = 1; code <= 16; ++code) {
    if (apisdk::codeName(code) == text) return static_cast<grpc::StatusCode>(code);
  }
  return std::nullopt;
}

// Splits "METHOD=VALUE".
std::optional<std::pair<std::string, std::string>> splitAssignment(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::make_pair(text.substr(0, eq), text.substr(eq + 1));
}

}  // namespace

Result<SimOptions> parseOptions(const std::vector<std::string>& args) {
  SimOptions opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--insecure") {
      opts.insecure = true;
      continue;
    }
    if (i + 1 >= args.size()) return Error("missing value after " + flag);
    const std::string& value = args[++i];
    if (flag == "--listen") {
      opts.listen = value;
    } else if (flag == "--cert") {
      opts.cert = value;
    } else if (flag == "--key") {
      opts.key = value;
    } else if (flag == "--ca") {
      opts.ca = value;
    } else if (flag == "--ready-file") {
      opts.readyFile = value;
    } else if (flag == "--power-led") {
      if (value != "on" && value != "off") return Error("--power-led takes on or off");
      opts.powerLed = value == "on";
    } else if (flag == "--stream-count") {
      auto n = parseNumber(value);
      if (!n) return Error("--stream-count takes a number");
      opts.streamCount = static_cast<int>(*n);
    } else if (flag == "--fail") {
      auto kv = splitAssignment(value);
      if (!kv) return Error("--fail takes METHOD=CODE[:TEXT]");
      auto colon = kv->second.find(':');
      auto code = parseCode(kv->second.substr(0, colon));
      if (!code || *code == grpc::StatusCode::OK) return Error("--fail: unknown status code in " + value);
      std::string text = colon == std::string::npos ? "injected failure" : kv->second.substr(colon + 1);
      opts.faults[kv->first].failure = grpc::Status(*code, text);
    } else if (flag == "--delay") {
      auto kv = splitAssignment(value);
      auto ms = kv ? parseNumber(kv->second) : std::nullopt;
      if (!ms) return Error("--delay takes METHOD=MILLISECONDS");
      opts.faults[kv->first].delay = std::chrono::milliseconds(*ms);
    } else {
      return Error("unknown option " + flag);
    }
  }
  if (opts.listen.empty()) return Error("--listen is required");
  if (!opts.insecure && (opts.cert.empty() || opts.key.empty() || opts.ca.empty())) {
    return Error("--cert, --key and --ca are required unless --insecure");
  }
  return opts;
}

}  // namespace orvik::boxsim
