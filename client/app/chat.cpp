// The chat windows.
#include "client/app/chat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/app/appsession.h"
#include "client/app/chatinvite.h"
#include "client/app/filexfr.h"
#include "client/app/objwindows.h"
#include "client/app/msgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/objectsregister.h"
#include "client/app/openrequest.h"
#include "client/forms/form.h"
#include "client/text/textpane.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kStrListChatSuffixes = 139;  // 1 ": ", 2 " has joined the chat.", 3 " has left the chat."
constexpr int32_t kStrListInvite = 134;        // item 9 "Invite"
constexpr uint16_t kLoginFlagChatSounds = 0x80;
constexpr int32_t kChatFrameAttrs = 0x20;
constexpr int32_t kChatView = 129 + 1000;
constexpr int32_t kInviteQueryValue = 23;  // the chat's data type the picked names go to
constexpr uint32_t kAttrChatAsked = 0x20;
// Chat event data (kind 22): the event at 8, the participant's row at 10, the message's
// length at 12 and the message from 13; a participant (kind 23): the name from 8.
constexpr int32_t kEventAt = 8, kRowAt = 10, kLengthAt = 12, kMessageAt = 13, kNameAt = 8;
constexpr uint16_t kKindChatEvent = 22, kKindChatName = 23, kKindChatData = 6;
constexpr int32_t kInviteRequest = 34;
constexpr int32_t kChatControlRequest = 58;
constexpr uint16_t kChatDataField = 6;
// Counted string like the others: the first byte is the length 1, so AddLine inserts from the
// second byte.
const unsigned char kCR[] = "\x01\r";

bool LoginSoundsOn(CAppSession* s) {
  return s->LoginRecord() != nullptr && (QVPRec16(s->LoginRecord(), kLoginFlagWord) & kLoginFlagChatSounds) != 0;
}

// Request 34: the list's object id, the user's row in it, 4 zero bytes.
KLErr SendInvite(CServerObjWindow* window, int32_t listObjectId, int32_t entryIndex) {
  // Zero-filled up front, so the bytes behind the two set fields go out as zeros without being
  // written one by one.
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPSelectItemRequest::kList, static_cast<uint16_t>(listObjectId));
  (void)QVPSet16(record, QVPSelectItemRequest::kIndex, static_cast<uint16_t>(entryIndex));
  return window->CQVSendReply::SendRequest(kInviteRequest, record, 0);
}

// A string of list `list`, item `item`, as a KLStr255.
void ListString(unsigned char* out, int32_t list, int32_t item) {
  out[0] = 0;
  (void)KLGetIndString(out, list, item);
}

}  // namespace

// ---- The client's own chat ----

CChat::CChat(CAppSession* session) : CServerObjWindow(session) {}

// The frame window goes with the object (the base's destructor closes it): a chat deleted
// with its session leaves no window behind. Only the views that point back here are let go.
CChat::~CChat() {
  if (chatForm != nullptr) chatForm->chat = nullptr;
  chatForm = nullptr;
  transcript = nullptr;
}

// Lets go of the views while the chat object itself lives on. The form's back pointer must be
// cleared before the base does its part. Afterwards Send, AddLine, Participant and ShowInputLine
// find null pointers and return without doing anything.
void CChat::ClearViews() {
  if (chatForm != nullptr) chatForm->chat = nullptr;
  chatForm = nullptr;
  transcript = nullptr;
  CServerObjWindow::ClearViews();
}

