// The message body: receiving the body's text and styling, sending edits and styling back,
// the activity reports and the signature.
#include "client/app/msgbody.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/embedded.h"
#include "client/app/itemcommands.h"
#include "client/app/msgdoc.h"
#include "client/app/newmsgdoc.h"
#include "client/app/qvpurl.h"
#include "client/app/urlcreator.h"
#include "client/app/urlitems.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/listwin/itemdrag.h"
#include "client/text/bodyobjects.h"
#include "client/text/docimage.h"
#include "client/text/docparcel.h"
#include "client/objects/globalprefs.h"
#include "client/text/bodystore.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// Ticks count 0 .. 0x0FFFFFFF and then start again.
constexpr uint32_t kTickMask = 0x0FFFFFFF;
uint32_t TicksSince(uint32_t then) { return (KLTickCount() - then) & kTickMask; }

// The owner's window flag that keeps the body read-only.
constexpr uint32_t kWindowFlagBodyReadOnly = 0x4;
// The most one request 11 of an old server deletes.
constexpr int32_t kOldDeleteMax = 32767;
// The server keeps part 32's length in 16 bits.
constexpr size_t kMaxStyleBlock = 0xFFFF;
// The insertion's style argument for an explicit signature.
constexpr int32_t kSignatureStyle = 15;
// The message document's send commands: send, send and close, send and keep editing.
constexpr int32_t kCmdSend = 152, kCmdSendAndClose = 369, kCmdSendKeepEditing = 155;
constexpr int32_t kCmdAddToAddressBook = 275, kCmdAddToBookmarks = 276;

}  // namespace

// The body reads the user's preferences as the session fetched them from the server (the
// editing and spelling options among them); a session without them leaves the program's.
CBody::CBody(CMsgDocument* o)
    : CTextPane(o != nullptr && o->appSession() != nullptr ? o->appSession()->sessionPrefs : nullptr),
      owner(o),
      timer_(new (std::nothrow) CBodyTimer(this)) {
  flushTick_ = KLTickCount();
}

void CBodyTimer::Reset() {
  SetDueTick(KLTickCount() + kBodyTimerTicks);
  fired_ = false;
}

uint32_t CBodyTimer::Run() {
  if (!fired_) {
    fired_ = true;
    body_->TimedAction();
  }
  return kBodyTimerTicks;
}

namespace {
constexpr int kCursorWaiting = 4;
constexpr int kCursorPlainArrow = 137;
}  // namespace

void CBody::TimedAction() {
  if (owner == nullptr || modified_ == 0) return;
  const int previous = KLCurrentCursorNumber();
  (void)KLSetCursor(kCursorWaiting);
  (void)SendBody();
  (void)KLSetCursor(previous != 0 ? previous : kCursorPlainArrow);
}

CBody::~CBody() {
  DropEmbedded();
  for (const CDocImage* image : uploaded_) {
    auto* held = const_cast<CDocImage*>(image);
    if (held->AddRef(-1) < 1) {
      held->Release();
      CPropertyRoot::Dispose(held);
    }
  }
}

void CBody::Bind(CMsgDocument* o) {
  owner = o;
  if (owner == nullptr) return;
  serverCodePage = owner->wireCodePage != 0 ? static_cast<uint16_t>(owner->wireCodePage) : kCodePageMacRoman;
  serverVersion = owner->ServerVersion();
  if (OwnerForbidsEditing()) editable_ = 0;
}

bool CBody::OwnerForbidsEditing() const {
  return owner != nullptr && (owner->windowFlags & kWindowFlagBodyReadOnly) != 0;
}

bool CBody::SessionConnected() const {
  return owner != nullptr && owner->appSession() != nullptr && owner->appSession()->GetLink() != nullptr;
}

void CBody::SetRefCon(int32_t value) {
  editable_ = value != 0 && !OwnerForbidsEditing() ? 1 : 0;
  CTextPane::SetRefCon(value);
}

// ---- Receiving ----

