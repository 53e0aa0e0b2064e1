// deskclient's own resource table: every form template and icon the windows linked into the
// program open by id is there, and each template builds a form with its boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/checkbox.h"
#include "client/forms/form.h"
#include "client/forms/formtemplate.h"
#include "client/forms/tests/formwindow.h"
#include "client/app/formdoc.h"
#include "client/objects/propertyroot.h"
#include "client/listwin/streamdoc.h"
#include "client/windows/chatformpane.h"
#include "client/windows/prefsbinding.h"
#include "client/windows/resupdater.h"
#include "client/windows/statusbarform.h"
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
                        {kPrefsFormId, "Preferences", 10100}};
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

TEST(DeskClientResources, CheckMarksRadioButtonsAndListArrowsAreThere) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  const KLOSType icon = KLFourCC("cicn");
  for (int32_t id = kIconCheckMark; id < kIconCheckMark + 5; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
  for (int32_t id = kIconRadioBase; id < kIconRadioBase + 8; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
  for (int32_t id = 15090; id <= 15093; ++id) EXPECT_GT(KLGetResourceSize(icon, id), 0) << id;
}

}  // namespace
