// The name lists of a form document's pane: a name typed into "To", "Cc" or "Bcc" is
// resolved by the server when the user commits it; Return in a list adds the next row.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <strings.h>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/app/namelookup.h"
#include "client/app/newmessage.h"
#include "client/app/newmsgdoc.h"
#include "client/forms/duplication.h"
#include "client/forms/group.h"
#include "client/lists/slotarray.h"
#include "client/listwin/directorylist.h"
#include "runtime/klmenu.h"
#include "client/objects/commander.h"
#include "platform/win32/user_input.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kRequestNameCheck = 30;
constexpr uint8_t kModeWithdraw = 2;
constexpr int32_t kErrNoMatchingNames = 4016;
constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyEnter = 145;
constexpr int32_t kBoxTo = 9;
constexpr int32_t kBoxAttachmentList = 13;
constexpr int32_t kKeyBackspace = 8;
constexpr int32_t kKeyTab = 9;
constexpr int32_t kVirtualDelete = 46;
constexpr int32_t kCmdViewFile = 339;
constexpr int32_t kCmdOpenAttachment = 166;
constexpr int32_t kCmdDeleteItems = 144;
constexpr int32_t kCmdConsumed = 249;
constexpr int32_t kCmdDirectory = 162;
constexpr int32_t kCmdMailToName = 349;
constexpr int32_t kCmdSaveAttachments = 161;
// Attachment flags of an entry with no file of this object to save: 0x0004, 0x0400 (a
// linked entry) and 0x8000.
constexpr uint16_t kNoFileToSave = 0x8404;
constexpr int32_t kCmdAddToAddressBook = 275;
constexpr int32_t kCmdAddressBook = 338;
constexpr int32_t kMailToNameMax = 127;
constexpr int32_t kAddressCardNameMax = 200;
// Servers before this one open the address book before an address card is made.
constexpr uint16_t kVersionAddressCards = 5335;
// An address card: a form document on form 105 ("New Vedivera Address").
constexpr uint8_t kKindFormDocument = 17;
constexpr int16_t kFormIdAddressCard = 105;
// Request 11 with (object, field, row): a field of a deleted duplication-list row.
constexpr int32_t kRequestDeletedRowField = 11;
constexpr int32_t kCmdOpenPartFirst = 227;
constexpr int32_t kCmdOpenPartLast = 231;
constexpr int32_t kAlertDeleteAttachments = 1107;
// Icons of resolved names by directory kind; message objects show one icon for 4 and 10.
constexpr int32_t kNameIconBase = 9200;
constexpr int32_t kMessageNameIcon = 9208;

CGroup* ListGroup(CForm* form, int32_t listId) {
  CBox* list = form->FindNthBox(listId, 0);
  return list != nullptr && list->IsGroup() ? static_cast<CGroup*>(list) : nullptr;
}

constexpr int32_t kBoxCcLabel = 10;
constexpr int32_t kBoxCc = 11;
constexpr int32_t kBoxBccLabel = 29;
constexpr int32_t kBoxBcc = 30;
constexpr int32_t kBoxFrom = 5;
constexpr int32_t kBoxOtherNames = 32;
constexpr int32_t kFormCalendarEvent = 161;
constexpr int32_t kKindUserInfo = 9;

// The document kind a directory command opens.
int32_t DirectoryCommandKind(int32_t command) {
  switch (command) {
    case 150: return 3;
    case 206: return 6;
    case 377: return 9;
    case 378: return 4;
    case 379: return 1;
    case 380: return 2;
    case 381: return 8;
    case 382: return 7;
    default: return 0;
  }
}

// Resolved rows of a name list.
int32_t ResolvedRows(CForm* form, int32_t listId) {
  int32_t n = 0;
  for (int32_t i = 0;; ++i) {
    CBox* box = form->GetBoxPtr(listId, i);
    if (box == nullptr) return n;
    if ((box->Attrs & kNameResolved) != 0) ++n;
  }
}

// Request 30 in mode 2 with an empty name: the server drops the recipient at `position` of
// name list `listKind` of the document's object.
void WithdrawName(CFormDoc* document, int32_t listKind, int32_t position) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPNameCheckRequest::kObject, static_cast<uint16_t>(document->objectId));
  (void)QVPSet16(record, QVPNameCheckRequest::kDataType, static_cast<uint16_t>(listKind));
  (void)QVPSet16(record, QVPNameCheckRequest::kIndex, static_cast<uint16_t>(position));
  record[QVPNameCheckRequest::kOptions] = kModeWithdraw;
  (void)document->SendRequest(kRequestNameCheck, record, 0);
}

