/*
 * Runs deskserver processes as small gateway networks and drives them through the client protocol
 * and the terminal. PrepareGatewaySite writes the INI, connection documents and batch script
 * around two starts and leaves the server stopped. SiteNetwork does this for several sites in
 * parallel, then starts them, follows their gateway runs through the logs and stops them. The
 * mailbox helpers use a Client of their own per call, log in and go from desk to mailbox to item
 * by the object numbers the replies give. Ports must be chosen before a site is prepared, because
 * they go into its INI and its peers' connection documents.
 */
#include "apps/deskserver/tests/gateway_sites.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "protocol/qvp_records.h"

namespace vell::testing {

namespace {

// Counted from the start of the whole record, not from its payload, since PStrAt gets it without
// kQVPObjDataPayload added.
constexpr int32_t kItemSubject = 48;


// Opens item `index` of `container` with request 7 and reads its stream to discard it. Callers
// that need the stream's records send request 7 themselves and call StreamOf on the number in the
// reply.
uint16_t Open(Client& c, int16_t container, int16_t index, uint16_t ref) {
  c.Send(7, OpenRequest(container, index, ref));
  const auto reply = c.Await(7);
  // A missing reply and a refusal both become 0, so 0 can't serve as a valid object number here.
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
  const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, number);
  return number;
}

// Why a start or stop of `s` failed: how the server ended and what it said.
std::string StartFailure(const GatewaySite& s) {
  // Start creates the server before anything in it can fail, so this only covers a site that was
  // never started.
  if (s.server == nullptr) return "no server";
  return "exit " + std::to_string(s.server->exitCode) + ", signal " + std::to_string(s.server->endSignal) +
         "; errors: " + s.server->Errors() + "; output: " + s.server->Output();
}

}  // namespace

// True means that the server listens for clients, not that its terminal works: the fourth launch
// is accepted as it is, and so is a server whose INI has no matching port line.
bool GatewaySite::Start(std::vector<std::string> env) {
  // Another process on this machine may have taken the terminal's port since it was picked:
  // the server then runs without a terminal, and every look at the site would wait on a
  // stranger's port. A new port then, a few times.
  for (int attempt = 0;; ++attempt) {
    // The new Server is constructed before the assignment destroys the old one, so a previous run
    // must be stopped first, or two processes would share the data folder and port. `runs` also
    // counts the retries, which keeps each launch's output apart.
    server = std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++),
                                      std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword},
                                      env);
    if (!server->WaitListening()) return false;
    if (terminalPort == 0 || attempt == 3 || server->Errors().find("cannot listen for the terminal") == std::string::npos)
      return true;
    std::string ini = data.ReadFile("deskserver.INI");
    // Must match the text PrepareGatewaySite wrote, byte for byte. The line end is part of the
    // match: without it port 500 would also be found in the line for port 5001.
    const std::string line = "TCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n";
    const size_t at = ini.find(line);
    const uint16_t fresh = FreePort();
    // Stop comes last in the condition: when the line is missing or no port is free, the server is
    // left running without its terminal.
    if (at == std::string::npos || fresh == 0 || server->Stop() != 0) return true;
    ini.replace(at, line.size(), "TCPCLUIPORT=" + std::to_string(fresh) + "\r\n");
    if (!data.WriteFile("deskserver.INI", ini)) return false;
    // Updated only once the INI holds the new port, so the field and the file agree for the next
    // start and for SiteCommand.
    terminalPort = fresh;
  }
}

std::string GatewaySite::Log() const { return data.ReadFile("deskserver.LOG"); }

