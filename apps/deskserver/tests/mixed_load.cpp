/*
 * Puts a running deskserver under load from many client threads at once and checks that nothing it
 * acknowledged is lost. RunMixed starts a server per round, and its threads repeat a cycle of
 * logging in, listing, making folders, editing, mailing and uploading, noting each answered change
 * in one ledger that outlives the servers. With kills on, the server is ended by SIGKILL at a
 * random moment and restarted on the same data, which is then compared with the ledger, opened
 * item by item and audited. The protocol helpers below the first namespace build the records and
 * are what the cycle and the checks are made of.
 */
#include "apps/deskserver/tests/mixed_load.h"

#include "apps/deskserver/tests/process_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"

namespace vell::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kFolderType = 2;
constexpr uint16_t kMessageType = 4;

double MillisSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Gives an empty string when the file cannot be opened, which the callers rely on: a process that
// is gone reads as no CPU time, and a log that does not exist yet has size 0.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The changes the server acknowledged: folders, edited messages and mail by user, uploads by
// the folder they went into.
struct Ledger {
  // Guards the maps and the count while the client threads run. It is not recursive, so a caller
  // that holds it must not call Add or NextUploadFolder.
  std::mutex lock;
  std::map<std::string, std::set<std::string>> folders, edits, uploads, mail;
  // Counts attempts, not successes: an upload cut off by a kill still uses up its number.
  std::map<int, unsigned long> uploadsTried;  // by client, across servers
  // Used as a divisor, so it must be at least 1; RunMixed raises a 0 to 1.
  unsigned long uploadsPerFolder = 500;
  size_t count = 0;
  // The folder client `client`'s next upload goes into.
  std::string NextUploadFolder(int client) {
    std::lock_guard<std::mutex> hold(lock);
    // Integer division spreads a client's uploads over folders: at 500 per folder, client 0's
    // attempts 0 to 499 go into "up0-0" and attempt 500 into "up0-1". The client number in the
    // name keeps the administrator's parallel sessions, which share one mailbox, out of each
    // other's folders.
    const unsigned long n = uploadsTried[client]++;
    return "up" + std::to_string(client) + "-" + std::to_string(n / uploadsPerFolder);
  }
  // Call this only after the server has answered the change. A kill between the answer and this
  // call leaves an item on the server that the ledger lacks, which does no harm, since CheckLedger
  // looks only for names that are missing and never for extra ones.
  void Add(std::map<std::string, std::set<std::string>>& to, const std::string& user, const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    to[user].insert(what);
    ++count;
  }
};

// Even clients are sessions of the administrator, odd ones users who registered themselves.
// Such a user's rights hold neither uploads nor addressing, so the administrator's sessions
// alone upload and send: each to the next client's user.
std::string UserName(int n) { return n % 2 == 0 ? std::string(kAdmin) : "mix" + std::to_string(n); }
std::string UserPassword(const std::string& user) { return user == kAdmin ? std::string(kPassword) : "pw-" + user; }
// The receiver is an odd client, as only the administrator's even sessions use the result. With 4
// clients, client 0 sends to mix1 and client 2 to mix3; with 5, client 4 has no next client and
// falls back to mix1.
std::string PeerOf(int n, int clients) { return UserName(n + 1 < clients ? n + 1 : 1); }

// What the client threads of one server share. A new one is made per round, so the stop flag and
// the problem start afresh, while the serial, the ledger and the times it points to belong to
// RunMixed and carry on. The threads hold it by reference and must be joined before it goes.
struct Shared {
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<unsigned long>* serial = nullptr;  // numbers the names made, across servers
  Ledger* ledger = nullptr;
  std::mutex lock;  // guards the times and the problem below
  std::vector<double>* millis = nullptr;
  std::string problem;
  unsigned long pauseMs = 0;
};

