// deskserver killed (SIGKILL) right after each change it makes to its post office, during its
// first start, a self-registration, the creation of a folder and a message, and an upload: the
// next start opens with every user it had, every listed object opens, and the interrupted work
// can be done again. The kill comes from testing/killshim (LD_PRELOAD), which counts the program's
// writes, length sets, syncs, creates, renames, links and deletes of files and folders under
// the post office.
//
// After the restart the post office's own audit (the trash collection an administrator asks for
// with request 53) must find nothing to repair.
//
// Every point is tried when VELL_KILL_EVERY is 1 (the full sweep, see docs/building.md), every Nth
// when it is N; by default about six points of each sweep (and its last), starting at an offset
// that moves on every hour (VELL_KILL_OFFSET fixes it), so runs of CI together cover every
// point while each stays short. Each sweep prints its count of points, its step, its offset
// and its bad points.
//
// The soak (SoakWithKills) kills the server at random moments instead, again and again on one
// post office under a mixed load, and checks after every restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/deskserver/tests/mixed_load.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

// DEBUG=1: the log file (outside the post office, so its writes are not counted), which the
// audit check reads.
constexpr char kIni[] = "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\nSELFREGISTER=1\r\nDEBUG=1\r\n";
constexpr uint16_t kFolderType = 2;
constexpr uint16_t kMessageType = 4;

constexpr unsigned long kPointsPerSweep = 6;

// The step between the points tried among `total`: VELL_KILL_EVERY, else one that tries about
// kPointsPerSweep of them.
unsigned Every(unsigned long total) {
  if (const char* e = std::getenv("VELL_KILL_EVERY"); e != nullptr && std::strtol(e, nullptr, 10) >= 1) {
    return static_cast<unsigned>(std::strtol(e, nullptr, 10));
  }
  return static_cast<unsigned>(std::max(1ul, (total + kPointsPerSweep - 1) / kPointsPerSweep));
}

// The first point tried, below Every(): VELL_KILL_OFFSET, else the hours since 1970.
unsigned Offset(unsigned every) {
  if (const char* o = std::getenv("VELL_KILL_OFFSET"); o != nullptr && o[0] != 0) {
    return static_cast<unsigned>(std::strtoul(o, nullptr, 10) % every);
  }
  return static_cast<unsigned>((std::time(nullptr) / 3600) % every);
}

// `under`: the file or folder of the data folder whose changes count.
std::vector<std::string> ShimEnv(const std::string& data, unsigned long at, bool armOnAccept,
                                 const std::string& report, const std::string& under = "/PostOffice") {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KILLSHIM_PATH, "VELL_KILL_UNDER=" + data + under,
                                  "VELL_KILL_AT=" + std::to_string(at), "VELL_KILL_REPORT=" + report,
                                  vell::testing::ShimAsanOptions()};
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

// Uploads a file of both forks into the administrator's desktop and downloads it: "" when it
// comes back whole, else what failed.
std::string UploadAndDownload(uint16_t port) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  uint16_t desk = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return "the desktop does not open";
  std::string data(1300, '\0'), rsrc(700, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < rsrc.size(); ++i) rsrc[i] = static_cast<char>('A' + i % 26);
  return UploadAndFetch(c, desk, "report.txt", data, rsrc);
}

constexpr uint16_t kSpecialFolder = 1;  // an open's container: the user's special folder of that kind
constexpr uint16_t kCalendarKind = 21;

// Opens `user`'s calendar on `c`, logged in: its object number, 0 when it does not open.
uint16_t OpenCalendar(Client& c) {
  if (!c.TrySend(7, OpenRequest(kSpecialFolder, kCalendarKind, 3))) return 0;
  const auto opened = c.Await(7, 10);
  if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return 0;
  const uint16_t calendar = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, calendar);
  return calendar;
}