std::string GatewaySite::Runs() const {
  std::string kept, all = Log();
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then passes the size and the
    // loop ends. Such a line gains a newline in the result.
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    // Matches anywhere in the line and by prefix: a login by "bobson" is dropped along with those
    // by "bob".
    if (line.find("Login by user bob") == std::string::npos && line.find("Session ") == std::string::npos) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

// Expects `s->port`, and `s->terminalPort` if a terminal is wanted, to be set already. On success
// the server is stopped, so the caller must call Start again.
bool PrepareGatewaySite(GatewaySite* s, const std::string& name, const std::vector<GatewayPeer>& peers, std::string* why,
                        uint32_t siteId) {
  // VELL_GATEWAY_TRACE in the environment: the gateway clients trace every step in the log.
  const std::string terminal =
      s->terminalPort != 0 ? "TCPCLUIPORT=" + std::to_string(s->terminalPort) + "\r\n" : std::string();
  // Order matters: the terminal's line has to come before the [Debug] heading to belong to the
  // first section, while `debugIni` and the trace lines follow that heading to belong to [Debug].
  if (!s->data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n" + terminal +
                                           "[Debug]\r\nGatewayLog=1\r\n" + s->debugIni + std::string(getenv("VELL_GATEWAY_TRACE") != nullptr ? "GatewayTrace=4\r\nMTATrace=1\r\n" : ""))) {
    *why = "no INI";
    return false;
  }
  // Stop is only reached after a successful Start, and a nonzero exit counts as failure too. The
  // script and connection documents are written after this, while no server runs on the folder.
  if (!s->Start() || s->server->Stop() != 0) {
    *why = "the first start failed: " + StartFailure(*s);
    return false;
  }
  // With name SiteA and siteId 11 the first line becomes PUT SysProfile 1200 0 "SiteA" 1217 14 11;
  // with siteId 0 it ends after the name.
  std::string script = "PUT SysProfile 1200 0 \"" + name + "\"" +
                       (siteId != 0 ? " 1217 14 " + std::to_string(siteId) : std::string()) +
                       "\r\nNEW \"\" Gateways \"\" Folder\r\n";
  for (const GatewayPeer& p : peers) {
    // The document has to be made before the PUT below can address it by name, and the Gateways
    // folder before both.
    script += "NEW \"Gateways:\" " + p.peer + " \"\" FormDoc 0 0 0 126\r\n";
    // The "To" name ties three pieces together: for peer SiteB the gateway document names ToSiteB,
    // Settings/ToSiteB names SiteB as its CONNVIA, and QVP/SiteB holds the address and port.
    script += "PUT \"Gateways:" + p.peer + "\" 1102 0 \"" + p.account + "\" 1208 14 " + std::to_string(p.siteId) +
              " 1101 7 4 1196 0 \"" + p.login + "\" 1205 0 \"To" + p.peer + "\" 1103 0 \"" + kGatewayPassword + "\"" +
              p.more + "\r\n";
    // The account gets the same password that the peer's gateway document holds for its login
    // here. Both sides use kGatewayPassword, so the two must change together.
    script += "PUT User " + p.account + " 1217 0 \"" + kGatewayPassword + "\"\r\n";
    const bool written = s->data.WriteFile("Settings/To" + p.peer, "CONNVIA = \"" + p.peer + "\"\r") &&
                         s->data.WriteFile("QVP/" + p.peer, "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " +
                                                                std::to_string(p.peerPort) + "\r");
    if (!written) {
      *why = "no connection documents";
      return false;
    }
    (void)chmod((s->data.path() + "/Settings/To" + p.peer).c_str(), 0600);
    (void)chmod((s->data.path() + "/QVP/" + p.peer).c_str(), 0600);
  }
  // The site's own lines go last, so they can refer to the gateways and the folder made above.
  if (!s->data.WriteFile("PostOffice/Server/Batch/gw.BA", script + s->script)) {
    *why = "no batch script";
    return false;
  }
  // The script runs at this start; the site's new name is the server's from the next.
  if (!s->Start() || s->server->Stop() != 0) {
    *why = "the script's start failed: " + StartFailure(*s);
    return false;
  }
  return true;
}

SiteNetwork::SiteNetwork(int n) {
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<GatewaySite>();
    // Extra set-up lines must be appended to this script; assigning a new one would lose the
    // multi-site setup.
    s->script = kMultiSiteSetupScript;
    sites.push_back(std::move(s));
  }
}

