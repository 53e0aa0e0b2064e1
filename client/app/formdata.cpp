// Form data between a form document and the server: the object data the server streams
// (header, name lists, subject, field records, end of data), the field records applied to
// the form's boxes, and what goes back: one box's value, the form events and the whole form.
//
// Everything read from object data is checked against the block it came in: a name list's
// count, each entry's length and the subject must lie inside it, else the block is refused
// at the first entry that does not.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/forms/blobdata.h"
#include "client/forms/blobfield.h"
#include "client/forms/checkbox.h"
#include "client/forms/fixedlist.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/lists/slotarray.h"
#include "client/app/objwindows.h"
#include "client/app/voicepane.h"
#include "client/objects/propstream.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klstrlist.h"
#include "runtime/klmemory.h"
#include "protocol/qvp_errors.h"

namespace {

// Box ids of the standard boxes of message-like forms.
enum : int32_t {
  kBoxDate = 3,
  kBoxFrom = 5,
  kBoxSubject = 7,
  kBoxToLabel = 8,
  kBoxTo = 9,
  kBoxCcLabel = 10,
  kBoxCc = 11,
  kBoxBccLabel = 29,
  kBoxBcc = 30,
  // Boxes with ids from 1000 on are the form's own fields. OnBoxAction sends their values to the
  // server one at a time, while the lower ids have their own handling or none.
  kFirstFormField = 1000,
};

// Object data sub-types a form document sorts.
enum : uint16_t {
  kSubHeader = 3,
  kSubTo = 4,
  kSubCc = 5,
  kSubSubject = 9,
  kSubBcc = 14,
  kSubFields = 20,
  kSubEnd = 24,
  kSubFrom = 34,
  kSubItemRecord = 44,
};

// The value properties of boxes.
enum : int32_t {
  kPropText = 9,
  kPropText10 = 10,
  kPropValue = 11,
  kPropResourceId = 12,
  kPropPicture = 13,
  kPropPress = 14,
  kPropData = 28,
};
constexpr int32_t kPropType16 = kPropTypeShort;
constexpr int32_t kPropType32 = kPropTypeLong;

// The subject keeps at most this many bytes.
constexpr int32_t kSubjectMax = 81;
// A name entry of a name list: a 16-bit kind word, then a length-prefixed name.
constexpr int32_t kNameEntryHead = 3;
constexpr uint16_t kSubAttachment = 7;
constexpr int32_t kBoxAttachLabel = 12;
constexpr int32_t kBoxAttachments = 13;
// An item record (sub-type 44) is at most this long.
constexpr int32_t kItemRecordMax = 400;

// The record keeps its flags high byte first whatever the host's byte order, so the word is put
// together by hand: the bytes 04 00 give 0x400, the linked flag.
uint16_t ItemFlags(const uint8_t* item) {
  return static_cast<uint16_t>(item[kItemRecordFlags] << 8 | item[kItemRecordFlags + 1]);
}


// OnFormEvent indexes this table with the event's action number, so the entries must keep the
// order of the kFormEvent constants. The names serve the console line alone and do not go to the
// server.
const char* const kEventNames[] = {"KeyboardGotFocus", "MouseGotFocus",   "WindowGotFocus", "CodeGotFocus",
                                   "WindowLostFocus",  "SingleClick",     "DoubleClick",    "faKeystroke",
                                   "FormGotFocus",     "FormLostFocus",   "FormSingleClick", "FormDoubleClick"};

}  // namespace

// A box outside a group answers with its own id and sub-index 0. Inside a group the group decides
// both, so that rows sharing one field id can be told apart. `box` must not be null.
void FormBoxIdAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) {
  *id = box->ID;
  *subIndex = 0;
  CBox* parent = box->parentBox;
  if (parent != nullptr && parent->IsGroup()) static_cast<CGroup*>(parent)->GetIDAndSubIndex(box, id, subIndex);
}

// ---- The mapping tables ----

int32_t PropDataKindToFldType(int32_t propertyType) {
  switch (propertyType) {
    case kPropType16:
      return kFieldTypeShort;
    case kPropType32:
    case kPropTypeULong:
      return kFieldTypeLong;
    case kPropTypePString:
    case kPropTypeCString:
    case kPropTypeStringClass:
    case kPropTypeText:
      return kFieldTypeText;
    default:
      KLConsolePrintf("PropDataKindToFldType unhandled DataKind:%d\n", static_cast<int>(propertyType));
      return -1;
  }
}

// Chooses the kind word for a value sent to the server. Text, picture, press and raw properties
// fix the kind by themselves; for the value and resource id properties the data type decides. An
// unknown data type gives -1, which SendBoxDataToServer refuses for values it sends as bytes,
// while an unknown property gives its id plus 1000.
int32_t PropToFldType(int32_t propertyId, int32_t propertyType) {
  switch (propertyId) {
    case kPropText:
    case kPropText10:
      return kFieldTypeText;
    case kPropValue:
    case kPropResourceId:
      return PropDataKindToFldType(propertyType);
    case kPropPicture:
      return kFieldTypePicture;
    case kPropPress:
      return kFieldTypePress;
    case kPropData:
      return kFieldTypeRaw;
    default:
      KLConsolePrintf("PropToFldType: Validation default PropID\n");
      return propertyId + 1000;
  }
}

// ---- Object data ----

void CFormDoc::OnObjectData(uint8_t* record) {
  // The first kind is where the data starts again once a fetched template replaced the pane.
  if (firstDataType == 0) firstDataType = QVPRec16(record, QVPObjectData::kDataType);
  HandleFormData(record);
}

