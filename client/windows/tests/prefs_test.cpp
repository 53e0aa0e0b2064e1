// The preferences object: numbers kept whole at every width, clients told only of their
// range and only of real changes, the preferences file read and written (and left alone
// when read-only), defaults from the preferences form, and boxes bound to properties
// through bit fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/field.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/globalprefs.h"
#include "client/windows/prefsbinding.h"
#include "client/windows/tests/windowtest.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"
#include "runtime/klrezfmt.h"
#include "runtime/klfile/klfile.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

struct Heard {
  int32_t key, value, type;
  std::string bytes;
};

class Recorder : public CPrefsListener {
 public:
  Recorder(int32_t low, int32_t high) {
    lowId = low;
    highId = high;
  }
  void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) override {
    heard.push_back({id, value, type, std::string(static_cast<const char*>(data), size_t(length))});
  }
  void OnPrefsCommitted(CPropertyRoot* context) override {
    ++commits;
    lastContext = context;
  }
  std::vector<Heard> heard;
  int32_t commits = 0;
  CPropertyRoot* lastContext = nullptr;
};

struct PrefsPtr {
  CGlobalPrefs* p = new CGlobalPrefs;
  ~PrefsPtr() { CPropertyRoot::Dispose(p); }
  CGlobalPrefs* operator->() const { return p; }
};

TEST(GlobalPrefs, NumbersAreKeptWholeAtEveryWidth) {
  PrefsPtr prefs;
  // Keys already held in 8 or 16 bits, as an older file may hold them.
  const int16_t narrow16 = 5;
  const int8_t narrow8 = 3;
  ASSERT_TRUE(prefs->CPropertyRoot::SetProperty(2001, &narrow16, 2, kPropTypeShort).ok());
  ASSERT_TRUE(prefs->CPropertyRoot::SetProperty(2002, &narrow8, 1, kPropTypeByte).ok());
  struct Case {
    int32_t id, value;
  } cases[] = {{2001, -100000}, {2001, 32767}, {2001, -32768}, {2001, 70000}, {2002, -129},
               {2002, 127},     {2002, 200},   {3000, INT32_MIN}, {3000, INT32_MAX}, {3000, -1}};
  for (const Case& c : cases) {
    ASSERT_EQ(prefs->SetLong(c.id, 0, c.value), 1) << c.id << " " << c.value;
    int32_t back = 0;
    ASSERT_EQ(prefs->GetLong(c.id, 0, &back), 1);
    EXPECT_EQ(back, c.value) << c.id;
  }
  // A value that fits keeps the narrow width.
  ASSERT_TRUE(prefs->CPropertyRoot::SetProperty(2003, &narrow16, 2, kPropTypeShort).ok());
  ASSERT_EQ(prefs->SetLong(2003, 0, -300), 1);
  int32_t size = 0, type = 0;
  ASSERT_TRUE(prefs->GetPropertyInfo(2003, &size, &type).ok());
  EXPECT_EQ(type, kPropTypeShort);
  // Rows of repeated fields have keys of their own.
  ASSERT_EQ(prefs->SetLong(1116, 2, 240), 1);
  int32_t row = 0;
  EXPECT_EQ(prefs->GetLong(1116, 2, &row), 1);
  EXPECT_EQ(row, 240);
  EXPECT_EQ(prefs->GetLong(1116, 0, &row), 0);
}

TEST(GlobalPrefs, ClientsHearOnlyRealChangesInTheirRange) {
  PrefsPtr prefs;
  Recorder general(10000, 10010), editing(2000, 2407);
  prefs->AttachClient(&general);
  prefs->AttachClient(&editing);
  ASSERT_EQ(prefs->SetLong(10004, 0, 1), 1);
  ASSERT_EQ(prefs->SetLong(2000, 0, 7), 1);
  prefs->changed = 0;
  ASSERT_EQ(prefs->SetLong(10004, 0, 1), 1);  // the same value: nothing
  EXPECT_EQ(prefs->changed, 0);
  ASSERT_EQ(prefs->SetData(kPropTypeText, 2060, 0, "Arial", 5), 1);
  ASSERT_EQ(prefs->SetData(kPropTypeText, 2060, 0, "Arial", 5), 1);
  ASSERT_EQ(prefs->SetData(kPropTypeText, 2061, 0, "", 0), 1);  // empty over nothing
  EXPECT_EQ(prefs->SetData(kPropTypeLong, 2062, 0, "x", 1), 0);  // not a data kind
  ASSERT_EQ(general.heard.size(), 1u);
  EXPECT_EQ(general.heard[0].key, 10004);
  EXPECT_EQ(general.heard[0].type, kPropTypeLong);
  EXPECT_EQ(general.heard[0].bytes.size(), 4u);
  ASSERT_EQ(editing.heard.size(), 2u);
  EXPECT_EQ(editing.heard[0].key, 2000);
  EXPECT_EQ(editing.heard[1].bytes, "Arial");
  EXPECT_EQ(prefs->GetStringSize(2060, 0), 5);
  EXPECT_EQ(prefs->GetStringSize(2000, 0), -1);
  prefs->DetachClient(&general);
  prefs->DetachClient(&editing);
}

