// main() for the core tests: every test process gets its own TMPDIR.
#include "test_env.hpp"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "codec/gzip_reader.hpp"
#include "codec/gzip_writer.hpp"

namespace transport::test {
namespace {
// Empty until main sets it, before any test runs.
std::string TheTestDir;
}

const std::string& TestDir() { return TheTestDir; }

std::string MakeDir(std::string_view name) {
  const std::string path = TheTestDir + "/" + std::string(name);
  // An existing directory is kept with its contents; a failure throws filesystem_error.
  std::filesystem::create_directories(path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, since the failed stream yields no bytes.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing directory give an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Gzip(std::string_view text, int level) {
  GzipWriter writer(level);
  writer.Write(text);
  writer.Finish();
  return writer.TakeOutput();
}

std::string Inflate(std::string_view member, bool* failed, bool* atEnd) {
  GzipReader reader(member);
  std::string out;
  // Stops at the first empty chunk, at the end of the stream or when the reader fails.
  for (std::string_view chunk = reader.Peek(); !chunk.empty(); chunk = reader.Peek()) {
    out += chunk;
    reader.Consume(chunk.size());
  }
  if (failed) *failed = reader.Failed();
  if (atEnd) *atEnd = reader.AtEnd();
  return out;
}

std::string RandomText(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string text(size, '\0');
  // The same seed always gives the same text; for example 13 % 10 = 3 picks 'd'.
  for (char& c : text) c = static_cast<char>("abcdefgh \n"[gen() % 10]);
  return text;
}

std::vector<std::string> LogLines(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\r\nb", "a" is taken here and "b" below; a trailing CR LF adds no empty line.
  for (std::size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(bytes.substr(start, at - start));
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

long StatusKb(const std::string& field) {
  const std::string status = ReadFile("/proc/self/status");
  const std::size_t at = status.find(field + ":");
  if (at == std::string::npos) return -1;
  // strtol skips the blanks after the colon and stops at " kB", so "VmRSS:   1234 kB" gives 1234.
  return std::strtol(status.c_str() + at + field.size() + 1, nullptr, 10);
}

}  // namespace transport::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* base = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/trcore-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  transport::test::TheTestDir = pattern;
  ::setenv("TMPDIR", pattern.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code form keeps a cleanup failure from changing the test result.
  std::filesystem::remove_all(pattern, ec);
  return result;
}
