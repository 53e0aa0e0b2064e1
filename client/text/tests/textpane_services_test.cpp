// A text pane's services: find and replace with wrapping, direction and one undo for
// Replace All; links opened with their scheme completed and unsafe schemes held back;
// printing a range of pages; the text preferences at load and as they change.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/objects/printjob.h"
#include "client/text/findreplace.h"
#include "client/text/tests/pane_fixture.h"
#include "platform/gdi/printer.h"
#include "platform/launch.h"
#include "runtime/klsys.h"
#include "testing/manual_clock.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

// The find window's boxes as plain values (the form window stands in the same place).
class CFindBoxes : public CFindWindowLink {
 public:
  explicit CFindBoxes(int32_t templateId) : template_(templateId) {}
  ~CFindBoxes() override { FindWindowGone(this); }
  int32_t TemplateId() override { return template_; }
  int32_t GetBoxText(int32_t box, char* buffer, int32_t size) override {
    const std::string& text = boxes[box];
    if (size <= 0 || buffer == nullptr) return int32_t(text.size());
    const int32_t n = std::min<int32_t>(int32_t(text.size()), size - 1);
    memcpy(buffer, text.data(), size_t(n));
    buffer[n] = 0;
    return n;
  }
  int32_t SetBoxText(int32_t box, const char* text, int32_t length) override {
    boxes[box].assign(text, size_t(length));
    return length;
  }
  int32_t GetOptions(FindOptions* out) override {
    *out = options;
    return 1;
  }
  void SetOptions(const FindOptions& o) override { options = o; }
  void SetChoices(int32_t, const std::vector<std::string>&) override {}
  void CloseWindow() override { delete this; }
  std::map<int32_t, std::string> boxes;
  FindOptions options;

 private:
  int32_t template_;
};

class ServicesTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    SetFindWindowMaker([](int32_t id) -> CFindWindowLink* { return new CFindBoxes(id); });
  }
  CFindBoxes* Boxes() { return static_cast<CFindBoxes*>(TheFindWindow()); }
};

TEST_F(ServicesTest, FindWrapsToTheStartAndThenSaysNoneFound) {
  CCountingPane* pane = NewPane();
  Fill(pane, "cat dog cat bird cat");
  pane->SetSelection(10, 10);
  ASSERT_EQ(OpenFindWindow(pane, kFindTemplate), 1);
  Boxes()->boxes[kFindTextBox] = "cat";
  EXPECT_EQ(FindNext(pane, true, 0), 17);
  EXPECT_EQ(FindNext(pane, true, 0), 0);  // wrapped
  EXPECT_EQ(FindNext(pane, true, 0), 8);
  EXPECT_EQ(FindNext(pane, true, 0), -1);  // back at the start: the pass ends
  EXPECT_EQ(window_->status[2], "None found.");
  EXPECT_EQ(Boxes()->boxes[kFindStatusBox], "None found.");
  // A search in the other direction starts at the selection's start.
  pane->SetSelection(12, 13);
  EXPECT_EQ(FindNext(pane, true, 1), 8);
}

TEST_F(ServicesTest, ReplaceAllReplacesEveryMatchAsOneUndoableStep) {
  CCountingPane* pane = NewPane();
  Fill(pane, "a cat, a cat and a cat.");
  ASSERT_EQ(OpenFindWindow(pane, kReplaceTemplate), 1);
  Boxes()->boxes[kFindTextBox] = "cat";
  Boxes()->boxes[kReplaceTextBox] = "lion";
  EXPECT_EQ(ReplaceAll(pane), 3);
  EXPECT_EQ(TextOf(pane), "a lion, a lion and a lion.");
  EXPECT_EQ(window_->status[2], "Replaced 3 occurrence(s)");
  EXPECT_EQ(pane->FindTextFrom(reinterpret_cast<const uint8_t*>("cat"), 3, 0), -1);
  (void)pane->DoCommand(16);
  EXPECT_EQ(TextOf(pane), "a cat, a cat and a cat.");
  (void)pane->DoCommand(17);
  EXPECT_EQ(TextOf(pane), "a lion, a lion and a lion.");
}

TEST_F(ServicesTest, SearchIgnoresCaseAndRefusesStartsOutsideTheText) {
  CCountingPane* pane = NewPane();
  std::string text(40000, 'x');
  text += "abc";
  Fill(pane, text);
  const auto* abc = reinterpret_cast<const uint8_t*>("ABC");
  EXPECT_EQ(pane->FindTextFrom(abc, 3, 0), 40000);
  EXPECT_EQ(pane->FindTextFrom(abc, 3, -1), -1);
  EXPECT_EQ(pane->FindTextFrom(abc, 3, pane->GetTextLength()), -1);
  EXPECT_EQ(pane->FindTextFrom(abc, 0, 0), -1);
  EXPECT_EQ(pane->FindText("", 0), 0);
  EXPECT_EQ(pane->FindText("ABC", 0), 1);
  EXPECT_EQ(FindStrings().front(), "ABC");
}

