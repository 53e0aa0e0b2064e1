// The client session: the client side of one QVP connection.
//
// A CSession owns one link (LCB), reads its connection documents, opens the link, logs in,
// keeps the list of request objects (CQVSendReply, qvp_sendreply.h) that talk through it,
// matches replies to requests through its pending-reply ring and disconnects. There are no
// threads: the program calls IdleSessions from its idle pass, which gives every session its
// tick (connection progress, object idle calls, deferred deletes, reply deadlines and the
// event pump PollQVP). Waits (disconnect, a free transmit buffer) are loops that keep
// calling the event pump and the application's idle hook.
//
// Ownership: the session layer owns every session (IdleSessions, ReleaseSession and
// ShutdownSessions delete them; create them with new). A session owns its link, its
// documents, its ring and every object on its object list. The ring does not own its
// targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_link.h"
#include "runtime/klerr.h"

class CQVSendReply;
class CReplyTarget;
class CResSource;
class CSession;

// Session states.
typedef int32_t SessionState;
inline constexpr SessionState kSessionOff = 0;
inline constexpr SessionState kSessionLoggedIn = 1;
inline constexpr SessionState kSessionOpening = 2;
inline constexpr SessionState kSessionLoginSent = 3;
inline constexpr SessionState kSessionRedialWait = 6;
// The server refused the login and asked for new credentials; the link stays up.
inline constexpr SessionState kSessionNewCredentials = 7;
inline constexpr SessionState kSessionLinkFailed = 8;

// Session layer states.
inline constexpr int32_t kSessionLayerNotStarted = 0;
inline constexpr int32_t kSessionLayerReady = 1;
inline constexpr int32_t kSessionLayerShuttingDown = 2;
inline constexpr int32_t kSessionLayerEnded = 3;

// IdleSessions / CSession::Idle flags.
inline constexpr uint32_t kIdleConnect = 1;  // connection progress
inline constexpr uint32_t kIdlePump = 2;     // event pump

// Times, in ticks.
inline constexpr uint32_t kReplyDeadlineTicks = 6900;
inline constexpr uint32_t kLoginTimeoutTicks = 3600;
inline constexpr uint32_t kLogoutWaitTicks = 300;
inline constexpr uint32_t kCloseWaitTicks = 600;
inline constexpr uint32_t kTicksPerSecond = 60;

inline constexpr int32_t kRingInitialCapacity = 16;
inline constexpr int32_t kRingGrowth = 16;
// The most entries the ring grows to; beyond it a new tracked request fails with 1201
// before it is sent, and nothing already waiting is lost.
inline constexpr int32_t kRingMaxCapacity = 1 << 16;
inline constexpr int32_t kEventsPerPoll = 8;

inline constexpr int32_t kUserIdMax = 15;
// A user id over kUserIdMax or a password over kPasswordMax characters, in a connection
// document or given to a session: refused, never cut.
inline constexpr int32_t kQVPErrCredentialsTooLong = 4086;
inline constexpr int32_t kPasswordMax = 12;  // the login record has room for 13; the client takes 12

// Where a waiting loop lets the application run (dialogs, the responder of a test).
typedef void (*SessionIdleHook)();
// The object visitor: (object, argument word); 1 stops the walk.
typedef int32_t (*SessionObjectVisitor)(CQVSendReply* object, int32_t argument);

// One entry of the pending-reply ring.
struct PendingReplyEntry {
  CReplyTarget* target = nullptr;  // null once the target was forgotten
  uint32_t deadline = 0;           // tick of entry + kReplyDeadlineTicks
  int16_t codeCount = 0;           // 1 to 3
  int32_t codes[3] = {0, 0, 0};    // reply codes that answer the entry; 0 for none
};

// ---- The session layer ----

// Interval of object idle passes in session ticks; layer ready. Returns 0.
KLErr InitSessions(int32_t interval);
// 1204 unless the layer is ready. Deletes sessions marked for deletion (restarting the walk
// from the head after each) and ticks every other one; the last nonzero tick result or 0.
KLErr IdleSessions(uint32_t flags);
// Deletes every session, ends the link layer; layer ended. Returns 0.
KLErr ShutdownSessions();
// While the layer is ready, deletes every session.
void DeleteAllSessions();
// The first session with a nonzero application mark, or null.
CSession* FindMarkedSession();
// The owner lets go of *session (cleared to null). A logged-in session with a link stays
// alive for `seconds` to be adopted by a later Connect(1) for the same server and user;
// otherwise it is deleted by the next IdleSessions.
void ReleaseSession(CSession** session, uint32_t seconds);
int32_t GetSessionLayerState();
// The session list's head (most recent first), for walking with CSession::NextSession.
CSession* FirstSession();