// The administrator's event (form 161) in his calendar: made and addressed to bob when `make`,
// else the first item there; titled `subject` and closed, which sends the change to bob.
// "" when every step was answered, else what failed.
std::string EditEvent(uint16_t port, bool make, const std::string& subject) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  const uint16_t calendar = OpenCalendar(c);
  if (calendar == 0) return "the administrator's calendar does not open";
  uint16_t index = 0;
  if (make) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPCreateRequest::kType, 12);
    (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 5);
    (void)QVPSet16(r.data(), QVPCreateRequest::kFormId, 161);
    (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, calendar);
    if (!c.TrySend(13, r)) return "the link is gone";
    const auto made = c.Await(13, 10);
    if (made.empty() || QVPRec16(made.data(), 0) != 0) return "no event made";
    index = QVPRec16(made.data(), 6);
  }
  uint16_t event = 0;
  if (OpenItem(c, calendar, index, &event) != 0) return "the event does not open";
  (void)StreamOf(c, event);
  if (make && AddressTo(c, event, "bobson") != 0) return "bob cannot be named";
  std::vector<uint8_t> title(kQVPRecordSize, 0);
  (void)QVPSet16(title.data(), 0, event);
  (void)QVPSet16(title.data(), 2, 9);
  PutPStr(&title, 6, subject);
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), QVPCloseRequest::kObject, event);
  if (!c.TrySend(9, title) || !c.TrySend(12, close) || c.Await(12, 10).empty()) return "the event's close is not answered";
  return "";
}

// The events bob's calendar lists (its items come as record streams with their form fields):
// how many name `subject`, -1 when the calendar does not open.
int BobsEventsTitled(uint16_t port, const std::string& subject) {
  Client c(port);
  if (!c.ok || LogIn(c, "bob", "pw-bob") != 0) return -1;
  if (!c.TrySend(7, OpenRequest(kSpecialFolder, kCalendarKind, 3))) return -1;
  const auto opened = c.Await(7, 10);
  if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return -1;
  int n = 0;
  const std::string titled = static_cast<char>(subject.size()) + subject;
  for (const auto& m : StreamOf(c, QVPRec16(opened.data(), QVPOpenReply::kObjectNumber)))
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataListStream &&
        std::string(m.begin(), m.end()).find(titled) != std::string::npos)
      ++n;
  return n;
}

// A user whose making a kill may have cut short: "" when `user` logs in, or when `make` (""
// on success) makes it again and it then logs in; else what failed.
std::string LogsInOrIsMadeAgain(uint16_t port, const std::string& user, const std::string& password,
                                const std::function<std::string()>& make) {
  if (LogInAs(port, user, password) == 0) return "";
  const std::string problem = make();
  if (!problem.empty()) return "making the user again: " + problem;
  if (LogInAs(port, user, password) != 0) return "the user made again cannot log in";
  return "";
}

// The rights of row 0 of the permission list of the administrator's conference "Hall" set to
// `rights` (field 29 of request 9), the list opened from his desktop and closed again. "" when
// every step was answered 0, else what failed. A row past the first answers `second` (the
// list has one row).
std::string SetHallRights(uint16_t port, uint32_t rights, std::string* second = nullptr) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  uint16_t desk = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return "the desktop does not open";
  const std::string named = std::string("\x04") + "Hall";
  int hall = -1;
  for (const auto& item : items)
    if (std::string(item.begin(), item.end()).find(named) != std::string::npos)
      hall = QVPRec16(item.data(), QVPObjectData::kIndex);
  if (hall < 0) return "the desktop lists no Hall";
  std::vector<uint8_t> open(kQVPRecordSize, 0);
  (void)QVPSet16(open.data(), QVPItemRequest::kContainer, desk);
  (void)QVPSet16(open.data(), QVPItemRequest::kIndex, static_cast<uint16_t>(hall));
  (void)QVPSet16(open.data(), 4, 6);
  if (!c.TrySend(kQVPOpenPermissions, open)) return "the link is gone";
  const auto opened = c.Await(kQVPOpenObject, 10);
  if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return "Hall's permissions do not open";
  const uint16_t list = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, list);
  auto set = [&](uint16_t row) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, list);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 29);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kIndex, row);
    (void)QVPSet32(r.data(), QVPUpdateRequest::kEntryValue, rights);
    return Ask(c, 9, r);
  };
  if (const int r = set(0); r != 0) return "the row's rights answer " + std::to_string(r);
  if (second != nullptr) *second = std::to_string(set(1));
  if (Ask(c, 12, ObjectRecord(list)) != 0) return "the list's close is not answered 0";
  return "";
}