// One cycle of a client's work as `user`: "" when every step was answered, else the first step
// that was not.
std::string Cycle(Shared& s, int client, const std::string& user, const std::string& peer) {
  // Times are gathered locally, one vector per kind of step, and merged once at the end, so the
  // threads do not contend for the lock at every step.
  std::vector<double> times[MixedResult::kKinds];
  std::string failed;
  auto timed = [&](int kind, Clock::time_point from) { times[kind].push_back(MillisSince(from)); };
  // The serial is atomic and shared by all clients and rounds, so no two names are alike, and a
  // name missing after a restart points to exactly one change.
  auto next = [&](const char* prefix) { return prefix + std::to_string((*s.serial)++); };
  // The steps sit in a lambda called on the spot, so that a failing step can return early and
  // still reach the merge of the times below. Steps finished before the failure therefore count.
  [&] {
    Client c(s.port);
    if (!c.ok) return void(failed = "no connection");
    auto t = Clock::now();
    if (const int r = LogIn(c, user, UserPassword(user)); r != 0) return void(failed = "the login answers " + std::to_string(r));
    timed(0, t);
    t = Clock::now();
    // Opening container 0, index 0 gives the desktop, and index 0 on the desktop is the mailbox.
    // ListAll clears its output first, so after this step `items` holds the mailbox's records
    // alone, which the upload step searches later.
    uint16_t desk = 0, box = 0;
    std::vector<std::vector<uint8_t>> items;
    if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return void(failed = "the desktop does not list");
    if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items)) return void(failed = "the mailbox does not list");
    timed(1, t);

    t = Clock::now();
    const std::string made = next("f");
    uint16_t index = 0;
    if (CreateInMailbox(c, kFolderType, made, &index) != 0) return void(failed = "a folder is not made");
    s.ledger->Add(s.ledger->folders, user, made);
    timed(2, t);

    t = Clock::now();
    const std::string edit = next("e");
    uint16_t note = 0;
    // The message is made without a name; its unique text goes in as the subject. That is why
    // CheckLedger looks for edits among the subjects and for folders among the names.
    if (CreateInMailbox(c, kMessageType, "", &index) != 0) return void(failed = "a message is not made");
    if (OpenItem(c, box, index, &note) != 0) return void(failed = "a new message does not open");
    if (!WriteMessage(c, note, edit, "Edited by " + user + " as " + edit + ".")) return void(failed = "the edit is not sent");
    // WriteMessage sends its two records without waiting for answers, so the answered close is
    // what counts as the acknowledgement. Noting the edit before it could report as lost an edit
    // the server never confirmed.
    if (Ask(c, 12, ObjectRecord(note)) != 0) return void(failed = "an edited message does not close");
    s.ledger->Add(s.ledger->edits, user, edit);
    timed(3, t);

    t = Clock::now();
    if (user == kAdmin) {
      const std::string mail = next("m");
      // The recipient is addressed by last name, the user's name with "son" added. The mail is
      // entered under the peer and not the sender, because it is the peer's mailbox that
      // CheckLedger will search.
      failed = SendFromMailbox(c, box, peer + "son", mail, "From " + user + " to " + peer + ".");
      if (!failed.empty()) return;
      s.ledger->Add(s.ledger->mail, peer, mail);
      timed(5, t);
    }

    t = Clock::now();
    if (user == kAdmin) {
      // The folder is looked up in the listing taken at the start of this cycle. That is recent
      // enough, since no other client uses folders with this client's number. When the listing has
      // it, its index is taken from there; otherwise it is made now.
      const std::string holder = s.ledger->NextUploadFolder(client);
      bool listed = false;
      for (const auto& item : items) {
        if (PStrAt(item, QVPItemData::kName) != holder) continue;
        index = QVPRec16(item.data(), QVPObjectData::kIndex);
        listed = true;
      }
      if (!listed && CreateInMailbox(c, kFolderType, holder, &index) != 0) return void(failed = "an upload folder is not made");
      uint16_t folder = 0;
      std::vector<std::vector<uint8_t>> inside;
      if (OpenItem(c, box, index, &folder) != 0 || !ListAll(c, folder, &inside)) return void(failed = "an upload folder does not open");
      const std::string file = next("u") + ".txt";
      // Size and content follow from the length of the file name, so files vary without a random
      // source. For "u12.txt", 7 characters, that is 1000 + 679 = 1679 bytes of 'h'.
      const std::string data(1000 + file.size() * 97 % 3000, static_cast<char>('a' + file.size() % 26));
      if (std::string why = UploadAndFetch(c, folder, file, data, "rsrc of " + file); !why.empty()) return void(failed = why);
      s.ledger->Add(s.ledger->uploads, holder, file);
      (void)Ask(c, 12, ObjectRecord(folder));
      timed(4, t);
    }

    (void)Ask(c, 12, ObjectRecord(box));
    (void)Ask(c, 12, ObjectRecord(desk));
    // An unanswered logout fails the cycle like any other step. A cycle that failed earlier has
    // returned before this and sends no logout.
    if (!c.TrySend(kQVPLogout, {}) || c.Await(kQVPLogout, 10).empty()) return void(failed = "the logout is not answered");
  }();
  std::lock_guard<std::mutex> hold(s.lock);
  for (int k = 0; k < MixedResult::kKinds; ++k) s.millis[k].insert(s.millis[k].end(), times[k].begin(), times[k].end());
  return failed;
}

