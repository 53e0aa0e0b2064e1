/*
 * Opens a URL item for viewing and editing over two parallel requests: the document asks for the
 * item's information, while a reader opens the item itself for its address and rights. Replies can
 * come in either order, so the document keeps an early address or read-only notice until the form
 * is ready for it. The form then splits a qvp address into boxes and rebuilds the address when a
 * part is edited, writing back through the reader. Document and reader point at each other, and
 * whichever goes first clears the other's pointer.
 */
#include "client/app/urlinfo.h"

#include <cstring>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/qvpurl.h"
#include "client/graphics/datatypes.h"
#include "client/objects/box.h"
#include "client/objects/commander.h"
#include "client/graphics/transfer.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {

constexpr uint16_t kOpenNoReuse = 4;  // the reader's own opening of the item
constexpr int32_t kCmdSave = 5;
constexpr size_t kFormUserMax = 15;
constexpr size_t kFormPasswordMax = 12;
// The parts the form takes apart and puts together: site 31, user 15, password 12.
const QVPURLLimits kFormLimits{31, 255, 255, kFormUserMax, kFormPasswordMax, 255, kQVPURLMax};

}  // namespace

// ---- The reader ----

CURLItemReader::CURLItemReader(CAppSession* session, CURLInfoDoc* document, int16_t folderId, uint16_t index)
    : CURLRequest(session), document_(document) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPOpenRequest::kContainer, static_cast<uint16_t>(folderId));
  (void)QVPSet16(record, QVPOpenRequest::kIndex, index);
  record[QVPOpenRequest::kOpenFlags] = kOpenNoReuse;
  SendItemOpenRequest(record);
}

CURLItemReader::~CURLItemReader() {
  // Without this the document would keep a dangling reader_ and the form would save through it.
  if (document_ != nullptr) document_->ReaderGone();
  document_ = nullptr;
}

void CURLItemReader::OnReply(int32_t code, uint8_t* reply) {
  // A refused open ends only the reader. Its destructor clears the document's pointer, after which
  // the form skips writing the address.
  if (code == kQVPOpenListItem && QVPRec16(reply, QVPReply::kResult) != 0) {
    KLConsolePrintf("URL item open refused: %d\n", static_cast<int>(QVPRec16(reply, QVPReply::kResult)));
    ScheduleDelete();
    return;
  }
  CServerObjWindow::OnReply(code, reply);
}

void CURLItemReader::SetFieldData(int32_t fieldId, int32_t, uint8_t* data, int32_t length, int32_t) {
  if (document_ == nullptr) return;
  // The rights are checked for each field that arrives, before the filter on the address field, so
  // an item without an address still locks the form.
  if ((attributes & kAttrEditable) == 0) document_->ReaderReadOnly();
  // The data starts with a two-byte type word; the text follows at data + 2, and `length` is used
  // as the size of that text alone.
  if (fieldId != kFieldURL || data == nullptr || length < 0 || QVPGetHost16(data, 0) != kFieldURLType) return;
  document_->ReaderURL(URLFieldText(data + 2, length));
}

KLErr CURLItemReader::SaveURL(const std::string& address) {
  const std::string stored = StorableURL(address);
  // StorableURL returns an empty string for an address that is too long, so an empty result from a
  // non-empty address is an error. An address that was empty to begin with is valid and is stored
  // as a single NUL.
  if (stored.empty() && !address.empty()) return KLErr(kErrNoURL);
  return UpdateField(kFieldURL, 0, stored.c_str(), static_cast<int32_t>(stored.size()) + 1, kFieldURLType);
}

void CURLItemReader::Release() {
  // Cleared first, so that the reader's later destructor does not call back into a document that
  // no longer exists.
  document_ = nullptr;
  ScheduleDelete();
}

// ---- The document ----

CURLInfoDoc::CURLInfoDoc(CAppSession* session) : CFormDoc(session) {}

CURLInfoDoc::~CURLInfoDoc() {
  if (reader_ != nullptr) reader_->Release();
  reader_ = nullptr;
}

