// Form windows: opened centred from a template and closed by Escape through the command
// queue; the property edit window storing bit fields on Apply and showing the template's
// values on Default without storing them; settings-file windows moving keys between text and
// fields, removing keys whose field is empty and refusing files they would cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/longfield.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "client/windows/formwind.h"
#include "client/windows/iniformwind.h"
#include "client/windows/prefsbinding.h"
#include "client/windows/propeditform.h"
#include "client/windows/statuswindow.h"
#include "client/windows/tests/windowtest.h"
#include "runtime/klfile/klfile.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"
#include "client/forms/choicefield.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using wintest::kValueBoxClass;

constexpr int32_t kStringClass = 17;
constexpr int32_t kButtonClass = 35;

// TearDown runs before the fixture's members are destroyed, so the preferences object and the
// current target are dropped while the UI environment still exists. Both are globals, and a test
// that left them set would hand them to the next one.
class FormWindTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteGlobalPrefs();
    gTarget = nullptr;
  }
  // The window when it is still open.
  static bool IsOpen(HWND hwnd) { return hwnd != nullptr && IsWindow(hwnd); }
  // Pending messages are pumped first so that the window has painted itself before it is captured.
  // A picture that can't be saved fails the test but doesn't stop it.
  std::string Png(HWND hwnd, const std::string& name) {
    const std::string path = wintest::PngFolder() + "/" + name + ".png";
    vell::testing::PumpPending();
    EXPECT_TRUE(vell::testing::SaveWindowPng(hwnd, path, false)) << path;
    return path;
  }

  // Declaration order matters: the environment is built before the template source and destroyed
  // after it.
  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
};

// The title is a parameter because the test compares it with the caption of the window that opens.
// Boxes 1 and 2 only need ids by which they can be found.
FixtureForm SmallForm(const std::string& title) {
  FixtureForm form;
  form.bounds = {0, 0, 260, 120};
  form.title = title;
  form.Add(Box(kStringClass, 1, {10, 10, 200, 30}, 0x800).Text(9, "first"));
  form.Add(Box(kButtonClass, 2, {10, 80, 90, 100}, 0x800).Text(9, "OK"));
  return form;
}

TEST_F(FormWindTest, OpensCentredWithItsTitleAndEscapeClosesItThroughTheQueue) {
  // The template has to be registered before OpenForm, which is given nothing but its id.
  source_.Add(kTemplateTypeForm, 600, formtest::WriteVersion3(SmallForm("Small")));
  auto* window = new CFormWind;
  ASSERT_EQ(window->OpenForm(600).code(), 0);
  HWND hwnd = window->hwnd;
  ASSERT_TRUE(IsOpen(hwnd));
  // The view id is the form id plus 1000, here 600 + 1000.
  EXPECT_EQ(window->whichView, 1600);
  ASSERT_NE(window->form, nullptr);
  EXPECT_NE(window->form->GetBoxPtr(1, 0, 1), nullptr);
  char title[64] = {};
  GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Small");
  // Centred in the work area (there is no main frame).
  RECT work{}, outer{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(hwnd, &outer);
  // The midpoints of window and work area are compared, not their edges, so the window's size
  // doesn't matter. On a work area from 0 to 1920 the middle is 960, and anything from 948 to 972
  // passes; vertically the tolerance is 24.
  EXPECT_NEAR((outer.left + outer.right) / 2, (work.left + work.right) / 2, 12);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (work.top + work.bottom) / 2, 24);
  Png(hwnd, "form-window");

  // Escape only puts one command in the queue, and the window lives until ProcessCommandQueue runs
  // it. The last check uses the handle copied earlier, because the window object may not be
  // touched once it has closed.
  ASSERT_TRUE(vell::testing::PressKey(VK_ESCAPE));
  EXPECT_TRUE(IsOpen(hwnd));  // closing waits for the queue
  EXPECT_EQ(CommandQueueCount(), 1);
  ProcessCommandQueue();
  EXPECT_FALSE(IsOpen(hwnd));
}

