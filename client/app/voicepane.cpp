/*
 * Ties a voice player to a strip of a document window and moves its sound over the session. For a
 * download, LoadVoiceAttachment creates a transfer, and the pieces it receives go through
 * FeedToPane into the player. For an upload, AttachRecording creates a transfer that sends its
 * request, waits for the reply and then draws its bytes from ReadUploadData during the session's
 * idle passes. Pane and transfer hold pointers to each other but die at different times, so each
 * side clears or checks its pointer before use.
 */
#include "client/app/voicepane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/objfactory.h"
#include "client/forms/form.h"
#include "client/lists/slotarray.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/helptip.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/klstring.h"
#include "protocol/qvp_errors.h"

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
// One less than CVoiceXfr::name holds: byte 0 is the length, so 34 characters fill its 35 bytes.
constexpr size_t kTransferNameMax = 34;
// Window state bits that let a message window record: 0x08 set, 0x20 clear.
constexpr uint32_t kWindowMayRecord = 0x08;
constexpr uint32_t kWindowNoRecord = 0x20;
// An upload piece (request 10): the transfer, the fork, the length word (bit 15 on the last
// piece of a fork), then the bytes.
constexpr int32_t kPieceObject = 0;
constexpr int32_t kPieceFork = 2;
constexpr int32_t kPieceLength = 6;
constexpr int32_t kPieceBytes = 8;
// A last piece of 100 bytes has the length word 0x8064. The length itself must fit in the 15 bits
// below, which is why Idle caps a piece at 0x7FFF.
constexpr uint16_t kPieceLast = 0x8000;
// Bounds the work of one Idle call, so a long recording is spread over several idle passes.
constexpr int32_t kPiecesPerIdle = 8;
// A new attachment; the file type and creator of a recording.
constexpr int16_t kNewAttachment = -1;
constexpr uint32_t kTypeWave = 0x57415645;     // 'WAVE'
constexpr uint32_t kCreatorVoice = 0x51567673;  // 'QVvs'
constexpr size_t kRecordingHeaderRoom = 512;
const unsigned char kEmptyText[1] = {0};
// An attachment record's file type field.
constexpr uint16_t kMLFieldFileType = 52;
// The panel's tips: item (area + 1) of this list; the cursor over the panel's controls.
constexpr int32_t kStrListVoiceTips = 238;
constexpr int32_t kTipMax = 99;
constexpr int kCursorVoiceControl = 132;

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

// The panel's track for a pane of that width.
int32_t TrackWidthFor(int32_t paneWidth) { return paneWidth - kPanelInset; }

}  // namespace

int32_t GetVoiceKindCode() { return kVoicePaneHeight; }

// An attachment qualifies by its name or by its file type, and the never-voice bit overrules both.
// Every doubtful case (no window, no list, no such slot) answers 0, so callers need not check the
// index first.
int32_t IsVoiceAttachment(const CServerObjWindow* window, int32_t index) {
  if (window == nullptr || window->itemList == nullptr || index < 0) return 0;
  const uint8_t* record = window->itemList->GetSlotPtr(index);
  if (record == nullptr) return 0;
  if (record[kAttachFlagsByte] & kNeverVoice) return 0;
  // The length byte comes from the record, so it is cut to what the record can hold and the name
  // is never read past the record's end.
  const uint8_t length = std::min<uint8_t>(record[kItemRecordName], kItemRecordBytes - kItemRecordName - 1);
  const unsigned char* name = record + kItemRecordName + 1;
  if (length >= 5) {
    // For "a.wav" the length is 5 and end is name + 1, the dot. Setting bit 0x20 folds capitals,
    // so "A.WAV" matches too, while a bare ".wav" is too short to count by name.
    const unsigned char* end = name + length - 4;
    if (end[0] == '.' && (end[1] | 0x20) == 'w' && (end[2] | 0x20) == 'a' && (end[3] | 0x20) == 'v') return 1;
  }
  // Or a voice file by its type, whatever its name.
  const int32_t fileType = GetMLItemLong(reinterpret_cast<const MLItem*>(record), kMLFieldFileType);
  return fileType == static_cast<int32_t>(kVoiceKindQVV) || fileType == static_cast<int32_t>(kVoiceKindWave) ? 1 : 0;
}

