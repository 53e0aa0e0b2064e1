// The session layer, a session's life cycle, connecting, the tick, the object list and
// sending.
#include "protocol/session/qvp_session.h"

#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_sendreply.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klerrtext.h"
#include "runtime/klsys.h"

namespace {

// IdleSessions and DeleteAllSessions work only in the ready state, and ReleaseSession parks a
// session only then; InitSessions must therefore run before the first tick.
int32_t gLayerState = kSessionLayerNotStarted;
// Newest session first: the constructor links itself in at the head and the destructor unlinks
// itself, so no other code here edits the chain.
CSession* gHead = nullptr;
int32_t gObjectIdleInterval = 10;
// One countdown for the whole layer: each session that has idle objects lowers the same counter.
int32_t gObjectIdleCountdown = 0;

uint32_t Now() { return KLTickCount(); }
// Whether tick `t` lies after `deadline`, across the 32-bit wrap.
bool Past(uint32_t t, uint32_t deadline) { return static_cast<int32_t>(t - deadline) > 0; }

// Compares the length byte and the text together. Strings of different length already differ in
// their first byte.
bool PStrEqual(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, a[0] + 1u) == 0; }

void DeleteSession(CSession* s) {
  delete s;  // the layer owns every session
}

}  // namespace

// ---- The session layer ----

KLErr InitSessions(int32_t interval) {
  gObjectIdleInterval = interval;
  gLayerState = kSessionLayerReady;
  return kNoErr;
}

int32_t GetSessionLayerState() { return gLayerState; }
CSession* FirstSession() { return gHead; }

// One tick for each session. A session's error doesn't stop the others; the last nonzero code is
// the one returned.
KLErr IdleSessions(uint32_t flags) {
  if (gLayerState != kSessionLayerReady) return kQVPErrBadQVPFile;
  int32_t result = 0;
  CSession* s = gHead;
  while (s != nullptr) {
    if (s->deleteSession_) {
      s->deleteSession_ = 0;
      DeleteSession(s);
      // The destructor logs out and runs hooks, which can change the list, so the walk starts
      // again at the head. Sessions already ticked in this pass may get a second tick.
      s = gHead;
      continue;
    }
    CSession* next = s->next_;
    const KLErr r = s->Idle(flags);
    if (r.code() != 0) result = r.code();
    s = next;
  }
  return result;
}

void DeleteAllSessions() {
  // The destructor moves gHead on, which is what ends this loop.
  while (gLayerState == kSessionLayerReady && gHead != nullptr) {
    gHead->deleteSession_ = 0;
    DeleteSession(gHead);
  }
}

KLErr ShutdownSessions() {
  // Set before the deletions, because the destructors still poll and call idle hooks: from here on
  // a nested IdleSessions is refused and ReleaseSession marks a session instead of parking it.
  // LinkShutdown comes last, since the destructors still need their links to log out and close.
  gLayerState = kSessionLayerShuttingDown;
  while (gHead != nullptr) {
    gHead->deleteSession_ = 0;
    DeleteSession(gHead);
  }
  (void)LinkShutdown();
  gLayerState = kSessionLayerEnded;
  return kNoErr;
}

CSession* FindMarkedSession() {
  for (CSession* s = gHead; s != nullptr; s = s->NextSession())
    if (s->GetAppMark() != 0) return s;
  return nullptr;
}

// Gives up the caller's session and nulls its pointer. A logged-in session is parked with its link
// for `seconds`, so that AdoptLiveLink can hand the link to a later session with the same
// credentials. In the other cases, a session that is already parked included, it is marked and the
// next IdleSessions deletes it.
void ReleaseSession(CSession** session, uint32_t seconds) {
  if (session == nullptr || *session == nullptr) return;
  CSession* s = *session;
  *session = nullptr;
  if (gLayerState == kSessionLayerReady && s->link_ != nullptr && s->state_ == kSessionLoggedIn && !s->keptAlive_ &&
      !s->deleteSession_) {
    // From here on Idle does nothing for this session but watch the deadline. Its objects and
    // waiting targets belong to the old user of the link, so they are detached and failed now, not
    // when the link is adopted.
    s->keptAlive_ = 1;
    s->keepAliveDeadline_ = Now() + seconds * kTicksPerSecond;
    s->DetachObjects();
    s->FailAllPending();
    (void)PollQVP(s);
  } else {
    s->deleteSession_ = 1;
  }
}