// Sorts one block by its sub-type. A block that comes while there is no pane, or while the object
// id is negative, is dropped without a message, since the cases below use the pane unchecked.
void CFormDoc::HandleFormData(uint8_t* record) {
  if (pane == nullptr || objectId < 0) return;
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  switch (sub) {
    case kSubHeader:
      ApplyHeader(record);
      return;
    case kSubTo:
      // The recipient boxes are switched on before the names are placed in them. An empty "To" may
      // be switched off again when the end of the data arrives.
      pane->SetBoxActive(kBoxTo, 1);
      ApplyNameList(record, kBoxTo);
      return;
    case kSubCc:
      pane->SetBoxActive(kBoxCcLabel, 1);
      pane->SetBoxActive(kBoxCc, 1);
      ApplyNameList(record, kBoxCc);
      return;
    case kSubBcc:
      pane->SetBoxActive(kBoxBccLabel, 1);
      pane->SetBoxActive(kBoxBcc, 1);
      ApplyNameList(record, kBoxBcc);
      return;
    case kSubFrom: {
      // The "From" list of a forward holds the senders it came through: the header's
      // creator, who wrote this message, stays its sender.
      unsigned char creator[256] = {};
      CBox* from = pane->GetBoxPtr(kBoxFrom, 0);
      if (from == nullptr || !pane->GetBoxPString(from, creator, 255) || creator[0] == 0)
        ApplyNameList(record, kBoxFrom);
      return;
    }
    case kSubSubject:
      ApplySubject(record);
      return;
    case kSubAttachment:
      ApplyAttachment(record);
      return;
    case kSubItemRecord:
      ApplyItemRecord(record);
      return;
    case kSubEnd: {
      // The bar is filled (1 of 1) at the first end of data only, so the test has to stand before
      // dataComplete is set below.
      if (!dataComplete) {
        if (CWin* w = GetDocWindow()) w->ShowProgress(1, 1);
      }
      progressDone = progressTotal;
      windowFlags &= ~kWindowFlag0;
      dataComplete = true;
      // A second "To" row proves that there are recipients, so the text is looked at only when the
      // list has no row 1. The "To" line then goes if row 0 is missing or empty.
      if (!Editable() && pane->GetBoxPtr(kBoxTo, 1) == nullptr) {
        // A read-only document without recipients shows no "To".
        CBox* to = pane->GetBoxPtr(kBoxTo, 0);
        unsigned char name[256] = {};
        if (to == nullptr || (pane->GetBoxPString(to, name, 255) && name[0] == 0)) {
          pane->SetBoxActive(kBoxTo, 0);
          pane->SetBoxActive(kBoxToLabel, 0);
        }
      }
      // The search form's stored fields are in: its "Look in:" line names the folder again.
      if (formId == kFormIdSearch) ShowSearchFolder();
      FillSetupFields();
      pane->OnDataComplete();
      // The base learns of the end last, when the flags, the search line and the pane are already
      // in their final state.
      CServerObjWindow::OnObjectData(record);
      return;
    }
    default: {
      // Field records (20 and the single records from 1000 on) reach ApplyFieldData
      // through the record stream; the pane is redrawn once per block.
      if (sub == kSubFields) progressDone += QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask;
      CServerObjWindow::OnObjectData(record);
      // Tested again because a field record in the block can have the pane built anew through
      // MakeFormPane, so the test at the top no longer holds here.
      if (pane != nullptr) {
        pane->AdjustScrollBars();
        pane->InvalidateAll();
      }
      // progressDone mixes units: the byte length of field blocks, 20 for a name and 50 for an
      // attachment row, so it is an estimate and not a byte count. Dividing both numbers by 16
      // keeps their ratio: 800 of 3200 is shown as 50 of 200.
      if (progressTotal > 0 && !dataComplete) {
        if (CWin* w = GetDocWindow()) w->ShowProgress(progressDone / 16, progressTotal / 16);
      }
      return;
    }
  }
}

// Hands the names of a list block to `take` one by one and returns -1 when all of them fit, else
// the index of the first entry that runs past the block. Names before that entry have been handed
// over by then: with a count of 3 and the third name cut off, `take` runs for 0 and 1 and the
// result is 2.
int32_t ForEachWireName(const uint8_t* record, const std::function<void(int32_t, uint16_t, const unsigned char*)>& take) {
  KLByteReader in(record + QVPObjectData::kLength, QVPObjectData::kMaxBytes + 2, kQVPHostOrder);
  // In a name list the masked length word counts entries, not bytes. The reader starts at this
  // word, which is why its size is the block's maximum plus 2.
  const int32_t count = in.U16() & QVPObjectData::kLengthMask;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t kind = in.U16();
    const uint8_t length = in.U8();
    // A length byte is at most 255, so together with its own place any name fits the 256-byte
    // buffer.
    unsigned char name[256] = {};
    name[0] = length;
    if (!in.Bytes(name + 1, length) || !in.ok()) return i;
    take(i, kind, name);
  }
  return -1;
}

// The block's index is the row of its first name, so a later block can carry a list on: index 10
// with three names fills rows 10 to 12. Names are converted from the server's code page, whereas
// the header's creator and the subject use wireCodePage.
void CFormDoc::ApplyNameList(const uint8_t* record, int32_t boxId) {
  const int32_t first = QVPRec16(record, QVPObjectData::kIndex);
  const int32_t cut = ForEachWireName(record, [&](int32_t i, uint16_t kind, const unsigned char* name) {
    unsigned char shown[256] = {};
    shown[0] = static_cast<unsigned char>(
        ConvertText(name + 1, name[0], static_cast<uint16_t>(appSession_->ServerCodePage()), shown + 1, 255,
                    static_cast<uint16_t>(hostCodePage)));
    const int32_t row = first + i;
    CBox* box = pane->GetBoxPtr(boxId, row);
    // A row that exists is overwritten in place, so a list sent again does not double its names.
    // Only a missing row is added, and a "From" row that cannot be added is passed over without a
    // message.
    if (box != nullptr) {
      (void)pane->SetBoxData(box, shown + 1, shown[0]);
    } else if ((box = pane->AddRowPString(boxId, row, shown)) == nullptr && boxId != kBoxFrom) {
      KLConsolePrintf("Name list %d takes no row %d\n", static_cast<int>(boxId), static_cast<int>(row));
    }
    // A name the object holds is resolved: names added later are placed after it on the
    // server, and it is not taken for one still being typed.
    if (box != nullptr && boxId != kBoxFrom && shown[0] != 0) pane->SetNameRowKind(box, kind, true);
    progressDone += 20;
  });
  // The names before the cut entry stay in their rows; the rest of the block is given up.
  if (cut >= 0)
    KLConsolePrintf("Name list %d: entry %d runs past its block\n", static_cast<int>(boxId), static_cast<int>(cut));
  pane->InvalidateAll();
}

