// The handheld conduits against deskserver as a process on 127.0.0.1, as a person runs them:
// the hotsync program synchronises a handheld folder of 5,000 address records (addresssync)
// or 5,000 appointments (datebooksync) with an ordinary user's folders on a fresh server.
//
// FirstSync/0 (addresses) and FirstSync/1 (appointments), each in one run:
// - first_s, first_rps: the first two-way synchronisation (every record a new server item);
// - session_s: the same items created over the session alone, by a client of this program in
//   a folder of the same kind (request 13, the item opened, its fields, closed), and
//   first_vs_session, the first synchronisation's time over that (the goal is at most 1.5);
// - second_s, second_vs_first: a second synchronisation after 1 % of the records changed on
//   the handheld (the goal is at most 0.1);
// - peak_rss_kb: the hotsync process's peak resident memory over both synchronisations.
// VELL_HOTSYNC_RECORDS sets the record count (5000 unless set).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "platform/sync20/pdb.h"
#include "platform/sync20/syncmgr_host.h"
#include "protocol/qvp_records.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace {

using vell::sync20::PdbDatabase;
using vell::sync20::PdbRecord;
using vell::testing::Client;
using vell::testing::TempDataFolder;

constexpr char kUser[] = "hana";
constexpr char kUserPassword[] = "pw-hana";

int RecordCount() {
  const char* v = std::getenv("VELL_HOTSYNC_RECORDS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 5000;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  int status = -1;
  double seconds = 0;
  long peakKb = 0;
};

// hotsync with `args` (its output thrown away), timed, with its peak resident memory.
Run Hotsync(const std::vector<std::string>& args, const std::string& password = "") {
  std::vector<std::string> all{HOTSYNC_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  if (!password.empty()) env.push_back(std::string("HOTSYNC_PASSWORD=") + password);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Run r;
  const double start = Now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = Now() - start;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKb = usage.ru_maxrss;
  return r;
}

void Be16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void Str(std::vector<uint8_t>* b, const std::string& s) {
  b->insert(b->end(), s.begin(), s.end());
  b->push_back(0);
}

// Address record n: last and first name, a work number in slot 0 and an e-mail address in
// slot 1 for every other one; `edit` changes the number.
std::vector<uint8_t> Address(int n, int edit = 0) {
  std::vector<uint8_t> b;
  const bool mail = n % 2 == 0;
  const uint32_t labels = mail ? 0x00000040u : 0;  // slot 0 work, slot 1 e-mail
  const uint32_t flags = 1u | 2u | (1u << 3) | (mail ? 1u << 4 : 0u);
  Be16(&b, static_cast<uint16_t>(labels >> 16));
  Be16(&b, static_cast<uint16_t>(labels));
  Be16(&b, static_cast<uint16_t>(flags >> 16));
  Be16(&b, static_cast<uint16_t>(flags));
  b.push_back(0);
  Str(&b, "Person" + std::to_string(n));
  Str(&b, "Given" + std::to_string(n % 97));
  Str(&b, "555-" + std::to_string(1000 + n) + (edit != 0 ? "-" + std::to_string(edit) : ""));
  if (mail) Str(&b, "p" + std::to_string(n) + "@example.org");
  return b;
}

// Appointment n: an hour on a day of 2027, described; `edit` changes the description.
std::vector<uint8_t> Appointment(int n, int edit = 0) {
  std::vector<uint8_t> b;
  const int hour = 8 + n % 9;
  Be16(&b, static_cast<uint16_t>(hour * 256));
  Be16(&b, static_cast<uint16_t>((hour + 1) * 256));
  const int day = n % 365;
  Be16(&b, static_cast<uint16_t>((2027 - 1904) * 512 + (1 + day / 28 % 12) * 32 + 1 + day % 28));
  b.push_back(0x04);
  b.push_back(0);
  Str(&b, "Meeting " + std::to_string(n) + (edit != 0 ? " moved" : ""));
  return b;
}

struct Kind {
  const char* database;
  const char* conduit;
  uint32_t creator;
  int16_t folderKind;
  std::vector<uint8_t> (*record)(int, int);
};
const Kind kKinds[] = {
    {"AddressDB", "addresssync", 0x61646472, 7, Address},
    {"DatebookDB", "datebooksync", 0x64617465, 21, Appointment},
};

bool WriteDatabase(const std::string& folder, const Kind& kind, int count) {
  PdbDatabase db;
  db.name = kind.database;
  db.creator = kind.creator;
  db.type = 0x44415441;  // DATA
  db.created = db.modified = vell::sync20::HandheldNow();
  uint32_t id = 0x100001;
  for (int n = 0; n < count; ++n) {
    PdbRecord r;
    r.id = id++;
    r.data = kind.record(n, 0);
    db.records.push_back(std::move(r));
  }
  db.idSeed = id;
  std::string why;
  return vell::sync20::SavePdbFile(folder + "/" + vell::sync20::DatabaseFileName(kind.database), db, &why);
}

// One record in a hundred changed on the handheld (marked dirty).
bool ChangeSome(const std::string& folder, const Kind& kind) {
  PdbDatabase db;
  std::string why;
  const std::string path = vell::sync20::FindDatabaseFile(folder, kind.database);
  if (path.empty() || !vell::sync20::LoadPdbFile(path, &db, &why)) return false;
  for (size_t i = 0; i < db.records.size(); i += 100) {
    db.records[i].data = kind.record(static_cast<int>(i), 1);
    db.records[i].attributes |= 0x40;
  }
  return vell::sync20::SavePdbFile(path, db, &why);
}

// The client object number of a reply to an open (reply 7; 63 carries it 8 bytes on).
uint16_t OpenedNumber(const std::vector<uint8_t>& reply, int32_t code) {
  const size_t at = code == kQVPOpenListItem ? 8 : 0;
  if (reply.size() < at + QVPOpenReply::kObjectNumber + 2 || QVPRec16(reply.data() + at, QVPOpenReply::kResult) != 0)
    return 0;
  return QVPRec16(reply.data() + at, QVPOpenReply::kObjectNumber);
}

std::vector<uint8_t> NumberField(uint16_t object, uint16_t field, int32_t value) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 6);
  r[QVPUpdateRequest::kKind + 1] = 14;
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) r[QVPUpdateRequest::kValue + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return r;
}