// ---- Life cycle ----

CSession::CSession() : ring_(kRingInitialCapacity) {
  next_ = gHead;
  if (gHead != nullptr) gHead->previous_ = this;
  gHead = this;
}

CSession::~CSession() {
  (void)Idle(kIdleConnect | kIdlePump);
  // Only a logged-in session goes through the logout exchange. In any other state the link is
  // simply closed below.
  if (state_ == kSessionLoggedIn) Disconnect();
  if (link_ != nullptr) {
    (void)LinkClose(link_);
    link_ = nullptr;
  }
  // Must come before the ring is cleared and the session unlinked: the objects are still on this
  // session's list while their destructors run.
  DestroyObjects();
  // No target may be called after this: forget the ring.
  ring_.clear();
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (gHead == this) gHead = next_;
}

KLErr CSession::SetClientInfo(int16_t version, int16_t codePage, uint16_t kindFlags, SessionIdleHook idleHook,
                              LinkWaitHook linkWait) {
  // Must be above zero by the time Connect runs, or Connect reports kQVPErrBadQVPFile without
  // opening a link.
  clientVersion_ = version;
  clientCodePage_ = codePage;
  clientKindFlags_ = kindFlags;
  idleHook_ = idleHook;
  linkWait_ = linkWait;
  return kNoErr;
}

// ---- Default operations ----

// Refuses an object the server opened on its own: a close request with flag 1. An id
// that names no object (0 or negative) is not sent back.
void CSession::RefuseObject(const uint8_t* record, int32_t idAt) {
  // The 16-bit id is read as signed, so 0xFFFF becomes -1 and is dropped by the test below.
  const int16_t id = static_cast<int16_t>(QVPRec16(record, idAt));
  if (id <= 0) return;
  uint8_t close[kQVPRecordSize] = {};
  (void)QVPSet16(close, QVPCloseRequest::kObject, static_cast<uint16_t>(id));
  close[QVPCloseRequest::kDiscard] = 1;
  (void)SendEvent(kQVPCloseObject, close, 0);
}

// The refusal keeps the server from holding open an object that nothing here stands for. A
// subclass that takes such objects has to replace this, and the download version below, which
// reads the number at its own record's offset.
void CSession::OnUnsolicitedOpen(uint8_t* record) {
  KLConsolePrintf("Unsolicited open not handled\n");
  RefuseObject(record, QVPOpenReply::kObjectNumber);
}

void CSession::OnUnsolicitedDownload(uint8_t* record) {
  KLConsolePrintf("Unsolicited Download not handled\n");
  RefuseObject(record, QVPDownloadReply::kObjectNumber);
}

void LogSessionError(int32_t context, int32_t code, const unsigned char* text) {
  // A length byte goes up to 255, so the longest text and its closing zero just fill the 256
  // bytes.
  char message[256] = {};
  if (text != nullptr) {
    std::memcpy(message, text + 1, text[0]);
    message[text[0]] = 0;
  }
  // The text may come from the server: it is an argument, never the format.
  (void)KLLogError(code, 0, static_cast<uint32_t>(context), "%s", message);
}

void CSession::ReportError(int32_t context, int32_t code, const unsigned char* text) {
  LogSessionError(context, code, text);
}