bool SiteNetwork::Prepare(const Links& linked, const Costs& cost, std::string* why) {
  // Kept for MoreRuns, which needs to know which gateways to expect in each log.
  linked_ = linked;
  // Nothing listens on a port yet when the next is picked, so FreePort might give the same one
  // twice. A duplicate ends Prepare rather than being picked again.
  std::set<uint16_t> taken;
  // Every port is settled before any worker starts, because a site's connection documents hold its
  // peers' ports.
  for (auto& s : sites) {
    for (uint16_t* port : {&s->port, &s->terminalPort}) {
      *port = FreePort();
      if (*port == 0 || !taken.insert(*port).second) {
        *why = "no free port";
        return false;
      }
    }
  }
  // Each site's starts and stops take a few seconds: all sites at once.
  std::vector<std::string> whys(sites.size());
  // One char per site rather than vector<bool>, whose packed bits would make workers writing
  // neighbouring elements race.
  std::vector<char> made(sites.size(), 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < size(); ++i) {
    std::vector<GatewayPeer> peers;
    for (int j = 0; j < size(); ++j) {
      // Links are directed: linked(i, j) gives only site i a gateway to j, and j's gateway back
      // depends on linked(j, i).
      if (j == i || !linked(i, j)) continue;
      // The peer logs in here as GW_<peer>; this site logs in there as GW_<this>.
      std::string more = kSyncingGateway;
      if (const int c = cost(i, j); c != 0) more += " 1197 7 " + std::to_string(c);
      // For i = 0 and j = 1 this is peer SiteB with account GW_SiteB, login GW_SiteA and site id
      // 12. Site 1 builds the mirror image, so each login finds its account at the other end.
      peers.push_back(GatewayPeer{Name(j), "GW_" + Name(j), "GW_" + Name(i), static_cast<int>(Id(j)), (*this)[j].port, more});
    }
    // `peers` is copied because it dies with this loop pass. `whys` and `made` are shared, but
    // each worker writes only its own element and neither vector is resized.
    workers.emplace_back([this, i, peers, &whys, &made] {
      made[static_cast<size_t>(i)] =
          PrepareGatewaySite(&(*this)[i], Name(i), peers, &whys[static_cast<size_t>(i)], Id(i)) ? 1 : 0;
    });
  }
  // Joining comes before any result is read or any early return, as the workers refer to this
  // function's locals.
  for (std::thread& t : workers) t.join();
  for (int i = 0; i < size(); ++i) {
    // Only the first failed site in order is reported, even when several failed.
    if (made[static_cast<size_t>(i)] == 0) {
      *why = Name(i) + ": " + whys[static_cast<size_t>(i)];
      return false;
    }
  }
  return true;
}

// Stops at the first failure and leaves the sites before it running; StopAll or the destructor
// ends those.
bool SiteNetwork::StartAll() {
  for (auto& s : sites)
    if (!s->Start()) return false;
  return true;
}

void SiteNetwork::StopAll() {
  // Also reached from the destructor after a failed Prepare, when some sites may have no server
  // yet.
  for (auto& s : sites)
    if (s->server) (void)s->server->Stop();
}

std::string SiteNetwork::Logs() const {
  std::string all;
  for (int i = 0; i < size(); ++i) all += "\n---- " + Name(i) + ":\n" + (*this)[i].Runs();
  return all;
}

bool SiteNetwork::MoreRuns(int runs, int seconds) const {
  std::vector<size_t> from;
  // Only start lines written after this point count, so a run already under way at the call is not
  // taken for a new one. This relies on the logs only growing.
  for (int i = 0; i < size(); ++i) from.push_back((*this)[i].Log().size());
  return WaitUntil([&] {
    for (int i = 0; i < size(); ++i) {
      const std::string log = (*this)[i].Log();
      for (int j = 0; j < size(); ++j) {
        // Before Prepare `linked_` is empty, and calling it would throw; each pair is then skipped
        // and the wait succeeds at once.
        if (j == i || !linked_ || !linked_(i, j)) continue;
        const std::string start = "Gateway " + Name(j) + " start";
        int n = 0;
        for (size_t at = log.find(start, from[static_cast<size_t>(i)]); at != std::string::npos; at = log.find(start, at + 1)) ++n;
        if (n < runs) return false;
      }
    }
    return true;
  }, seconds);
}

