// deskserver killed (SIGKILL) right after each change it makes to its post office, during its
// first start, a self-registration and the creation of a folder and a message: the next start
// opens with every user it had, every listed object opens, and the interrupted work can be
// done again. The kill comes from testing/killshim (LD_PRELOAD), which counts the program's
// writes, length sets, syncs, creates, renames, links and deletes of files and folders under
// the post office.
//
// Every point is tried when VELL_KILL_EVERY is 1; by default every 20th (with the first and the
// last), which keeps the run short. Each sweep prints its count of points and of bad ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

constexpr char kIni[] = "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\nSELFREGISTER=1\r\n";
constexpr uint16_t kFolderType = 2;
constexpr uint16_t kMessageType = 4;

unsigned Every() {
  const char* e = std::getenv("VELL_KILL_EVERY");
  const long n = e != nullptr ? std::strtol(e, nullptr, 10) : 20;
  return n >= 1 ? static_cast<unsigned>(n) : 20u;
}

std::vector<std::string> ShimEnv(const std::string& data, unsigned long at, bool armOnAccept,
                                 const std::string& report) {
  std::string asan = "verify_asan_link_order=0";
  if (const char* a = std::getenv("ASAN_OPTIONS"); a != nullptr && a[0] != 0) asan = std::string(a) + ":" + asan;
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KILLSHIM_PATH, "VELL_KILL_UNDER=" + data + "/PostOffice",
                                  "VELL_KILL_AT=" + std::to_string(at), "VELL_KILL_REPORT=" + report,
                                  "ASAN_OPTIONS=" + asan};
  if (armOnAccept) env.push_back("VELL_KILL_ARM=accept");
  return env;
}

// The largest count the shim reported (programs the server starts report their own).
unsigned long ReadCount(const std::string& path) {
  std::ifstream f(path);
  unsigned long most = 0;
  for (unsigned long n = 0; f >> n;) most = std::max(most, n);
  return most;
}

std::vector<uint8_t> Registration(const std::string& id, const std::string& password) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  auto put = [&](int32_t at, const std::string& s) {
    r[static_cast<size_t>(at)] = static_cast<uint8_t>(s.size());
    std::memcpy(&r[static_cast<size_t>(at) + 1], s.data(), s.size());
  };
  put(QVPSelfRegisterRequest::kUserId, id);
  put(QVPSelfRegisterRequest::kPassword, password);
  put(QVPSelfRegisterRequest::kLastName, "Newcomer");
  return r;
}

int Register(Client& c, const std::string& id, const std::string& password) {
  if (!c.TrySend(50, Registration(id, password))) return -1;
  const auto reply = c.Await(50, 10);
  return reply.empty() ? -1 : QVPRec16(reply.data(), QVPReply::kResult);
}

int LogInAs(uint16_t port, const std::string& user, const std::string& password) {
  Client c(port);
  if (!c.ok) return -1;
  const int r = LogIn(c, user, password);
  if (r == 0) {
    (void)c.TrySend(kQVPLogout, {});
    (void)c.Await(kQVPLogout, 5);
  }
  return r;
}

std::vector<uint8_t> CreateRequest(uint16_t type, const std::string& name) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, type);
  r[QVPCreateRequest::kName] = static_cast<uint8_t>(name.size());
  std::memcpy(&r[QVPCreateRequest::kName + 1], name.data(), name.size());
  (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 7);
  (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, 0);  // the mailbox
  return r;
}

int Create(Client& c, uint16_t type, const std::string& name) {
  if (!c.TrySend(13, CreateRequest(type, name))) return -1;
  const auto reply = c.Await(13, 10);
  return reply.empty() ? -1 : QVPRec16(reply.data(), QVPCreateReply::kResult);
}

// Opens item `index` of `container`: the result word and the new object's number.
int Open(Client& c, uint16_t container, uint16_t index, uint16_t* number) {
  if (!c.TrySend(7, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 1))) return -1;
  const auto reply = c.Await(7, 10);
  if (reply.empty()) return -1;
  *number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  return QVPRec16(reply.data(), QVPReply::kResult);
}

// Logs in as the administrator, opens the mailbox and every item listed in it: "" when all
// open, else what failed.
std::string MailboxOpens(uint16_t port) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  uint16_t desk = 0, box = 0;
  if (Open(c, 0, 0, &desk) != 0) return "the desktop does not open";
  (void)StreamOf(c, desk);
  if (Open(c, desk, 0, &box) != 0) return "the mailbox does not open";
  std::vector<uint16_t> indexes;
  for (auto& m : StreamOf(c, box)) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList) indexes.push_back(QVPRec16(m.data(), QVPObjectData::kIndex));
  }
  for (uint16_t i : indexes) {
    uint16_t item = 0;
    const int r = Open(c, box, i, &item);
    if (r != 0) return "mailbox item " + std::to_string(i) + " does not open (" + std::to_string(r) + ")";
    (void)StreamOf(c, item);
    (void)c.TrySend(12, std::vector<uint8_t>{static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(item)});
    (void)c.Await(12, 5);
  }
  return "";
}

// A data folder whose server has made its post office and administrator and stopped.
void FirstStart(TempDataFolder& data, TempDataFolder& out) {
  ASSERT_TRUE(data.WriteFile("deskserver.INI", kIni));
  Server first(data.path(), out.path() + "/base", {"--port", std::to_string(FreePort()), "--admin-password", kPassword});
  ASSERT_TRUE(first.WaitListening()) << first.Errors();
  ASSERT_EQ(first.Stop(), 0);
}