// The preferences form in little: a bit of property 3000, a plain number and a text.
FixtureForm PrefsForm() {
  FixtureForm form;
  form.bounds = {0, 0, 280, 150};
  form.title = "Preferences";
  // The long under 81 ties the box to part of a property: 3000 in the high word, bit number 4 in
  // the second byte and 1 in the low byte. The box id 40 is therefore not the property's number.
  // The long under 11 is the template's own value, here 1.
  form.Add(Box(kValueBoxClass, 40, {10, 10, 120, 30}, 0x800).Long(81, (3000 << 16) | (4 << 8) | 1).Long(11, 1));
  // Without a long under 81 the box id itself names the property, 2001. Its template value 10
  // differs from the 42 and 77 used in the test, so each number shows where it came from.
  form.Add(Box(kValueBoxClass, 2001, {10, 40, 120, 60}, 0x800).Long(11, 10));
  form.Add(Box(kStringClass, 1109, {10, 70, 250, 90}, 0x800).Text(9, ""));
  form.Add(Box(kButtonClass, 100, {10, 110, 80, 130}, 0x800).Text(9, "OK"));
  return form;
}

TEST_F(FormWindTest, ThePreferencesEditorStoresOnApplyAndShowsDefaultsWithoutStoring) {
  source_.Add(kTemplateTypeForm, kPrefsFormId, formtest::WriteVersion3(PrefsForm()));
  // The object must exist before the editor is opened, since the editor reads its values and is
  // refused without it.
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  CGlobalPrefs* prefs = GetGlobalPrefs();
  ASSERT_NE(prefs, nullptr);
  // 0x0F0F has bits 0 to 3 and 8 to 11 set and bit 4 clear. Box 40 must then show 0 although its
  // template says 1, which proves that the object's value wins over the template's.
  ASSERT_EQ(prefs->SetLong(3000, 0, 0x0F0F), 1);
  ASSERT_EQ(prefs->SetLong(2001, 0, 42), 1);
  CPropEditForm* editor = OpenGlobalPrefsEditor(kPrefsFormId, nullptr);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(GetGlobalPrefsEditor(), editor);
  CForm* form = editor->form;
  int32_t v = -1;
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(40, 0, 1), &v));
  EXPECT_EQ(v, 0);  // bit 4 of 0x0F0F
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(2001, 0, 1), &v));
  EXPECT_EQ(v, 42);
  Png(editor->hwnd, "prefs-editor");

  (void)form->SetBoxLong(form->GetBoxPtr(40, 0, 1), 1);
  (void)form->SetBoxLong(form->GetBoxPtr(2001, 0, 1), 77);
  // Apply merges the one bit into the stored number: 0x0F0F with bit 4 set is 0x0F1F. Storing the
  // box's value 1 as the whole property would lose the other eight bits.
  EXPECT_EQ(editor->DoCommand(kCmdFormApply), 1);
  EXPECT_TRUE(prefs->GetLong(3000, 0, &v) && v == 0x0F1F);
  EXPECT_TRUE(prefs->GetLong(2001, 0, &v) && v == 77);

  // Default: the template's values in the window, the object untouched until Apply.
  EXPECT_EQ(editor->DoCommand(kCmdFormDefault), 1);
  // The form is fetched from the editor again, so the checks below don't rely on the earlier form
  // object having survived the Default command.
  form = editor->form;
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(2001, 0, 1), &v));
  EXPECT_EQ(v, 10);
  EXPECT_TRUE(prefs->GetLong(2001, 0, &v) && v == 77);
  // The handle is copied because OK stores the fields, now the template's 10, and closes the
  // editor at once, with no run of the command queue. After that the editor pointer must not be
  // used.
  HWND hwnd = editor->hwnd;
  (void)editor->DoCommand(kCmdFormOK);
  EXPECT_TRUE(prefs->GetLong(2001, 0, &v) && v == 10);
  EXPECT_FALSE(IsOpen(hwnd));
  EXPECT_EQ(GetGlobalPrefsEditor(), nullptr);
}

// Nothing here calls CreateGlobalPrefs, and TearDown has deleted any object an earlier test made,
// so the opener has to answer nullptr.
TEST_F(FormWindTest, APreferencesEditorNeedsAPreferencesObject) {
  EXPECT_EQ(OpenGlobalPrefsEditor(kPrefsFormId, nullptr), nullptr);
}