// The rows of a list that the walk finds highlighted, by their index.
std::vector<int32_t> HighlightedRows(CForm* form, int32_t listId) {
  std::vector<int32_t> rows;
  auto collect = [](CBox* row, void* data) -> int32_t {
    CBox* group = row->GetParent();
    if (group != nullptr && group->IsGroup())
      static_cast<std::vector<int32_t>*>(data)->push_back(static_cast<CGroup*>(group)->IndexOf(row));
    return 0;
  };
  (void)form->ForEachBox(listId, kWalkHighlighted, collect, &rows);
  return rows;
}

}  // namespace

int32_t CDirectoryForm::NameListKind(int32_t listId) {
  if (HasPermissionLists() && (listId == kBoxTo || listId == kBoxCc)) return listId == kBoxTo ? 29 : 30;
  return ListKindForBox(listId);
}

void CDirectoryForm::DeleteNameRow(int32_t listId, int32_t row) {
  const int32_t listKind = NameListKind(listId);
  CGroup* list = ListGroup(this, listId);
  if (document == nullptr || listKind < 0 || list == nullptr) return;
  CBox* box = GetBoxPtr(listId, row);
  if (box == nullptr) return;
  const int32_t position = RowPosition(listId, row, false);
  if (position >= 0 && document->SessionConnected()) WithdrawName(document, listKind, position);
  if (box == current && editor != nullptr) CloseEditPane();
  if (list->CountChildren() == 1) {
    // The list keeps one row to type into.
    (void)SetBoxData(box, "", 0);
    SetNameRowKind(box, 0, false);
    box->Invalidate(kDrawAll);
  } else {
    (void)RemoveRow(listId, row);
    AdjustScrollBars();
  }
  if (listId == kBoxTo && list->CountChildren() <= 1) document->objectInfo.info.flagsA &= static_cast<uint8_t>(~kRecipientBit);
}

void CDirectoryForm::DeleteSelectedNames(int32_t listId) {
  const std::vector<int32_t> rows = HighlightedRows(this, listId);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) DeleteNameRow(listId, *it);
}

void CDirectoryForm::AddNamesAtFocus(const unsigned char* names, int32_t /*listObjectId*/, int32_t /*entryIndex*/,
                                     int32_t pickMode, int32_t /*entryKind*/, int32_t /*hasExtension*/) {
  if (document == nullptr || names == nullptr || names[0] == 0) return;
  int32_t focusId = 0, focusRow = 0;
  GetFocusBoxID(&focusId, &focusRow);
  const int32_t listId = pickMode >= 0 ? BoxForListKind(pickMode) : ListKindForBox(focusId) >= 0 ? focusId : kBoxTo;
  CGroup* list = listId >= 0 ? ListGroup(this, listId) : nullptr;
  if (list == nullptr) {
    KLConsolePrintf("Names for list %d have no list here\n", static_cast<int>(pickMode));
    return;
  }
  // A new message shows no Cc or Bcc row until it holds a name: the list picked for comes
  // into view with its label first, so the name is seen where it goes.
  if (listId == kBoxCc || listId == kBoxBcc) {
    SetBoxActive(listId == kBoxCc ? kBoxCcLabel : kBoxBccLabel, 1);
    SetBoxActive(listId, 1);
  }
  // A person already in the list stays there once (picked again, or picked and then Done).
  if (ListHoldsName(listId, names)) return;
  const bool inList = focusId == listId;
  int32_t row = inList ? focusRow : std::max(0, list->CountChildren() - 1);
  if (CBox* at = GetBoxPtr(listId, row)) {
    unsigned char text[256] = {};
    (void)GetBoxPString(at, text, 255);
    if (at == current && editor != nullptr) CloseEditPane();
    if ((at->Attrs & kNameResolved) != 0 || (!inList && text[0] != 0)) {
      ++row;  // a name the list holds stays; the new ones follow it
    } else if (text[0] != 0) {
      (void)RemoveRow(listId, row);  // the name typed at the focus, which the directory was asked to complete
    }
  }
  AddNamesFromText(listId, row, reinterpret_cast<const char*>(names + 1), names[0]);
  document->windowFlags |= kWindowFlagUnsaved;
  AdjustScrollBars();
  InvalidateAll();
}

