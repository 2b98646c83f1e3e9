#pragma once
// Load and unload of the shared library.
namespace fnk::tools {

class ToolsContext;

// The one context, from load to unload; null outside.
extern ToolsContext* g_ToolsContext;

enum LoadReason { kProcessDetach = 0, kProcessAttach = 1 };

// The library's entry point; answers 1 in every case.
int ToolsDllMain(void* module, int reason, void* reserved);

}  // namespace fnk::tools