// Keys of a connection document: a number and two texts shown by fields 1-3, and a key
// without a field.
const SettingsKeyTable kConnectionKeys[] = {
    {"Port", kKLKeyLong, 0, 0, 1},
    {"Server", kKLKeyText, 0, 64, 2},
    {"Modem", kKLKeyText, 0, 64, 3},
    {"Hidden", kKLKeyShort, 0, 0, 0},
    {"", 0, 0, 0, 0},
};
// There are two terminators: the nullptr ends the list of tables, and a row with an empty key name
// ends a single table. The last number of a row is the box id, with 0 for a key that has no box.
const SettingsKeyTable* const kConnectionTables[] = {kConnectionKeys, nullptr};

// The box ids 1 to 3 must match the last column of kConnectionKeys, which is the only link between
// a key and its field.
FixtureForm ConnectionForm() {
  FixtureForm form;
  form.bounds = {0, 0, 260, 110};
  form.title = "Connection";
  form.Add(Box(kValueBoxClass, 1, {10, 10, 120, 30}, 0x800));
  form.Add(Box(kStringClass, 2, {10, 40, 250, 60}, 0x800));
  form.Add(Box(kStringClass, 3, {10, 70, 250, 90}, 0x800));
  return form;
}

// The files live in the test's TempDataFolder, which stands behind C:\, so it must exist before
// the file is opened. The caller gets a new object: a window that opens takes it over, otherwise
// the caller deletes it. EXPECT is used because ASSERT can't return from a function with a result.
CKLFile* DataFile(const std::string& name) {
  CDiskFile* f = KLNewDiskFile();
  EXPECT_EQ(f->SetPathC(("C:\\" + name).c_str()), 0);
  return f;
}

TEST_F(FormWindTest, ASettingsWindowMovesKeysBetweenTextAndFields) {
  vell::testing::TempDataFolder folder;
  ASSERT_TRUE(folder.WriteFile("home.qv", "# mine\n[Connection]\nPort = 2000\nServer = \"qv.example\"\n"
                                          "Modem = \"fast\"\nHidden = 3\n"));
  source_.Add(kTemplateTypeForm, 610, formtest::WriteVersion3(ConnectionForm()));
  auto* window = new CIniFormWind;
  ASSERT_EQ(window->Open(DataFile("home.qv"), 610, kConnectionTables, "Connection").code(), 0);
  CForm* form = window->form;
  int32_t port = 0;
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(1, 0, 1), &port));
  EXPECT_EQ(port, 2000);
  char text[64] = {};
  // The length goes in as the buffer's size and comes back as the number of bytes copied, so the
  // string is built from it and not from a terminator.
  int32_t length = sizeof text;
  ASSERT_TRUE(form->GetBoxData(form->GetBoxPtr(2, 0, 1), text, &length));
  EXPECT_EQ(std::string(text, size_t(length)), "qv.example");
  char title[64] = {};
  GetWindowTextA(window->hwnd, title, sizeof title);
  // The caption is the file's name and not the template's title, "Connection".
  EXPECT_STREQ(title, "home.qv");
  Png(window->hwnd, "settings-window");

  // A new port, and " - " chosen for the modem: the key goes.
  (void)form->SetBoxLong(form->GetBoxPtr(1, 0, 1), 2100);
  (void)form->SetBoxData(form->GetBoxPtr(3, 0, 1), " - ", 3);
  // Transfer(0) writes the fields back to the file. Besides the changed port, the file must keep
  // what no field shows: the comment line and the key Hidden.
  ASSERT_EQ(window->Transfer(0).code(), 0);
  const std::string saved = folder.ReadFile("home.qv");
  EXPECT_NE(saved.find("Port = 2100"), std::string::npos) << saved;
  EXPECT_NE(saved.find("qv.example"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Modem"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Hidden = 3"), std::string::npos) << saved;
  EXPECT_NE(saved.find("# mine"), std::string::npos) << saved;
  HWND hwnd = window->hwnd;
  (void)window->DoCommand(kCmdFormCancel);
  EXPECT_FALSE(IsOpen(hwnd));
}