void CFormDoc::ApplyHeader(const uint8_t* record) {
  // Kept as raw bytes because others read it later: ShowDate takes the date at offset 0 and
  // ShowHeaderInfo the flag word at offset 36.
  std::memcpy(itemHeader, record + QVPObjectData::kLength, sizeof itemHeader);
  // The creator follows the date and two counts: a kind word and a length-prefixed name.
  KLByteReader in(record + 16, QVPObjectData::kMaxBytes - 6, kQVPHostOrder);
  (void)in.U16();
  const uint8_t length = in.U8();
  unsigned char name[256] = {};
  // name[0] stays 0 for object type 5 and for a name that runs past the block, and "From" is then
  // set to an empty text. The conversion below reads and writes the same buffer.
  if (objectType != 5 && in.Bytes(name + 1, length)) {
    name[0] = static_cast<unsigned char>(ConvertText(name + 1, length, static_cast<uint16_t>(wireCodePage), name + 1,
                                                     255, static_cast<uint16_t>(hostCodePage)));
  }
  // A creator shown here is what makes a later "From" list be skipped in HandleFormData. If the
  // list came first, the header still overwrites its row 0.
  if (CBox* from = pane->GetBoxPtr(kBoxFrom, 0)) (void)pane->SetBoxData(from, name + 1, name[0]);
  ShowDate();
  ShowHeaderInfo();
}

void CFormDoc::ShowDate() {
  // The date is the header's first 32-bit word. Zero stands for no date and leaves the box as it
  // is, which also covers a call made before a header has arrived with one.
  const uint32_t date = QVPGetHost32(itemHeader, 0);
  if (date == 0 || pane == nullptr) return;
  unsigned char text[256] = {};
  (void)KLDateTimeString(date, 0, 0, text, 255);
  if (CBox* box = pane->GetBoxPtr(kBoxDate, 0)) (void)pane->SetBoxData(box, text + 1, text[0]);
}

void CFormDoc::ShowHeaderInfo() {
  if (pane == nullptr) return;
  constexpr int32_t kHeaderTexts = 151;  // "Unsent", "Urgent ", "Bulk ", "Registered: "
  constexpr int32_t kTypeNames = 250;    // item type + 1: the object type's name
  const bool unsent = UnsentMessage();
  pane->SetBoxActive(14, unsent ? 0 : 1);
  if (frameWindow != nullptr) frameWindow->SetToolbarId(ToolbarIdForForm(), 1);
  const uint16_t word = QVPGetHost16(itemHeader, 36);
  // Bits 5 to 7 of the word are the priority and bits 2 to 4 the value of box 34. With 0x002C the
  // priority is 1 and box 34 gets 3.
  const int32_t priority = (word >> 5) & 7;
  std::string line;
  unsigned char part[256] = {};
  // "Unsent" lacks the trailing blank that the priority strings carry, so one is added here.
  // Priority n takes string n + 1: an unsent message of priority 1 starts with "Unsent Urgent ".
  if (unsent && KLGetIndString(part, kHeaderTexts, 1)) line.append(reinterpret_cast<char*>(part + 1), part[0]).append(" ");
  if (priority != 0 && KLGetIndString(part, kHeaderTexts, priority + 1))
    line.append(reinterpret_cast<char*>(part + 1), part[0]);
  // For kind 3 the parent's title takes the place of the type's name. The names are fetched at
  // type + 1, because the string list counts from 1: type 0 takes string 1.
  if (objectInfo.info.kind == 3) {
    line.append(reinterpret_cast<const char*>(parentTitle + 1), parentTitle[0]);
  } else if (KLGetIndString(part, kTypeNames, objectType + 1)) {
    line.append(reinterpret_cast<char*>(part + 1), part[0]);
  }
  if (CBox* box = pane->GetBoxPtr(2, 0)) (void)pane->SetBoxData(box, line.data(), static_cast<int32_t>(line.size()));
  // Boxes 34 and 36 hold plain numbers. OnBoxAction turns them back into application commands, so
  // the values set here and the command ranges there belong together.
  if (CBox* box = pane->GetBoxPtr(34, 0)) (void)pane->SetBoxLong(box, (word >> 2) & 7);
  if (CBox* box = pane->GetBoxPtr(36, 0)) (void)pane->SetBoxLong(box, priority);
}

void CFormDoc::ApplySubject(const uint8_t* record) {
  const uint8_t* at = record + QVPObjectData::kLength;
  // The text starts with its own length byte where other blocks have a length word. From there the
  // block holds kMaxBytes + 2 bytes, and without the length byte kMaxBytes + 1 are left for text;
  // a larger length is cut to that.
  const int32_t length = std::min<int32_t>(at[0], QVPObjectData::kMaxBytes + 1);
  unsigned char subject[256] = {};
  subject[0] = static_cast<unsigned char>(ConvertText(at + 1, length, static_cast<uint16_t>(wireCodePage), subject + 1,
                                                      kSubjectMax, static_cast<uint16_t>(hostCodePage)));
  (void)SetMLItemPString(&objectInfo, kFieldSubject, subject + 1, subject[0]);
  if (CBox* box = pane->GetBoxPtr(kBoxSubject, 0)) (void)pane->SetBoxData(box, subject + 1, subject[0]);
  // An object of type 22 shows the subject in its box but keeps its title.
  if (objectType != 22) SetDocumentTitle(subject);
}

