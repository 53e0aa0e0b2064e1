// The link control block and the link operations that drive it.
#include "protocol/qvp_lcb.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_framing_serial.h"
#include "protocol/qvp_framing_stream.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_link_direct.h"
#include "protocol/qvp_tcpwake.h"
#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_ipx.h"
#include "protocol/qvp_udp.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltimer.h"

namespace {

// Live blocks, and the addresses of the last blocks freed, so a stale pointer is named as
// such without reading the memory it points at.
constexpr size_t kFreedRemembered = 64;

// Links made and closed on several threads (a test's clients) meet here: one lock guards it.
struct LCBRegistry {
  std::mutex lock;
  std::unordered_set<const LCB*> live;
  const LCB* freed[kFreedRemembered] = {};
  // Slot the next freed address goes into; it wraps, so the newest entry replaces the oldest once
  // the ring is full.
  size_t nextFreed = 0;

  // The caller holds the lock. The allocator may hand a new block an address that is still in the
  // ring; clearing every match keeps an address from being listed as both live and freed.
  void Forget(const LCB* lcb) {
    for (auto& entry : freed) {
      if (entry == lcb) entry = nullptr;
    }
  }
};

LCBRegistry& Registry() {
  static LCBRegistry* registry = new LCBRegistry;  // lives to the end of the process
  return *registry;
}

// XOR with the same key undoes itself, which is how LinkCheckLCB gets the address back. A block at
// 0x00120040 has the tag 0x5AB755EA, and that XOR the key is 0x00120040 again.
uint32_t TagOf(const LCB* lcb) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lcb)) ^ kLCBTagKey; }
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

constexpr uint32_t kWaitTxIdleSeconds = 3;
constexpr size_t kRawHeader = kQVPHeaderSize1;


// The data link of a connection type; null for types without one in this build.
std::unique_ptr<CDataLink> NewDataLink(int32_t type) {
  // Null can also mean that the allocation failed. MakeLink reads every null as no memory, so it
  // has to turn away unknown types with TypeAvailable first.
  switch (type) {
    case kConnInProcess:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CDLDirect);
    case kConnTCPStream:
    case kConnLocalPipe:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CDLStrm);
    case kConnTCPSerial:
    case kConnSerial:
    case kConnSerial13:
    case kConnSerial14:
    case kConnISDN:
    case kConnTAPI:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CDLSerial);
    case kConnUDP:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CSessUDP);
    case kConnIPX:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CSessIPX);
    case kConnAppleTalk:
    case kConnAppleTalk2:
      return std::unique_ptr<CDataLink>(new (std::nothrow) CSessAppleTalk);
    default:
      return nullptr;
  }
}

// Types this build carries.
bool TypeAvailable(int32_t type) {
  // Keep this list in step with the switch in NewDataLink: a type accepted here without a case
  // there would be answered as no memory instead of not configured.
  return type == kConnInProcess || type == kConnTCPStream || type == kConnTCPSerial || type == kConnSerial ||
         type == kConnSerial13 || type == kConnSerial14 || type == kConnLocalPipe || type == kConnUDP ||
         type == kConnIPX || type == kConnISDN || type == kConnTAPI || type == kConnAppleTalk ||
         type == kConnAppleTalk2;
}

}  // namespace

// The tag is set before the block enters the live set, because LinkCheckLCB compares the tag of
// any block it finds there.
LCB::LCB() : tag(TagOf(this)) {
  LCBRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.Forget(this);
  registry.live.insert(this);
}

LCB::~LCB() {
  // The data link is null when MakeLink gives up before creating one, and this destructor still
  // runs then.
  if (dataLink) dataLink->ReleaseHeldFrames();
  dataLink.reset();
  connector.reset();
  // Decoded with the key this gives 0xFBEEFBEE instead of the block's own address, so the tag no
  // longer matches.
  tag = kLCBFreedTag ^ kLCBTagKey;
  LCBRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.live.erase(this);
  // With 64 slots, the 65th block freed overwrites the first; a stale pointer to that one is then
  // reported as invalid, no longer as deallocated.
  registry.freed[registry.nextFreed] = this;
  registry.nextFreed = (registry.nextFreed + 1) % kFreedRemembered;
}

bool LCBIsLive(const LCB* lcb) {
  if (!lcb) return false;
  LCBRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.live.count(lcb) != 0;
}

int LinkCheckLCB(const LCB* lcb) {
  LCBRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (lcb && registry.live.count(lcb)) {
    // The tag is read only after the address was found in the live set and while the lock is held,
    // since the destructor needs the same lock to take a block out.
    const uint32_t decoded = lcb->tag ^ kLCBTagKey;
    if (decoded == Low32(lcb)) return 1;
    KLConsolePrintf("QVP: Invalid LCB (%08lXh != %08lXh).\n", Low32(lcb), decoded);
    return 0;
  }
  // Unused and forgotten ring slots are null, so a null pointer must skip this search or it would
  // be reported as a deallocated block.
  if (lcb) {
    for (const LCB* entry : registry.freed) {
      if (entry == lcb) {
        KLConsolePrintf("QVP: Reference to deallocated LCB (%08lXh).\n", Low32(lcb));
        return 0;
      }
    }
  }
  // Not a block we made: nothing is read from it, so there is no tag to show.
  KLConsolePrintf("QVP: Invalid LCB (%08lXh != %08lXh).\n", Low32(lcb), 0u);
  return 0;
}

