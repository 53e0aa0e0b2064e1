// The message document: its panes (form above, body below, a split bar between), its object
// data, the message flags word and the send commands.
#include "client/app/msgdoc.h"
#include "client/forms/panebox.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/objects/commander.h"
#include "client/objects/textsink.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

enum : int32_t {
  kCmdSend = 152,
  kCmdSendAndClose = 369,
  kCmdSendKeepEditing = 155,
  kCmdShowAttachments = 165,
  kCmdPriorityFirst = 300,
  kCmdPriorityLast = 302,
  kCmdSensitivityFirst = 308,
  kCmdSensitivityLast = 311,
  kCmdToggleFirst = 316,
  kCmdToggleLast = 322,
  kCmdReply = 153,
  kCmdForward = 154,
  kCmdReplyAll = 156,
  kCmdReplySender = 157,
  kCmdReplyConference = 158,
  kCmdReplyAllText = 159,
  kCmdHistory = 163,
  kCmdReplyAuthor = 351,
};

// Object attributes: the folder allows replies to all (bit 11); the item keeps a history
// (bit 16).
constexpr uint32_t kAttrReplyAll = 0x800;
constexpr uint32_t kAttrHistory = 0x10000;
// The privilege word's forward bit (21).
constexpr uint32_t kPrivForward = 0x200000;

// The reply kind and whole-text flag of each reply command.
struct ReplyCommand {
  int32_t command;
  int32_t kind;
  int32_t all;
};
constexpr ReplyCommand kReplyCommands[] = {{kCmdReply, 0, 0},          {kCmdReplyAll, 1, 0},
                                           {kCmdReplySender, 2, 0},    {kCmdReplyConference, 3, 0},
                                           {kCmdReplyAllText, 0, 1},   {kCmdReplyAuthor, 5, 0}};

// Bits of the message flags word.
constexpr uint16_t kPriorityMask = 0x00E0;
constexpr int kPriorityShift = 5;
constexpr uint16_t kSensitivityMask = 0x001C;
constexpr int kSensitivityShift = 2;
// The flags word's place in the 40-byte information block.
constexpr size_t kInfoFlagsWord = 36;
// The message's code page in its information block.
constexpr size_t kInfoCodePageWord = 38;
// The header pane (command 368): its views and its greatest height.
constexpr int32_t kViewHeaderPane = 2009;
constexpr int32_t kViewHeaderSplitBar = 2008;
constexpr int32_t kHeaderPaneMax = 160;
constexpr int32_t kCmdHeaderPane = 368;
// Search results: a message opened from them finds the window's title in its body.
constexpr int32_t kObjTypeSearchResults = 19;
// The program's header-pane flag: set while the user wants messages' Internet headers shown.
bool gHeaderPaneShown = false;
// Request 9 of part 3 carries the block from byte 6 on.
constexpr int32_t kInfoBlockAt = 6;

// The bit each toggle command flips (316-322).
uint16_t ToggleBits(int32_t command) {
  switch (command) {
    case 316: return 0x0002;
    case 317: return 0x0001;
    case 318: return 0x7FFF;
    case 319: return 0x2000;
    case 320: return 0x4000;
    case 321: return 0x0800;
    case 322: return 0x1000;
    default: return 0;
  }
}

constexpr int32_t kBoxNameList = 9;
// The sender's name in the header form.
constexpr int32_t kBoxFrom = 5;
// The texts of replies and forwards: item 5 "^1 writes:", item 6 the line end after a quote.
constexpr int32_t kQuoteStrings = 142;
constexpr int32_t kBoxAttachmentList = 30;
constexpr int32_t kErrNameUnfinished = 4052;

}  // namespace

CServerObjWindow* MakeMsgDocument(CAppSession* session, const uint8_t*) {
  return new (std::nothrow) CMsgDocument(session);
}

void RegisterMessageDocuments() {
  RegisterFormDocuments();
  SetObjectWindowMaker(ObjWindowClass::kMessageDoc, &MakeMsgDocument);
}

// ---- The split bar of server-object windows ----

void CObjSplitBar::Click(POINT local) {
  CSplitBar::Click(local);
  if (owner == nullptr) return;
  if (CWin* w = owner->GetDocWindow()) w->SavePlacement(3);
}

// ---- The document ----