void CFormDoc::ApplyAttachment(const uint8_t* record) {
  if (itemList == nullptr) return;
  const int32_t item = QVPRec16(record, QVPObjectData::kIndex);
  const uint8_t* data = record + QVPObjectData::kLength;
  // Must be asked before SetSlot fills the slot, after which a new item could not be told from a
  // changed one.
  const bool known = itemList->GetSlotPtr(item) != nullptr;
  if (!itemList->SetSlot(item, data).ok()) return;
  // Linked entries and hidden ones are kept but not listed.
  if ((ItemFlags(data) & (kItemFlagLinked | kItemFlagHidden)) != 0) return;
  // The first voice attachment to arrive plays in a voice pane that holds no sound yet.
  if (voicePane != nullptr && voicePane->download == nullptr && voicePane->TotalTicks() == 0 &&
      IsVoiceAttachment(this, item))
    (void)voicePane->LoadVoiceAttachment(item, (StateFlags() & kWindowPlayVoiceAtOnce) != 0 ? 1 : 0);
  unsigned char name[256] = {};
  // The name's length byte is cut to the room left in the fixed-size record, so a wrong length
  // cannot make the conversion read beyond it.
  const uint8_t length = std::min<uint8_t>(data[kItemRecordName], kItemRecordBytes - kItemRecordName - 1);
  name[0] = static_cast<unsigned char>(ConvertText(data + kItemRecordName + 1, length, static_cast<uint16_t>(wireCodePage),
                                                   name + 1, 255, static_cast<uint16_t>(hostCodePage)));
  if (known) {
    // A changed item redraws its row.
    for (int32_t i = 0; CBox* row = pane->FindNthBox(kBoxAttachments, i); ++i) {
      // Rows are matched by the item number they carry, not by position, because linked and hidden
      // items have no row: with item 1 hidden, item 3 stands one row higher than its number
      // suggests. The start value of -1 matches no item when a row gives no number.
      int32_t number = -1;
      if (row->IsKindOf(kClassIdStringField) && row->GetLong(&number) && number == item) {
        (void)pane->SetBoxData(row, name + 1, name[0]);
        row->Redraw(7);
        return;
      }
    }
  }
  // A known item gets here too when no row carries its number, for example one that was hidden
  // until now; it is then listed like a new one.
  auto* row = new CMLItemBox;  // zero-filled; null when memory is short
  if (row == nullptr) return;
  row->items = itemList;
  // A toggle box: a click or the keyboard's focus selects it for View File and Save Attachment.
  row->Init(kBoxToggle, kBoxAttachments, PropRect{});
  row->itemNumber = item;
  (void)row->SetData(name + 1, name[0]);
  pane->SetBoxActive(kBoxAttachLabel, 1);
  pane->SetBoxActive(kBoxAttachments, 1);
  // Row -1 asks for a place at the end rather than a given row. On a null result the pane has not
  // taken the box, so it is disposed of here; once taken, it must not be.
  if (pane->AddRow(kBoxAttachments, -1, row) == nullptr) {
    CPropertyRoot::Dispose(row);
    return;
  }
  progressDone += 50;
  pane->InvalidateAll();
  // One that arrives later (an upload of this document's) is scrolled into view.
  if (dataComplete) RevealNewAttachment();
}

void CFormDoc::RevealNewAttachment() {
  if (pane != nullptr) pane->ScrollToAttachments();
}

// Returns false and leaves `out` untouched when the slot is empty. A hidden item is still
// reported, with `listed` false, while a linked one counts as listed although ApplyAttachment
// makes no row for it. The name is copied as the record holds it, without a code page conversion.
bool CFormDoc::ReadItemEntry(int32_t row, ItemEntry* out) {
  const uint8_t* record = itemList != nullptr ? itemList->GetSlotPtr(row) : nullptr;
  if (record == nullptr) return false;
  out->flags = ItemFlags(record);
  out->listed = (out->flags & kItemFlagHidden) == 0;
  const uint8_t n = std::min<uint8_t>(record[kItemRecordName], static_cast<uint8_t>(kItemRecordBytes - kItemRecordName - 1));
  out->name[0] = n;
  std::memcpy(out->name + 1, record + kItemRecordName + 1, n);
  out->value = ItemRecordSizeK(record);
  out->type = 6;
  return true;
}

void CFormDoc::InviteFromList(const unsigned char* name, int32_t listObjectId, int32_t entryIndex, int32_t mode,
                              int32_t entryKind, int32_t hasExtension) {
  if (pane != nullptr) pane->AddNamesAtFocus(name, listObjectId, entryIndex, mode, entryKind, hasExtension);
}

void CFormDoc::ItemRemoving(int32_t index) {
  if (pane != nullptr) pane->RenumberAttachmentRows(index);
}

// Keeps the rows in step with the item list when an item goes: its row is removed and higher item
// numbers drop by one. Removing item 2 from rows 1, 2, 3 leaves rows 1, 2, the second being the
// former item 3. Without this, a row would open or save its neighbour's file.
void CDirectoryForm::RenumberAttachmentRows(int32_t item) {
  bool removed = false;
  for (int32_t i = 0; CBox* row = GetBoxPtr(kBoxAttachments, i);) {
    int32_t number = -1;
    if (!row->IsKindOf(kClassIdStringField) || !row->GetLong(&number)) {
      ++i;
    } else if (number == item && !removed) {
      // `i` is not advanced here, because the next row moves up into this position and still has
      // to be renumbered. The flag limits the removal to one row.
      removed = true;
      (void)RemoveRow(kBoxAttachments, i);
    } else {
      if (number > item) (void)row->SetLong(number - 1);
      ++i;
    }
  }
  InvalidateAll();
}

void CFormDoc::ApplyItemRecord(const uint8_t* record) {
  const int32_t length =
      std::min<int32_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask, kItemRecordMax);
  // The record is read into a local item first, so a refused one leaves objectInfo, the title and
  // the path as they were.
  MLItem item;
  InitMLItem(&item);
  if (!MakeMLItemFromFormData(&item, record + QVPObjectData::kBytes, static_cast<size_t>(length),
                              static_cast<uint16_t>(wireCodePage), kMLItemCapacity, true, true)) {
    KLConsolePrintf("Item record of object %d refused\n", static_cast<int>(objectId));
    return;
  }
  objectInfo = item;
  unsigned char name[256] = {};
  (void)GetMLItemPString(&objectInfo, kFieldObjectName, name);
  if (CBox* box = pane->GetBoxPtr(kFieldObjectName, 0)) (void)pane->SetBoxData(box, name + 1, name[0]);
  SetDocumentTitle(nullptr);
  // The path keeps its folders and ends in the new name.
  std::string p = path();
  // "Desk/Work/Old" with the new name "New" becomes "Desk/Work/New"; a path without a slash is
  // replaced whole.
  const size_t slash = p.rfind('/');
  const std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
  SetPath((slash == std::string::npos ? n : p.substr(0, slash + 1) + n).c_str());
}

