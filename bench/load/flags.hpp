// The bench tools' command lines, read with Boost.Program_options from a
// table of flags.
#pragma once

#include <algorithm>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvik::load {

// One flag, "--name": whether a value follows it, and what it does to the
// options. `flag` is "--name"; `value` is empty for a switch.
template <class Options>
struct Flag {
  const char* name;
  bool takesValue;
  void (*apply)(Options& options, std::string_view flag, const std::string& value);
};

// Applies the command line's flags to `options` one by one in the order
// given: a later flag overrides an earlier one (scripts/bench appends its
// overrides to a common command line), and of two faults the earlier is
// reported. Returns why the command line is refused ("unknown option X",
// "missing value after X", ...), or "" when it is not. Flags are not
// abbreviated.
template <class Options>
std::string applyFlags(std::type_identity_t<std::span<const Flag<Options>>> flags, int argc, char** argv,
                       Options& options) {
  namespace po = boost::program_options;
  po::options_description known;
  for (const Flag<Options>& f : flags) {
    if (f.takesValue) {
      known.add_options()(f.name, po::value<std::string>());
    } else {
      known.add_options()(f.name, po::bool_switch());
    }
  }
  const int style = po::command_line_style::unix_style & ~po::command_line_style::allow_guessing;
  std::vector<po::option> given;
  try {
    given = po::command_line_parser(argc, argv).options(known).style(style).allow_unregistered().run().options;
  } catch (const po::invalid_command_line_syntax& e) {
    if (e.kind() == po::invalid_command_line_syntax::missing_parameter) {
      return "missing value after " + e.get_option_name();
    }
    return e.what();
  } catch (const po::error& e) {
    return e.what();
  }
  for (const po::option& o : given) {
    // Unknown flags and stray words alike.
    if (o.unregistered || o.string_key.empty()) return "unknown option " + o.original_tokens.front();
    const auto f = std::ranges::find_if(flags, [&](const Flag<Options>& f) { return o.string_key == f.name; });
    f->apply(options, "--" + o.string_key, o.value.empty() ? std::string() : o.value.front());
  }
  return {};
}

}  // namespace orvik::load