std::vector<uint8_t> Subject(uint16_t object, const std::string& text) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 9);
  r[QVPUpdateRequest::kText] = static_cast<uint8_t>(text.size());
  std::memcpy(r.data() + QVPUpdateRequest::kText + 1, text.data(), text.size());
  return r;
}

// The same items made by a client of this program alone, in the user's folder of the kind:
// the seconds it took, or a negative figure when the server refused a step.
double SessionCreates(uint16_t port, const Kind& kind, int count) {
  Client c(port);
  if (!c.ok || vell::testing::LogIn(c, kUser, kUserPassword) != 0) return -1;
  const double start = Now();
  std::vector<uint8_t> open(kQVPRecordSize, 0);
  (void)QVPSet16(open.data(), QVPOpenRequest::kContainer, 1);
  (void)QVPSet16(open.data(), QVPOpenRequest::kIndex, static_cast<uint16_t>(kind.folderKind));
  (void)QVPSet16(open.data(), QVPOpenRequest::kOpenFlags, 0x40);
  c.Send(kQVPOpenListItem, open);
  const uint16_t folder = OpenedNumber(c.Await(kQVPOpenListItem), kQVPOpenListItem);
  if (folder == 0) return -2;
  (void)vell::testing::StreamOf(c, folder);
  const bool address = kind.folderKind == 7;
  uint16_t ref = 100;
  for (int n = 0; n < count; ++n) {
    std::vector<uint8_t> create(kQVPRecordSize, 0);
    create[QVPCreateRequest::kType] = address ? 17 : 12;
    const std::string name = address ? "Given" + std::to_string(n % 97) + " Person" + std::to_string(n) : "";
    create[QVPCreateRequest::kName] = static_cast<uint8_t>(name.size());
    std::memcpy(create.data() + QVPCreateRequest::kName + 1, name.data(), name.size());
    (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, ++ref);
    (void)QVPSet16(create.data(), QVPCreateRequest::kFormId, address ? 105 : 161);
    (void)QVPSet16(create.data(), QVPCreateRequest::kSecondId, address ? 23023 : 23034);
    (void)QVPSet16(create.data(), QVPCreateRequest::kContainer, folder);
    c.Send(kQVPCreateObject, create);
    const auto made = c.Await(kQVPCreateObject);
    if (made.empty() || QVPRec16(made.data(), QVPCreateReply::kResult) != 0) return -3;
    c.Send(kQVPOpenObject,
           vell::testing::OpenRequest(static_cast<int16_t>(folder),
                                      static_cast<int16_t>(QVPRec16(made.data(), QVPCreateReply::kIndex)), ++ref));
    const uint16_t item = OpenedNumber(c.Await(kQVPOpenObject), kQVPOpenObject);
    if (item == 0) return -4;
    (void)vell::testing::StreamOf(c, item);
    if (address) {
      c.Send(kQVPUpdateField, vell::testing::FieldText(item, 8010, name));
      c.Send(kQVPUpdateField, vell::testing::FieldText(item, 1007, "555-" + std::to_string(1000 + n)));
    } else {
      c.Send(kQVPUpdateField, NumberField(item, 1001, static_cast<int32_t>(3900000000u + static_cast<uint32_t>(n) * 3600u)));
      c.Send(kQVPUpdateField, NumberField(item, 1002, 3600));
      c.Send(kQVPUpdateField, Subject(item, "Meeting " + std::to_string(n)));
    }
    std::vector<uint8_t> close(kQVPRecordSize, 0);
    (void)QVPSet16(close.data(), QVPCloseRequest::kObject, item);
    c.Send(kQVPCloseObject, close);
    if (c.Await(kQVPCloseObject).empty()) return -5;
  }
  return Now() - start;
}