// One sweep: for every chosen point N, a copy of `base` (or an empty data folder) is served by a
// server killed after its Nth change (counted from its start, or from its first connection with
// `armOnAccept`) while `act` runs against it; then `check` runs against a server started anew
// and answers what is wrong ("" when nothing). Fails the test for every bad point.
struct Sweep {
  const char* name;
  bool armOnAccept;
  std::function<void(uint16_t port)> act;
  std::function<std::string(uint16_t port)> check;
};

void RunSweep(const Sweep& sweep, const std::string& base) {
  TempDataFolder scratch;
  auto serve = [&](const std::string& data, unsigned long at, const std::string& tag, bool* killed) {
    const uint16_t port = FreePort();
    Server s(data, scratch.path() + "/" + tag, {"--port", std::to_string(port), "--admin-password", kPassword},
             ShimEnv(data, at, sweep.armOnAccept, scratch.path() + "/count"));
    if (s.WaitListening()) {
      sweep.act(port);
      (void)s.Stop();
    }
    (void)s.Wait();
    *killed = s.endSignal == SIGKILL;
  };
  auto fresh = [&](TempDataFolder& work) {
    if (base.empty()) {
      ASSERT_TRUE(work.WriteFile("deskserver.INI", kIni));
    } else {
      std::filesystem::copy(base, work.path(), std::filesystem::copy_options::recursive |
                                                   std::filesystem::copy_options::overwrite_existing);
    }
  };
  // A run without a kill counts the points.
  unsigned long total = 0;
  {
    TempDataFolder work;
    fresh(work);
    bool killed = false;
    serve(work.path(), 0, "count-run", &killed);
    ASSERT_FALSE(killed);
    total = ReadCount(scratch.path() + "/count");
    ASSERT_GT(total, 0u) << "nothing was counted";
  }
  unsigned tried = 0, killed = 0, bad = 0;
  const unsigned every = Every();
  for (unsigned long n = 1; n <= total; ++n) {
    if (n % every != 1 % every && n != total) continue;
    ++tried;
    TempDataFolder work;
    fresh(work);
    bool stopped = false;
    serve(work.path(), n, "killed", &stopped);
    if (!stopped) continue;  // the run took another road and ended before point n
    ++killed;
    const uint16_t port = FreePort();
    Server again(work.path(), scratch.path() + "/again", {"--port", std::to_string(port), "--admin-password", kPassword});
    std::string problem;
    if (!again.WaitListening()) {
      problem = "the next start fails: " + again.Errors();
    } else {
      problem = sweep.check(port);
      (void)again.Stop();
    }
    if (!problem.empty()) {
      ++bad;
      ADD_FAILURE() << sweep.name << ": killed after change " << n << " of " << total << ": " << problem;
    }
  }
  std::printf("%s: %lu kill points, %u tried, %u killed there, %u bad\n", sweep.name, total, tried, killed, bad);
  EXPECT_GT(killed, tried / 2) << "most runs were not killed at their point";
}

TEST(KillPoints, FirstStart) {
  Sweep sweep{"first start", false, [](uint16_t) {},
              [](uint16_t port) -> std::string {
                if (LogInAs(port, kAdmin, kPassword) != 0) return "the administrator cannot log in";
                return MailboxOpens(port);
              }};
  RunSweep(sweep, "");
}

TEST(KillPoints, SelfRegistration) {
  TempDataFolder base, out;
  FirstStart(base, out);
  {
    const uint16_t port = FreePort();
    Server s(base.path(), out.path() + "/keep", {"--port", std::to_string(port)});
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    Client c(port);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(Register(c, "keeper", "keep1"), 0);
    ASSERT_EQ(s.Stop(), 0);
  }
  Sweep sweep{"self-registration", true,
              [](uint16_t port) {
                Client c(port);
                if (c.ok) (void)Register(c, "newbie", "pw1");
              },
              [](uint16_t port) -> std::string {
                if (LogInAs(port, kAdmin, kPassword) != 0) return "the administrator cannot log in";
                if (LogInAs(port, "keeper", "keep1") != 0) return "a user made before cannot log in";
                if (LogInAs(port, "newbie", "pw1") == 0) return "";
                Client c(port);
                const int again = c.ok ? Register(c, "newbie", "pw1") : -1;
                if (again != 0) return "registering again answers " + std::to_string(again);
                if (LogInAs(port, "newbie", "pw1") != 0) return "the user registered again cannot log in";
                return "";
              }};
  RunSweep(sweep, base.path());
}

TEST(KillPoints, FolderAndMessage) {
  TempDataFolder base, out;
  FirstStart(base, out);
  Sweep sweep{"folder and message", true,
              [](uint16_t port) {
                Client c(port);
                if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return;
                if (Create(c, kFolderType, "Projects") != 0) return;
                (void)Create(c, kMessageType, "");
              },
              [](uint16_t port) -> std::string {
                std::string problem = MailboxOpens(port);
                if (!problem.empty()) return problem;
                Client c(port);
                if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
                if (const int r = Create(c, kFolderType, "Again"); r != 0) return "a folder cannot be made: " + std::to_string(r);
                if (const int r = Create(c, kMessageType, ""); r != 0) return "a message cannot be made: " + std::to_string(r);
                return MailboxOpens(port);
              }};
  RunSweep(sweep, base.path());
}

}  // namespace