void CBody::ReceiveData(const uint8_t* record) {
  if (record == nullptr) return;
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  const int32_t length = std::min<int32_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  const uint8_t* bytes = record + QVPObjectData::kBytes;
  if (kind == kPartBodyText) {
    receivedBytes += length;
    TakeText(bytes, length);
    if (TicksSince(flushTick_) > kBodyFlushTicks) {
      flushTick_ = KLTickCount();
      PutText(false);
    }
    return;
  }
  if (kind != kPartStyled32 && kind != kPartStyled42) return;
  std::vector<uint8_t>& part = kind == kPartStyled42 ? styled42_ : styled32_;
  try {
    part.insert(part.end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    KLConsolePrintf("CBody::cannot create handle\n");
    return;
  }
  styledPresent_ = true;
  // The styling is read over the text, which comes after it: it is laid over at the end.
  if (kind == kPartStyled42) part42Present_ = true;
}

void CBody::TakeText(const uint8_t* bytes, int32_t length) {
  if (owner == nullptr || length <= 0) return;
  std::string chunk;
  if (leadByte_ != 0) chunk.push_back(static_cast<char>(leadByte_));
  leadByte_ = 0;
  chunk.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  const auto from = static_cast<uint16_t>(owner->wireCodePage != 0 ? owner->wireCodePage : serverCodePage);
  const auto to = static_cast<uint16_t>(owner->hostCodePage != 0 ? owner->hostCodePage : KLGetCodePage());
  // A lead byte at the very end waits for the byte that completes its character.
  if (KLIsMultiByteCodePage(from)) {
    size_t i = 0;
    while (i < chunk.size()) {
      if (i + 1 < chunk.size() && KLIsDoubleByteAt(&chunk[i], from) != 0) {
        i += 2;
      } else if (i + 1 == chunk.size()) {
        const char probe[3] = {chunk[i], 'A', 0};
        if (KLIsDoubleByteAt(probe, from) != 0) {
          leadByte_ = static_cast<uint8_t>(chunk[i]);
          chunk.pop_back();
        }
        break;
      } else {
        ++i;
      }
    }
  }
  if (chunk.empty()) return;
  const auto n = static_cast<uint16_t>(std::min<size_t>(chunk.size(), 0xFFFF));
  std::string local(static_cast<size_t>(n) * 2 + 2, '\0');
  auto written = static_cast<uint16_t>(std::min<size_t>(local.size(), 0xFFFF));
  const uint16_t consumed = KLConvertText(chunk.data(), n, from, local.data(), &written, to, kConvertBytes);
  if (consumed + 1 == n && leadByte_ == 0) {
    leadByte_ = static_cast<uint8_t>(chunk[n - 1]);
    received_.append(local.data(), written);
  } else if (consumed != n || (written == 0 && n > 0)) {
    // A conversion that fails keeps the raw bytes.
    received_.append(chunk.data(), n);
  } else {
    received_.append(local.data(), written);
  }
}

void CBody::PutText(bool atEnd) {
  // While styling waits for the text, the text goes in whole at the end.
  if (received_.empty() || (styledPresent_ && !atEnd)) return;
  receiving_ = true;
  AppendText(static_cast<int32_t>(received_.size()), reinterpret_cast<const uint8_t*>(received_.data()));
  receiving_ = false;
  received_.clear();
  received_.shrink_to_fit();
  if (!atEnd) {
    Rewrap();
    InvalidateAll();
  }
}

bool CBody::ApplyStyling() {
  const auto from = static_cast<uint16_t>(owner != nullptr && owner->wireCodePage != 0 ? owner->wireCodePage
                                                                                        : serverCodePage);
  const auto to = static_cast<uint16_t>(owner != nullptr && owner->hostCodePage != 0 ? owner->hostCodePage
                                                                                       : KLGetCodePage());
  KLErr e = kNoErr;
  if (part42Present_) {
    e = LoadFlatBody(styled42_.data(), styled42_.size(), &Document(), from, to);
  } else if (styled32_.size() > 4 && (styled32_[2] << 8 | styled32_[3]) > 0) {
    // The combined form: the flat form follows the block (whose length the block's own
    // tables give) in the one field.
    const size_t prefix = BodyPrefixLength(styled32_.data(), styled32_.size());
    e = prefix > 0 && prefix < styled32_.size()
            ? LoadFlatBody(styled32_.data() + prefix, styled32_.size() - prefix, &Document(), from, to)
            : KLErr(kKLErrResNotFound);
  } else {
    e = LoadStyleBlock(styled32_.data(), styled32_.size(), &Document());
  }
  const bool ok = e.code() == 0;
  styledApplied_ = ok;
  if (!ok) {
    KLConsolePrintf("CBody: the body's styling was refused (%ld); its text is shown plain\n", int32_t(e.code()));
    styledPresent_ = part42Present_ = false;
  }
  styled32_.clear();
  styled32_.shrink_to_fit();
  styled42_.clear();
  styled42_.shrink_to_fit();
  if (ok) DropEffectiveStyles();
  return ok;
}

void CBody::EndOfData() {
  if (leadByte_ != 0) {
    received_.push_back(static_cast<char>(leadByte_));
    leadByte_ = 0;
  }
  PutText(true);
  if (styledPresent_) (void)ApplyStyling();
  Rewrap();
  History().ClearHistory();
  SetSelection(0, 0);
  modified_ = 0;
  InvalidateAll();
  if (hwnd != nullptr) UpdateWindow(hwnd);
  (void)LoadEmbedded();
}

// ---- Sending ----

int32_t CBody::SendBody() {
  if (owner == nullptr) return 0;
  // Typing not yet reported goes out as text before the styling that covers it.
  FlushTyping();
  FlushClear();
  if (modified_ == 0) return 0;
  int32_t sent = 0;
  std::vector<uint8_t> block;
  if (SaveStyleBlock(Document(), false, &block).code() == 0) {
    if (block.size() <= kMaxStyleBlock)
      sent += owner->SendData(block.data(), static_cast<int32_t>(block.size()), 0, kPartStyled32, 0, 0);
    else
      KLConsolePrintf("CBody: the styling of %ld bytes is more than the server keeps; not sent\n",
                      int32_t(block.size()));
  }
  if (serverVersion >= kServerVersionFlatBody) {
    std::vector<uint8_t> flat;
    const auto from = static_cast<uint16_t>(owner->hostCodePage != 0 ? owner->hostCodePage : KLGetCodePage());
    const auto to = static_cast<uint16_t>(owner->wireCodePage != 0 ? owner->wireCodePage : serverCodePage);
    if (SaveFlatBody(Document(), &flat, from, to, &uploaded_).code() == 0)
      sent += owner->SendData(flat.data(), static_cast<int32_t>(flat.size()), 0, kPartStyled42, 0, 0);
  }
  modified_ = 0;
  return sent;
}

int32_t CBody::DeleteRange(int32_t offset, int32_t length) {
  activityTick_ = KLTickCount();
  if (!SessionConnected() || length <= 0 || offset < 0) return 0;
  // The record is turned to wire order as it is sent: each request is written afresh.
  auto send = [&](uint32_t length32, uint16_t length16) {
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, QVPDeleteRequest::kObject, static_cast<uint16_t>(owner->objectId));
    (void)QVPSet16(record, QVPDeleteRequest::kDataType, kPartBodyText);
    (void)QVPSet32(record, QVPDeleteRequest::kOffset, static_cast<uint32_t>(offset));
    (void)QVPSet16(record, QVPDeleteRequest::kSubIndex, length16);
    (void)QVPSet32(record, QVPDeleteRequest::kLength, length32);
    return owner->SendRequest(kQVPDeleteFieldData, record, 0).code() == 0;
  };
  if (serverVersion >= kServerVersionLongDelete) return send(static_cast<uint32_t>(length), 0) ? 1 : 0;
  // Older servers take at most 32767 bytes a request, as a 16-bit length at byte 8; each
  // request deletes at the same offset.
  for (int32_t left = length; left > 0;) {
    const int32_t piece = std::min(left, kOldDeleteMax);
    if (!send(0, static_cast<uint16_t>(piece))) return 0;
    left -= piece;
  }
  return 1;
}