CMsgDocument::~CMsgDocument() {
  if (body != nullptr) body->owner = nullptr;
  if (bodySplit != nullptr) bodySplit->owner = nullptr;
  body = nullptr;
  bodySplit = nullptr;
}

void CMsgDocument::ClearViews() {
  if (body != nullptr) body->owner = nullptr;
  if (bodySplit != nullptr) bodySplit->owner = nullptr;
  if (headerSplit != nullptr) headerSplit->owner = nullptr;
  body = nullptr;
  bodySplit = nullptr;
  headerPane = nullptr;
  headerSplit = nullptr;
  CFormDoc::ClearViews();
}

void CMsgDocument::ClearDocViews() {
  body = nullptr;
  bodySplit = nullptr;
  headerPane = nullptr;
  headerSplit = nullptr;
  CFormDoc::ClearDocViews();
}

bool CMsgDocument::ShowHeaderPane(bool show) {
  if (!show) {
    if (headerPane == nullptr) return false;
    gHeaderPaneShown = false;
    // The form takes the band back down to the body's split bar, which splits it from the body again.
    RECT top{}, bar{};
    if (pane != nullptr) pane->GetFrameRect(&top);
    if (bodySplit != nullptr) bodySplit->GetFrameRect(&bar);
    CTextPane* header = headerPane;
    CObjSplitBar* split = headerSplit;
    headerPane = nullptr;
    headerSplit = nullptr;
    if (split != nullptr) {
      split->owner = nullptr;
      CPropertyRoot::Dispose(split);
    }
    CPropertyRoot::Dispose(header);
    if (pane != nullptr && bodySplit != nullptr) {
      top.bottom = bar.top;
      pane->SetFrameRect(top);
      bodySplit->firstPane = pane;
    }
    if (body != nullptr) body->BecomeTarget();
    if (CWin* w = GetDocWindow()) w->InvalidateAll();
    return false;
  }
  if (headerPane != nullptr) return true;
  if (internetHeader == 0 || pane == nullptr || body == nullptr || bodySplit == nullptr) return false;
  RECT area{};
  CWin* window = PaneHost(&area);
  if (window == nullptr) return false;
  // The header takes the lower part of the form's band (a third of it, at most 160 points),
  // a split bar between them.
  RECT form{};
  pane->GetFrameRect(&form);
  const int32_t band = form.bottom - form.top;
  const int32_t height = std::min<int32_t>(kHeaderPaneMax, band / 3);
  if (height < kSplitBarWidth * 2) return false;
  RECT formRect = form, barRect = form, headerRect = form;
  headerRect.top = form.bottom - height;
  barRect.bottom = headerRect.top;
  barRect.top = barRect.bottom - kSplitBarWidth;
  formRect.bottom = barRect.top;
  auto* header = new CTextPane;
  if (header == nullptr || header->Create(kViewHeaderPane, window, headerRect) != 0) {
    if (header != nullptr) CPropertyRoot::Dispose(header);
    return false;
  }
  auto* bar = new CObjSplitBar(this);
  if (bar == nullptr || bar->Init(window, kViewHeaderSplitBar, barRect, pane, header, 0) != 0) {
    if (bar != nullptr) CPropertyRoot::Dispose(bar);
    CPropertyRoot::Dispose(header);
    return false;
  }
  {
    KLHandleLock lock(internetHeader);
    // The header is text, ended by a zero or by its block.
    if (lock) {
      const auto* bytes = lock.bytes();
      const void* zero = std::memchr(bytes, 0, lock.size());
      const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : lock.size();
      header->AppendTextInRuns(bytes, static_cast<int32_t>(n));
    }
  }
  header->SetRefCon(0);
  header->SetSizing(0, 1);
  pane->SetFrameRect(formRect);
  bodySplit->firstPane = header;
  headerPane = header;
  headerSplit = bar;
  gHeaderPaneShown = true;
  ShowWindow(header->hwnd, SW_SHOW);
  ShowWindow(bar->hwnd, SW_SHOW);
  window->InvalidateAll();
  return true;
}

int32_t CMsgDocument::ToolbarIdForForm() {
  return ToolbarIdFor(objectType == 12 ? 4 : objectType, formId, Editable(), UnsentMessage());
}

uint16_t CMsgDocument::MessageFlags() const { return QVPGetHost16(itemHeader, kInfoFlagsWord); }

