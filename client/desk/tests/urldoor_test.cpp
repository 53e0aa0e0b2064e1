// The URL door: the desktop entries written into (and taken out of) the user's data folder,
// and the conversations other programs hold with the door, each handing its address or
// document to the application as a typed one.
#include "client/desk/urldoor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "client/desk/automation.h"
#include "client/desk/clientapp.h"
#include "client/desk/clientmain.h"
#include "client/desk/clientprefs.h"
#include "client/desk/loginwindow.h"
#include "client/desk/settingsdoc.h"
#include "client/forms/form.h"
#include "client/graphics/olebinding.h"
#include "client/objects/hwndtable.h"
#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// XDG_DATA_HOME pointed into the test's folder for the life of the object.
class DataHome {
 public:
  explicit DataHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old, had_ = true;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (had_) ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::string previous_;
  bool had_ = false;
};

TEST(UrlDoorFiles, RegisteringWritesTheEntriesAndUnregisteringTakesOnlyTheSchemesOut) {
  vell::testing::TempDataFolder folder;
  const std::string data = folder.Host("share");
  DataHome home(data);
  ASSERT_EQ(RegisterURLProtocol("qvp"), 0);
  const std::string entry = Read(data + "/applications/velloridge-qvp.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/qvp;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(Read(data + "/applications/velloridge-deskclient.desktop").find("MimeType=application/x-velloridge-settings;"),
            std::string::npos);
  EXPECT_NE(Read(data + "/mime/packages/velloridge-deskclient.xml").find("<glob pattern=\"*.qv\"/>"), std::string::npos);
  ASSERT_EQ(RegisterURLProtocol("mailto"), 0);
  EXPECT_TRUE(Exists(data + "/applications/velloridge-mailto.desktop"));

  EXPECT_EQ(UnregisterURLProtocol("mailto"), 0);
  EXPECT_FALSE(Exists(data + "/applications/velloridge-mailto.desktop"));
  EXPECT_TRUE(Exists(data + "/applications/velloridge-qvp.desktop"));
  EXPECT_TRUE(Exists(data + "/applications/velloridge-deskclient.desktop")) << "the .qv entries stay";
  EXPECT_EQ(UnregisterURLProtocol("mailto"), -1) << "nothing left to remove";
  // A scheme that would leave the folder, or be no scheme at all.
  for (const char* bad : {"../x", "q v", "", "a/b"}) {
    EXPECT_EQ(RegisterURLProtocol(bad), -1) << bad;
    EXPECT_EQ(UnregisterURLProtocol(bad), -1) << bad;
  }
}

TEST(UrlDoorFiles, AFailedWriteStopsThereAndLeavesNothingHalfWritten) {
  vell::testing::TempDataFolder folder;
  // The data folder cannot be made: a file stands where it would be.
  ASSERT_TRUE(folder.WriteFile("blocked", "x"));
  {
    DataHome home(folder.Host("blocked/share"));
    EXPECT_EQ(RegisterURLProtocol("qvp"), -1);
  }
  // The second file cannot replace what stands in its place: the first stays whole, the third
  // is not tried, no temporary remains.
  const std::string data = folder.Host("share");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/applications").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/applications/velloridge-deskclient.desktop").c_str(), 0700), 0);
  ASSERT_TRUE(folder.WriteFile("share/applications/velloridge-deskclient.desktop/keep", "x"));
  DataHome home(data);
  EXPECT_EQ(RegisterURLProtocol("qvp"), -1);
  EXPECT_NE(Read(data + "/applications/velloridge-qvp.desktop").find("MimeType=x-scheme-handler/qvp;"), std::string::npos);
  EXPECT_FALSE(Exists(data + "/applications/velloridge-deskclient.desktop.new"));
  EXPECT_FALSE(Exists(data + "/mime"));
}

class UrlDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    // The OLE libraries as the program finds them.
    vell::platform::AddLibraryFolder(VELL_PROVIDER_DIR);
    app_ = new CClientApp;
    ASSERT_EQ(app_->WindowStartup(), 0);
    ASSERT_EQ(gOLEReady, 1);
    app_->currentSettingsFile = KLNewFile();
    CreateAppSubfolder("Settings");
    CKLFile* f = KLNewFile();
    ASSERT_EQ(SetToSettingsFolder(f), 0);
    ASSERT_EQ(f->SetName("Harbour.qv", 0), 0);
    ASSERT_EQ(WriteSettingsDocument(f, "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r"), 0);
    f->Delete();
  }
  void TearDown() override {
    StopAutomationServer();
    CPropertyRoot::Dispose(app_);
  }
  std::string LoginUser() {
    CLoginWindow* login = GetLoginWindow(app_);
    unsigned char text[256] = {};
    if (login == nullptr) return {};
    if (CBox* box = login->form->GetBoxPtr(kBoxLoginUserId, 0, 1)) (void)login->form->GetBoxPString(box, text, 255);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  }

  vell::testing::TempDataFolder data_;
  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  CClientApp* app_ = nullptr;
};

TEST_F(UrlDoorTest, EachConversationHandsItsAddressToTheApplicationAndUnknownOnesAreDenied) {
  vell::testing::ConsoleCapture console;
  // A browser's request: the URL in double quotes, then further fields.
  EXPECT_EQ(DoorConversation(kDoorRequestOpenURL, "\"qvp://ann:pw@Harbour/Mail\",\"\",0xFFFFFFFF,0x0"), 1);
  EXPECT_EQ(LoginUser(), "ann");
  EXPECT_TRUE(console.Contains("XTYP_REQUEST: WWW_OpenURL - The URL is qvp://ann@Harbour/Mail\n")) << console.Text();
  EXPECT_FALSE(console.Contains("pw@")) << "no password in the log";

  EXPECT_EQ(DoorConversation(kDoorExecuteOpenURL, "qvp://bob@Harbour"), 1);
  EXPECT_EQ(LoginUser(), "bob");
  EXPECT_TRUE(console.Contains("XTYP_EXECUTE: WWW_OpenURL - The URL is qvp://bob@Harbour\n"));
  // The automation conversation goes through OLE to the automation object's Open.
  ASSERT_EQ(StartAutomationServer(), S_OK);
  EXPECT_EQ(DoorConversation(kDoorAutomationOpen, "qvp://cyd:pw@Harbour"), 1);
  EXPECT_EQ(LoginUser(), "cyd");
  EXPECT_TRUE(console.Contains("The URL is qvp://cyd@Harbour\n")) << console.Text();

  console.Clear();
  EXPECT_EQ(DoorConversation(kDoorAutomationOpen, ""), 0);
  EXPECT_EQ(DoorConversation(kDoorRequestOpenURL, "\"qvp://dan@Harbour/" + std::string(240, 'x') + "\""), 0)
      << "an item of 255 characters or more is ignored";
  EXPECT_EQ(LoginUser(), "cyd");
  // Without the automation server the conversation is denied.
  StopAutomationServer();
  EXPECT_EQ(DoorConversation(kDoorAutomationOpen, "qvp://fay@Harbour"), 0);
  EXPECT_EQ(LoginUser(), "cyd");
  EXPECT_EQ(console.Text(), "Denied conversation\n");
  console.Clear();
  EXPECT_EQ(DoorConversation(7, "qvp://eve@Harbour"), 0);
  EXPECT_EQ(console.Text(), "Denied conversation\n");
}

// The mail preference makes the program the desktop's mailto handler and takes it back.
TEST_F(UrlDoorTest, TheMailPreferenceRegistersAndUnregistersTheMailtoHandler) {
  const std::string data = data_.Host("share");
  DataHome home(data);
  CGlobalPrefs* prefs = GetGlobalPrefs();
  ASSERT_NE(prefs, nullptr);
  CClientPrefs watcher(app_);
  ASSERT_EQ(prefs->SetLong(kPrefMailto, 0, 1), 1);
  EXPECT_NE(Read(data + "/applications/velloridge-mailto.desktop").find("MimeType=x-scheme-handler/mailto;"),
            std::string::npos);
  ASSERT_EQ(prefs->SetLong(kPrefMailto, 0, 0), 1);
  EXPECT_FALSE(Exists(data + "/applications/velloridge-mailto.desktop"));
  (void)StopUrlDdeServer();
}

}  // namespace