// The administrator's own résumé (request 52, source 3), made at its first open, and closed.
// "" when it opens, else what failed.
std::string OpenOwnResume(uint16_t port) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPOpenPersonRequest::kSource, 3);
  (void)QVPSet16(r.data(), QVPOpenPersonRequest::kClientRef, 5);
  if (!c.TrySend(kQVPOpenPerson, r)) return "the link is gone";
  const auto opened = c.Await(kQVPOpenObject, 10);
  if (opened.empty()) return "the résumé's open is not answered";
  if (const int e = QVPRec16(opened.data(), QVPOpenReply::kResult); e != 0) return "the résumé's open answers " + std::to_string(e);
  const uint16_t resume = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, resume);
  if (Ask(c, 12, ObjectRecord(resume)) != 0) return "the résumé's close is not answered 0";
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
  // The file or folder (below the data folder) whose changes are the points.
  std::string under = "/PostOffice";
  // A check that also reads the data folder, in place of `check`.
  std::function<std::string(uint16_t port, const std::string& data)> checkIn = nullptr;
};

void RunSweep(const Sweep& sweep, const std::string& base) {
  TempDataFolder scratch;
  auto serve = [&](const std::string& data, unsigned long at, const std::string& tag, bool* killed) {
    const uint16_t port = FreePort();
    Server s(data, scratch.path() + "/" + tag, {"--port", std::to_string(port), "--admin-password", kPassword},
             ShimEnv(data, at, sweep.armOnAccept, scratch.path() + "/count", sweep.under));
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
  const unsigned every = Every(total);
  const unsigned offset = Offset(every);
  for (unsigned long n = 1; n <= total; ++n) {
    if ((n - 1) % every != offset && n != total) continue;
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
      problem = sweep.checkIn ? sweep.checkIn(port, work.path()) : sweep.check(port);
      if (problem.empty()) problem = AuditFindsNothing(port, work.path());
      (void)again.Stop();
    }
    if (!problem.empty()) {
      ++bad;
      ADD_FAILURE() << sweep.name << ": killed after change " << n << " of " << total << ": " << problem;
    }
  }
  std::printf("%s: %lu kill points, every %u from offset %u: %u tried, %u killed there, %u bad\n", sweep.name, total,
              every, offset, tried, killed, bad);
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

// The folder-id records of VOLUME.FID (a 32-byte header, then 64-byte "VDir" records: id at
// 4, parent id at 8, name at 16, flags at 48 with bit 0 "deleted").
struct FolderIdRecord {
  uint32_t id, parent;
  std::string name;
  bool deleted;
};
std::vector<FolderIdRecord> FolderIds(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  std::vector<FolderIdRecord> records;
  for (size_t at = 32; at + 64 <= bytes.size(); at += 64) {
    if (bytes.compare(at, 4, "VDir") != 0) continue;
    records.push_back({u32(at + 4), u32(at + 8), std::string(bytes.c_str() + at + 16), (u32(at + 48) & 1) != 0});
  }
  return records;
}

// A first start killed while the new directory is made leaves "TmpODir" beside "OrgDir", its
// folders named in VOLUME.FID. The next start removes it and says so; the ids of the removed
// folders go with it: after a clean stop and another start none of them is live (a removed
// folder's record stays in the file flagged deleted, a free record that no start loads, until
// the routine optimisation drops it).
TEST(KillPoints, AnUnfinishedNewDirectoryTakesItsFolderIdsWithIt) {
  TempDataFolder work;
  TempDataFolder scratch;
  const std::string po = work.path() + "/PostOffice";
  auto named = [&](bool live) {
    size_t n = 0;
    for (const FolderIdRecord& r : FolderIds(po + "/VOLUME.FID"))
      if (r.name == "TmpODir" && r.deleted != live) ++n;
    return n;
  };
  // The first point at which the kill leaves TmpODir on the disk and in the ids: points in steps.
  bool found = false;
  for (unsigned long at = 16; at <= 1600 && !found; at += 16) {
    std::filesystem::remove_all(work.path() + "/PostOffice");
    ASSERT_TRUE(work.WriteFile("deskserver.INI", kIni));
    const uint16_t port = FreePort();
    Server s(work.path(), scratch.path() + "/killed", {"--port", std::to_string(port), "--admin-password", kPassword},
             ShimEnv(work.path(), at, false, scratch.path() + "/count"));
    if (s.WaitListening()) (void)s.Stop();
    (void)s.Wait();
    found = s.endSignal == SIGKILL && std::filesystem::is_directory(po + "/TmpODir") && named(true) != 0;
  }
  ASSERT_TRUE(found) << "no kill left TmpODir named in the ids";
  for (int start = 0; start < 2; ++start) {
    const uint16_t port = FreePort();
    Server s(work.path(), scratch.path() + "/again" + std::to_string(start),
             {"--port", std::to_string(port), "--admin-password", kPassword});
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    EXPECT_EQ(LogInAs(port, kAdmin, kPassword), 0);
    EXPECT_EQ(s.Stop(), 0);
    if (start == 0) {
      EXPECT_NE(work.ReadFile("deskserver.LOG").find("OD: an unfinished new directory (TmpODir) was removed"),
                std::string::npos);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(po + "/TmpODir"));
  // No live record names TmpODir or hangs below a record that is gone.
  EXPECT_EQ(named(true), 0u);
  const std::vector<FolderIdRecord> records = FolderIds(po + "/VOLUME.FID");
  for (const FolderIdRecord& r : records) {
    if (r.deleted || r.parent == 0) continue;
    const bool parentLive = std::any_of(records.begin(), records.end(), [&](const FolderIdRecord& p) {
      return p.id == r.parent && !p.deleted;
    });
    const bool root = std::none_of(records.begin(), records.end(), [&](const FolderIdRecord& p) { return p.id == r.parent; });
    EXPECT_TRUE(parentLive || root) << r.name << " hangs below a removed folder";
  }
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
                return LogsInOrIsMadeAgain(port, "newbie", "pw1", [&] {
                  Client c(port);
                  const int again = c.ok ? Register(c, "newbie", "pw1") : -1;
                  return again == 0 ? std::string() : "registering again answers " + std::to_string(again);
                });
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

// Admin > New User: killed anywhere while the form makes the user, the user can log in
// afterwards or can be made again with the same form.
TEST(KillPoints, NewUserForm) {
  TempDataFolder base, out;
  FirstStart(base, out);
  {
    // Unbroken, the form makes a user who logs in.
    TempDataFolder copy;
    std::filesystem::copy(base.path(), copy.path(), std::filesystem::copy_options::recursive |
                                                       std::filesystem::copy_options::overwrite_existing);
    const uint16_t port = FreePort();
    Server s(copy.path(), out.path() + "/plain", {"--port", std::to_string(port)});
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    EXPECT_EQ(NewUserByForm(port, "newman", "pw1"), "");
    EXPECT_EQ(LogInAs(port, "newman", "pw1"), 0);
    ASSERT_EQ(s.Stop(), 0);
  }
  Sweep sweep{"new user form", true, [](uint16_t port) { (void)NewUserByForm(port, "newman", "pw1"); },
              [](uint16_t port) -> std::string {
                const std::string problem = MailboxOpens(port);
                if (!problem.empty()) return problem;
                return LogsInOrIsMadeAgain(port, "newman", "pw1", [&] { return NewUserByForm(port, "newman", "pw1"); });
              }};
  RunSweep(sweep, base.path());
}

// An event bob has in his calendar is changed by its owner: killed anywhere while the change
// is saved and bob's copy rewritten, bob still has one copy (under either title), and a next
// change reaches him.
TEST(KillPoints, CalendarRewrite) {
  TempDataFolder base, out;
  FirstStart(base, out);
  {
    // bob, allowed a calendar (his form's fields 1261, 1232 and 1211, at the terminal), has
    // the administrator's event "Review" in it.
    const uint16_t terminal = FreePort();
    ASSERT_TRUE(base.WriteFile("deskserver.INI", std::string(kIni) + "TCPCLUIPORT=" + std::to_string(terminal) + "\r\n"));
    const uint16_t port = FreePort();
    Server s(base.path(), out.path() + "/calendar", {"--port", std::to_string(port)});
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    ASSERT_EQ(RegisterUser(port, "bob"), 0);
    {
      Terminal t(terminal);
      ASSERT_TRUE(t.ok);
      (void)t.Until("Password: ");
      t.Type(std::string(kPassword) + "\r\n");
      (void)t.Until("> ");
      t.Type("PUT User bob 1261 6 1 1232 6 1 1211 6 1\r\n");
      EXPECT_EQ(t.Until("> ").find("rror"), std::string::npos);
    }
    ASSERT_EQ(BobsEventsTitled(port, "Review"), 0);  // his calendar, made before the event
    ASSERT_EQ(EditEvent(port, true, "Review"), "");
    ASSERT_TRUE(Until([&] { return BobsEventsTitled(port, "Review") == 1; }));
    ASSERT_EQ(s.Stop(), 0);
    ASSERT_TRUE(base.WriteFile("deskserver.INI", kIni));
  }
  Sweep sweep{"calendar rewrite", true, [](uint16_t port) { (void)EditEvent(port, false, "Review moved"); },
              [](uint16_t port) -> std::string {
                std::string problem = MailboxOpens(port);
                if (!problem.empty()) return problem;
                const int old = BobsEventsTitled(port, "Review"), moved = BobsEventsTitled(port, "Review moved");
                if (old + moved != 1)
                  return "bob's calendar holds " + std::to_string(old) + " old and " + std::to_string(moved) + " new copies";
                problem = EditEvent(port, false, "Review again");
                if (!problem.empty()) return "changing it again: " + problem;
                if (!Until([&] { return BobsEventsTitled(port, "Review again") == 1; }))
                  return "the next change does not reach bob";
                return "";
              }};
  RunSweep(sweep, base.path());
}

// A permission row's rights changed (field 29 of request 9 on a conference's permission list):
// killed anywhere while the list is written, the list opens with its one row, which takes a
// change again.
TEST(KillPoints, PermissionRights) {
  TempDataFolder base, out;
  FirstStart(base, out);
  {
    // The administrator's conference "Hall", bob a reader of it (at the terminal).
    const uint16_t terminal = FreePort();
    ASSERT_TRUE(base.WriteFile("deskserver.INI", std::string(kIni) + "TCPCLUIPORT=" + std::to_string(terminal) + "\r\n"));
    const uint16_t port = FreePort();
    Server s(base.path(), out.path() + "/hall", {"--port", std::to_string(port)});
    ASSERT_TRUE(s.WaitListening()) << s.Errors();
    ASSERT_EQ(RegisterUser(port, "bob"), 0);
    {
      Terminal t(terminal);
      ASSERT_TRUE(t.ok);
      (void)t.Until("Password: ");
      t.Type(std::string(kPassword) + "\r\n");
      (void)t.Until("> ");
      for (const char* line : {"NEW \"\" Hall \"\" Conference 0 0 0\r\n", "PUT Hall: 29 0 bob 87552\r\n"}) {
        t.Type(line);
        EXPECT_EQ(t.Until("> ").find("rror"), std::string::npos) << line;
      }
    }
    std::string second;
    ASSERT_EQ(SetHallRights(port, 87552, &second), "");
    ASSERT_EQ(second, "1020") << "the list has one row";
    ASSERT_EQ(s.Stop(), 0);
    ASSERT_TRUE(base.WriteFile("deskserver.INI", kIni));
  }
  Sweep sweep{"permission rights", true, [](uint16_t port) { (void)SetHallRights(port, 122624); },
              [](uint16_t port) -> std::string {
                std::string problem = MailboxOpens(port);
                if (!problem.empty()) return problem;
                std::string second;
                problem = SetHallRights(port, 122624, &second);
                if (!problem.empty()) return problem;
                return second == "1020" ? "" : "a second row answers " + second;
              }};
  RunSweep(sweep, base.path());
}

// The administrator's own résumé, made at its first open: killed anywhere while it is made, it
// opens afterwards.
TEST(KillPoints, OwnResume) {
  TempDataFolder base, out;
  FirstStart(base, out);
  Sweep sweep{"own résumé", true, [](uint16_t port) { (void)OpenOwnResume(port); },
              [](uint16_t port) -> std::string {
                std::string problem = MailboxOpens(port);
                if (!problem.empty()) return problem;
                problem = OpenOwnResume(port);
                return problem.empty() ? OpenOwnResume(port) : problem;
              }};
  RunSweep(sweep, base.path());
}

TEST(KillPoints, Upload) {
  TempDataFolder base, out;
  FirstStart(base, out);
  Sweep sweep{"upload", true, [](uint16_t port) { (void)UploadAndDownload(port); },
              [](uint16_t port) -> std::string {
                std::string problem = MailboxOpens(port);
                return problem.empty() ? UploadAndDownload(port) : problem;
              }};
  RunSweep(sweep, base.path());
}

}  // namespace

namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != 0 ? std::strtoul(text, nullptr, 10) : fallback;
}

}  // namespace