void CSession::OnLinkFailed(int32_t) {}
void CSession::OnObjectMessage(int32_t, uint8_t*) {}
int32_t CSession::OnLoggedIn(uint8_t*) { return 0; }
void CSession::OnLoggedOff(uint8_t*) {}
void CSession::OnEvent38(uint8_t*) {}
void CSession::OnEvent54(uint8_t*) {}
void CSession::OnUnsolicitedObjectData(uint8_t*) {}
void CSession::OnUnmatchedObjectData(uint8_t*) {}
void CSession::OnConnectProgress(int32_t, int32_t, int32_t, int32_t, const unsigned char*) {}
void CSession::OnAwaitedClose(int32_t, int32_t) {}

// Read from the stored login record, which AdoptLiveLink copies along with the link, so it also
// holds for a session that never sent a login itself.
uint16_t CSession::GetServerVersion() const { return QVPRec16(loginRecord_, QVPLoginRecord::kServerVersion); }

// ---- Connecting ----

void CSession::Connect(int32_t adopt) {
  connectMode_ = 0;
  int32_t error = 0;
  if (link_ != nullptr && state_ == kSessionNewCredentials) {
    // The link stayed up for the new credentials: the connect step sends the login again.
    state_ = kSessionOpening;
    return;
  }
  if (link_ != nullptr) {
    error = kSrvErrAlreadyLoggedIn;
  } else if (clientVersion_ > 0 && !connectionDocument_.empty() && !linkDocument_.empty()) {
    // Nothing can be waiting without a link: entries left from before are stale.
    for (PendingReplyEntry& e : ring_) e = PendingReplyEntry{};
    head_ = tail_ = 0;
    // Set once for each Connect and counted down by ScheduleRedial, so the redials of one attempt
    // share this budget.
    redialsLeft_ = static_cast<int16_t>(redialCount);
    // An adopted link is already logged in, so there is nothing to open and no login to send.
    if (adopt && AdoptLiveLink()) return;
    error = OpenLink().code();
    if (error != 0) Disconnect();
  } else {
    error = kQVPErrBadQVPFile;
  }
  if (error != 0) OnLinkFailed(error);
}

void CSession::ConnectMode(int32_t mode, const char* text1, const char* text2) {
  hasModeText1_ = text1 != nullptr;
  modeText1_ = text1 != nullptr ? text1 : "";
  hasModeText2_ = text2 != nullptr;
  modeText2_ = text2 != nullptr ? text2 : "";
  Connect(0);
  // Has to follow Connect, which resets the mode to 0. The login that reads it goes out from a
  // later ConnectStep.
  connectMode_ = mode;
}

// Looks for a parked session with the same link document, user id and password, and takes over its
// link, login record and application data. Returns 1 when a link was taken. The old session is
// left as an empty shell for IdleSessions to delete.
int32_t CSession::AdoptLiveLink() {
  for (CSession* o = gHead; o != nullptr; o = o->next_) {
    if (o == this || o->link_ == nullptr || !o->keptAlive_ || o->deleteSession_ || o->disconnecting_ ||
        o->state_ != kSessionLoggedIn)
      continue;
    if (o->linkDocument_ != linkDocument_ || !PStrEqual(o->userId_, userId_) || !PStrEqual(o->password_, password_))
      continue;
    appValue = o->appValue;
    appBlock = std::move(o->appBlock);
    o->appBlock.clear();
    redialDeadline_ = o->redialDeadline_;
    secondsShown_ = o->secondsShown_;
    loginSent_ = o->loginSent_;
    redialsLeft_ = o->redialsLeft_;
    progressCode_ = o->progressCode_;
    clientVersion_ = o->clientVersion_;
    clientKindFlags_ = o->clientKindFlags_;
    link_ = o->link_;
    // Ownership of the link moves here. If the old session kept the pointer, its destructor would
    // close the link now in use; with its state set to off, it doesn't try to log out either.
    o->link_ = nullptr;
    state_ = o->state_;
    o->state_ = kSessionOff;
    std::memcpy(loginRecord_, o->loginRecord_, sizeof loginRecord_);
    // The argument given when the link was opened was the old session's address, which is about to
    // be deleted.
    LinkSetWaitArg(link_, reinterpret_cast<uintptr_t>(this));
    loggedInAt_ = Now();
    // OnLoggedIn may write to the record it gets, so it works on a copy and loginRecord_ stays as
    // the server sent it.
    uint8_t copy[kQVPRecordSize];
    std::memcpy(copy, loginRecord_, sizeof copy);
    (void)OnLoggedIn(copy);
    o->deleteSession_ = 1;
    return 1;
  }
  return 0;
}