// Repeats the cycle until the round stops or a step fails; after a failure the client does not
// reconnect.
void ClientLoop(Shared& s, int client, const std::string& user, const std::string& peer) {
  while (!s.stopping) {
    const std::string failed = Cycle(s, client, user, peer);
    if (!failed.empty()) {
      // A step cut off by the kill or the end of the run is expected; any other is a fault.
      std::lock_guard<std::mutex> hold(s.lock);
      // RunMixed sets the stop flag before it sends the kill, so a failure caused by the kill
      // finds the flag set and is not recorded. Only the first problem is kept.
      if (!s.stopping && s.problem.empty()) s.problem = user + ": " + failed;
      return;
    }
    // The pause is slept in slices of 10 ms so that a stop is noticed soon and the join in
    // RunMixed is not held up by a long pause.
    for (unsigned long slept = 0; slept < s.pauseMs && !s.stopping; slept += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Names at `at` of a listing's records.
std::set<std::string> NamesAt(const std::vector<std::vector<uint8_t>>& items, size_t at) {
  std::set<std::string> names;
  for (const auto& item : items) names.insert(PStrAt(item, at));
  return names;
}

// Counts every name in `want` that `have` lacks but spells out the first five at most, so seven
// lost files read "7 uploads in up0-0 lost:" and five names. Names in `have` alone are ignored,
// and nothing missing gives an empty string.
std::string Missing(const std::set<std::string>& want, const std::set<std::string>& have, const std::string& what) {
  std::string lost;
  size_t count = 0;
  for (const std::string& name : want) {
    if (have.count(name) != 0) continue;
    if (++count <= 5) lost += " " + name;
  }
  return count == 0 ? "" : std::to_string(count) + " " + what + " lost:" + lost + "\n";
}

// Every acknowledged change of the ledger is there (sent mail may take a while to be filed).
std::string CheckLedger(uint16_t port, int clients, Ledger& ledger) {
  std::string problem;
  for (int n = 0; n < clients; ++n) {
    const std::string user = UserName(n);
    std::string missing;
    // Each attempt logs in anew. The attempt returns true when its verdict is final, good or bad,
    // and false when trying again may help, so a result of true does not mean that nothing is
    // lost; `missing` says that.
    const bool found = Until(
        [&] {
          Client c(port);
          // Set ahead of the login and the listings so that, if they still fail when the time runs
          // out, the reason is already there. A complete listing overwrites it.
          missing = user + " cannot log in, or lists no desktop or mailbox\n";
          if (!c.ok || LogIn(c, user, UserPassword(user)) != 0) return false;
          uint16_t desk = 0, box = 0;
          std::vector<std::vector<uint8_t>> onDesk, inBox;
          if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &onDesk)) return false;
          if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &inBox)) return false;
          const std::set<std::string> names = NamesAt(inBox, QVPItemData::kName);
          const std::set<std::string> subjects = NamesAt(inBox, QVPItemData::kSubject);
          std::lock_guard<std::mutex> hold(ledger.lock);
          // A user without entries gets an empty set from the map here, and nothing is reported
          // missing for them.
          missing = Missing(ledger.folders[user], names, user + "'s folders") +
                    Missing(ledger.edits[user], subjects, user + "'s edited messages");
          if (user == kAdmin) {
            // The uploads, in their folders.
            for (const auto& item : inBox) {
              const std::string holder = PStrAt(item, QVPItemData::kName);
              // Passes over mailbox items that are not upload folders of the ledger. Testing with
              // count also keeps the lookup below from adding an empty entry for each such item.
              if (ledger.uploads.count(holder) == 0) continue;
              uint16_t folder = 0;
              std::vector<std::vector<uint8_t>> inside;
              if (OpenItem(c, box, QVPRec16(item.data(), QVPObjectData::kIndex), &folder) != 0 ||
                  !ListAll(c, folder, &inside)) {
                missing += holder + " does not open\n";
                return true;
              }
              missing += Missing(ledger.uploads[holder], NamesAt(inside, QVPItemData::kName), "uploads in " + holder);
              (void)Ask(c, 12, ObjectRecord(folder));
            }
            // The loop above sees only folders that are listed, so a folder that vanished with all
            // its files has to be found from the ledger's side.
            for (const auto& [holder, files] : ledger.uploads)
              if (names.count(holder) == 0) missing += "upload folder " + holder + " is lost\n";
          }
          (void)c.TrySend(kQVPLogout, {});
          (void)c.Await(kQVPLogout, 5);
          if (!missing.empty()) return true;  // lost for good: mail alone may still be on its way
          // Mail is looked at last and alone leads to another attempt, because the server may file
          // it some time after it answered the send. Folders, edits and uploads were complete when
          // acknowledged, so waiting would not bring them back.
          missing = Missing(ledger.mail[user], subjects, "messages sent to " + user);
          return missing.empty();
        },
        120);
    if (!found || !missing.empty()) problem += missing.empty() ? user + ": the check did not finish\n" : missing;
  }
  return problem;
}