// The soak: one post office served again and again under the mixed load (logins, listings,
// folders, edits, uploads and sends by several users), each server killed (SIGKILL) at a random
// moment; after each restart every acknowledged change is there, every mailbox item opens, the
// audit finds nothing, and the descriptors of the servers, taken just before each kill, stay
// flat. Four short rounds by default; for the long soak VELL_SOAK_SECONDS is its length,
// VELL_SOAK_KILL_MS the longest time to a kill (VELL_SOAK_KILL_MIN_MS the shortest),
// VELL_SOAK_CLIENTS the users, VELL_SOAK_PAUSE_MS a client's rest between its cycles and
// VELL_SOAK_REPORT_S how often the memory and descriptors are printed (JSON lines);
// VELL_SOAK_SEED repeats a run.
// ---- The mail queue's journal written anew without its finished items ----

constexpr char kJournalIni[] = "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\nSELFREGISTER=1\r\nDEBUG=1\r\n"
                               "[Debug]\r\nMTAJournalKB=1\r\n";
constexpr char kJournalCopy[] = "/PostOffice/Server/MTAJrnl.NEW";
constexpr uint16_t kDelayRelative = 0x0002;
constexpr uint32_t kHour = 3600;
constexpr int kDelayed = 2;

// The subjects of the items in `user`'s mailbox (password "pw-" + user); empty when it does
// not list.
std::vector<std::string> MailboxSubjects(uint16_t port, const std::string& user) {
  Client c(port);
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  if (!c.ok || LogIn(c, user, "pw-" + user) != 0 || OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items) ||
      OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items))
    return {};
  std::vector<std::string> subjects;
  for (const auto& item : items) subjects.push_back(PStrAt(item, QVPItemData::kSubject));
  return subjects;
}