int32_t CBody::InsertRange(int32_t offset, const uint8_t* data, int32_t length) {
  activityTick_ = KLTickCount();
  if (!SessionConnected() || data == nullptr || length <= 0) return 0;
  return owner->SendData(data, length, offset, kPartBodyText, 0, 1);
}

void CBody::NoteActivity() {
  if (TicksSince(activityTick_) <= kBodyActivityTicks || !SessionConnected()) return;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(owner->objectId));
  if (owner->SendRequest(kQVPRaisePriority, record, 0).code() == 0) activityTick_ = KLTickCount();
}

int32_t CBody::TextInserted(int32_t offset, const uint8_t* text, int32_t length) {
  if (receiving_) return 1;
  if (owner != nullptr) owner->windowFlags |= kWindowFlagUnsaved;
  if (timer_ != nullptr) timer_->Reset();
  NoteActivity();
  (void)InsertRange(offset, text, length);
  return 1;
}

void CBody::TextDeleted(int32_t offset, int32_t length) {
  if (receiving_) return;
  if (owner != nullptr) owner->windowFlags |= kWindowFlagUnsaved;
  if (timer_ != nullptr) timer_->Reset();
  NoteActivity();
  (void)DeleteRange(offset, length);
}

int32_t CBody::DoKey(int32_t character, int32_t key) {
  NoteActivity();
  return CTextPane::DoKey(character, key);
}

