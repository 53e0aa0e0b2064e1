/*
 * Keeps one agent link registered for the user's mailbox, driven by timer ticks, and hands what
 * the server sends to the host window. Connect drops the old state and makes a link; later ticks
 * see it open, send the registration and then take at most one event each. A challenge leads to an
 * answer that is stored, and a later notice of another kind marks it as accepted, so it can be
 * sent again. The free functions at the end find and start the client for a mailbox address.
 */
#include "notifier/nfwatch.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/graphics/openurl.h"
#include "platform/launch.h"
#include "platform/win32/shell.h"
#include "platform/win32/user.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_link.h"
#include "runtime/klagentauth.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"

namespace {

constexpr uint32_t kLoginSteps = 1000;  // the most idle steps NotifierLogin waits for the link

// The server setting as it may stand inside the quotes of a link's configuration line.
std::string QuotedServer(const char* server) {
  std::string out;
  for (const char* p = server; *p; ++p) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and be dropped
    // as a control character. A quote would end the quoted name early: ab"c becomes abc.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= ' ' && c != '"') out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

void CNotifierWatch::CloseLink() {
  if (link_ == nullptr) return;
  (void)LinkStartClose(link_);
  (void)LinkClose(link_);
  link_ = nullptr;
}

void CNotifierWatch::Connect() {
  // Makes the next SendRegistration build a fresh request and clear the stored answer, even if
  // haveStored_ is still set.
  registered_ = false;
  host_.ResetAlerts();
  CloseLink();
  NotifierLogin();
}

void CNotifierWatch::NotifierLogin() {
  linkOpen_ = false;
  CloseLink();
  pollCounter_ = 0;
  const std::string text = "SERVER \"" + QuotedServer(settings_.server) + "\" AGENT 1 TCPREMPORT " +
                           std::to_string(settings_.port & 0xFFFF);
  LCB* link = nullptr;
  if (!MakeLink(&link, static_cast<int32_t>(settings_.portType), text.c_str(), nullptr, nullptr, nullptr, nullptr,
                nullptr, 0)
           .ok())
    return;
  link_ = link;
  // When the steps run out the link is kept, and the ticks go on driving it. linkOpen_ stays false
  // even if the link opened here, so that the next tick sends the first registration.
  for (uint32_t i = 0; i < kLoginSteps; ++i) {
    uint32_t status = 0;
    if (!LinkIdle(link_).ok() || !LinkGetStatus(link_, &status, nullptr).ok()) break;
    if (status & (kLinkStatusOpen | kLinkStatusFailed)) break;
  }
}

// Both callers check link_ first. The code page goes only into the padded copy, so the stored
// request has none and each sending takes the current one.
void CNotifierWatch::Send(uint8_t* request) {
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, request, kRegisterSize);
  QVPPutHost16(record, kRegisterCodePage, KLCurrentCodePage());
  (void)LinkSendEvent(link_, kAgentRegister, record, 0);
  linkOpen_ = true;
}

void CNotifierWatch::SendRegistration() {
  if (link_ == nullptr) return;
  uint8_t request[kRegisterSize] = {};
  if (!haveStored_ || !registered_) {
    // userId holds its length in byte 0 and the text after it; a longer id is cut to the field.
    const size_t n = std::min<size_t>(settings_.userId[0], kRegisterUserIdMax);
    request[kRegisterUserId] = static_cast<uint8_t>(n);
    std::memcpy(request + kRegisterUserId + 1, settings_.userId + 1, n);
    std::memset(stored_, 0, sizeof stored_);
    haveStored_ = false;
  } else {
    std::memcpy(request, stored_, sizeof request);
  }
  Send(request);
}

void CNotifierWatch::AnswerChallenge(const std::string& challenge) {
  // Until a notice other than a challenge arrives, the stored answer counts as unproven and is not
  // sent again.
  registered_ = false;
  if (link_ == nullptr) return;
  uint8_t request[kRegisterSize] = {};
  const size_t n = std::min<size_t>(settings_.userId[0], kRegisterUserIdMax);
  request[kRegisterUserId] = static_cast<uint8_t>(n);
  std::memcpy(request + kRegisterUserId + 1, settings_.userId + 1, n);
  uint8_t answer[16];
  KLAgentChallengeAnswer(reinterpret_cast<const uint8_t*>(challenge.data()), challenge.size(), settings_.authDigest,
                         answer);
  // The count includes the closing zero: 12 answer bytes give 13.
  request[kRegisterAnswer] = static_cast<uint8_t>(kKLAgentAnswerBytes + 1);
  std::memcpy(request + kRegisterAnswer + 1, answer, kKLAgentAnswerBytes);  // then a zero byte
  std::memset(answer, 0, sizeof answer);
  std::memcpy(stored_, request, sizeof stored_);
  haveStored_ = true;
  Send(request);
}

void CNotifierWatch::HandleNotice(const uint8_t* record) {
  const uint16_t code = QVPGetHost16(record, kNoticeCode);
  if (code == kNoticeChallenge) {
    // The challenge travels in the subject field; the cap keeps a wrong count byte from reading
    // past it.
    const size_t length = std::min<size_t>(record[kNoticeSubject], kNoticeSubjectMax);
    AnswerChallenge(std::string(reinterpret_cast<const char*>(record + kNoticeSubject + 1), length));
    return;
  }
  // Set before the alert is made, so a notice that yields no alert still confirms the
  // registration.
  registered_ = true;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  std::unique_ptr<NotifierAlert> alert = NoticeAlert(record, settings_, now, KLCurrentCodePage());
  if (!alert) return;
  if (code == kNoticeUnreadWaiting) host_.DeleteAlerts();
  host_.NewAlert(std::move(alert));
}

void CNotifierWatch::NotifierEventLoop() {
  if (link_ == nullptr) return;
  if (!linkOpen_) {
    uint32_t status = 0;
    if (!LinkIdle(link_).ok() || !LinkGetStatus(link_, &status, nullptr).ok() || (status & kLinkStatusFailed)) {
      // Unlike Connect, this keeps the alerts and registered_, so a confirmed answer can be sent
      // again over the new link.
      NotifierLogin();
      return;
    }
    if (status & kLinkStatusOpen) {
      linkOpen_ = true;
      SendRegistration();
    }
    return;
  }
  ++pollCounter_;
  uint8_t record[kQVPRecordSize] = {};
  int32_t code = 0, eventFlag = 0;
  if (!LinkGetEvent(link_, &code, record, &eventFlag).ok()) {
    Connect();
    return;
  }
  if (code == kAgentNotice) HandleNotice(record);
  else if (code == kAgentMailboxNotice) host_.ResetAlerts();
  // With 1200 the test first holds on tick 1201, about 600.5 seconds after counting began.
  if (link_ != nullptr && pollCounter_ > kRegisterEveryTicks) {
    pollCounter_ = 0;
    SendRegistration();
  }
}

int32_t OpenClientUrl(const std::string& url) {
  // The notifier's own address passes the check every address leaving the client passes: a
  // qvp address without control characters, of at most 1023 bytes.
  if (!URLMayLeave(url, true)) {
    KLConsolePrintf("Notifier: the client's address was refused (scheme, length or a control character)\n");
    return -1;
  }
  const std::string client = NotifierClientProgram();
  if (!client.empty()) {
    const unsigned r = vell::platform::LaunchProgram({client, url}, nullptr);
    if (r > 32) return 0;
    // A client that was found but fails to start ends here; the registry's program is not tried.
    KLConsolePrintf("Notifier: the client %s could not be started (%u)\n", client.c_str(), r);
    return -1;
  }
  const HINSTANCE r = ShellExecuteA(GetDesktopWindow(), "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<uintptr_t>(r) <= 32 ? -1 : 0;
}

std::string NotifierClientProgram() {
  char named[1024] = {};
  KLGetProfileString("Notifier", "Client", "", named, sizeof named);
  if (named[0] != 0) return named;
  char self[PATH_MAX] = {};
  // readlink adds no zero byte, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string path(self, static_cast<size_t>(n));
  // Keeps the slash: /opt/n/notifier gives /opt/n/, so /opt/n/deskclient is tried first.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  for (const std::string& candidate : {folder + "deskclient", folder + "../deskclient/deskclient"})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}
