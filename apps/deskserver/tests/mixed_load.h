// A mixed load on deskserver started as a process: clients, sessions of the administrator and
// users who registered themselves, log in and out again and again, list their desktop and
// mailbox, make folders and edit messages (subject and body); the administrator's sessions,
// whose rights allow it, also upload files (into folders of their own in the mailbox, since a
// folder holds at most 1,792 items with files) and send mail to the users. Every change the server acknowledged is kept
// in a ledger, and after a kill -9 and a restart every one of them must be there: each folder,
// edited subject and uploaded file listed, each sent message filed in its recipient's mailbox.
// The soak (the load with kills) and the load driver in bench/ share it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vell::testing {

class Client;  // apps/deskserver/tests/process_fixture.h (kept out: its socket names clash with the system's)

// Sends request `code` and waits for its reply: the reply's result word, -1 when none came.
int Ask(Client& c, int32_t code, const std::vector<uint8_t>& record, std::vector<uint8_t>* reply = nullptr);
// A request record naming client object `object` in its first word.
std::vector<uint8_t> ObjectRecord(uint16_t object);
// Makes an item of `type` named `name` in the mailbox (request 13, container 0): the result
// word and the item's index.
int CreateInMailbox(Client& c, uint16_t type, const std::string& name, uint16_t* index);
// Gives open message `note` its subject and a body (sent, not awaited).
bool WriteMessage(Client& c, uint16_t note, const std::string& subject, const std::string& body);
// A name check (request 30) of `name` on open message `note`: the result word.
int AddressTo(Client& c, uint16_t note, const std::string& name);
// A message made in open mailbox `box`, addressed to `name`, given `subject` and `body`, closed
// and sent (request 26 with the send's `flags` and `delay`): "" when every step was answered 0,
// else what failed.
std::string SendFromMailbox(Client& c, uint16_t box, const std::string& name, const std::string& subject,
                            const std::string& body, uint16_t flags = 0, uint32_t delay = 0);
// Admin > New User as the administrator's client does it: request 13 of type 21 opens an empty
// user form, whose user id (1201), last name (1204), password (1217), login switch (1216) and
// the text fields `texts` (field, text) are typed in before it is closed. "" when the close
// answers 0, else what failed.
std::string NewUserByForm(uint16_t port, const std::string& id, const std::string& password,
                          const std::vector<std::pair<uint16_t, std::string>>& texts = {});
// Opens item `index` of `container` (reference 1): the result word (-1 when no reply came) and
// the new object's number.
int OpenItem(Client& c, uint16_t container, uint16_t index, uint16_t* number);
// Every list record (data type 1) of open object `object` up to its end of data, however many:
// false when the end did not come.
bool ListAll(Client& c, uint16_t object, std::vector<std::vector<uint8_t>>* items);
// Uploads a file of both forks into open container `container` as `name` (request 21, then
// blocks of request 10) and downloads it again (request 22): "" when it comes back whole, else
// what failed.
std::string UploadAndFetch(Client& c, uint16_t container, const std::string& name, const std::string& data,
                           const std::string& rsrc);
// Logs in as the administrator, opens the mailbox and every item listed in it: "" when all
// open, else what failed.
std::string MailboxOpens(uint16_t port);
// Asks the running server for its audit (request 53) and reads its lines in the log of data
// folder `data`: "" when it ran and logged nothing but its passes, else what it logged.
std::string AuditFindsNothing(uint16_t port, const std::string& data);
// Open descriptors and resident kilobytes of a process.
void ProcessUse(pid_t pid, size_t* descriptors, size_t* residentKb);
// User and system CPU seconds a process has used.
double ProcessCpuSeconds(pid_t pid);

// Makes a post office in data folder `data` (created when missing) for the mixed load: an INI
// file that lets users register themselves and logs to a file (which the audit check reads), a
// first start with the administrator's password kPassword, a stop. "" or what failed.
std::string MakeMixedPostOffice(const std::string& data, const std::string& out);

struct MixedOptions {
  std::string data;            // a data folder whose post office is made (the administrator's password kPassword)
  std::string out;             // a folder for the servers' output
  int clients = 2;             // clients, each a user of its own (registered on the first start), 2 at least
  double seconds = 0;          // how long the load runs (at least `rounds` servers with kills)
  int rounds = 1;              // servers served at least (each killed, when kills are asked for)
  unsigned long killMinMs = 0;  // a server is killed (SIGKILL) after a random time in [min, max];
  unsigned long killMaxMs = 0;  // 0: one server for the whole run, stopped at its end
  unsigned long reportMs = 600000;  // the resident memory and descriptors are printed this often
  unsigned long pauseMs = 0;   // a client's rest between two cycles of its work
  unsigned long seed = 1;
  unsigned long uploadsPerFolder = 500;  // a client's uploads go into a new folder after this many
  std::string iniExtra;        // INI lines written once before the first start ("" keeps the file)
};

// What the run did and found.
struct MixedResult {
  std::string problem;  // "" when every check passed
  int servers = 0;      // servers started (and, with kills, killed)
  // Operations answered, and each one's time in milliseconds, by kind.
  static constexpr int kKinds = 6;
  static constexpr const char* kKindNames[kKinds] = {"login", "listing", "folder", "edit", "upload", "send"};
  std::vector<double> millis[kKinds];
  size_t acknowledged = 0;  // changes acknowledged (folders, edits, uploads, sends)
  double serverCpuSeconds = 0;  // of the servers while the load ran (without kills only)
  double wallSeconds = 0;
  size_t firstDescriptors = 0, lastDescriptors = 0, firstResidentKb = 0, lastResidentKb = 0;
};

// Runs the mixed load. Each report (every reportMs, and before each kill) is one JSON line on
// standard output. With kills, each restart is checked: every acknowledged change is there, every
// mailbox item opens, the audit finds nothing.
MixedResult RunMixed(const MixedOptions& options);

}  // namespace vell::testing