// Prints one JSON line and hands the two figures back, which RunMixed keeps for its first and last
// server. The flush puts the line out at once even when the output is a file or a pipe.
void Report(const char* what, int server, Clock::time_point start, pid_t pid, const Ledger& ledger, size_t* descriptors,
            size_t* residentKb) {
  ProcessUse(pid, descriptors, residentKb);
  std::printf("{\"mixed\":\"%s\",\"elapsed_s\":%.0f,\"server\":%d,\"acknowledged\":%zu,\"descriptors\":%zu,"
              "\"resident_kb\":%zu}\n",
              what, std::chrono::duration<double>(Clock::now() - start).count(), server, ledger.count, *descriptors,
              *residentKb);
  std::fflush(stdout);
}

}  // namespace

// Sends one record and waits for the answer with the same code. -1 means that it could not be sent
// or no answer came, and `reply` is then left untouched, so callers check the result before
// reading from it.
int Ask(Client& c, int32_t code, const std::vector<uint8_t>& record, std::vector<uint8_t>* reply) {
  if (!c.TrySend(code, record)) return -1;
  std::vector<uint8_t> got = c.Await(code, 20);
  if (got.empty()) return -1;
  const int result = QVPRec16(got.data(), QVPReply::kResult);
  if (reply != nullptr) *reply = std::move(got);
  return result;
}

std::vector<uint8_t> ObjectRecord(uint16_t object) {
  std::vector<uint8_t> r = BlankRecord();
  (void)QVPSet16(r.data(), 0, object);
  return r;
}

// `index` is the new item's place in the mailbox, which OpenItem and the send request take. It is
// written only when the result is 0.
int CreateInMailbox(Client& c, uint16_t type, const std::string& name, uint16_t* index) {
  std::vector<uint8_t> r = BlankRecord();
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, type);
  PutPStr(&r, QVPCreateRequest::kName, name);
  (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 7);
  std::vector<uint8_t> reply;
  const int result = Ask(c, 13, r, &reply);
  if (result == 0) *index = QVPRec16(reply.data(), QVPCreateReply::kIndex);
  return result;
}

// True means only that both records were sent: first the subject as field 9, then the body as
// inserted data. Whether the server took them shows in the answer to the close that callers ask
// for next.
bool WriteMessage(Client& c, uint16_t note, const std::string& subject, const std::string& body) {
  std::vector<uint8_t> title = ObjectRecord(note);
  (void)QVPSet16(title.data(), 2, 9);
  PutPStr(&title, 6, subject);
  if (!c.TrySend(9, title)) return false;
  std::vector<uint8_t> text = ObjectRecord(note);
  (void)QVPSet16(text.data(), QVPInsertRequest::kDataType, kDataBody);
  (void)QVPSet16(text.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(body.size()));
  std::memcpy(&text[QVPInsertRequest::kBytes], body.data(), body.size());
  return c.TrySend(10, text);
}

int AddressTo(Client& c, uint16_t note, const std::string& name) {
  std::vector<uint8_t> check = ObjectRecord(note);
  (void)QVPSet16(check.data(), 2, 4);
  (void)QVPSet16(check.data(), 4, 0xFFFF);
  check[7] = 0x06;
  PutPStr(&check, 10, name);
  return Ask(c, 30, check);
}