// The event pump: at most the session's events-per-poll messages. 1010 off, 1027 link
// failed, 0 opening or waiting; else 0 or the error of the event that ended the pass.
KLErr PollQVP(CSession* session);
// Waits for a free transmit buffer, running the event pump and the idle hook: 0 (also
// without a link), the link's status error, or 1027 (state 8) when the pump failed or the
// link reports failure.
KLErr WaitForQVPBuffer(CSession* session);

// IsNewItemNotice: a code-8 record of sub-type 44 whose first stream record is field 2
// with 18 data bytes and bit 7 of its tenth data byte set. ClearNewItemNotice clears it.
bool IsNewItemNotice(const uint8_t* record);
void ClearNewItemNotice(uint8_t* record);

// Hands code, context and text (a KLStr255, may be null) to the error log, the text as an
// argument of "%s": sessions and request objects report through it.
void LogSessionError(int32_t context, int32_t code, const unsigned char* text);

class CSession {
 public:
  CSession();
  virtual ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // ---- Operations the application overrides ----
  virtual void OnUnsolicitedOpen(uint8_t* record);
  virtual void OnUnsolicitedDownload(uint8_t* record);
  virtual KLErr SetClientInfo(int16_t version, int16_t codePage, uint16_t kindFlags, SessionIdleHook idleHook,
                              LinkWaitHook linkWait);
  // Hands code, context and text (a KLStr255, may be null) to the error log.
  virtual void ReportError(int32_t context, int32_t code, const unsigned char* text);
  virtual void OnLinkFailed(int32_t code);
  // 0, 7 (login reply deferred by OnLoggedIn), or an error code.
  virtual int32_t HandleEvent(int32_t code, uint8_t* record);
  virtual void OnObjectMessage(int32_t code, uint8_t* record);
  // 0 accepts the login, 7 defers, anything else refuses (the session disconnects).
  virtual int32_t OnLoggedIn(uint8_t* loginRecord);
  virtual void OnLoggedOff(uint8_t* record);
  virtual void OnEvent38(uint8_t* record);
  virtual void OnEvent54(uint8_t* record);
  virtual void OnUnsolicitedObjectData(uint8_t* record);
  virtual void OnUnmatchedObjectData(uint8_t* record);
  // secondsLeft -1 when none; text a KLStr255 or null.
  virtual void OnConnectProgress(int32_t state, int32_t progress, int32_t redialsLeft, int32_t secondsLeft,
                                 const unsigned char* text);
  virtual void OnAwaitedClose(int32_t objectId, int32_t result);

  // ---- Connection documents ----

  // Reads resource 'QVSD' 128 of the settings document as the connection document. -1
  // without a document or resource, 1201 without memory, else SetConnectionDocument's.
  KLErr LoadConnectionDocument(CResSource* document);
  // Takes `text` as the connection document: connection type 8, CONNVIA, USERID and
  // PASSWORD, then ReadConnectionDocument(CONNVIA). 4086 when USERID is over 15 or
  // PASSWORD over 12 characters (nothing else changed).
  KLErr SetConnectionDocument(const std::string& text);
  // Fills a user id or password the session does not hold yet (one the server gave a newly
  // registered user); either may be null. Kept in memory only. 4086 when a value is longer
  // than 15 (user id) or `passwordMax` (at most 12) characters (nothing changed).
  KLErr FillMissingCredentials(const unsigned char* userId, const unsigned char* password, int32_t passwordMax);
  // Replaces the user id and password (KLStr255s) for the next login: a session the server
  // asked for new credentials (state 7) logs in with these when it connects again. Kept in
  // memory only. 4086 when a value is longer than 15 or `passwordMax` (at most 12)
  // characters (nothing changed); 1204 for a missing one.
  KLErr ReplaceCredentials(const unsigned char* userId, const unsigned char* password, int32_t passwordMax);
  bool HasPassword() const { return password_[0] != 0; }
  // Loads the link document `name` (at most 127 characters) from folder "QVP", its modem
  // document (SCRIPT, folder "Modems") and script document (SCRIPT2, folder "scripts"),
  // and reads CONNTYPE. 1202 the link document cannot be read, 1204 it is empty or
  // CONNTYPE is 0 or missing, 1203 SCRIPT is "-2", or the error reading a modem or script
  // document. On failure the link, modem, script and extra documents are empty.
  KLErr ReadConnectionDocument(const std::string& name);
  // Takes a link's texts as they are, with no documents to read: the transport configuration
  // text (what a link document holds), the connection text (a login script of SERVER, USERID
  // and PASSWORD lines), the connection type and the credentials (KLStr255s). 4086 when the
  // user id is longer than 15 or the password than 12 characters (nothing changed then).
  KLErr SetLinkTexts(int32_t connectionType, const std::string& linkText, const std::string& connectionText,
                     const unsigned char* userId, const unsigned char* password);