bool CDirectoryForm::ListHoldsName(int32_t listId, const unsigned char* name) {
  for (int32_t i = 0; CBox* box = GetBoxPtr(listId, i); ++i) {
    unsigned char text[256] = {};
    (void)GetBoxPString(box, text, 255);
    if (text[0] == name[0] && strncasecmp(reinterpret_cast<const char*>(text + 1),
                                          reinterpret_cast<const char*>(name + 1), name[0]) == 0)
      return true;
  }
  return false;
}

int32_t CDirectoryForm::RowPosition(int32_t listId, int32_t row, bool countUnresolved) {
  int32_t resolved = 0;
  for (int32_t i = 0; i < row; ++i) {
    CBox* box = GetBoxPtr(listId, i);
    if (box != nullptr && (box->Attrs & kNameResolved) != 0) ++resolved;
  }
  CBox* box = GetBoxPtr(listId, row);
  if (box != nullptr && (box->Attrs & kNameResolved) != 0) return resolved;
  return countUnresolved ? resolved - 1 : -1;
}

void CDirectoryForm::SetNameRowKind(CBox* row, int32_t kind, bool resolved) {
  if (row == nullptr) return;
  if (resolved) {
    row->Attrs |= kNameResolved;
    const bool message = document != nullptr && (document->objectType == 3 || document->objectType == 4 ||
                                                 document->objectType == 12);
    nameIcons[row] = message && (kind == 4 || kind == 10) ? kMessageNameIcon : kNameIconBase + kind;
  } else {
    row->Attrs &= ~kNameResolved;
    nameIcons.erase(row);
  }
}

int32_t CDirectoryForm::NameIconOf(CBox* row) const {
  const auto it = nameIcons.find(row);
  return it != nameIcons.end() ? it->second : 0;
}

int32_t CDirectoryForm::ResolveNameRow(CBox* rowBox, int32_t listId, int32_t row, int32_t listKind) {
  unsigned char text[256] = {};
  (void)GetBoxPString(rowBox, text, 255);
  const bool changed = CBoxHostPane::GetStateFlag() != 0 || GetStateFlag() != 0;
  // A row whose editor closes without a change since the last look-up keeps its text: a
  // resolved name would be withdrawn from the object first (and fail on a message already
  // sent), and a name the directory did not know would be refused again, once per focus change.
  if (editor != nullptr && current == rowBox && ((rowBox->Attrs & kNameResolved) != 0 || text[0] != 0)) {
    CBoxHostPane* host = EditorHost();
    if (host != nullptr && host->GetStateFlag() == 0) return 0;
  }
  bool withdrew = false;
  if (document != nullptr && changed && (rowBox->Attrs & kNameResolved) != 0 && document->SessionConnected()) {
    // The name the row held goes from the object on the server first.
    WithdrawName(document, listKind, RowPosition(listId, row, false));
    SetNameRowKind(rowBox, 0, false);
    withdrew = true;
  }
  CGroup* list = ListGroup(this, listId);
  int32_t answer = 0;
  if (text[0] == 0) {
    // An empty row goes, unless it is the list's last.
    if (list != nullptr && row < list->CountChildren() - 1) {
      (void)RemoveRow(listId, row);
      if (listId == kBoxTo && list->CountChildren() <= 1 && document != nullptr)
        document->objectInfo.info.flagsA &= static_cast<uint8_t>(~kRecipientBit);
      answer = 4;
    }
  } else if (document != nullptr && changed) {
    int32_t kind = 0;
    const int32_t position = RowPosition(listId, row, true) + (withdrew ? 0 : 1);
    const int32_t status = document->SessionConnected()
                               ? ResolveName(document, document->objectId, text, listKind, position, true, &kind)
                               : kLookupFailed;
    if (status == kLookupNone) {
      MessageBeep(0);
      document->ReportError(0, kErrNoMatchingNames, nullptr);
      answer = 1;
      // The refusal answers this edit: the form keeps the change, its editor starts afresh,
      // so the row is looked up again only once the user edits it again. The name stays
      // selected in its row: what the user types next (before or after the alert) replaces it
      // rather than running on behind it.
      CBoxHostPane* host = current == rowBox ? EditorHost() : nullptr;
      if (host != nullptr) {
        CBoxHostPane::SetStateFlag();
        host->ClearStateFlag();
        SelectEditorText();
      }
    } else if (status == kLookupFound) {
      document->objectInfo.info.flagsA |= kRecipientBit;
      (void)SetBoxData(rowBox, text + 1, text[0]);
      SetNameRowKind(rowBox, kind, true);
    } else {
      answer = 1;
    }
  }
  if (answer == 0 && (lastKey == kKeyReturn || lastKey == kKeyEnter)) {
    const unsigned char empty[1] = {0};
    (void)AddRowPString(listId, row + 1, empty);
    lastKey = 0;
    (void)PostAppCommand(kCmdOpenEditor, 0);
  }
  AdjustScrollBars();
  return answer;
}

