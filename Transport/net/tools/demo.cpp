/*
 * Runs a two-process exchange over libTransport.so: the parent forks, the child acts as peer B in
 * PeerB and the parent acts as peer A in RunDemo, each with its own temporary folder and transport
 * log. A checks B's port until it answers, sends one message through each of the four send
 * functions and collects B's replies with WaitRecord. A then sends ";quit" and waits for the
 * child. B writes its account to a report file, which A prints after the child has exited,
 * followed by both logs, and then both folders are removed.
 */
#include "demo.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "free_port.hpp"
#include "record_fields.hpp"
#include "transport_library.hpp"

namespace tr_peer {

namespace {

// Exits the process with status 1 when loading fails, so callers never hold a TransportLibrary
// whose function pointers are still null.
TransportLibrary LoadOrExit(const std::string& path) {
  TransportLibrary lib;
  std::string error;
  if (!lib.Load(path, error)) {
    std::cerr << "tr_peer: " << error << "\n";
    std::exit(1);
  }
  return lib;
}

// mkdtemp replaces the trailing six X's in place, so the returned pattern is the path of the
// folder it created, "/tmp/tr_demo_A_" plus six characters for A.
std::string MakeDir(const char* name) {
  std::string pattern = std::string("/tmp/tr_demo_") + name + "_XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("tr_peer: mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened gives an empty string, because the failed stream makes both
// iterators equal at once.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_size) + " bytes";
}

// A record with its fields named, and each received file with its size.
std::string DescribeRecord(const std::string& record) {
  RecordFields f;
  if (!ParseRecord(record, f)) return "    (not a record) " + record + "\n";
  // Slices the time field at the fixed offsets 0, 4, 6, 8, 10 and 12 into "YYYY-MM-DD hh:mm:ss",
  // following the fourteen-digit layout that RecordFields::time documents.
  const std::string& t = f.time;
  std::string out = "    peer \"" + f.peer + "\" | system code " + f.systemCode + " | time " + t.substr(0, 4) + "-" +
                    t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" + t.substr(10, 2) + ":" +
                    t.substr(12, 2) + " | has files " + (f.hasFiles ? "1" : "0") + " | body \"" + f.body + "\"\n";
  for (const std::string& path : f.files) {
    // An empty path is an attached file that the receiving side did not write.
    out += "      file " + (path.empty() ? "(not written)" : path + " (" + FileSize(path) + ")") + "\n";
  }
  return out;
}

// Peer B: answers each message, until "quit"; its account goes to `report`.
int PeerB(const std::string& library, int portB, int portA, const std::string& dir) {
  // TMPDIR is set to B's folder before the library is loaded and the transport is created, so
  // anything in this process that consults TMPDIR uses the folder that A removes at the end.
  setenv("TMPDIR", dir.c_str(), 1);
  const TransportLibrary lib = LoadOrExit(library);
  lib.SetLogPath((dir + "/transport.log").c_str());
  lib.Create(0, portB, 1);
  std::ofstream report(dir + "/report");
  const std::string a = std::to_string(portA);
  // Handles at most 20 records. An empty result from WaitRecord means 20 s passed without a
  // record, and it ends the loop.
  for (int i = 0; i < 20; ++i) {
    const std::string record = lib.WaitRecord(20000);
    if (record.empty()) break;
    // The first record is also written raw, before its parsed form, to show the layout that
    // arrives at the host.
    if (i == 0) report << "[B] TRGetMessage's record, as the host gets it:\n    " << record << "\n";
    report << "[B] message " << i + 1 << ":\n" << DescribeRecord(record);
    // A record containing ";quit", which A sends last, ends the loop without a reply.
    if (record.find(";quit") != std::string::npos) break;
    // A message text with nothing before its ";" has no attached files, as the "path|path|;body"
    // texts that A sends show.
    const std::string reply = ";B got message " + std::to_string(i + 1);
    lib.SendNoWait(a.c_str(), "127.0.0.1", reply.c_str());
  }
  // Closed explicitly so that the report is complete on disk before the transport is destroyed and
  // A reads it after waitpid.
  report.close();
  lib.Destroy();
  return 0;
}

// Prints each line with `indent`, dropping one trailing CR. A final newline adds no empty line,
// because the loop stops once `at` reaches the size: "a\r\nb\n" prints "a" and "b".
void PrintLines(const std::string& text, const char* indent) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << indent << line << "\n";
    at = end + 1;
  }
}

}  // namespace

