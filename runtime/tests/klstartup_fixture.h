// Test support for start-up and console tests: a string table for the program module,
// and a fresh data folder with an INI file.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"

namespace vell::testing {

// Installs a program string table for the life of the object.
class ProgramStrings {
 public:
  ProgramStrings(std::initializer_list<std::pair<uint16_t, std::string>> strings) : texts_(strings) {
    std::sort(texts_.begin(), texts_.end());
    for (const auto& [id, text] : texts_) entries_.push_back({id, static_cast<uint32_t>(text.size()), text.c_str()});
    table_ = {platform::kResourceTableVersion, 0, nullptr, static_cast<uint32_t>(entries_.size()), entries_.data()};
    platform::SetProgramResourceTable(&table_);
  }
  ~ProgramStrings() { platform::SetProgramResourceTable(nullptr); }
  ProgramStrings(const ProgramStrings&) = delete;
  ProgramStrings& operator=(const ProgramStrings&) = delete;

 private:
  std::vector<std::pair<uint16_t, std::string>> texts_;
  std::vector<platform::StringEntry> entries_;
  platform::ResourceTable table_{};
};

inline HINSTANCE ProgramInstance() { return GetModuleHandleA(nullptr); }

}  // namespace vell::testing