int32_t CBody::InsertSignature(bool automatic) {
  if (owner == nullptr || owner->appSession() == nullptr || !editable_) return 0;
  CGlobalPrefs* prefs = owner->appSession()->sessionPrefs;
  if (prefs == nullptr) return 0;
  int32_t on = 0;
  if (automatic && (prefs->GetPropLong(kPrefSignatureOn, 0, &on) == 0 || on == 0)) return 0;
  const int32_t size = prefs->GetPropTextSize(kPrefSignatureText, 0);
  if (size <= 0) return 0;
  std::string text(static_cast<size_t>(size), '\0');
  int32_t n = size;
  if (prefs->GetPropText(kPrefSignatureText, 0, text.data(), &n) == 0 || n <= 0) return 0;
  text.resize(static_cast<size_t>(std::min(n, size)));
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  if (text.empty()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (automatic) {
    // Two empty lines, then the signature.
    static const uint8_t kTwoReturns[2] = {'\r', '\r'};
    (void)InsertStyledAt(0, bytes, static_cast<int32_t>(text.size()), nullptr, kUndoNone);
    (void)InsertStyledAt(0, kTwoReturns, 2, nullptr, kUndoNone);
    SetSelection(0, 0);
  } else {
    SetSelection(0, 0);
    (void)InsertStyledAt(0, bytes, static_cast<int32_t>(text.size()), nullptr, kSignatureStyle);
  }
  Rewrap();
  InvalidateAll();
  return 1;
}

int32_t CBody::InsertAtStart(const uint8_t* text, int32_t length) {
  if (text == nullptr || length <= 0 || !editable_) return 0;
  if (InsertStyledAt(0, text, length, nullptr, kUndoNone) == 0) return 0;
  SetSelection(length, length);
  Rewrap();
  InvalidateAll();
  return length;
}

int32_t CBody::InsertQuoteAtStart(const std::string& heading, const std::string& quote, const std::string& end,
                                  bool quoteRest) {
  const std::string all = heading + quote + end;
  const int32_t inserted = InsertAtStart(reinterpret_cast<const uint8_t*>(all.data()), static_cast<int32_t>(all.size()));
  if (inserted == 0) return 0;
  const auto headingEnd = static_cast<int32_t>(heading.size());
  const auto quoteEnd = quoteRest ? GetTextLength() : headingEnd + static_cast<int32_t>(quote.size());
  CBodyObject* none = nullptr;
  if (headingEnd > 0) {
    CTextStyle bold;
    bold.face_ = 0x01;  // bold
    Document().Styles().ApplyToRange(0, headingEnd, &bold, StyleChange{{0, kChangeFaceSet, 0, 0}}, &none, false);
  }
  if (quoteEnd > headingEnd) {
    CTextStyle quoted;
    quoted.attrs_ = kAttrQuoted;
    Document().Styles().ApplyToRange(headingEnd, quoteEnd, &quoted, StyleChange{{kChangeAttrsOr, 0, 0, 0}}, &none,
                                     false);
  }
  Rewrap();
  InvalidateAll();
  return inserted;
}

int32_t CBody::DoCommand(int32_t command) {
  switch (command) {
    case kCmdInsertSignature:
      (void)InsertSignature(false);
      return 1;
    case kCmdAddToAddressBook:
    case kCmdAddToBookmarks: {
      // The link at the selection is pasted into the message through the URL hook, which asks
      // which command runs: Add to Address Book makes a mail address an address card.
      const std::string link = SelectedLink();
      if (link.empty()) return CTextPane::DoCommand(command);
      command_ = command;
      (void)InsertURL(link.c_str());
      command_ = 0;
      return 1;
    }
    case kCmdSend:
    case kCmdSendAndClose:
    case kCmdSendKeepEditing:
      // Noted first: a check that finds nothing ends (and sends) before it answers.
      // A check that could not start (its error was shown) sends nothing: the next Send does.
      sendAfterCheck_ = command;
      if (AutoCheckSpelling() != 0) {
        if (GetState() == 0) sendAfterCheck_ = 0;
        return 1;
      }
      sendAfterCheck_ = 0;
      return CTextPane::DoCommand(command);
    default:
      return CTextPane::DoCommand(command);
  }
}

void CBody::CloseSpelling() {
  const int32_t send = automatic_ && Completed() ? sendAfterCheck_ : 0;
  automatic_ = false;
  sendAfterCheck_ = 0;
  CTextPane::CloseSpelling();
  // The text is checked now: the command goes its way through the body to the document.
  if (send != 0) (void)PostObjectCommand(this, send, 0);
}

// ---- What the text engine asks of the body's message ----

namespace {
constexpr int32_t kVersionObjectCopy = 5610;
constexpr int32_t kVersionURLItemOptions = 5350;
constexpr int32_t kVersionAddressCardFirst = 5335;
constexpr int32_t kCmdSaveMessage = 363;
constexpr uint8_t kKindAddressCard = 17;
constexpr int16_t kFormAddressCard = 105;
constexpr int16_t kIconAddressCard = 23023;

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix))) return false;
  return true;
}
}  // namespace