// ---- Keys, defaults and commands of the pane ----

void CDirectoryForm::OnBoxDefault(int32_t x, int32_t y, CBox* box) {
  if (box == nullptr || document == nullptr) {
    CForm::OnBoxDefault(x, y, box);
    return;
  }
  int32_t id = 0, subIndex = 0;
  GetFocusBoxID(&id, &subIndex);
  if (box->ID != 0) id = box->ID;
  if (ListKindForBox(id) >= 0 || id == 5 || id == 32) {
    (void)OpenSelectedItem(0);
    return;
  }
  if (id == kBoxAttachmentList) {
    (void)PostAppCommand(kCmdViewFile, 0);
    return;
  }
  if ((formOptions & kFormOptionNoOpenByName) == 0 && (box->Attrs & kBoxOpens) != 0) {
    // The box names a part of the object: its sub-index is the part, its text the title.
    unsigned char title[256] = {};
    (void)GetBoxPString(box, title, 255);
    (void)MailItemText(title, subIndex);
    return;
  }
  CForm::OnBoxDefault(x, y, box);
}

int32_t CDirectoryForm::DoKey(int32_t character, int32_t key) {
  int32_t id = 0, subIndex = 0;
  GetFocusBoxID(&id, &subIndex);
  if ((character == kKeyBackspace || key == kVirtualDelete) && id == kBoxAttachmentList && editor == nullptr)
    return DoCommand(kCmdDeleteItems);
  if ((character == kKeyReturn || key == kKeyEnter) && current != nullptr && editor == nullptr) {
    if (id == 5 || id == 7) return 1;
    if (id == kBoxAttachmentList) {
      (void)PostAppCommand(kCmdViewFile, 0);
      return 1;
    }
    if (ListKindForBox(id) >= 0) {
      if (GetRefCon() == 0) return 1;
      CGroup* list = ListGroup(this, id);
      const bool last = list == nullptr || subIndex >= list->CountChildren() - 1;
      unsigned char text[256] = {};
      (void)GetBoxPString(current, text, 255);
      if (!last || text[0] != 0) {
        const unsigned char empty[1] = {0};
        if (AddRowPString(id, subIndex + 1, empty) != nullptr) {
          (void)HandleKey(kKeyTab, 0);
          OpenEditor();
        }
      }
      return 1;
    }
  }
  return CForm::HandleKey(character, key);
}