// Builds the window once the open reply is in: the form is loaded first because its size decides
// the frame's size, then come the frame, the form pane, the transcript and the split bar. A
// nonzero answer of the base ends it at once, and a code that is not an open answers 0 with no
// window made.
int32_t CChat::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  if (const int32_t base = CServerObjWindow::OnOpenReply(code, reply, source); base != 0) return base;
  if (code != kQVPOpenObject && code != kQVPOpenListItem && code != kQVPOpenListItem2 && code != 60) return 0;
  unsigned char title[256] = {};
  (void)GetMLItemPString(&objectInfo, kMLFieldSubject, title);
  // The subject is the title; the name stands in when the subject is empty.
  if (title[0] == 0) (void)GetMLItemPString(&objectInfo, kMLFieldName, title);
  auto* form = new CChatFormPane;
  if (form == nullptr) return kErrOutOfMemoryClass;
  // The form is typed in and clicked: its root takes input, so the input line and the
  // buttons the template opens for input do.
  form->SetRefCon(1);
  // The window takes the form's size, and room for the transcript below it.
  if (form->IByResource(KLFourCC("QVft"), kChatForm, 1, 0) != kNoErr) {
    CPropertyRoot::Dispose(form);
    return kErrOutOfMemoryClass;
  }
  RECT bounds{};
  form->GetRootBounds(&bounds);
  const int32_t formHeight = bounds.bottom - bounds.top;
  // The frame is at least 360 wide and leaves 200 under the form. A form of 300 by 120 gives the
  // frame 60, 60, 420, 380.
  RECT frame{60, 60, 60 + std::max<int32_t>(bounds.right - bounds.left, 360), 60 + formHeight + 200};
  const KLErr opened = OpenFrame(kChatFrameAttrs, &frame, gApplication, kChatView, nullptr, title, 0, 0, 0);
  RECT area{};
  CWin* host = opened.ok() ? PaneHost(&area) : nullptr;
  // The form has no parent window yet, so it is disposed here by hand. An opened frame without a
  // pane host counts as a memory failure; otherwise the frame's own error code goes back.
  if (host == nullptr) {
    CPropertyRoot::Dispose(form);
    return opened.ok() ? kErrOutOfMemoryClass : opened.code();
  }
  if (frameWindow != nullptr) (void)frameWindow->SetIconFromResource(ObjTypeToIconId(objectType));
  RECT formRect = area, barRect = area, textRect = area;
  // The three bands are stacked from the top and each is cut at the area's bottom. In an area 100
  // high with a form of 120, the form gets 0 to 100, and the bar and the transcript are left with
  // no height instead of a negative one.
  formRect.bottom = std::min<LONG>(area.top + formHeight, area.bottom);
  barRect.top = formRect.bottom;
  barRect.bottom = std::min<LONG>(barRect.top + kSplitBarWidth, area.bottom);
  textRect.top = barRect.bottom;
  // A band of the template's height without scroll bars, so the input line always shows.
  if (form->CreateWithAttrs(&formRect, kChatView + 1, kFrameChild, host, host, 0) != 0) {
    CPropertyRoot::Dispose(form);
    return kErrOutOfMemoryClass;
  }
  // The two pointers are a pair: the form reaches the chat through one, the chat its form through
  // the other. ClearViews and the destructor undo both together. From here on a later failure
  // leaves the form in place and does not dispose it.
  form->chat = this;
  chatForm = form;
  // The form keeps its height as the window is sized; the transcript takes the rest.
  form->SetSizing(0, 1);
  ShowWindow(form->hwnd, SW_SHOW);
  // Sounds as the login reply says; the participant list starts empty.
  if (CBox* sounds = form->GetBoxPtr(kChatSoundsBox, 0); sounds != nullptr)
    (void)form->SetBoxLong(sounds, LoginSoundsOn(appSession_) ? 1 : 0);
  // Takes away row 0 until the call answers nonzero, which clears whatever rows the template came
  // with.
  while (form->RemoveRow(kChatParticipantsBox, 0) == 0) {
  }
  auto* text = new CTextPane;
  if (text == nullptr || text->Create(kViewChatTranscript, host, textRect) != 0) {
    if (text != nullptr) CPropertyRoot::Dispose(text);
    return kErrOutOfMemoryClass;
  }
  text->editable_ = 0;
  text->SetSizing(0, 0);
  ShowWindow(text->hwnd, SW_SHOW);
  transcript = text;
  auto* bar = new CObjSplitBar(this);
  if (bar != nullptr && bar->Init(host, kViewChatSplitBar, barRect, form, text, 0) == 0) {
    // The bar is optional: when it cannot be made, the chat opens without it and the reply still
    // counts as handled.
    splitBar = bar;
  } else if (bar != nullptr) {
    CPropertyRoot::Dispose(bar);
  }
  hold = false;
  // The next arrival is shown without a sound; ChatLine clears the flag when it meets that first
  // event.
  skipJoinSound = true;
  int32_t on = 0;
  // The setting is read back from the box, so it agrees with what the user sees. If the box is
  // missing or cannot be read, soundsOn keeps the value it had.
  if (CBox* sounds = form->GetBoxPtr(kChatSoundsBox, 0); sounds != nullptr && form->GetBoxLong(sounds, &on) != 0)
    soundsOn = on != 0;
  ShowWindows();
  // What the user types goes to the input line.
  form->BecomeTarget();
  ShowInputLine();
  return 0;
}