KLErr CSession::OpenLink() {
  // Objects from an earlier connection carry server ids that mean nothing on a new link, so the
  // visitor handles them before the link is made. With ResetObject as the visitor, argument 1
  // deletes them and other values set their id to -1.
  ForEachObject(objectVisitor, reconnectArgument);
  const char* modem = modemDocument_.empty() ? nullptr : modemDocument_.c_str();
  const char* script = scriptDocument_.empty() ? nullptr : scriptDocument_.c_str();
  const void* extra = extraDocument.empty() ? nullptr : extraDocument.c_str();
  const KLErr err = MakeLink(&link_, connectionType_, linkDocument_.c_str(), connectionDocument_.c_str(), modem,
                             script, extra, linkWait_, 0);
  if (err.code() != 0) return err;
  LinkReadDebugKeys(link_, linkDocument_.c_str());
  state_ = kSessionOpening;
  OnConnectProgress(kSessionOpening, 1, redialsLeft_, -1, nullptr);
  LinkSetWaitArg(link_, reinterpret_cast<uintptr_t>(this));
  return kNoErr;
}

// Disconnect has to come first: it sets the state to off and would wipe out the redial wait that
// ScheduleRedial sets. OnLinkFailed is called only when no redial follows, and an error of 0, as
// after the cancel key, ends the attempt without that call.
void CSession::FailConnection(int32_t error, bool mayRedial) {
  Disconnect();
  if (mayRedial && ScheduleRedial()) return;
  if (error != 0) OnLinkFailed(error);
}

// Does one short piece of connecting per tick and doesn't block while the link opens. Idle calls
// it until the state is logged in, a change that isn't made here but comes with the server's
// answer.
void CSession::ConnectStep() {
  if (KLCancelKeyDown()) {
    FailConnection(0, false);
    return;
  }
  switch (state_) {
    case kSessionOpening: {
      if (link_ == nullptr) {
        FailConnection(kSrvErrLinkFailed, false);
        return;
      }
      uint32_t flags = 0;
      LinkStatusRecord status = {};
      KLErr err = LinkIdle(link_);
      if (err.code() == 0) err = LinkGetStatus(link_, &flags, &status);
      if (err.code() != 0) {
        FailConnection(err.code(), false);
        return;
      }
      // The link is asked on each tick, but the application hears only about changes.
      if (status.progress != progressCode_) {
        progressCode_ = status.progress;
        OnConnectProgress(kSessionOpening, progressCode_, redialsLeft_, -1, status.progressText);
      }
      if (flags & kLinkStatusOpen) {
        SendLogin();
      } else if (flags & kLinkStatusFailed) {
        // The one failure that may lead to a redial: the link itself reports that the connection
        // failed. Errors from the link calls and a login time-out end the attempt.
        FailConnection(QVPConnectFailureCode(progressCode_), true);
      }
      return;
    }
    case kSessionLoginSent:
      if (Now() - loginSent_ > kLoginTimeoutTicks) FailConnection(kQVPErrNotAServer, false);
      return;
    case kSessionRedialWait: {
      // The signed cast makes a deadline already passed come out as zero or negative, not as a
      // huge count. Division drops the fraction, so with a delay of 5 the count shows 5, 4, 3, 2,
      // 1 and the dialling starts once less than a full second is left.
      const int32_t seconds = static_cast<int32_t>(redialDeadline_ - Now()) / static_cast<int32_t>(kTicksPerSecond);
      if (seconds != secondsShown_) {
        secondsShown_ = seconds;
        OnConnectProgress(kSessionRedialWait, 24, redialsLeft_, seconds, nullptr);
      }
      if (seconds < 1) {
        const KLErr err = OpenLink();
        if (err.code() != 0) FailConnection(err.code(), false);
      }
      return;
    }
    default:
      return;
  }
}

