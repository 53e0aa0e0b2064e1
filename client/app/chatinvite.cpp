/*
 * Turns a chat invitation from the server into a form and, on acceptance, into an open chat.
 * IFormDoc takes the chat's entry from the open reply and refuses an unknown one; HandleFormData
 * later fills the two name boxes and keeps a copy of the chat's name; DoCommand then uses that
 * entry and that name to open the chat. Entry 0 goes through the session's OpenItem, the others
 * through the opener installed with SetExtChatOpener.
 */
#include "client/app/chatinvite.h"

#include <algorithm>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/objfactory.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kReplyEntryWord = 6;
constexpr int32_t kItemRecordWord40 = 40;
constexpr uint16_t kInviteWord40 = 150;
constexpr uint16_t kLoginFlagInviteSound = 0x80;
constexpr int32_t kSoundInvitation = 132;
constexpr int32_t kInviterText = QVPInviteInfoData::kInviterName;
constexpr int32_t kChatNameText = QVPInviteInfoData::kChatName;
constexpr int32_t kBoxChatName = 1000;
constexpr int32_t kBoxInviter = 5;
constexpr int32_t kChatKind = 14;
constexpr uint8_t kChatNameMax = 23;

ExtChatOpener gExtChatOpener = nullptr;

CServerObjWindow* MakeChatInvite(CAppSession* session, const uint8_t*) { return new (std::nothrow) CChatInviteDoc(session); }

}  // namespace

void SetExtChatOpener(ExtChatOpener opener) { gExtChatOpener = opener; }

void RegisterChatInvitations() { SetObjectWindowMaker(ObjWindowClass::kChatInvite, &MakeChatInvite); }

int32_t CChatInviteDoc::IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) {
  entry_ = static_cast<int16_t>(QVPRec16(reply, kReplyEntryWord));
  // Tested before the sound and the form, so a refused invitation is neither heard nor shown.
  if (!KnownChatEntry(entry_)) return -1;
  if (QVPRec16(appSession_->LoginRecord(), kLoginFlagWord) & kLoginFlagInviteSound)
    (void)appSession_->PlaySound(kSoundInvitation);
  (void)QVPSet16(reply, QVPOpenReply::kFormId, static_cast<uint16_t>(kFormChatInvite));
  const int32_t result = CFormDoc::IFormDoc(code, reply, opener);
  auto* item = reinterpret_cast<uint8_t*>(&objectInfo);
  uint16_t word = 0;
  std::memcpy(&word, item + kItemRecordWord40, sizeof word);
  // Only a zero word is replaced by 150; a value already there stays. This runs even if the base
  // failed, whose result is returned unchanged.
  if (word == 0) {
    word = kInviteWord40;
    std::memcpy(item + kItemRecordWord40, &word, sizeof word);
  }
  return result;
}

void CChatInviteDoc::HandleFormData(uint8_t* record) {
  // Without a pane there are no boxes to fill, so an invitation that comes that early goes to the
  // base as well.
  if (QVPRec16(record, QVPObjectData::kDataType) != kDataInviteInfo || pane == nullptr) {
    CFormDoc::HandleFormData(record);
    return;
  }
  // Converts one length-prefixed text of the record, puts it into a box if the form has that box,
  // and returns the converted text either way. For the chat name at byte 32, at most
  // kQVPRecordSize - 33 bytes are read.
  auto put = [&](int32_t at, int32_t boxId) {
    // The record's room, not a byte's: a text may not run past it.
    const int32_t n = std::min<int32_t>(record[at], kQVPRecordSize - at - 1);
    // The conversion may write 255 bytes, which is both what the leading length byte can express
    // and what this buffer holds after it.
    unsigned char text[256] = {};
    text[0] = static_cast<unsigned char>(ConvertText(record + at + 1, n, static_cast<uint16_t>(wireCodePage), text + 1,
                                                     255, static_cast<uint16_t>(hostCodePage)));
    if (CBox* box = pane->GetBoxPtr(boxId, 0)) (void)pane->SetBoxData(box, text + 1, text[0]);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  };
  const std::string name = put(kChatNameText, kBoxChatName);
  (void)put(kInviterText, kBoxInviter);
  // The box was given the whole name, but the copy for OpenItem is cut to its 24-byte field: of a
  // 30-character name the first 23 are kept. There is no closing zero; the first byte is the only
  // length.
  chatName_[0] = static_cast<unsigned char>(std::min<size_t>(name.size(), kChatNameMax));
  std::memcpy(chatName_ + 1, name.data(), chatName_[0]);
  pane->InvalidateAll();
}

int32_t CChatInviteDoc::DoCommand(int32_t command) {
  if (command != kCmdAcceptInvite) return CFormDoc::DoCommand(command);
  if (entry_ != 0) {
    if (gExtChatOpener != nullptr) {
      const int32_t e = gExtChatOpener(appSession_, objectId, entry_);
      if (e != 0) ReportError(0, e, nullptr);
    } else {
      KLConsolePrintf("The chat of extension %d waits for the extension host\n", static_cast<int>(entry_));
    }
  } else {
    const KLErr e = appSession_->OpenItem(objectId, 0, kChatKind, chatName_, 0);
    if (!e.ok()) ReportError(0, e.code(), nullptr);
  }
  // The invitation goes whether or not the chat opened: an error has been reported by now, and
  // accepting cannot be tried again from this form.
  ScheduleDelete();
  return 1;
}