// A port is a 16-bit key shown in a box that goes to 65535: the box shows and saves it
// without a sign (an older editor's negative text reads as the same port); a 16-bit key in a
// box without that range keeps its sign.
TEST_F(FormWindTest, ASettingsWindowShowsAndSavesPortsAbove32767WithoutASign) {
  static const SettingsKeyTable kKeys[] = {
      {"TCPREMPORT", kKLKeyShort, 0, 0, 1},
      {"OFFSET", kKLKeyShort, 0, 0, 2},
      {"", 0, 0, 0, 0},
  };
  static const SettingsKeyTable* const kTables[] = {kKeys, nullptr};
  FixtureForm port;
  port.bounds = {0, 0, 260, 80};
  port.title = "Port";
  // The port's box is a number field with its range (a plain number holder here).
  port.Add(Box(kClassIdLongField, 1, {10, 10, 120, 30}, 0x800).Long(21, -1).Long(22, 65535));
  // This box has no longs under 21 and 22, so it is the counter-example: its key must stay signed.
  port.Add(Box(kValueBoxClass, 2, {10, 40, 120, 60}, 0x800));
  source_.Add(kTemplateTypeForm, 611, formtest::WriteVersion3(port));
  // A 16-bit key holds 35945 as 35945 - 65536 = -29591, so both texts must show the same port. 810
  // is the same either way, and 65534 would turn into -2 if the sign were kept.
  const struct {
    const char* text;
    int32_t shown;
  } kCases[] = {{"35945", 35945}, {"-29591", 35945}, {"810", 810}, {"65534", 65534}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Each case gets its own folder and window. The window is cancelled at the end of the pass,
    // before the folder is destroyed.
    vell::testing::TempDataFolder folder;
    ASSERT_TRUE(folder.WriteFile("home.qv", std::string("[Port]\nTCPREMPORT = ") + c.text + "\nOFFSET = -5\n"));
    auto* window = new CIniFormWind;
    ASSERT_EQ(window->Open(DataFile("home.qv"), 611, kTables, "Port").code(), 0);
    CForm* form = window->form;
    int32_t shown = 0, offset = 0;
    ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(1, 0, 1), &shown));
    ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(2, 0, 1), &offset));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(offset, -5);
    ASSERT_EQ(window->Transfer(0).code(), 0);
    const std::string saved = folder.ReadFile("home.qv");
    // The negative text isn't written back as it was read: "-29591" is saved as 35945.
    EXPECT_NE(saved.find("TCPREMPORT = " + std::to_string(c.shown)), std::string::npos) << saved;
    EXPECT_NE(saved.find("OFFSET = -5"), std::string::npos) << saved;
    (void)window->DoCommand(kCmdFormCancel);
  }
}

TEST_F(FormWindTest, ASettingsWindowOffersTheFilesOfAFolderAsChoices) {
  vell::testing::TempDataFolder folder;
  ASSERT_TRUE(folder.WriteFile("home.qv", "[Connection]\nPort = 2000\n"));
  ASSERT_TRUE(folder.WriteFile("Modems/zoom.mdm", ""));
  ASSERT_TRUE(folder.WriteFile("Modems/Fast.MDM", ""));
  // This name matches the extension but holds ";" and "=", the characters that separate entries
  // and values in a choice list, so it must be left out. Readme.txt is left out for its extension.
  ASSERT_TRUE(folder.WriteFile("Modems/a;b=1.mdm", ""));
  ASSERT_TRUE(folder.WriteFile("Modems/Readme.txt", ""));
  source_.Add(kTemplateTypeForm, 610, formtest::WriteVersion3(ConnectionForm()));
  auto* window = new CIniFormWind;
  ASSERT_EQ(window->Open(DataFile("home.qv"), 610, kConnectionTables, "Connection").code(), 0);
  // The list hangs on the box as extra data under kChoiceListKey and is copied out while its
  // handle is locked. A box without a list and a box with an empty one both give an empty string.
  auto choices = [&](int32_t id) {
    CKeyedNode* node = window->form->GetBoxPtr(id, 0, 1)->FindExtraData(kChoiceListKey);
    if (node == nullptr) return std::string();
    const KLHandle h = static_cast<CBoxExtraData*>(node)->data;
    KLHandleLock lock(h);
    return lock ? std::string(lock.chars(), lock.size()) : std::string();
  };
  EXPECT_EQ(window->FillBoxWithFiles(3, "Modems", ".mdm", 1).code(), 0);
  // The extension matches in either case and is shown as .MDM, so zoom.mdm becomes zoom.MDM. The
  // closing entry offers the " - " that makes a settings window remove the key.
  EXPECT_EQ(choices(3), "Fast.MDM;zoom.MDM; - =-1");
  EXPECT_EQ(window->FillBoxWithFiles(2, "Nowhere", ".QVP", 0).code(), 0);
  EXPECT_EQ(choices(2), "") << "a folder that is not there offers nothing";
  KLHandle list = 0;
  // The text is exactly 12 characters, two entries of 6, so no terminating zero goes into the
  // handle.
  ASSERT_EQ(KLPtrToHand("One=1;Two=2;", &list, 12).code(), 0);
  window->SetBoxChoices(2, list);
  // The caller disposes its own handle before the choices are read, so the box must not depend on
  // it.
  KLDispose(&list);
  EXPECT_EQ(choices(2), "One=1;Two=2;");
  (void)window->DoCommand(kCmdFormCancel);
}

