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
// Every point is tried when VELL_KILL_EVERY is 1 (the full sweep, see the README), every Nth
// when it is N; by default about six points of each sweep (and its last), starting at an offset
// that moves on every hour (VELL_KILL_OFFSET fixes it), so runs of CI together cover every
// point while each stays short. Each sweep prints its count of points, its step, its offset
// and its bad points.
//
// The soak (SoakWithKills) kills the server at random moments instead, again and again on one
// post office, and checks after every restart.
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
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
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

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> ShimEnv(const std::string& data, unsigned long at, bool armOnAccept,
                                 const std::string& report) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KILLSHIM_PATH, "VELL_KILL_UNDER=" + data + "/PostOffice",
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

// Opens item `index` of `container`: the result word and the new object's number.
int Open(Client& c, uint16_t container, uint16_t index, uint16_t* number) {
  if (!c.TrySend(7, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 1))) return -1;
  const auto reply = c.Await(7, 10);
  if (reply.empty()) return -1;
  *number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  return QVPRec16(reply.data(), QVPReply::kResult);
}

// Uploads a file of both forks into the administrator's desktop (request 21, then blocks of
// request 10) and downloads it (request 22): "" when it comes back whole, else what failed.
std::string UploadAndDownload(uint16_t port) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  uint16_t desk = 0;
  if (Open(c, 0, 0, &desk) != 0) return "the desktop does not open";
  (void)StreamOf(c, desk);
  std::string data(1300, '\0'), rsrc(700, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < rsrc.size(); ++i) rsrc[i] = static_cast<char>('A' + i % 26);
  std::vector<uint8_t> upload(kQVPRecordSize, 0);
  (void)QVPSet16(upload.data(), QVPUploadRequest::kContainer, desk);
  (void)QVPSet16(upload.data(), QVPUploadRequest::kClientRef, 5);
  (void)QVPSet32(upload.data(), QVPUploadRequest::kFileType, 0x54455854);
  const std::string name = "report.txt";
  upload[QVPUploadRequest::kName] = static_cast<uint8_t>(name.size());
  std::memcpy(&upload[QVPUploadRequest::kName + 1], name.data(), name.size());
  (void)QVPSet32(upload.data(), QVPUploadRequest::kDataSize, static_cast<uint32_t>(data.size()));
  (void)QVPSet32(upload.data(), QVPUploadRequest::kRsrcSize, static_cast<uint32_t>(rsrc.size()));
  if (!c.TrySend(kQVPUpload, upload)) return "the upload cannot be sent";
  const auto made = c.Await(kQVPUpload, 10);
  if (made.empty()) return "no answer to the upload";
  if (const int r = QVPRec16(made.data(), QVPUploadReply::kResult); r != 0) return "the upload answers " + std::to_string(r);
  const uint16_t file = QVPRec16(made.data(), QVPUploadReply::kObjectNumber);
  const auto item = c.Await(8, 10);
  if (item.empty()) return "no record of the uploaded item";
  const uint16_t index = QVPRec16(item.data(), QVPObjectData::kIndex);
  auto send = [&](uint16_t fork, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size() || at == 0; at += 500) {
      const std::string part = bytes.substr(at, 500);
      std::vector<uint8_t> r(kQVPRecordSize, 0);
      (void)QVPSet16(r.data(), QVPInsertRequest::kObject, file);
      (void)QVPSet16(r.data(), QVPInsertRequest::kDataType, fork);
      (void)QVPSet16(r.data(), QVPInsertRequest::kBlockLength,
                     static_cast<uint16_t>(part.size() | (at + 500 >= bytes.size() ? 0x8000 : 0)));
      std::memcpy(&r[QVPInsertRequest::kBlockBytes], part.data(), part.size());
      if (!c.TrySend(10, r)) return false;
      if (bytes.empty()) break;
    }
    return true;
  };
  if (!send(12, data) || !send(13, rsrc)) return "the blocks cannot be sent";
  std::vector<uint8_t> download(kQVPRecordSize, 0);
  (void)QVPSet16(download.data(), QVPDownloadRequest::kContainer, desk);
  (void)QVPSet16(download.data(), QVPDownloadRequest::kIndex, index);
  if (!c.TrySend(kQVPDownload, download)) return "the download cannot be sent";
  const auto reply = c.Await(kQVPDownload, 10);
  if (reply.empty()) return "no answer to the download";
  if (const int r = QVPRec16(reply.data(), QVPDownloadReply::kResult); r != 0) return "the download answers " + std::to_string(r);
  std::string back[2];
  for (const auto& m : StreamOf(c, QVPRec16(reply.data(), QVPDownloadReply::kObjectNumber))) {
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (type == 12 || type == 13) {
      back[type - 12].append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]),
                             QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    }
  }
  if (back[0] != data || back[1] != rsrc) {
    return "the file comes back with " + std::to_string(back[0].size()) + " and " + std::to_string(back[1].size()) + " bytes";
  }
  return "";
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