bool CSession::ScheduleRedial() {
  if (redialsLeft_ <= 0) return false;
  --redialsLeft_;
  state_ = kSessionRedialWait;
  redialDeadline_ = Now() + redialDelay * kTicksPerSecond;
  // No countdown of zero or more equals -1, so the next step reports the first value.
  secondsShown_ = -1;
  return true;
}

void CSession::SendLogin() {
  // In modes 1 and 2 the texts go out as field updates ahead of the login. They are sent straight
  // through LinkSendEvent because SendEvent would refuse them before the session is logged in.
  if (connectMode_ == 1 || connectMode_ == 2) {
    const std::string* texts[2] = {hasModeText1_ ? &modeText1_ : nullptr, hasModeText2_ ? &modeText2_ : nullptr};
    const uint16_t fields[2] = {kModeText1Field, kModeText2Field};
    for (int i = 0; i < 2; ++i) {
      if (texts[i] == nullptr) continue;
      uint8_t record[kQVPRecordSize] = {};
      const size_t room = kQVPRecordSize - QVPUpdateRequest::kValue;
      const size_t n = texts[i]->size() < room ? texts[i]->size() : room;
      KLByteWriter w = QVPRecordWriter(record);
      w.I16(kModeTextObject);
      w.U16(fields[i]);
      w.U16(0);
      w.U16(0);
      // Counts the two-byte kind word as well as the text: a text of 8 bytes gives 10.
      w.U16(static_cast<uint16_t>(n + 2));
      // The kind word is written big-endian, whatever order the fields before it used. Its value
      // 122 is kKindRaw122.
      w.SetOrder(KLByteOrder::kBig);
      w.U16(122);
      w.Bytes(texts[i]->data(), n);
      (void)LinkSendEvent(link_, kQVPUpdateField, record, 0);
    }
    // The texts serve one login only; another ConnectMode call has to supply new ones.
    modeText1_.clear();
    modeText2_.clear();
    hasModeText1_ = hasModeText2_ = false;
  }
  state_ = kSessionLoginSent;
  // Starts the clock that ConnectStep checks against kLoginTimeoutTicks.
  loginSent_ = Now();
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record + QVPLoginRequest::kUserId, userId_, userId_[0] + 1u);
  std::memcpy(record + QVPLoginRequest::kPassword, password_, password_[0] + 1u);
  (void)QVPSet16(record, QVPLoginRequest::kClientVersion, static_cast<uint16_t>(clientVersion_));
  // Kind 3 (0x20), and the server is asked to mark its replies and events (0x80): the link
  // reads an unmarked message as object data.
  (void)QVPSet16(record, QVPLoginRequest::kClientFlags, static_cast<uint16_t>(clientKindFlags_ | 0xA0));
  (void)QVPSet16(record, QVPLoginRequest::kCodePage, static_cast<uint16_t>(clientCodePage_));
  (void)QVPSet16(record, QVPLoginRequest::kConnectMode, static_cast<uint16_t>(connectMode_));
  const KLErr err = LinkSendEvent(link_, kQVPLogin, record, 0);
  std::memset(record, 0, sizeof record);  // the password stays in no buffer
  if (err.code() != 0) {
    FailConnection(err.code(), false);
    return;
  }
  OnConnectProgress(kSessionLoginSent, progressCode_, redialsLeft_, -1, nullptr);
}

