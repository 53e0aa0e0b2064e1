// Shared by the forms engine's tests: a form that records what it tells its owner, and a test
// case that opens one fixture form in a window with the test boxes registered and the clock
// held by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "client/objects/propertyroot.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"

namespace formtest {

// Records the boxes the form says changed (answering `answer`) and the form events it hears.
class CRecordingForm : public CForm {
 public:
  int32_t OnBoxAction(CBox* box) override {
    actions.push_back(box != nullptr ? box->ID : -1);
    return answer;
  }
  void OnFormEvent(CBox* box, const FormEventRecord& record) override {
    events.push_back({box != nullptr ? box->ID : -1, record.action});
  }
  std::vector<int32_t> actions;
  std::vector<std::pair<int32_t, int32_t>> events;
  int32_t answer = 1;
};

// A test case holding one form window at a time, built from a fixture with the test boxes
// registered; the window goes and the class registry is cleared after each case.
class FormWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpForms();
    RegisterTestBoxes();
  }
  void TearDown() override {
    window_.reset();
    ClearClassRegistry();
  }
  CForm* Open(const FixtureForm& f) {
    window_ = std::make_unique<FormWindow>(WriteVersion3(f));
    EXPECT_EQ(window_->status(), kNoErr);
    return window_->form();
  }

  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  std::unique_ptr<FormWindow> window_;
};

}  // namespace formtest
