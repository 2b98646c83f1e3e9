// A host program that starts a download.
//   download_host URL        waits until its first bytes have arrived in the
//                            temporary folder and returns from main while it
//                            still runs, so the library is unloaded during it
//   download_host URL wait MS  polls until the download has ended, at most MS
//                            milliseconds; prints the last answer and the
//                            seconds it took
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
  if ((argc != 2 && argc != 4) || !folder) return 2;
  const auto start = std::chrono::steady_clock::now();
  if (std::string(InitDownload(argv[1])) != "0") return 3;
  if (argc == 4 && std::string(argv[2]) == "wait") {
    const auto end = start + std::chrono::milliseconds(std::atol(argv[3]));
    std::string answer;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      answer = GetDownloadResult();
    } while ((answer.empty() || answer == "1;") && std::chrono::steady_clock::now() < end);
    std::printf("%s %.3f\n", answer.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!DataArrived(folder)) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("%s\n", GetDownloadResult());
  return 0;
}