void CSession::Disconnect() {
  // The waits below poll the link and run the idle hook, either of which can lead back here. The
  // nested call returns at once and the outer one finishes the work.
  if (disconnecting_) return;
  disconnecting_ = 1;
  DetachObjects();
  if (state_ == kSessionLoggedIn && link_ != nullptr) {
    uint8_t logout[kQVPRecordSize] = {};
    if (LinkSendEvent(link_, kQVPLogout, logout, 0).code() == 0) {
      const uint32_t start = Now();
      // PollQVP is what can move the state away from logged in. The wait also ends on a poll
      // error, on the cancel key or after kLogoutWaitTicks, so a silent server can't hold up the
      // close. Unsigned subtraction keeps the time right across the tick wrap.
      while (state_ == kSessionLoggedIn && Now() - start <= kLogoutWaitTicks) {
        if (PollQVP(this).code() != 0) break;
        if (idleHook_) idleHook_();
        if (KLCancelKeyDown()) break;
      }
    }
  }
  // Set before the waiting targets are failed: a target that answers its failure with a new
  // request of event form 0 is then refused by SendEvent instead of queuing on a closing link.
  state_ = kSessionOff;
  FailAllPending();
  LinkStatusRecord status = {};
  bool haveStatus = false;
  if (link_ != nullptr) {
    if (LinkStartClose(link_).code() == 0) {
      const uint32_t start = Now();
      for (;;) {
        uint32_t flags = 0;
        if (LinkIdle(link_).code() != 0 || LinkGetStatus(link_, &flags, &status).code() != 0) break;
        // Only now does `status` hold text from the link. Without one good status call the last
        // progress report gets an empty string.
        haveStatus = true;
        if (!(flags & kLinkStatusOpen)) break;
        if (Now() - start > kCloseWaitTicks) break;  // 1205: not reported
        if (idleHook_) idleHook_();
        if (KLCancelKeyDown()) break;
      }
    }
    (void)LinkClose(link_);
    link_ = nullptr;
  }
  // Makes the first progress code of the next connection count as a change, so ConnectStep reports
  // it.
  progressCode_ = -1;
  disconnecting_ = 0;
  static const unsigned char kEmpty[1] = {0};
  OnConnectProgress(state_, 0, -1, -1, haveStatus ? status.progressText : kEmpty);
}

void CSession::TellIdleObjects() {
  for (CQVSendReply* o = firstObject_; o != nullptr;) {
    CQVSendReply* next = o->nextObject;
    o->StopIdle();
    o = next;
  }
}

void CSession::DetachObjects() {
  // Idle work is stopped first, while the objects still have their ids; the visitor may reset or
  // delete them.
  if (idleObjects_ > 0) TellIdleObjects();
  ForEachObject(objectVisitor, detachArgument);
}

void CSession::DestroyObjects() {
  // With the destroy argument 1 the visitor deletes the objects; with 0 it marks them
  // closed, and they are deleted here anyway: the session owns its list.
  ForEachObject(objectVisitor, destroyArgument);
  while (firstObject_ != nullptr) delete firstObject_;  // unlinks itself
}

// Visitor for ForEachObject. The close notice goes out before the id is lost or the object
// deleted, and an object that was never opened (-1) gets none. Returning 0 keeps the walk going.
int32_t CSession::ResetObject(CQVSendReply* object, int32_t argument) {
  if (object->objectId != -1) object->OnCloseNotice(2);
  if (argument == 1)
    delete object;  // the session owns the objects on its list
  else
    object->objectId = -1;
  return 0;
}

// ---- The tick ----

