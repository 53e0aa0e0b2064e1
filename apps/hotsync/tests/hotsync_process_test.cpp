// hotsync run as a person runs it: deskserver started as a process, a
// handheld folder of database files written here, and the manager program run against it.
// What the server holds is read back by a server-overwrites-handheld run into a fresh handheld.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "platform/sync20/pdb.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "platform/sync20/syncmgr_host.h"
#include "testing/qvp_responder.h"
#include "testing/temp_folder.h"

namespace {

using vell::sync20::PdbDatabase;
using vell::sync20::PdbRecord;
using vell::testing::TempDataFolder;

// The account the handheld syncs with: an ordinary user the administrator adds at the
// server's terminal, whose rights come from the groups a fresh post office starts with.
constexpr const char* kUser = "hana";
constexpr const char* kUserPassword = "pw-hana";

struct Result {
  int status = -1;
  std::string output;
};

// Runs hotsync with `args` (and `env`, "NAME=value " entries before it), output and errors
// together.
Result Hotsync(const std::string& args, const std::string& env = "") {
  const std::string command = env + " " HOTSYNC_PATH " " + args + " 2>&1";
  Result r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

void Be16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void Be32(std::vector<uint8_t>* b, uint32_t v) {
  Be16(b, static_cast<uint16_t>(v >> 16));
  Be16(b, static_cast<uint16_t>(v));
}
void Str(std::vector<uint8_t>* b, const std::string& s) {
  b->insert(b->end(), s.begin(), s.end());
  b->push_back(0);
}
uint16_t HandheldDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1904) * 512 + month * 32 + day);
}

// Address Book records whose layout is the one the server's fields give back (an e-mail
// address is kept by a server without an Internet gateway, long ones whole): the e-mail
// address first, the empty phone slots labelled with the lowest labels left, the shown slot
// the first work number.
std::vector<uint8_t> Address(const std::string& last, const std::string& first, const std::string& email,
                             const std::string& work) {
  std::vector<uint8_t> b;
  uint32_t flags = 1;  // last name
  if (!first.empty()) flags |= 2;
  std::vector<uint8_t> labels;  // per used slot
  if (!email.empty()) labels.push_back(4);
  if (!work.empty()) labels.push_back(0);
  for (size_t slot = 0; slot < labels.size(); ++slot) flags |= 1u << (3 + slot);
  for (uint8_t l = 0; labels.size() < 5; ++l)
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
  uint32_t word = 0;
  for (size_t slot = 0; slot < 5; ++slot) word |= uint32_t(labels[slot]) << (4 * slot);
  const size_t shown = static_cast<size_t>(std::find(labels.begin(), labels.end(), 0) - labels.begin());
  word |= uint32_t(shown) << 20;
  Be32(&b, word);
  Be32(&b, flags);
  b.push_back(0);  // no company
  Str(&b, last);
  if (!first.empty()) Str(&b, first);
  if (!email.empty()) Str(&b, email);
  if (!work.empty()) Str(&b, work);
  return b;
}

std::vector<uint8_t> Appointment(uint16_t start, uint16_t end, uint16_t date, const std::string& what) {
  std::vector<uint8_t> b;
  Be16(&b, start);
  Be16(&b, end);
  Be16(&b, date);
  b.push_back(0x04);  // a description
  b.push_back(0);
  Str(&b, what);
  return b;
}

std::vector<uint8_t> ToDo(uint16_t due, uint8_t priority, const std::string& what, const std::string& note) {
  std::vector<uint8_t> b;
  Be16(&b, due);
  b.push_back(priority);
  Str(&b, what);
  Str(&b, note);
  return b;
}

std::vector<uint8_t> Memo(const std::string& text) {
  std::vector<uint8_t> b = Bytes(text);
  b.push_back(0);
  return b;
}

struct App {
  const char* database;
  const char* creator;
  std::vector<std::vector<uint8_t>> records;
};

uint32_t FourCC(const char* c) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

std::vector<App> Apps() {
  return {
      {"AddressDB",
       "addr",
       {Address("Lovelace", "Ada", "ada@example.com", "555-1234"), Address("Babbage", "", "charles.babbage.difference.engine@example.org", "555-9999")}},
      {"DatebookDB",
       "date",
       {Appointment(0x091E, 0x0A0F, HandheldDate(2026, 12, 21), "Dentist"),
        Appointment(0xFFFF, 0xFFFF, HandheldDate(2026, 12, 24), "Holiday")}},
      {"ToDoDB",
       "todo",
       {ToDo(0xFFFF, 1, "call Ann", ""), ToDo(HandheldDate(2026, 12, 30), 0x82, "pay the bill", "before noon")}},
      {"MemoDB", "memo", {Memo("Groceries\nmilk, eggs"), Memo("Plan\nQ1 goals")}},
  };
}

bool WriteDatabase(const std::string& folder, const char* name, const char* creator,
                   const std::vector<std::vector<uint8_t>>& records, uint8_t attributes = 0,
                   uint32_t firstId = 0x100001) {
  PdbDatabase db;
  db.name = name;
  db.creator = FourCC(creator);
  db.type = FourCC("DATA");
  db.created = db.modified = vell::sync20::HandheldNow();
  uint32_t id = firstId;
  for (const auto& data : records) {
    PdbRecord r;
    r.id = id++;
    r.attributes = attributes;
    r.data = data;
    db.records.push_back(r);
  }
  db.idSeed = id;
  std::string why;
  return vell::sync20::SavePdbFile(folder + "/" + vell::sync20::DatabaseFileName(name), db, &why);
}

PdbDatabase ReadDatabase(const std::string& folder, const char* name) {
  PdbDatabase db;
  std::string why;
  const std::string path = vell::sync20::FindDatabaseFile(folder, name);
  EXPECT_TRUE(!path.empty() && vell::sync20::LoadPdbFile(path, &db, &why)) << name << ": " << why;
  return db;
}

// The live records' bytes, sorted (the order on the handheld is the server's listing order).
std::vector<std::vector<uint8_t>> Live(const PdbDatabase& db) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : db.records)
    if ((r.attributes & 0x80) == 0) out.push_back(r.data);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<uint8_t>> Sorted(std::vector<std::vector<uint8_t>> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Printable(const std::vector<std::vector<uint8_t>>& records) {
  std::string s;
  for (const auto& r : records) {
    for (uint8_t b : r) s += b >= 0x20 && b < 0x7F ? std::string(1, char(b)) : "\\" + std::to_string(b);
    s += " | ";
  }
  return s;
}

class HotsyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = vell::testing::FreePort();
    terminalPort_ = vell::testing::FreePort();
    ASSERT_NE(port_, 0);
    StartServer(data_, "deskserver");
  }

  // deskserver on the post office of `data` (a fresh one: made with its first user), at port_.
  void StartServer(const TempDataFolder& data, const std::string& log) {
    ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" +
                                                     std::to_string(terminalPort_) + "\r\n"));
    server_.reset();
    server_ = std::make_unique<vell::testing::Server>(
        data.path(), out_.path() + "/" + log,
        std::vector<std::string>{"--port", std::to_string(port_), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server_->WaitListening());
    AddUser(kUser, "Hana H Hartley", kUserPassword);
  }

  // An ordinary user added at the server's terminal.
  void AddUser(const std::string& user, const std::string& names, const std::string& password) {
    vell::testing::Terminal admin(terminalPort_);
    ASSERT_TRUE(admin.ok);
    (void)admin.Until("Password: ");
    admin.Type(std::string(vell::testing::kPassword) + "\r\n");
    (void)admin.Until("> ");
    admin.Type("ADD network " + user + " " + names + " x " + password + " \"\" \"\" \"\"\r\n");
    ASSERT_NE(admin.Until("\n> ").find("Added"), std::string::npos) << admin.all();
  }

  // The handheld's server settings made (or made anew) by the program's setup, for `user`.
  void Setup(const std::string& folder, const std::string& user = kUser, const std::string& password = kUserPassword) {
    const Result r = Hotsync("--handheld " + folder + " --setup --server 127.0.0.1 --port " + std::to_string(port_) +
                                 " --user " + user,
                             "HOTSYNC_PASSWORD=" + password);
    EXPECT_EQ(r.status, 0) << r.output;
  }

  // A handheld folder with the server settings for the user.
  std::string NewHandheld(const std::string& name, const std::string& user = kUser,
                          const std::string& password = kUserPassword) {
    const std::string folder = out_.Host(name);
    ::mkdir(folder.c_str(), 0700);
    Setup(folder, user, password);
    return folder;
  }

  Result Sync(const std::string& folder, const std::string& type = "sync", const std::string& more = "") {
    return Hotsync("--handheld " + folder + " --type " + type + more);
  }

  // The records the server holds for `app`, as a server-overwrites-handheld run writes them.
  std::vector<std::vector<uint8_t>> ServerRecords(const App& app, const std::string& user = kUser,
                                                  const std::string& password = kUserPassword) {
    const std::string folder = NewHandheld("probe" + std::to_string(probes_++), user, password);
    const Result r = Sync(folder, "server", std::string(" --conduit ") + ConduitOf(app));
    EXPECT_EQ(r.status, 0) << r.output;
    return Live(ReadDatabase(folder, app.database));
  }

  static const char* ConduitOf(const App& app) {
    const std::string db = app.database;
    return db == "AddressDB" ? "addresssync" : db == "DatebookDB" ? "datebooksync" : db == "ToDoDB" ? "todosync" : "memosync";
  }

  TempDataFolder data_;
  TempDataFolder out_;
  uint16_t port_ = 0;
  uint16_t terminalPort_ = 0;
  std::unique_ptr<vell::testing::Server> server_;
  int probes_ = 0;
};

TEST_F(HotsyncRun, FirstSyncCarriesEveryRecordAndComesBackByteForByte) {
  const std::string handheld = NewHandheld("handheld");
  for (const App& app : Apps()) ASSERT_TRUE(WriteDatabase(handheld, app.database, app.creator, app.records));

  const Result first = Sync(handheld);
  ASSERT_EQ(first.status, 0) << first.output;
  for (const char* name :
       {"AddressBook to Velloridge", "Date Book to Velloridge", "ToDoList to Velloridge", "MemoPad to Velloridge"})
    EXPECT_NE(first.output.find(std::string("OK ") + name), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find(kUserPassword), std::string::npos);
  const std::string log = out_.ReadFile("handheld/HotSync.log");
  EXPECT_NE(log.find("OK MemoPad to Velloridge"), std::string::npos) << log;
  EXPECT_EQ(log.find(kUserPassword), std::string::npos);

  // The handheld keeps its records, each paired once: a second run doubles nothing.
  ASSERT_EQ(Sync(handheld).status, 0);
  for (const App& app : Apps()) {
    EXPECT_EQ(Live(ReadDatabase(handheld, app.database)), Sorted(app.records)) << app.database;
    const auto back = ServerRecords(app);
    EXPECT_EQ(back, Sorted(app.records)) << app.database << ": " << Printable(back);
  }
}