std::string SiteNetwork::Routes(int i) const {
  const std::string report = SiteCommand((*this)[i], "10237");
  const size_t at = report.find(" routes\r\n");
  // Without the heading the whole answer is returned, so a failed command's text still shows up in
  // the test's message.
  return at == std::string::npos ? report : report.substr(at);
}

namespace {

std::string SiteCommandOnce(const GatewaySite& s, const std::string& line) {
  // A busy machine may be slow to take the connection: a few tries.
  std::unique_ptr<Terminal> connected;
  // Each failed try is followed by a second's pause, so giving up takes at least five seconds.
  for (int attempt = 0; attempt < 5 && connected == nullptr; ++attempt) {
    auto tried = std::make_unique<Terminal>(s.terminalPort);
    if (tried->ok) connected = std::move(tried);
    else std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Ends in ">" without a blank, so SiteCommand doesn't mistake it for a prompt and tries again.
  if (connected == nullptr) return "<no terminal on port " + std::to_string(s.terminalPort) + ">";
  Terminal& t = *connected;
  (void)t.Until("Password: ");
  t.Type(std::string(kPassword) + "\r\n");
  (void)t.Until("> ");
  t.Type(line + "\r\n");
  std::string answer = t.Until("> ");
  t.Type("exit\r\n");
  (void)t.Closed();
  return answer;
}

}  // namespace

// `line` may be run up to three times, since a cut-off answer doesn't show whether the command
// took effect. Pass commands that bear repeating.
std::string SiteCommand(const GatewaySite& s, const std::string& line) {
  // An answer cut short (no prompt after it: the terminal was too slow on a loaded machine, or
  // the connection was not taken) is asked again.
  std::string answer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    answer = SiteCommandOnce(s, line);
    // The size test must come first: on a shorter answer the subtraction would wrap and compare
    // would throw.
    if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "> ") == 0) break;
  }
  return answer;
}

namespace {

// Uploads `a` as an attachment of the open message `note` (request 27, then its data fork's
// blocks and an empty resource fork): the upload's result, negative when no reply came.
int Attach(Client& c, uint16_t note, const SiteAttachment& a) {
  std::vector<uint8_t> up = BlankRecord();
  (void)QVPSet16(up.data(), QVPUploadRequest::kContainer, note);
  (void)QVPSet16(up.data(), QVPUploadRequest::kClientRef, 5);
  (void)QVPSet32(up.data(), QVPUploadRequest::kFileType, 0x54455854);  // 'TEXT'
  (void)QVPSet32(up.data(), QVPUploadRequest::kCreator, 0x74747874);   // 'ttxt'
  PutPStr(&up, QVPUploadRequest::kName, a.name);
  (void)QVPSet32(up.data(), QVPUploadRequest::kDataSize, static_cast<uint32_t>(a.bytes.size()));
  c.Send(27, up);
  const auto reply = c.Await(27);
  if (reply.empty()) return -6;
  // Positive values are the server's own result codes; negative ones are made up on this side.
  if (QVPRec16(reply.data(), QVPUploadReply::kResult) != 0) return QVPRec16(reply.data(), QVPUploadReply::kResult);
  const uint16_t file = QVPRec16(reply.data(), QVPUploadReply::kObjectNumber);
  constexpr size_t kBlock = 512;
  // Sends one block of a fork. The top bit of the length word marks the fork's last block: 700
  // bytes go as 0x0200 for the first 512 and 0x80BC for the remaining 188. `n` must therefore stay
  // below 0x8000.
  auto block = [&](uint16_t fork, uint16_t index, size_t at, size_t n, bool last) {
    std::vector<uint8_t> rec = BlankRecord();
    (void)QVPSet16(rec.data(), QVPInsertRequest::kObject, file);
    (void)QVPSet16(rec.data(), QVPInsertRequest::kDataType, fork);
    (void)QVPSet16(rec.data(), QVPInsertRequest::kIndex, index);
    (void)QVPSet16(rec.data(), QVPInsertRequest::kBlockLength, static_cast<uint16_t>(n | (last ? 0x8000 : 0)));
    if (n != 0) std::memcpy(&rec[QVPInsertRequest::kBlockBytes], a.bytes.data() + at, n);
    // No reply is awaited for a block, so Attach's 0 means the upload was accepted and its blocks
    // sent.
    c.Send(10, rec);
  };
  uint16_t index = 0;
  size_t at = 0;
  // The body runs at least once, so an empty file still sends its closing block. A file of 1024
  // bytes takes two blocks, the second marked last, with no empty one after it.
  do {
    const size_t n = std::min(kBlock, a.bytes.size() - at);
    block(kDataFork, index++, at, n, at + n >= a.bytes.size());
    at += n;
  } while (at < a.bytes.size());
  block(kRsrcFork, 0, 0, 0, true);
  return 0;
}

}  // namespace