KLErr CSession::Idle(uint32_t flags) {
  if (keptAlive_ && !disconnecting_) {
    // Only marks the session: it can't delete itself inside its own tick, so the next IdleSessions
    // does it.
    if (Past(Now(), keepAliveDeadline_)) deleteSession_ = 1;
    return kNoErr;
  }
  if ((flags & kIdleConnect) && state_ != kSessionLoggedIn) ConnectStep();
  if (idleObjects_ > 0) {
    // The old value is tested, so with an interval of 10 a pass sets 10, the next ten counted
    // ticks bring it to 0 and the eleventh runs the next pass. The first counted tick runs one at
    // once, as the counter starts at 0.
    const int32_t before = gObjectIdleCountdown--;
    if (before <= 0) {
      gObjectIdleCountdown = gObjectIdleInterval;
      IdleObjects();
    }
  }
  if (deletesPending_) {
    // Cleared before the pass, so a request raised while objects are being deleted stays set for
    // the next tick.
    deletesPending_ = 0;
    DeletePendingObjects();
  }
  if (state_ == kSessionLoggedIn || state_ == kSessionLoginSent) CheckReplyTimeout();
  if (flags & kIdlePump) return PollQVP(this);
  return kNoErr;
}

void CSession::DeletePendingObjects() {
  for (CQVSendReply* o = firstObject_; o != nullptr;) {
    CQVSendReply* next = o->nextObject;
    if (o->IsDeletePending()) delete o;  // the session owns its objects
    o = next;
  }
}

void CSession::IdleObjects() {
  if (idleObjects_ <= 0) return;
  IdleCredit = kIdleCreditRefill;
  // Serves only the first object that wants idle time, then returns. The return also keeps the
  // loop from reading nextObject out of an object just deleted.
  for (CQVSendReply* o = firstObject_; o != nullptr; o = o->nextObject) {
    if (o->WantsIdle() == 0) continue;
    if (o->objectId == -2)
      delete o;  // marked for the object idle pass
    else
      o->Idle();
    return;
  }
}

// ---- Object list ----

void CSession::LinkObject(CQVSendReply* object) {
  object->previousObject = nullptr;
  object->nextObject = firstObject_;
  if (firstObject_ != nullptr) firstObject_->previousObject = object;
  firstObject_ = object;
}

void CSession::UnlinkObject(CQVSendReply* object) {
  // Without this test, unlinking an object that isn't on the list could change its neighbours in
  // another list. A second unlink does nothing.
  if (!HasObject(object)) return;
  if (object->previousObject != nullptr) object->previousObject->nextObject = object->nextObject;
  if (object->nextObject != nullptr) object->nextObject->previousObject = object->previousObject;
  if (firstObject_ == object) firstObject_ = object->nextObject;
  object->nextObject = object->previousObject = nullptr;
}

// Compares addresses only and doesn't read through `object`, so it can be asked about a pointer
// whose object may be gone.
bool CSession::HasObject(const CQVSendReply* object) const {
  if (object == nullptr) return false;
  for (const CQVSendReply* o = firstObject_; o != nullptr; o = o->nextObject)
    if (o == object) return true;
  return false;
}

CQVSendReply* CSession::FindObject(int32_t id) const {
  // 0 names no object. Other ids are compared as signed 16-bit values, so 65535 looks for -1, the
  // id of objects not yet open.
  if (id == 0) return nullptr;
  for (CQVSendReply* o = firstObject_; o != nullptr; o = o->nextObject)
    if (o->objectId == static_cast<int16_t>(id)) return o;
  return nullptr;
}

int32_t CSession::ForEachObject(SessionObjectVisitor callback, int32_t argument) {
  int32_t calls = 0;
  for (CQVSendReply* o = firstObject_; o != nullptr;) {
    // Saved before the call because the visitor may delete the object, as ResetObject does with
    // argument 1. A visitor that returns 1 ends the walk, and its call is still counted.
    CQVSendReply* next = o->nextObject;
    ++calls;
    if (callback(o, argument) == 1) break;
    o = next;
  }
  return calls;
}

void CSession::MoveObjectToFront(CQVSendReply* object) {
  // An object from elsewhere must be turned away here: UnlinkObject would ignore it, but
  // LinkObject would then add it to this session.
  if (!HasObject(object) || firstObject_ == object) return;
  UnlinkObject(object);
  LinkObject(object);
}