void CMsgDocument::SetMessageFlags(uint16_t flags) {
  QVPPutHost16(itemHeader, kInfoFlagsWord, flags);
  SendInfoBlock();
}

void CMsgDocument::SendInfoBlock() {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, kPartInfoBlock);
  std::memcpy(record + kInfoBlockAt, itemHeader, sizeof itemHeader);
  (void)SendRequest(kQVPUpdateField, record, 0);
}

int32_t CMsgDocument::IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) {
  if ((code == 10 || code == 11) && QVPRec16(reply, 0) == 0) return 0;
  const int32_t result = CFormDoc::IFormDoc(code, reply, opener);
  if (result != 0) return result;
  if (pane != nullptr && body != nullptr && !InPreview()) {
    // The body takes the focus when the form is off screen (the split bar at the top of the
    // view, which lies below the toolbar), or for a read message with a subject; else the
    // form. Shown in a preview, the list keeps it.
    RECT split{}, view{};
    if (bodySplit != nullptr) bodySplit->GetFrameRect(&split);
    (void)PaneHost(&view);
    unsigned char subject[256] = {};
    (void)GetMLItemPString(&objectInfo, kFieldSubject, subject);
    const bool formShown = bodySplit == nullptr || split.top > view.top;
    const bool readMessage = (objectInfo.info.flagsB & 0x40) != 0 || !Editable();
    // With the form off screen the body has the keys: the window's focus (the form took it
    // for its first box, hidden above the view), not only the command target.
    if (!formShown)
      (void)body->CanBeTarget();
    else if (subject[0] != 0 && readMessage)
      body->BecomeTarget();
    else
      pane->BecomeTarget();
  }
  hasAttachmentList = pane != nullptr && pane->GetBoxPtr(kBoxAttachmentList, 0) != nullptr;
  ShowWindows();
  return 0;
}

int32_t CMsgDocument::SplitPosition() {
  RECT area{};
  if (PaneHost(&area) == nullptr) return 0;
  if (objectType == 5 || (objectType == 22 && formId == kFormIdDocument)) return 0;
  const int32_t height = area.bottom - area.top;
  // A split stored with the object: the low byte of the record's word at 18, which the
  // catalogue leaves in the wire's (big-endian) order.
  const int32_t v = openRecord[FormInfoReply::kStoredSplit + 1];
  if (v != 0) return InterpolatePercent(0, height, v - 1);
  if (pane == nullptr) return height;
  const int32_t attachments = static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kItemCount));
  if (attachments > 0) {
    pane->SetBoxActive(12, 1);
    pane->SetBoxActive(13, 1);
  }
  // The bounds with the attachment list switched on: the header keeps the list in sight.
  RECT content{};
  pane->GetContentBounds(&content);
  auto boxHeight = [&](int32_t id) {
    RECT r{};
    return pane->GetBoxFrameRect(id, 0, &r) ? static_cast<int32_t>(r.bottom - r.top) : 0;
  };
  int32_t names = static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kNameCount));
  if (Editable()) --names;
  int32_t wanted = content.bottom + (Editable() ? 6 : 4) + std::max(names, 0) * boxHeight(kBoxNameList);
  if (UnsentMessage()) wanted += 2 * boxHeight(kBoxNameList);
  wanted += attachments * boxHeight(13) - content.top;
  const int32_t start = height - 1;
  const int32_t answer = wanted / 3 < height / 4 ? wanted : std::min(start, wanted);
  return std::clamp(answer, 0, height);
}