// Steps run in a fixed order: create, open, check the name, fill in, attach, close, send. The
// first step seen to fail returns at once and leaves the message unsent.
int SendSiteMessage(const GatewaySite& s, const std::string& to, const std::string& subject, const std::string& body,
                    const std::string& user, const std::string& password, const SiteAttachment& attachment,
                    const SiteForm& form, const std::string& pick) {
  Client c(s.port);
  if (!c.ok || LogIn(c, user, password) != 0) return -1;
  std::vector<uint8_t> create = BlankRecord();
  (void)QVPSet16(create.data(), QVPCreateRequest::kType, form.formId != 0 ? 12 : 4);
  (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 5);
  (void)QVPSet16(create.data(), QVPCreateRequest::kFormId, form.formId);
  c.Send(13, create);
  const auto made = c.Await(13);
  if (made.empty() || QVPRec16(made.data(), 0) != 0) return -2;
  // The item's place in the mailbox, needed twice: to open the message now and to name it in the
  // send request after it is closed.
  const uint16_t index = QVPRec16(made.data(), 6);
  const uint16_t desk = Open(c, 0, 0, 1);
  const uint16_t box = Open(c, static_cast<int16_t>(desk), 0, 2);
  const uint16_t note = Open(c, static_cast<int16_t>(box), static_cast<int16_t>(index), 3);
  if (note == 0) return -3;
  std::vector<uint8_t> check = BlankRecord();
  (void)QVPSet16(check.data(), 0, note);
  (void)QVPSet16(check.data(), 2, 4);
  (void)QVPSet16(check.data(), 4, 0xFFFF);
  check[7] = 0x0E;  // conferences, lists and gateways, remote names and routes
  PutPStr(&check, 10, to);
  c.Send(30, check);
  const auto checked = c.Await(30);
  if (checked.empty() || QVPRec16(checked.data(), 0) != 0) return -4;
  if (!pick.empty()) {
    const uint16_t list = QVPRec16(checked.data(), QVPNameCheckReply::kList);
    if (list == 0) return -6;
    // Wider than the 16-bit index it receives, so -1 can't collide with a real one. If several
    // entries show the same name, the last is taken.
    int32_t chosen = -1;
    for (const auto& m : StreamOf(c, list))
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataNameMatch &&
          PStrAt(m, kQVPObjDataPayload + QVPNameMatchData::kName) == pick)
        chosen = QVPRec16(m.data(), QVPObjectData::kIndex);
    if (chosen < 0) return -7;
    std::vector<uint8_t> select = BlankRecord();
    (void)QVPSet16(select.data(), QVPSelectItemRequest::kList, list);
    (void)QVPSet16(select.data(), QVPSelectItemRequest::kIndex, static_cast<uint16_t>(chosen));
    (void)QVPSet32(select.data(), QVPSelectItemRequest::kTarget, 0xFFFFFFFFu);
    c.Send(34, select);
    const auto selected = c.Await(34);
    if (selected.empty() || QVPRec16(selected.data(), 0) != 0) return -8;
  }
  std::vector<uint8_t> title = BlankRecord();
  (void)QVPSet16(title.data(), 0, note);
  (void)QVPSet16(title.data(), 2, 9);
  PutPStr(&title, 6, subject);
  c.Send(9, title);
  if (form.formId != 0) {
    // A text value: wire type 0, then the length-prefixed text.
    std::vector<uint8_t> field = BlankRecord();
    (void)QVPSet16(field.data(), QVPUpdateRequest::kObject, note);
    (void)QVPSet16(field.data(), QVPUpdateRequest::kFieldId, form.field);
    (void)QVPSet16(field.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(form.text.size() + 3));
    // The length set above covers more than the text: "Blue sky" gives 8 + 3 = 11, for the text,
    // its length byte and the wire type.
    PutPStr(&field, QVPUpdateRequest::kValue, form.text);
    c.Send(9, field);
  }
  // The body in chunks, each at its offset.
  for (size_t at = 0; at < body.size(); at += QVPInsertRequest::kMaxBytes) {
    // The last chunk is whatever remains; an empty body never gets here and sends no chunk.
    const size_t n = std::min<size_t>(QVPInsertRequest::kMaxBytes, body.size() - at);
    std::vector<uint8_t> text = BlankRecord();
    (void)QVPSet16(text.data(), QVPInsertRequest::kObject, note);
    (void)QVPSet16(text.data(), QVPInsertRequest::kDataType, kDataBody);
    (void)QVPSet32(text.data(), QVPInsertRequest::kOffset, static_cast<uint32_t>(at));
    (void)QVPSet16(text.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(n));
    std::memcpy(&text[QVPInsertRequest::kBytes], body.data() + at, n);
    c.Send(10, text);
  }
  if (!attachment.name.empty()) {
    // Has to come before the close, as the upload names the open message as its container.
    const int e = Attach(c, note, attachment);
    if (e != 0) return e;
  }
  std::vector<uint8_t> close = BlankRecord();
  (void)QVPSet16(close.data(), 0, note);
  // The reply's content is ignored, but waiting for it keeps the send from being issued before the
  // close is answered.
  c.Send(12, close);
  (void)c.Await(12);
  std::vector<uint8_t> send = BlankRecord();
  (void)QVPSet16(send.data(), 0, box);
  (void)QVPSet16(send.data(), 2, index);
  c.Send(26, send);
  const auto sent = c.Await(26);
  // 0 is success and a positive value is the server's refusal; -5 means that no reply to the send
  // came.
  return sent.empty() ? -5 : QVPRec16(sent.data(), 0);
}