  // ---- Connecting ----

  // Adopts a kept-alive link when `adopt` and one matches, else opens a new link. A session
  // whose login the server refused asking for new credentials (state 7) keeps its link and
  // sends its login again on it. Errors (1013 already linked, 1204 no client version or
  // documents, MakeLink's) go to OnLinkFailed.
  void Connect(int32_t adopt);
  void ConnectMode(int32_t mode, const char* text1, const char* text2);
  // 1 when a kept-alive session's link was taken over, else 0.
  int32_t AdoptLiveLink();
  KLErr OpenLink();
  void ConnectStep();
  bool ScheduleRedial();
  // The retries of the connection under way from now on: `count` more attempts, `delay`
  // seconds apart (the counter the connection loaded at its start is replaced too).
  void SetRedials(uint16_t count, uint16_t delay) {
    redialCount = count;
    redialDelay = delay;
    redialsLeft_ = static_cast<int16_t>(count);
  }
  void SendLogin();
  // Logs out, fails pending replies and closes the link. Does nothing while running.
  void Disconnect();
  void DetachObjects();
  void TellIdleObjects();
  static int32_t ResetObject(CQVSendReply* object, int32_t argument);
  // Closes and deletes every object on the list. A derived session calls it from its own
  // destructor when its objects reach back into it as the derived type; ~CSession calls it
  // again, finding the list empty.
  void DestroyObjects();

  // ---- The tick ----
  KLErr Idle(uint32_t flags);
  void IdleObjects();

  // ---- Object list ----
  bool HasObject(const CQVSendReply* object) const;
  CQVSendReply* FindObject(int32_t id) const;
  int32_t ForEachObject(SessionObjectVisitor callback, int32_t argument);
  void MoveObjectToFront(CQVSendReply* object);
  CQVSendReply* FirstObject() const { return firstObject_; }

  // ---- Sending ----
  // 1010 when not logged in (unless event form with a link), else LinkSendEvent's result.
  KLErr SendEvent(int32_t code, uint8_t* record, int32_t eventForm);
  KLErr SendSizedEvent(int32_t code, uint8_t* record, int32_t length, int32_t eventForm);
  bool IsConnected();
  // 0 after starting the close of `object`, 1212 while another close is awaited.
  KLErr CloseAwaited(CQVSendReply* object);
  // Converts a KLStr255 in place between code pages (mode 5).
  static void FromWireText(unsigned char* text, uint16_t wireCodePage, uint16_t hostCodePage);

  // ---- Pending-reply ring ----
  // Sends a request whose replies the target awaits. The target's OnRequestFailed gets
  // 1010 when not logged in, 1212 for an untracked code, 1201 when the ring cannot take
  // the entry, or the send's error; nothing is queued then.
  void SendTrackedRequest(CReplyTarget* target, uint8_t* record, int32_t code, int32_t second, int32_t third);
  // An entry in front of the head (matched before every older one). False (nothing
  // queued) when the ring cannot grow.
  bool AddPendingReply(CReplyTarget* target, int32_t code, int32_t second, int32_t third);
  // 1 when the head entry awaits `code` (popped and handed to its target), else 0.
  int32_t MatchPendingReply(int32_t code, uint8_t* record);
  void PopPendingReply();
  void ForgetReplyTarget(const CReplyTarget* target);
  const PendingReplyEntry* LastPendingReply() const;
  // Pops every entry; each target gets OnTimeout.
  void FailAllPending();
  // Pops every entry from the head whose deadline has passed; each target gets OnTimeout.
  void CheckReplyTimeout();
  int32_t PendingCount() const;
  int32_t RingCapacity() const { return static_cast<int32_t>(ring_.size()); }
  // The entry `i` places after the head (0 = head); null past the tail.
  const PendingReplyEntry* PendingAt(int32_t i) const;
  // Lowers the ring's growth limit (tests of a ring that cannot grow).
  void SetRingLimit(int32_t capacity) { ringLimit_ = capacity; }

  void DispatchObjectMessage(int32_t code, uint8_t* record);