// Puts one line at the end of the transcript: the name in bold, then the suffix, the text and a
// carriage return in plain. Name and suffix are counted strings, while the text is bare bytes with
// a separate length, 0 for none. Name "Ann", suffix ": " and text "hi" give "Ann: hi".
void CChat::AddLine(const unsigned char* name, const unsigned char* suffix, const uint8_t* text, int32_t length) {
  if (transcript == nullptr) return;
  // The length is tested before the new line goes in, so the transcript can stand above
  // kTranscriptMax until the next line arrives. The cut takes the oldest text and leaves nothing
  // to undo.
  if (transcript->GetTextLength() > kTranscriptMax)
    (void)transcript->DeleteRange(0, kTranscriptTrim, kUndoNone, true);
  const CharFormat bold{0, 1, 0, 0};
  const CharFormat plain{0, 0, 0, 0};
  (void)transcript->InsertTextAtEnd(name + 1, name[0], &bold, false, kUndoNone);
  (void)transcript->InsertTextAtEnd(suffix + 1, suffix[0], &plain, false, kUndoNone);
  if (length > 0) (void)transcript->InsertTextAtEnd(text, std::min(length, kChatLineMax), &plain, false, kUndoNone);
  (void)transcript->InsertTextAtEnd(kCR + 1, 1, &plain, true, kUndoNone);
  // While hold is set the line is still added, but the selection and the view stay where they are,
  // so a user reading further up is not pulled to the end.
  if (!hold) {
    const int32_t end = transcript->GetTextLength();
    transcript->SetSelection(end, end);
    transcript->RevealSelection();
  }
  transcript->InvalidateAll();
}

// Turns an event record into a transcript line. The name is copied out of the participant box
// first, because a departure removes that row further down and the line still has to show who
// left.
void CChat::ChatLine(const uint8_t* record) {
  const uint16_t event = QVPRec16(record, kEventAt);
  const int32_t row = QVPRec16(record, kRowAt);
  unsigned char name[256] = {};
  if (chatForm != nullptr) {
    if (CBox* box = chatForm->GetBoxPtr(kChatParticipantsBox, row); box != nullptr)
      (void)chatForm->GetBoxPString(box, name, 119);
  }
  // Picks the suffix string by event. An unknown event gives 0 and is dropped here, before it can
  // play a sound or touch the participant rows.
  const int32_t item = event == kChatEventMessage ? 1 : event == kChatEventJoined ? 2 : event == kChatEventLeft ? 3 : 0;
  if (item == 0) return;
  // A participant whose row has not come yet (the arrival comes before the list) is named by
  // the name the arrival or departure carries.
  if (name[0] == 0 && event != kChatEventMessage) {
    const int32_t n = std::min<int32_t>(record[kLengthAt], kQVPRecordSize - kMessageAt);
    name[0] = static_cast<unsigned char>(ConvertText(record + kMessageAt, n, appSession_->ServerCodePage(), name + 1,
                                                     kChatParticipantMax, static_cast<uint16_t>(KLGetCodePage())));
  }
  unsigned char suffix[256] = {};
  ListString(suffix, kStrListChatSuffixes, item);
  uint8_t converted[512] = {};
  // Stays 0 for arrivals and departures, so their lines hold just the name and the suffix; the
  // message bytes of those events serve as a name at most.
  int32_t length = 0;
  if (event == kChatEventMessage) {
    if (soundsOn) (void)appSession_->PlaySound(kSoundChatMessage);
    // The length byte says no more than the record holds.
    const int32_t n = std::min<int32_t>(record[kLengthAt], kQVPRecordSize - kMessageAt);
    length = ConvertText(record + kMessageAt, n, appSession_->ServerCodePage(), converted, kChatLineMax,
                         static_cast<uint16_t>(KLGetCodePage()));
  } else if (event == kChatEventJoined) {
    // The flag is used up by the first arrival whether sounds are on or not, so turning them on
    // later does not silence another arrival.
    if (skipJoinSound)
      skipJoinSound = false;
    else if (soundsOn)
      (void)appSession_->PlaySound(kSoundChatJoined);
  } else {
    if (soundsOn) (void)appSession_->PlaySound(kSoundChatLeft);
    if (chatForm != nullptr) (void)chatForm->RemoveRow(kChatParticipantsBox, row);
  }
  AddLine(name, suffix, converted, length);
}

