#pragma once
// TempDir: the process-wide directory for received files.
#include <string>

namespace transport {

// TempDir (no trailing "/"), running InitTempDir once on first use.
// Thread-safe.
std::string GetTempDir();

// Makes the default TempDir: "TR3.TMP" in the user's temporary folder,
// created 0700 and checked (a real directory, ours, no group/other write);
// otherwise a level-0 line and a private mkdtemp directory instead.
void InitTempDir();

// Replaces TempDir (TRSetTempPath). Runs the first-use initialisation first.
void SetTempDir(std::string dir);

}  // namespace transport
