// The server log's test fixture: hooks that keep what each sink received, a data folder with
// the program's string table and a manual clock, and the stamp every line starts with.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/module.h"
#include "runtime/kldate.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "server/log/logreset.h"
#include "server/log/srvlog.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"

namespace vell::testing {

// What the hooks received.
struct Sinks {
  bool haveSession = false;
  SrvLogSession session{};
  unsigned char user[32] = {};
  std::string link;
  std::string monitor;
  std::vector<std::string> event;  // appended texts; "<end level code>" for an end mark
  bool inReport = false;
};
inline Sinks* gSinks = nullptr;

// A data folder with the program's resources, and the console captured.
class LogEnv {
 public:
  LogEnv() { KLLibraryInit(GetModuleHandleA(nullptr)); }
  ConsoleCapture& console() { return console_; }

 private:
  TempDataFolder folder_;
  ConsoleCapture console_;
};

class SrvLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSinks = &sinks_;
    // 3 May 2000, 12:00 UTC: the same day in every time zone.
    clock_->SetUtcSeconds(957355200);
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    KLStr255 date;
    KLStr255 time;
    stamp_ = "[" + KLPStrToString(KLDateString(now, 0, date)) + " " + KLPStrToString(KLTimeString(now, 1, time)) + "] ";
    SrvLogHooks hooks{};
    hooks.currentSession = [](SrvLogSession* out) {
      *out = gSinks->session;
      return gSinks->haveSession;
    };
    hooks.describeSessionLink = [](char* out, size_t size) { std::snprintf(out, size, "%s", gSinks->link.c_str()); };
    hooks.monitorWrite = [](const char* text) { gSinks->monitor += text; };
    hooks.eventAppend = [](int32_t level, int32_t code, const char* text) {
      gSinks->event.push_back(text != nullptr ? std::string(text)
                                              : "<end " + std::to_string(level) + " " + std::to_string(code) + ">");
    };
    hooks.inExceptionReport = [] { return gSinks->inReport; };
    SrvLogSetHooks(hooks);
  }
  void TearDown() override {
    ResetLogState();
    gSinks = nullptr;
  }
  void LoggedInAs(const char* user, uint32_t number, uint32_t state = 6) {
    sinks_.haveSession = true;
    KLCToPStr(sinks_.user, user);
    sinks_.session.number = number;
    sinks_.session.state = state;
    sinks_.session.userName = sinks_.user;
  }

  ScopedManualClock clock_;
  LogEnv env_;
  Sinks sinks_;
  std::string stamp_;
};

}  // namespace vell::testing