int RunDemo(const std::string& library) {
  // Both ports are chosen before the fork, so both processes know both numbers.
  const int portA = FreePort();
  const int portB = FreePort();
  const std::string dirA = MakeDir("A");
  const std::string dirB = MakeDir("B");
  std::cout << "Two programs, A (port " << portA << ") and B (port " << portB
            << "), each load libTransport.so and create a transport on 127.0.0.1.\n";
  // Flushed before fork so that buffered text is not copied into the child and printed twice.
  std::cout.flush();
  const pid_t child = fork();
  // The child leaves through std::_Exit, which runs no atexit handlers or static destructors and
  // flushes no stdio buffers inherited from the parent.
  if (child == 0) std::_Exit(PeerB(library, portB, portA, dirB));

  setenv("TMPDIR", dirA.c_str(), 1);
  const TransportLibrary lib = LoadOrExit(library);
  lib.SetLogPath((dirA + "/transport.log").c_str());
  lib.Create(0, portA, 1);
  const std::string b = std::to_string(portB);

  // Wait until B listens.
  int answer = 1;
  // Up to 50 checks, stopping at the first result of 0, which the line below reports as B's
  // transport answering.
  for (int i = 0; i < 50 && answer != 0; ++i) answer = lib.Check(b.c_str(), "127.0.0.1", 200);
  std::cout << "[A] TRCheckPortQuery(" << b << ", 127.0.0.1) = " << answer
            << (answer == 0 ? " (B's transport answers)" : " (no answer)") << "\n";

  const std::string files = dirA + "/files/";
  // A non-ASCII file name, given as raw bytes, to send such a name through the transport.
  const std::string cyrillic = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";
  mkdir(files.c_str(), 0700);
  WriteFile(files + "report.txt", "quarterly report\n");
  WriteFile(files + "TABLE.DBF", std::string(1000, 'd'));
  WriteFile(files + "TABLE.FPT", std::string(500, 'f'));
  WriteFile(files + cyrillic, "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\n");
  WriteFile(files + "tmp.bin", "to be deleted after sending");

  std::cout << "[A] sends four messages, one through each send function:\n";
  // A message text lists the attached paths, each followed by "|", then ";" and the body; here
  // there are three files and the body "hello with files".
  std::cout << "    TRSendMessage          id "
            << lib.Send(b.c_str(), "127.0.0.1",
                        (files + "report.txt|" + files + "TABLE.DBF|" + files + "TABLE.FPT|;hello with files").c_str())
            << ": report.txt (17 bytes), TABLE.DBF (1000), TABLE.FPT (500)\n";
  std::cout << "    TRSendMessageNoWait    id "
            << lib.SendNoWait(b.c_str(), "127.0.0.1", (files + cyrillic + "|;cyrillic name").c_str()) << ": "
            << cyrillic << " (13 bytes), connecting on an I/O thread\n";
  std::cout << "    TRSendMessageDel       id "
            << lib.SendDel(b.c_str(), "127.0.0.1", (files + "tmp.bin|;sender's copy is deleted").c_str())
            << ": tmp.bin (27 bytes), deleted on A once sent\n";
  std::cout << "    TRSendMessageDelNoWait id " << lib.SendDelNoWait(b.c_str(), "127.0.0.1", ";no files")
            << ": no files\n";
  std::cout << "    (an id says the message was built and handed on, not that it arrived;\n"
               "     the earlier ids went to the CheckPort queries)\n";
  std::cout.flush();
  // One reply is expected per message B received, with up to 20 s for each.
  for (int i = 0; i < 4; ++i) {
    const std::string record = lib.WaitRecord(20000);
    if (record.empty()) break;
    std::cout << "[A] reply " << i + 1 << ":\n" << DescribeRecord(record);
  }
  struct stat st {};
  std::cout << "[A] tmp.bin still on A after TRSendMessageDel: "
            << (stat((files + "tmp.bin").c_str(), &st) == 0 ? "yes" : "no") << "\n";
  // The waiting Send carries ";quit" so that B's loop ends; waitpid then collects B's exit status
  // for the return value.
  lib.Send(b.c_str(), "127.0.0.1", ";quit");
  int status = 0;
  waitpid(child, &status, 0);
  lib.Destroy();
  // B's report is read only after waitpid, so B has already closed it.
  PrintLines(ReadFile(dirB + "/report"), "");
  std::cout << "[B] received files go to its temporary folder (TR3.TMP); .DBF/.FPT pairs get one\n"
               "    fresh UUID stem per message; the host deletes them (TRDeleteFiles).\n";
  bool refused = false;
  for (const auto& [name, dir] : {std::pair<const char*, std::string>{"A", dirA}, {"B", dirB}}) {
    const std::string log = ReadFile(dir + "/transport.log");
    refused = refused || log.find("Connection refused") != std::string::npos;
    std::cout << "== log of " << name << "\n";
    PrintLines(log, "   ");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::cout << "In the logs: ";
  if (refused) std::cout << "\"Connection refused\" is A's first CheckPort before B listened;\n";
  std::cout << "\"Error in reading header! ... End of file\", \"Connections r/w/p\" (registry size,\n"
               "pending writes, pending reads) and \"Session closed\" are the normal close of\n"
               "each connection when the other side destroys its transport.\n";
  // Depends only on B having exited normally with 0; A's own sends and checks do not change it.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace tr_peer
