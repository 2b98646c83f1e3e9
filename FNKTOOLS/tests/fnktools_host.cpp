// A host program for the tests: loads libFNKTOOLS.so with dlopen and runs
// the steps of its command line, printing each result text on a line.
//
//   fnktools_host LIBRARY STEP [-- STEP ...]
//   STEP: users NODE | computers NODE
//         | users-from DOMAIN NODE FLAG | computers-from DOMAIN NODE FLAG
//         | params NAMES FLAG | params-from DOMAIN NAMES FLAG | params-sid DOMAIN SIDS FLAG
//         | fields-users PATH | fields-computers PATH | fields-objects TEXT
//         | clear-users | clear-computers | clear-objects | attributes
//         | fset-sid DOMAIN SIDS FLAG | fset-computers DOMAIN NODE FLAG
//         | rmdir PATH (removes a folder, e.g. the temporary folder after load)
//         | limit-as-extra MB (address space: what is mapped now and MB more)
//         | structure | structure-from DOMAIN | paths DOMAIN GUIDS
//         | start DOMAIN | status ID | wait ID | kill ID  (ID "last": the last start's)
//         | domains | user-list DOMAIN | computer-list DOMAIN | users-property NAMES DOMAIN HEADER
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

namespace {

using NodeExport = const char* (*)(const char*);
using DomainExport = const char* (*)(const char*, const char*, int);
using ListExport = const char* (*)(const char*, int);
using VoidExport = void (*)();
using NoArgExport = const char* (*)();
using PairExport = const char* (*)(const char*, const char*);
using KillExport = void (*)(const char*);

// Looks up an export by name and casts it to the function type T. The symbol is resolved again on
// every step, not cached. A missing export ends the whole process with exit code 2, so no step
// ever calls through a null pointer.
template <typename T>
T Find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<T>(symbol);
}

// VmSize of this process in bytes.
unsigned long long MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace

// Exit codes: 2 for usage, dlopen, a missing export or an unknown step; 3 when setrlimit or rmdir
// fails; 0 after every step has run.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRARY STEP [-- STEP ...]\n", argv[0]);
    return 2;
  }
  // RTLD_NOW resolves all the library's symbols at load time, so an unresolved dependency fails
  // here with dlerror's text rather than at the first call.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  // The list starts with one empty step, so the arguments before the first "--" fill it. Two "--"
  // in a row leave an empty step, which falls through to "bad step".
  std::vector<std::vector<std::string>> steps(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      steps.emplace_back();
    } else {
      steps.back().push_back(argv[i]);
    }
  }
  // The ID from the latest "start". The "last" argument of status, wait and kill uses it, and it
  // is empty before any start.
  std::string last_id;
  for (const auto& step : steps) {
    // An empty step gives "", which matches no branch below and ends the run with exit code 2.
    const std::string what = step.empty() ? "" : step[0];
    const char* result = nullptr;
    // Each branch also checks the argument count, so a known word with the wrong number of
    // arguments is a bad step too.
    if (what == "users" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADUsersListForNode")(step[1].c_str());
    } else if (what == "computers" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADComputersListForNode")(step[1].c_str());
    } else if (what == "users-from" && step.size() == 4) {
      // FLAG goes through atoi, so text that is not a number becomes 0.
      result = Find<DomainExport>(library, "GetADUsersListForNodeFromDomain")(step[1].c_str(), step[2].c_str(),
                                                                              std::atoi(step[3].c_str()));
    } else if (what == "computers-from" && step.size() == 4) {
      result = Find<DomainExport>(library, "GetADComputersListForNodeFromDomain")(
          step[1].c_str(), step[2].c_str(), std::atoi(step[3].c_str()));
    } else if (what == "params" && step.size() == 3) {
      result = Find<ListExport>(library, "GetParametersForADUsersList")(step[1].c_str(), std::atoi(step[2].c_str()));
    } else if ((what == "params-from" || what == "params-sid" || what == "fset-sid" || what == "fset-computers") &&
               step.size() == 4) {
      // These four exports share the DomainExport signature, so only the export name depends on
      // the step word.
      const char* name = what == "params-from"  ? "GetParametersForADUsersListFromDomain"
                         : what == "params-sid" ? "GetParametersForADUsersListFromDomain_By_ObjectSID"
                         : what == "fset-sid"   ? "GetParametersForADUsersListFromDomain_By_ObjectSID_FSet"
                                                : "GetADComputersListForNodeFromDomain_FSet";
      result = Find<DomainExport>(library, name)(step[1].c_str(), step[2].c_str(), std::atoi(step[3].c_str()));
    } else if ((what == "fields-users" || what == "fields-computers" || what == "fields-objects") &&
               step.size() == 2) {
      const char* name = what == "fields-users"       ? "SetSourceDataFieldsListForUsers"
                         : what == "fields-computers" ? "SetSourceDataFieldsListForComputers"
                                                      : "SetSourceDataFieldsListForObjects";
      result = Find<NodeExport>(library, name)(step[1].c_str());
    } else if ((what == "clear-users" || what == "clear-computers" || what == "clear-objects") && step.size() == 1) {
      const char* name = what == "clear-users"       ? "ClearSourceDataFieldsListForUsers"
                         : what == "clear-computers" ? "ClearSourceDataFieldsListForComputers"
                                                     : "ClearSourceDataFieldsListForObjects";
      // The clear exports return nothing. continue skips the printf, so these steps add no output
      // line, and callers count one line per result step.
      Find<VoidExport>(library, name)();
      continue;
    } else if (what == "attributes" && step.size() == 1) {
      result = Find<NoArgExport>(library, "Get_User_Computer_Attributes_List")();
    } else if (what == "limit-as-extra" && step.size() == 2) {
      // Limit = current VmSize + MB MiB. With VmSize 200000 kB and MB 40, that is 204800000 +
      // 41943040 = 246743040 bytes. Soft and hard limits are set equal, so the process cannot
      // raise the soft limit later.
      const rlim_t limit = MappedBytes() + std::strtoull(step[1].c_str(), nullptr, 10) * 1024 * 1024;
      const rlimit r{limit, limit};
      if (setrlimit(RLIMIT_AS, &r) != 0) return 3;
      continue;
    } else if (what == "domains" && step.size() == 1) {
      result = Find<NoArgExport>(library, "GetADDomainsList")();
    } else if (what == "user-list" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADUserList")(step[1].c_str());
    } else if (what == "computer-list" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADComputersList")(step[1].c_str());
    } else if (what == "users-property" && step.size() == 4) {
      result = Find<DomainExport>(library, "GetADUsersProperty")(step[1].c_str(), step[2].c_str(),
                                                                 std::atoi(step[3].c_str()));
    } else if (what == "structure" && step.size() == 1) {
      result = Find<NoArgExport>(library, "GetADStructure")();
    } else if (what == "structure-from" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADStructureFromDomain")(step[1].c_str());
    } else if (what == "paths" && step.size() == 3) {
      result = Find<PairExport>(library, "Get_AD_Structure_Nodes_Names_By_ObjectGUIDs")(step[1].c_str(),
                                                                                        step[2].c_str());
    } else if (what == "start" && step.size() == 2) {
      result = Find<NodeExport>(library, "GetADStructureFromDomain_Thread_Start")(step[1].c_str());
      // The ID is the text after the first ';'. If there is no ';', find returns npos, npos + 1
      // wraps to 0, and the whole text becomes the ID.
      last_id = std::string(result).substr(std::string(result).find(';') + 1);
    } else if ((what == "status" || what == "wait") && step.size() == 2) {
      const std::string id = step[1] == "last" ? last_id : step[1];
      auto status = Find<NodeExport>(library, "GetADStructureFromDomain_Thread_Status");
      // The 120 s bound keeps "wait" from looping forever on a worker that never leaves those two
      // texts.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      result = status(id.c_str());
      // "wait" polls every 2 ms while the status text is exactly "{{27}}" or "{{28}}". It prints
      // the first other text, or the last one seen at the deadline. "status" asks only once.
      while (what == "wait" && (std::string(result) == "{{27}}" || std::string(result) == "{{28}}") &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        result = status(id.c_str());
      }
    } else if (what == "kill" && step.size() == 2) {
      // The kill export returns nothing, so this step prints no line.
      Find<KillExport>(library, "GetADStructureFromDomain_Thread_Kill")((step[1] == "last" ? last_id : step[1]).c_str());
      continue;
    } else if (what == "rmdir" && step.size() == 2) {
      // rmdir only removes an empty folder; any failure ends the run with code 3.
      if (rmdir(step[1].c_str()) != 0) return 3;
      continue;
    } else {
      std::fprintf(stderr, "bad step %s\n", what.c_str());
      return 2;
    }
    // Each result step prints exactly one line, in step order.
    std::printf("%s\n", result);
  }
  // stdout is written out before dlclose unloads the library.
  std::fflush(stdout);
  dlclose(library);
  return 0;
}