int32_t CBody::ServerLookupA() { return owner != nullptr ? owner->objectId : -1; }

int32_t CBody::ServerLookupB() { return owner != nullptr ? owner->objectInfo.index : -1; }

uint32_t CBody::ServerIdentity() {
  if (owner == nullptr || owner->appSession() == nullptr) return 0;
  return QVPRec32(owner->appSession()->LoginRecord(), kLoginServerIdentity);
}

int32_t CBody::ShowObject(CBodyObject* object, int32_t mode) {
  if (owner == nullptr || object == nullptr) return -1;
  // The object's name: a picture's image file name, else the object's own label.
  std::string name;
  if (object->GetClassID() == kClassBodyPicture) {
    if (CDocImage* image = static_cast<CBodyPicture*>(object)->GetImage()) name = image->FileName();
  }
  if (name.empty()) return -1;
  unsigned char pname[256] = {};
  pname[0] = static_cast<unsigned char>(std::min<size_t>(name.size(), 255));
  std::memcpy(pname + 1, name.data(), pname[0]);
  bool linked = false;
  int32_t value = 0;
  const int32_t row = owner->FindItemByName(pname, true, &linked, &value);
  if (row < 0) return -1;
  if (linked) {
    // A linked entry has no file of this message: it is taken out of the message.
    (void)owner->SendItemAction(row);
    return -1;
  }
  if (mode == 1) {
    if (!SessionConnected()) return -1;
    bool replace = false, ask = true;
    return DownloadItemFile(owner->appSession(), static_cast<int16_t>(owner->objectId), static_cast<int16_t>(row),
                            pname, &replace, &ask, false, 6);
  }
  // Into the body: the attachment's data are fetched, one download after the other.
  CDocImage* image = static_cast<CBodyPicture*>(object)->GetImage();
  if (image == nullptr || !image->Data().empty() || EmbeddedQueued(image) || !SessionConnected()) return -1;
  embeddedBytes += value;
  auto* download = new (std::nothrow) CAttachmentDownload(owner->appSession(), owner, image, value,
                                                          static_cast<int16_t>(owner->objectId), static_cast<int16_t>(row));
  if (download == nullptr) return -1;
  static_cast<CBodyPicture*>(object)->SetImageState(kImageDownloading);
  AddEmbedded(download);
  return 0;
}