TEST_F(HotsyncRun, ChangesOnTheHandheldArriveOnceBetweenRuns) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Keep\nthis"), Memo("Change\nme"), Memo("Drop\nme")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);

  PdbDatabase db = ReadDatabase(handheld, "MemoDB");
  ASSERT_EQ(db.records.size(), 3u);
  for (auto& r : db.records) {
    const std::string text(r.data.begin(), r.data.end());
    if (text.rfind("Change", 0) == 0) {
      r.data = Memo("Change\nchanged");
      r.attributes |= 0x40;  // dirty
    } else if (text.rfind("Drop", 0) == 0) {
      r.attributes |= 0x80;  // deleted, not archived
    }
  }
  PdbRecord added;
  added.id = db.NewId();
  added.attributes = 0x40;
  added.data = Memo("New\none");
  db.records.push_back(added);
  std::string why;
  ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, "MemoDB"), db, &why)) << why;

  const Result second = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output.find("modified on both"), std::string::npos) << second.output;
  // A third run with nothing changed leaves both sides as they are.
  const Result third = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(third.status, 0) << third.output;
  const auto expected = Sorted({Memo("Keep\nthis"), Memo("Change\nchanged"), Memo("New\none")});
  EXPECT_EQ(Live(ReadDatabase(handheld, "MemoDB")), expected);
  // (Read last: a server-overwrites run pairs the items with the probe's records.)
  const App memo{"MemoDB", "memo", {}};
  EXPECT_EQ(ServerRecords(memo), expected) << second.output << third.output;
}

// Sets the file attributes of the records whose text starts with `prefix`; 0x88 archives.
void MarkRecords(const std::string& handheld, const char* database, const std::string& prefix, uint8_t attributes) {
  PdbDatabase db = ReadDatabase(handheld, database);
  for (auto& r : db.records)
    if (std::string(r.data.begin(), r.data.end()).rfind(prefix, 0) == 0) r.attributes = attributes;
  std::string why;
  ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, database), db, &why)) << why;
}

// Replaces the records whose text starts with `prefix` by `data`, marked as edited on the handheld.
void EditRecords(const std::string& handheld, const char* database, const std::string& prefix,
                 const std::vector<uint8_t>& data) {
  PdbDatabase db = ReadDatabase(handheld, database);
  for (auto& r : db.records)
    if (std::string(r.data.begin(), r.data.end()).rfind(prefix, 0) == 0) {
      r.data = data;
      r.attributes |= 0x40;  // dirty
    }
  std::string why;
  ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, database), db, &why)) << why;
}

// A handheld record too large for the conduit is left out of every pass: the server's older
// version never takes its place, whatever the sync type writes back.
TEST_F(HotsyncRun, ARecordTooLargeIsNeverWrittenOver) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Small\nmemo"), Memo("Big\nsoon")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
  const std::vector<uint8_t> big = Memo("Big\n" + std::string(5000, 'x'));
  EditRecords(handheld, "MemoDB", "Big", big);

  for (const char* type : {"sync", "sync-all"}) {
    const Result r = Sync(handheld, type, " --conduit memosync");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("1 left out."), std::string::npos) << type << "\n" << r.output;
    EXPECT_EQ(Live(ReadDatabase(handheld, "MemoDB")), Sorted({Memo("Small\nmemo"), big})) << type;
  }
}

// A memo whose title line was edited on the handheld comes back with the new title alone.
TEST_F(HotsyncRun, AnEditedMemoTitleReplacesTheOldOne) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Groceries\nmilk"), Memo("Plan\nQ1")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
  EditRecords(handheld, "MemoDB", "Groceries", Memo("Shopping\nmilk"));
  EditRecords(handheld, "MemoDB", "Plan", Memo("Plan\nQ2"));

  const Result r = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(r.status, 0) << r.output;
  const auto expected = Sorted({Memo("Shopping\nmilk"), Memo("Plan\nQ2")});
  const Result all = Sync(handheld, "sync-all", " --conduit memosync");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_EQ(Live(ReadDatabase(handheld, "MemoDB")), expected) << Printable(Live(ReadDatabase(handheld, "MemoDB")));
  const App memo{"MemoDB", "memo", {}};
  const auto back = ServerRecords(memo);
  EXPECT_EQ(back, expected) << Printable(back);
}

TEST_F(HotsyncRun, ArchivedRecordLeavesTheHandheldAndStaysOnTheServer) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Keep\nthis"), Memo("Old\nstuff")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
  MarkRecords(handheld, "MemoDB", "Old", 0x88);

  // A run that writes every paired item back must not trip over the record it took away.
  const Result all = Sync(handheld, "sync-all", " --conduit memosync");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_EQ(Live(ReadDatabase(handheld, "MemoDB")), Sorted({Memo("Keep\nthis")}));
  const Result again = Sync(handheld, "sync-all", " --conduit memosync");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Live(ReadDatabase(handheld, "MemoDB")), Sorted({Memo("Keep\nthis")}));
  const App memo{"MemoDB", "memo", {}};
  EXPECT_EQ(ServerRecords(memo), Sorted({Memo("Keep\nthis"), Memo("Old\nstuff")}));
}

// Runs hotsync with `args` and presses Ctrl+C `delay` after it has started synchronising.
Result HotsyncInterrupted(const std::vector<std::string>& args, const std::string& output,
                          std::chrono::milliseconds delay) {
  Result r;
  ::unlink(output.c_str());
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    if (out == nullptr || ::dup2(::fileno(out), 2) < 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(HOTSYNC_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(HOTSYNC_PATH, argv.data());
    ::_exit(127);
  }
  auto text = [&output] {
    std::ifstream in(output);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 2000 && text().find("HotSync started") == std::string::npos; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!exited) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGINT);
    (void)::waitpid(pid, &status, 0);
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = text();
  return r;
}

// Ctrl+C may land anywhere in the run: between an item's creation and its pairing, half way
// through its fields. The runs after it finish the work and double nothing on either side.
TEST_F(HotsyncRun, InterruptedRunsDoubleNothing) {
  const std::string handheld = NewHandheld("handheld");
  std::vector<std::vector<uint8_t>> memos;
  for (int i = 0; i < 40; ++i) memos.push_back(Memo("Memo " + std::to_string(i) + "\nline " + std::to_string(i)));
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", memos, 0x40));
  int cancelled = 0;
  for (int delay = 5; delay < 2000; delay = delay * 3 / 2) {
    const Result r = HotsyncInterrupted({"--handheld", handheld, "--type", "sync", "--conduit", "memosync"},
                                        out_.Host("interrupted.txt"), std::chrono::milliseconds(delay));
    if (r.status == 0) break;
    cancelled += r.output.find("cancelled") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(cancelled, 0);
  const Result last = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(last.status, 0) << last.output;
  EXPECT_EQ(last.output.find("modified on both"), std::string::npos) << last.output;
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, "MemoDB"))), Printable(Sorted(memos)));
  const App memo{"MemoDB", "memo", {}};
  EXPECT_EQ(Printable(ServerRecords(memo)), Printable(Sorted(memos)));
}

// An application-information block naming categories 1 and 2.
std::vector<uint8_t> Categories() {
  std::vector<uint8_t> block(2 + 16 * 16, 0);
  const char* names[] = {"Unfiled", "Business", "Personal"};
  for (int n = 0; n < 3; ++n) std::memcpy(block.data() + 2 + 16 * n, names[n], std::strlen(names[n]));
  return block;
}

// Each database with records in categories 1 and 2 (and 0).
bool WriteWithCategories(const std::string& folder, const App& app) {
  PdbDatabase db;
  db.name = app.database;
  db.creator = FourCC(app.creator);
  db.type = FourCC("DATA");
  db.created = db.modified = vell::sync20::HandheldNow();
  db.hasAppInfo = true;
  db.appInfo = Categories();
  uint32_t id = 0x200001;
  for (size_t i = 0; i < app.records.size(); ++i) {
    PdbRecord r;
    r.id = id++;
    r.attributes = static_cast<uint8_t>(0x40 | ((i + 1) % 3));
    r.data = app.records[i];
    db.records.push_back(r);
  }
  db.idSeed = id;
  std::string why;
  return vell::sync20::SavePdbFile(folder + "/" + vell::sync20::DatabaseFileName(app.database), db, &why);
}

