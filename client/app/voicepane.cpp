#include "client/app/voicepane.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/forms/form.h"
#include "client/lists/slotarray.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kVoicePaneHeight = 118;
constexpr int32_t kPanelInset = 80;  // the panel is this much narrower than the pane
constexpr int32_t kTickEvery = 2;
// An attachment record's byte with the never-voice bit.
constexpr size_t kAttachFlagsByte = 35;
constexpr uint8_t kNeverVoice = 0x04;
constexpr uint16_t kForkData = 12;
constexpr uint16_t kForkResource = 13;
constexpr int32_t kBoxAttachmentList = 13;
constexpr size_t kTransferNameMax = 34;

// Sends the pane its tick (337) every two ticks.
class CVoiceTickTask : public CPeriodicTask {
 public:
  explicit CVoiceTickTask(CVoicePane* owner) : pane(owner) {}
  uint32_t Run() override {
    (void)pane->DoCommand(kCmdVoiceTick);
    return kTickEvery;
  }
  CVoicePane* pane;  // the owner
};

RECT PanelRect(const RECT& paneRect) {
  RECT r{0, 0, paneRect.right - paneRect.left, paneRect.bottom - paneRect.top};
  r.right = std::max(r.left + 1, r.right - kPanelInset);
  InflateRect(&r, -4, -4);
  return r;
}

}  // namespace

int32_t GetVoiceKindCode() { return kVoicePaneHeight; }

int32_t IsVoiceAttachment(const CServerObjWindow* window, int32_t index) {
  if (window == nullptr || window->itemList == nullptr || index < 0) return 0;
  const uint8_t* record = window->itemList->GetSlotPtr(index);
  if (record == nullptr) return 0;
  if (record[kAttachFlagsByte] & kNeverVoice) return 0;
  const uint8_t length = std::min<uint8_t>(record[kItemRecordName], kItemRecordBytes - kItemRecordName - 1);
  const unsigned char* name = record + kItemRecordName + 1;
  if (length < 5) return 0;
  const unsigned char* end = name + length - 4;
  return end[0] == '.' && (end[1] | 0x20) == 'w' && (end[2] | 0x20) == 'a' && (end[3] | 0x20) == 'v' ? 1 : 0;
}

// ---- The player in the pane ----

void CVoicePanePlayer::BeginDraw() { pane->FocusDraw(); }

void CVoicePanePlayer::EndDraw() { pane->UnfocusDraw(); }

void CVoicePanePlayer::OnDataChanged() {
  if (pane->pendingNotice != 0 || pane->hwnd == nullptr) return;
  if (PostObjectCommand(pane, kCmdVoiceChanged, 0) == 0) pane->pendingNotice = 1;
}

bool CVoicePanePlayer::HasEnoughData() {
  if (total == 0) return false;
  if (loaded >= total || allLoaded) return true;
  if (codec == nullptr || codec->bytesPerTick1000 < 1000 || pane->downloadRate < 1) return false;
  const int64_t needed = static_cast<int64_t>(total - loaded) / pane->downloadRate;
  const int64_t playable = static_cast<int64_t>(loaded) / (codec->bytesPerTick1000 / 1000);
  return needed < playable;
}

// ---- The pane ----

CVoicePane::CVoicePane() = default;

CVoicePane::~CVoicePane() {
  tick.reset();
  if (download != nullptr) {
    download->pane = nullptr;
    download->ScheduleDelete();
    download = nullptr;
  }
  if (host != nullptr && host->voicePane == this) host->voicePane = nullptr;
  player.reset();
}

int32_t CVoicePane::DoCommand(int32_t command) {
  if (command == kCmdVoiceTick || command == kCmdVoiceChanged) {
    if (command == kCmdVoiceChanged) {
      pendingNotice = 0;
      InvalidateAll();
    }
    if (player != nullptr) {
      FocusDraw();
      player->Tick();
      UnfocusDraw();
    }
    return 1;
  }
  return CPane::DoCommand(command);
}