KLErr CMsgDocument::MakeFormPane(KLOSType type, int32_t id, int32_t keepWindow) {
  if (keepWindow == 0 && body != nullptr) {
    CBody* old = body;
    body = nullptr;
    old->owner = nullptr;
    CPropertyRoot::Dispose(old);
    if (bodySplit != nullptr) {
      CObjSplitBar* bar = bodySplit;
      bodySplit = nullptr;
      bar->owner = nullptr;
      CPropertyRoot::Dispose(bar);
    }
  }
  KL_TRY(CFormDoc::MakeFormPane(type, id, keepWindow));
  RECT area{};
  CWin* window = PaneHost(&area);
  if (window == nullptr) return KLErr(kErrOutOfMemoryClass);
  StackHeaderRows();
  RECT formRect{}, barRect{}, bodyRect{};
  SplitRects(area, &formRect, &barRect, &bodyRect);
  pane->SetFrameRect(formRect);
  // A window that grows or shrinks (Cascade, Tile, the user's sizing) gives the change to
  // the body: the header keeps its height, so it never slides over the body's text.
  pane->SetSizing(0, 1);
  if (body == nullptr) {
    auto* made = new CBody(this);
    if (made == nullptr) return KLErr(kErrOutOfMemoryClass);
    if (made->Create(kViewBody, window, bodyRect) != 0) {
      made->owner = nullptr;
      CPropertyRoot::Dispose(made);
      return KLErr(kErrOutOfMemoryClass);
    }
    made->SetSizing(0, 0);
    made->Bind(this);
    made->SetRefCon(0);
    ShowWindow(made->hwnd, SW_SHOW);
    body = made;
  }
  if (bodySplit == nullptr) {
    auto* bar = new CObjSplitBar(this);
    if (bar == nullptr || bar->Init(window, kViewBodySplitBar, barRect, pane, body, 0) != 0) {
      if (bar != nullptr) CPropertyRoot::Dispose(bar);
      return KLErr(kErrOutOfMemoryClass);
    }
    bodySplit = bar;
    splitBar = bar;
  }
  return kNoErr;
}

void CMsgDocument::StackHeaderRows() {
  if (pane == nullptr) return;
  // Each row: its label and its box, in the message template's order.
  static constexpr int32_t kRows[][2] = {{8, kBoxNameList}, {10, 11}, {29, 30}, {15, 7}, {12, 13}, {14, 14}};
  constexpr int32_t kRowGap = 4;
  CBox* boxes[std::size(kRows)][2] = {};
  CGroup* root = pane->GetRootBox();
  for (size_t r = 0; r < std::size(kRows); ++r) {
    for (int32_t k = 0; k < 2; ++k) {
      // The box as the header holds it (a list sits in a box of its own).
      CBox* box = pane->GetBoxByID(kRows[r][k]);
      if (box == nullptr) box = pane->GetBoxPtr(kRows[r][k], 0);
      while (box != nullptr && box->parentBox != nullptr && box->parentBox != root) box = box->parentBox;
      // Not the message header (a calendar item's form, say): nothing moves.
      if (box == nullptr || box->parentBox != root) return;
      boxes[r][k] = box;
    }
  }
  int32_t cursor = std::min(boxes[0][0]->Bounds.top, boxes[0][1]->Bounds.top);
  bool moved = false;
  for (auto& row : boxes) {
    const int32_t top = std::min(row[0]->Bounds.top, row[1]->Bounds.top);
    const int32_t bottom = std::max(row[0]->Bounds.bottom, row[1]->Bounds.bottom);
    const int32_t delta = cursor - top;
    if (delta != 0) {
      // A hidden row waits at the place it takes when it shows.
      (void)row[0]->ShiftIfBeyond(0, 0, INT32_MIN, delta);
      if (row[1] != row[0]) (void)row[1]->ShiftIfBeyond(0, 0, INT32_MIN, delta);
      moved = true;
    }
    if (row[0]->IsActive() || row[1]->IsActive()) cursor = bottom + delta + kRowGap;
  }
  if (!moved) return;
  root->Layout(0, 0, 0, 0);
  pane->InvalidateAll();
}

void CMsgDocument::SplitRects(const RECT& area, RECT* form, RECT* bar, RECT* text) {
  const int32_t split = area.top + SplitPosition();
  *form = *bar = *text = area;
  form->bottom = split;
  bar->top = split;
  bar->bottom = std::min<LONG>(split + kSplitBarWidth, area.bottom);
  text->top = bar->bottom;
}

void CMsgDocument::PlacePanes() {
  // A header or voice pane between the two keeps the places the user gave them.
  if (pane == nullptr || body == nullptr || bodySplit == nullptr || headerPane != nullptr || voicePane != nullptr)
    return;
  RECT area{};
  if (PaneHost(&area) == nullptr) return;
  StackHeaderRows();
  RECT formRect{}, barRect{}, bodyRect{};
  SplitRects(area, &formRect, &barRect, &bodyRect);
  pane->SetFrameRect(formRect);
  bodySplit->SetFrameRect(barRect);
  body->SetFrameRect(bodyRect);
}