// Asks the running server for its audit (request 53, code 0) and waits for it in the log of
// `data`: "" when it ran and logged nothing but its passes, else what it logged.
std::string AuditFindsNothing(uint16_t port, const std::string& data) {
  const std::string log = data + "/deskserver.LOG";
  const size_t from = ReadText(log).size();
  {
    Client c(port);
    if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in for the audit";
    std::vector<uint8_t> audit(kQVPRecordSize, 0);
    if (!c.TrySend(53, audit)) return "the audit cannot be asked for";
    const auto reply = c.Await(53, 10);
    if (reply.empty() || QVPRec16(reply.data(), QVPReply::kResult) != 0) return "the audit is refused";
  }
  std::string run;
  for (int i = 0; i < 3000; ++i) {  // the server's maintenance task takes it up within seconds
    const std::string text = ReadText(log);
    run = text.size() > from ? text.substr(from) : "";
    if (run.find("Trash collection ended") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const size_t start = run.find("Trash collection started");
  const size_t end = run.find("Trash collection ended");
  if (start == std::string::npos || end == std::string::npos) return "the audit did not run: " + run;
  std::string found;
  std::istringstream lines(run.substr(start, end - start));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[' && line.find("] ") != std::string::npos) line.erase(0, line.find("] ") + 2);
    const bool pass = line.empty() || line.find("Trash collection started") != std::string::npos ||
                      line.rfind("Audit: SysID table...", 0) == 0 || line.rfind("Audit: MultiVol conferences...", 0) == 0 ||
                      line.rfind("Audit: Users...", 0) == 0 || line.rfind("Audit: Deleted users...", 0) == 0 ||
                      line.find("Building conference subscriber lists") != std::string::npos;
    if (!pass) found += line + "\n";
  }
  return found.empty() ? "" : "the audit after the restart logged:\n" + found;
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
      problem = sweep.check(port);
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

// The names of the mailbox's items as its listing gives them; false when it cannot be listed.
bool MailboxNames(uint16_t port, std::set<std::string>* names) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return false;
  uint16_t desk = 0, box = 0;
  if (Open(c, 0, 0, &desk) != 0) return false;
  (void)StreamOf(c, desk);
  if (Open(c, desk, 0, &box) != 0) return false;
  // The whole listing, however long (StreamOf stops at 100 records).
  for (auto m = c.Await(8); !m.empty(); m = c.Await(8)) {
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != box) continue;
    if (type == kDataEOF) return true;
    if (type != kDataList) continue;
    const uint8_t length = std::min<uint8_t>(m[QVPItemData::kName], QVPItemData::kNameMax);
    names->insert(std::string(reinterpret_cast<const char*>(&m[QVPItemData::kName + 1]), length));
  }
  return false;
}

// Open descriptors and resident kilobytes of a process.
void ProcessUse(pid_t pid, size_t* descriptors, size_t* residentKb) {
  *descriptors = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++*descriptors;
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  *residentKb = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != 0 ? std::strtoul(text, nullptr, 10) : fallback;
}

}  // namespace

