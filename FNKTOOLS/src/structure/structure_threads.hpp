#pragma once
// Structure scans on the caller's thread (keyed by the loading thread's key)
// and on worker threads that the host polls and can stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace fnk::tools {

class ToolsContext;

// Starts a thread running the job; false when none could be started.
using ThreadLauncher = std::function<bool(std::function<void()> job)>;

// The synchronous scan: registers the loading thread's key, scans, removes
// the key's records. The result text, or empty when they were removed by a
// kill meanwhile.
std::string RunStructureScan(ToolsContext& context, const std::string& domain_text);

// "0;<id>" or "1" (no thread could be started, or kMaxLiveWorkers are
// alive; nothing is registered).
std::string StartStructureThread(ToolsContext& context, const std::string& domain_text,
                                 const ThreadLauncher& launch = nullptr);

// "{{27}}", "{{28}}", the result text, "{{" result text "}}", or "{{30}}".
std::string GetStructureThreadStatus(ToolsContext& context, std::uint32_t id);

// Asks the worker to stop at its next check, ends the directory call it is
// in (its sockets are shut down) and removes its records at once; does not
// wait. Nothing for an unknown id.
void KillStructureThread(ToolsContext& context, std::uint32_t id);

// Unload: asks every worker to stop and waits for them; false when some
// still run after the bound (the context must then stay).
bool StopStructureThreads(ToolsContext& context, std::chrono::milliseconds bound);

}  // namespace fnk::tools