// ---- Field records ----

void CFormDoc::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) {
  (void)ApplyFieldData(fieldId, index, data, length, last);
}

// `data` is a 16-bit kind followed by `length` bytes. The length leaves the kind out, so a 32-bit
// value at offset 2 needs a length of 4, not 6. Kinds that act by themselves are taken first, then
// fields with a meaning of their own, and what is left goes to the box by kind. The result is
// nonzero only for a row index above the limit.
int32_t CFormDoc::ApplyFieldData(int32_t fieldId, int32_t index, const uint8_t* data, int32_t length, int32_t) {
  // Checked ahead of everything else, because further down a missing row is added at whatever
  // index the record names.
  if (index > kMaxFieldSubIndex) {
    ReportError(0, kErrTooManyRows, nullptr);
    return kErrTooManyRows;
  }
  if (pane == nullptr || data == nullptr || length < 0) return 0;
  uint16_t kind = QVPGetHost16(data, 0);
  const uint8_t* bytes = data + 2;
  // Kinds that act by themselves.
  switch (kind) {
    // A press travels from the client to the server (SendBoxDataToServer); one that comes in
    // changes nothing.
    case kFieldTypePress:
      return 0;
    case kFieldTypeRowCount: {
      if (length < 4) return 0;
      const auto value = static_cast<int32_t>(QVPGetHost32(data, 2));
      CBox* box = pane->FindNthBox(fieldId, 0);
      if (box != nullptr && box->IsKindOf(kClassIdFixedList) && value >= 0)
        static_cast<CFixedList*>(box)->SetRowCount(value);
      return 0;
    }
    case kFieldTypeAttrs: {
      if (length < 4) return 0;
      CBox* box = pane->GetBoxPtr(fieldId, index);
      if (box == nullptr) return 0;
      const uint32_t attrs = QVPGetHost32(data, 2);
      // The two changes need opposite orders. A box going inactive is redrawn before SetAttrs,
      // while it still counts as active; a box coming back gets its attributes first, then the
      // layout, then its drawing in the right place.
      const bool goesInactive = (attrs & kBoxInactive) != 0 && (box->Attrs & kBoxInactive) == 0;
      const bool goesActive = (attrs & kBoxInactive) == 0 && (box->Attrs & kBoxInactive) != 0;
      if (goesInactive) box->Redraw(7);
      box->SetAttrs(attrs);
      if (goesActive) pane->LayoutBoxes();
      box->Redraw(7);
      return 0;
    }
    case kFieldTypeFocus:
    case kFieldTypeFocusSelection: {
      CBox* box = pane->GetBoxPtr(fieldId, index);
      if (box == nullptr) return 0;
      pane->RevealBox(box);
      pane->SetCurrentBox(box, 0);
      return 0;
    }
    case kFieldTypeCommand:
      if (fieldId == kFieldFormTemplate) {
        (void)SendFormStream();
        return 0;
      }
      // For the other fields a command is treated as plain data: unless the field has a meaning of
      // its own, the last switch puts the bytes in its box.
      kind = kFieldTypePlain;
      break;
    case kFieldTypeText:
    case kFieldTypePlain:
    case kFieldTypeCheck:
    case kFieldTypeShort:
    case kFieldTypeLong:
    case kFieldTypeTyped80:
    case kFieldTypeTyped118:
    case kFieldTypePicture:
    case kFieldTypeRaw:
      break;
    default:
      // An unknown kind is logged but not dropped. The special fields below still see it, and for
      // other fields it ends in ApplyTyped, which hands the box the kind and the bytes as they
      // came.
      KLConsolePrintf("Form data type %d not handled\n", static_cast<int>(kind));
      break;
  }
  // Fields with their own meaning.
  switch (fieldId) {
    case kFieldServerNotice:
    case kFieldSound:
    case kFieldQuestion:
    case kFieldToFront:
    case kFieldOpenURL:
      dbMessageBox(fieldId, index, data, length);
      return 0;
    case kFieldProgress: {
      const int32_t value = GetFieldNumber(data, length);
      if (CWin* w = GetDocWindow()) {
        // Server progress in thousandths: the window is busy while it runs.
        w->SetBusy(value > 0 ? 1 : 0);
        // A value of 250 shows the bar a quarter full. Zero or less ends the busy state and leaves
        // the bar alone.
        if (value > 0) w->ShowProgress(value, 1000);
      }
      return 0;
    }
    case kFieldRebuild:
      if (MakeFormPane(templateType, formId, 0).code() == 0 && pane != nullptr) pane->InvalidateAll();
      return 0;
    case kFieldFormTemplate:
      // Kind 118 carries the form itself as a property stream, the same shape SendFormStream sends
      // back. With other kinds the field is the number of a form template to build the pane from.
      if (kind == kFieldTypeTyped118) {
        KLConsolePrintf("dbFormTemplate:PropertyStream\n");
        if (pane->IByBytes(bytes, static_cast<size_t>(length), 0x7000).code() == 0) pane->InvalidateAll();
      } else {
        const int32_t id = GetFieldNumber(data, length);
        // formId changes only after the pane has been built, so a template that cannot be made
        // leaves the old number standing.
        if (id > 0 && MakeFormPane(FormResTypeForID(id), id, 0).code() == 0) {
          formId = static_cast<int16_t>(id);
          if (pane != nullptr) pane->InvalidateAll();
        }
      }
      return 0;
    case kFieldFormOptions: {
      const uint32_t word = length >= 4 && kind == kFieldTypeLong ? QVPGetHost32(data, 2)
                                                                   : static_cast<uint32_t>(GetFieldNumber(data, length));
      // The read-only bit takes effect in two places, the pane's reference constant and the
      // document's kAttrEditable, and both have to follow the same word. Sending the word again
      // without the bit makes the document editable once more.
      pane->SetFormOptions(word);
      if ((word & kFormOptionReadOnly) != 0)
        attributes &= ~kAttrEditable;
      else
        attributes |= kAttrEditable;
      return 0;
    }
    case kFieldInternetHeader:
      // A new header replaces the one held and is not appended to it; the old handle is released
      // first, as it would leak otherwise.
      KLDispose(&internetHeader);
      (void)KLPtrToHand(bytes, &internetHeader, static_cast<uint32_t>(length));
      return 0;
    default:
      break;
  }
  switch (kind) {
    case kFieldTypeText:
    case kFieldTypePlain: {
      CBox* box = pane->GetBoxPtr(fieldId, index);
      // A row is added only when the box does not exist. A box that exists but refuses the data
      // stays as it is.
      if (box == nullptr || pane->SetBoxData(box, bytes, length) == 0) {
        if (box == nullptr) (void)pane->AddRowData(fieldId, index, bytes, length);
      }
      return 0;
    }
    case kFieldTypeCheck:
    case kFieldTypeShort:
    case kFieldTypeLong:
      // A long needs four bytes after the kind, a check or short two; shorter records are ignored.
      // Two-byte values are sign-extended, so FFFF arrives as -1.
      if (length < (kind == kFieldTypeLong ? 4 : 2)) return 0;
      ApplyNumber(fieldId, index, kind == kFieldTypeLong ? static_cast<int32_t>(QVPGetHost32(data, 2))
                                                         : static_cast<int16_t>(QVPGetHost16(data, 2)));
      return 0;
    default:
      ApplyTyped(pane->GetBoxPtr(fieldId, index), fieldId, index, kind, bytes, length);
      return 0;
  }
}