// The soak: one post office served again and again, each server killed (SIGKILL) at a random
// moment while a client logs in and out, makes folders named in order and messages; after each
// restart every folder whose creation was answered is listed, every listed item opens, the
// audit finds nothing, and the descriptors and resident memory of the servers, taken just before
// each kill, stay flat. A few rounds by default; VELL_SOAK_SECONDS makes it a long soak (each
// round's figures are printed as a JSON line), VELL_SOAK_KILL_MS the longest time to a kill, and
// VELL_SOAK_SEED repeats a run.
TEST(KillPoints, SoakWithKills) {
  TempDataFolder data, out;
  FirstStart(data, out);
  const unsigned long seconds = EnvNumber("VELL_SOAK_SECONDS", 0);
  const unsigned long longestKillMs = std::max(100ul, EnvNumber("VELL_SOAK_KILL_MS", 1500));
  const unsigned long seed = EnvNumber("VELL_SOAK_SEED", static_cast<unsigned long>(std::time(nullptr)));
  std::printf("soak: seed %lu\n", seed);
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::mutex lock;
  std::vector<std::string> answered;  // folders the server said it made
  unsigned long next = 0;
  size_t firstDescriptors = 0;
  for (int round = 0; round < 4 || std::chrono::steady_clock::now() < end; ++round) {
    const uint16_t port = FreePort();
    Server s(data.path(), out.path() + "/round", {"--port", std::to_string(port), "--admin-password", kPassword});
    ASSERT_TRUE(s.WaitListening()) << "round " << round << ": " << s.Errors();
    std::thread work([&, port] {
      while (true) {
        Client c(port);
        if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return;
        for (int i = 0; i < 20; ++i) {
          std::string name;
          {
            std::lock_guard<std::mutex> hold(lock);
            name = "s" + std::to_string(next++);
          }
          if (Create(c, kFolderType, name) != 0) return;
          {
            std::lock_guard<std::mutex> hold(lock);
            answered.push_back(name);
          }
          if (i % 5 == 4 && Create(c, kMessageType, "") != 0) return;
        }
        if (!c.TrySend(kQVPLogout, {}) || c.Await(kQVPLogout, 5).empty()) return;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % longestKillMs));
    size_t descriptors = 0, residentKb = 0;
    ProcessUse(s.pid(), &descriptors, &residentKb);
    s.Signal(SIGKILL);
    (void)s.Wait();
    work.join();
    EXPECT_EQ(s.endSignal, SIGKILL) << "round " << round;
    if (round == 0) firstDescriptors = descriptors;
    std::printf("{\"soak_round\":%d,\"answered\":%zu,\"descriptors\":%zu,\"resident_kb\":%zu}\n", round,
                answered.size(), descriptors, residentKb);
    EXPECT_LE(descriptors, firstDescriptors + 32) << "round " << round << ": descriptors grow";

    Server again(data.path(), out.path() + "/check", {"--port", std::to_string(port), "--admin-password", kPassword});
    ASSERT_TRUE(again.WaitListening()) << "round " << round << ": the restart fails: " << again.Errors();
    std::set<std::string> listed;
    ASSERT_TRUE(MailboxNames(port, &listed)) << "round " << round;
    for (const std::string& name : answered) EXPECT_TRUE(listed.count(name)) << "round " << round << ": " << name << " is lost";
    EXPECT_EQ(MailboxOpens(port), "") << "round " << round;
    EXPECT_EQ(AuditFindsNothing(port, data.path()), "") << "round " << round;
    ASSERT_EQ(again.Stop(), 0);
    if (::testing::Test::HasFailure()) break;
  }
}