// Adds a row for a participant. ChatLine uses the row number in an event as an index into this
// same box, so rows must be added in the order the records come and removed only when a departure
// says so.
void CChat::Participant(const uint8_t* record) {
  if (chatForm == nullptr) return;
  // The byte at 8 is the name's length and the name starts at 9, hence the extra 1 taken off. The
  // count is held to what the record can contain, whatever the length byte says.
  const int32_t n = std::min<int32_t>(record[kNameAt], kQVPRecordSize - kNameAt - 1);
  unsigned char name[256] = {};
  name[0] = static_cast<unsigned char>(ConvertText(record + kNameAt + 1, n, appSession_->ServerCodePage(), name + 1,
                                                   kChatParticipantMax, static_cast<uint16_t>(KLGetCodePage())));
  (void)chatForm->AddRowPString(kChatParticipantsBox, -1, name);
  chatForm->InvalidateAll();
}

void CChat::OnObjectData(uint8_t* record) {
  switch (QVPRec16(record, QVPObjectData::kDataType)) {
    case kKindChatEvent:
      ChatLine(record);
      return;
    case kKindChatName:
      Participant(record);
      return;
    default:
      CServerObjWindow::OnObjectData(record);
  }
}

// Sends the input line as a chat control request. The edit is committed first, since the box would
// otherwise not yet hold what was just typed. Nothing is added to the transcript here: lines are
// added by ChatLine from event records.
void CChat::Send() {
  if (chatForm == nullptr) return;
  (void)chatForm->CommitEdit();
  CBox* input = chatForm->GetBoxPtr(kChatInputBox, 0);
  if (input == nullptr) return;
  unsigned char text[256] = {};
  (void)chatForm->GetBoxPString(input, text, kChatSendMax);
  // An empty line sends no request and leaves the input as it is.
  if (text[0] == 0) return;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPChatControlRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPChatControlRequest::kControl, 0);
  // The text goes in behind its length byte. That byte takes the converted count and not text[0],
  // because the change of code page can alter the number of bytes.
  const int32_t n = ConvertText(text + 1, text[0], static_cast<uint16_t>(KLGetCodePage()),
                                record + QVPChatControlRequest::kText + 1, kChatSendMax, appSession_->ServerCodePage());
  record[QVPChatControlRequest::kText] = static_cast<uint8_t>(n);
  (void)CQVSendReply::SendRequest(kChatControlRequest, record, 0);
  (void)chatForm->SetBoxData(input, "", 0);
  chatForm->InvalidateAll();
  ShowInputLine();
}

// Makes the input box current and then opens it for editing; EditCurrentBox works on the current
// box, so the order matters. Send calls this again after clearing the box, so the next line can be
// typed without a click.
void CChat::ShowInputLine() {
  CBox* input = chatForm != nullptr ? chatForm->GetBoxPtr(kChatInputBox, 0) : nullptr;
  if (input == nullptr) return;
  chatForm->SetCurrentBox(input, 0);
  chatForm->EditCurrentBox(0);
}