// The order matters: the message must be open to be addressed and written, and it is closed before
// the send, which names it by mailbox and index instead of by its open number. The first failing
// step ends the call with its reason and leaves the message where it is in the mailbox.
std::string SendFromMailbox(Client& c, uint16_t box, const std::string& name, const std::string& subject,
                            const std::string& body, uint16_t flags, uint32_t delay) {
  uint16_t index = 0, note = 0;
  if (CreateInMailbox(c, kMessageType, "", &index) != 0) return "a message to send is not made";
  if (OpenItem(c, box, index, &note) != 0) return "a message to send does not open";
  if (AddressTo(c, note, name) != 0) return "the recipient's name does not check";
  if (!WriteMessage(c, note, subject, body)) return "the message is not written";
  if (Ask(c, 12, ObjectRecord(note)) != 0) return "a message to send does not close";
  std::vector<uint8_t> send = ObjectRecord(box);
  (void)QVPSet16(send.data(), QVPSendRequest::kIndex, index);
  (void)QVPSet16(send.data(), QVPSendRequest::kFlags, flags);
  (void)QVPSet32(send.data(), QVPSendRequest::kDelay, delay);
  if (const int r = Ask(c, 26, send); r != 0) return "the send answers " + std::to_string(r);
  return "";
}

std::string NewUserByForm(uint16_t port, const std::string& id, const std::string& password,
                          const std::vector<std::pair<uint16_t, std::string>>& texts) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, 21);
  (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 9);
  if (!c.TrySend(13, r)) return "the link is gone";
  // The create request for this type is answered here by an open reply, code 7, whose object
  // number is the form to be filled in.
  const auto opened = c.Await(7, 10);
  if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return "no user form";
  const uint16_t form = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, form);
  // The length sent is two more than the value's. "Newman" becomes 7 bytes with its length byte,
  // so the record says 9. The kind goes into the second byte of its place and the first stays 0
  // from the zeroed record.
  auto put = [&](uint16_t field, uint16_t kind, const std::string& value) {
    std::vector<uint8_t> u(kQVPRecordSize, 0);
    (void)QVPSet16(u.data(), QVPUpdateRequest::kObject, form);
    (void)QVPSet16(u.data(), QVPUpdateRequest::kFieldId, field);
    (void)QVPSet16(u.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(value.size() + 2));
    u[QVPUpdateRequest::kKind + 1] = static_cast<uint8_t>(kind);
    std::memcpy(&u[QVPUpdateRequest::kValue], value.data(), value.size());
    return Ask(c, 9, u);
  };
  // Text is sent with one length byte in front, so it can hold up to 255 characters.
  auto text = [](const std::string& t) { return static_cast<char>(t.size()) + t; };
  constexpr uint16_t kText = 0, kShort = 6;
  // The short value is built with an explicit length because its first byte is 0, where a plain C
  // string would end. The caller's texts are appended after these, so one that names the same
  // field, such as 1204, is written later than the default here.
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> fields = {
      {1201, kText, text(id)}, {1204, kText, text("Newman")}, {1217, kText, text(password)}, {1216, kShort, std::string("\0\1", 2)}};
  for (const auto& [field, value] : texts) fields.emplace_back(field, kText, text(value));
  for (const auto& [field, kind, value] : fields) {
    if (const int e = put(field, kind, value); e != 0) return "field " + std::to_string(field) + " answers " + std::to_string(e);
  }
  if (const int e = Ask(c, 12, ObjectRecord(form)); e != 0) return "the form's close answers " + std::to_string(e);
  return "";
}

int OpenItem(Client& c, uint16_t container, uint16_t index, uint16_t* number) {
  std::vector<uint8_t> reply;
  const int result = Ask(c, 7, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 1), &reply);
  // The number is read whenever a reply came, also with a refusal, so it means something only when
  // the result is 0.
  if (result >= 0) *number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  return result;
}

// Collects the raw records of an opened object up to its end mark; false means that a wait brought
// nothing before the mark came. Records of other objects are dropped on the way, so two listings
// cannot be read side by side on one connection.
bool ListAll(Client& c, uint16_t object, std::vector<std::vector<uint8_t>>* items) {
  items->clear();
  for (auto m = c.Await(8, 20); !m.empty(); m = c.Await(8, 20)) {
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != object) continue;
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (type == kDataEOF) return true;
    if (type == kDataList) items->push_back(std::move(m));
  }
  return false;
}

