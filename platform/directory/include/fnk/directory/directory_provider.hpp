#pragma once
// Where search objects come from: a real directory or one held in memory.
#include <memory>
#include <string>

#include "fnk/directory/directory_session.hpp"

namespace fnk::directory {

class DirectoryProvider {
 public:
  virtual ~DirectoryProvider() = default;
  // Opens the root object of the computer's default domain and reads its
  // defaultNamingContext. False when the root object cannot be opened; true
  // with an empty text when it has none.
  virtual bool ReadDefaultNamingContext(std::string& naming_context) = 0;
  // A search object for the domain of that dotted name; null when it cannot
  // be opened.
  virtual std::unique_ptr<DirectorySession> Open(const std::string& dotted_domain) = 0;
};

}  // namespace fnk::directory