void CMsgDocument::CommitEdit(int32_t flag) { CFormDoc::CommitEdit(flag); }

void CMsgDocument::RevealNewAttachment() {
  PlacePanes();
  CFormDoc::RevealNewAttachment();
}

void CMsgDocument::HandleFormData(uint8_t* record) {
  if (IgnoreIfMemoryLow() == 1) return;
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  const int32_t length =
      std::min<int32_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  switch (sub) {
    case kPartBodyText:
    case kPartStyled32:
    case kPartStyled42:
      if (body != nullptr) body->ReceiveData(record);
      progressDone += length;
      if (progressTotal > 0)
        if (CWin* w = GetDocWindow()) w->ShowProgress(progressDone / 16, progressTotal / 16);
      return;
    case 24:
      CFormDoc::HandleFormData(record);
      if (body != nullptr) {
        body->EndOfData();
        body->SetRefCon(Editable() ? 1 : 0);
        // A new message starts with the user's signature.
        const bool message = objectType == 4 || (objectType == 12 && formId != 161 && formId != 163);
        if (message && Editable() && body->receivedBytes == 0 && body->GetTextLength() == 0)
          (void)body->InsertSignature(true);
        FinishOpening();
        // The header's rows as the data left them (Cc and Bcc show only with names).
        PlacePanes();
        if (quoteWaiting_) {
          WriteQuote();
          // A forward comes unaddressed: its writer starts with the recipients.
          if (CGroup* to = pane != nullptr ? pane->GetBoxByID(kBoxNameList) : nullptr; to != nullptr && to->CountChildren() == 0)
            OfferRecipientRow();
        }
      }
      return;
    default:
      CFormDoc::HandleFormData(record);
      return;
  }
}

void CMsgDocument::FinishOpening() {
  // Opened from search results, the message shows where the text searched for stands.
  CServerObjWindow* from = parentRef.objectId > 0 ? appSession_->FindObjectWindow(parentRef.objectId) : nullptr;
  if (from != nullptr && from->objectType == kObjTypeSearchResults && from->docWindow != nullptr) {
    unsigned char title[256] = {};
    from->GetTitle(title);
    const std::string text(reinterpret_cast<const char*>(title + 1), title[0]);
    const bool found = !text.empty() && body->FindText(text.c_str(), 0) != 0;
    CWin* window = GetDocWindow();
    HWND focus = GetFocus();
    const bool active = window != nullptr && window->hwnd != nullptr &&
                        (focus == window->hwnd || IsChild(window->hwnd, focus));
    if (active) {
      if (found)
        body->BecomeTarget();
      else if (pane != nullptr)
        pane->BecomeTarget();
    }
  } else {
    body->SetSelection(0, 0);
    // An editable message without body text takes the client's code page as its own.
    const uint16_t local = static_cast<uint16_t>(KLGetCodePage());
    if (Editable() && body->receivedBytes == 0 && local != 0 && local != static_cast<uint16_t>(wireCodePage)) {
      wireCodePage = local;
      body->serverCodePage = local;
      QVPPutHost16(itemHeader, kInfoCodePageWord, local);
      SendInfoBlock();
    }
  }
  if (gHeaderPaneShown && headerPane == nullptr) (void)ShowHeaderPane(true);
}

int32_t CMsgDocument::SendMessage(int32_t command) {
  if (!NameListsComplete()) {
    ReportError(0, kErrNameUnfinished, nullptr);
    return kErrNameUnfinished;
  }
  if (busyCount > 0) {
    if (ConfirmPendingUploads(command == kCmdSendAndClose) != 0) return 0;
  } else {
    RemoveLinkedItems();
  }
  const bool keepEditing = command == kCmdSendKeepEditing;
  sendTookEditing_ = !keepEditing && Editable();
  if (!keepEditing) attributes &= ~kAttrEditable;
  CommitEdit(0);
  // Pictures in the body go as attachments of the message; the body then names them.
  const int32_t uploads = body != nullptr ? body->UploadEmbedded() : 0;
  // The body names its pictures by their attachments once they are there (a picture whose
  // upload fails keeps its data in the body).
  bodyAfterUploads_ = uploads > 0 && busyCount > 0;
  if (body != nullptr && !bodyAfterUploads_) (void)body->SendBody();
  objectInfo.info.flagsA |= 0x20;
  ShowHeaderInfo();
  // The sent header shows other boxes than the unsent one: the form takes their height.
  PlacePanes();
  if (pane != nullptr) pane->InvalidateAll();
  if (body != nullptr) body->InvalidateAll();
  if (!keepEditing) {
    if (pane != nullptr) pane->SetRefCon(0);
    if (body != nullptr) body->SetRefCon(0);
  }
  // Send and close closes once the server has taken the message: a refused one stays open.
  closeAfterSend_ = command == kCmdSendAndClose;
  const int32_t action = keepEditing ? kItemActionSendKeep : kItemActionSend;
  if (uploads > 0 && busyCount > 0) {
    // The message goes once its pictures are all on the server (EndTransfer).
    sendAfterUploads_ = action;
    return 0;
  }
  return SendAction(action);
}

