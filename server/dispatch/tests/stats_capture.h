// The statistics log switched on for a test: the log's folder "C:\Stats" made, a file a day,
// the given events' switches on, and every line the log hands to the extensions kept as
// "event:line". The log is reset when the capture ends.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "server/log/statslog.h"

namespace vell::testing {

class StatsCapture {
 public:
  // `delimiter` 0 leaves the log's default (a blank). `switches` turns on switches (1-40) that
  // no single event names (the Open lines' by type).
  explicit StatsCapture(std::initializer_list<int> events, char delimiter = 0, std::initializer_list<int> switches = {}) {
    (void)CreateDirectoryA("C:\\Stats", nullptr);
    StatsSettings settings;
    const std::string folder = "C:\\Stats";
    settings.folder[0] = static_cast<unsigned char>(folder.size());
    folder.copy(reinterpret_cast<char*>(settings.folder + 1), folder.size());
    settings.mode = 1;
    if (delimiter != 0) {
      settings.delimiter[0] = 1;
      settings.delimiter[1] = static_cast<unsigned char>(delimiter);
    }
    for (const int e : events)
      if (const int n = StatsEventSwitch(static_cast<int16_t>(e)); n != 0) settings.switches[n - 1] = 1;
    for (const int n : switches) settings.switches[n - 1] = 1;
    ApplyStatsSettings(settings);
    StatsHooks hooks;
    hooks.extensions = [this](int16_t event, const char* line, uint32_t length, KLSeconds) {
      lines.push_back(std::to_string(event) + ":" + std::string(line, length));
    };
    SetStatsHooks(hooks);
  }
  ~StatsCapture() { ResetStatsLog(); }
  StatsCapture(const StatsCapture&) = delete;
  StatsCapture& operator=(const StatsCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace vell::testing