void CVoicePane::Draw(const RECT&) {
  if (player == nullptr) return;
  RECT all{0, 0, viewRect.right - viewRect.left, viewRect.bottom - viewRect.top};
  PortSysColor(15, 1);
  PortEraseRect(&all);
  player->SetPanelRect(PanelRect(viewRect));
  player->DrawPanel();
  if (vSizing == 4) {
    // A raised edge along the top.
    PortSysColor(20, 0);
    PortPaintRectXYWH(all.left, all.top, all.right - all.left, 1);
    PortSysColor(16, 0);
    PortPaintRectXYWH(all.left, all.top + 2, all.right - all.left, 1);
  }
}

void CVoicePane::Click(POINT local) {
  if (player == nullptr) return;
  CWin* top = TopWindowOf(this);
  if (top != nullptr && !top->active) top->Select();
  FocusDraw();
  if (player->PanelMouseDown(local)) player->DrawPanel();
  UnfocusDraw();
}

void CVoicePane::ParentResized(int32_t dh, int32_t dv) {
  CPane::ParentResized(dh, dv);
  if (player != nullptr) player->SetPanelRect(PanelRect(viewRect));
  InvalidateAll();
}

int32_t CVoicePane::LoadVoiceAttachment(int32_t index, int32_t autoplay) {
  if (index < 0 || uploadBusy || player == nullptr || !IsVoiceAttachment(host, index)) return 0;
  player->ResetPlayer(autoplay);
  if (download != nullptr) {
    download->pane = nullptr;
    download->ScheduleDelete();
    download = nullptr;
  }
  auto* transfer = new (std::nothrow) CVoiceXfr(this);
  if (transfer == nullptr) return 0;
  download = transfer;
  downloadRate = 0;
  transfer->StartDownload(static_cast<int16_t>(host->objectId), static_cast<int16_t>(index));
  InvalidateAll();
  return download != nullptr ? 1 : 0;
}

int32_t CVoicePane::LoadSelectedVoiceAttachment(CForm* form) {
  if (uploadBusy || form == nullptr) return 0;
  // The list's rows (its own box has the id too).
  CBox* chosen = nullptr;
  CBox* first = nullptr;
  for (int32_t i = 0; CBox* row = form->FindNthBox(kBoxAttachmentList, i); ++i) {
    if (!row->IsKindOf(kClassIdStringField)) continue;
    if (first == nullptr) first = row;
    if (row->Attrs & kBoxHighlighted) {
      chosen = row;
      break;
    }
  }
  if (chosen == nullptr) {
    chosen = first;
    if (chosen == nullptr) return 0;
    form->RevealBox(chosen);
    chosen->Attrs |= kBoxHighlighted;
    chosen->Redraw(7);
  }
  int32_t number = -1;
  if (!chosen->GetLong(&number)) return 0;
  return LoadVoiceAttachment(number, 1);
}

int32_t CVoicePane::FeedToPane(const uint8_t* data, size_t length) {
  if (player == nullptr) return kCXUnusable;
  FocusDraw();
  const int32_t result = player->FeedData(length < 1 ? kVoiceFeedEnd : kVoiceFeedPiece, data, length);
  UnfocusDraw();
  return result;
}

void CVoicePane::SetDownloadSize(uint32_t size) {
  if (player != nullptr) player->SetAnnouncedSize(size);
  InvalidateAll();
}

int32_t CreateVoicePlayerPane(CVoicePane* pane, const RECT& rect, CServerObjWindow* window, CWin* parent) {
  pane->host = window;
  pane->player.reset(new (std::nothrow) CVoicePanePlayer(pane));
  if (pane->player == nullptr) return kErrOutOfMemoryClass;
  const int32_t autoplay = (window->windowFlags & kWindowPlayVoiceAtOnce) != 0 ? 1 : 0;
  if (pane->player->Init(autoplay, PanelRect(rect)) != 0) return -1;
  pane->mdiChild = 0;
  if (pane->CreateWithAttrs(&rect, kVoicePaneId, kFrameChild, parent, parent, 0) != 0) return -1;
  pane->windowFrameAttrs = 0;
  pane->SetSizing(0, 3);
  pane->tick.reset(new (std::nothrow) CVoiceTickTask(pane));
  return 0;
}

