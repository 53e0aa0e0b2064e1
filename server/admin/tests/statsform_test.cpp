// The statistics settings form read into the settings the statistics log runs by.
#include "server/admin/statsform.h"

#include <gtest/gtest.h>

#include <string>

#include "server/log/statslog.h"

namespace {

std::string Field(uint16_t id, uint16_t wire, const std::string& data) {
  const uint16_t n = static_cast<uint16_t>(data.size() + 2);
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id), static_cast<char>(n >> 8),
                     static_cast<char>(n),       static_cast<char>(wire >> 8), static_cast<char>(wire)} +
         data;
}
std::string Short(uint16_t id, int16_t v) {
  return Field(id, 7, std::string{static_cast<char>(static_cast<uint16_t>(v) >> 8), static_cast<char>(v)});
}
std::string Text(uint16_t id, const std::string& t) {
  return Field(id, 0, std::string(1, static_cast<char>(t.size())) + t);
}

TEST(StatsSettingsForm, FieldsGiveFolderModeDelimiterAndSwitches) {
  // Switch 2 (logins, field 1004) and switch 40 (link failures, field 1085) on; 24 off.
  const std::string form = Text(1006, "C:\\Stats") + Short(1023, 2) + Text(1098, ";;") + Short(1004, 1) +
                           Short(1085, 1) + Short(1057, 0) + Text(1006 + 1, "ignored");
  StatsSettings s;
  ASSERT_EQ(ReadStatsSettingsForm(reinterpret_cast<const uint8_t*>(form.data()), static_cast<uint32_t>(form.size()), &s),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.folder + 1), s.folder[0]), "C:\\Stats");
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.delimiter + 1), s.delimiter[0]), ";;");
  for (int i = 0; i < kStatsSwitches; ++i) EXPECT_EQ(s.switches[i] != 0, i == 1 || i == 39) << i + 1;

  // A field that runs past the form keeps what came before it.
  ASSERT_EQ(ReadStatsSettingsForm(reinterpret_cast<const uint8_t*>(form.data()), 20, &s), 1050);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.folder + 1), s.folder[0]), "C:\\Stats");
  EXPECT_EQ(s.mode, 0);
}

}  // namespace