// The live records' categories and bytes, sorted.
std::vector<std::pair<int, std::vector<uint8_t>>> WithCategories(const PdbDatabase& db) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (const auto& r : db.records)
    if ((r.attributes & 0x80) == 0) out.emplace_back(r.attributes & 0x0F, r.data);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HotsyncRun, CategoriesSurviveRecordsWrittenBack) {
  const std::string handheld = NewHandheld("handheld");
  for (const App& app : Apps()) ASSERT_TRUE(WriteWithCategories(handheld, app));
  std::map<std::string, std::vector<std::pair<int, std::vector<uint8_t>>>> before;
  for (const App& app : Apps()) before[app.database] = WithCategories(ReadDatabase(handheld, app.database));
  ASSERT_EQ(Sync(handheld).status, 0);
  // Every paired item is written back to its record: the records keep their categories.
  const Result all = Sync(handheld, "sync-all");
  ASSERT_EQ(all.status, 0) << all.output;
  for (const App& app : Apps())
    EXPECT_EQ(WithCategories(ReadDatabase(handheld, app.database)), before[app.database]) << app.database;

  // Memos keep theirs on the server: a second handheld with the same category names gets them.
  const std::string other = NewHandheld("other");
  App memo = Apps().back();
  memo.records.clear();
  ASSERT_TRUE(WriteWithCategories(other, memo));
  const Result mine = Sync(other, "sync", " --conduit memosync");
  ASSERT_EQ(mine.status, 0) << mine.output;
  EXPECT_EQ(WithCategories(ReadDatabase(other, "MemoDB")), before["MemoDB"]) << mine.output;

  // A handheld that lacks the categories gets them made, where its block has room.
  auto named = [](const PdbDatabase& db) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto& r : db.records) {
      const size_t at = 2 + 16 * size_t(r.attributes & 0x0F);
      const char* name = at + 16 <= db.appInfo.size() ? reinterpret_cast<const char*>(db.appInfo.data() + at) : "";
      out.emplace_back(std::string(name, strnlen(name, 16)), r.data);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string fresh = NewHandheld("fresh");  // its MemoDB made by the run, "Unfiled" alone
  PdbDatabase full;  // every category named already
  full.name = "MemoDB";
  full.creator = FourCC("memo");
  full.type = FourCC("DATA");
  full.hasAppInfo = true;
  full.appInfo = Categories();
  for (int n = 1; n < 16; ++n) std::snprintf(reinterpret_cast<char*>(full.appInfo.data() + 2 + 16 * n), 16, "C%d", n);
  const std::string crowded = NewHandheld("crowded");
  std::string why;
  ASSERT_TRUE(vell::sync20::SavePdbFile(crowded + "/MemoDB.pdb", full, &why)) << why;
  for (const std::string& folder : {fresh, crowded}) {
    const Result r = Sync(folder, "sync", " --conduit memosync");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // WriteWithCategories put the first memo in "Business", the second in "Personal".
  const auto memos = Apps().back().records;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> made = {{"Business", memos[0]}, {"Personal", memos[1]}};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> unfiled = {{"Unfiled", memos[0]}, {"Unfiled", memos[1]}};
  std::sort(made.begin(), made.end());
  std::sort(unfiled.begin(), unfiled.end());
  EXPECT_EQ(named(ReadDatabase(fresh, "MemoDB")), made);
  EXPECT_EQ(named(ReadDatabase(crowded, "MemoDB")), unfiled);
}

// Texts outside ASCII (the handheld's code page 1252) come back as they went, names too.
TEST_F(HotsyncRun, NonAsciiTextsComeBackAsTheyWent) {
  const std::string handheld = NewHandheld("handheld");
  std::vector<App> apps = {
      {"AddressDB", "addr", {Address("Bad\xff", "Zo\xeb", "", "555-1234"), Address("M\xfcller", "", "", "")}},
      {"DatebookDB", "date", {Appointment(0x091E, 0x0A0F, HandheldDate(2026, 12, 21), "Caf\xe9 \xe0 deux")}},
      {"ToDoDB", "todo", {ToDo(0xFFFF, 1, "pay \xa3" "5", "na\xefve")}},
      {"MemoDB", "memo", {Memo("Caf\xe9 list\nmilk"), Memo("\xc9t\xe9")}},
  };
  for (const App& app : apps) ASSERT_TRUE(WriteDatabase(handheld, app.database, app.creator, app.records));
  const Result first = Sync(handheld);
  ASSERT_EQ(first.status, 0) << first.output;
  // A name changed on the handheld afterwards too.
  apps[0].records[1] = Address("M\xfcller-\xc5s", "J\xf6rg", "", "");
  MarkRecords(handheld, "AddressDB", std::string(1, '\0'), 0x40);
  PdbDatabase db = ReadDatabase(handheld, "AddressDB");
  for (auto& r : db.records)
    if (std::string(r.data.begin(), r.data.end()).find("M\xfcller") != std::string::npos) r.data = apps[0].records[1];
  std::string why;
  ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, "AddressDB"), db, &why)) << why;
  const Result second = Sync(handheld, "sync", " --conduit addresssync");
  ASSERT_EQ(second.status, 0) << second.output;
  for (const App& app : apps) EXPECT_EQ(Printable(ServerRecords(app)), Printable(Sorted(app.records))) << app.database;
}

TEST_F(HotsyncRun, HandheldOverwritesServer) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "ToDoDB", "todo", {ToDo(0xFFFF, 1, "old", "")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit todosync").status, 0);
  ASSERT_TRUE(WriteDatabase(handheld, "ToDoDB", "todo", {ToDo(0xFFFF, 2, "fresh", "n")}));
  const Result r = Sync(handheld, "handheld", " --conduit todosync");
  ASSERT_EQ(r.status, 0) << r.output;
  const App todo{"ToDoDB", "todo", {}};
  EXPECT_EQ(ServerRecords(todo), Sorted({ToDo(0xFFFF, 2, "fresh", "n")}));
}

TEST_F(HotsyncRun, FailuresAreToldInTheLog) {
  struct Case {
    const char* what;
    std::string setupBlock;  // empty: no ZUDaridDB at all
    const char* logText;
    const char* failure = "failed";
  };
  const std::string connect = "Could not connect to a Velloridge server.";
  auto block = [](const std::string& server, const std::string& port, const std::string& user,
                  const std::string& password) {
    std::string b(201, '\0');
    b.replace(0, server.size(), server);
    b.replace(80, port.size(), port);
    b.replace(172, user.size(), user);
    b.replace(188, password.size(), password);
    return b;
  };
  const uint16_t deadPort = vell::testing::FreePort();
  const std::vector<Case> cases = {
      {"no settings database", "", connect.c_str()},
      {"a quote in the user id", block("127.0.0.1", std::to_string(port_), "hana\"\rSERVER \"x", "pw"), connect.c_str()},
      {"a carriage return in the password", block("127.0.0.1", std::to_string(port_), kUser, "a\rUSERID"),
       connect.c_str()},
      {"a settings block cut short", block("127.0.0.1", std::to_string(port_), kUser, kUserPassword).substr(0, 200),
       connect.c_str()},
      {"no server listening", block("127.0.0.1", std::to_string(deadPort), kUser, kUserPassword),
       "Sorry there is no Velloridge server with that name on the network.", "failed 1044 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = out_.Host(std::string("hh-") + std::to_string(&c - cases.data()));
    ::mkdir(folder.c_str(), 0700);
    if (!c.setupBlock.empty()) {
      PdbDatabase db;
      db.name = "ZUDaridDB";
      db.creator = FourCC("ZUDa");
      db.type = FourCC("DATA");
      db.hasAppInfo = true;
      db.appInfo.assign(c.setupBlock.begin(), c.setupBlock.end());
      std::string why;
      ASSERT_TRUE(vell::sync20::SavePdbFile(folder + "/ZUDaridDB.pdb", db, &why)) << why;
    }
    const Result r = Sync(folder, "sync", " --conduit memosync");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.logText), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("MemoPad to Velloridge ") + c.failure), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kUserPassword), std::string::npos) << r.output;
  }
}

// A handheld-overwrites-server run leaves no handheld record marked as changed: the next two-way
// run sends nothing again, and an edit made on the server afterwards simply arrives.
TEST_F(HotsyncRun, AHandheldOverwriteLeavesNothingToSendAgain) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Groceries\nmilk"), Memo("Other\nx")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
  EditRecords(handheld, "MemoDB", "Groceries", Memo("Groceries\nmilk, eggs"));
  const Result over = Sync(handheld, "handheld", " --conduit memosync");
  ASSERT_EQ(over.status, 0) << over.output;
  for (const auto& r : ReadDatabase(handheld, "MemoDB").records) EXPECT_EQ(r.attributes & 0x40, 0) << int{r.attributes};

  // The memo edited elsewhere (another handheld of the same person) after the overwrite: the
  // edit arrives, and the handheld sends nothing back.
  const std::string other = NewHandheld("other");
  ASSERT_EQ(Sync(other, "sync", " --conduit memosync").status, 0);
  EditRecords(other, "MemoDB", "Groceries", Memo("Groceries\nbread"));
  ASSERT_EQ(Sync(other, "sync", " --conduit memosync").status, 0);
  const Result after = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(after.output.find("modified on both"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("Handheld: 0 added, 1 changed, 0 deleted. Velloridge: 0 added, 0 changed, 0 deleted."),
            std::string::npos)
      << after.output;
  const auto expected = Sorted({Memo("Groceries\nbread"), Memo("Other\nx")});
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, "MemoDB"))), Printable(expected));
  const App memo{"MemoDB", "memo", {}};
  EXPECT_EQ(Printable(ServerRecords(memo)), Printable(expected));
}

// Deletes, as a person does at a desktop client (request 11 on the row of the folder's listing),
// the items of `user`'s folder of `kind` whose listing carries `text`. How many, -1 on failure.
// The rows of `user`'s folder of `kind` whose listing carries `text`, on a client logged in
// as the user; false when the folder cannot be listed.
bool RowsOnServer(vell::testing::Client& c, int16_t kind, const std::string& text, uint16_t* folder,
                  std::vector<uint16_t>* rows) {
  if (!c.ok || vell::testing::LogIn(c, kUser, kUserPassword) != 0) return false;
  c.Send(kQVPOpenListItem, vell::testing::OpenRequest(1, kind, 1));
  const auto reply = c.Await(kQVPOpenListItem);
  if (reply.empty() || QVPRec16(reply.data(), 0) != 0) return false;
  *folder = QVPRec16(reply.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber);
  for (const auto& m : vell::testing::StreamOf(c, *folder)) {
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    const uint16_t row = QVPRec16(m.data(), QVPObjectData::kIndex);
    if ((type == kDataList || type == kDataListStream) && std::string(m.begin(), m.end()).find(text) != std::string::npos &&
        std::find(rows->begin(), rows->end(), row) == rows->end())
      rows->push_back(row);
  }
  return true;
}

// Touches, as a desktop client does, the items of `user`'s folder of `kind` whose listing
// carries `text`: each is opened, its pairing with handheld record `id` written again, and
// closed, which changes nothing of it but its time of change. How many, -1 on failure.
int TouchOnServer(uint16_t port, int16_t kind, const std::string& text, uint32_t id) {
  vell::testing::Client c(port);
  uint16_t folder = 0;
  std::vector<uint16_t> rows;
  if (!RowsOnServer(c, kind, text, &folder, &rows)) return -1;
  for (const uint16_t row : rows) {
    c.Send(kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(folder), static_cast<int16_t>(row), 7));
    const auto opened = c.Await(kQVPOpenObject);
    if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return -1;
    const uint16_t item = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
    (void)vell::testing::StreamOf(c, item);
    std::vector<uint8_t> r = vell::testing::BlankRecord();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, item);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 8020);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 6);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kKind, 14);
    (void)QVPSet32(r.data(), QVPUpdateRequest::kValue, id);
    c.Send(kQVPUpdateField, r);
    std::vector<uint8_t> close = vell::testing::BlankRecord();
    (void)QVPSet16(close.data(), QVPCloseRequest::kObject, item);
    c.Send(kQVPCloseObject, close);
    if (c.Await(kQVPCloseObject).empty()) return -1;
  }
  return static_cast<int>(rows.size());
}

