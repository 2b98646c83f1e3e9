#pragma once
// What Python's email package reads in a message (testenv/mail_summary.py):
// the tests check headers, mailboxes and parts as a mail reader sees them.
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fnk/testenv/escaped_text.hpp"
#include "netns.hpp"
#include "test_server.hpp"

namespace fnk::sa::test {

struct MailSummary {
  struct Part {
    std::string type;
    std::string filename;
    std::size_t size = 0;
    std::string sha256;
  };
  std::string error;  // the parser gave up, or the summary did not come
  int defects = -1;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::vector<std::pair<std::string, std::string>> from;     // display name, address
  std::size_t longest = 0;                                    // longest head line, bytes
  std::vector<Part> parts;

  std::vector<std::string> HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
  std::string Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return "(none)";
  }
};

inline MailSummary ParseMailSummary(const std::string& text) {
  MailSummary summary;
  if (text.empty()) summary.error = "no summary";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      f.push_back(testenv::UnescapeText(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (f[0] == "error") summary.error = f.size() > 1 ? f[1] : "error";
    if (f[0] == "defects" && f.size() == 2) summary.defects = std::stoi(f[1]);
    if (f[0] == "header" && f.size() == 3) summary.headers.emplace_back(f[1], f[2]);
    if (f[0] == "from" && f.size() == 3) summary.from.emplace_back(f[1], f[2]);
    if (f[0] == "longest" && f.size() == 2) summary.longest = std::stoul(f[1]);
    if (f[0] == "part" && f.size() == 5) summary.parts.push_back({f[1], f[2], std::stoul(f[3]), f[4]});
  }
  return summary;
}

// The summary of a message file, by the script itself.
inline MailSummary SummarizeMessageFile(const std::string& path) {
  const testenv::CommandResult r =
      testenv::RunCommand({"/usr/bin/python3", testenv::Script("mail_summary.py"), path}, 300);
  MailSummary summary = ParseMailSummary(r.out);
  if (r.exit_code != 0) summary.error += " " + r.err;
  return summary;
}

// The SHA-256 of a file, by sha256sum.
inline std::string Sha256OfFile(const std::string& path) {
  const testenv::CommandResult r = testenv::RunCommand({"/usr/bin/sha256sum", "-b", path}, 300);
  // A name with a line break or backslash makes sha256sum start the line with "\".
  const std::size_t start = !r.out.empty() && r.out[0] == '\\' ? 1 : 0;
  return r.out.substr(start, r.out.find(' ') - start);
}

}  // namespace fnk::sa::test