int32_t CMsgDocument::SendAction(int32_t action) {
  const KLErr sent = ReopenForAction(action);
  if (!sent.ok()) {
    ReportError(0, sent.code(), nullptr);
    SendAnswered(sent.code());
    return sent.code();
  }
  return 0;
}

void CMsgDocument::UploadEnded(const unsigned char* name, bool completed) {
  if (body != nullptr && !completed && name != nullptr)
    body->EmbeddedUploadFailed(std::string(reinterpret_cast<const char*>(name + 1), name[0]));
}

void CMsgDocument::EndTransfer() {
  CFormDoc::EndTransfer();
  if (busyCount > 0) return;
  if (bodyAfterUploads_) {
    bodyAfterUploads_ = false;
    if (body != nullptr) (void)body->SendBody();
  }
  if (sendAfterUploads_ == 0) return;
  const int32_t action = sendAfterUploads_;
  sendAfterUploads_ = 0;
  (void)SendAction(action);
}

bool CMsgDocument::AsksToSave() const {
  if (CFormDoc::AsksToSave()) return true;
  if (closingSaved || !Editable() || !UnsentMessage()) return false;
  return (windowFlags & kWindowFlagUnsaved) != 0 || (body != nullptr && body->modified_ != 0 && body->GetTextLength() > 0);
}

int32_t CMsgDocument::CanClose() {
  const int32_t answer = CFormDoc::CanClose();
  if (answer == 0) return 0;
  // A new message closed as it came (nothing to ask about: the names a link or a list put in
  // are not the user's work) goes as Don't Save sends it, and its item leaves the mailbox.
  if (discardUntouched && closeFlag == 0 && !closingSaved && Editable() && UnsentMessage() && !AsksToSave())
    closeFlag = 1;
  if (closeFlag == 0 && body != nullptr && Editable()) (void)body->SendBody();
  return answer;
}

void CMsgDocument::SendAnswered(int32_t result) {
  const bool closeAfter = closeAfterSend_;
  closeAfterSend_ = false;
  if (result == 0) {
    // Sent, it lists the names it went to.
    if (!Editable()) {
      DropEmptyRecipientRows();
      PlacePanes();
    }
    // The sender's copy shows when it went; delivery stamps the stored message alike.
    if (QVPGetHost32(itemHeader, 0) == 0) {
      KLSeconds now = 0;
      (void)KLGetDateTime(&now);
      QVPPutHost32(itemHeader, 0, now);
      ShowDate();
    }
    if (closeAfter) {
      if (CWin* w = GetDocWindow())
        w->Close();
      else
        ScheduleDelete();
    }
    return;
  }
  // Refused (no recipient, a file still partial ...): the message is the writer's again.
  if (sendTookEditing_) {
    attributes |= kAttrEditable;
    if (pane != nullptr) pane->SetRefCon(1);
    if (body != nullptr) body->SetRefCon(1);
  }
  sendTookEditing_ = false;
  CFormDoc::SendAnswered(result);
  PlacePanes();
  if (body != nullptr) body->InvalidateAll();
}

