/*
 * Turns the command line into a SimOptions value or an error message. One flag table drives both
 * halves of the work: it tells the Boost parser which names exist, then supplies the function that
 * checks each parsed value and stores it. Rules that span several flags are checked only after all
 * of them have been applied. Within these helpers an Error that tests true is a failure, and a
 * default-constructed one means success.
 */
#include "options.hpp"

#include <algorithm>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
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

namespace po = boost::program_options;

// Accepts only a whole, non-negative decimal number: "3x" fails because parsing stops early, "-1"
// by the sign check, and an empty or overflowing text through `ec`.
std::optional<long> parseNumber(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<grpc::StatusCode> parseCode(std::string_view text) {
  if (auto n = parseNumber(text); n && *n <= 16) return static_cast<grpc::StatusCode>(*n);
  // Names are tried from 1, so OK has no match by name; the number 0 does get through above, and
  // addFailure turns it down.
  for (int code = 1; code <= 16; ++code) {
    if (apisdk::codeName(code) == text) return static_cast<grpc::StatusCode>(code);
  }
  return std::nullopt;
}

// Splits "METHOD=VALUE".
std::optional<std::pair<std::string, std::string>> splitAssignment(const std::string& text) {
  // The first '=' splits, so "A=B=C" gives "A" and "B=C". An empty method is refused, an empty
  // value is left to the caller.
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::make_pair(text.substr(0, eq), text.substr(eq + 1));
}

Error addFailure(SimOptions& opts, const std::string& value) {
  auto kv = splitAssignment(value);
  if (!kv) return Error("--fail takes METHOD=CODE[:TEXT]");
  auto colon = kv->second.find(':');
  // Without a colon, find returns npos and substr takes the whole value. "Unavailable:disk: full"
  // splits at the first colon, leaving the text "disk: full".
  auto code = parseCode(kv->second.substr(0, colon));
  if (!code || *code == grpc::StatusCode::OK) return Error("--fail: unknown status code in " + value);
  std::string text = colon == std::string::npos ? "injected failure" : kv->second.substr(colon + 1);
  // Only the failure field is set, so a delay already stored under the same key stays. "Shutdown"
  // and "BoxService/Shutdown" are separate keys here.
  opts.faults[kv->first].failure = grpc::Status(*code, text);
  return Error();
}

Error addDelay(SimOptions& opts, const std::string& value) {
  auto kv = splitAssignment(value);
  // A missing '=' and a bad number both end as an empty `ms`, so `kv` is known to be set once the
  // check below passes.
  auto ms = kv ? parseNumber(kv->second) : std::nullopt;
  if (!ms) return Error("--delay takes METHOD=MILLISECONDS");
  opts.faults[kv->first].delay = std::chrono::milliseconds(*ms);
  return Error();
}

// The member is a template argument, not a parameter, so each instance is a plain function that
// fits Flag::apply.
template <std::string SimOptions::*field>
Error setText(SimOptions& opts, const std::string& value) {
  opts.*field = value;
  return Error();
}

// One flag, "--name": whether a value follows it, and what it does to the
// options (`value` empty for a switch).
struct Flag {
  const char* name;
  bool takesValue;
  Error (*apply)(SimOptions& opts, const std::string& value);
};

// A new flag needs a row here and its own text in kUsage, which is not built from this table.
const Flag kFlags[] = {
    {"listen", true, setText<&SimOptions::listen>},
    {"insecure", false,
     [](SimOptions& o, const std::string&) {
       o.insecure = true;
       return Error();
     }},
    {"cert", true, setText<&SimOptions::cert>},
    {"key", true, setText<&SimOptions::key>},
    {"ca", true, setText<&SimOptions::ca>},
    {"ready-file", true, setText<&SimOptions::readyFile>},
    {"power-led", true,
     [](SimOptions& o, const std::string& v) {
       if (v != "on" && v != "off") return Error("--power-led takes on or off");
       o.powerLed = v == "on";
       return Error();
     }},
    {"stream-count", true,
     [](SimOptions& o, const std::string& v) {
       auto n = parseNumber(v);
       if (!n) return Error("--stream-count takes a number");
       o.streamCount = static_cast<int>(*n);
       return Error();
     }},
    {"fail", true, addFailure},
    {"delay", true, addDelay},
};

// Applies the flags one by one in the order given: a later flag overrides an
// earlier one, --fail and --delay add up, and the first fault is the one
// reported. Flags are not abbreviated.
Error applyFlags(const std::vector<std::string>& args, SimOptions& opts) {
  po::options_description known;
  for (const Flag& f : kFlags) {
    if (f.takesValue) {
      known.add_options()(f.name, po::value<std::string>());
    } else {
      known.add_options()(f.name, po::bool_switch());
    }
  }
  // With guessing left on, a prefix such as "--stream" would be taken for "--stream-count".
  const int style = po::command_line_style::unix_style & ~po::command_line_style::allow_guessing;
  std::vector<po::option> given;
  try {
    // Unregistered options are let through rather than thrown, so the loop below can report them
    // in their place among the others.
    given = po::command_line_parser(args).options(known).style(style).allow_unregistered().run().options;
  } catch (const po::invalid_command_line_syntax& e) {
    // This type derives from po::error, so its handler has to come first.
    if (e.kind() == po::invalid_command_line_syntax::missing_parameter) {
      return Error("missing value after " + e.get_option_name());
    }
    return Error(e.what());
  } catch (const po::error& e) {
    return Error(e.what());
  }
  for (const po::option& o : given) {
    // Unknown flags and stray words alike.
    if (o.unregistered || o.string_key.empty()) return Error("unknown option " + o.original_tokens.front());
    // The search always hits: the parser's registered names all come from kFlags.
    const auto f = std::ranges::find_if(kFlags, [&](const Flag& f) { return o.string_key == f.name; });
    // A switch carries no value, so its function gets an empty string.
    if (Error err = f->apply(opts, o.value.empty() ? std::string() : o.value.front())) return err;
  }
  return Error();
}

}  // namespace

Result<SimOptions> parseOptions(const std::vector<std::string>& args) {
  SimOptions opts;
  if (Error err = applyFlags(args, opts)) return err;
  // Checked after all flags, so their order on the command line does not matter; an explicitly
  // empty value counts as missing.
  if (opts.listen.empty()) return Error("--listen is required");
  if (!opts.insecure && (opts.cert.empty() || opts.key.empty() || opts.ca.empty())) {
    return Error("--cert, --key and --ca are required unless --insecure");
  }
  return opts;
}

}  // namespace orvik::boxsim