TEST_F(ServicesTest, OpeningFindTakesAShortOneLineSelection) {
  CCountingPane* pane = NewPane();
  Fill(pane, std::string(60, 'w') + "\rnext line");
  const struct {
    int32_t start, end;
    bool taken;
  } cases[] = {{0, 49, true}, {0, 50, false}, {55, 63, false}};
  for (const auto& c : cases) {
    CloseFindWindow();
    pane->SetSelection(c.start, c.end);
    ASSERT_EQ(OpenFindWindow(pane, kFindTemplate), 1);
    EXPECT_EQ(Boxes()->boxes[kFindTextBox].size() == size_t(c.end - c.start), c.taken) << c.start << "-" << c.end;
  }
}

// A link is completed with its scheme and then leaves only for web and mail addresses, after
// the user agreed; ftp addresses too, news addresses, files and other schemes stay.
TEST_F(ServicesTest, LinksOpenWithTheirSchemeCompletedAfterAYes) {
  vell::platform::SetLaunchCapture(true);
  CCountingPane* pane = NewPane();
  const struct {
    const char* text;
    int32_t kind;
    const char* opened;  // null: refused without a question
  } cases[] = {
      {"www.example.com", 1, "http://www.example.com"},
      {"someone@example.com", 2, "mailto:someone@example.com"},
      {"mailto:someone@example.com", 2, "mailto:someone@example.com"},
      {"http://example.com/a", 1, "http://example.com/a"},
      {"ftp.example.com", 1, "ftp://ftp.example.com"},
      {"nntp.example.com", 1, nullptr},
      {"news:comp.lang.c", 1, nullptr},
      {"file:///etc/passwd", 1, nullptr},
      {"telnet://host.example.com", 1, nullptr},
  };
  for (const auto& c : cases) {
    char buffer[1024] = {};
    strcpy(buffer, c.text);
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    EXPECT_EQ(pane->OpenLink(buffer, c.kind), c.opened != nullptr ? 1 : 0) << c.text;
    EXPECT_EQ(script.Log().size(), c.opened != nullptr ? 1u : 0u) << c.text;
    const auto launches = vell::platform::TakeLaunches();
    ASSERT_EQ(launches.size(), c.opened != nullptr ? 1u : 0u) << c.text;
    if (c.opened != nullptr) {
      EXPECT_EQ(launches[0].target, c.opened);
    }
  }
}

TEST_F(ServicesTest, UnsafeLinksAreHeldBack) {
  vell::platform::SetLaunchCapture(true);
  CCountingPane* pane = NewPane();
  // A no keeps even a web address in.
  vell::testing::DialogScript script;
  script.ExpectMessageBox("").Press(IDNO);
  char web[1024] = "http://host.example.com";
  EXPECT_EQ(pane->OpenLink(web, 1), 0);
  // A scheme put in front must not cut the address's end.
  char longest[1024];
  memset(longest, 'a', 1020);
  memcpy(longest, "www.", 4);
  longest[1020] = 0;
  EXPECT_EQ(pane->OpenLink(longest, 1), 0);
  EXPECT_EQ(script.Log().size(), 1u);
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
}

TEST_F(ServicesTest, AClickOpensALinkOnlyInAReadOnlyPane) {
  vell::platform::SetLaunchCapture(true);
  CCountingPane* editable = NewPane(RECT{0, 0, 300, 100});
  CCountingPane* readOnly = NewPane(RECT{0, 110, 300, 210}, false);
  Fill(editable, "go to www.example.com now");
  Fill(readOnly, "go to www.example.com now");
  const POINT p = editable->PointAtOffset(10);
  ClickAt(editable, POINT{p.x, p.y + 4});
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  vell::testing::DialogScript script;
  script.ExpectMessageBox("").Press(IDYES);
  const POINT q = readOnly->PointAtOffset(10);
  ClickAt(readOnly, POINT{q.x, q.y + 4});
  EXPECT_TRUE(script.AllAnswered());
  const auto launches = vell::platform::TakeLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].target, "http://www.example.com");
}

TEST_F(ServicesTest, OpenLinkWaitsThreeTicks) {
  vell::testing::ScopedManualClock clock;
  vell::platform::SetLaunchCapture(true);
  CCountingPane* pane = NewPane();
  Fill(pane, "see www.example.com");
  pane->SetSelection(8, 8);
  (void)pane->DoCommand(600);
  (void)pane->Idle();
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  vell::testing::DialogScript script;
  script.ExpectMessageBox("").Press(IDYES);
  clock.AdvanceTicks(3);
  (void)pane->Idle();
  EXPECT_EQ(vell::platform::TakeLaunches().size(), 1u);
}

// A window that says it prints on five pages.
class CFivePages : public CStatusWind {
 public:
  int32_t GetPageCount() override { return 5; }
};