// The items the journal of data folder `data` holds queued for an hour or more after their
// submission (its records read as stored: a 16-byte header, then kind, length, serial, the
// payload and a check word, little-endian; Submit 1 with its wake time at 52 and submission
// time at 44, Withdraw 3 and Done 5 end an item).
size_t DelayedInJournal(const std::string& data) {
  std::ifstream f(data + "/PostOffice/Server/MTAJrnl", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  std::set<uint32_t> delayed;
  for (size_t at = 16; at + 12 <= bytes.size();) {
    const uint32_t kind = u(at, 2), length = u(at + 2, 2), serial = u(at + 4, 4);
    if (at + 12 + length > bytes.size()) break;
    if (kind == 1 && length >= 56 && u(at + 8 + 52, 4) >= u(at + 8 + 44, 4) + kHour) delayed.insert(serial);
    if (kind == 3 || kind == 5) delayed.erase(serial);
    at += 12 + length;
  }
  return delayed.size();
}

// Logs in as the administrator and opens his mailbox: "" or what failed.
std::string AdminMailbox(Client& c, uint16_t* box) {
  uint16_t desk = 0;
  std::vector<std::vector<uint8_t>> items;
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items) || OpenItem(c, desk, 0, box) != 0 ||
      !ListAll(c, *box, &items))
    return "the administrator's mailbox does not open";
  return "";
}

