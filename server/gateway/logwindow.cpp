/*
 * Sends the server's log text to one client session, line by line. OpenLogWindow claims the window
 * for a session, the hook set by InstallLogWindow feeds LogWindowPrintf, and that gathers
 * characters until a line feed makes Flush queue the line. All of it works on one shared
 * LogWindow, where a null session means closed. Before a line is queued, Live checks that the
 * session is still the one that opened the window; if not, the window closes itself.
 */
#include "server/gateway/logwindow.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klsys.h"
#include "server/log/srvlog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr uint8_t kObjText = 5;
constexpr uint32_t kDeskWindowRights = 0x15F00;
constexpr int32_t kReplyOpenUnasked = 60, kReplyObjectData = 8;
constexpr uint16_t kPartBody = 6;

struct LogWindow {
  SessionRec* session = nullptr;  // not owned; checked against the session table before use
  // The session's number at the opening: a listed record that now bears another number is no
  // longer the window's session.
  uint32_t number = 0;
  std::string line;               // the pieces of the line being written
  bool writing = false;           // a line is being queued (a log line about it goes nowhere)
};
// The server log window: one per server, reached through ServerLogWindow() as the login
// throttle is.
LogWindow& ServerLogWindow() {
  static LogWindow one;
  return one;
}

// The window's session while it is still listed and logged in as when it opened.
Session* Live() {
  // The stored pointer is compared with the table's records and followed only through a match, so
  // a record that has left the table is not read.
  LogWindow& window = ServerLogWindow();
  if (window.session == nullptr) return nullptr;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == window.session)
      return SessionLoggedIn(*s) && s->number == window.number ? static_cast<Session*>(s) : nullptr;
  }
  return nullptr;
}

// Queues `n` bytes of text as one body chunk for the window's session.
void QueueChunk(Session* s, const char* text, size_t n) {
  // `n` must not exceed kMaxBytes. Each chunk carries the last-chunk bit in its length field, so
  // it stands complete by itself and needs no follower.
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, static_cast<uint16_t>(kLogWindowObject));
  (void)QVPSet16(record, QVPObjectData::kDataType, kPartBody);
  (void)QVPSet16(record, QVPObjectData::kLength, static_cast<uint16_t>(n | QVPObjectData::kLastChunk));
  std::memcpy(record + QVPObjectData::kBytes, text, n);
  (void)PostReplyEvent(s, kEventUnsolicitedReply, kReplyObjectData, record);
}

void Flush() {
  LogWindow& window = ServerLogWindow();
  Session* s = Live();
  if (s == nullptr) {
    // This clears the whole window, the unsent line included; the loop in LogWindowPrintf sees the
    // null session and stops.
    ForgetLogWindow(window.session);
    return;
  }
  const size_t most = static_cast<size_t>(QVPObjectData::kMaxBytes);
  // A line longer than one record is split: two and a half times kMaxBytes goes out as three
  // chunks, in order.
  for (size_t at = 0; at < window.line.size(); at += most)
    QueueChunk(s, window.line.data() + at, std::min(most, window.line.size() - at));
  window.line.clear();
}

}  // namespace

KLErr OpenLogWindow(Session* session) {
  LogWindow& window = ServerLogWindow();
  if (Live() != nullptr) return 0;
  // Whatever is left of a window whose session has gone, such as half a line, is dropped before
  // the new owner is set.
  window = LogWindow{};
  window.session = session;
  window.number = session->number;
  uint8_t rec[kQVPRecordSize] = {};
  rec[QVPOpenReply::kType] = kObjText;
  (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(kLogWindowObject));
  (void)QVPSet32(rec, QVPOpenReply::kRights, kDeskWindowRights);
  const KLErr e = SendReply(session, kReplyOpenUnasked, rec);
  // A failed send gives the claim back, so a later administrator can still get the window.
  if (!e.ok()) window = LogWindow{};
  return e;
}

void OfferLogWindow(Session* session) {
  if (KLGetProfileInt("Debug", "LogWindow", 0) == 0) return;
  int32_t error = 0;
  // CheckAdmin is given no session, so its answer is used only when the session logging in is the
  // current one.
  if (CurrentSession == session && CheckAdmin(&error) > 0) (void)OpenLogWindow(session);
}

void LogWindowPrintf(const char* text) {
  LogWindow& window = ServerLogWindow();
  // Queueing a line can itself log something and come back here; the writing flag drops that text,
  // which would otherwise be added to the line being sent or recurse.
  if (window.session == nullptr || window.writing || text == nullptr) return;
  window.writing = true;
  for (const char* c = text; *c != '\0'; ++c) {
    // Text without a line feed waits in the line: "abc" followed by "def\n" is queued once, as
    // "abcdef" and a carriage return.
    window.line.push_back(*c == '\n' ? '\r' : *c);
    if (*c == '\n') Flush();
    if (window.session == nullptr) break;
  }
  window.writing = false;
}

void ForgetLogWindow(const SessionRec* session) {
  LogWindow& window = ServerLogWindow();
  if (session != nullptr && window.session == session) window = LogWindow{};
}

bool LogWindowOpen(const SessionRec* session) { return session != nullptr && Live() == session; }

void InstallLogWindow() {
  // The present hooks are read, one is changed and all are set again, so the other sinks stay in
  // place.
  SrvLogHooks hooks = SrvLogGetHooks();
  hooks.monitorWrite = &LogWindowPrintf;
  SrvLogSetHooks(hooks);
}

void ResetLogWindow() { ServerLogWindow() = LogWindow{}; }
