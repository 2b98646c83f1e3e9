#pragma once
// Where search objects come from: a real directory or one held in memory.
#include <memory>
#include <string>

#include "fnk/directory/class_closure.hpp"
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
  // A search object for the default domain whose naming context is the
  // root object's defaultNamingContext, read on the same connection where
  // the provider can; null when the root object names no domain or the
  // domain cannot be opened.
  virtual std::unique_ptr<DirectorySession> OpenDefaultDomain();
  // True when Open serves the default domain only, so that an opened
  // session's naming context is the default naming context.
  virtual bool OpensDefaultDomainOnly() const { return false; }
  // The longest a directory call may take (milliseconds); 0: no limit. A
  // caller opens a CallDeadline of it around each call.
  virtual int DeadlineMs() const { return 0; }
  // Why the last open failed (never holds a secret); empty when unknown.
  virtual std::string LastError() const { return {}; }

  // The attributes of a schema class (read through a session of this
  // provider once, then kept); false when the class cannot be read.
  bool ReadClassAttributes(DirectorySession& session, const std::string& class_name, ClassAttributes& out) {
    return class_closure_.Find(session, class_name, out);
  }

 private:
  ClassClosureCache class_closure_;
};

}  // namespace fnk::directory