// A post office whose journal holds finished items ("done 0-2", delivered to cyd) and two
// sends delayed by two hours ("later 0-1"), stopped.
void JournalBase(TempDataFolder& base, TempDataFolder& out) {
  FirstStart(base, out);
  ASSERT_TRUE(base.WriteFile("deskserver.INI", kJournalIni));
  const uint16_t port = FreePort();
  Server s(base.path(), out.path() + "/journal", {"--port", std::to_string(port)});
  ASSERT_TRUE(s.WaitListening()) << s.Errors();
  ASSERT_EQ(RegisterUser(port, "cyd"), 0);
  Client c(port);
  uint16_t box = 0;
  ASSERT_EQ(AdminMailbox(c, &box), "");
  for (int i = 0; i < kDelayed; ++i)
    ASSERT_EQ(SendFromMailbox(c, box, "cydson", "later " + std::to_string(i), "held", kDelayRelative, 2 * kHour), "");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SendFromMailbox(c, box, "cydson", "done " + std::to_string(i), "sent"), "");
  ASSERT_TRUE(Until([&] { return MailboxSubjects(port, "cyd").size() == 3; })) << "the three sends are not delivered";
  ASSERT_EQ(s.Stop(), 0);
  ASSERT_EQ(DelayedInJournal(base.path()), size_t{kDelayed});
}