// ---- Embedded objects ----

void CBody::AddEmbedded(CAttachmentDownload* download) {
  if (download == nullptr || embeddedBusy_) return;
  embedded_.push_back(download);
  NoteLoadingImage(1);
  if (embedded_.size() > 1) return;
  download->Request();
  if (owner == nullptr) return;
  if (CWin* w = owner->GetDocWindow()) w->SetBusy(1);
  // The pictures go into an editable message's body: the message has changed (it asks to be
  // saved when closed, and the body goes back with them).
  if (owner->Editable()) owner->windowFlags |= kWindowFlagUnsaved;
}

void CBody::RemoveEmbedded(CAttachmentDownload* download) {
  if (embeddedBusy_) return;
  const auto at = std::find(embedded_.begin(), embedded_.end(), download);
  if (at == embedded_.end()) return;
  const bool first = at == embedded_.begin();
  embedded_.erase(at);
  NoteLoadingImage(-1);
  if (!first) return;
  if (!embedded_.empty()) {
    embedded_.front()->Request();
  } else if (owner != nullptr) {
    if (CWin* w = owner->GetDocWindow()) {
      w->SetBusy(0);
      (void)w->SetStatusText(2, "");
    }
  }
}

void CBody::DropEmbedded() {
  embeddedBusy_ = true;
  for (CAttachmentDownload* download : embedded_) download->ScheduleDelete();
  NoteLoadingImage(-static_cast<int32_t>(embedded_.size()));
  embedded_.clear();
  embeddedBusy_ = false;
}

bool CBody::EmbeddedQueued(const CDocImage* image) const {
  return std::any_of(embedded_.begin(), embedded_.end(),
                     [image](const CAttachmentDownload* d) { return d->image() == image; });
}

void CBody::EmbeddedChanged(CDocImage* image) {
  // The picture's runs take the image's size now that it has a bitmap.
  for (CStyleRun* run = Document().Styles().FirstRun(); run != nullptr; run = run->Next()) {
    if (run->object_ == nullptr || run->object_->GetClassID() != kClassBodyPicture) continue;
    auto* picture = static_cast<CBodyPicture*>(run->object_);
    if (picture->GetImage() != image) continue;
    picture->imageState_ = static_cast<uint32_t>(image->GetLoadState());
    if (image->Bitmap() != nullptr) picture->width_ = picture->height_ = -1;
  }
  Rewrap();
  InvalidateAll();
}

int32_t CBody::LoadEmbedded() {
  if (owner == nullptr) return 0;
  // Pictures named without data: an image waits for the attachment of that name.
  for (CStyleRun* run = Document().Styles().FirstRun(); run != nullptr; run = run->Next()) {
    if (run->object_ == nullptr || run->object_->GetClassID() != kClassBodyPicture) continue;
    auto* picture = static_cast<CBodyPicture*>(run->object_);
    if (picture->GetImage() != nullptr || picture->fileName_.empty()) continue;
    auto* image = new CDocImage;
    if (picture->width_ > 0 && picture->height_ > 0) image->width_ = picture->width_, image->height_ = picture->height_;
    image->dataType_ = static_cast<int32_t>(picture->dataType_);
    (void)image->SetImageFileName(picture->fileName_.data(), static_cast<int32_t>(picture->fileName_.size()));
    (void)image->SetLoadState(kImageDownloading);
    picture->SetImage(image);
    Document().AddImage(image);
  }
  int32_t asked = 0;
  for (CStyleRun* run = Document().Styles().FirstRun(); run != nullptr; run = run->Next()) {
    if (run->object_ == nullptr || run->object_->GetClassID() != kClassBodyPicture) continue;
    CDocImage* image = static_cast<CBodyPicture*>(run->object_)->GetImage();
    if (image == nullptr || !image->Data().empty() || image->FileName().empty()) continue;
    if (ShowObject(run->object_, 0) == 0) ++asked;
  }
  return asked;
}