  // ---- Accessors ----
  SessionState GetState() const { return state_; }
  void SetState(SessionState state) { state_ = state; }
  uint16_t GetServerVersion() const;
  LCB* GetLink() const { return link_; }
  uint32_t GetAppMark() const { return appMark; }
  CSession* NextSession() const { return next_; }
  const uint8_t* LoginRecord() const { return loginRecord_; }
  const std::string& LinkDocument() const { return linkDocument_; }
  const std::string& ConnectionDocument() const { return connectionDocument_; }
  const std::string& ModemDocument() const { return modemDocument_; }
  const std::string& ScriptDocument() const { return scriptDocument_; }
  int32_t ConnectionType() const { return connectionType_; }
  const unsigned char* UserId() const { return userId_; }
  bool IsKeptAlive() const { return keptAlive_ != 0; }
  bool IsMarkedForDeletion() const { return deleteSession_ != 0; }
  // True while Disconnect runs: a logout seen then answers the program's own.
  bool IsDisconnecting() const { return disconnecting_ != 0; }
  void MarkForDeletion() { deleteSession_ = 1; }
  void ClearDeletionMark() { deleteSession_ = 0; }
  // The kind flags the client logs in with (SetClientInfo; 0x2000 a guest's login).
  uint16_t ClientKindFlags() const { return clientKindFlags_; }
  int32_t RedialsLeft() const { return redialsLeft_; }
  SessionIdleHook IdleHook() const { return idleHook_; }
  uint16_t ClientCodePage() const { return static_cast<uint16_t>(clientCodePage_); }

  // ---- Set by the application ----
  uint16_t redialCount = 0;      // failed dials retried this many times
  uint16_t redialDelay = 0;      // seconds between a failure and the next attempt
  int32_t destroyArgument = 0;   // object visitor word at destruction; 1 deletes the objects
  int32_t detachArgument = 0;
  int32_t reconnectArgument = 1;
  uint32_t appValue = 0;
  std::vector<uint8_t> appBlock;  // moved to an adopting session
  uint32_t appMark = 0;
  std::string extraDocument;      // fifth text handed to MakeLink
  int32_t pollSuspend = 0;        // while nonzero PollQVP returns 0 at once
  int32_t eventsPerPoll = kEventsPerPoll;
  SessionObjectVisitor objectVisitor = &CSession::ResetObject;

 private:
  friend class CQVSendReply;
  friend KLErr IdleSessions(uint32_t flags);
  friend KLErr ShutdownSessions();
  friend void DeleteAllSessions();
  friend void ReleaseSession(CSession** session, uint32_t seconds);
  friend KLErr PollQVP(CSession* session);
  friend KLErr WaitForQVPBuffer(CSession* session);

  void ClearDocuments();
  void RefuseObject(const uint8_t* record, int32_t idAt);
  void FailConnection(int32_t error, bool mayRedial);
  void HandOff(PendingReplyEntry entry, int kind, int32_t code, uint8_t* record);
  bool GrowRingIfFull(bool atHead);
  int32_t ErrorPath(const uint8_t* record);
  void DrainOnLinkError(int32_t error);
  void LinkObject(CQVSendReply* object);
  void UnlinkObject(CQVSendReply* object);
  void DeletePendingObjects();

  CSession* next_ = nullptr;
  CSession* previous_ = nullptr;
  CQVSendReply* firstObject_ = nullptr;
  int32_t connectionType_ = kConnTCPStream;
  std::string linkDocument_;
  std::string connectionDocument_;
  std::string modemDocument_;
  std::string scriptDocument_;
  unsigned char userId_[kUserIdMax + 1] = {};
  unsigned char password_[kPasswordMax + 1] = {};
  int32_t idleObjects_ = 0;
  int32_t deletesPending_ = 0;
  int32_t deleteSession_ = 0;
  int32_t keptAlive_ = 0;
  int32_t disconnecting_ = 0;
  uint32_t keepAliveDeadline_ = 0;
  std::vector<PendingReplyEntry> ring_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t ringLimit_ = kRingMaxCapacity;
  SessionIdleHook idleHook_ = nullptr;
  LinkWaitHook linkWait_ = nullptr;
  uint32_t redialDeadline_ = 0;
  int32_t secondsShown_ = 0;
  uint32_t loginSent_ = 0;
  int16_t redialsLeft_ = 0;
  int16_t progressCode_ = 0;
  int16_t clientVersion_ = 0;
  int16_t clientCodePage_ = 0;
  uint16_t clientKindFlags_ = 0;
  int32_t awaitedClose_ = -1;
  uint32_t loggedInAt_ = 0;
  LCB* link_ = nullptr;
  SessionState state_ = kSessionOff;
  uint8_t loginRecord_[kQVPRecordSize] = {};
  int32_t connectMode_ = 0;
  std::string modeText1_;
  std::string modeText2_;
  bool hasModeText1_ = false;
  bool hasModeText2_ = false;

 public:
  // Idle registration of objects (CQVSendReply::Idle calls while above 0).
  void AddIdleObject() { ++idleObjects_; }
  void RemoveIdleObject() {
    if (idleObjects_ > 0) --idleObjects_;
  }
  void SetDeletesPending() { deletesPending_ = 1; }
};
