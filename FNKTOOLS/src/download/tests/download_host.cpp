// A host program that starts a download, waits until its first bytes have
// arrived in the temporary folder and returns from main while it still
// runs, so the library is unloaded during it.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fnktools.h"

namespace {

// A partial download file ("fnk_nv." and a suffix) holds data.
bool DataArrived(const std::string& folder) {
  bool found = false;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      struct stat info{};
      if (name.rfind("fnk_nv.", 0) == 0 && name != "fnk_nv.txt" &&
          stat((folder + "/" + name).c_str(), &info) == 0 && info.st_size > 0) {
        found = true;
      }
    }
    closedir(dir);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("TMPDIR");
  if (argc != 2 || !folder) return 2;
  if (std::string(InitDownload(argv[1])) != "0") return 3;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!DataArrived(folder)) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("%s\n", GetDownloadResult());
  return 0;
}