int32_t CChat::DoCommand(int32_t command) {
  switch (command) {
    case kCmdChatSend:
      Send();
      return 1;
    case kCmdChatInvite: {
      unsigned char title[256] = {};
      // If the string cannot be loaded, the title stays empty and null is passed to the name query
      // instead.
      ListString(title, kStrListInvite, 9);
      int32_t focused = 0;
      // The query is told which box has the focus, or 0 when the form has no current box. The name
      // picked comes back through InviteFromList, which sends the invitation.
      if (chatForm != nullptr && chatForm->current != nullptr) focused = chatForm->current->ID;
      (void)appSession_->SendNameQuery(true, this, title[0] != 0 ? title : nullptr, static_cast<int16_t>(focused),
                                       kInviteQueryValue, 0);
      return 1;
    }
    default:
      return CServerObjWindow::DoCommand(command);
  }
}

// The base sets the menu up first, so that its pass cannot undo the send item enabled here.
void CChat::DoCommandStatus() {
  CServerObjWindow::DoCommandStatus();
  if (gMenuBar != nullptr) gMenuBar->EnableItem(kCmdChatSend);
}

void CChat::InviteFromList(const unsigned char*, int32_t listObjectId, int32_t entryIndex, int32_t, int32_t,
                           int32_t) {
  (void)SendInvite(this, listObjectId, entryIndex);
}

bool CChat::HasSession() { return appSession_ != nullptr && !appSession_->IsBeingDestroyed(); }

void CChat::OpenParticipant(int32_t row, const unsigned char* name) {
  (void)appSession_->OpenDocument(objectId, static_cast<int16_t>(row), name, false, 0);
}

void CChat::SetInputKeys(const uint8_t* keys, int32_t count) {
  // The host's key list: zero-terminated, kept for the program's life.
  static int32_t list[8] = {};
  // At most 7 keys are taken, so the closing zero always has a slot: a count of 9 fills slots 0 to
  // 6 and puts the zero in slot 7. The list is static and shared, so a call on one chat changes
  // the keys of every chat form that points to it.
  const int32_t n = std::min<int32_t>(count, 7);
  for (int32_t i = 0; i < n; ++i) list[i] = keys[i];
  list[n] = 0;
  if (chatForm != nullptr) chatForm->hostKeys = list;
}

std::string CChat::TranscriptText() const { return transcript != nullptr ? transcript->Text() : std::string(); }

// ---- The extension chat ----

CExtChat::CExtChat(CAppSession* session) : CExtensionWindow(session) {}

// Starts an extension instance in place of the form and transcript of CChat. The base reads the
// reply into objectInfo, from which the title is taken. Codes other than the three opens are
// answered as not handled.
int32_t CExtChat::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  if (code != kQVPOpenObject && code != kQVPOpenListItem && code != kQVPOpenListItem2) return kErrRequestNotHandled;
  (void)CServerObjWindow::OnOpenReply(code, reply, source);
  // The two list item replies carry an item record in front, so their fields lie that much further
  // in. The reference read here names the chat to the instance and later to the name query of
  // InviteChat.
  const uint8_t* shifted = code == kQVPOpenListItem || code == kQVPOpenListItem2 ? reply + QVPOpenReply::kItemRecord : reply;
  chatId = QVPRec16(shifted, QVPOpenReply::kClientRef);
  soundsAllowed = LoginSoundsOn(appSession_);
  skipJoinSound = true;
  unsigned char title[256] = {};
  (void)GetMLItemPString(&objectInfo, kMLFieldSubject, title);
  if (title[0] == 0) (void)GetMLItemPString(&objectInfo, kMLFieldName, title);
  return StartInstance(nullptr, 0, 0, title, kCXModeNewItem, 0, chatId);
}

