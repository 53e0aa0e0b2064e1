// Test support for the task kernel: a program INI file in a fresh data folder, a manual clock
// that the idle task moves one tick per idle cycle, console capture, and the start-up order
// of deskserver (fibers or private stacks, then the kernel, the tasks, and a run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/state_reset.h"
#include "testing/temp_folder.h"

namespace vell::testing {

// The clock every kernel test runs on; the idle hook advances it.
inline platform::ManualClock* gKernelClock = nullptr;

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gKernelClock = &clock_.clock();
    clock_->SetMillis(0x10000);  // a tick count that is not 0
    strings_[0] = {kKLStrIniFileName, 8, "VELL.INI"};
    table_ = {platform::kResourceTableVersion, 0, nullptr, 1, strings_};
    platform::SetProgramResourceTable(&table_);
    char commandLine[] = "";
    (void)KLWinMain(GetModuleHandleA(nullptr), nullptr, commandLine, 0);
  }
  void TearDown() override {
    platform::SetProgramResourceTable(nullptr);
    gKernelClock = nullptr;
  }

  static void Ini(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(KLWriteProfileString(section, key, value));
  }

  // deskserver's start-up: fibers (unless off), else a private-stack region of `reserve`
  // bytes; the kernel; the idle hook that moves the clock one tick per idle cycle.
  void StartKernel(bool fibers = true, uint32_t reserve = 64 * 61440) {
    if (!fibers) Ini("ZUDarid", "Fibers", "0");
    ASSERT_EQ(KLTaskInitFibers(), 0);
    ASSERT_EQ(KLTaskFibersOn() != 0, fibers);
    uintptr_t lowEnd = 0;
    if (!fibers) {
      ASSERT_EQ(KLTaskReserveStacks(reserve, &lowEnd), 0);
    }
    ASSERT_EQ(KLTaskInit(reserve, &taskParameter_, 0), 0);
    KLTaskSetIdleHook([](uint32_t) {
      if (gKernelClock) gKernelClock->Advance(16);
    });
  }

  // Turns the kernel on and runs the tasks until the last has ended.
  static void Run() {
    KLTaskEndCritical(0);
    KLTaskYield();
    KLTaskBeginCritical(0);
  }

  // Ticks of the platform clock now.
  static uint32_t Tick() { return KLTickCount(); }

  ScopedManualClock clock_;
  TempDataFolder folder_;
  ConsoleCapture console_;
  uintptr_t taskParameter_ = 0;

 private:
  platform::StringEntry strings_[1];
  platform::ResourceTable table_{};
};

// The same tests on fibers and on private stacks.
class KernelModeTest : public KernelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void StartKernel(uint32_t reserve = 64 * 61440) { KernelTest::StartKernel(GetParam(), reserve); }
};

inline std::string ModeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fibers" : "PrivateStacks"; }

}  // namespace vell::testing