std::vector<std::string> MailboxSubjects(const GatewaySite& s, const std::string& user, const std::string& password) {
  std::vector<std::string> subjects;
  Client c(s.port);
  // The failure is returned as if it were a subject, so it shows in a test's output, while CountOf
  // for a real subject gives 0 and a polling caller tries again.
  if (!c.ok || LogIn(c, user, password) != 0) return {"<no login>"};
  const uint16_t desk = Open(c, 0, 0, 1);
  c.Send(7, OpenRequest(static_cast<int16_t>(desk), 0, 2));
  const auto box = c.Await(7);
  if (box.empty() || QVPRec16(box.data(), QVPOpenReply::kResult) != 0) return {"<no mailbox>"};
  for (const auto& m : StreamOf(c, QVPRec16(box.data(), QVPOpenReply::kObjectNumber)))
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList) subjects.push_back(PStrAt(m, kItemSubject));
  return subjects;
}

SiteAttachment FirstAttachment(const GatewaySite& s, const std::string& user, const std::string& password,
                               const std::string& subject) {
  Client c(s.port);
  if (!c.ok || LogIn(c, user, password) != 0) return {};
  const uint16_t desk = Open(c, 0, 0, 1);
  c.Send(7, OpenRequest(static_cast<int16_t>(desk), 0, 2));
  const auto box = c.Await(7);
  if (box.empty() || QVPRec16(box.data(), QVPOpenReply::kResult) != 0) return {};
  const uint16_t folder = QVPRec16(box.data(), QVPOpenReply::kObjectNumber);
  // `n` counts only list records, as the open request needs an item's position among items. With
  // an item, some other record and an item, the second item gets index 1.
  int16_t index = -1, n = 0;
  for (const auto& m : StreamOf(c, folder)) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) != kDataList) continue;
    if (index < 0 && PStrAt(m, kItemSubject) == subject) index = n;
    ++n;
  }
  if (index < 0) return {};
  // The message's stream lists its attachments (part 7, the name in the descriptor).
  c.Send(7, OpenRequest(static_cast<int16_t>(folder), index, 3));
  const auto opened = c.Await(7);
  if (opened.empty() || QVPRec16(opened.data(), QVPOpenReply::kResult) != 0) return {};
  const uint16_t note = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  SiteAttachment got;
  for (const auto& m : StreamOf(c, note))
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataAttach && got.name.empty())
      got.name = PStrAt(m, kQVPObjDataPayload + QVPAttachData::kName);
  std::vector<uint8_t> ask = BlankRecord();
  (void)QVPSet16(ask.data(), QVPDownloadRequest::kContainer, note);
  (void)QVPSet16(ask.data(), QVPDownloadRequest::kIndex, 0);
  (void)QVPSet16(ask.data(), QVPDownloadRequest::kClientRef, 4);
  c.Send(22, ask);
  const auto reply = c.Await(22);
  // A refused download still returns the name found in the stream, with empty bytes.
  if (reply.empty() || QVPRec16(reply.data(), QVPDownloadReply::kResult) != 0) return got;
  for (const auto& m : StreamOf(c, QVPRec16(reply.data(), QVPDownloadReply::kObjectNumber))) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) != kDataFork) continue;
    // The length word carries flag bits as well, which must be masked off before it is used as a
    // size. A length that runs past the record makes that block be skipped.
    const size_t length = QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask;
    if (QVPObjectData::kBytes + length <= m.size())
      got.bytes.append(reinterpret_cast<const char*>(m.data() + QVPObjectData::kBytes), length);
  }
  return got;
}