KLErr MakeLink(LCB** out, int32_t type, const char* linkText, const char* connectionText, const char* modemText,
               const char* scriptText, const void* extra, LinkWaitHook waitHook, int32_t answer) {
  // The profile is read on the first call only; a later change of the key has no effect until the
  // program restarts.
  static const int32_t wakeSwitch = KLGetProfileInt("DEBUG", "QVPEvents", 0);
  SetTransportWakeSwitch(static_cast<uint32_t>(wakeSwitch));

  // Ownership stays here until the release at the end, so each early return destroys whatever has
  // been built so far.
  std::unique_ptr<LCB> lcb(new (std::nothrow) LCB);
  if (!lcb) return kSrvErrNoMemory;
  if (!TypeAvailable(type)) return kSrvErrNotConfigured;
  lcb->dataLink = NewDataLink(type);
  lcb->connector.reset(NewConnector(type));
  if (!lcb->dataLink) return kSrvErrNoMemory;

  // The block is kept in the LCB, not on the stack, so the address handed to both Open calls stays
  // valid as long as the link.
  lcb->params = LinkParamBlock{linkText, connectionText, modemText, scriptText, extra};
  KL_TRY(lcb->dataLink->Open(waitHook, &lcb->params, answer));
  if (!lcb->connector) return kSrvErrNoMemory;
  // Attach comes before Open so that the connector already has its data link when it starts to
  // establish the connection.
  KL_TRY(lcb->connector->Attach(lcb->dataLink.get()));
  KL_TRY(lcb->connector->Open(type, &lcb->params, answer));
  *out = lcb.release();
  return kNoErr;
}

KLErr LinkIdle(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  switch (lcb->state) {
    case kLCBOpen:
      return lcb->dataLink->Idle();
    case kLCBClosing:
      // Draining ends on whichever comes first: all transmit slots free or the timer expired.
      // Until then the data link keeps getting its idle steps.
      if (!lcb->closeTimer.Expired() && !lcb->dataLink->AllTxFree()) return lcb->dataLink->Idle();
      // Set before the hang-up, so Close is called once even if it fails; later idle steps go to
      // the connector through the default case.
      lcb->state = kLCBClosed;
      return lcb->connector->Close();
    default: {
      const KLErr err = lcb->connector->Idle();
      // Only the connector's link failure is renamed, which lets the caller tell it from the same
      // code returned for a bad pointer.
      return err.code() == kSrvErrLinkFailed ? KLErr(kSrvErrServerNotFound) : err;
    }
  }
}

KLErr LinkGetStatus(LCB* lcb, uint32_t* flags, LinkStatusRecord* record) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  uint32_t local = 0;
  // The flags are needed below even when the caller does not want them.
  if (!flags) flags = &local;
  if (lcb->state == kLCBOpen || lcb->state == kLCBClosing) {
    const KLErr err = lcb->dataLink->GetStatus(flags, record);
    return lcb->state == kLCBClosing ? KLErr(kNoErr) : err;
  }
  const KLErr err = lcb->connector->GetStatus(flags, record);
  // LinkIdle never makes this change, so a caller must poll the status for a link to become open.
  // The test for the connecting state keeps a closed link from being reopened by a connector that
  // still reports the open flag.
  if (err.ok() && (*flags & kLinkStatusOpen) && lcb->state == kLCBConnecting) lcb->state = kLCBOpen;
  return err;
}

KLErr LinkSendEvent(LCB* lcb, int32_t code, void* record, int32_t eventForm) {
  return LinkSendObjectEvent(lcb, code, record, -1, eventForm);
}

KLErr LinkSendObjectEvent(LCB* lcb, int32_t code, void* record, int32_t length, int32_t eventForm) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  return lcb->dataLink->Send(code, length, record, nullptr, 0, eventForm, 0);
}

KLErr LinkGetEvent(LCB* lcb, int32_t* code, uint8_t* record, int32_t* eventFlag) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  int32_t localFlag = 0;
  return lcb->dataLink->GetEvent(code, record, eventFlag ? eventFlag : &localFlag);
}

KLErr LinkStartClose(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  // Nothing is sent or hung up here. The following LinkIdle calls do the draining and the hang-up,
  // so the caller keeps idling before LinkClose.
  lcb->state = kLCBClosing;
  lcb->closeTimer.Start(kLCBCloseTicks);
  return kNoErr;
}

KLErr LinkClose(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  // Deletes at once in any state, without waiting for frames still unacknowledged.
  delete lcb;
  return kNoErr;
}