TEST_F(ServicesTest, PrintingAPageRangeDrawsOnlyThosePages) {
  vell::gdi::ConfigurePrinters({vell::gdi::PrinterDevice{}});
  auto* window = new CFivePages;
  RECT place{20, 20, 520, 420};
  ASSERT_EQ(window->Create(kFrameDocument | kFrameCaption | kFrameBorder, &place, nullptr, 3, 0), 0);
  auto* pane = new CCountingPane;
  ASSERT_EQ(pane->Create(2, window, RECT{0, 0, 400, 300}, 0), 0);
  for (int page = 1; page <= 5; ++page) {
    const std::string text = "Page " + std::to_string(page) + " text\r";
    (void)pane->InsertRawText(pane->GetTextLength(), reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
    if (page < 5) (void)pane->InsertPageBreak(pane->GetTextLength(), false);
  }
  SetPrintDialogProc([](CWin*, int32_t, PrintChoice* choice) {
    choice->firstPage = 2;
    choice->lastPage = 3;
    choice->allPages = 0;
    return int32_t(1);
  });
  CPrintJob job;
  ASSERT_EQ(job.Print(window, 0, 1), 1);
  SetPrintDialogProc(nullptr);
  const auto documents = vell::gdi::PrintedDocuments();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].pages, 2u);
  // The pane's own layout came back as it was.
  EXPECT_EQ(pane->Document().Lines().front().top, 6);
  CPropertyRoot::Dispose(window);
}

TEST_F(ServicesTest, PreferencesGiveTheDefaultsAndFollowChanges) {
  CGlobalPrefs prefs;
  CCountingPane* pane = NewPane(RECT{0, 0, 400, 300}, true, &prefs);
  EXPECT_EQ(pane->DefaultStyle()->size_, 10);
  EXPECT_EQ(pane->DefaultStyle()->font_->Name(), "Arial");
  EXPECT_EQ(pane->DefaultStyle()->backColour_, 0xFFFFFF00u);
  EXPECT_EQ(pane->DefaultStyle()->leftMargin_, 10);
  EXPECT_EQ(pane->QuotedStyle()->backColour_, 0xD0D0CD00u);
  EXPECT_EQ(pane->QuotedOverride().w[2], uint32_t(kChangeBackColour));
  EXPECT_EQ(pane->QuotedOverride().w[1], 0u);
  for (uint32_t w : pane->LinkOverride().w) EXPECT_EQ(w, 0u);
  // Grey background off and on again: the same grey as at loading.
  (void)prefs.SetPrefLong(2063, 0);
  EXPECT_EQ(pane->QuotedStyle()->backColour_, pane->DefaultStyle()->backColour_);
  (void)prefs.SetPrefLong(2063, 1);
  EXPECT_EQ(pane->QuotedStyle()->backColour_, 0xD0D0CD00u);
  // Justification takes 16 bits, sign extended.
  (void)prefs.SetPrefLong(2011, 0x0001FFFF);
  EXPECT_EQ(pane->DefaultStyle()->justification_, -1);
  // New tab stops replace the old ones; an odd byte at the end is left out.
  const uint8_t tabs[] = {36, 0, 100, 0, 200, 0};
  (void)prefs.SetPrefData(2018, tabs, 6);
  EXPECT_EQ(pane->DefaultStyle()->TabCount(), 3);
  const uint8_t fewer[] = {36, 0, 50, 0, 7};
  (void)prefs.SetPrefData(2018, fewer, 5);
  EXPECT_EQ(pane->DefaultStyle()->TabCount(), 2);
  EXPECT_EQ(pane->DefaultStyle()->tabs_[1], 50);
  // The spelling options reach the engine's bits at once.
  EXPECT_EQ(pane->EngineOptions() & 0x1000, 0u);
  (void)prefs.SetPrefLong(2407, 1);
  EXPECT_EQ(pane->EngineOptions() & 0x1000, 0x1000u);
  // The quoted font follows its check box and is kept for when it comes back.
  (void)prefs.SetPrefText(2060, "Courier New", 11);
  (void)prefs.SetPrefLong(2089, 1);
  EXPECT_EQ(pane->QuotedStyle()->font_->Name(), "Courier New");
  (void)prefs.SetPrefLong(2089, 0);
  EXPECT_EQ(pane->QuotedStyle()->font_->Name(), "Arial");
  (void)prefs.SetPrefLong(2089, 1);
  EXPECT_EQ(pane->QuotedStyle()->font_->Name(), "Courier New");
  // A font name is cut at 255 bytes (the font record keeps 32).
  const std::string longName(300, 'F');
  (void)prefs.SetPrefText(2000, longName.data(), int32_t(longName.size()));
  EXPECT_EQ(pane->DefaultStyle()->font_->Name(), std::string(32, 'F'));
}

}  // namespace
