#pragma once
// The folder of the running program.

namespace fnk::common {

// Size of the module directory's buffer, the terminating zero included.
constexpr int kModuleDirectorySize = 260;

// The running program's folder with its trailing "/", or "" when its path
// cannot be read or does not fit the buffer. The text is refilled on every
// call.
const char* GetModuleDirectory();

}  // namespace fnk::common
