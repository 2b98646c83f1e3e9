#pragma once
// Named manual-reset events (the stand-in of CreateEventA with a name), over the
// protocol of fnk_events.h that the server program's client shares.
#include <memory>
#include <string>

#include "fnk_events.h"

namespace fnk::service {

class NamedEvent {
 public:
  // Creates the event not signalled, or opens it when it exists. nullptr on failure,
  // with *error set to errno. folder "" means the events' own folder under /run.
  static std::unique_ptr<NamedEvent> Create(const std::string& name, const std::string& folder = "",
                                            int* error = nullptr);
  // Opens the event only when it exists (ENOENT otherwise).
  static std::unique_ptr<NamedEvent> Open(const std::string& name, const std::string& folder = "",
                                          int* error = nullptr);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Set();
  bool Reset();
  bool IsSet() const;
  // true when signalled within timeoutMs (negative: no time-out).
  bool Wait(long timeoutMs);
  bool Existed() const { return existed_; }
  const char* Path() const { return event_.path; }

 private:
  NamedEvent() = default;
  fnk_event event_{};
  bool existed_ = false;
};

}  // namespace fnk::service