// ---- The player in the pane ----

void CVoicePanePlayer::BeginDraw() {
  // The pane has to be focused first, because the context taken next is the one that is then
  // current. EndDraw undoes the two steps in reverse order, and each BeginDraw needs its EndDraw.
  pane->FocusDraw();
  TakeDC(PortGetDC());
}

void CVoicePanePlayer::EndDraw() {
  GiveBackDC();
  pane->UnfocusDraw();
}

void CVoicePanePlayer::FillRect(const RECT& rect) {
  if (dc == nullptr) return;
  DrawBevelFrame(&rect, 7, 1, Port3DLook(), 0);
}

POINT CVoicePanePlayer::GetMouse() {
  POINT p{};
  (void)GetCursorPos(&p);
  // Without a pane window the point stays in screen coordinates.
  if (pane->hwnd != nullptr) (void)ScreenToClient(pane->hwnd, &p);
  return p;
}

void CVoicePanePlayer::Save() { pane->AttachRecording(0); }

void CVoicePanePlayer::OnDataChanged() {
  // A burst of changes leads to one posted command. The flag is set only when the post succeeded,
  // since DoCommand clears it on arrival and a flag set for a lost command would block all later
  // notices.
  if (pane->pendingNotice != 0 || pane->hwnd == nullptr) return;
  if (PostObjectCommand(pane, kCmdVoiceChanged, 0) == 0) pane->pendingNotice = 1;
}

// Compares the ticks the rest needs to arrive with the ticks the loaded part plays. With 60000
// bytes in all, 100 bytes a tick arriving and 67 a tick played, 20000 loaded gives 400 against 298
// and playback waits; 30000 loaded gives 300 against 447 and it may start.
bool CVoicePanePlayer::HasEnoughData() {
  if (total == 0) return false;
  if (loaded >= total || allLoaded) return true;
  // Below 1000 the division by 1000 further down would give a divisor of 0, and an unmeasured rate
  // is 0 as well. In both cases the answer stays false until everything is loaded.
  if (codec == nullptr || codec->bytesPerTick1000 < 1000 || pane->downloadRate < 1) return false;
  const int64_t needed = static_cast<int64_t>(total - loaded) / pane->downloadRate;
  const int64_t playable = static_cast<int64_t>(loaded) / (codec->bytesPerTick1000 / 1000);
  return needed < playable;
}

int32_t CVoicePanePlayer::CanRecord() {
  const CServerObjWindow* host = pane->host;
  if (host == nullptr) return 0;
  if (!IsMessageObjType(host->objectType)) return 1;
  const uint32_t state = host->StateFlags();
  return (state & kWindowMayRecord) != 0 && (state & kWindowNoRecord) == 0 ? 1 : 0;
}

void CVoicePanePlayer::OnRecordingStopped() { pane->AttachRecording(1); }

// ---- The pane ----

CVoicePane::CVoicePane() = default;

// The tick task goes first so that it can't call into a pane that is being taken apart. The
// download outlives the pane until its scheduled deletion, so its back pointer is cleared here. An
// upload isn't recorded in the pane and finds out through PaneAlive instead.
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

// Both commands advance the player, with the pane focused because the player may draw while it
// ticks. The notice flag is cleared before the tick, so a change during the tick can post a new
// notice.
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
  player->FillRect(all);
  player->DrawPanel();
  if (vSizing == 4) {
    // A raised edge along the top.
    const RECT edge{all.left, all.top, all.right, all.top + 3};
    DrawBevelFrame(&edge, 4, 0, Port3DLook(), 1);
  }
}