// ---- Sending ----

KLErr CSession::SendEvent(int32_t code, uint8_t* record, int32_t eventForm) {
  // A nonzero event form needs only a link, in whatever state; form 0 also needs a logged-in
  // session. SendSizedEvent keeps the same rule.
  if (!(eventForm && link_ != nullptr) && (state_ != kSessionLoggedIn || link_ == nullptr))
    return kSrvErrNotLoggedIn;
  return LinkSendEvent(link_, code, record, eventForm);
}

KLErr CSession::SendSizedEvent(int32_t code, uint8_t* record, int32_t length, int32_t eventForm) {
  if (!(eventForm && link_ != nullptr) && (state_ != kSessionLoggedIn || link_ == nullptr))
    return kSrvErrNotLoggedIn;
  return LinkSendObjectEvent(link_, code, record, length, eventForm);
}

// More than a query: when not connected it also reports kSrvErrNotLoggedIn, so callers needn't
// report it again.
bool CSession::IsConnected() {
  if (state_ == kSessionLoggedIn && link_ != nullptr) return true;
  static const unsigned char kEmpty[1] = {0};
  ReportError(0, kSrvErrNotLoggedIn, kEmpty);
  return false;
}

// Blocks until the link can take another message, polling meanwhile so that incoming traffic and
// the idle hook keep running. It also returns kNoErr when the link has gone, so a caller must not
// take success as proof that a link exists.
KLErr WaitForQVPBuffer(CSession* session) {
  while (session->link_ != nullptr) {
    uint32_t flags = 0;
    const KLErr status = LinkGetStatus(session->link_, &flags, nullptr);
    if (status.code() != 0) {
      KLConsolePrintf("WaitForQVPBuffer::QVPStatus rc:%d\n", status.code());
      return status;
    }
    if (flags & kLinkStatusTxFree) return kNoErr;
    const KLErr polled = PollQVP(session);
    if (polled.code() != 0) {
      KLConsolePrintf("WaitForQVPBuffer::PollQVP rc:%d\n", polled.code());
      // ConnectStep does nothing in this state, so the session stays failed until something
      // disconnects or connects it.
      session->state_ = kSessionLinkFailed;
      return kSrvErrLinkFailed;
    }
    if (session->idleHook_) session->idleHook_();
    // Tests the flags read before the poll, so messages that had already arrived are handled
    // before the failure is returned.
    if (flags & kLinkStatusFailed) {
      KLConsolePrintf("WaitForQVPBuffer::qvpConnFailed\n");
      session->state_ = kSessionLinkFailed;
      return kSrvErrLinkFailed;
    }
    // The poll or the hook may have closed the link since the top of the loop.
    if (session->link_ != nullptr) (void)LinkIdle(session->link_);
  }
  return kNoErr;
}

KLErr CSession::CloseAwaited(CQVSendReply* object) {
  // One awaited close at a time: -1 means none is under way, and a second request is refused
  // without closing its object.
  if (awaitedClose_ != -1) return kQVPErrRequestNotHandled;
  awaitedClose_ = object->objectId;
  object->Close();
  return kNoErr;
}

// Converts a length-prefixed string in place by way of a local buffer. The result can be longer
// than the source, so `text` must have room for 256 bytes.
void CSession::FromWireText(unsigned char* text, uint16_t wireCodePage, uint16_t hostCodePage) {
  uint8_t converted[256];
  // Goes in as the room in `converted` and is read back as the length of the result. 255 is the
  // most a length byte can state.
  uint16_t length = 255;
  (void)KLConvertText(text + 1, text[0], wireCodePage, converted, &length, hostCodePage, 5);
  if (length > 255) length = 255;
  std::memcpy(text + 1, converted, length);
  text[0] = static_cast<unsigned char>(length);
}
