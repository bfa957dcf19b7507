// Debian's promtool (package prometheus) as a judge of the exposition text:
// `promtool check metrics` parses it and lints names, types and help.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvik::testsupport {

inline const char* kPromtool = "/usr/bin/promtool";
inline const char* kPrometheus = "/usr/bin/prometheus";

inline bool promtoolInstalled() { return ::access(kPromtool, X_OK) == 0; }

struct PromtoolVerdict {
  int status = -1;     // promtool's exit status; 0 when the text passes
  std::string output;  // what it said, standard error included
};

// Runs `promtool check metrics` over `text`.
inline PromtoolVerdict promtoolCheckMetrics(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / ("orvik-metrics-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = std::string(kPromtool) + " check metrics < " + path.string() + " 2>&1";
  PromtoolVerdict verdict;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) verdict.output.append(chunk, n);
    const int status = ::pclose(out);
    verdict.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(path);
  return verdict;
}

}  // namespace orvik::testsupport
