/*
 * Owns a fnk_event handle: Create and Open return null and store errno in *error when the
 * underlying call fails, and the destructor closes the handle.
 */
#include "fnk/service/named_event.hpp"

#include <cerrno>

namespace fnk::service {

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name, const std::string& folder, int* error) {
  std::unique_ptr<NamedEvent> event(new NamedEvent());
  int existed = 0;
  if (fnk_event_create(&event->event_, folder.empty() ? nullptr : folder.c_str(), name.c_str(), 0, &existed) != 0) {
    if (error != nullptr) *error = errno;
    // Marks the handle as not opened before the unique_ptr destroys the object and its destructor
    // calls fnk_event_close.
    event->event_.fd = -1;
    return nullptr;
  }
  // Records whether the create call found the event already present.
  event->existed_ = existed != 0;
  return event;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name, const std::string& folder, int* error) {
  std::unique_ptr<NamedEvent> event(new NamedEvent());
  if (fnk_event_open(&event->event_, folder.empty() ? nullptr : folder.c_str(), name.c_str()) != 0) {
    if (error != nullptr) *error = errno;
    event->event_.fd = -1;
    return nullptr;
  }
  // Open succeeds only on an existing event, so existed_ is set.
  event->existed_ = true;
  return event;
}

NamedEvent::~NamedEvent() { fnk_event_close(&event_); }

bool NamedEvent::Set() { return fnk_event_set(&event_) == 0; }

bool NamedEvent::Reset() { return fnk_event_reset(&event_) == 0; }

bool NamedEvent::IsSet() const { return fnk_event_is_set(&event_) != 0; }

bool NamedEvent::Wait(long timeoutMs) { return fnk_event_wait(&event_, timeoutMs) == 0; }

}  // namespace fnk::service