int32_t CMsgDocument::DoCommand(int32_t command) {
  if (command >= kCmdPriorityFirst && command <= kCmdPriorityLast) {
    const uint16_t f = MessageFlags();
    SetMessageFlags(static_cast<uint16_t>((f & ~kPriorityMask) | ((command - kCmdPriorityFirst) << kPriorityShift)));
    return 1;
  }
  if (command >= kCmdSensitivityFirst && command <= kCmdSensitivityLast) {
    const uint16_t f = MessageFlags();
    SetMessageFlags(
        static_cast<uint16_t>((f & ~kSensitivityMask) | ((command - kCmdSensitivityFirst) << kSensitivityShift)));
    return 1;
  }
  if (command >= kCmdToggleFirst && command <= kCmdToggleLast) {
    SetMessageFlags(static_cast<uint16_t>(MessageFlags() ^ ToggleBits(command)));
    return 1;
  }
  for (const ReplyCommand& r : kReplyCommands) {
    if (r.command != command) continue;
    StartReply(r.kind, r.all);
    return 1;
  }
  switch (command) {
    case kCmdForward:
      // The body has its say first (on its own: its next handler is this document).
      if (body != nullptr) (void)body->DoCommandHere(command);
      (void)StartForward();
      return 1;
    case kCmdSend:
    case kCmdSendAndClose:
    case kCmdSendKeepEditing:
      // The body may take the command first (its spelling check on send).
      if (body != nullptr && body->DoCommandHere(command) != 0) return 1;
      (void)SendMessage(command);
      return 1;
    case kCmdHeaderPane:
      (void)ShowHeaderPane(headerPane == nullptr);
      return 1;
    case kCmdHistory: {
      // The history of this very item: who sent, read or (for an invitation) answered it.
      CItemPermissions history(appSession_, this, 1);
      (void)Reopen(&history);
      return 1;
    }
    case kCmdShowAttachments:
      attachmentsShown = !attachmentsShown;
      if (pane != nullptr) {
        pane->SetBoxActive(29, attachmentsShown ? 1 : 0);
        pane->SetBoxActive(kBoxAttachmentList, attachmentsShown ? 1 : 0);
        pane->InvalidateAll();
      }
      return 1;
    default:
      return CFormDoc::DoCommand(command);
  }
}

void CMsgDocument::DoCommandStatus() {
  CKLMenuBar* bar = gMenuBar;
  if (bar != nullptr && appSession_->GetState() == kSessionLoggedIn) {
    const uint8_t flags = objectInfo.info.flagsA;
    const bool unsent = (flags & 0x08) != 0 && (flags & 0x20) == 0;
    const bool calendar = formId == kFormIdCalendarEvent || formId == kFormIdCalendarTask;
    for (int32_t c : {169, 142, 669, 642}) (void)bar->EnableItem(c);
    if (unsent && !calendar) {
      (void)bar->EnableItem(kCmdSend);
      (void)bar->EnableItem(kCmdSendAndClose);
    }
    const uint16_t word = MessageFlags();
    (void)bar->CheckItem(kCmdPriorityFirst + ((word & kPriorityMask) >> kPriorityShift));
    (void)bar->CheckItem(kCmdSensitivityFirst + ((word & kSensitivityMask) >> kSensitivityShift));
    if (hasAttachmentList) (void)bar->EnableItem(kCmdShowAttachments);
    EnableReplyCommands(bar);
  }
  CFormDoc::DoCommandStatus();
}

void CMsgDocument::EnableReplyCommands(CKLMenuBar* bar) {
  // The history, where the right allows it, of every message and calendar item (the
  // answers to an invitation are kept there).
  if (attributes & kAttrHistory) (void)bar->EnableItem(kCmdHistory);
  if (formId == kFormIdCalendarTask) return;
  if (objectType != 3 && objectType != 4 && objectType != 12) return;
  // Replies to all go from a message that no folder shows here, or from one whose folder
  // allows them.
  CServerObjWindow* folder = appSession_->FindObjectWindow(objectInfo.containerRef);
  if (folder == nullptr || folder == this || (folder->attributes & kAttrReplyAll) != 0) {
    for (int32_t c : {kCmdReply, kCmdReplyAllText, kCmdReplyAll, kCmdReplyConference}) (void)bar->EnableItem(c);
  }
  (void)bar->EnableItem(kCmdReplySender);
  (void)bar->EnableItem(kCmdReplyAuthor);
  if (appSession_->Privileges() & kPrivForward) (void)bar->EnableItem(kCmdForward);
}

int32_t CMsgDocument::WriteViews(CTextSink* sink) {
  const int32_t result = CFormDoc::WriteViews(sink);
  if (result != 0 || body == nullptr) return result;
  const std::string text = body->Text();
  if (text.empty()) return 0;
  if (const int32_t added = sink->AddText(text.data(), static_cast<int32_t>(text.size())); added != 0) return added;
  return sink->EndLine();
}