int32_t CURLInfoDoc::OpenInfo(int16_t folderId, uint16_t index) {
  // The reader's request goes out before the one for the information, which is why ReaderURL and
  // ReaderReadOnly must cope with a form that does not exist yet.
  reader_ = new (std::nothrow) CURLItemReader(appSession_, this, folderId, index);
  if (reader_ == nullptr) return kErrNoURL;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(folderId));
  (void)QVPSet16(record, 2, index);
  SendAwaitedRequest(kQVPItemInfo, record, kQVPUnsolicitedOpen, 0);
  return 0;
}

int32_t CURLInfoDoc::IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) {
  // The form id is overwritten in the reply itself, before the base class reads it to choose the
  // form.
  if (code == kQVPUnsolicitedOpen || code == kQVPOpenObject) (void)QVPSet16(reply, QVPOpenReply::kFormId, kFormURLItem);
  const int32_t result = CFormDoc::IFormDoc(code, reply, opener);
  // The item's own rights may have arrived first: they hold over the form's.
  if (result == 0 && readOnly_) {
    // The flag is reset before the call because ReaderReadOnly sets it again if there is still no
    // pane.
    readOnly_ = false;
    ReaderReadOnly();
  }
  return result;
}

void CURLInfoDoc::HandleFormData(uint8_t* record) {
  CFormDoc::HandleFormData(record);
  if (QVPRec16(record, QVPObjectData::kDataType) != kDataEOF || complete_) return;
  // Must be set before ReaderURL is called below, which would otherwise just put the address back
  // on hold.
  complete_ = true;
  if (havePending_) {
    havePending_ = false;
    ReaderURL(pendingURL_);
    pendingURL_.clear();
  }
}

void CURLInfoDoc::ReaderURL(const std::string& address) {
  auto* form = static_cast<CURLInfoForm*>(pane);
  // The cast pane is used only once formId is known to be the URL form, the one id for which
  // MakeURLInfoForm makes a CURLInfoForm. Until then, or until the form data has ended, the
  // address is kept, a later one replacing an earlier one.
  if (!complete_ || form == nullptr || formId != kFormURLItem) {
    pendingURL_ = address;
    havePending_ = true;
    return;
  }
  form->SetURL(address);
  form->InvalidateAll();
}

void CURLInfoDoc::ReaderReadOnly() {
  if (pane == nullptr) {
    readOnly_ = true;  // applied when the form opens
    return;
  }
  // The reader calls this for each field of a read-only item; after the first time there is
  // nothing left to do or redraw.
  if ((attributes & kAttrEditable) == 0) return;
  attributes &= ~kAttrEditable;
  if (pane != nullptr) {
    pane->SetRefCon(0);
    pane->InvalidateAll();
  }
}

int32_t OpenURLInfo(CAppSession* session, int16_t folderId, uint16_t index) {
  auto* doc = new (std::nothrow) CURLInfoDoc(session);
  if (doc == nullptr) return kErrNoURL;
  const int32_t result = doc->OpenInfo(folderId, index);
  // On failure the document is handed to scheduled deletion here, so the caller has nothing to
  // free.
  if (result != 0) doc->ScheduleDelete();
  return result;
}

// ---- The form ----

CDirectoryForm* MakeURLInfoForm(CFormDoc* doc, int32_t formId) {
  return formId == kFormURLItem ? new CURLInfoForm(doc) : nullptr;
}

// Null when the document is of another class or its reader has already gone; callers must test the
// result.
CURLItemReader* CURLInfoForm::Reader() const {
  auto* doc = dynamic_cast<CURLInfoDoc*>(document);
  return doc != nullptr ? doc->reader() : nullptr;
}