void CVoicePane::AdjustCursor(POINT local) {
  RECT hot{};
  int32_t area = kVoiceAreaNone;
  if (player == nullptr || !player->HitTestPanel(local.x, local.y, &hot, &area)) {
    CPane::AdjustCursor(local);
    return;
  }
  (void)KLSetCursor(kCursorVoiceControl);
  // While a button is held the cursor still changes, but no tip appears over a control being
  // pressed or dragged.
  if ((GetKeyState(VK_LBUTTON) & 0x8000) || (GetKeyState(VK_RBUTTON) & 0x8000)) return;
  char tip[kTipMax + 1] = {};
  (void)KLGetIndCStringMax(tip, kStrListVoiceTips, area + 1, kTipMax);
  UpdateHelpTip(this, &hot, tip, static_cast<int32_t>(std::strlen(tip)), hot.left + 8, hot.top + 6, 1);
}

void CVoicePane::Click(POINT local) {
  if (player == nullptr) return;
  // Empty arguments take the tip away.
  if (IsHelpTipVisible()) UpdateHelpTip(this, nullptr, nullptr, 0, 0, 0, 0);
  // A press in an inactive window activates it and still reaches the panel, so one click is enough
  // to play.
  CWin* top = TopWindowOf(this);
  if (top != nullptr && !top->active) top->Select();
  player->BeginDraw();
  (void)player->PanelMouseDown(local.x, local.y);
  player->EndDraw();
}

void CVoicePane::ParentResized(int32_t dh, int32_t dv) {
  CPane::ParentResized(dh, dv);
  // Only a change of width widens (widening takes the position back to the start).
  const int32_t track = TrackWidthFor(viewRect.right - viewRect.left);
  // A pane 400 wide has a track of 320. A resize that changes only the height gives 320 again, and
  // the playing position is kept.
  if (player != nullptr && track != player->trackWidth) {
    player->BeginDraw();
    player->WidenPanel(track);
    player->EndDraw();
  }
  InvalidateAll();
}

// All refusals come before ResetPlayer, so a refused call leaves the present sound alone. A
// running upload refuses too, because it is still reading the player's data.
int32_t CVoicePane::LoadVoiceAttachment(int32_t index, int32_t autoplay) {
  if (index < 0 || uploadBusy || player == nullptr || !IsVoiceAttachment(host, index)) return 0;
  player->ResetPlayer(autoplay);
  if (download != nullptr) {
    // Once detached, the old transfer ends itself at its next piece, so late bytes of the previous
    // attachment can't get into the player.
    download->pane = nullptr;
    download->ScheduleDelete();
    download = nullptr;
  }
  auto* transfer = new (std::nothrow) CVoiceXfr(this);
  if (transfer == nullptr) return 0;
  // Stored before the request goes out, so that the transfer can clear it should it end early.
  download = transfer;
  downloadRate = 0;
  transfer->StartDownload(static_cast<int16_t>(host->objectId), static_cast<int16_t>(index));
  InvalidateAll();
  // A transfer that ends clears this member, so the member and not the local pointer tells whether
  // it is still running.
  return download != nullptr ? 1 : 0;
}

// Walks the list's boxes until FindNthBox has no more and takes the first highlighted row. When
// none is highlighted, the first row is scrolled into view, highlighted and redrawn, so the user
// sees which entry plays.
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
  // The row's value is the attachment's index in the window's list; a row without a value loads
  // nothing.
  int32_t number = -1;
  if (!chosen->GetLong(&number)) return 0;
  return LoadVoiceAttachment(number, 1);
}

int32_t CVoicePane::FeedToPane(const uint8_t* data, size_t length) {
  if (player == nullptr) return kCXUnusable;
  FocusDraw();
  // An empty piece is the end mark, so a caller must not pass length 0 for any other reason.
  const int32_t result = player->FeedData(length < 1 ? kVoiceFeedEnd : kVoiceFeedPiece, data, length);
  UnfocusDraw();
  return result;
}

void CVoicePane::SetDownloadSize(uint32_t size) {
  if (player != nullptr) player->SetAnnouncedSize(size);
  InvalidateAll();
}

