// The first-word parser on any argument vector (the input split at NUL bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // argv[0] is fixed and each NUL ends a word, so the input "a\0\0b" gives the words "a", "" and
  // "b".
  std::vector<std::string> words(1, "/opt/fnksrv");
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // A last word without a closing NUL still counts; input ending in NUL adds no extra empty word.
  if (!current.empty()) words.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  const fnk::fnksrv::Command command = fnk::fnksrv::ParseCommandLine(static_cast<int>(words.size()), argv.data());
  // The word stops at the first blank or tab, so a space in it aborts the run.
  if (command.word.find(' ') != std::string::npos) std::abort();
  if (command.action == fnk::fnksrv::CommandAction::None && !command.word.empty()) std::abort();
  // Install keeps everything after the 8-character prefix as its option.
  if (command.action == fnk::fnksrv::CommandAction::Install && command.option != command.word.substr(8)) std::abort();
  fnk::fnksrv::IsAutostartOption(command.option);
  return 0;
}
