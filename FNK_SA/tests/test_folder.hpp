#pragma once
// The tests' temporary folder (TMPDIR while it lives), with the name of the
// library's output folder in it.
#include <string>

#include "fnk/testenv/temp_folder.hpp"

namespace fnk::sa::testing {

using testenv::ReadFile;
using testenv::WriteFile;
using testenv::FileNames;

class TestFolder : public testenv::TempFolder {
 public:
  std::string Output() const { return Path() + "/FNK3.TMP"; }
};

}  // namespace fnk::sa::testing