int32_t CDirectoryForm::DoCommand(int32_t command) {
  switch (command) {
    case kCmdDeleteItems: {
      // Selected attachments of an editable document go from the server and the list.
      if (document == nullptr || !document->Editable() || !document->SessionConnected()) return 0;
      std::vector<CBox*> rows;
      auto collect = [](CBox* box, void* data) -> int32_t {
        static_cast<std::vector<CBox*>*>(data)->push_back(box);
        return 1;
      };
      (void)ForEachBox(kBoxAttachmentList, kWalkHighlighted, collect, &rows);
      if (rows.empty()) return 0;
      if (KLAlert(kAlertDeleteAttachments) != 1) return 1;
      for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        int32_t item = 0;
        if ((*it)->GetLong(&item) == 0) continue;
        (void)document->SendItemAction(item);
        CGroup* list = ListGroup(this, kBoxAttachmentList);
        const int32_t index = list != nullptr ? list->IndexOf(*it) : -1;
        if (index >= 0) (void)RemoveRow(kBoxAttachmentList, index);
      }
      if (CBox* first = GetBoxPtr(kBoxAttachmentList, 0)) {
        first->SetHilite(1);
        RevealBox(first);
      } else {
        SetBoxActive(12, 0);
        SetBoxActive(kBoxAttachmentList, 0);
      }
      InvalidateAll();
      return 1;
    }
    case kCmdConsumed:
      return 1;
    case kCmdDuplicationDelete: {
      // The selected row of a duplication list goes; the server forgets each of its fields
      // that it was told of (request 11 with the field and the row).
      CGroup* group = GetBoxByID(CurrentCommandParameter());
      if (group == nullptr || !group->IsKindOf(kClassIdDuplicationList)) return CForm::HandleCommand(command);
      CFormDoc* doc = document != nullptr && document->SessionConnected() ? document : nullptr;
      auto forget = [](CBox* field, int32_t id, int32_t row, void* data) -> int32_t {
        auto* to = static_cast<CFormDoc*>(data);
        if (to == nullptr || (field->Attrs & kBoxEditable) == 0) return 0;
        uint8_t record[kQVPRecordSize] = {};
        (void)QVPSet16(record, 0, static_cast<uint16_t>(to->objectId));
        (void)QVPSet16(record, 2, static_cast<uint16_t>(id));
        (void)QVPSet16(record, 4, static_cast<uint16_t>(row));
        (void)to->SendRequest(kRequestDeletedRowField, record, 0);
        return 0;
      };
      CloseEditPane();
      current = nullptr;
      (void)static_cast<CDuplicationList*>(group)->DeleteRow(-1, forget, doc);
      return 1;
    }
    case kCmdMailToName: {
      // A new message to the focused resolved name.
      unsigned char name[256] = {};
      if (document == nullptr || SelectedItemName(name, kMailToNameMax) < 0) return CForm::HandleCommand(command);
      const std::string to(reinterpret_cast<const char*>(name + 1), name[0]);
      (void)OpenNewMessage(document->appSession(), to.c_str());
      return 1;
    }
    case kCmdAddToAddressBook: {
      // An address card (form 105) made on the server for the focused name, filled with it.
      int32_t id = 0, sub = 0;
      GetFocusBoxID(&id, &sub);
      CBox* box = GetBoxPtr(id, sub);
      unsigned char name[256] = {};
      if (document == nullptr || box == nullptr || (ListKindForBox(id) < 0 && id != kBoxFrom) ||
          !GetBoxPString(box, name, kAddressCardNameMax) || name[0] == 0)
        return CForm::HandleCommand(command);
      CAppSession* session = document->appSession();
      if (session->GetState() != kSessionLoggedIn) {
        session->ReportError(0, kSrvErrNotLoggedIn, nullptr);
        return 1;
      }
      if (session->GetServerVersion() < kVersionAddressCards) (void)PostAppCommand(kCmdAddressBook, 0);
      auto* card = new (std::nothrow) CMailtoFormDoc(session, nullptr, name);
      if (card == nullptr) return 1;
      card->SendObjectRequest(kKindFormDocument, 0, kFormIdAddressCard, nullptr, 0, nullptr, nullptr, 0, 0);
      return 1;
    }
    case kCmdDirectory: {
      // The directory is asked for this document's last To row: the names picked in it come
      // back through the document (InviteFromList) into that row.
      if (current == nullptr || GetRefCon() == 0 || document == nullptr) return CForm::HandleCommand(command);
      (void)CommitEdit();
      CGroup* list = ListGroup(this, kBoxTo);
      if (list == nullptr) return CForm::HandleCommand(command);
      if (list->CountChildren() == 0) {
        const unsigned char empty[1] = {0};
        (void)AddRowPString(kBoxTo, 0, empty);
      }
      const int32_t last = list->CountChildren() - 1;
      RevealBox(GetBoxPtr(kBoxTo, last));
      const int32_t position = RowPosition(kBoxTo, last, true) + 1;
      (void)document->appSession()->SendNameQuery(false, document, nullptr, static_cast<int16_t>(position),
                                                  static_cast<int16_t>(NameListKind(kBoxTo)), 0);
      return 1;
    }
    case kCmdBoxChanged:
      // A drop posted its list with the command; without one the form handles it.
      if (ApplyDropList(CurrentCommandParameter())) return 1;
      return CForm::HandleCommand(command);
    case 150:
    case 206:
    case 377:
    case 378:
    case 379:
    case 380:
    case 381:
    case 382: {
      // The directory commands open the focused name's documents; nothing focused leaves
      // the command to others.
      unsigned char name[256] = {};
      if (SelectedItemName(name, 255) < 0) return CForm::HandleCommand(command);
      (void)OpenSelectedItem(DirectoryCommandKind(command));
      return 1;
    }
    default:
      if (command >= kCmdOpenPartFirst && command <= kCmdOpenPartLast) {
        const unsigned char empty[1] = {0};
        if (document != nullptr) (void)OpenObjectPart(document, command - kCmdOpenPartFirst, empty);
        return 1;
      }
      return CForm::HandleCommand(command);
  }
}