int32_t MakeVoicePane(CServerObjWindow* window) {
  if (window->voicePane != nullptr) return 0;
  CWin* parent = window->GetDocWindow();
  if (parent == nullptr || parent->hwnd == nullptr) return -1;
  // Above a status bar, below a toolbar: what the panes have, in the window's own terms.
  RECT area{};
  RECT content{};
  parent->GetBounds(&area);
  parent->GetContentRect(&content);
  OffsetRect(&area, -content.left, -content.top);
  const int32_t height = GetVoiceKindCode();
  const int32_t top = std::max(area.top, area.bottom - height);
  // The views above the strip give it their bottom: the bars stay where they are.
  std::vector<CWin*> shrink;
  for (CView* v = parent->firstSubview; v != nullptr; v = v->nextSibling) {
    if (!v->IsKindOf(kClassIdWin) || !v->IsPane()) continue;
    shrink.push_back(static_cast<CWin*>(v));
  }
  auto* pane = new CVoicePane;  // zero-filled; null when memory is short
  if (pane == nullptr) return kErrOutOfMemoryClass;
  const RECT strip{area.left, top, area.right, area.bottom};
  const int32_t made = CreateVoicePlayerPane(pane, strip, window, parent);
  if (made != 0) {
    CPropertyRoot::Dispose(pane);
    return made;
  }
  for (CWin* v : shrink) {
    RECT r{};
    v->GetFrameRect(&r);
    if (r.bottom > top && r.top < top) {
      r.bottom = top;
      v->SetFrameRect(r);
    }
  }
  pane->SetSizing(0, 4);
  window->voicePane = pane;
  ShowWindow(pane->hwnd, SW_SHOW);
  pane->InvalidateAll();
  return 0;
}

// ---- The download ----

CVoiceXfr::CVoiceXfr(CVoicePane* owner) : CServerObjWindow(owner->host->appSession()), pane(owner) {
  LeaveWindowCount();  // not one of the session's windows
  ++appSession_->transferCount;
  SetObjectInfo(20, -1, 0, 0);
}

CVoiceXfr::~CVoiceXfr() {
  if (PaneAlive() && pane->download == this) pane->download = nullptr;
  if (appSession_->transferCount > 0) --appSession_->transferCount;
}

bool CVoiceXfr::PaneAlive() const { return pane != nullptr && IsWindowObjectOpen(pane); }

void CVoiceXfr::End() {
  state = 0;
  if (PaneAlive() && pane->download == this) pane->download = nullptr;
  pane = nullptr;
  ScheduleDelete();
}

void CVoiceXfr::StartDownload(int16_t windowObjectId, int16_t index) {
  direction = 1;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPDownloadRequest::kContainer, static_cast<uint16_t>(windowObjectId));
  (void)QVPSet16(record, QVPDownloadRequest::kIndex, static_cast<uint16_t>(index));
  state = 1;
  SendAwaitedRequest(kQVPDownload, record, 0, 0);
}

void CVoiceXfr::OnReply(int32_t code, uint8_t* reply) {
  if (!PaneAlive() || code != kQVPDownload || QVPRec16(reply, QVPDownloadReply::kResult) != 0) {
    End();
    return;
  }
  objectId = static_cast<int16_t>(QVPRec16(reply, QVPDownloadReply::kObjectNumber));
  state = 2;
  const uint8_t n = std::min<uint8_t>(reply[QVPDownloadReply::kName], kTransferNameMax);
  name[0] = n;
  std::memcpy(name + 1, reply + QVPDownloadReply::kName + 1, n);
  announced = QVPRec32(reply, QVPDownloadReply::kInfo + QVPFileInfo::kDataLength);
  startTick = KLTickCount();
}

void CVoiceXfr::OnObjectData(uint8_t* record) {
  if (!PaneAlive()) {
    End();
    return;
  }
  if (state != 2) return;
  const uint16_t fork = QVPRec16(record, QVPObjectData::kDataType);
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  if (fork == kForkData) {
    if (length > 0) {
      const bool first = transferred == 0;
      if (pane->FeedToPane(record + QVPObjectData::kBytes, length) != kCXOk) {
        End();
        return;
      }
      if (first) pane->SetDownloadSize(announced);
      transferred += static_cast<uint32_t>(length);
      const uint32_t ticks = KLTickCount() - startTick;
      if (ticks != 0) pane->downloadRate = static_cast<int32_t>(transferred / ticks);
    }
    return;
  }
  if (fork == kForkResource && (word & QVPObjectData::kLastChunk)) {
    (void)pane->FeedToPane(nullptr, 0);
    objectId = -1;  // the server ends the transfer with its last piece
    End();
  }
}
