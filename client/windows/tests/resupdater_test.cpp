// The resource updater: what a received resource file holds is counted, "Update" copies it
// into the session's resource file replacing resources of the same type and id, and a stop
// at any point of the copy leaves the old file or the whole new one, the old one kept as a
// backup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/tests/formwindow.h"
#include "client/objects/commander.h"
#include "client/objects/propertyroot.h"
#include "client/windows/resupdater.h"
#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klrezfmt.h"
#include "testing/faultfs.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/x11_view.h"

namespace {

using vell::testing::FaultFiles;

// QVft and QVuf resources are both counted as forms and cicn as an icon. STR# is copied like the
// others but appears in none of the four counts.
const KLOSType kForm = KLFourCC("QVft");
const KLOSType kUserForm = KLFourCC("QVuf");
const KLOSType kIcon = KLFourCC("cicn");
const KLOSType kStrings = KLFourCC("STR#");
const KLOSType kText = KLFourCC("TEXT");

struct Res {
  KLOSType type;
  int32_t id;
  std::string data;
};

// Returns a new file object that the caller owns until a call taking its address accepts it. The
// check is EXPECT because ASSERT cannot be used in a function that returns a value.
CKLFile* FileAt(const char* folder, const char* name) {
  CDiskFile* f = KLNewDiskFile();
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = name;
  EXPECT_EQ(f->SetSpec(&spec), kNoErr);
  return f;
}

// A failed ASSERT returns from this helper only, so the calling test would go on with a missing or
// partial file.
void WriteFork(const char* name, const std::vector<Res>& resources, const char* folder = "C:\\") {
  CRezFmt r;
  CKLFile* f = FileAt(folder, name);
  ASSERT_EQ(r.Create(&f, 0, 0), kNoErr);
  for (const Res& res : resources) {
    // Each resource gets a handle of its own, filled with a copy of the bytes; it goes to the fork
    // and is not disposed here.
    KLHandle h = 0;
    ASSERT_EQ(KLPtrToHand(res.data.data(), &h, static_cast<uint32_t>(res.data.size())), kNoErr);
    ASSERT_EQ(r.AddResource(h, res.type, res.id, nullptr), kNoErr);
  }
  ASSERT_EQ(r.Compact(), kNoErr);
  r.CloseResFile();
}

// The resource's bytes, "<none>" when the fork or the resource is missing.
std::string ReadRes(const char* name, KLOSType type, int32_t id, const char* folder = "C:\\") {
  CRezFmt r;
  CKLFile* f = FileAt(folder, name);
  const KLErr e = r.Open(&f, 1);
  // If the fork did not take the file object, the pointer is still set and the object has to be
  // deleted here.
  if (f != nullptr) f->Delete();
  if (!e.ok()) return "<none>";
  KLHandle h = r.GetResourceCopy(type, id);
  if (h == 0) return "<none>";
  std::string s;
  {
    // The inner block ends the lock before the handle is disposed; the string has its own copy of
    // the bytes by then.
    KLHandleLock lock(h);
    s.assign(lock.chars(), lock.size());
  }
  KLDispose(&h);
  return s;
}

// Chosen against kReceived: form 5 is in both and must be replaced, STR# 1 and 2 share a type but
// not an id so both must remain, and TEXT 3 has no counterpart and must survive.
const std::vector<Res> kOld = {{kForm, 5, "old form"}, {kStrings, 1, "old strings"}, {kText, 3, "kept"}};
// Two forms, one icon, one string list: counted 2, 0, 1, 0.
const std::vector<Res> kReceived = {
    {kForm, 5, "new form"}, {kUserForm, 6, "user form"}, {kIcon, 7, "icon"}, {kStrings, 2, "strings"}};

// Stands in for the running session: it names the file to update and records each callback. With
// hasFile false, Init has nothing to update and must refuse.
class Session : public CResUpdaterSession {
 public:
  bool ResourceFile(char* folder, char* name) override {
    if (!hasFile) return false;
    std::strcpy(folder, "C:\\");
    std::strcpy(name, "Session.RSC");
    return true;
  }
  void IdleSessions() override { ++idles; }
  void CloseWindows() override { ++closed; }
  void PendingAlert(int32_t alert, int32_t code) override { alerts.push_back({alert, code}); }
  bool hasFile = true;
  int32_t idles = 0, closed = 0;
  std::vector<std::pair<int32_t, int32_t>> alerts;
};

bool SavePng(CWin* window, const std::string& name) {
  const char* base = std::getenv("VELL_TEST_TMP");
  return vell::testing::SaveWindowPng(window->hwnd, std::string(base != nullptr ? base : "/tmp") + "/" + name + ".png");
}

class ResUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    WriteFork("Session.RSC", kOld);
    WriteFork("Received.RSC", kReceived);
  }
  int32_t BoxValue(CResUpdaterWindow* w, int32_t id) {
    // Starts at -1 so that a box that could not be read is not mistaken for a count of 0.
    int32_t value = -1;
    (void)w->form->GetBoxLong(w->form->GetBoxPtr(id, 0, 1), &value);
    return value;
  }
  vell::testing::UiTestEnvironment env_;
  vell::testing::TempDataFolder folder_;
  Session session_;
};