int DeleteOnServer(uint16_t port, int16_t kind, const std::string& text) {
  vell::testing::Client c(port);
  uint16_t folder = 0;
  std::vector<uint16_t> rows;
  if (!RowsOnServer(c, kind, text, &folder, &rows)) return -1;
  for (const uint16_t row : rows) {
    std::vector<uint8_t> r = vell::testing::BlankRecord();
    (void)QVPSet16(r.data(), 0, folder);
    (void)QVPSet16(r.data(), 2, 1);
    (void)QVPSet16(r.data(), 4, row);
    c.Send(kQVPDeleteFieldData, r);
    const auto done = c.Await(kQVPDeleteFieldData);
    if (done.empty() || QVPRec16(done.data(), 0) != 0) return -1;
  }
  return static_cast<int>(rows.size());
}

// An item deleted on the server takes its record off the handheld at the next run, for good.
TEST_F(HotsyncRun, ItemsDeletedOnTheServerLeaveTheHandheld) {
  struct Case {
    App app;
    int16_t kind;
    const char* listed;  // the text the deleted item's listing shows
    size_t dropped;      // its record
  };
  const std::vector<Case> cases = {
      {{"ToDoDB", "todo", {ToDo(0xFFFF, 1, "keep the receipt", ""), ToDo(0xFFFF, 2, "drop the parcel", "")}},
       21,
       "drop the parcel",
       1},
      // The kept appointment has the id of the dropped to-do: a deleted row taken by the wrong
      // conduit would take it away.
      {{"DatebookDB",
        "date",
        {Appointment(0x0B00, 0x0C00, HandheldDate(2026, 12, 22), "Cancelled lunch"),
         Appointment(0x091E, 0x0A0F, HandheldDate(2026, 12, 21), "Dentist")}},
       21,
       "Cancelled lunch",
       0},
      {{"MemoDB", "memo", {Memo("Keep\nthis"), Memo("Obsolete\nnotes")}}, 26, "Obsolete", 1},
      {{"AddressDB", "addr", {Address("Lovelace", "Ada", "", "555-1234"), Address("Gone", "Ex", "", "555-0000")}},
       7,
       "Ex Gone",
       1},
  };
  const std::string handheld = NewHandheld("handheld");
  for (const Case& c : cases) ASSERT_TRUE(WriteDatabase(handheld, c.app.database, c.app.creator, c.app.records));
  ASSERT_EQ(Sync(handheld).status, 0);
  for (const Case& c : cases) ASSERT_EQ(DeleteOnServer(port_, c.kind, c.listed), 1) << c.app.database;
  const Result first = Sync(handheld);
  ASSERT_EQ(first.status, 0) << first.output;
  const Result second = Sync(handheld);
  ASSERT_EQ(second.status, 0) << second.output;
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> kept = c.app.records;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(c.dropped));
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, c.app.database))), Printable(kept)) << c.app.database;
    EXPECT_EQ(Printable(ServerRecords(c.app)), Printable(kept)) << c.app.database;
  }
}

// A second handheld of the same person, holding the same records or none, pairs with the items
// already on the server: nothing is created twice on either side, and the first handheld finds
// its records paired again at its next run.
TEST_F(HotsyncRun, ASecondHandheldDoublesNothing) {
  // An alarm 90 minutes ahead, which the server keeps as 1 hour: the records are matched by
  // what the server keeps of them.
  auto alarmed = [](uint8_t advance, uint8_t unit) {
    std::vector<uint8_t> b = Appointment(0x0900, 0x0A00, HandheldDate(2026, 12, 23), "Alarmed");
    b[6] |= 0x40;
    b.insert(b.begin() + 8, {advance, unit});
    return b;
  };
  std::vector<App> apps = Apps();
  apps[1].records.push_back(alarmed(90, 0));
  const std::string first = NewHandheld("first");
  for (const App& app : apps) ASSERT_TRUE(WriteDatabase(first, app.database, app.creator, app.records));
  ASSERT_EQ(Sync(first).status, 0);
  const std::string same = NewHandheld("same");  // the same records under ids of its own
  for (const App& app : apps)
    ASSERT_TRUE(WriteDatabase(same, app.database, app.creator, app.records, 0x40, 0x300001));
  const std::string empty = NewHandheld("empty");
  for (const std::string& folder : {same, empty, first}) {
    const Result r = Sync(folder);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("modified on both"), std::string::npos) << r.output;
    for (App app : apps) {
      if (folder == empty && app.database == std::string("DatebookDB")) app.records.back() = alarmed(1, 1);
      EXPECT_EQ(Printable(Live(ReadDatabase(folder, app.database))), Printable(Sorted(app.records)))
          << folder << " " << app.database;
    }
  }
  apps[1].records.back() = alarmed(1, 1);
  for (const App& app : apps) EXPECT_EQ(Printable(ServerRecords(app)), Printable(Sorted(app.records))) << app.database;
}

// A handheld switched to another user keeps its records and sends them to that user as new;
// switched back, it finds its first user's pairings and doubles nothing on either side.
TEST_F(HotsyncRun, SwitchingUserKeepsTheHandheldsRecords) {
  AddUser("kai", "Kai K Kimura", "pw-kai");
  const App memos{"MemoDB", "memo", {Memo("First\nmemo"), Memo("Second\nmemo")}};
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);

  for (const auto& [user, password] : {std::pair<std::string, std::string>{"kai", "pw-kai"}, {kUser, kUserPassword}}) {
    Setup(handheld, user, password);
    const Result r = Sync(handheld, "sync", " --conduit memosync");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("modified on both"), std::string::npos) << r.output;
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(Sorted(memos.records))) << user;
    EXPECT_EQ(Printable(ServerRecords(memos, user, password)), Printable(Sorted(memos.records))) << user;
  }
  // Both users' pairings kept: a run for each changes nothing.
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"kai", "pw-kai"}, {kUser, kUserPassword}}) {
    Setup(handheld, user, password);
    const Result r = Sync(handheld, "sync", " --conduit memosync");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(Sorted(memos.records))) << user;
  }
  EXPECT_EQ(Printable(ServerRecords(memos, "kai", "pw-kai")), Printable(Sorted(memos.records)));
}

// The handheld keeps one changed mark per record, which the run that carries an edit clears: an
// edit carried to one account still reaches the other at its next run, and one made where the
// other account's item changed too is kept twice, with the conflict lines.
TEST_F(HotsyncRun, AnEditCarriedToOneAccountReachesTheOther) {
  AddUser("kai", "Kai K Kimura", "pw-kai");
  const App memos{"MemoDB", "memo", {Memo("Edit\nme"), Memo("Both\nsides"), Memo("Keep\nthis")}};
  const std::string handheld = NewHandheld("handheld", "kai", "pw-kai");
  ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
  auto sync = [&](const std::string& user, const std::string& password) {
    Setup(handheld, user, password);
    const Result r = Sync(handheld, "sync", " --conduit memosync");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  (void)sync("kai", "pw-kai");
  (void)sync(kUser, kUserPassword);

  EditRecords(handheld, memos.database, "Edit", Memo("Edit\nedited for kai"));
  EditRecords(handheld, memos.database, "Both", Memo("Both\nedited for kai"));
  const std::string kai = sync("kai", "pw-kai");
  EXPECT_EQ(kai.find("modified on both"), std::string::npos) << kai;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a change in a later second
  ASSERT_EQ(TouchOnServer(port_, 26, "Both", 0x100002), 1);  // the item of the second record

  const std::string hana = sync(kUser, kUserPassword);
  const std::string both = "modified on both the Palm organizer and Velloridge®: \nBoth\n";
  const size_t conflict = hana.find(both);
  EXPECT_NE(conflict, std::string::npos) << hana;
  EXPECT_EQ(hana.find("modified on both", conflict + 1), std::string::npos) << hana;
  EXPECT_NE(hana.find("This record will be duplicated on each platform.\nDelete the unwanted record and HotSync again."),
            std::string::npos) << hana;
  const auto expected = Sorted({Memo("Edit\nedited for kai"), Memo("Both\nsides"), Memo("Both\nedited for kai"),
                                Memo("Keep\nthis")});
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(expected));
  EXPECT_EQ(Printable(ServerRecords(memos)), Printable(expected));

  // Back at the first account, the server's version kept beside the edit arrives as new.
  const std::string again = sync("kai", "pw-kai");
  EXPECT_EQ(again.find("modified on both"), std::string::npos) << again;
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(expected));
  EXPECT_EQ(Printable(ServerRecords(memos, "kai", "pw-kai")), Printable(expected));
}

// A handheld pointed at a server set up anew under the same address keeps its records and sends
// them there: the pairings it keeps name items that server never had.
TEST_F(HotsyncRun, AServerSetUpAnewGetsTheHandheldsRecords) {
  const App memos{"MemoDB", "memo", {Memo("First\nmemo"), Memo("Second\nmemo")}};
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);

  TempDataFolder fresh;
  StartServer(fresh, "deskserver-anew");
  const Result r = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(Sorted(memos.records))) << r.output;
  EXPECT_EQ(Printable(ServerRecords(memos)), Printable(Sorted(memos.records)));
  server_.reset();  // stopped before its post office goes
}

// Pairings kept before they named their account are the account the handheld runs with next:
// an item deleted there still takes its record away, and another account (one some other
// handheld has synchronised already) finds none of them and deletes nothing. Pairings kept with
// their account but before they kept the records' stamps are read as they are.
TEST_F(HotsyncRun, PairingsKeptInAnOlderFormAreRead) {
  for (const size_t size : {12u, 20u}) {
    const std::string tag = std::to_string(size);
    SCOPED_TRACE(tag);
    const std::string user = "kai" + tag;
    AddUser(user, "Kai K Kimura", "pw-kai");
    const std::string other = NewHandheld("other" + tag, user, "pw-kai");
    ASSERT_TRUE(WriteDatabase(other, "MemoDB", "memo", {}));
    ASSERT_EQ(Sync(other, "sync", " --conduit memosync").status, 0);

    const App memos{"MemoDB", "memo", {Memo("Keep" + tag + "\nthis"), Memo("Obsolete" + tag + "\nnotes")}};
    const std::string handheld = NewHandheld("handheld" + tag);
    ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
    ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
    // The pairings as they were kept before: handheld id, pairing id and flags, then the account.
    PdbDatabase pairs = ReadDatabase(handheld, "ZUDaridPairs-MemoDB");
    ASSERT_FALSE(pairs.records.empty());
    for (PdbRecord& r : pairs.records) r.data.resize(size);
    std::string why;
    ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, "ZUDaridPairs-MemoDB"), pairs, &why))
        << why;

    ASSERT_EQ(DeleteOnServer(port_, 26, "Obsolete" + tag), 1);
    const Result deleted = Sync(handheld, "sync", " --conduit memosync");
    ASSERT_EQ(deleted.status, 0) << deleted.output;
    const std::vector<std::vector<uint8_t>> kept = {memos.records[0]};
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(kept)) << deleted.output;

    Setup(handheld, user, "pw-kai");
    const Result r = Sync(handheld, "sync", " --conduit memosync");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(kept)) << r.output;
    EXPECT_EQ(Printable(ServerRecords(memos, user, "pw-kai")), Printable(kept));
  }
}