void CMsgDocument::StartReply(int32_t kind, int32_t all) {
  if (!SessionConnected()) return;
  std::string quote;
  if (body != nullptr) {
    const std::string text = body->Text();
    int32_t start = 0, end = 0;
    body->GetSelection(&start, &end);
    start = std::clamp<int32_t>(start, 0, static_cast<int32_t>(text.size()));
    end = std::clamp<int32_t>(end, start, static_cast<int32_t>(text.size()));
    quote = all == 0 && end > start ? text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)) : text;
  }
  (void)StartQuotedReply(appSession(), static_cast<int16_t>(objectId), -1, kind, quote.empty() ? nullptr : &quote,
                         SenderName());
}

int32_t CMsgDocument::StartForward() {
  if (!SessionConnected()) return kSrvErrNotLoggedIn;
  CommitEdit(0);
  return ::StartForward(appSession(), static_cast<int16_t>(objectId), -1, SenderName());
}

std::string CMsgDocument::SenderName() {
  unsigned char name[256] = {};
  if (pane == nullptr) return {};
  if (CBox* from = pane->GetBoxPtr(kBoxFrom, 0); from != nullptr && pane->GetBoxPString(from, name, 255))
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
  return {};
}

void CMsgDocument::DropEmptyRecipientRows() {
  CGroup* to = pane != nullptr ? pane->GetBoxByID(kBoxNameList) : nullptr;
  if (to == nullptr) return;
  for (int32_t i = to->CountChildren() - 1; i >= 0; --i) {
    CBox* row = to->ChildAt(i);
    if (row == nullptr) continue;
    unsigned char name[256] = {};
    (void)pane->GetBoxPString(row, name, 255);
    if (name[0] == 0) (void)pane->RemoveRow(kBoxNameList, i);
  }
}

void CMsgDocument::OfferRecipientRow() {
  if (pane == nullptr || !Editable()) return;
  CGroup* to = pane->GetBoxByID(kBoxNameList);
  if (to == nullptr) return;
  const int32_t rows = to->CountChildren();
  static const unsigned char kEmpty[1] = {0};
  CBox* row = pane->AddRowPString(kBoxNameList, rows, kEmpty);
  if (row == nullptr) return;
  pane->BecomeTarget();
  pane->SetCurrentBox(row, 0);
  pane->RevealBox(row);
  pane->EditCurrentBox(0);
  pane->InvalidateAll();
}

void CMsgDocument::SetQuote(const std::string& text, const std::string& author) {
  quoteWaiting_ = true;
  quoteText_ = text;
  quoteAuthor_ = author;
}

void CMsgDocument::WriteQuote() {
  quoteWaiting_ = false;
  if (body == nullptr) return;
  // "^1 writes:" with the author (list 142 item 5), the text, then a line end (item 6): the
  // quote leads the body, the caret after it.
  unsigned char heading[256] = {}, end[256] = {};
  if (KLGetIndString(heading, kQuoteStrings, 5) == 0) heading[0] = 0;
  if (KLGetIndString(end, kQuoteStrings, 6) == 0) end[0] = 0;
  std::string lead(reinterpret_cast<const char*>(heading + 1), heading[0]);
  if (const size_t at = lead.find("^1"); at != std::string::npos) lead.replace(at, 2, quoteAuthor_);
  // The body keeps carriage returns as its line ends.
  auto lines = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    return out;
  };
  // A forward's text is the server's copy of the body: only the heading goes above it. A
  // reply's quote ends its last line, so that the line end after it leaves an empty line
  // between the quote and the answer.
  std::string quote = lines(quoteText_);
  if (!quote.empty() && quote.back() != '\r') quote.push_back('\r');
  const std::string after = quote.empty() ? std::string() : lines(std::string(reinterpret_cast<const char*>(end + 1), end[0]));
  // The forwarded copy is the sender's own text: it is set apart as a reply's quote is.
  const bool forwarded = quote.empty() && body->receivedBytes > 0;
  (void)body->InsertQuoteAtStart(lines(lead), quote, after, forwarded);
  quoteText_.clear();
  quoteAuthor_.clear();
}