void CFormDoc::ApplyNumber(int32_t fieldId, int32_t index, int32_t value) {
  // At index 0 the field's first box is tried before GetBoxPtr, because a tab group or a radio
  // group takes the number itself, as a whole. If that first box is a radio button, the call ends
  // with nothing set.
  if (index == 0) {
    CBox* first = pane->FindNthBox(fieldId, 0);
    if (first != nullptr && (first->IsKindOf(kClassIdMainTabGroup) || first->IsKindOf(kClassIdRadioGroup))) {
      (void)pane->SetBoxLong(first, value);
      return;
    }
    if (first != nullptr && first->IsKindOf(kClassIdRadioButton)) return;
  }
  CBox* box = pane->GetBoxPtr(fieldId, index);
  if (box == nullptr || pane->SetBoxLong(box, value) == 0) {
    if (box == nullptr) (void)pane->AddRowLong(fieldId, index, value);
  }
}

void CFormDoc::ApplyTyped(CBox* box, int32_t fieldId, int32_t index, uint16_t kind, const uint8_t* bytes,
                          int32_t length) {
  // A row other than 0 takes its box from AddRow, so data can arrive for a row the form does not
  // have yet; index 0 means the field's first box.
  if (index != 0) {
    box = pane->AddRow(fieldId, index, nullptr);
  } else {
    box = pane->FindNthBox(fieldId, 0);
  }
  if (box == nullptr) return;
  if ((kind == kFieldTypePicture || kind == kFieldTypeRaw) && box->IsKindOf(kClassIdBlobField)) {
    static_cast<CBlobField*>(box)->form = pane;
    // An image message's picture arrives bare: the field shows it as a picture blob.
    std::vector<uint8_t> blob;
    // When no picture blob can be made of the bytes, they go to the field unchanged through the
    // common call below.
    if (imageMessage && MakePictureBlob(bytes, size_t(std::max(length, 0)), &blob).ok()) {
      (void)box->SetExtraData(kind, blob.data(), int32_t(blob.size()));
      box->Redraw(7);
      return;
    }
  }
  (void)box->SetExtraData(kind, bytes, length);
  box->Redraw(7);
}

// ---- What goes back ----

KLErr CFormDoc::SendBoxDataToServer(CBox* box, int32_t fieldId, int32_t subIndex) {
  if (box == nullptr) return kNoErr;
  int32_t propertyId = 0, propertyType = 0;
  box->GetValueProperty(&propertyId, &propertyType);
  // A plain button (not one of its subclasses) sends its press only.
  if (box->GetClassID() == kClassIdButton) return UpdateField(fieldId, subIndex, nullptr, 0, kFieldTypePress);
  // A check box is sent with the check kind whatever its property says. The width of the value
  // still follows the property type, two or four bytes.
  const int32_t type = box->IsKindOf(kClassIdCheckBox) ? kFieldTypeCheck : PropToFldType(propertyId, propertyType);
  if (propertyType == kPropType16 || propertyType == kPropType32) {
    int32_t value = 0;
    if (box->GetLong(&value) == 0) {
      KLConsolePrintf("SendBoxDataToServer:GetLongFailed\n");
      return kNoErr;
    }
    if (propertyType == kPropType16) {
      const int16_t v = static_cast<int16_t>(value);
      return UpdateField(fieldId, subIndex, &v, 2, static_cast<uint16_t>(type));
    }
    return UpdateField(fieldId, subIndex, &value, 4, static_cast<uint16_t>(type));
  }
  // Picture and data properties are read through the text calls, other values through the data
  // calls. Size and content must come from the same pair, or the buffer would not match what is
  // read into it.
  const bool textKept = propertyId == kPropPicture || propertyId == kPropData;
  const int32_t size = textKept ? box->GetTextSize() : box->GetDataSize();
  if (size < 0) return kNoErr;
  // A server below kServerVersionBigBlobs takes no value larger than kOldServerBlobMax. The error
  // is shown and returned, and the value is not sent.
  if (size > kOldServerBlobMax && appSession_->GetServerVersion() < kServerVersionBigBlobs) {
    ReportError(0, kQVPErrFieldTooLarge, nullptr);
    (void)box->DoCommand(21);
    return KLErr(kQVPErrFieldTooLarge);
  }
  // The spare byte gives the buffer storage even for an empty value, so a size of 0 still passes a
  // usable pointer.
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
  const int32_t got = textKept ? box->GetText(buffer.data(), size) : box->GetData(buffer.data(), size);
  // The read may return less than the size announced, or a negative number: with a size of 10, a
  // result of 4 sends four bytes and -1 sends an empty value.
  const int32_t n = std::clamp(got, 0, size);
  // The -1 for an unknown data type ends here. Nothing is sent, and the caller gets no error.
  if (type < 0 || type > 0xFFFF) {
    KLConsolePrintf("unimplemented field type\n");
    return kNoErr;
  }
  return UpdateField(fieldId, subIndex, buffer.data(), n, static_cast<uint16_t>(type));
}