// Two handhelds of one person: what is deleted on either stays deleted on both and on the
// server (the same records on the same ids on each), and an edit on one arrives on the other
// even when the other ran in between.
TEST_F(HotsyncRun, TwoHandheldsKeepEachOthersDeletionsAndEdits) {
  const std::string first = NewHandheld("first");
  const std::string second = NewHandheld("second");
  ASSERT_TRUE(WriteDatabase(first, "MemoDB", "memo", {Memo("Keep\nthis"), Memo("Drop\nfirst"), Memo("Gone\nsecond"),
                                                      Memo("Edit\nme")}, 0x40));
  // The second handheld's own records carry the same ids as the first's.
  ASSERT_TRUE(WriteDatabase(second, "MemoDB", "memo", {Memo("Own\nsecond")}, 0x40));
  auto sync = [this](const std::string& folder) {
    const Result r = Sync(folder, "sync", " --conduit memosync");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("modified on both"), std::string::npos) << r.output;
  };
  for (const std::string& folder : {first, second, first}) sync(folder);
  const auto all = Sorted({Memo("Keep\nthis"), Memo("Drop\nfirst"), Memo("Gone\nsecond"), Memo("Edit\nme"),
                           Memo("Own\nsecond")});
  ASSERT_EQ(Printable(Live(ReadDatabase(second, "MemoDB"))), Printable(all));

  MarkRecords(first, "MemoDB", "Drop", 0x80);
  MarkRecords(second, "MemoDB", "Gone", 0x80);
  EditRecords(second, "MemoDB", "Edit", Memo("Edit\nedited on the second"));
  for (const std::string& folder : {first, second, first, second}) sync(folder);

  const auto expected = Sorted({Memo("Keep\nthis"), Memo("Edit\nedited on the second"), Memo("Own\nsecond")});
  EXPECT_EQ(Printable(Live(ReadDatabase(first, "MemoDB"))), Printable(expected));
  EXPECT_EQ(Printable(Live(ReadDatabase(second, "MemoDB"))), Printable(expected));
  const App memo{"MemoDB", "memo", {}};
  EXPECT_EQ(Printable(ServerRecords(memo)), Printable(expected));
}

// A memo cut short inside its text (a backup file cut off) is left on the handheld and named,
// like any record that cannot be read: it never takes the place of the whole memo the server has.
TEST_F(HotsyncRun, AMemoCutShortIsLeftOutAndTheServerKeepsItWhole) {
  const App memos{"MemoDB", "memo", {Memo("Groceries\nmilk, eggs, bread"), Memo("Ideas\na garden by the shed")}};
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit memosync").status, 0);
  // The file cut off inside the last memo's text, as a copy broken off would leave it.
  const std::string path = vell::sync20::FindDatabaseFile(handheld, memos.database);
  const PdbDatabase synced = ReadDatabase(handheld, memos.database);
  ASSERT_EQ(synced.records.back().data, memos.records[1]);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::truncate(path.c_str(), st.st_size - 17), 0);
  ASSERT_EQ(ReadDatabase(handheld, memos.database).records.back().data, Bytes("Ideas\na ga"));

  const Result r = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("A handheld record could not be read and was left as it is.\nIdeas\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Velloridge: 0 added, 0 changed, 0 deleted. 1 left out."), std::string::npos) << r.output;
  EXPECT_EQ(Printable(ServerRecords(memos)), Printable(Sorted(memos.records)));
  const Result listed = Hotsync("--handheld " + handheld + " --records --conduit memosync");
  EXPECT_EQ(listed.output.find("a ga"), std::string::npos) << listed.output;
}

// One handheld synchronised as two users: a memo deleted on it and taken off by one user's run is
// deleted for the other user at that user's next run instead of coming back as new, unless the
// other user's item changed since (then it comes back, named in the log). A handheld written
// over by one user's server deletes nothing of the other's.
TEST_F(HotsyncRun, ADeletionOnTheHandheldReachesEveryAccount) {
  AddUser("sol", "Sol S Sorensen", "pw-sol");
  const App memos{"MemoDB", "memo", {Memo("Groceries\nmilk"), Memo("Ideas\na garden"), Memo("Plan\nQ1 goals")}};
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, memos.database, memos.creator, memos.records));
  auto sync = [&](const std::string& user, const std::string& password, const std::string& type = "sync") {
    Setup(handheld, user, password);
    const Result r = Sync(handheld, type, " --conduit memosync");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  (void)sync(kUser, kUserPassword);
  (void)sync("sol", "pw-sol");

  MarkRecords(handheld, memos.database, "Ideas", 0x80);
  MarkRecords(handheld, memos.database, "Plan", 0x80);
  const std::string sol = sync("sol", "pw-sol");
  EXPECT_NE(sol.find("Velloridge: 0 added, 0 changed, 2 deleted."), std::string::npos) << sol;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a change in a later second
  ASSERT_EQ(TouchOnServer(port_, 26, "Plan", 0x100003), 1);     // hana's item of Plan

  const std::string hana = sync(kUser, kUserPassword);
  EXPECT_NE(hana.find("Handheld: 1 added, 0 changed, 0 deleted. Velloridge: 0 added, 0 changed, 1 deleted."),
            std::string::npos) << hana;
  EXPECT_NE(hana.find("was put back on the handheld.\nPlan\n"), std::string::npos) << hana;
  const auto kept = Sorted({Memo("Groceries\nmilk"), Memo("Plan\nQ1 goals")});
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(kept));
  EXPECT_EQ(Printable(ServerRecords(memos)), Printable(kept));
  // Plan, back on the handheld, is new to sol; Ideas stays gone for both.
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"sol", "pw-sol"}, {kUser, kUserPassword}}) {
    const std::string again = sync(user, password);
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(kept)) << user << "\n" << again;
    EXPECT_EQ(Printable(ServerRecords(memos, user, password)), Printable(kept)) << user;
  }

  // hana's server writes the handheld anew: its records are gone for sol, but not deleted by
  // the user, so sol's items stay and are paired with the records hana's server wrote.
  (void)sync(kUser, kUserPassword, "server");
  const std::string after = sync("sol", "pw-sol");
  EXPECT_NE(after.find("Velloridge: 0 added, 0 changed, 0 deleted."), std::string::npos) << after;
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, memos.database))), Printable(kept)) << after;
  EXPECT_EQ(Printable(ServerRecords(memos, "sol", "pw-sol")), Printable(kept));
}

// Two handhelds of one person: a memo deleted on one after the other changed it at the server
// comes back to the first with the change (named in the log), while one unchanged since goes.
TEST_F(HotsyncRun, AChangeAtTheServerBeatsADeletionOnTheHandheld) {
  const App memos{"MemoDB", "memo", {Memo("Groceries\nmilk"), Memo("Ideas\na garden")}};
  const std::string first = NewHandheld("first");
  const std::string second = NewHandheld("second");
  ASSERT_TRUE(WriteDatabase(first, memos.database, memos.creator, memos.records));
  auto sync = [this](const std::string& folder) {
    const Result r = Sync(folder, "sync", " --conduit memosync");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  (void)sync(first);
  (void)sync(second);
  EditRecords(second, memos.database, "Ideas", Memo("Ideas\na garden and a pond"));
  (void)sync(second);

  MarkRecords(first, memos.database, "Ideas", 0x80);
  MarkRecords(first, memos.database, "Groceries", 0x80);
  const std::string r = sync(first);
  EXPECT_NE(r.find("Handheld: 1 added, 0 changed, 0 deleted. Velloridge: 0 added, 0 changed, 1 deleted."),
            std::string::npos) << r;
  EXPECT_NE(r.find("A record deleted on the handheld had changed on Velloridge since and was put back on the "
                   "handheld.\nIdeas\n"),
            std::string::npos) << r;
  const std::vector<std::vector<uint8_t>> kept = {Memo("Ideas\na garden and a pond")};
  EXPECT_EQ(Printable(Live(ReadDatabase(first, memos.database))), Printable(kept));
  (void)sync(second);
  EXPECT_EQ(Printable(Live(ReadDatabase(second, memos.database))), Printable(kept));
  EXPECT_EQ(Printable(ServerRecords(memos)), Printable(kept));
}

std::vector<uint8_t> Repeating(uint16_t date, uint8_t type, uint8_t frequency, uint8_t on, uint8_t weekStart,
                               const std::vector<uint16_t>& exceptions, const std::string& what) {
  std::vector<uint8_t> b;
  Be16(&b, 0x0900);
  Be16(&b, 0x0A00);
  Be16(&b, date);
  b.push_back(static_cast<uint8_t>(0x24 | (exceptions.empty() ? 0 : 0x08)));
  b.push_back(0);
  b.push_back(type);
  b.push_back(0);
  Be16(&b, 0xFFFF);  // no end
  b.push_back(frequency);
  b.push_back(on);
  b.push_back(weekStart);
  b.push_back(0);
  if (!exceptions.empty()) {
    Be16(&b, static_cast<uint16_t>(exceptions.size()));
    for (const uint16_t d : exceptions) Be16(&b, d);
  }
  Str(&b, what);
  return b;
}

// The address's custom field 4 (field 17) beside the usual name and number.
std::vector<uint8_t> AddressWithCustom4(const std::string& last, const std::string& custom4) {
  std::vector<uint8_t> b = Address(last, "", "", "555-4444");
  b[5] |= 0x02;  // field 17: bit 17 of the big-endian flags word
  Str(&b, custom4);
  return b;
}

// Everything a record carries survives a run that writes the server's items over the handheld
// and one that writes every paired item back: the secret bit, the category, the fields the
// server keeps (priorities, repeats), and those it has no field for (custom 4 of an address, a
// repeat's exceptions, its other week days, the week of a monthly repeat, its start of week).
TEST_F(HotsyncRun, ServerOverwritingTheHandheldKeepsEveryField) {
  struct Rec {
    uint8_t attributes;  // secret 0x10, category in the low nibble
    std::vector<uint8_t> data;
  };
  const uint16_t tuesday8th = HandheldDate(2026, 12, 8);  // the second Tuesday of the month
  const std::vector<std::pair<App, std::vector<Rec>>> cases = {
      {{"AddressDB", "addr", {}},
       {{0x11, Address("Secret", "Agent", "", "555-0007")},
        {0x02, AddressWithCustom4("Custom", "birthday 1 May")},
        {0x00, Address("Plain", "Jane", "jane@example.com", "")}}},
      {{"DatebookDB", "date", {}},
       {{0x10, Appointment(0x0800, 0x0900, HandheldDate(2026, 12, 21), "Private talk")},
        {0x01, Repeating(tuesday8th, 2, 1, 0x2C, 1, {}, "Tue Wed Fri")},
        {0x02, Repeating(tuesday8th, 3, 1, 1 * 7 + 2, 0, {}, "Second Tuesday")},
        {0x00, Repeating(tuesday8th, 1, 1, 0, 0, {HandheldDate(2026, 12, 10), HandheldDate(2026, 12, 12)}, "Daily")}}},
      {{"ToDoDB", "todo", {}},
       {{0x10, ToDo(0xFFFF, 1, "secret errand", "")},
        {0x01, ToDo(0xFFFF, 3, "priority three", "")},
        {0x02, ToDo(HandheldDate(2026, 12, 30), 4, "priority four", "n")},
        {0x00, ToDo(0xFFFF, 0x85, "priority five, done", "")}}},
      {{"MemoDB", "memo", {}}, {{0x12, Memo("Secret\nmemo")}, {0x01, Memo("Plain\nmemo")}}},
  };
  const std::string handheld = NewHandheld("handheld");
  for (const auto& [app, records] : cases) {
    PdbDatabase db;
    db.name = app.database;
    db.creator = FourCC(app.creator);
    db.type = FourCC("DATA");
    db.hasAppInfo = true;
    db.appInfo = Categories();
    uint32_t id = 0x100001;
    for (const Rec& r : records) db.records.push_back(PdbRecord{r.attributes, id++, r.data});
    db.idSeed = id;
    std::string why;
    ASSERT_TRUE(vell::sync20::SavePdbFile(handheld + "/" + vell::sync20::DatabaseFileName(app.database), db, &why));
  }
  auto held = [&handheld](const App& app) {
    std::vector<std::string> out;
    for (const auto& r : ReadDatabase(handheld, app.database).records)
      if ((r.attributes & 0x80) == 0) out.push_back(std::to_string(r.attributes & 0x1F) + ": " + Printable({r.data}));
    std::sort(out.begin(), out.end());
    return out;
  };
  std::map<std::string, std::vector<std::string>> before;
  for (const auto& c : cases) before[c.first.database] = held(c.first);
  ASSERT_EQ(Sync(handheld).status, 0);
  for (const char* type : {"server", "sync-all"}) {
    const Result r = Sync(handheld, type);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& c : cases) {
      const std::vector<std::string> after = held(c.first);
      EXPECT_EQ(after, before[c.first.database]) << type << " " << c.first.database;
    }
  }
  // A handheld without the records gets what the server keeps: a monthly repeat by week day
  // on the week and day of its start.
  const auto fresh = ServerRecords(cases[1].first);
  EXPECT_NE(std::find(fresh.begin(), fresh.end(), Repeating(tuesday8th, 3, 1, 1 * 7 + 2, 0, {}, "Second Tuesday")),
            fresh.end())
      << Printable(fresh);
}