int ForceSiteGateways(const GatewaySite& s) {
  Client c(s.port);
  if (!c.ok || LogIn(c, kAdmin, kPassword) != 0) return -1;
  std::vector<uint8_t> control = BlankRecord();
  (void)QVPSet16(control.data(), 0, 10);
  c.Send(53, control);
  const auto reply = c.Await(53);
  // -1 is a failed connection or login, -2 a missing reply; anything else is the server's result.
  return reply.empty() ? -2 : QVPRec16(reply.data(), 0);
}

int CountOf(const std::vector<std::string>& subjects, const std::string& subject) {
  return static_cast<int>(std::count(subjects.begin(), subjects.end(), subject));
}

std::vector<std::string> FilesHolding(const GatewaySite& s, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code forms keep a folder that vanishes during the walk from throwing. Such an error
  // ends the walk, and the files found so far are returned.
  for (auto it = std::filesystem::recursive_directory_iterator(s.data.path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, so that trouble with one file skips that file and doesn't end the
    // walk.
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    // A file the running server renames or removes meanwhile reads as empty.
    std::ifstream in(it->path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().lexically_relative(s.data.path()).string());
  }
  return found;
}

// Checks once more after the last pause: with 3 seconds, `done` is asked up to four times, and
// with 0 exactly once. Time spent inside `done` comes on top of the limit.
bool WaitUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return done();
}

}  // namespace vell::testing