uint32_t LinkGetMaxData(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return 0;
  return lcb->dataLink->maxData();
}

void LinkReadDebugKeys(LCB* lcb, const char* text) {
  if (!LinkCheckLCB(lcb)) return;
  lcb->connector->ReadDebugKey(text);
  lcb->dataLink->ReadTraceKeys(text);
}

void LinkSetFlag128(LCB* lcb, int32_t on) {
  if (LinkCheckLCB(lcb)) lcb->dataLink->SetEventMark(on);
}

void LinkSetPeerVersion(LCB* lcb, uint32_t version) {
  if (LinkCheckLCB(lcb)) lcb->dataLink->SetPeerVersion(version);
}

void LinkSetPackVersion(LCB* lcb, uint32_t version) {
  if (LinkCheckLCB(lcb)) lcb->dataLink->SetPackVersion(version);
}

void LinkSetWaitArg(LCB* lcb, uintptr_t value) {
  if (LinkCheckLCB(lcb)) lcb->dataLink->SetWaitArg(value);
}

uintptr_t LinkGetWaitArg(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return 0;
  return lcb->dataLink->GetWaitArg();
}

KLErr LinkWaitTxIdle(LCB* lcb) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  // The tick is refreshed before the start time is read; an outdated cached clock would make the
  // wait look longer than it was.
  KLSeconds start = 0;
  (void)KLSnapTickCount(0);
  (void)KLGetCachedDateTime(&start);
  while (*lcb->dataLink->transmitBusy() != 0) {
    KLTaskYield();
    // A program without a task kernel has an empty yield: take a fresh tick here so the
    // cached clock moves on and the wait ends.
    (void)KLSnapTickCount(0);
    KLSeconds now = 0;
    (void)KLGetCachedDateTime(&now);
    // Strictly greater: with a start of 100, a reading of 103 still waits and 104 gives up.
    if (now - start > kWaitTxIdleSeconds) return kSrvErrLinkFailed;
  }
  return kNoErr;
}

KLErr LinkGetInfoText(LCB* lcb, int32_t selector, char* buffer, uint32_t size) {
  if (!LinkCheckLCB(lcb)) {
    if (buffer && size) buffer[0] = '\0';
    return kSrvErrLinkFailed;
  }
  return lcb->dataLink->GetInfoText(selector, buffer, size);
}

KLErr LinkSendRaw(LCB* lcb, int32_t command, void* record, uint32_t length, int32_t swapForm) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  // The length must fit the one-byte header field and the data area of rawFrame. The test precedes
  // the conversion, so a refused record is left unchanged.
  if (length > kLCBRawDataMax) return kSrvErrInternal;
  uint8_t* bytes = static_cast<uint8_t*>(record);
  if (swapForm) {
    SwapMessageFields(bytes, command);
  } else {
    SwapRequestFields(bytes, command);
  }
  uint8_t* frame = lcb->rawFrame;
  // Clearing the header also zeroes the check field, which must be zero while the check is
  // computed. LinkGetRaw zeroes it again for the same reason. With 10 data bytes the check covers
  // 17.
  std::memset(frame, 0, kRawHeader);
  frame[kQVPOffCommand] = static_cast<uint8_t>(command);
  frame[kQVPOffLength] = static_cast<uint8_t>(length);
  if (length) std::memcpy(frame + kRawHeader, bytes, length);
  const uint16_t check = QVPCheckCS(frame, kRawHeader + length);
  QVPFramePut16(frame + kQVPOffCheck, check);
  return lcb->dataLink->SendFrame(frame, static_cast<uint32_t>(kRawHeader + length));
}

KLErr LinkGetRaw(LCB* lcb, int32_t* command, uint8_t* buffer) {
  if (!LinkCheckLCB(lcb)) return kSrvErrLinkFailed;
  uint8_t* frame = nullptr;
  KL_TRY(lcb->dataLink->GetFrame(&frame));
  // Neither the buffer nor the command is touched here. A bad check also returns 0, so the caller
  // should preset the command to recognise that nothing arrived.
  if (!frame) return kNoErr;
  std::memset(buffer, 0, kQVPRecordSize);
  const uint16_t received = QVPFrameGet16(frame + kQVPOffCheck);
  const uint32_t length = frame[kQVPOffLength];
  // The received check was saved above; the field is now zeroed to match the state in which the
  // sender computed it.
  frame[kQVPOffCheck] = frame[kQVPOffCheck + 1] = 0;
  if (QVPCheckCS(frame, kRawHeader + length) == received) {
    std::memcpy(buffer, frame + kRawHeader, length);
    *command = frame[kQVPOffCommand];
  }
  // Reached for good and bad checks alike, because the frame is held until it is given back.
  lcb->dataLink->ReleaseFrame(frame);
  return kNoErr;
}

// Closes no links: each one still open needs its own LinkClose.
KLErr LinkShutdown() { return kNoErr; }