// An address edited on the handheld keeps its e-mail address once, however often it is
// changed and whatever the next run writes back; an address removed on the handheld stays
// removed.
TEST_F(HotsyncRun, AnEditedAddressKeepsItsEmailOnce) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "AddressDB", "addr", {Address("Lovelace", "Ada", "ada@example.com", "555-0101")}));
  ASSERT_EQ(Sync(handheld, "sync", " --conduit addresssync").status, 0);
  const App address{"AddressDB", "addr", {}};
  auto edit = [&handheld](const std::vector<uint8_t>& data) {
    PdbDatabase db = ReadDatabase(handheld, "AddressDB");
    ASSERT_EQ(db.records.size(), 1u);
    db.records[0].data = data;
    db.records[0].attributes |= 0x40;  // dirty
    std::string why;
    ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, "AddressDB"), db, &why)) << why;
  };
  // Two e-mail addresses around a work number, as the server's fields give them back.
  std::vector<uint8_t> twoEmails;
  Be32(&twoEmails, 4u | 0u << 4 | 4u << 8 | 1u << 12 | 2u << 16 | 1u << 20);
  Be32(&twoEmails, 0x3 | 0x7 << 3);
  twoEmails.push_back(0);
  for (const char* s : {"Lovelace", "Augusta", "ada@example.com", "555-0101", "countess@example.org"})
    Str(&twoEmails, s);
  const struct {
    std::vector<uint8_t> edited;
    const char* then;
  } steps[] = {
      {Address("Lovelace", "Augusta", "ada@example.com", "555-0101"), "sync-all"},
      {twoEmails, "sync-all"},
      {Address("Lovelace", "Augustina", "ada@example.com", "555-0101"), "sync"},
      {Address("Lovelace", "Augusta", "", "555-0101"), "server"},
  };
  for (const auto& step : steps) {
    edit(step.edited);
    const Result changed = Sync(handheld, "sync", " --conduit addresssync");
    ASSERT_EQ(changed.status, 0) << changed.output;
    const Result then = Sync(handheld, step.then, " --conduit addresssync");
    ASSERT_EQ(then.status, 0) << then.output;
    const auto held = Live(ReadDatabase(handheld, "AddressDB"));
    EXPECT_EQ(held, std::vector<std::vector<uint8_t>>{step.edited})
        << step.then << ": " << Printable(held) << " wanted " << Printable({step.edited});
  }
  // (Read last: a server-overwrites run pairs the items with the probe's records.)
  const auto back = ServerRecords(address);
  EXPECT_EQ(back, std::vector<std::vector<uint8_t>>{std::end(steps)[-1].edited}) << Printable(back);
}

// A wrong password is told with the server's own answer (which does not say whether the user
// exists), and the password given is never written to the log.
TEST_F(HotsyncRun, AWrongPasswordIsToldWithTheServersAnswer) {
  const std::string folder = out_.Host("wrong");
  ::mkdir(folder.c_str(), 0700);
  const Result set = Hotsync("--handheld " + folder + " --setup --server 127.0.0.1 --port " + std::to_string(port_) +
                             " --user " + kUser, "HOTSYNC_PASSWORD=not-it");
  ASSERT_EQ(set.status, 0) << set.output;
  const Result r = Sync(folder, "sync", " --conduit memosync");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("No such user [1003]\nMemoPad to Velloridge failed 1003 "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not-it"), std::string::npos) << r.output;
}

// The line the log gives after `line`, empty when there is none.
std::string LineAfter(const std::string& log, const std::string& line) {
  const size_t at = log.find(line);
  if (at == std::string::npos) return {};
  const size_t from = log.find('\n', at);
  if (from == std::string::npos) return {};
  const size_t to = log.find('\n', from + 1);
  return log.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

// A record changed on the handheld whose item changed on the server too: the conflict lines
// name it (appointments and to-dos by their description, which the server lists no name for),
// and both versions end up on the handheld.
TEST_F(HotsyncRun, ConflictsNameTheRecord) {
  struct Case {
    App app;
    int16_t kind;
    std::vector<uint8_t> changed;  // the record as the handheld changes it
    const char* named;
  };
  const std::vector<Case> cases = {
      {{"AddressDB", "addr", {Address("Lovelace", "Ada", "", "555-1234")}}, 7,
       Address("Lovelace", "Ada", "", "555-0001"), "Ada Lovelace"},
      {{"DatebookDB", "date", {Appointment(0x091E, 0x0A0F, HandheldDate(2026, 12, 21), "Dentist")}}, 21,
       Appointment(0x0A00, 0x0B00, HandheldDate(2026, 12, 21), "Dentist"), "Dentist"},
      {{"ToDoDB", "todo", {ToDo(0xFFFF, 1, "call Ann", "")}}, 21, ToDo(0xFFFF, 1, "call Ann", "about the car"),
       "call Ann"},
      {{"MemoDB", "memo", {Memo("Groceries\nmilk")}}, 26, Memo("Groceries\nmilk, eggs"), "Groceries"},
  };
  const std::string handheld = NewHandheld("handheld");
  for (const Case& c : cases) ASSERT_TRUE(WriteDatabase(handheld, c.app.database, c.app.creator, c.app.records));
  ASSERT_EQ(Sync(handheld).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a change in a later second
  for (const Case& c : cases) {
    ASSERT_EQ(TouchOnServer(port_, c.kind, c.named, 0x100001), 1) << c.app.database;
    PdbDatabase db = ReadDatabase(handheld, c.app.database);
    ASSERT_EQ(db.records.size(), 1u);
    db.records[0].data = c.changed;
    db.records[0].attributes |= 0x40;
    std::string why;
    ASSERT_TRUE(vell::sync20::SavePdbFile(vell::sync20::FindDatabaseFile(handheld, c.app.database), db, &why));
  }
  const Result r = Sync(handheld);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string both = "  - The following record was modified on both the Palm organizer and Velloridge®: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app.database);
    bool named = false;
    for (size_t at = r.output.find(both); at != std::string::npos; at = r.output.find(both, at + 1))
      named = named || LineAfter(r.output.substr(at), both) == c.named;
    EXPECT_TRUE(named) << r.output;
    EXPECT_EQ(Printable(Live(ReadDatabase(handheld, c.app.database))), Printable(Sorted({c.changed, c.app.records[0]})));
  }
  EXPECT_NE(r.output.find("This record will be duplicated on each platform.\nDelete the unwanted record and HotSync again."),
            std::string::npos);
}

// Days the calendar does not have are refused, named in the log, and left on the handheld as
// they are; the server never gets another day in their place. A leap day is a day.
// Records that cannot be read (impossible dates, strings cut short by the record's end) are
// left out and named, and stay on the handheld as they are, also when the server writes over it.
TEST_F(HotsyncRun, UnreadableRecordsAreLeftOutAndNamed) {
  const uint16_t february31 = HandheldDate(2026, 2, 31);
  std::vector<uint8_t> cutToDo;
  Be16(&cutToDo, 0xFFFF);
  cutToDo.push_back(1);
  for (char c : std::string("Cut short")) cutToDo.push_back(static_cast<uint8_t>(c));  // no zero, no note
  std::vector<uint8_t> cutAddress = Address("Short", "Cut", "", "555-0000");
  cutAddress[6] |= 0x01;  // field 8 (the address) flagged, its string missing
  const uint16_t month13 = static_cast<uint16_t>((2026 - 1904) * 512 + 13 * 32 + 1);
  const std::vector<App> apps = {
      {"DatebookDB",
       "date",
       {Appointment(0x0900, 0x0A00, february31, "Thirty-first"), Appointment(0x0900, 0x0A00, month13, "Thirteenth"),
        Appointment(0x1900, 0x0A00, HandheldDate(2026, 3, 1), "Hour 25"),
        Appointment(0x0900, 0x0A00, HandheldDate(2028, 2, 29), "Leap day")}},
      {"ToDoDB", "todo", {ToDo(HandheldDate(2027, 2, 29), 1, "Not leap", ""), ToDo(0xFFFF, 2, "Whenever", ""), cutToDo}},
      {"AddressDB", "addr", {cutAddress, Address("Whole", "", "", "555-1111")}},
  };
  const std::string conduits = " --conduit datebooksync --conduit todosync --conduit addresssync";
  const std::string handheld = NewHandheld("handheld");
  for (const App& app : apps) ASSERT_TRUE(WriteDatabase(handheld, app.database, app.creator, app.records));
  const Result r = Sync(handheld, "sync", conduits);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string unread = "A handheld record could not be read and was left as it is.";
  const char* const unreadable[] = {"Thirty-first", "Thirteenth", "Hour 25", "Not leap", "Cut short", "Cut Short"};
  for (const char* name : unreadable)
    EXPECT_NE(r.output.find(unread + "\n" + name + "\n"), std::string::npos) << name << "\n" << r.output;
  EXPECT_EQ(r.output.find("Leap day\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Velloridge: 1 added, 0 changed, 0 deleted. 3 left out."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Velloridge: 1 added, 0 changed, 0 deleted. 2 left out."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Velloridge: 1 added, 0 changed, 0 deleted. 1 left out."), std::string::npos) << r.output;
  for (const App& app : apps) EXPECT_EQ(Live(ReadDatabase(handheld, app.database)), Sorted(app.records));
  // The server writing over the handheld leaves them as they are, named again.
  const Result over = Sync(handheld, "server", conduits);
  ASSERT_EQ(over.status, 0) << over.output;
  for (const char* name : unreadable)
    EXPECT_NE(over.output.find(unread + "\n" + name + "\n"), std::string::npos) << name << "\n" << over.output;
  for (const App& app : apps) EXPECT_EQ(Live(ReadDatabase(handheld, app.database)), Sorted(app.records));
  EXPECT_EQ(ServerRecords(apps[0]), Sorted({apps[0].records[3]}));
  EXPECT_EQ(ServerRecords(apps[1]), Sorted({apps[1].records[1]}));
  EXPECT_EQ(ServerRecords(apps[2]), Sorted({apps[2].records[1]}));
}

// A folder holds as many documents as its header has unread-flag slots (1,792): the memo that
// would pass them ends the run with the server's answer, and once memos are deleted on the
// handheld the next run carries the rest, doubling nothing.
TEST_F(HotsyncRun, AFullMemoFolderEndsTheRunAndLosesNothing) {
  const std::string handheld = NewHandheld("handheld");
  std::vector<std::vector<uint8_t>> memos;
  for (int i = 0; i < 1800; ++i) memos.push_back(Memo("Memo " + std::to_string(i) + "\nline"));
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", memos, 0x40));
  const Result full = Sync(handheld, "sync", " --conduit memosync");
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("The conference is full. Please delete some items."), std::string::npos) << full.output;
  EXPECT_NE(full.output.find("MemoPad to Velloridge failed"), std::string::npos) << full.output;
  EXPECT_NE(full.output.find("Velloridge: 1792 added"), std::string::npos) << full.output;

  MarkRecords(handheld, "MemoDB", "Memo 1", 0x80);  // 1, 10-19, 100-199, 1000-1799: 912 of them
  const Result rest = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(rest.status, 0) << rest.output;
  std::vector<std::vector<uint8_t>> kept;
  for (const auto& m : memos)
    if (std::string(m.begin(), m.end()).rfind("Memo 1", 0) != 0) kept.push_back(m);
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, "MemoDB"))), Printable(Sorted(kept)));
  EXPECT_EQ(Printable(ServerRecords({"MemoDB", "memo", {}})), Printable(Sorted(kept)));
}