// A session's preferences start as a copy of the program's: numbers, texts and rows come
// across, later changes to either stay in it, and the copy's clients hear of what it took.
TEST(GlobalPrefs, ACopyTakesEveryValueAndStaysApart) {
  PrefsPtr global, copy;
  ASSERT_EQ(global->SetLong(10103, 0, 1), 1);
  ASSERT_EQ(global->SetLong(1116, 3, -70000), 1);
  ASSERT_EQ(global->SetData(kPropTypeText, 10106, 0, "qvp://host/MailBox", 18), 1);
  Recorder heard(10000, 10200);
  copy->AttachClient(&heard);
  ASSERT_TRUE(copy->CopyFrom(*global.p).ok());
  int32_t v = 0;
  EXPECT_EQ(copy->GetLong(10103, 0, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(copy->GetLong(1116, 3, &v), 1);
  EXPECT_EQ(v, -70000);
  char text[64] = {};
  int32_t n = sizeof text;
  ASSERT_EQ(copy->GetString(10106, 0, text, &n), 1);
  EXPECT_EQ(std::string(text, size_t(n)), "qvp://host/MailBox");
  EXPECT_EQ(heard.heard.size(), 2u);
  ASSERT_EQ(copy->SetLong(10103, 0, 0), 1);
  EXPECT_EQ(global->GetLong(10103, 0, &v), 1);
  EXPECT_EQ(v, 1);
  copy->DetachClient(&heard);
}

// A preferences file in the data folder, made empty.
struct PrefsFile {
  CRezFmt fork;
  CPrefsDocument doc;
  explicit PrefsFile(const std::string& name) {
    CDiskFile* f = KLNewDiskFile();
    EXPECT_EQ(f->SetPathC(("C:\\" + name).c_str()), 0);
    CKLFile* file = f;
    EXPECT_EQ(fork.Create(&file, 0, 0), 0);
    if (file != nullptr) file->Delete();
    doc.resources = &fork;
  }
};

TEST(GlobalPrefs, TheFileKeepsWhatWasSavedAndAReadOnlyFileIsLeftAlone) {
  vell::testing::TempDataFolder folder;
  PrefsFile file("prefs.qvd");
  {
    PrefsPtr prefs;
    ASSERT_EQ(prefs->SetLong(10104, 0, 300), 1);
    ASSERT_EQ(prefs->SetLong(1116, 3, -100000), 1);
    ASSERT_EQ(prefs->SetData(kPropTypeText, 1109, 0, "Regards", 7), 1);
    ASSERT_EQ(prefs->SaveToSettings(file.doc).code(), 0);
    EXPECT_EQ(prefs->changed, 0);
  }
  PrefsPtr loaded;
  ASSERT_EQ(loaded->SetLong(10104, 0, 60), 1);  // a default the file overrides
  ASSERT_EQ(loaded->SetLong(10000, 0, 1), 1);   // one it keeps
  Recorder all(0, 0xFFFF);
  loaded->AttachClient(&all);
  ASSERT_EQ(loaded->LoadFromSettings(file.doc).code(), 0);
  int32_t v = 0;
  EXPECT_TRUE(loaded->GetLong(10104, 0, &v) && v == 300);
  EXPECT_TRUE(loaded->GetLong(1116, 3, &v) && v == -100000);
  EXPECT_TRUE(loaded->GetLong(10000, 0, &v) && v == 1);
  char text[16] = {};
  int32_t length = sizeof text;
  ASSERT_EQ(loaded->GetString(1109, 0, text, &length), 1);
  EXPECT_EQ(std::string(text, size_t(length)), "Regards");
  EXPECT_EQ(all.heard.size(), 3u);
  EXPECT_EQ(loaded->changed, 0);
  loaded->DetachClient(&all);

  // Read-only: nothing written, the values stay in memory.
  PrefsFile readOnly("other.qvd");
  readOnly.doc.readOnly = 1;
  ASSERT_EQ(loaded->SetLong(10104, 0, 120), 1);
  EXPECT_EQ(loaded->SaveToSettings(readOnly.doc).code(), 4110);
  EXPECT_EQ(readOnly.fork.GetResourceSize(KLFourCC("QVpf"), 0), -1);
  EXPECT_TRUE(loaded->GetLong(10104, 0, &v) && v == 120);
  // A file without preferences keeps what the object has.
  PrefsFile empty("empty.qvd");
  ASSERT_EQ(loaded->LoadFromSettings(empty.doc).code(), 0);
  EXPECT_TRUE(loaded->GetLong(10104, 0, &v) && v == 120);
}

TEST(GlobalPrefs, CommittingSavesIntoTheDocumentAndTellsTheClients) {
  vell::testing::TempDataFolder folder;
  PrefsFile file("prefs.qvd");
  PrefsPtr prefs;
  prefs->document = &file.doc;
  Recorder client(1, 2);
  prefs->AttachClient(&client);
  ASSERT_EQ(prefs->SetLong(1100, 0, 1), 1);
  ASSERT_EQ(prefs->Attach(nullptr, kPrefsCommitSource).code(), 0);
  EXPECT_EQ(client.commits, 1);
  EXPECT_GT(file.fork.GetResourceSize(KLFourCC("QVpf"), 0), 0);
  prefs->DetachClient(&client);
  prefs->document = nullptr;
}

class PrefsFormTest : public ::testing::Test {
 protected:
  void TearDown() override { DeleteGlobalPrefs(); }
  void AddTemplate(int32_t id, const std::vector<uint8_t>& bytes) { source_.Add(kTemplateTypeForm, id, bytes); }
  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
};

// The preferences form in little: two check boxes and a number on a tab group, and a box
// that takes no part.
std::vector<uint8_t> PrefsTemplate() {
  FixtureForm form;
  auto tabs = formtest::Group(kClassIdGroup, 5, {0, 0, 300, 200}, 0x800);
  tabs.Add(Box(21, 10000, {10, 10, 100, 30}, 0x800).Long(11, 1));
  tabs.Add(Box(21, 10004, {10, 40, 100, 60}, 0x800).Long(11, 0));
  tabs.Add(Box(21, 2001, {10, 70, 100, 90}, 0x800).Long(11, 10));
  tabs.Add(Box(21, 77, {10, 100, 100, 120}, 0).Long(11, 9));
  form.Add(tabs);
  return formtest::WriteVersion3(form);
}

TEST_F(PrefsFormTest, DefaultsComeFromThePreferencesForm) {
  AddTemplate(kPrefsFormId, PrefsTemplate());
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  CGlobalPrefs* prefs = GetGlobalPrefs();
  ASSERT_NE(prefs, nullptr);
  int32_t v = -1;
  EXPECT_TRUE(prefs->GetLong(10000, 0, &v) && v == 1);
  EXPECT_TRUE(prefs->GetLong(10004, 0, &v) && v == 0);
  EXPECT_TRUE(prefs->GetLong(2001, 0, &v) && v == 10);
  EXPECT_EQ(prefs->GetLong(77, 0, &v), 0);
  EXPECT_EQ(prefs->GetLong(5, 0, &v), 0);  // groups store nothing
  EXPECT_EQ(prefs->changed, 0);
}

TEST_F(PrefsFormTest, WithoutThePreferencesFormThereIsNoPreferencesObject) {
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(CreateGlobalPrefs().code(), 0);
  EXPECT_EQ(GetGlobalPrefs(), nullptr);
  EXPECT_NE(console.Text().find("IGlobalPrefs: Could not find Prefs Form\n"), std::string::npos);
}

TEST_F(PrefsFormTest, ABitFieldBoxShowsAndChangesItsBitOnly) {
  FixtureForm fixture;
  fixture.Add(Box(21, 40, {10, 10, 100, 30}, 0x800).Long(81, (3000 << 16) | (4 << 8) | 1));
  fixture.Add(Box(21, 41, {10, 40, 100, 60}, 0x800));
  formtest::FormWindow window(formtest::WriteVersion3(fixture));
  ASSERT_EQ(window.status().code(), 0);
  PrefsPtr prefs;
  ASSERT_EQ(prefs->SetLong(3000, 0, 0x0F0F), 1);
  CBox* bit = window.Box(40);
  ASSERT_TRUE(UpdateBoxFromObject(bit, prefs.p));
  int32_t shown = -1;
  ASSERT_TRUE(bit->GetLong(&shown));
  EXPECT_EQ(shown, 0);  // bit 4 of 0x0F0F
  (void)bit->SetLong(1);
  UpdateObjectFromBox(bit, prefs.p);
  int32_t stored = 0;
  ASSERT_TRUE(prefs->GetLong(3000, 0, &stored));
  EXPECT_EQ(stored, 0x0F1F);
  // A box without property 81 edits the property with its own id; without one stored it
  // takes the box's own kind.
  vell::testing::ConsoleCapture console;
  EXPECT_FALSE(UpdateBoxFromObject(window.Box(41), prefs.p));
  EXPECT_NE(console.Text().find("no related property 41"), std::string::npos);
  (void)window.Box(41)->SetLong(-5);
  UpdateObjectFromBox(window.Box(41), prefs.p);
  EXPECT_TRUE(prefs->GetLong(41, 0, &stored) && stored == -5);
}

TEST(PrefsBits, ExtractAndInsert) {
  struct Case {
    int32_t old, value, offset, width, extracted, inserted;
  } cases[] = {
      {0x0F0F, 1, 4, 1, 0, 0x0F1F},
      {0x0F0F, 0, 0, 4, 0xF, 0x0F00},
      {int32_t(0xFFFFFFFF), 0, 31, 1, 1, 0x7FFFFFFF},
      {0x1234, 0xFF, 8, 4, 0x2, 0x1F34},  // the value is cut to the field
      {0x1234, 7, 0, 32, 0x1234, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractBits(c.old, c.offset, c.width), c.extracted) << c.offset << "/" << c.width;
    EXPECT_EQ(InsertBits(c.old, c.value, c.offset, c.width), c.inserted) << c.offset << "/" << c.width;
  }
}

}  // namespace