namespace {

// The WAV file a recording of `stored` bytes uploads as: IMA ADPCM, mono, 8000 samples a second.
bool RecordingHeader(size_t stored, uint8_t* header, size_t* length) {
  VoiceFormat f;
  // The stored byte count goes into the format, so the header describes exactly that much sound.
  NewRecordingFormat(&f, static_cast<uint32_t>(stored));
  return BuildWaveHeader(f, header, length) == 0;
}

}  // namespace

// Runs when a recording stops and from Save. A nonzero recordedLength marks a recording not yet
// attached; it is set to 0 at the end, so a second call for the same recording returns at once.
void CVoicePane::AttachRecording(int32_t named) {
  if (player == nullptr || host == nullptr || player->total == 0 || player->recordedLength == 0) return;
  char fileName[32];
  if (named) {
    std::snprintf(fileName, sizeof fileName, "VoiceMsg.wav");
  } else {
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    std::snprintf(fileName, sizeof fileName, "%lu.wav", static_cast<unsigned long>(now));
  }
  uint8_t header[kRecordingHeaderRoom];
  size_t headerLength = sizeof header;
  // Only the header's length is used here, for the size announced to the server. ReadUploadData
  // builds the bytes again when they are sent.
  if (!RecordingHeader(player->total, header, &headerLength)) return;  // stays unattached
  auto* transfer = new (std::nothrow) CVoiceXfr(this);
  if (transfer != nullptr) {
    // A voice greeting keeps one recording: the new one replaces its last.
    const auto* form = dynamic_cast<const CFormDoc*>(host);
    if (form != nullptr && form->formId == kFormIdVoiceGreeting && host->itemList != nullptr) {
      // The last item is removed only if it is voice, so another kind of attachment in the
      // greeting stays. The removal is sent before the upload request, while this index still
      // means the old recording.
      const int32_t last = host->itemList->slotCount() - 1;
      if (last >= 0 && IsVoiceAttachment(host, last)) (void)host->SendItemAction(last);
    }
    transfer->StartUpload(static_cast<int16_t>(host->objectId), kNewAttachment,
                          static_cast<uint32_t>(headerLength + player->loaded), fileName);
  }
  player->recordedLength = 0;
}

// Presents header and sound as one run of bytes without storing it. With a header of 60 bytes and
// 1000 of sound, offset 50 and length 20 give header bytes 50 to 59 and then sound bytes 0 to 9;
// offset 1060 gives 0. The header is rebuilt on each call, so the recording must not change while
// its upload runs.
int32_t CVoicePane::ReadUploadData(uint8_t* buffer, size_t length, size_t offset) {
  if (player == nullptr || player->total == 0) return -1;
  uint8_t header[kWaveHeaderBytes];
  size_t headerLength = sizeof header;
  if (!RecordingHeader(player->total, header, &headerLength)) return -1;
  // The smaller of the two counts keeps the copy below inside the stored bytes, even if total is
  // larger.
  const size_t sound = std::min(player->total, player->stored.size());
  const size_t whole = headerLength + sound;
  if (offset >= whole) return 0;
  const size_t n = std::min(length, whole - offset);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = offset + i;
    buffer[i] = at < headerLength ? header[at] : player->stored[at - headerLength];
  }
  return static_cast<int32_t>(n);
}

int32_t CreateVoicePlayerPane(CVoicePane* pane, const RECT& rect, CServerObjWindow* window, CWin* parent) {
  // The host is set before the player exists, because the player asks the pane for it, for example
  // in CanRecord.
  pane->host = window;
  const int32_t mayRecord = (window->attributes & kAttrVoiceAllowed) != 0 ? 1 : 0;
  pane->player.reset(new (std::nothrow) CVoicePanePlayer(pane, mayRecord));
  if (pane->player == nullptr) return kErrOutOfMemoryClass;
  const int32_t autoplay = (window->StateFlags() & kWindowPlayVoiceAtOnce) != 0 ? 1 : 0;
  if (pane->player->Init(autoplay, &rect) != 0) return -1;
  pane->mdiChild = 0;
  if (pane->CreateWithAttrs(&rect, kVoicePaneId, kFrameChild, parent, parent, 0) != 0) return -1;
  pane->windowFrameAttrs = 0;
  pane->SetSizing(0, 3);
  // The ticks start last, when the player and the window are both there to receive them.
  pane->tick.reset(new (std::nothrow) CVoiceTickTask(pane));
  return 0;
}