TEST_F(FormWindTest, ASettingsFileTooLongToKeepWholeIsRefused) {
  vell::testing::TempDataFolder folder;
  std::string big = "[Connection]\nPort = 1\n";
  // The two lines before it are 22 bytes, so the text ends up 22 bytes over the limit.
  big.append(size_t(kIniFormMaxText), '#');
  ASSERT_TRUE(folder.WriteFile("big.qv", big));
  source_.Add(kTemplateTypeForm, 610, formtest::WriteVersion3(ConnectionForm()));
  // The capture has to start before Open, which writes its message while refusing the file.
  vell::testing::ConsoleCapture console;
  auto* window = new CIniFormWind;
  CKLFile* file = DataFile("big.qv");
  EXPECT_EQ(window->Open(file, 610, kConnectionTables, "Connection").code(), kKLErrFileLimit);
  EXPECT_EQ(window->hwnd, nullptr);
  EXPECT_NE(console.Text().find("longer than 100000 bytes"), std::string::npos);
  // A refused Open leaves the file object with the caller, so both it and the window that never
  // opened are freed here. The file on disk must be unchanged.
  file->Delete();
  CPropertyRoot::Dispose(window);
  EXPECT_EQ(folder.ReadFile("big.qv"), big);
}

TEST_F(FormWindTest, TheStatusWindowShowsOneMessageAtATimeAndGoesThroughTheQueue) {
  ShowStatusWindow(0, nullptr);  // nothing to close
  EXPECT_EQ(CurrentStatusWindow(), nullptr);
  // A Pascal string: the first byte, 6, is the length of "Harbor".
  const unsigned char server[] = "\x06Harbor";
  ShowStatusWindow(4090, server);
  CStatusForm* window = CurrentStatusWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->form, nullptr);
  // The first byte of the answer is its length, so the text starts at s + 1; 255 characters and
  // the length byte fill the buffer exactly. The buffer starts as zeros, so a box that gives
  // nothing reads as an empty string.
  auto text = [&](int32_t id) {
    unsigned char s[256] = {};
    (void)window->form->GetBoxPString(window->form->GetBoxPtr(id, 0, 1), s, 255);
    return std::string(reinterpret_cast<char*>(s + 1), s[0]);
  };
  char title[64] = {};
  GetWindowTextA(window->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Connecting");
  EXPECT_EQ(text(1000), "Calling Harbor");
  EXPECT_EQ(text(1001), "Waiting for Harbor to answer.");
  (void)Png(window->hwnd, "statuswindow");
  // A second message reuses the window.
  ShowStatusWindow(4091, server);
  // The same object must come back with a new title and new texts, so a caller can move from
  // message to message without closing anything.
  EXPECT_EQ(CurrentStatusWindow(), window);
  GetWindowTextA(window->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Sending");
  EXPECT_EQ(text(1000), "Sending Harbor");
  // Id 0 closes it through the command queue.
  const HWND hwnd = window->hwnd;
  // Id 0 only queues the close, so the queue has to run before the window is gone and
  // CurrentStatusWindow is null again.
  ShowStatusWindow(0, nullptr);
  ProcessCommandQueue();
  EXPECT_FALSE(IsOpen(hwnd));
  EXPECT_EQ(CurrentStatusWindow(), nullptr);
}

}  // namespace
