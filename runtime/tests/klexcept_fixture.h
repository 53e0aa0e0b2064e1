// Test support for the crash report and symbol tests: a program started through the
// runtime with an INI file of its own.
#pragma once

#include <string>

#include "runtime/klstartup.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/temp_folder.h"

namespace vell::testing {

// Runs start-up with string 2578 naming "crash.INI", which holds `ini`.
class ProgramWithIni {
 public:
  explicit ProgramWithIni(const std::string& ini) {
    dir_.WriteFile("crash.INI", ini);
    KLWinMain(ProgramInstance(), nullptr, nullptr, 0);
  }

 private:
  TempDataFolder dir_;
  ProgramStrings strings_{{2578, "crash.INI"}};
};

}  // namespace vell::testing
