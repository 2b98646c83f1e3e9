#pragma once
// Helpers shared by the core tests.
#include <string>
#include <string_view>
#include <vector>

namespace transport::test {

// The private TMPDIR of this test process (made by main()).
const std::string& TestDir();
// A new empty directory below TestDir().
std::string MakeDir(std::string_view name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// Sorted names in a directory ("" entries when missing).
std::vector<std::string> ListDir(const std::string& path);
// The gzip member of a payload text, through the core's writer.
std::string Gzip(std::string_view text, int level = 1);
// All the bytes a gzip stream inflates to, through the core's reader; with
// whether the reader failed and whether it reached the end of the stream.
std::string Inflate(std::string_view member, bool* failed = nullptr, bool* atEnd = nullptr);
// Text-like bytes (letters, blanks and line feeds) from a seeded generator.
std::string RandomText(std::size_t size, unsigned seed);
// Lines of a log file (split at CR LF).
std::vector<std::string> LogLines(const std::string& path);
// A "kB" field of /proc/self/status (VmRSS, VmHWM); -1 when missing.
long StatusKb(const std::string& field);

}  // namespace transport::test