void CBody::EmbeddedUploadFailed(const std::string& name) {
  for (auto at = uploaded_.begin(); at != uploaded_.end(); ++at) {
    auto* image = const_cast<CDocImage*>(*at);
    if (image->FileName() != name) continue;
    uploaded_.erase(at);
    if (image->AddRef(-1) < 1) {
      image->Release();
      CPropertyRoot::Dispose(image);
    }
    SetStateFlag();
    return;
  }
}

bool CBody::ShowsImage(const CDocImage* image) {
  for (CStyleRun* run = Document().Styles().FirstRun(); run != nullptr; run = run->Next())
    if (run->object_ != nullptr && run->object_->GetClassID() == kClassBodyPicture &&
        static_cast<CBodyPicture*>(run->object_)->GetImage() == image)
      return true;
  return false;
}

int32_t CBody::UploadEmbedded() {
  if (owner == nullptr) return 0;
  // A picture sent before and deleted from the body since: its attachment leaves the message.
  for (auto at = uploaded_.begin(); at != uploaded_.end();) {
    auto* image = const_cast<CDocImage*>(*at);
    if (ShowsImage(image)) {
      ++at;
      continue;
    }
    (void)CEmbeddedAttachment(owner, image).RemoveFromMessage();
    at = uploaded_.erase(at);
    if (image->AddRef(-1) < 1) {
      image->Release();
      CPropertyRoot::Dispose(image);
    }
  }
  int32_t started = 0;
  for (CDocImage* image : std::vector<CDocImage*>(Document().Images())) {
    if (image->Data().empty()) continue;
    if (std::find(uploaded_.begin(), uploaded_.end(), image) != uploaded_.end()) continue;
    // Only pictures the body shows (the image list may keep one whose run was deleted).
    if (!ShowsImage(image)) continue;
    // A picture that came with the message is its attachment already.
    unsigned char pname[256] = {};
    const std::string& known = image->FileName();
    pname[0] = static_cast<unsigned char>(std::min<size_t>(known.size(), 255));
    std::memcpy(pname + 1, known.data(), pname[0]);
    if (!known.empty() && owner->FindItemByName(pname, true, nullptr, nullptr) >= 0) {
      image->AddRef(1);
      uploaded_.push_back(image);
      continue;
    }
    CEmbeddedAttachment attachment(owner, image);
    if (attachment.Upload() != 0) continue;
    image->AddRef(1);
    uploaded_.push_back(image);
    ++started;
  }
  // The body names the pictures sent now: its styling goes again.
  if (started > 0) SetStateFlag();
  return started;
}

int32_t CBody::RequestImageData(uint32_t /*objectRef*/, int32_t /*item*/, uint32_t server, int32_t /*size*/) {
  if (server == 0 || server != ServerIdentity()) return 0;
  int32_t asked = 0;
  for (CStyleRun* run = Document().Styles().FirstRun(); run != nullptr; run = run->Next()) {
    if (run->object_ == nullptr || run->object_->GetClassID() != kClassBodyPicture) continue;
    CDocImage* image = static_cast<CBodyPicture*>(run->object_)->GetImage();
    if (image == nullptr || !image->Data().empty() || image->Bitmap() != nullptr) continue;
    if (ShowObject(run->object_, 0) >= 0) ++asked;
  }
  return asked;
}

bool CBody::OpenLinkAddress(const char* address) {
  if (address == nullptr || owner == nullptr || !IsQVPURL(address)) return false;
  int32_t e = 0;
  if (!OpenOnOwnServer(owner->appSession(), address, &e)) return false;
  if (e != 0) owner->ReportError(0, e, nullptr);
  return true;
}