// Passes chat records on to the extension, with handedOn counting up by one for each block sent.
// Without a host or a running instance, and for other kinds of data, the base takes the record.
void CExtChat::OnObjectData(uint8_t* record) {
  CXHost* host = CXHost::Get();
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  if (host == nullptr || instance == nullptr ||
      (kind != kKindChatEvent && kind != kKindChatName && kind != kKindChatData)) {
    CExtensionWindow::OnObjectData(record);
    return;
  }
  // The name goes out with its length byte in front, so the size is one more than the name: "Ann"
  // is sent as 4 bytes.
  if (kind == kKindChatName) {
    const int32_t n = std::min<int32_t>(record[kNameAt], kQVPRecordSize - kNameAt - 1);
    unsigned char name[256] = {};
    name[0] = static_cast<unsigned char>(ConvertText(record + kNameAt + 1, n, appSession_->ServerCodePage(),
                                                     name + 1, 255, static_cast<uint16_t>(KLGetCodePage())));
    (void)host->SendData(instance, kCXDataChatName, handedOn++, name, 1u + name[0], true);
    return;
  }
  CXChatEvent event{};
  if (kind == kKindChatEvent) {
    event.event = QVPRec16(record, kEventAt);
    event.row = QVPRec16(record, kRowAt);
    event.length = static_cast<uint16_t>(std::min<int32_t>(record[kLengthAt], kQVPRecordSize - kMessageAt));
    // Points into the record and is not a copy, so the record must stay in place while the host
    // handles the event. The bytes are handed on in the server's code page, where CChat converts
    // them.
    event.message = record + kMessageAt;
    if (event.event == kChatEventJoined) {
      if (skipJoinSound)
        skipJoinSound = false;
      else if (soundsAllowed)
        (void)appSession_->PlaySound(kSoundChatJoined);
    } else if (event.event == kChatEventLeft && soundsAllowed) {
      (void)appSession_->PlaySound(kSoundChatLeft);
    }
  } else {
    // Plain chat data is presented as event 3, with the record's index in place of a row. The top
    // bit of the length word is not part of the count: 0x8010 means 16 bytes, and the result is
    // then held to kMaxBytes.
    event.event = 3;
    event.row = QVPRec16(record, QVPObjectData::kIndex);
    event.length = static_cast<uint16_t>(std::min<int32_t>(QVPRec16(record, QVPObjectData::kLength) & 0x7FFF,
                                                           QVPObjectData::kMaxBytes));
    event.message = record + QVPObjectData::kBytes;
  }
  (void)host->SendData(instance, kCXDataChatEvent, handedOn++, &event, sizeof event, true);
}

void CExtChat::InviteFromList(const unsigned char*, int32_t listObjectId, int32_t entryIndex, int32_t, int32_t,
                              int32_t hasExtension) {
  // An entry marked as having no extension gets an error report, and no invitation is sent.
  if (hasExtension == 0) {
    ReportError(0, kErrNoChatPlugin, nullptr);
    return;
  }
  (void)SendInvite(this, listObjectId, entryIndex);
}