// Answers the server's command on the form template field: the box tree from the root down is
// written as a property stream, closed with its end mark and sent as kind 118, which
// ApplyFieldData reads in the other direction.
KLErr CFormDoc::SendFormStream() {
  if (pane == nullptr || pane->root == nullptr) return kNoErr;
  CPropStream stream;
  KL_TRY(pane->root->WriteToStream(&stream));
  KL_TRY(stream.WriteEnd());
  const int32_t size = stream.Used();
  KLConsolePrintf("Sending %ld PropStream data to server\n", static_cast<int32_t>(size));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) {
    KLHandle h = stream.Data();
    // The handle is locked just for the copy. UpdateField then works on the vector and no longer
    // depends on the stream's memory.
    const auto* p = static_cast<const uint8_t*>(KLHLock(h));
    if (p == nullptr) return KLErr(kKLErrNilHandle);
    std::memcpy(bytes.data(), p, static_cast<size_t>(size));
    KLHUnlock(h);
  }
  return UpdateField(kFieldFormTemplate, 0, bytes.data(), size, kFieldTypeTyped118);
}

// ---- The pane ----

int32_t CDirectoryForm::ListKindForBox(int32_t boxId) {
  // The inverse of BoxForListKind below; a new recipient list has to be entered in both. -1 means
  // that the box is no recipient box, which is how OnBoxAction uses it. "From" is left out, as the
  // user's changes there are not resolved as names.
  switch (boxId) {
    case kBoxTo: return kSubTo;
    case kBoxCc: return kSubCc;
    case kBoxBcc: return kSubBcc;
    default: return -1;
  }
}

int32_t CDirectoryForm::BoxForListKind(int32_t kind) {
  switch (kind) {
    case kSubTo: return kBoxTo;
    case kSubCc: return kBoxCc;
    case kSubBcc: return kBoxBcc;
    default: return -1;
  }
}

void CDirectoryForm::SetFormOptions(uint32_t word) {
  formOptions = word;
  // Reference constant 0 marks a read-only form, for which OnFormEvent sends nothing; 1 marks one
  // that can be edited.
  SetRefCon((word & kFormOptionReadOnly) != 0 ? 0 : 1);
}

// Takes up what the user did in a box, by its id: the subject goes out as its own field,
// recipients are resolved, boxes 34 and 36 become commands and form fields are sent. The result is
// 0 only when ResolveNameRow reports a failure, otherwise 1.
int32_t CDirectoryForm::OnBoxAction(CBox* box) {
  if (box == nullptr || document == nullptr) return 1;
  int32_t id = 0, subIndex = 0;
  // For the root the id stays 0, which matches none of the cases below, so at most the unsaved
  // flag is set for it.
  if (box != static_cast<CBox*>(root)) FormBoxIdAndSubIndex(box, &id, &subIndex);
  // Changed: the form itself, or its open editor, took a change of the user.
  const bool changed = CBoxHostPane::GetStateFlag() != 0 || GetStateFlag() != 0;
  if (changed) document->windowFlags |= kWindowFlagUnsaved;
  if (id == kBoxSubject) {
    if (!changed) return 1;
    unsigned char text[256] = {};
    (void)GetBoxPString(box, text, 255);
    unsigned char title[256] = {};
    title[0] = static_cast<unsigned char>(std::min(text[0], static_cast<unsigned char>(kSubjectMax)));
    std::memcpy(title + 1, text + 1, title[0]);
    document->SetTitle(title);
    // The item is known by it from now on (its history's title, the title made again).
    (void)SetMLItemPString(&document->objectInfo, kFieldSubject, title + 1, title[0]);
    // The subject goes as the object's part 9, a length-prefixed text in the object's code
    // page (at most 81 bytes), as the server stores it.
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(document->objectId));
    (void)QVPSet16(record, QVPUpdateRequest::kFieldId, kFieldSubject);
    // Converted from the full text and not from the shortened title, because the limit of 81
    // counts bytes in the wire's code page, where a character can take a different number of
    // bytes.
    const int32_t n = document->ConvertText(text + 1, text[0], static_cast<uint16_t>(document->hostCodePage),
                                            record + QVPUpdateRequest::kText + 1, kSubjectMax,
                                            static_cast<uint16_t>(document->wireCodePage));
    // The clamp turns a negative conversion result into an empty subject instead of a large length
    // byte.
    record[QVPUpdateRequest::kText] = static_cast<uint8_t>(std::clamp(n, 0, kSubjectMax));
    (void)document->SendRequest(kQVPUpdateField, record, 0);
    return 1;
  }
  if (ListKindForBox(id) >= 0) {
    // While `committing` is set, the names are not resolved from here and the action is let
    // through.
    if (committing) return 1;
    return ResolveNameRow(box, id, subIndex, ListKindForBox(id)) == 0 ? 1 : 0;
  }
  if (id == 34 || id == 36) {
    int32_t value = 0;
    // Value 2 in box 34 posts command 310, and in box 36 command 302.
    if (box->GetLong(&value) != 0) (void)PostAppCommand((id == 34 ? 308 : 300) + value, 0);
    return 1;
  }
  // A field goes to the server only if the user changed it and the session is up. Without a
  // connection the unsaved flag set above is the trace that remains.
  if (id >= kFirstFormField && changed && document->SessionConnected())
    (void)document->SendBoxDataToServer(box, id, subIndex);
  return 1;
}