int32_t MakeVoicePane(CServerObjWindow* window) {
  // A second call is harmless: the window keeps the pane it has.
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
  // With a bottom of 500 the strip starts at 382. If the area itself starts at 420, the strip
  // starts there too and is only 80 high rather than covering what lies above.
  const int32_t top = std::max(area.top, area.bottom - height);
  // The views above the strip give it their bottom: the bars stay where they are.
  std::vector<CWin*> shrink;
  // Collected before the new pane is created, so that the pane is not in the list and can't be
  // shrunk itself.
  for (CView* v = parent->firstSubview; v != nullptr; v = v->nextSibling) {
    if (!v->IsKindOf(kClassIdWin) || !v->IsPane()) continue;
    shrink.push_back(static_cast<CWin*>(v));
  }
  auto* pane = new CVoicePane;  // zero-filled; null when memory is short
  if (pane == nullptr) return kErrOutOfMemoryClass;
  const RECT strip{area.left, top, area.right, area.bottom};
  const int32_t made = CreateVoicePlayerPane(pane, strip, window, parent);
  if (made != 0) {
    // The pane's destructor undoes whatever part of the creation had succeeded; the window's
    // voicePane is still null at this point.
    CPropertyRoot::Dispose(pane);
    return made;
  }
  for (CWin* v : shrink) {
    RECT r{};
    v->GetFrameRect(&r);
    // Only a view that crosses the strip's top edge is cut. With the edge at 382, a view from 30
    // to 500 now ends at 382, while one from 0 to 30 keeps its frame.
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
  // The object number stays -1 until OnReply stores the one the server gives.
  SetObjectInfo(20, -1, 0, 0);
}

// Gives back whatever the transfer took: the pane's pointers, the window's transfer, the idle
// count and the session's transfer count. The flags toldWindow and idleCounted keep the undoing in
// step with what was really done, as a transfer can end before either happened.
CVoiceXfr::~CVoiceXfr() {
  if (PaneAlive() && pane->download == this) pane->download = nullptr;
  if (direction == 0 && PaneAlive()) pane->uploadBusy = 0;
  if (toldWindow) {
    // The window may have closed meanwhile: only one the session still has hears of it.
    if (CServerObjWindow* w = appSession_->FindObjectWindow(windowObject); w != nullptr) w->EndTransfer();
  }
  if (idleCounted) appSession_->RemoveIdleObject();
  appSession_->TransferEnded();
  if (appSession_->transferCount > 0) --appSession_->transferCount;
}

// Has to be asked before any use of pane, because an upload is not told when its pane is destroyed
// and its pointer may then be stale.
bool CVoiceXfr::PaneAlive() const { return pane != nullptr && IsWindowObjectOpen(pane); }

// Frees the pane at once, since the deletion itself comes later and a new load or upload may start
// in between. Setting pane to null keeps the late destructor from clearing uploadBusy for an
// upload that began meanwhile.
void CVoiceXfr::End() {
  state = 0;
  if (PaneAlive()) {
    if (pane->download == this) pane->download = nullptr;
    if (direction == 0) pane->uploadBusy = 0;
  }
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

void CVoiceXfr::StartUpload(int16_t windowObjectId, int16_t index, uint32_t totalSize, const char* fileName) {
  direction = 0;
  fork = kForkData;
  windowObject = windowObjectId;
  // Set before the request is sent, so LoadVoiceAttachment can't reset the player while the
  // recording is waiting to be read.
  pane->uploadBusy = 1;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUploadRequest::kContainer, static_cast<uint16_t>(windowObjectId));
  (void)QVPSet16(record, QVPUploadRequest::kClientRef, static_cast<uint16_t>(index));
  (void)QVPSet32(record, QVPUploadRequest::kFileType, kTypeWave);
  (void)QVPSet32(record, QVPUploadRequest::kCreator, kCreatorVoice);
  // The name is cut to what the record's field holds, and the same cut name is kept in the
  // transfer.
  const size_t n = std::min<size_t>(std::strlen(fileName), QVPFileInfo::kNameMax);
  record[QVPUploadRequest::kName] = static_cast<uint8_t>(n);
  std::memcpy(record + QVPUploadRequest::kName + 1, fileName, n);
  (void)QVPSet32(record, QVPUploadRequest::kDataSize, totalSize);
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  (void)QVPSet32(record, QVPUploadRequest::kInfo + QVPFileInfo::kCreated, static_cast<uint32_t>(now));
  (void)QVPSet32(record, QVPUploadRequest::kInfo + QVPFileInfo::kModified, static_cast<uint32_t>(now));
  name[0] = static_cast<unsigned char>(n);
  std::memcpy(name + 1, fileName, n);
  state = 1;
  SendAwaitedRequest(kQVPAttachUpload, record, 0, 0);
  // The window defers sending and closing until its uploads have ended.
  if (CServerObjWindow* w = appSession_->FindObjectWindow(windowObjectId); w != nullptr) {
    w->BeginTransfer();
    toldWindow = true;
  }
}

// Sends pieces until the link is full, the limit is reached or the upload is over. Nothing goes
// out in state 1, as the transfer has no server number before the reply. Finished and failed
// uploads are marked with object number -2 and not deleted here, because the session's idle pass
// is still using the object.
void CVoiceXfr::Idle() {
  if (state == 0) return;
  if (!PaneAlive() || appSession_->GetLink() == nullptr) {
    ReportError(kErrOutOfMemoryClass, kQVPErrTransferFailed, kEmptyText);  // lost the window or the link
    state = 0;
    pane = nullptr;
    objectId = -2;  // the session's idle pass deletes it
    return;
  }
  if (state != 2) return;
  for (int32_t piece = 0; piece < kPiecesPerIdle; ++piece) {
    LCB* link = appSession_->GetLink();
    uint32_t flags = 0;
    // A full link is no error: transferred and fork keep the place, and the next idle pass goes on
    // from there.
    if (LinkGetStatus(link, &flags, nullptr).code() != 0 || (flags & kLinkStatusTxFree) == 0) return;
    // A link that takes 508 bytes gives pieces of 500, if the record has room for them. The lower
    // limit of 1 matters because an empty piece must always count as shorter than size, or the
    // resource fork would never end.
    const size_t size = std::clamp<size_t>(LinkGetMaxData(link) > kPieceBytes ? LinkGetMaxData(link) - kPieceBytes : 1, 1,
                                           std::min<size_t>(kQVPRecordSize - kPieceBytes, 0x7FFF));
    uint8_t record[kQVPRecordSize] = {};
    int32_t n = 0;
    if (fork == kForkData) {
      n = pane->ReadUploadData(record + kPieceBytes, size, transferred);
      if (n < 0) {
        ReportError(kErrOutOfMemoryClass, kQVPErrTransferFailed, kEmptyText);
        state = 0;
        objectId = -2;
        return;
      }
    }
    uint16_t word = static_cast<uint16_t>(n);
    const uint16_t thisFork = fork;
    // A piece shorter than size ends its fork. At 500 bytes a piece, an image of 1200 goes out as
    // 500, 500 and 200 with the word 0x80C8, then an empty resource piece with 0x8000. An image of
    // exactly 1000 needs an extra empty data piece to carry the mark.
    if (static_cast<size_t>(n) < size) {
      word |= kPieceLast;
      if (fork == kForkData) {
        fork = kForkResource;
      } else {
        // State 0 is set before the send, but this final piece still goes out; the test after the
        // send then ends the upload.
        state = 0;
      }
    }
    transferred += static_cast<uint32_t>(n);
    (void)QVPSet16(record, kPieceObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(record, kPieceFork, thisFork);
    (void)QVPSet16(record, kPieceLength, word);
    if (SendRequest(kQVPInsertFieldData, record, 0).code() != 0) state = 0;
    if (state != 2) {
      objectId = -2;  // the session's idle pass deletes it
      return;
    }
  }
}

// Moves the transfer from waiting to running, or ends it. A refused upload is reported to the user
// if the pane is still there; a refused download, or a reply of another kind, ends without a
// message.
void CVoiceXfr::OnReply(int32_t code, uint8_t* reply) {
  if (code == kQVPAttachUpload && direction == 0) {
    if (!PaneAlive() || QVPRec16(reply, QVPUploadReply::kResult) != 0) {
      if (PaneAlive() && QVPRec16(reply, QVPUploadReply::kResult) != 0) {
        ReportError(0, QVPRec16(reply, QVPUploadReply::kResult), kEmptyText);
      }
      End();
      return;
    }
    objectId = static_cast<int16_t>(QVPRec16(reply, QVPUploadReply::kObjectNumber));
    objectType = 20;
    fork = kForkData;
    state = 2;
    // The upload's reply carries result, transfer, fork and offset only; a name, should a
    // server give one at the download reply's place, replaces the one sent.
    if (reply[QVPDownloadReply::kName] != 0)
      KLPStrFromBytes(name, reply + QVPDownloadReply::kName + 1, reply[QVPDownloadReply::kName], kTransferNameMax);
    // Counted once at most, because the destructor takes back only one count. WantsIdle also
    // depends on this flag, so the pieces start to flow only from here on.
    if (!idleCounted) {
      appSession_->AddIdleObject();
      idleCounted = true;
    }
    return;
  }
  if (!PaneAlive() || code != kQVPDownload || QVPRec16(reply, QVPDownloadReply::kResult) != 0) {
    End();
    return;
  }
  objectId = static_cast<int16_t>(QVPRec16(reply, QVPDownloadReply::kObjectNumber));
  state = 2;
  KLPStrFromBytes(name, reply + QVPDownloadReply::kName + 1, reply[QVPDownloadReply::kName], kTransferNameMax);
  announced = QVPRec32(reply, QVPDownloadReply::kInfo + QVPFileInfo::kDataLength);
  // The download rate is measured from the reply, so the server's time to answer the request does
  // not lower it.
  startTick = KLTickCount();
}

void CVoiceXfr::OnObjectData(uint8_t* record) {
  if (!PaneAlive()) {
    End();
    return;
  }
  // Pieces that come before a good reply are dropped.
  if (state != 2) return;
  const uint16_t pieceFork = QVPRec16(record, QVPObjectData::kDataType);
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  // Masks off the last-piece bit and limits the length to the record's data area, so a wrong
  // length can't make the player read beyond it.
  const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  if (pieceFork == kForkData) {
    if (length > 0) {
      const bool first = transferred == 0;
      if (pane->FeedToPane(record + QVPObjectData::kBytes, length) != kCXOk) {
        End();
        return;
      }
      // The announced size reaches the player only after it has accepted the first piece;
      // transferred is still 0 just for that one.
      if (first) pane->SetDownloadSize(announced);
      transferred += static_cast<uint32_t>(length);
      // The rate is the average since the reply: 12000 bytes in 40 ticks give 300. Within the
      // first tick there is nothing to divide by and the rate stays 0. The unsigned difference
      // stays right when the tick count wraps.
      const uint32_t ticks = KLTickCount() - startTick;
      if (ticks != 0) pane->downloadRate = static_cast<int32_t>(transferred / ticks);
    }
    return;
  }
  // The resource fork's bytes are not used; only its last piece counts, as the end of the whole
  // attachment. The empty feed tells the player that no more sound will come.
  if (pieceFork == kForkResource && (word & QVPObjectData::kLastChunk)) {
    (void)pane->FeedToPane(nullptr, 0);
    objectId = -1;  // the server ends the transfer with its last piece
    End();
  }
}
