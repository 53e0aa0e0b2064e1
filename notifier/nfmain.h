// The notifier's entry after the runtime's start-up.
#pragma once

#include <cstdint>

inline constexpr int32_t kNotifierSettingsFailed = 2;  // exit value when the settings cannot be read

// One instance per desktop: a second start hands command 1002 to the first (which shows its
// status window) and ends with 0. Otherwise loads the settings (a registry error other than a
// missing value ends the program with kNotifierSettingsFailed, said on standard error), runs
// the status window until Exit and answers 0.
int32_t NotifierMain();