std::string CURLInfoForm::BoxText(int32_t id) {
  CBox* box = GetBoxPtr(id, 0);
  if (box == nullptr) return {};
  std::string text(kQVPURLMax + 1, '\0');
  // `length` goes in as the room available and comes back as the size of the data. The text is
  // then cut at its first NUL, and a missing or unreadable box reads as empty.
  int32_t length = static_cast<int32_t>(kQVPURLMax);
  if (!GetBoxData(box, text.data(), &length) || length < 0) return {};
  text.resize(static_cast<size_t>(length));
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void CURLInfoForm::PutText(int32_t id, const std::string& text) {
  if (CBox* box = GetBoxPtr(id, 0)) (void)SetBoxData(box, text.data(), static_cast<int32_t>(text.size()));
}

int32_t CURLInfoForm::URLKind() {
  int32_t kind = 0;
  CBox* group = GetBoxPtr(kBoxURLKind, 0);
  // A missing group, or a value that is none of the three buttons, counts as an Internet address,
  // the kind for which Rebuild does nothing.
  if (group == nullptr || !GetBoxLong(group, &kind)) return kRadioInternetURL;
  return kind == kRadioPublicURL || kind == kRadioPrivateURL ? kind : kRadioInternetURL;
}

void CURLInfoForm::SetURL(const std::string& address, bool parse) {
  // Both boxes get the address without its password. Rebuild passes `parse` as false, so the part
  // boxes the user is editing are not refilled.
  const std::string shown = StorableURL(address);
  PutText(kFieldURL, shown);
  PutText(kBoxURLText, shown);
  if (parse) ParseIntoBoxes();
}

void CURLInfoForm::ParseIntoBoxes() {
  QVPURLParts parts;
  const std::string text = BoxText(kBoxURLText);
  const bool qvp = ParseQVPURL(text, &parts, kFormLimits) == QVPURLResult::kParsed;
  // An address that does not parse as qvp selects 1502, a qvp address without a user 1503, and any
  // other qvp address 1504.
  const int32_t kind = !qvp ? kRadioInternetURL : parts.noUser ? kRadioPublicURL : kRadioPrivateURL;
  const bool changed = kind != URLKind();
  if (changed) {
    if (CBox* group = GetBoxPtr(kBoxURLKind, 0)) (void)SetBoxLong(group, kind);
  }
  // For any other address the part boxes keep their old contents; EnableBoxes makes them inactive.
  if (qvp) {
    storedURL_ = text;
    PutText(kBoxSiteName, parts.site);
    if (CBox* number = GetBoxPtr(kBoxSiteId, 0)) (void)SetBoxLong(number, parts.number);
    PutText(kBoxURLPath, parts.path);
    PutText(kBoxURLUser, parts.user);
    // An address without a user leaves the remembered name alone, so switching back to the private
    // kind can restore it.
    if (!parts.user.empty()) rememberedUser_ = parts.user;
  }
  InvalidateAll();
  if (changed) EnableBoxes();
}

// Kind 1502 turns both groups off, 1503 turns on the site group alone, and 1504 turns on both.
void CURLInfoForm::EnableBoxes() {
  const int32_t kind = URLKind();
  const int32_t site = kind != kRadioInternetURL ? 1 : 0;
  const int32_t user = kind == kRadioPrivateURL ? 1 : 0;
  for (int32_t id : {1505, 1506, 1507, int32_t{kBoxSiteName}, int32_t{kBoxSiteId}, int32_t{kBoxURLPath}}) SetBoxActive(id, site);
  for (int32_t id : {1508, 1509, int32_t{kBoxURLUser}, int32_t{kBoxURLPassword}}) SetBoxActive(id, user);
  InvalidateAll();
}

void CURLInfoForm::ChooseKind(int32_t kind) {
  const std::string text = BoxText(kBoxURLText);
  const bool qvp = IsQVPURL(text);
  if (qvp) {
    storedURL_ = text;
    if (kind == kRadioPublicURL) {
      // User and password are saved before Rebuild drops them from the address, ready for a return
      // to the private kind.
      rememberedUser_ = BoxText(kBoxURLUser).substr(0, kFormUserMax);
      rememberedPassword_ = BoxText(kBoxURLPassword).substr(0, kFormPasswordMax);
    }
  }
  if (kind == kRadioInternetURL) {
    // The qvp address was kept in storedURL_ above, so replacing the text here loses nothing.
    if (qvp) PutText(kBoxURLText, "http://");
    EnableBoxes();
    return;
  }
  if (kind == kRadioPublicURL && qvp) {
    Rebuild(kRadioPublicURL);
  } else {
    if (!qvp) PutText(kBoxURLText, storedURL_.empty() ? std::string("qvp://") : storedURL_);
    // The user box must be filled before Rebuild, which reads the user from it when the private
    // kind is chosen.
    PutText(kBoxURLUser, rememberedUser_);
    PutText(kBoxURLPassword, rememberedPassword_);
    Rebuild(kind);
  }
  EnableBoxes();
}

// Parses the address now in box 1500, replaces the one part that `changedBox` names, and composes
// the address again. `changedBox` may also be a radio button's id, when the kind itself changed.
void CURLInfoForm::Rebuild(int32_t changedBox) {
  // rebuilding_ stops a nested call, should filling the boxes in SetURL lead back here.
  if (URLKind() == kRadioInternetURL || rebuilding_) return;
  const bool publicChosen = changedBox == kRadioPublicURL;
  QVPURLParts parts;
  if (ParseQVPURL(BoxText(kBoxURLText), &parts, kFormLimits) != QVPURLResult::kParsed) return;
  // Choosing a kind counts as a change even if the parts turn out the same; an edited part must
  // differ from the parsed one.
  bool changed = changedBox == kRadioPublicURL || changedBox == kRadioPrivateURL;
  auto take = [&](int32_t id, std::string* part, size_t max) {
    if (changedBox != id) return;
    // The text is cut to the part's limit before it is compared: a site of 35 characters becomes
    // 31, and if those match the present site nothing is written.
    std::string value = BoxText(id).substr(0, max);
    if (value != *part) {
      *part = value;
      changed = true;
    }
  };
  take(kBoxSiteName, &parts.site, 31);
  take(kBoxURLPath, &parts.path, kQVPURLMax);
  take(kBoxURLUser, &parts.user, kFormUserMax);
  if (changedBox == kBoxSiteId) {
    int32_t number = 0;
    if (CBox* box = GetBoxPtr(kBoxSiteId, 0)) (void)GetBoxLong(box, &number);
    if (number != parts.number) {
      parts.number = number;
      changed = true;
    }
  }
  // Emptying the user box turns the address into one without a user; typing a name turns it back.
  if (changedBox == kBoxURLUser) parts.noUser = parts.user.empty();
  if (changedBox == kRadioPrivateURL) {
    parts.user = BoxText(kBoxURLUser).substr(0, kFormUserMax);
    parts.noUser = false;
  }
  if (changedBox == kBoxURLPassword) changed = true;  // kept in the form only
  if (publicChosen) {
    parts.user.clear();
    parts.noUser = true;
    parts.emptyUser = false;
  }
  // The item is read by others: the address it keeps holds no password.
  parts.password.clear();
  parts.emptyUser = false;
  if (!changed) return;
  const std::string address = MakeQVPURL(parts);
  // If the parts cannot be composed, boxes and item keep the previous address.
  if (address.empty()) return;
  rebuilding_ = true;
  SetURL(address, false);
  rebuilding_ = false;
  // An edited part is written to the item at once, without waiting for the save command.
  if (CURLItemReader* reader = Reader()) (void)reader->SaveURL(address);
  if (document != nullptr) document->windowFlags |= kWindowFlagUnsaved;
}

int32_t CURLInfoForm::OnBoxAction(CBox* box) {
  int32_t id = 0, subIndex = 0;
  if (box != nullptr && box->parentBox != nullptr) FormBoxIdAndSubIndex(box, &id, &subIndex);
  switch (id) {
    case kBoxURLText: {
      const std::string text = BoxText(kBoxURLText);
      // The hidden field takes the address without its password, while box 1500 keeps what was
      // typed. The item itself is written on the save command, where SaveURL removes the password
      // again.
      PutText(kFieldURL, StorableURL(text));
      ParseIntoBoxes();
      if (document != nullptr) document->windowFlags |= kWindowFlagUnsaved;
      return 1;
    }
    case kBoxURLKind:
    case kRadioInternetURL:
    case kRadioPublicURL:
    case kRadioPrivateURL:
      // The kind is read from the group, so it does not matter which of these ids reported the
      // action.
      ChooseKind(URLKind());
      return 1;
    case kBoxSiteName:
    case kBoxSiteId:
    case kBoxURLPath:
    case kBoxURLUser:
    case kBoxURLPassword:
      Rebuild(id);
      return 1;
    default:
      return CDirectoryForm::OnBoxAction(box);
  }
}

int32_t CURLInfoForm::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (data == nullptr) return 0;
  // With no output buffer, GetData is used just to learn whether the entry has a URL.
  auto offersURL = [data](int32_t i) { return data->GetData(i, nullptr, dtURL) == 0; };
  if (phase == 0) {
    urlDragged_ = false;
    for (int32_t i = 0; i < data->GetCount() && !urlDragged_; ++i) urlDragged_ = offersURL(i);
    if (urlDragged_ && document != nullptr && document->Editable()) ShowPaneDropHighlight(true);
  }
  if (!urlDragged_ || document == nullptr || !document->Editable())
    return CDirectoryForm::DragAction(phase, flags, x, y, data);
  // Phases 0 and 1 accept the drag. Any later phase ends it by removing the highlight and clearing
  // the flag, and only phase 3 goes on to take the data.
  if (phase == 0 || phase == 1) return 1;
  ShowPaneDropHighlight(false);
  urlDragged_ = false;
  if (phase != 3) return 0;
  bool taken = false;
  for (int32_t i = 0; i < data->GetCount(); ++i) {
    std::vector<uint8_t> url;
    if (data->GetData(i, &url, dtURL) != 0) continue;
    while (!url.empty() && url.back() == 0) url.pop_back();
    // The size is tested after trailing NULs are removed, so 1023 characters plus a NUL still
    // pass.
    if (url.size() > kQVPURLMax) {
      KLConsolePrintf("A dropped URL of %d bytes is refused\n", static_cast<int>(url.size()));
      continue;
    }
    // Each accepted entry overwrites the one before it, so with several URLs the last one stays.
    SetURL(std::string(url.begin(), url.end()));
    std::vector<uint8_t> name;
    if (data->GetData(i, &name, dtURLName) == 0) {
      while (!name.empty() && name.back() == 0) name.pop_back();
      PutText(kBoxItemName, std::string(name.begin(), name.end()));
    }
    taken = true;
  }
  if (!taken) return 0;
  EnableBoxes();
  InvalidateAll();
  (void)PostObjectCommand(this, kCmdSave, 0);
  return 1;
}

int32_t CURLInfoForm::DoCommand(int32_t command) {
  if (command != kCmdSave) return CDirectoryForm::DoCommand(command);
  (void)CommitEdit();
  // Read after CommitEdit, so that an edit still in progress is included.
  const std::string address = BoxText(kBoxURLText);
  // With no reader the address is skipped, but the name below is still sent.
  if (CURLItemReader* reader = Reader()) {
    const KLErr saved = reader->SaveURL(address);
    if (!saved.ok() && document != nullptr) document->ReportError(0, saved.code(), nullptr);
  }
  if (document != nullptr) {
    // A counted string: byte 0 is the length and the text starts at byte 1, which is why 255
    // characters fit.
    unsigned char name[256] = {};
    if (CBox* box = GetBoxPtr(kBoxItemName, 0)) (void)GetBoxPString(box, name, 255);
    (void)document->UpdateField(kBoxItemName, 0, name + 1, name[0], 0);
  }
  return 1;
}