// After a restart: every subject of `sent` (and done 0-2) in cyd's mailbox exactly once, no
// subject twice, none of the delayed ones, and both delayed sends still queued in the journal.
std::string JournalKeptItsItems(uint16_t port, const std::string& data, const std::vector<std::string>& sent) {
  std::vector<std::string> want = {"done 0", "done 1", "done 2"};
  want.insert(want.end(), sent.begin(), sent.end());
  std::map<std::string, int> got;
  const bool all = Until([&] {
    got.clear();
    for (const std::string& subject : MailboxSubjects(port, "cyd")) ++got[subject];
    return std::all_of(want.begin(), want.end(), [&](const std::string& w) { return got[w] >= 1; });
  });
  std::string problem;
  for (const std::string& w : want)
    if (got[w] == 0) problem += " " + w + " lost;";
  for (const auto& [subject, n] : got)
    if (n > 1) problem += " " + subject + " filed " + std::to_string(n) + " times;";
  if (got.count("later 0") != 0 || got.count("later 1") != 0) problem += " a delayed send went early;";
  if (const size_t n = DelayedInJournal(data); n != kDelayed) problem += " " + std::to_string(n) + " delayed sends queued;";
  return all && problem.empty() ? "" : "cyd's mailbox:" + problem;
}

// The start writes the journal anew with only its queued items: killed at each step of that
// (the copy made, written, synced, put in place), the next start has lost and doubled nothing.
TEST(KillPoints, JournalCutBackAtStart) {
  TempDataFolder base, out;
  JournalBase(base, out);
  if (HasFatalFailure()) return;
  Sweep sweep{"journal cut-back at start", false, [](uint16_t) {}, nullptr, kJournalCopy,
              [](uint16_t port, const std::string& data) { return JournalKeptItsItems(port, data, {}); }};
  RunSweep(sweep, base.path());
}

// The running server writes the journal anew once it has grown past its finished items (here
// from 1 KB): killed at each step of that while the administrator sends, every send he was
// told went out is filed once after the restart, and the delayed sends are still queued.
TEST(KillPoints, JournalCutBackWhileSending) {
  TempDataFolder base, out;
  JournalBase(base, out);
  if (HasFatalFailure()) return;
  auto sent = std::make_shared<std::vector<std::string>>();
  Sweep sweep{"journal cut-back while sending", true,
              [sent](uint16_t port) {
                sent->clear();
                Client c(port);
                uint16_t box = 0;
                if (!AdminMailbox(c, &box).empty()) return;
                for (int i = 0; i < 16; ++i) {
                  const std::string subject = "m " + std::to_string(i);
                  if (!SendFromMailbox(c, box, "cydson", subject, "sent").empty()) return;
                  sent->push_back(subject);
                }
              },
              nullptr, kJournalCopy,
              [sent](uint16_t port, const std::string& data) { return JournalKeptItsItems(port, data, *sent); }};
  RunSweep(sweep, base.path());
}

TEST(KillPoints, SoakWithKills) {
  TempDataFolder data, out;
  FirstStart(data, out);
  MixedOptions o;
  o.data = data.path();
  o.out = out.path();
  o.seconds = static_cast<double>(EnvNumber("VELL_SOAK_SECONDS", 0));
  o.rounds = 4;
  o.killMaxMs = std::max(100ul, EnvNumber("VELL_SOAK_KILL_MS", 1500));
  o.killMinMs = std::min(o.killMaxMs, EnvNumber("VELL_SOAK_KILL_MIN_MS", 100));
  o.clients = static_cast<int>(std::max(2ul, EnvNumber("VELL_SOAK_CLIENTS", 4)));
  o.pauseMs = EnvNumber("VELL_SOAK_PAUSE_MS", 0);
  o.reportMs = 1000 * EnvNumber("VELL_SOAK_REPORT_S", 600);
  o.seed = EnvNumber("VELL_SOAK_SEED", static_cast<unsigned long>(std::time(nullptr)));
  o.uploadsPerFolder = 3;  // a short soak moves to new upload folders too
  std::printf("soak: seed %lu\n", o.seed);
  const MixedResult r = RunMixed(o);
  EXPECT_EQ(r.problem, "");
  EXPECT_GT(r.acknowledged, 0u) << "nothing was acknowledged";
  EXPECT_LE(r.lastDescriptors, r.firstDescriptors + 32) << "descriptors grow";
  std::printf("soak: %d servers killed, %zu changes acknowledged, descriptors %zu then %zu, resident %zu then %zu KB\n",
              r.servers, r.acknowledged, r.firstDescriptors, r.lastDescriptors, r.firstResidentKb, r.lastResidentKb);
}
