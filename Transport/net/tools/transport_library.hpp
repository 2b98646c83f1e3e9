#pragma once
// The exports of libTransport.so, looked up at run time as a host does.
#include <string>

namespace tr_peer {

struct TransportLibrary {
  void (*Create)(int, int, int) = nullptr;
  int (*Destroy)() = nullptr;
  int (*Send)(const char*, const char*, const char*) = nullptr;
  int (*SendNoWait)(const char*, const char*, const char*) = nullptr;
  int (*SendDel)(const char*, const char*, const char*) = nullptr;
  int (*SendDelNoWait)(const char*, const char*, const char*) = nullptr;
  const char* (*Get)() = nullptr;
  int (*Check)(const char*, const char*, int) = nullptr;
  void (*SetTempPath)(const char*) = nullptr;
  void (*DeleteFiles)(const char*) = nullptr;
  int (*SetLogPath)(const char*) = nullptr;
  int (*SetLogLevel)(unsigned) = nullptr;

  // Opens the library at `path` and looks up every export; false with
  // `error` set when the library or an export is missing.
  bool Load(const std::string& path, std::string& error);

  // Polls TRGetMessage until a record arrives; empty when `milliseconds`
  // pass first.
  std::string WaitRecord(int milliseconds) const;
};

// libTransport.so beside this program (a build tree), else the library's
// SONAME, which the program's RUNPATH or the loader's search finds.
std::string DefaultLibraryPath();

}  // namespace tr_peer
