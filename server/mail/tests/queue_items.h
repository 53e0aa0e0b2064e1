// Queue items for the mail tests: object ids by name and submissions of them.
#pragma once

#include <cstring>
#include <string>

#include "server/mail/mtaqueue.h"

namespace vell::testing {

// A message object id (volume 1, folder 77) named `name`.
inline ObjectId QueueObject(const std::string& name) {
  ObjectId id{};
  id.volume = 1;
  id.dirId = 77;
  id.name[0] = static_cast<unsigned char>(name.size());
  std::memcpy(id.name + 1, name.data(), name.size());
  id.type = 4;
  return id;
}

inline MTASubmission QueueSubmission(const std::string& name, int32_t priority = 2, int32_t action = kMTASend) {
  MTASubmission s;
  s.item = QueueObject(name);
  s.priority = priority;
  s.action = action;
  return s;
}

inline std::string QueueName(const MTAQItem& item) {
  return std::string(reinterpret_cast<const char*>(item.item.name + 1), item.item.name[0]);
}

}  // namespace vell::testing
