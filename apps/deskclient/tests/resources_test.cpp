// deskclient's own resource table: every form template and icon the windows linked into the
// program open by id is there, and each template builds a form with its boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/checkbox.h"
#include "client/forms/form.h"
#include "client/forms/formtemplate.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/app/formdoc.h"
#include "client/calendar/calendarview.h"
#include "client/objects/propertyroot.h"
#include "client/listwin/streamdoc.h"
#include "client/windows/chatformpane.h"
#include "client/windows/prefsbinding.h"
#include "client/windows/resupdater.h"
#include "client/windows/statusbarform.h"
#include "client/windows/toolbarform.h"
#include "client/windows/statuswindow.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"

namespace {

std::vector<uint8_t> ResourceBytes(KLOSType type, int32_t id) {
  std::vector<uint8_t> bytes;
  KLHandle h = KLGetResource(type, id);
  if (h == 0) return bytes;
  KLHandleLock lock(h);
  bytes.assign(lock.bytes(), lock.bytes() + lock.size());
  return bytes;
}

TEST(DeskClientResources, EveryWindowFormBuildsFromTheProgramsOwnTable) {
  vell::testing::UiTestEnvironment env;
  vell::testing::ScopedManualClock clock;
  formtest::SetUpForms();
  // Each with its title and one box its window's code reads.
  struct Case {
    int32_t id;
    const char* title;
    int32_t box;
  };
  const Case cases[] = {{kSoundViewerForm, "SndViewer", kSoundSizeBox},     {kChatForm, "Private Chat", kChatSendBox},
                        {kResUpdaterForm, "Resource Updater", kResFormsBox}, {kStatusFormTemplate, "4 Button Generic", 1000},
                        {kPrefsFormId, "Preferences", 10100},
                        {158, "Monthly Calendar", kCalTitle}, {159, "Weekly Calendar", kCalTitle},
                        {160, "Daily Calendar", kCalTitle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::vector<uint8_t> bytes = ResourceBytes(kTemplateTypeForm, c.id);
    ASSERT_FALSE(bytes.empty());
    FormInfo info;
    ASSERT_EQ(GetFormInfoFromBytes(bytes.data(), bytes.size(), &info), kNoErr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.title + 1), info.title[0]), c.title);
    formtest::FormWindow window(bytes);
    ASSERT_EQ(window.status(), kNoErr);
    EXPECT_NE(window.Box(c.box), nullptr);
    EXPECT_FALSE(window.SavePng("deskclient-form-" + std::to_string(c.id)).empty());
  }
}

TEST(DeskClientResources, DocumentWindowsGetTheirStatusBar) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  auto* w = new CTBWind;
  RECT r{50, 50, 450, 350};
  ASSERT_EQ(w->CreateTBWindow(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 9, 0, kDocStatusBarId, 0), 0);
  w->ShowStatusBar();
  ASSERT_NE(w->statusBar, nullptr);
  EXPECT_NE(w->statusBar->bar()->textBox, nullptr);
  EXPECT_NE(w->statusBar->bar()->numberBox, nullptr);
  EXPECT_EQ(w->SetStatusText(2, "Summarize Complete."), 1);
  CPropertyRoot::Dispose(w);
}

TEST(DeskClientResources, EveryToolbarTheWindowsNameIsThereAndShowsItsButtons) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  // The document windows' toolbars (by object type, form and state), the application's, the
  // Customize Toolbar categories and the spacer; the application's lies in the frame, under
  // the menu bar, rather than floating over the windows.
  const int32_t ids[] = {ToolbarIdFor(4, 141, false, true), ToolbarIdFor(4, 141, false, false),
                         ToolbarIdFor(22, 96, true, false), ToolbarIdFor(5, 96, false, false),
                         ToolbarIdFor(17, 71, false, false), ToolbarIdFor(4, 161, true, false),
                         ToolbarIdFor(4, 163, false, false), 655, 11000, 11001, 11002, 11003, 11098};
  for (int32_t id : ids) {
    SCOPED_TRACE(id);
    int32_t position = 0, style = 0;
    ASSERT_EQ(ReadToolbarHeader(id, &position, &style), kNoErr);
    EXPECT_EQ(position, kToolbarTop);
    EXPECT_EQ(style, kToolbarMedium);
    if (id == 655) continue;
    auto* w = new CTBWind;
    RECT r{50, 50, 650, 350};
    ASSERT_EQ(w->CreateTBWindow(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 9, id, 0, 0), 0);
    ASSERT_NE(w->toolbar, nullptr);
    ASSERT_NE(w->toolbar->form, nullptr);
    EXPECT_GT(w->toolbar->form->GetRootBox()->CountChildren(), 0);
    CPropertyRoot::Dispose(w);
  }
}

TEST(DeskClientResources, CheckMarksRadioButtonsAndListArrowsAreThere) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  const KLOSType icon = KLFourCC("cicn");
  for (int32_t id = kIconCheckMark; id < kIconCheckMark + 5; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
  for (int32_t id = kIconRadioBase; id < kIconRadioBase + 8; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
  for (int32_t id = 15090; id <= 15093; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
}

}  // namespace

namespace {

// The marks the folder lists' Flag column shows (deleted, unread, flagged, unread of a kind-14
// item), small and large: without them unread mail looked read.
TEST(DeskClientResources, TheFlagColumnsMarksAreThere) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  const KLOSType icon = KLFourCC("cicn");
  for (int32_t id : {7015, 7016, 7017, 7019}) {
    EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
    EXPECT_GT(KLGetResourceSize(icon, -id), 0) << -id;
  }
}

}  // namespace