// Uploads a file as two forks, downloads it again and compares both byte for byte. An empty result
// means that they came back equal.
std::string UploadAndFetch(Client& c, uint16_t container, const std::string& name, const std::string& data,
                           const std::string& rsrc) {
  std::vector<uint8_t> upload = BlankRecord();
  (void)QVPSet16(upload.data(), QVPUploadRequest::kContainer, container);
  (void)QVPSet16(upload.data(), QVPUploadRequest::kClientRef, 5);
  (void)QVPSet32(upload.data(), QVPUploadRequest::kFileType, 0x54455854);
  PutPStr(&upload, QVPUploadRequest::kName, name);
  (void)QVPSet32(upload.data(), QVPUploadRequest::kDataSize, static_cast<uint32_t>(data.size()));
  (void)QVPSet32(upload.data(), QVPUploadRequest::kRsrcSize, static_cast<uint32_t>(rsrc.size()));
  std::vector<uint8_t> made;
  const int r = Ask(c, kQVPUpload, upload, &made);
  if (r != 0) return r < 0 ? "no answer to the upload" : "the upload answers " + std::to_string(r);
  const uint16_t file = QVPRec16(made.data(), QVPUploadReply::kObjectNumber);
  uint16_t index = 0;
  bool listed = false;
  // The upload's answer gives the number to send blocks to, but the download asks by container and
  // index. The index comes from the record the server sends for the container's new item.
  for (auto item = c.Await(8, 10); !item.empty(); item = c.Await(8, 10)) {
    if (QVPRec16(item.data(), QVPObjectData::kObjectNumber) != container) continue;
    index = QVPRec16(item.data(), QVPObjectData::kIndex);
    listed = true;
    break;
  }
  if (!listed) return "no record of the uploaded item";
  auto send = [&](uint16_t fork, const std::string& bytes) {
    // Sends 500 bytes a block and sets the top bit of the length on the last one. 1679 bytes make
    // four blocks, the last with a length of 179 and the bit; exactly 1000 bytes make two, with no
    // empty block after them. An empty fork still sends one block, of length 0 with the bit, so
    // that its end is marked too.
    for (size_t at = 0; at < bytes.size() || at == 0; at += 500) {
      const std::string part = bytes.substr(at, 500);
      std::vector<uint8_t> block = BlankRecord();
      (void)QVPSet16(block.data(), QVPInsertRequest::kObject, file);
      (void)QVPSet16(block.data(), QVPInsertRequest::kDataType, fork);
      (void)QVPSet16(block.data(), QVPInsertRequest::kBlockLength,
                     static_cast<uint16_t>(part.size() | (at + 500 >= bytes.size() ? 0x8000 : 0)));
      std::memcpy(&block[QVPInsertRequest::kBlockBytes], part.data(), part.size());
      if (!c.TrySend(10, block)) return false;
      if (bytes.empty()) break;
    }
    return true;
  };
  if (!send(12, data) || !send(13, rsrc)) return "the blocks cannot be sent";
  std::vector<uint8_t> download = BlankRecord();
  (void)QVPSet16(download.data(), QVPDownloadRequest::kContainer, container);
  (void)QVPSet16(download.data(), QVPDownloadRequest::kIndex, index);
  std::vector<uint8_t> reply;
  const int d = Ask(c, kQVPDownload, download, &reply);
  if (d != 0) return d < 0 ? "no answer to the download" : "the download answers " + std::to_string(d);
  const uint16_t object = QVPRec16(reply.data(), QVPDownloadReply::kObjectNumber);
  std::string back[2];
  for (auto m = c.Await(8, 20); !m.empty(); m = c.Await(8, 20)) {
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != object) continue;
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (type == kDataEOF) break;
    if (type == 12 || type == 13) {
      // The mask takes the flag bit off the length before the bytes are appended. Blocks are
      // sorted by fork type, 12 into the first string and 13 into the second.
      back[type - 12].append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]),
                             QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    }
  }
  (void)Ask(c, 12, ObjectRecord(object));
  // A download that stopped short of its end mark ends up here as well, with fewer bytes. Two
  // sizes that look right in the message mean that the content differs.
  if (back[0] != data || back[1] != rsrc) {
    return "the file comes back with " + std::to_string(back[0].size()) + " and " + std::to_string(back[1].size()) + " bytes";
  }
  return "";
}

