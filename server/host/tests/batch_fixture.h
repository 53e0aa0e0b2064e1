// A post office in a temporary folder with an administrator, for batch scripts: Run gives
// the reply lines of a batch-folder script, Typed what a terminal session writes back.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/kernel/tests/script_terminal.h"
#include "server/mail/mailreset.h"
#include "server/mail/mailstart.h"
#include "server/mail/routes.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/profformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"
#include "testing/console_capture.h"
#include "testing/result_matchers.h"


namespace batchtest {


using vell::testing::IsOk;

inline std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline std::string S(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class BatchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    InstallDirectoryUserHooks();
    ASSERT_EQ(CreateDirectoryUser(U(P("boss")), U(P("Boss")), U(P("pw")), true, nullptr), 0);
    SetAdminName(U(P("boss")));
    SetBatchTrace(true);
  }
  void TearDown() override {
    SetBatchTrace(false);
    SetAdminName(nullptr);
    ResetPGs();
    ResetMailState();  // the routes a synchronisation added
    ReleaseAllUserProfiles();
    ClearRoutes();  // the route table the scripts filled
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }
  // Runs a batch-folder script (the administrator's): the reply lines it wrote, one per line.
  std::string Run(const std::string& script) {
    vell::testing::ConsoleCapture console;
    BatchSource source;
    source.script = script;
    const unsigned char label[] = "\x04" "test";
    ProcessBatchMessage(&source, label);
    std::string lines;
    std::istringstream all(console.Text());
    for (std::string line; std::getline(all, line);) {
      if (!line.empty() && line.back() == '\r') lines += line.substr(0, line.size() - 1) + "\n";
    }
    return lines;
  }
  // Lines typed at a terminal (each under 100 characters): what the run wrote back, the
  // prompts and the echoed lines taken out, line ends as "\n".
  static std::string Typed(const std::vector<std::string>& lines) {
    std::string keys;
    for (const std::string& l : lines) keys += l + "\r";
    vell::testing::ScriptTerminal t(keys + "QUIT\r");
    SetCLUITerminal(&t);
    (void)RunBatchTerminal(BatchTerminalHooks{});
    SetCLUITerminal(nullptr);
    std::string out = t.written;
    std::vector<std::string> all = lines;
    all.push_back("QUIT");
    for (const std::string& l : all) {
      const size_t at = out.find("> " + l + "\n");
      if (at != std::string::npos) out.erase(at, l.size() + 3);
    }
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
    return out;
  }
  static std::string Profile(const std::string& userId, size_t at, size_t field) {
    CR found;
    if (FindDirectoryUser(U(P(userId)), &found) != 0) return "<no user>";
    UserProfile profile;
    if (UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize) != 0) return "<no profile>";
    unsigned char text[300] = {};
    profile.GetPStr(at, field, text);
    return S(text);
  }
  vell::testing::FidEnv env_;
};

}  // namespace batchtest