// Sends what the extension typed or produced, in one of two forms. It takes only chat control
// data, on a server new enough for extension chats and with a link; anything else is answered as
// not interpreted and nothing is sent.
CXResult CExtChat::SendData(uint16_t kind, const void* data, uint32_t length, uint32_t, uint32_t) {
  LCB* link = appSession_->GetLink();
  if (data == nullptr || kind != kChatControlRequest || appSession_->GetServerVersion() < kVersionExtensionChat ||
      link == nullptr)
    return kCXNotAllInterpreted;
  uint32_t flags = 0;
  // A link whose status cannot be read or that is not free to transmit is refused here, before the
  // first record is built.
  if (!LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusTxFree) == 0) return kCXNotAllInterpreted;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The component's own capability bit chooses the way: with it the data goes as field updates of
  // any length, without it as a single chat line.
  if (component != nullptr && (component->answer.capabilities & kCXCapChatAsData) != 0) {
    // The data as the chat's own field, in pieces the link takes.
    constexpr int32_t kHeader = QVPUpdateRequest::kBytes;
    // Bytes of data per record: the link's limit less the header, at least 1 and at most what a
    // record has left. The comparison comes before the subtraction because the numbers are
    // unsigned and would wrap. With a header of 12, a limit of 100 would give 88 and a limit of 10
    // would give 1.
    const uint32_t room = std::clamp<uint32_t>(LinkGetMaxData(link) > static_cast<uint32_t>(kHeader)
                                                   ? LinkGetMaxData(link) - kHeader
                                                   : 1,
                                               1, kQVPRecordSize - kHeader);
    // With room for 100, data of 250 bytes goes out as 100, 100 and 50. Each piece has its own
    // count and offset 0, and a length of 0 sends nothing.
    for (uint32_t at = 0; at < length;) {
      const uint32_t n = std::min(room, length - at);
      uint8_t record[kQVPRecordSize] = {};
      (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
      (void)QVPSet16(record, QVPUpdateRequest::kFieldId, kChatDataField);
      (void)QVPSet16(record, QVPUpdateRequest::kIndex, 0);
      (void)QVPSet32(record, QVPUpdateRequest::kOffset, 0);
      (void)QVPSet16(record, QVPUpdateRequest::kCount, static_cast<uint16_t>(n));
      std::memcpy(record + kHeader, bytes + at, n);
      if (!CQVSendReply::SendRequest(kQVPUpdateField, record, 0).ok()) break;
      at += n;
    }
    return kCXOk;
  }
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPChatControlRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPChatControlRequest::kControl, 0);
  // Longer data is cut to kChatSendMax, so the length byte and the copy agree. The bytes go out as
  // the extension gave them, without the conversion that CChat::Send makes.
  const uint32_t n = std::min<uint32_t>(length, kChatSendMax);
  record[QVPChatControlRequest::kText] = static_cast<uint8_t>(n);
  std::memcpy(record + QVPChatControlRequest::kText + 1, bytes, n);
  (void)CQVSendReply::SendRequest(kChatControlRequest, record, 0);
  return kCXOk;
}

// Marks the window as having asked, then opens the same name query as the invite command of CChat,
// but with no focused box and with the chat's own reference as the last argument.
CXResult CExtChat::InviteChat() {
  attributes |= kAttrChatAsked;
  unsigned char title[256] = {};
  ListString(title, kStrListInvite, 9);
  (void)appSession_->SendNameQuery(true, this, title[0] != 0 ? title : nullptr, 0, kInviteQueryValue,
                                   static_cast<int16_t>(chatId));
  return kCXOk;
}

CXResult CExtChat::OpenDirectory(uint16_t kind) {
  attributes |= kAttrChatAsked;
  return CExtensionWindow::OpenDirectory(kind);
}

// ---- Registration ----

namespace {

// Without memory these makers answer null instead of throwing, so the caller has to test the
// result. The record passed in is not used.
CServerObjWindow* MakeChat(CAppSession* session, const uint8_t*) { return new (std::nothrow) CChat(session); }
CServerObjWindow* MakeExtChat(CAppSession* session, const uint8_t*) { return new (std::nothrow) CExtChat(session); }

// The invitation accepted: an extension chat for the invitation object, opened with the type.
int32_t OpenExtChat(CAppSession* session, int16_t invitationId, int32_t entry) {
  auto* chat = new (std::nothrow) CExtChat(session);
  if (chat == nullptr) return kErrOutOfMemoryClass;
  // The window is made before its object is open; the reply to this request then reaches its
  // OnOpenReply, which starts the extension. The 0 returned says only that the request was handed
  // over.
  chat->SendOpenRequest(invitationId, 0, static_cast<int16_t>(entry));
  return 0;
}

}  // namespace

// Puts the two chat classes and the opener for accepted invitations into their registers. It has
// to run before a chat is opened, as these entries are how other code gets at the classes in this
// unit.
void RegisterChats() {
  SetObjectWindowMaker(ObjWindowClass::kChat, &MakeChat);
  SetObjectWindowMaker(ObjWindowClass::kExtChat, &MakeExtChat);
  SetExtChatOpener(&OpenExtChat);
}