void CDirectoryForm::UpdateMenus() {
  CKLMenuBar* bar = gMenuBar;
  if (bar != nullptr && document != nullptr) {
    int32_t id = 0, sub = 0;
    GetFocusBoxID(&id, &sub);
    CBox* box = GetBoxPtr(id, sub);
    unsigned char text[256] = {};
    const bool nameBox = id == kBoxFrom || ListKindForBox(id) >= 0;
    if (nameBox && box != nullptr && GetBoxPString(box, text, 255) && text[0] != 0) {
      (void)bar->EnableItem(kCmdAddToAddressBook);
      const int32_t icon = NameIconOf(box);
      if ((box->Attrs & kNameResolved) != 0 && icon > kNameIconBase) {
        for (int32_t command : UserCommandsFor(document->SessionCapabilities(), icon - kNameIconBase))
          (void)bar->EnableItem(command);
      }
    } else if (document->itemList != nullptr) {
      // An attachment with a file of this object to save.
      for (int32_t row = 0; row < document->itemList->slotCount(); ++row) {
        CServerObjWindow::ItemEntry entry;
        if (!document->ReadItemEntry(row, &entry)) continue;
        if ((entry.flags & kNoFileToSave) != 0) continue;
        (void)bar->EnableItem(kCmdSaveAttachments);
        (void)bar->EnableItem(kCmdViewFile);
        (void)bar->EnableItem(kCmdOpenAttachment);  // the toolbar's Open File
        break;
      }
    }
  }
  CForm::UpdateMenus();
}

int32_t CDirectoryForm::SelectedItemName(unsigned char* name, int32_t max) {
  name[0] = 0;
  int32_t id = 0, sub = 0;
  GetFocusBoxID(&id, &sub);
  CBox* box = GetBoxPtr(id, sub);
  if (box == nullptr) return -1;
  const int32_t to = ResolvedRows(this, kBoxTo), cc = ResolvedRows(this, kBoxCc);
  int32_t from = 0;
  for (int32_t i = 0; CBox* f = GetBoxPtr(kBoxFrom, i); ++i) {
    unsigned char text[256] = {};
    (void)GetBoxPString(f, text, 255);
    if (text[0] != 0) ++from;
  }
  if (from == 0) from = 1;
  int32_t position = -1;
  if (id == kBoxFrom) {
    position = sub == 0 ? 0 : to + cc + from - sub;
  } else if (id == kBoxTo || id == kBoxCc || id == kBoxBcc || id == kBoxOtherNames) {
    const int32_t i = RowPosition(id, sub, false);
    if (i < 0) return -1;
    position = id == kBoxTo ? i + 1 : id == kBoxCc ? to + i + 1 : to + cc + from + i;
  } else {
    return -1;
  }
  unsigned char text[256] = {};
  (void)GetBoxPString(box, text, 255);
  const int32_t n = text[0] < max ? text[0] : max;
  name[0] = static_cast<unsigned char>(n);
  std::memcpy(name + 1, text + 1, static_cast<size_t>(n));
  return position;
}

KLErr CDirectoryForm::OpenSelectedItem(int32_t kind) {
  if (document == nullptr) return kNoErr;
  unsigned char name[256] = {};
  const int32_t position = SelectedItemName(name, 255);
  if (position < 0) return kNoErr;
  if (kind == 0 && document->formId == kFormCalendarEvent) kind = kKindUserInfo;
  return document->appSession()->OpenDocument(document->objectId, static_cast<int16_t>(position), name, false,
                                              static_cast<int16_t>(kind));
}
