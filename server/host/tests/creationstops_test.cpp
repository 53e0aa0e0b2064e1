// The server's start and the creation of its users on the fault seam, stopped after each of
// their changes to the disk, as a machine that keeps only what was synced and as a killed
// process that keeps all it wrote; then a new start on what is left: the post office opens,
// every user made before is there, the interrupted user is whole or absent, and making it
// again succeeds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/service/login.h"
#include "server/service/selfregister.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/userprofile.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::IsOk;
using vell::testing::MemFiles;

const unsigned char kLast[] = "\x07" "Example";
const unsigned char kSecret[] = "\x06" "s3cret";

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The server as far as its users go: the post office, the directory and the login's hooks.
int32_t Start() {
  if (InitOFT(4) != 0) return -1;
  const KLErr started = StartPostOffice();
  if (!started.ok()) return started.code();
  const int32_t e = OpenServerDirectory();
  if (e == 0) InstallDirectoryUserHooks();
  return e;
}

// The end of the server: what a stopped disk keeps is decided by the file system below.
void Stop() {
  ServerLoginSettings().selfRegistration = false;
  SetLoginAccountHooks(nullptr);
  ResetPGs();
  CloseServerDirectory();
  (void)StopPostOffice(0);
  FreeOFT();
}

const std::string kAdministrator = "boss";

// The administrator as deskserver's start makes it: found, or made when missing.
int32_t EnsureAdministrator() {
  CR found;
  const int32_t e = FindDirectoryUser(U(P(kAdministrator)), &found);
  if (e != kSrvErrNoSuchUser) return e;
  return CreateDirectoryUser(U(P(kAdministrator)), kLast, kSecret, true, nullptr);
}

// "" when the user is in the directory with a readable profile in its home.
std::string Whole(const std::string& userId) {
  CR found;
  if (const int32_t e = FindDirectoryUser(U(P(userId)), &found); e != 0) return userId + " not found: " + std::to_string(e);
  UserProfile profile;
  const int32_t e = UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize);
  if (e != 0) return userId + "'s profile does not read: " + std::to_string(e);
  return "";
}

int32_t Register(const std::string& id) {
  std::vector<uint8_t> r(532, 0);
  r[QVPSelfRegisterRequest::kUserId] = static_cast<uint8_t>(id.size());
  std::copy(id.begin(), id.end(), r.begin() + QVPSelfRegisterRequest::kUserId + 1);
  r[QVPSelfRegisterRequest::kPassword] = 5;
  std::copy_n("pass1", 5, r.begin() + QVPSelfRegisterRequest::kPassword + 1);
  r[QVPSelfRegisterRequest::kLastName] = 8;
  std::copy_n("Newcomer", 8, r.begin() + QVPSelfRegisterRequest::kLastName + 1);
  std::vector<uint8_t> reply(532, 0);
  Session session;
  ServerLoginSettings().selfRegistration = true;
  return SelfRegister(&session, r.data(), static_cast<int32_t>(r.size()), reply.data());
}

// Runs `work` on a copy of `base` (or an empty disk) stopped after its nth change, for every n
// until the work runs through, as a machine and as a killed process; then starts again on
// what is left and runs `check`, which answers what is wrong ("" when nothing).
struct Stops {
  std::function<void()> work;
  std::function<std::string()> check;
};

void EveryStop(MemFiles* base, const Stops& stops) {
  for (const bool machine : {true, false}) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE("stopped after change " + std::to_string(n) + (machine ? ", machine" : ", process killed"));
      MemFiles mem;
      if (base != nullptr) mem.CopyFrom(*base);
      FaultFiles fault(mem);
      vell::platform::UseFileSystem(&fault);
      fault.StopAfterChanges(n);
      stops.work();
      const bool stopped = fault.Stopped();
      Stop();
      if (machine) mem.Crash();
      else mem.Kill();
      vell::platform::UseFileSystem(&mem);
      const int32_t started = Start();
      EXPECT_EQ(started, 0) << "the next start fails";
      if (started == 0) {
        EXPECT_EQ(stops.check(), "");
      }
      Stop();
      mem.Kill();
      vell::platform::UseFileSystem(nullptr);
      if (!stopped) break;
    }
  }
}

class CreationStops : public ::testing::Test {
 protected:
  void SetUp() override { env_.console().Clear(); }
  // A post office whose first start ran through, with the administrator and `users`.
  void MakeBase(const std::vector<std::string>& users) {
    vell::platform::UseFileSystem(&base_);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(EnsureAdministrator(), 0);
    for (const std::string& u : users) ASSERT_EQ(CreateDirectoryUser(U(P(u)), kLast, kSecret, true, nullptr), 0);
    Stop();
    base_.Kill();
    vell::platform::UseFileSystem(nullptr);
  }
  vell::testing::FidEnv env_;
  MemFiles base_;
};

TEST_F(CreationStops, AFirstStartStoppedAnywhereStartsAgainWithItsAdministrator) {
  EveryStop(nullptr, {[] {
                        if (Start() == 0) (void)EnsureAdministrator();
                      },
                      [] {
                        const int32_t e = EnsureAdministrator();
                        if (e != 0) return "the administrator cannot be made: " + std::to_string(e);
                        return Whole(kAdministrator);
                      }});
}

TEST_F(CreationStops, AUserMadeByTheAdministratorIsWholeOrAbsent) {
  MakeBase({"keeper"});
  EveryStop(&base_, {[] {
                       if (Start() == 0) (void)CreateDirectoryUser(U(P("newbie")), kLast, kSecret, true, nullptr);
                     },
                     [] {
                       std::string problem = Whole("keeper");
                       if (!problem.empty()) return problem;
                       CR found;
                       if (FindDirectoryUser(U(P("newbie")), &found) == 0) return Whole("newbie");
                       const int32_t e = CreateDirectoryUser(U(P("newbie")), kLast, kSecret, true, nullptr);
                       if (e != 0) return "making the user again answers " + std::to_string(e);
                       return Whole("newbie");
                     }});
}

// The administration's ADD line makes a user the same way: stopped anywhere, the user is
// whole or absent, and the line run again makes it.
TEST_F(CreationStops, AUserAddedByABatchLineIsWholeOrAbsent) {
  MakeBase({"keeper"});
  auto add = [] {
    std::string output;
    return RunBatchCommand("ADD Network newbie New N Bie x s3cret \"1 Main St\" 555-0100 \"\"", &output, 300);
  };
  EveryStop(&base_, {[&] {
                       if (Start() == 0) (void)add();
                     },
                     [&] {
                       std::string problem = Whole("keeper");
                       if (!problem.empty()) return problem;
                       CR found;
                       if (FindDirectoryUser(U(P("newbie")), &found) == 0) return Whole("newbie");
                       const int32_t e = add();
                       if (e != 0) return "adding the user again answers " + std::to_string(e);
                       return Whole("newbie");
                     }});
}

TEST_F(CreationStops, ASelfRegistrationIsWholeOrAbsentAndCanBeDoneAgain) {
  MakeBase({"keeper"});
  EveryStop(&base_, {[] {
                       if (Start() == 0) (void)Register("newbie");
                     },
                     [] {
                       std::string problem = Whole("keeper");
                       if (!problem.empty()) return problem;
                       CR found;
                       if (FindDirectoryUser(U(P("newbie")), &found) == 0) return Whole("newbie");
                       const int32_t e = Register("newbie");
                       if (e != 0) return "registering again answers " + std::to_string(e);
                       return Whole("newbie");
                     }});
}

}  // namespace