// A paired record edited into one the conduit cannot read is left out, and stays marked as
// changed: every run after names it again until it is mended, and the mended one arrives.
TEST_F(HotsyncRun, ARecordLeftOutIsTriedAgainNextRun) {
  const std::string handheld = NewHandheld("handheld");
  const std::string conduit = " --conduit datebooksync";
  ASSERT_TRUE(WriteDatabase(handheld, "DatebookDB", "date",
                            {Appointment(0x0900, 0x0A00, HandheldDate(2026, 3, 2), "Review")}));
  ASSERT_EQ(Sync(handheld, "sync", conduit).status, 0);
  EditRecords(handheld, "DatebookDB", "", Appointment(0x0900, 0x0A00, HandheldDate(2026, 2, 31), "Review"));
  const std::string named = "A handheld record could not be read and was left as it is.\nReview\n";
  for (int run = 0; run < 2; ++run) {
    const Result r = Sync(handheld, "sync", conduit);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(named), std::string::npos) << run << "\n" << r.output;
    const PdbDatabase db = ReadDatabase(handheld, "DatebookDB");
    ASSERT_EQ(db.records.size(), 1u);
    EXPECT_EQ(db.records[0].attributes & 0x40, 0x40) << run;
  }
  const std::vector<uint8_t> mended = Appointment(0x0900, 0x0A00, HandheldDate(2026, 3, 3), "Review");
  EditRecords(handheld, "DatebookDB", "", mended);
  const Result r = Sync(handheld, "sync", conduit);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("could not be read"), std::string::npos) << r.output;
  EXPECT_EQ(Printable(ServerRecords({"DatebookDB", "date", {}})), Printable({mended})) << r.output;
}

// Each conduit's run ends with what it did on either side; a database the first run makes
// holds the categories of a new handheld database.
TEST_F(HotsyncRun, TheLogCountsWhatEachRunDid) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("One\n1"), Memo("Two\n2"), Memo("Three\n3")}));
  const Result first = Sync(handheld, "sync", " --conduit memosync --conduit todosync");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("Handheld: 0 added, 0 changed, 0 deleted. Velloridge: 3 added, 0 changed, 0 deleted. "
                              "0 left out.\nOK MemoPad"),
            std::string::npos)
      << first.output;
  const PdbDatabase made = ReadDatabase(handheld, "ToDoDB");
  ASSERT_TRUE(made.hasAppInfo);
  ASSERT_GE(made.appInfo.size(), 276u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.appInfo.data() + 2)), "Unfiled");

  MarkRecords(handheld, "MemoDB", "Two", 0x80);  // deleted on the handheld
  const Result second = Sync(handheld, "sync", " --conduit memosync");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("Velloridge: 0 added, 0 changed, 1 deleted."), std::string::npos) << second.output;
  const Result over = Sync(handheld, "server", " --conduit memosync");
  ASSERT_EQ(over.status, 0) << over.output;
  EXPECT_NE(over.output.find("Handheld: 2 added, 0 changed, 2 deleted."), std::string::npos) << over.output;
}

// The sample handheld the program writes synchronises whole, and is not written over.
TEST_F(HotsyncRun, TheSampleHandheldSynchronises) {
  // A handheld with memos of its own gets the other three databases; its memos stay.
  const std::string handheld = out_.Host("sample");
  ::mkdir(handheld.c_str(), 0700);
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("Mine\nkeep me"), Memo("Ideas\nmy own")}, 0x40));
  const Result made = Hotsync("--handheld " + handheld + " --sample");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("MemoDB is there already and is left as it is."), std::string::npos) << made.output;
  const Result twice = Hotsync("--handheld " + handheld + " --sample");
  EXPECT_EQ(twice.status, 0) << twice.output;
  EXPECT_EQ(twice.output.find("A sample handheld"), std::string::npos) << twice.output;
  EXPECT_EQ(Printable(Live(ReadDatabase(handheld, "MemoDB"))), Printable(Sorted({Memo("Ideas\nmy own"), Memo("Mine\nkeep me")})));
  ASSERT_EQ(Hotsync("--handheld " + handheld + " --setup --server 127.0.0.1 --port " + std::to_string(port_) +
                    " --user " + kUser,
                    std::string("HOTSYNC_PASSWORD=") + kUserPassword)
                .status,
            0);
  const Result r = Sync(handheld);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("could not be read"), std::string::npos) << r.output;
  for (const char* done : {"Velloridge: 2 added, 0 changed, 0 deleted. 0 left out.\nOK AddressBook",
                           "Velloridge: 3 added, 0 changed, 0 deleted. 0 left out.\nOK Date Book",
                           "Velloridge: 2 added, 0 changed, 0 deleted. 0 left out.\nOK ToDoList",
                           "Velloridge: 2 added, 0 changed, 0 deleted. 0 left out.\nOK MemoPad"})
    EXPECT_NE(r.output.find(done), std::string::npos) << done << "\n" << r.output;
  // A second run finds nothing to do on either side.
  const Result again = Sync(handheld);
  ASSERT_EQ(again.status, 0) << again.output;
  const std::string idle = "Handheld: 0 added, 0 changed, 0 deleted. Velloridge: 0 added, 0 changed, 0 deleted.";
  size_t runs = 0;
  for (size_t at = again.output.find(idle); at != std::string::npos; at = again.output.find(idle, at + 1)) ++runs;
  EXPECT_EQ(runs, 4u) << again.output;
}

// The HotSync action chosen for a conduit is kept with the handheld: a default for every run,
// or a choice for the next run alone. Without a display the choices are asked on standard
// input; with no answer there the program says so and ends, changing nothing.
TEST_F(HotsyncRun, TheActionChosenIsKeptForTheNextRuns) {
  const std::string handheld = NewHandheld("handheld");
  ASSERT_TRUE(WriteDatabase(handheld, "MemoDB", "memo", {Memo("One\nmemo"), Memo("Two\nmemos")}));
  const std::string memo = " --conduit memosync";
  ASSERT_EQ(Sync(handheld, "sync", memo).status, 0);
  auto configure = [&](const std::string& answers) {
    return Hotsync("--handheld " + handheld + memo + " --configure",
                   "printf '" + answers + "' | env -u DISPLAY");
  };

  const Result none = configure("");
  EXPECT_EQ(none.status, 1) << none.output;
  EXPECT_NE(none.output.find("DISPLAY is not set"), std::string::npos) << none.output;
  EXPECT_EQ(out_.ReadFile("handheld/HotSync.ini"), "");

  const Result nothing = configure("4\\ny\\n");
  ASSERT_EQ(nothing.status, 0) << nothing.output;
  EXPECT_NE(nothing.output.find("Sync type 6 (nothing: the conduits are not run), as the default."), std::string::npos)
      << nothing.output;
  const Result next = configure("2\\n\\n");
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("2 Desktop overwrites handheld\n  3 Handheld overwrites desktop\n  4 Do nothing (now)"),
            std::string::npos)
      << next.output;

  // The next run writes the server over the handheld; the runs after it do nothing.
  const Result over = Hotsync("--handheld " + handheld + memo);
  ASSERT_EQ(over.status, 0) << over.output;
  EXPECT_NE(over.output.find("Handheld: 2 added, 0 changed, 2 deleted."), std::string::npos) << over.output;
  for (int run = 0; run < 2; ++run) {
    const Result idle = Hotsync("--handheld " + handheld + memo);
    ASSERT_EQ(idle.status, 0) << idle.output;
    EXPECT_NE(idle.output.find("Nothing done: MemoPad to Velloridge"), std::string::npos) << idle.output;
  }
  // A type given on the command line takes the place of the choice.
  const Result given = Sync(handheld, "sync", memo);
  EXPECT_NE(given.output.find("OK MemoPad to Velloridge"), std::string::npos) << given.output;
}