void CDirectoryForm::OnFormEvent(CBox* box, const FormEventRecord& record) {
  // Nothing is reported for a read-only form, whose reference constant is 0, or for a document
  // without an object on the server to address.
  if (GetRefCon() == 0 || document == nullptr || document->objectId == -1) return;
  const int32_t action = record.action;
  // An event goes out only if the form asked for its group (focus, click or key) through the
  // options word. Actions not listed, such as the form itself gaining or losing focus, are
  // dropped.
  switch (action) {
    case kFormEventKeyboardGotFocus:
    case kFormEventMouseGotFocus:
    case kFormEventWindowGotFocus:
    case kFormEventCodeGotFocus:
    case kFormEventWindowLostFocus:
      if ((formOptions & kFormOptionFocusEvents) == 0) return;
      break;
    case kFormEventSingleClick:
    case kFormEventFormSingleClick:
    case kFormEventFormDoubleClick:
      if ((formOptions & kFormOptionClickEvents) == 0) return;
      break;
    case kFormEventDoubleClick:
      if ((formOptions & kFormOptionClickEvents) == 0) return;
      // A double click in a fixed list is not reported, though a single click there is.
      if (box != nullptr && box->IsKindOf(kClassIdFixedList)) return;
      break;
    case kFormEventKeystroke:
      if ((formOptions & kFormOptionKeyEvents) == 0) return;
      break;
    default:
      return;
  }
  if (box == nullptr)
    KLConsolePrintf("FocusHasChanged(NULL)\n");
  else
    KLConsolePrintf("FocusHasChanged:pBox:%lx ID:%d\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(box)),
                    static_cast<int>(box->ID));
  const char* name = action >= 0 && action <= kFormEventFormDoubleClick ? kEventNames[action] : "";
  KLConsolePrintf("Action:%s MouseX:%d MouseY:%d VirtKey:%d Char:%d ShiftState:%d When:%ld\n", name,
                  static_cast<int>(record.point.x), static_cast<int>(record.point.y),
                  static_cast<int>(record.virtualKey), static_cast<int>(record.character),
                  static_cast<int>(record.modifiers), static_cast<int32_t>(record.time));
  // The address tells the server where the event happened: no box gives kFieldFormEvent with -1,
  // the root gives kFieldFormEvent with 0, and another box gives its own id and sub-index. A box
  // with id 0 cannot be addressed, and its event is dropped below.
  int32_t fieldId = kFieldFormEvent, subIndex = -1;
  if (box != nullptr) {
    if (box == static_cast<CBox*>(root)) {
      subIndex = 0;
    } else {
      FormBoxIdAndSubIndex(box, &fieldId, &subIndex);
    }
  }
  if (fieldId == 0) return;
  uint8_t wire[FormEventWire::kSize] = {};
  // Written high byte first on any host. Six 16-bit words and the 32-bit time make 16 bytes, and
  // the order of the calls is the wire layout.
  KLByteWriter w(wire, sizeof wire, KLByteOrder::kBig);
  (void)w.I16(static_cast<int16_t>(action));
  (void)w.I16(static_cast<int16_t>(record.point.x));
  (void)w.I16(static_cast<int16_t>(record.point.y));
  (void)w.I16(static_cast<int16_t>(record.modifiers));
  (void)w.I16(static_cast<int16_t>(record.character));
  (void)w.I16(static_cast<int16_t>(record.virtualKey));
  (void)w.U32(record.time);
  (void)document->SendFormEvent(fieldId, subIndex, wire);
}

// `event` must hold FormEventWire::kSize bytes already in wire order; they are copied as they are.
// A sub-index of -1 goes out as FFFF.
KLErr CFormDoc::SendFormEvent(int32_t fieldId, int32_t subIndex, const uint8_t* event) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, static_cast<uint16_t>(fieldId));
  (void)QVPSet16(record, QVPUpdateRequest::kIndex, static_cast<uint16_t>(subIndex));
  (void)QVPSet16(record, QVPUpdateRequest::kLength, 2 + FormEventWire::kSize);
  // The length sent counts the kind word as well, hence the 2 added to the event's size, and the
  // writer starts at the kind to cover both. In ApplyFieldData the length leaves the kind out.
  KLByteWriter w(record + QVPUpdateRequest::kKind, 2 + FormEventWire::kSize, KLByteOrder::kBig);
  (void)w.U16(kFieldTypeEvent);
  (void)w.Bytes(event, FormEventWire::kSize);
  return SendRequest(kQVPUpdateField, record, 0);
}

// ---- Attachments ----

void CDirectoryForm::DownloadAttachments(bool openAfter) {
  if (document == nullptr || document->itemList == nullptr) return;
  constexpr int32_t kBoxAttachments = 13;
  constexpr int32_t kErrNoAttachmentSelected = 4028;  // "Sorry, you must select one of the attached files first."
  // The highlighted rows are gathered first and downloaded afterwards, so the walk over the boxes
  // is finished before DownloadItemFile runs.
  std::vector<CBox*> rows;
  auto collect = [](CBox* box, void* data) -> int32_t {
    static_cast<std::vector<CBox*>*>(data)->push_back(box);
    return 1;
  };
  (void)ForEachBox(kBoxAttachments, kWalkHighlighted, collect, &rows);
  if (rows.empty()) {
    document->ReportError(0, kErrNoAttachmentSelected, nullptr);
    return;
  }
  // One replace question serves all the attachments (Yes All).
  bool replace = false, ask = true;
  for (CBox* row : rows) {
    int32_t item = 0;
    // Rows without an item number and items whose slot is empty are passed over, and the remaining
    // files are still fetched.
    if (row->GetLong(&item) == 0) continue;
    const uint8_t* record = document->itemList->GetSlotPtr(item);
    if (record == nullptr) continue;
    // A linked entry (flag bit 0x400) is no file of this message.
    if ((ItemFlags(record) & kItemFlagLinked) != 0) continue;
    // The attachment is item `item` of the document's object, named by its record.
    unsigned char name[256] = {};
    const uint8_t n = std::min<uint8_t>(record[kItemRecordName], static_cast<uint8_t>(kItemRecordBytes - kItemRecordName - 1));
    name[0] = n;
    std::memcpy(name + 1, record + kItemRecordName + 1, n);
    const int32_t result = DownloadItemFile(document->appSession(), document->objectId, static_cast<int16_t>(item), name,
                                            &replace, &ask, openAfter, 6);
    // A nonzero result ends the whole batch: if the second of three files returns one, the third
    // is not started, and the first stays downloaded.
    if (result != 0) return;
  }
}