// Opens, reads and closes each item the mailbox lists, after a restart. Only a refused open counts
// as a problem; how an item's own listing ends is not looked at.
std::string MailboxOpens(uint16_t port) {
  Client c(port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in";
  uint16_t desk = 0, box = 0;
  std::vector<std::vector<uint8_t>> items;
  if (OpenItem(c, 0, 0, &desk) != 0 || !ListAll(c, desk, &items)) return "the desktop does not open";
  if (OpenItem(c, desk, 0, &box) != 0 || !ListAll(c, box, &items)) return "the mailbox does not open";
  for (const auto& m : items) {
    const uint16_t i = QVPRec16(m.data(), QVPObjectData::kIndex);
    uint16_t item = 0;
    const int r = OpenItem(c, box, i, &item);
    if (r != 0) return "mailbox item " + std::to_string(i) + " does not open (" + std::to_string(r) + ")";
    std::vector<std::vector<uint8_t>> ignored;
    (void)ListAll(c, item, &ignored);
    (void)Ask(c, 12, ObjectRecord(item));
  }
  return "";
}

// Asks the server for its audit and reads the outcome from its log. Any line between the start and
// end messages that is not a known progress line counts as a finding.
std::string AuditFindsNothing(uint16_t port, const std::string& data) {
  const std::string log = data + "/deskserver.LOG";
  // The log's size before the request marks where this run begins, so messages of earlier audits
  // in the same file cannot be taken for it.
  const size_t from = ReadText(log).size();
  {
    Client c(port);
    if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return "the administrator cannot log in for the audit";
    if (Ask(c, 53, BlankRecord()) != 0) return "the audit is refused";
  }
  std::string run;
  for (int i = 0; i < 3000; ++i) {  // the server's maintenance task takes it up within seconds
    const std::string text = ReadText(log);
    // The size is tested first because substr throws when the start lies beyond the end of the
    // text.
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
    // Strips a leading bracketed prefix so that the comparisons below see the message itself. The
    // last piece, cut off just before "Trash collection ended", may be such a prefix alone; it
    // becomes empty here and passes.
    if (!line.empty() && line[0] == '[' && line.find("] ") != std::string::npos) line.erase(0, line.find("] ") + 2);
    const bool pass = line.empty() || line.find("Trash collection started") != std::string::npos ||
                      line.rfind("Audit: SysID table...", 0) == 0 || line.rfind("Audit: MultiVol conferences...", 0) == 0 ||
                      line.rfind("Audit: Users...", 0) == 0 || line.rfind("Audit: Deleted users...", 0) == 0 ||
                      line.find("Building conference subscriber lists") != std::string::npos;
    if (!pass) found += line + "\n";
  }
  return found.empty() ? "" : "the audit after the restart logged:\n" + found;
}

void ProcessUse(pid_t pid, size_t* descriptors, size_t* residentKb) {
  *descriptors = 0;
  std::error_code error;
  // With the error code, a process that has ended yields a count of 0 instead of an exception.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++*descriptors;
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  size_t pages = 0, resident = 0;
  // The second number of statm is the resident size in pages: 2560 pages of 4096 bytes give 10240
  // KB.
  statm >> pages >> resident;
  *residentKb = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last ')'. Field 3 follows it; 14 and 15 are user and system time in clock
  // ticks. With 150 and 50 ticks at 100 a second the result is 2 seconds.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n == 14 || n == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts a server once on a new data directory and stops it again, so that RunMixed finds a post
// office already made. The settings are written first because the server is started on them.
std::string MakeMixedPostOffice(const std::string& data, const std::string& out) {
  std::error_code error;
  std::filesystem::create_directories(data, error);
  std::ofstream(data + "/deskserver.INI") << "[ZUDarid]\r\nLOGINDELAY=1\r\nSELFREGISTER=1\r\nDEBUG=1\r\n";
  Server first(data, out + "/first", {"--port", std::to_string(FreePort()), "--admin-password", kPassword});
  if (!first.WaitListening()) return "the first start fails: " + first.Errors();
  return first.Stop() == 0 ? "" : "the first server does not stop cleanly";
}

MixedResult RunMixed(const MixedOptions& o) {
  MixedResult result;
  Ledger ledger;
  ledger.uploadsPerFolder = std::max(1ul, o.uploadsPerFolder);
  // The same seed gives the same series of kill delays; how the threads interleave still differs
  // from run to run.
  std::mt19937 random(static_cast<std::mt19937::result_type>(o.seed));
  const bool kills = o.killMaxMs > 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
  auto nextReport = start + std::chrono::milliseconds(o.reportMs);
  std::atomic<unsigned long> serial{0};
  // Rounds go on until both the number of rounds and the time are used up. Without kills the first
  // round runs to the end and breaks out below.
  for (int round = 0; round < o.rounds || Clock::now() < end; ++round) {
    const uint16_t port = FreePort();
    Server server(o.data, o.out + "/round", {"--port", std::to_string(port), "--admin-password", kPassword});
    if (!server.WaitListening()) {
      result.problem = "server " + std::to_string(round) + " does not start: " + server.Errors();
      break;
    }
    ++result.servers;
    // Registered once only: the users live in the data directory, which all rounds share.
    if (round == 0) {
      for (int n = 1; n < o.clients; n += 2) (void)RegisterUser(port, UserName(n));  // already there on a rerun
    }
    Shared shared;
    shared.port = port;
    shared.ledger = &ledger;
    shared.millis = result.millis;
    shared.pauseMs = o.pauseMs;
    shared.serial = &serial;
    const double cpuBefore = ProcessCpuSeconds(server.pid());
    const auto from = Clock::now();
    std::vector<std::thread> clients;
    for (int n = 0; n < o.clients; ++n)
      clients.emplace_back(ClientLoop, std::ref(shared), n, UserName(n), PeerOf(n, o.clients));
    // Both bounds are included: with 200 and 500 the remainder is 0 to 300, so the kill falls 200
    // to 500 ms into the round. killMinMs must not exceed killMaxMs. Without kills the round lasts
    // at least one second, even if starting up used the whole time.
    const auto stopAt = kills ? from + std::chrono::milliseconds(o.killMinMs + random() % (o.killMaxMs - o.killMinMs + 1))
                              : std::max(end, from + std::chrono::seconds(1));
    size_t descriptors = 0, residentKb = 0;
    while (Clock::now() < stopAt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        // A client's problem ends the round early instead of letting the others run on until the
        // planned stop.
        if (!shared.problem.empty()) break;
      }
      if (Clock::now() >= nextReport) {
        Report("report", round, start, server.pid(), ledger, &descriptors, &residentKb);
        nextReport += std::chrono::milliseconds(o.reportMs);
      }
    }
    // Measured while the server still runs, since its entries under /proc go with the process.
    Report(kills ? "kill" : "end", round, start, server.pid(), ledger, &descriptors, &residentKb);
    if (round == 0) result.firstDescriptors = descriptors, result.firstResidentKb = residentKb;
    result.lastDescriptors = descriptors;
    result.lastResidentKb = residentKb;
    // This must come before the signal; otherwise clients cut off by the kill would report their
    // broken steps as faults.
    shared.stopping = true;
    if (kills) {
      server.Signal(SIGKILL);
      (void)server.Wait();
    } else {
      // CPU and wall time are both taken here, before the join, so they cover the same span and
      // leave out the clients' last unfinished cycles.
      result.serverCpuSeconds += ProcessCpuSeconds(server.pid()) - cpuBefore;
      result.wallSeconds += std::chrono::duration<double>(Clock::now() - from).count();
    }
    for (auto& t : clients) t.join();
    if (!shared.problem.empty()) {
      result.problem = "server " + std::to_string(round) + ": " + shared.problem;
      break;
    }
    // A server that crashed or exited before the signal reached it shows another end, which is a
    // fault even if the data survived.
    if (kills && server.endSignal != SIGKILL) {
      result.problem = "server " + std::to_string(round) + " was not killed but ended by itself";
      break;
    }
    if (!kills) {
      if (server.Stop() != 0) result.problem = "the server does not stop cleanly";
      break;
    }
    Server again(o.data, o.out + "/check", {"--port", std::to_string(port), "--admin-password", kPassword});
    if (!again.WaitListening()) {
      result.problem = "the restart after kill " + std::to_string(round) + " fails: " + again.Errors();
      break;
    }
    // Each check runs only if the ones before it found nothing, so the problem reported is the
    // first. The ledger keeps growing over the rounds, so changes made before earlier kills are
    // checked again each time.
    std::string problem = CheckLedger(port, o.clients, ledger);
    if (problem.empty()) problem = MailboxOpens(port);
    if (problem.empty()) problem = AuditFindsNothing(port, o.data);
    if (problem.empty() && again.Stop() != 0) problem = "the checking server does not stop cleanly";
    std::printf("{\"mixed\":\"restart\",\"server\":%d,\"acknowledged\":%zu,\"clean\":%d}\n", round, ledger.count,
                problem.empty() ? 1 : 0);
    std::fflush(stdout);
    if (!problem.empty()) {
      result.problem = "after kill " + std::to_string(round) + ": " + problem;
      break;
    }
  }
  result.acknowledged = ledger.count;
  if (!result.problem.empty()) {
    // The end of the last server's output, to see what it said about it.
    const std::string log = ReadText(o.out + "/round");
    // Steps back one newline at a time, 40 at most, and stops at 0 when the log is shorter, in
    // which case all of it is appended.
    size_t from = log.size();
    for (int lines = 0; lines < 40 && from > 0; ++lines) {
      const size_t before = log.rfind('\n', from - 1);
      from = before == std::string::npos ? 0 : before;
    }
    result.problem += "\nthe server's output ends:\n" + log.substr(from);
  }
  return result;
}

}  // namespace vell::testing
