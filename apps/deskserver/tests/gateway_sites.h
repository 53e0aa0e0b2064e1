// Deskservers joined by gateways on one machine, as an administrator sets them up: each
// site's data folder, port and process; its gateway documents (written by a batch-folder
// script) and connection documents; and what its users send and find in their mailboxes.
// Shared by the gateway process tests and the gateway benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "testing/temp_folder.h"

namespace vell::testing {

// The gateway accounts' password (also what each site's gateway document holds for its login).
inline constexpr char kGatewayPassword[] = "Gw9pass";

// The multi-site setup a site of a synchronisation test has (lines of its set-up script):
// the two sync conferences with their sync documents, and the setup form with sync on, a
// directory sync at once after each change and batch administration allowed with the
// gateways' password.
inline constexpr char kMultiSiteSetupScript[] =
    "NEW \"\" \"Multi-Site Setup\" \"\" Folder\r\n"
    "NEW \"Multi-Site Setup:\" _QV_SiteSync \"\" Conference\r\n"
    "NEW \"Multi-Site Setup:\" _QV_DirSync \"\" Conference\r\n"
    "NEW \"Multi-Site Setup:_QV_SiteSync:\" \"Site Sync\" \"\" SiteSync\r\n"
    "NEW \"Multi-Site Setup:_QV_DirSync:\" \"Dir Sync\" \"\" DirSync\r\n"
    "NEW \"Multi-Site Setup:\" \"MultiSite Setup\" \"\" FormDoc 0 0 0 104\r\n"
    "PUT \"Multi-Site Setup:MultiSite Setup\" 1005 7 1 1009 7 1 1018 14 0 1021 7 1 1024 0 \"Gw9pass\"\r\n";

// A syncing gateway's fields (GatewayPeer::more): it runs every 5 seconds, scans its mailbox
// at the peer and the peer's two sync folders, and takes the scripts that came through it.
inline constexpr char kSyncingGateway[] = " 1210 7 1 1204 14 1 1203 7 5 1200 7 2 1198 7 0";

// One site: its data folder, port and process.
struct GatewaySite {
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  uint16_t terminalPort = 0;  // the command-line terminal's port (none when 0)
  std::string script;         // more lines for the set-up script (the administrator's)
  std::string debugIni;       // more lines for the INI file's [Debug] section
  int runs = 0;
  std::unique_ptr<Server> server;
  // Starts the server (its output in a fresh file each run): whether it listens.
  bool Start(std::vector<std::string> env = {});
  std::string Log() const;
  // The log without the lines of the tests' own logins.
  std::string Runs() const;
};

// A gateway of a site to `peer`: the peer logs in here as `account`, this site logs in there
// as `login`; the connection document points at `peerPort`; `more` adds form fields to the
// gateway document (a batch PUT's field list, starting with a blank).
struct GatewayPeer {
  std::string peer;
  std::string account;
  std::string login;
  int siteId = 0;
  uint16_t peerPort = 0;
  std::string more;
};

// Sites "SiteA", "SiteB", ... (site ids 11, 12, ...) on free ports, each with a terminal and
// the multi-site setup, joined by syncing gateways (kSyncingGateway) wherever `linked(i, j)`
// says site i has one to j: the chain and mesh process tests' network, and the convergence
// benchmark's. Fill `sites[i]->script` with more set-up lines before Prepare.
class SiteNetwork {
 public:
  using Links = std::function<bool(int i, int j)>;
  // The cost site i's gateway to j gives the routes it passes to j (0: the default, 50).
  using Costs = std::function<int(int i, int j)>;
  static Links Chain() {
    return [](int i, int j) { return j == i - 1 || j == i + 1; };
  }
  static Links Mesh() {
    return [](int i, int j) { return i != j; };
  }
  static std::string Name(int i) { return std::string("Site") + static_cast<char>('A' + i); }
  static uint32_t Id(int i) { return 11 + static_cast<uint32_t>(i); }

  explicit SiteNetwork(int n);
  ~SiteNetwork() { StopAll(); }
  SiteNetwork(const SiteNetwork&) = delete;
  SiteNetwork& operator=(const SiteNetwork&) = delete;
  // Makes every site's post office (side by side): false with the reason in *why.
  bool Prepare(const Links& linked, const Costs& cost, std::string* why);
  bool Prepare(const Links& linked, std::string* why) {
    return Prepare(linked, [](int, int) { return 0; }, why);
  }
  bool StartAll();
  void StopAll();
  int size() const { return static_cast<int>(sites.size()); }
  GatewaySite& operator[](int i) { return *sites[static_cast<size_t>(i)]; }
  const GatewaySite& operator[](int i) const { return *sites[static_cast<size_t>(i)]; }
  // Every site's log without the tests' own logins, each under its name.
  std::string Logs() const;
  // Waits at most `seconds` until every gateway of every site has started `runs` more runs
  // (counted in the sites' logs from now on): whether they all did.
  bool MoreRuns(int runs, int seconds) const;
  // The route lines of site i's console report (its gateways left out).
  std::string Routes(int i) const;

  std::vector<std::unique_ptr<GatewaySite>> sites;

 private:
  Links linked_;
};

// Makes site `s`'s post office, named `name`, with a gateway for each of `peers` (started and
// stopped twice: the script runs at the second start); `siteId`, when not 0, is the site id
// its administrator sets on the system profile form. False with the reason in *why.
bool PrepareGatewaySite(GatewaySite* s, const std::string& name, const std::vector<GatewayPeer>& peers,
                        std::string* why, uint32_t siteId = 0);

// Logs in at `s`'s terminal and runs `line` (a batch command, or a console command by its
// number): what the terminal answered until its next prompt.
std::string SiteCommand(const GatewaySite& s, const std::string& line);

// `user` (the administrator unless given) of `s` writes a message to `to` with `subject` and
// `body` (any length) and sends it: the send's result, negative when a step before it failed.
// A file attached to a message: its name and its data fork's bytes.
struct SiteAttachment {
  std::string name;
  std::string bytes;
};
// With a form id, a form message (object type 12) of that form in place of a plain message,
// with text field `field` set to `text`.
struct SiteForm {
  uint16_t formId = 0;
  uint16_t field = 0;
  std::string text;
};
// With `pick`, `to` must match several names and the one the list shows as `pick` is chosen
// from it (request 34), as a user picks from the list.
int SendSiteMessage(const GatewaySite& s, const std::string& to, const std::string& subject, const std::string& body,
                    const std::string& user = kAdmin, const std::string& password = kPassword,
                    const SiteAttachment& attachment = {}, const SiteForm& form = {}, const std::string& pick = "");
// The first attachment of the first item titled `subject` in `user`'s mailbox at `s`: its name
// as the item lists it (empty when none), and its data fork as `user` downloads it (empty when
// the user may not download).
SiteAttachment FirstAttachment(const GatewaySite& s, const std::string& user, const std::string& password,
                               const std::string& subject);
// The subjects in `user`'s mailbox at `s`.
std::vector<std::string> MailboxSubjects(const GatewaySite& s, const std::string& user, const std::string& password);
// The administrator of `s` forces every gateway to run now (control request 10).
int ForceSiteGateways(const GatewaySite& s);
int CountOf(const std::vector<std::string>& subjects, const std::string& subject);
// The files under `s`'s data folder holding `text` (their paths inside it).
std::vector<std::string> FilesHolding(const GatewaySite& s, const std::string& text);
// Polls `done` once a second for at most `seconds`.
bool WaitUntil(const std::function<bool()>& done, int seconds);

}  // namespace vell::testing