TEST(HotsyncCommandLine, HelpAndBadOptions) {
  const Result help = Hotsync("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: hotsync"), std::string::npos);
  EXPECT_NE(help.output.find("  server    3  the server overwrites the handheld\n"), std::string::npos) << help.output;
  EXPECT_EQ(Hotsync("--type").status, 2);
  EXPECT_EQ(Hotsync("--bogus").status, 2);
  EXPECT_EQ(Hotsync("--type sync").status, 2);  // no handheld
  const Result unknown = Hotsync("--handheld /tmp --type 7");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown sync type 7"), std::string::npos) << unknown.output;
}

// A responder answering from a thread of its own until stopped (at the latest when this goes).
class Serving {
 public:
  explicit Serving(vell::testing::QvpResponder& server)
      : thread_([this, &server] {
          while (!done_) {
            server.Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~Serving() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The handheld folder `folder` made and set up for the user at a server of this host at `port`.
Result SetUpHandheld(const std::string& folder, uint16_t port) {
  ::mkdir(folder.c_str(), 0700);
  return Hotsync("--handheld " + folder + " --setup --server 127.0.0.1 --port " + std::to_string(port) + " --user " +
                     kUser,
                 std::string("HOTSYNC_PASSWORD=") + kUserPassword);
}

// A server older than the conduits need is told apart from one that is not there: the login
// succeeds, and the conduit ends with 1001 and the log says why.
TEST(HotsyncOldServer, IsRefusedAfterLogin) {
  vell::testing::QvpResponder server;
  server.serverVersion = 5611;
  ASSERT_TRUE(server.Start());
  Serving serving(server);
  TempDataFolder out;
  const std::string folder = out.Host("handheld");
  const Result setup = SetUpHandheld(folder, server.port());
  const Result r = setup.status == 0 ? Hotsync("--handheld " + folder + " --conduit memosync") : setup;
  serving.Stop();
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("MemoPad to Velloridge failed 1001 "), std::string::npos) << r.output;
  EXPECT_NE(server.Last(kQVPLogin), nullptr);  // it got as far as logging in
  EXPECT_NE(r.output.find("Your version of the Velloridge software is incompatible with the server."),
            std::string::npos)
      << r.output;
}

// The processor time (user and system) process `pid` has used so far, in seconds; -1 when it
// cannot be read.
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime and stime
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A conduit waiting for a server that does not answer rests instead of spinning: its processor
// time stays a small part of the time it waited.
TEST(HotsyncSilentServer, RestsWhileItWaits) {
  vell::testing::QvpResponder server;  // logs in, then answers no request
  server.answerRequests = false;
  ASSERT_TRUE(server.Start());
  Serving serving(server);
  TempDataFolder out;
  const std::string folder = out.Host("handheld");
  const Result setup = SetUpHandheld(folder, server.port());
  ASSERT_EQ(setup.status, 0) << setup.output;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execl(HOTSYNC_PATH, HOTSYNC_PATH, "--handheld", folder.c_str(), "--conduit", "memosync", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && !server.loggedIn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double before = ProcessorSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double after = ProcessorSeconds(pid);
  ::kill(pid, SIGTERM);
  (void)::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(server.loggedIn());
  ASSERT_GE(before, 0);
  EXPECT_LT(after - before, 1.0) << "processor time of the 2 s wait";
}

// Each conduit names itself with its version and default action; a library that is no
// conduit is told apart.
TEST(HotsyncCommandLine, ListNamesEachConduit) {
  const Result all = Hotsync("--list");
  EXPECT_EQ(all.status, 0) << all.output;
  for (const char* name : {"addresssync: AddressBook to Velloridge", "datebooksync: Date Book to Velloridge",
                           "todosync: ToDoList to Velloridge", "memosync: MemoPad to Velloridge"}) {
    const std::string line = std::string(name) + ", version 1.1, default action 0x10000000 (two-way, sync type 0)\n";
    EXPECT_NE(all.output.find(line), std::string::npos) << all.output;
  }
  const Result none = Hotsync("--list --conduit /nowhere/nosync.so");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("/nowhere/nosync.so: "), std::string::npos) << none.output;
}

// A person without a handheld reads its records: each database's records with their ids,
// categories and marks, then their fields; one that cannot be read is said to be so.
TEST(HotsyncCommandLine, RecordsArePrintedReadably) {
  TempDataFolder out;
  const std::string folder = out.Host("handheld");
  ::mkdir(folder.c_str(), 0700);
  ASSERT_TRUE(WriteWithCategories(folder, {"AddressDB", "addr", {Address("Lovelace", "Ada", "ada@example.com", "555-1234")}}));
  ASSERT_TRUE(WriteWithCategories(folder, {"DatebookDB", "date",
                                           {Appointment(0x091E, 0x0A0F, HandheldDate(2026, 12, 21), "Dentist"),
                                            Appointment(0x0900, 0x0A00, HandheldDate(2026, 2, 31), "Nowhen")}}));
  ASSERT_TRUE(WriteWithCategories(folder, {"MemoDB", "memo", {Memo("Groceries\nmilk, eggs"), Memo("Gone")}}));
  MarkRecords(folder, "MemoDB", "Groceries", 0x10);  // private, Unfiled
  MarkRecords(folder, "MemoDB", "Gone", 0x80);       // deleted

  const Result all = Hotsync("--handheld " + folder + " --records");
  EXPECT_EQ(all.status, 0) << all.output;
  EXPECT_EQ(all.output,
            "AddressDB: 1 record\n"
            "  record 2097153, Business, changed\n"
            "    Ada Lovelace\n"
            "    E-mail: ada@example.com\n"
            "    Work: 555-1234\n"
            "DatebookDB: 2 records\n"
            "  record 2097153, Business, changed\n"
            "    2026-12-21 09:30-10:15 Dentist\n"
            "  record 2097154, Personal, changed\n"
            "    (15 bytes that cannot be read)\n"
            "ToDoDB: not on the handheld (made at its first synchronisation)\n"
            "MemoDB: 2 records\n"
            "  record 2097153, Unfiled, private\n"
            "    Groceries\n"
            "    milk, eggs\n"
            "  record 2097154, deleted\n"
            "    Gone\n");
  const Result memos = Hotsync("--handheld " + folder + " --records --conduit memosync");
  EXPECT_EQ(memos.status, 0);
  EXPECT_EQ(memos.output.rfind("MemoDB: 2 records\n", 0), 0u) << memos.output;
  EXPECT_EQ(Hotsync("--handheld " + folder + " --records --conduit nosync").status, 2);
  EXPECT_EQ(Hotsync("--handheld " + folder + "/none --records").status, 2);
}

// The setup refuses what the handheld could not log in with, and writes nothing then.
// A setup changes only the settings it is given: the others stay as the handheld has them. The
// first setup of a handheld needs its server.
TEST(HotsyncCommandLine, SetupKeepsTheSettingsItIsNotGiven) {
  TempDataFolder out;
  const std::string folder = out.Host("handheld");
  ::mkdir(folder.c_str(), 0700);
  auto setup = [&folder](const std::string& args) {
    return Hotsync("--handheld " + folder + " --setup " + args, "HOTSYNC_PASSWORD=pw");
  };
  const Result none = setup("--user hana");
  EXPECT_EQ(none.status, 2) << none.output;
  EXPECT_NE(none.output.find("--setup needs --server"), std::string::npos) << none.output;
  EXPECT_EQ(vell::sync20::FindDatabaseFile(folder, "ZUDaridDB"), "");

  auto settings = [&folder] {
    const PdbDatabase db = ReadDatabase(folder, "ZUDaridDB");
    std::string texts;
    for (const size_t at : {size_t{0}, size_t{80}, size_t{172}})  // server, port, user id
      texts += at < db.appInfo.size() ? std::string(reinterpret_cast<const char*>(db.appInfo.data() + at),
                                                    strnlen(reinterpret_cast<const char*>(db.appInfo.data() + at),
                                                            db.appInfo.size() - at)) + "|"
                                      : "?|";
    return texts;
  };
  struct Step {
    std::string args;
    const char* settings;
  };
  const Step steps[] = {
      {"--server 127.0.0.1 --port 61510 --user hana", "127.0.0.1|61510|hana|"},
      {"--user kai", "127.0.0.1|61510|kai|"},
      {"--server desk.example", "desk.example|61510|kai|"},
      {"--port 61511", "desk.example|61511|kai|"},
  };
  for (const Step& step : steps) {
    const Result r = setup(step.args);
    EXPECT_EQ(r.status, 0) << step.args << "\n" << r.output;
    EXPECT_EQ(settings(), step.settings) << step.args;
  }
}

TEST(HotsyncCommandLine, SetupRefusesUnusableSettings) {
  TempDataFolder out;
  const std::string folder = out.Host("handheld");
  ::mkdir(folder.c_str(), 0700);
  struct Case {
    const char* what;
    std::string args;
    std::string password;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no user", "--server 127.0.0.1", "pw", "the user id is missing"},
      {"empty password", "--server 127.0.0.1 --user hana", "", "the password is empty"},
      {"server too long", "--server " + std::string(80, 's') + " --user hana", "pw", "longer than 79"},
      {"user too long", "--server 127.0.0.1 --user " + std::string(16, 'u'), "pw", "too long"},
      {"a quote", "--server 127.0.0.1 --user 'ha\"na'", "pw", "a quote"},
      {"a bad port", "--server 127.0.0.1 --user hana --port 70000", "pw", "port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Hotsync("--handheld " + folder + " --setup " + c.args, "HOTSYNC_PASSWORD='" + c.password + "'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(vell::sync20::FindDatabaseFile(folder, "ZUDaridDB"), "");
  }
}

}  // namespace