int32_t CBody::CopyServerObject(int16_t objectId, int16_t value) {
  if (owner == nullptr || serverVersion < kVersionObjectCopy || !SessionConnected()) return -1;
  CAppSession* session = owner->appSession();
  if (session->FindObjectWindow(objectId) == nullptr) return -1;
  uint8_t record[kQVPRecordSize] = {};
  // The object, -1, the message, -1, three zeros, 7, two zeros, the value and -1.
  (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, 2, 0xFFFF);
  (void)QVPSet16(record, 4, static_cast<uint16_t>(owner->objectId));
  (void)QVPSet16(record, 6, 0xFFFF);
  (void)QVPSet16(record, 14, 7);
  (void)QVPSet16(record, 20, static_cast<uint16_t>(value));
  (void)QVPSet16(record, 22, 0xFFFF);
  return session->SendEvent(kQVPCopyItem, record, 0).code();
}

bool CBody::InsertURL(const char* url) {
  if (url == nullptr || url[0] == 0 || owner == nullptr) return false;
  if (command_ == kCmdAddToAddressBook && StartsWithNoCase(url, "mailto:")) {
    InsertMailto(url);
    return true;
  }
  // A received message takes nothing: a paste there is refused by the text pane anyway.
  if (!editable_ && command_ == 0) return false;
  const bool old = serverVersion < kVersionURLItemOptions;
  if (old) (void)owner->DoCommand(kCmdSaveMessage);
  const size_t n = std::strlen(url);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy == nullptr) return true;
  std::memcpy(copy, url, n + 1);
  char* title = nullptr;
  const int16_t icon = StartsWithNoCase(url, "qvp://") ? kIconQVPURL : kIconOtherURL;
  // The two option words name where the URL item goes, as they do for the address card of
  // InsertMailto: the user's bookmarks (special folder 16) on newer servers, else the mailbox.
  // Its Get Info form opens once it holds the address.
  (void)new (std::nothrow) CURLItemCreator(owner->appSession(), &copy, &title, icon, 0, 0, true,
                                           static_cast<int16_t>(old ? 0 : 1), static_cast<int16_t>(old ? -1 : 16));
  delete[] copy;
  return true;
}

void CBody::InsertMailto(const char* url) {
  if (url == nullptr || owner == nullptr) return;
  if (serverVersion < kVersionAddressCardFirst) (void)owner->DoCommand(kCmdSaveMessage);
  auto* card = new (std::nothrow) CMailtoFormDoc(owner->appSession(), url, nullptr);
  if (card == nullptr) return;
  const bool newer = serverVersion >= kVersionURLItemOptions;
  card->SendObjectRequest(kKindAddressCard, 0, kFormAddressCard, nullptr, kIconAddressCard, nullptr, nullptr,
                          static_cast<int16_t>(newer ? 1 : 0), static_cast<int16_t>(newer ? 7 : -1));
}

int32_t CBody::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (data == nullptr || owner == nullptr || !editable_) return CTextPane::DragAction(phase, flags, x, y, data);
  std::vector<uint8_t> bytes;
  const bool url = data->GetData(0, nullptr, dtURL) == 0;
  const std::vector<MLItem> items = DraggedItems(data);
  if (!url && items.empty()) return CTextPane::DragAction(phase, flags, x, y, data);
  if (phase != 3) return kDragCopy;
  if (url && data->GetData(0, &bytes, dtURL) == 0) {
    std::string text(bytes.begin(), bytes.end());
    text.resize(std::strlen(text.c_str()));
    InsertURL(text.c_str());
    return kDragCopy;
  }
  // Only items dragged out of a folder window of this message's own session are copied: a
  // record's folder number means nothing to another connection, where it may name some other
  // open object.
  auto* from = dynamic_cast<CServerObjWindow*>(ItemDragSource());
  if (from == nullptr || from->appSession() != owner->appSession()) return kDragNone;
  int32_t copied = 0;
  for (const MLItem& item : items)
    if (item.containerRef == from->objectId && CopyServerObject(item.containerRef, item.index) == 0) ++copied;
  return copied > 0 ? kDragCopy : kDragNone;
}