TEST_F(ResUpdaterTest, CountsThenReplacesResourcesOfTheSameTypeAndId) {
  auto* w = new CResUpdaterWindow;
  CKLFile* received = FileAt("C:\\", "Received.RSC");
  // A successful Init takes over the file object and clears the caller's pointer; a refused one
  // leaves it set.
  ASSERT_EQ(w->Init(&received, &session_), kNoErr);
  EXPECT_EQ(received, nullptr);
  const int32_t shown[] = {BoxValue(w, kResFormsBox), BoxValue(w, kResPicturesBox), BoxValue(w, kResIconsBox),
                           BoxValue(w, kResSoundsBox)};
  EXPECT_EQ(std::vector<int32_t>(shown, shown + 4), (std::vector<int32_t>{2, 0, 1, 0}));
  EXPECT_TRUE(SavePng(w, "resupdater"));
  if (vell::testing::X11View x11; x11.running()) {
    EXPECT_TRUE(x11.Shows(w->hwnd));
  }

  // The comparison is relative, since the queue may already hold commands.
  const int32_t queued = CommandQueueCount();
  EXPECT_EQ(w->DoCommand(kCmdResUpdate), 1);
  EXPECT_EQ(CommandQueueCount(), queued + 1);  // the application is told (287)
  ASSERT_EQ(w->lastUpdate, kNoErr);
  EXPECT_EQ(w->counts.forms, 2);
  EXPECT_EQ(w->counts.icons, 1);
  // Four idles are expected for a received file of four resources.
  EXPECT_EQ(session_.idles, 4);
  EXPECT_EQ(session_.closed, 1);
  EXPECT_TRUE(session_.alerts.empty());
  EXPECT_EQ(ReadRes("Session.RSC", kForm, 5), "new form");
  EXPECT_EQ(ReadRes("Session.RSC", kUserForm, 6), "user form");
  EXPECT_EQ(ReadRes("Session.RSC", kIcon, 7), "icon");
  EXPECT_EQ(ReadRes("Session.RSC", kStrings, 1), "old strings");
  EXPECT_EQ(ReadRes("Session.RSC", kStrings, 2), "strings");
  EXPECT_EQ(ReadRes("Session.RSC", kText, 3), "kept");
  EXPECT_EQ(ReadRes("Session.RSC.BAK", kForm, 5), "old form");
  // The working copy must not remain under its .NEW name once the update has succeeded.
  EXPECT_FALSE(folder_.Exists("Session.RSC.NEW"));
  // Closing deletes the received file.
  CPropertyRoot::Dispose(w);
  EXPECT_FALSE(folder_.Exists("Received.RSC"));
  ResetCommandState();  // the posted command is not the next test's
}

TEST_F(ResUpdaterTest, ASessionWithoutAResourceFileIsRefused) {
  session_.hasFile = false;
  auto w = std::make_unique<CResUpdaterWindow>();
  CKLFile* received = FileAt("C:\\", "Received.RSC");
  EXPECT_EQ(w->Init(&received, &session_).code(), kErrNoResourceFile);
  EXPECT_NE(received, nullptr);  // still the caller's
  // The window is still alive here, so a refused Init must not have kept the pointer.
  received->Delete();
}

// A stop after any change to the disk (a killed process: all that was done stays) leaves the
// old file or the whole new one.
TEST(ResourceUpdate, AStopAtAnyChangeLeavesTheOldFileOrTheNewOne) {
  // Each round allows one more change than the last, until an update finishes unstopped. If that
  // first happens at n = 12, rounds 1 to 11 have each tested a different stopping point.
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 1000u) << "the update never finished";
    vell::testing::TempDataFolder folder;
    WriteFork("Session.RSC", kOld);
    WriteFork("Received.RSC", kReceived);
    CRezFmt source;
    CKLFile* f = FileAt("C:\\", "Received.RSC");
    ASSERT_EQ(source.Open(&f, 1), kNoErr);
    // Installed only after both files are written and the source is open, so the preparation uses
    // up none of the n changes.
    FaultFiles fault(vell::platform::Files());
    fault.OnlyPaths("Session");
    vell::platform::UseFileSystem(&fault);
    fault.StopAfterChanges(n);
    ResUpdateCounts counts;
    const KLErr e = UpdateResourceFile(&source, "C:\\", "Session.RSC", &counts, nullptr, nullptr);
    const bool stopped = fault.Stopped();
    // The ordinary file system returns before the checks, so they read what is really on disk, and
    // no pointer to the local fault object outlives the round.
    vell::platform::UseFileSystem(nullptr);
    source.CloseResFile();
    const std::string form = ReadRes("Session.RSC", kForm, 5);
    EXPECT_TRUE(form == "old form" || form == "new form") << form;
    // The icon exists only in the received file, so it must appear exactly when the new form does;
    // any other pairing would be a half-copied file.
    EXPECT_EQ(ReadRes("Session.RSC", kIcon, 7), form == "new form" ? "icon" : "<none>");
    EXPECT_EQ(ReadRes("Session.RSC", kText, 3), "kept");
    // Only an unstopped round must report success and have a backup; a stopped one may return any
    // result, as long as the file is whole.
    if (!stopped) {
      EXPECT_EQ(e, kNoErr);
      EXPECT_EQ(form, "new form");
      EXPECT_EQ(ReadRes("Session.RSC.BAK", kForm, 5), "old form");
      break;
    }
  }
}

}  // namespace
