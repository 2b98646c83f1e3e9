/*
 * Writes the diagnostic trace and copies of result files. Each write finds the calling thread's
 * file through ThreadPath: first the thread's structure-scan record, then the context's trace or
 * output path, except on a worker thread, which gets none. CreateTraceFile, run from
 * ResetCallState, gives the context its trace path before WriteTrace can use it.
 * CopyOutputFileForTrace copies the file that the same lookup names into a fresh "_A" temporary
 * file and traces whether the copy worked.
 */
#include "core/trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fnk/platform/boundary_text.hpp"
#include "fnk/platform/codepage.hpp"
#include "fnk/platform/temp_path.hpp"
#include "fnk/platform/text_mode.hpp"
#include "core/tools_context.hpp"
#include "structure/thread_keys.hpp"
#include "text/value_text.hpp"

namespace fnk::tools {
namespace {

// Copies source over target (which exists, created empty and private).
bool CopyFile(const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_NOFOLLOW refuses a target that is a symbolic link, and O_TRUNC empties it before the copy.
  int out = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried. A result of 0 ends the copy with success, and a
    // negative one fails it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may accept fewer bytes than asked, so the loop resumes at done until the whole chunk
    // is written.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  // close can report a deferred write error on the target, so a failed close fails the copy.
  if (close(out) != 0) ok = false;
  return ok;
}

// The calling thread's file of that kind: its scan record's when it has one
// (even an empty one); else, except on a worker, the context's.
std::string ThreadPath(ToolsContext& context, bool trace) {
  std::string path;
  const std::uint32_t key = CurrentThreadKey();
  bool found = trace ? context.thread_records->GetThreadTracePath(key, path)
                     : context.thread_records->GetThreadOutputPath(key, path);
  // An empty recorded path still counts as found, so that thread writes nothing instead of using
  // the context's file.
  if (found) return path;
  if (IsStructureWorkerThread()) return {};
  return trace ? context.trace_path : context.output_path;
}

}  // namespace

bool IsTraceFlagFilePresent(const std::string& name) {
  char path[4096];
  // readlink adds no terminator, so n sets the string's length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  std::string exe(path, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return false;
  struct stat st {};
  return stat((exe.substr(0, slash + 1) + name).c_str(), &st) == 0;
}

void CreateTraceFile(ToolsContext& context) {
  if (!context.IsTraceEnabled() || context.temp_folder.empty()) return;
  std::string path = platform::TempFileName(context.temp_folder, "_A", 0);
  if (!path.empty()) context.trace_path = path;
}

void WriteTrace(ToolsContext& context, std::string_view line) {
  const std::string path = ThreadPath(context, true);
  if (!path.empty()) platform::AppendTextMode(path, line);
}

void WriteTraceCp1251(ToolsContext& context, std::string_view utf8_line) {
  std::string bytes;
  if (platform::Utf8ToCp1251(utf8_line, bytes)) WriteTrace(context, bytes);
}

void CopyOutputFileForTrace(ToolsContext& context) {
  if (!context.IsTraceEnabled() || context.temp_folder.empty()) return;
  const std::string source = ThreadPath(context, false);
  if (source.empty()) return;
  std::string target = platform::TempFileName(context.temp_folder, "_A", 0);
  if (target.empty()) return;
  bool copied = CopyFile(source, target);
  const platform::CodePage page = context.CodePage();
  WriteTrace(context, "File copy from [" + platform::ToBoundary(source, page) + "] to [" +
                          platform::ToBoundary(target, page) + "] - " + (copied ? "True" : "False") + "\n");
}

void TraceDirectoryError(ToolsContext& context) {
  const std::string error = context.Directory().LastError();
  // Nothing is traced when the directory gives no error text.
  if (!error.empty()) WriteTrace(context, "Directory error - " + ValueText(error, context.CodePage()) + "\n");
}

}  // namespace fnk::tools