// A fresh server with the ordinary user the administrator adds at its terminal.
struct Office {
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = vell::testing::FreePort();
  std::unique_ptr<vell::testing::Server> server;

  bool Start() {
    const uint16_t terminalPort = vell::testing::FreePort();
    if (!data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n"))
      return false;
    server = std::make_unique<vell::testing::Server>(
        data.path(), out.path() + "/deskserver",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    if (!server->WaitListening()) return false;
    vell::testing::Terminal admin(terminalPort);
    if (!admin.ok) return false;
    (void)admin.Until("Password: ");
    admin.Type(std::string(vell::testing::kPassword) + "\r\n");
    (void)admin.Until("> ");
    admin.Type(std::string("ADD network ") + kUser + " Hana H Hartley x " + kUserPassword + " \"\" \"\" \"\"\r\n");
    return admin.Until("\n> ").find("Added") != std::string::npos;
  }
};

void FirstSync(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  const int count = RecordCount();
  for (auto _ : state) {
    Office office;
    if (!office.Start()) {
      state.SkipWithError("the server did not start");
      return;
    }
    const std::string handheld = office.out.Host("handheld");
    ::mkdir(handheld.c_str(), 0700);
    const Run setup = Hotsync({"--handheld", handheld, "--setup", "--server", "127.0.0.1", "--port",
                               std::to_string(office.port), "--user", kUser},
                              kUserPassword);
    if (setup.status != 0 || !WriteDatabase(handheld, kind, count)) {
      state.SkipWithError("no handheld");
      return;
    }
    const Run first = Hotsync({"--handheld", handheld, "--conduit", kind.conduit});
    if (!ChangeSome(handheld, kind)) {
      state.SkipWithError("the handheld could not be changed");
      return;
    }
    const Run second = Hotsync({"--handheld", handheld, "--conduit", kind.conduit});
    const double session = SessionCreates(office.port, kind, count);
    if (first.status != 0 || second.status != 0 || session <= 0) {
      state.SkipWithError("a synchronisation or the session's creates failed");
      return;
    }
    state.SetIterationTime(first.seconds);
    state.counters["records"] = count;
    state.counters["first_s"] = first.seconds;
    state.counters["first_rps"] = count / first.seconds;
    state.counters["session_s"] = session;
    state.counters["first_vs_session"] = first.seconds / session;
    state.counters["second_s"] = second.seconds;
    state.counters["second_vs_first"] = second.seconds / first.seconds;
    state.counters["peak_rss_kb"] = static_cast<double>(std::max(first.peakKb, second.peakKb));
  }
}

}  // namespace

BENCHMARK(FirstSync)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
