// Dragging out of a form document's pane and dropping into it: picture fields drag their
// picture; names dropped on a name list are resolved into it; pictures, blob data and files
// dropped on picture and blob fields become their data; other files become attachments.
// A drop is applied through the command queue (command 251 with the drop list's number), so
// the drag's source has finished before the form changes.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/namelookup.h"
#include "client/forms/blobfield.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/forms/picturedata.h"
#include "client/forms/resfields.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kBoxFrom = 5;
constexpr int32_t kBoxAttachments = 13;
// The kind tells ApplyDropList which part of a DropList to read: boxes whose data already changed
// during the drop, or names still to be added.
constexpr int32_t kDropListBoxes = 0;
constexpr int32_t kDropListNames = 1;
// A dragged item record's object type, and the type of directory entries.
constexpr size_t kDragRecordType = 28;
constexpr uint8_t kObjectTypeDirectory = 7;
// Ticks the pointer rests before the pane's window comes to the front (fewer with the
// drag's Alt bit).
constexpr uint32_t kHoverTicks = 75;
constexpr uint32_t kHoverTicksAlt = 8;
constexpr int32_t kPictFileHeader = 512;
constexpr int32_t kMinPictData = 10;
// Files larger than this are not read into a picture field.
constexpr uint32_t kMaxDroppedPicture = 16 * 1024 * 1024;
// A Pascal string keeps its length in one byte, so 255 characters is the longest name that fits
// the 256-byte buffers below.
constexpr size_t kMaxName = 255;

// The hooks are null until their setters run, and each caller tests for that, prints a console
// line and gives up. InstallFormItemDrag fills the first with DragFormItems.
FormItemDragHook gItemDragHook = nullptr;
AttachFileHook gAttachFileHook = nullptr;
ChooseUploadHook gChooseUploadHook = nullptr;

int32_t DropFilter(CBox* box, void*) { return (box->Attrs & (kBoxNoFocus | kBoxInactive)) ? 0 : 1; }

// A null output asks only whether the item has the type; CBoxDragItem::GetData answers such a call
// without fetching the picture.
bool Offers(CTransferData* data, int32_t index, int32_t type) { return data->GetData(index, nullptr, type) == 0; }

// A file's bytes (at most `limit`): empty when it cannot be read or is larger.
std::vector<uint8_t> ReadDroppedFile(const std::string& path, uint32_t limit) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<CKLFile> file(KLNewFile());
  if (file == nullptr || !file->SetPathC(path.c_str()).ok() || !file->Open(kKLRead, kKLShareWrite).ok()) return bytes;
  const uint32_t size = file->GetSize();
  if (size > 0 && size <= limit) {
    bytes.resize(size);
    int32_t read = int32_t(size);
    // A short read counts as a failure, so callers get either the whole file or nothing.
    if (!file->Read(bytes.data(), &read).ok() || read != int32_t(size)) bytes.clear();
  }
  (void)file->Close();
  return bytes;
}

}  // namespace

void SetFormItemDragHook(FormItemDragHook hook) { gItemDragHook = hook; }
void SetAttachFileHook(AttachFileHook hook) { gAttachFileHook = hook; }
void SetChooseUploadHook(ChooseUploadHook hook) { gChooseUploadHook = hook; }

int32_t CFormDoc::AttachFile() {
  if (pane == nullptr || !SessionConnected()) return 1;
  // One highlighted linked entry takes the file under its own name; else a new attachment.
  std::vector<CBox*> rows;
  auto collect = [](CBox* row, void* data) -> int32_t {
    static_cast<std::vector<CBox*>*>(data)->push_back(row);
    return 0;
  };
  (void)pane->ForEachBox(kBoxAttachments, kWalkHighlighted, collect, &rows);
  int32_t entry = -1;
  ItemEntry linked;
  int32_t item = -1;
  // ReadItemEntry fills linked only on this path, and linked.flags is tested only after it
  // succeeds. Several highlighted rows, or none, leave entry at -1, which means a new attachment.
  if (rows.size() == 1 && rows[0]->GetLong(&item) != 0 && ReadItemEntry(item, &linked) &&
      (linked.flags & kItemFlagLinked) != 0)
    entry = item;
  if (gChooseUploadHook == nullptr) {
    KLConsolePrintf("Attaching a file waits for file transfer\n");
    return 1;
  }
  // The name passed here points into the local entry, so it is valid only until this function
  // returns. A result of 0 means the upload started, and only then is it counted.
  const int32_t started = gChooseUploadHook(this, entry, entry >= 0 ? linked.name : nullptr, entry >= 0);
  if (started == 0) CountStartedUpload();
  return started;
}

// ---- CBoxDragItem ----

int32_t CBoxDragItem::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  *out = TransferItemInfo{box_->frame.left, box_->frame.top, box_->frame.right, box_->frame.bottom, dtMacPICT};
  return 0;
}

int32_t CBoxDragItem::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (type != dtMacPICT) return kTransferWrongType;
  // The field's GetText hands out its picture bytes here. The buffer is sized from GetTextSize,
  // then cut to what was really copied; a negative count becomes 0 and ends as kTransferNoMemory.
  const int32_t size = box_->GetTextSize();
  if (size <= 0) return kTransferNoMemory;
  if (out == nullptr) return 0;
  out->resize(size_t(size));
  out->resize(size_t(std::max(box_->GetText(out->data(), size), 0)));
  return out->empty() ? kTransferNoMemory : 0;
}

// ---- The pane ----

void CDirectoryForm::OnDataComplete() {
  auto hand = [](CBox* box, void* pane) -> int32_t {
    if (box->IsKindOf(kClassIdBlobField)) static_cast<CBlobField*>(box)->form = static_cast<CForm*>(pane);
    return 0;
  };
  // The cast to CForm* must come before the conversion to void*, because the callback casts the
  // pointer back to exactly that type.
  if (root != nullptr) (void)root->ForEachBox(0, kWalkAll, hand, static_cast<CForm*>(this));
}

int32_t CDirectoryForm::SendFieldValue(CBox* box) {
  if (box == nullptr || document == nullptr || !document->SessionConnected()) return kBlobNotSupported;
  int32_t id = 0, subIndex = 0;
  FormBoxIdAndSubIndex(box, &id, &subIndex);
  return document->SendBoxDataToServer(box, id, subIndex).code();
}

void CDirectoryForm::BeginDrag(CBox* box) {
  if (box == nullptr) return;
  int32_t id = 0, subIndex = 0;
  FormBoxIdAndSubIndex(box, &id, &subIndex);
  if (id == kBoxFrom || ListKindForBox(id) >= 0 || id == kBoxAttachments) {
    if (gItemDragHook == nullptr) {
      KLConsolePrintf("Dragging items of box %d waits for the item drag source\n", int(id));
      return;
    }
    const bool names = id != kBoxAttachments;
    // Copying is open to names and attachments alike. Moving also needs a box that ListKindForBox
    // knows and a nonzero GetRefCon, so attachments are never moved.
    const int32_t allowed = kDragAllowCopy | (names && ListKindForBox(id) >= 0 && GetRefCon() != 0 ? kDragAllowMove : 0);
    // The flag is cleared before the drag because DragAction sets it while the hook is still
    // running, when text lands on a name list of this pane.
    namesDropped = false;
    const int32_t outcome = gItemDragHook(this, id, allowed);
    if (names && outcome == kDragMove && namesDropped) {
      // The drop into this pane is applied first, then the moved names leave their lists.
      // Each moved name is withdrawn on the server as it leaves.
      ProcessCommandQueue();
      // All three lists are cleared, not just the one the drag began in, because FormDragRecords
      // collects the highlighted names of all three. It also takes the From box, whose name stays.
      for (int32_t list : {9, 11, 30}) DeleteSelectedNames(list);
    }
    return;
  }
  if (box->IsKindOf(kClassIdPictField)) {
    std::unique_ptr<CTransferData> item(new CBoxDragItem(box));
    (void)DoDragTransfer(&item, kDragAllowCopy);
  }
}

void CDirectoryForm::HighlightDropRow(CBox* row) {
  if (row == dropRow) return;
  FocusDraw();
  // Inverting the same pixels twice restores them, so the old band is erased by inverting the
  // stored dropBand again. The early return for an unchanged row keeps a repeated call from
  // erasing a band that should stay.
  if (dropRow != nullptr) PortInvertRect(&dropBand);
  dropRow = row;
  if (row != nullptr) {
    // The band is two pixels high across the row's lower edge: a row with bottom 40 gets 39 to 41.
    dropBand = RECT{row->frame.left, row->frame.bottom - 1, row->frame.right, row->frame.bottom + 1};
    PortInvertRect(&dropBand);
  }
  UnfocusDraw();
}

void CDirectoryForm::ShowPaneDropHighlight(bool on) {
  // Drawing is a toggle, so a second call with the same state would undo the frame.
  if (on == dropHighlight) return;
  dropHighlight = on;
  // Two inverted pixels along the inside of the pane's visible area.
  const RECT& v = viewRect;
  // The side bands leave out the top and bottom two pixels, since corners inverted twice would
  // vanish. For a view of 100 by 50 the sides run from y 2 to 48.
  const RECT bands[] = {{v.left, v.top, v.right, v.top + 2},
                        {v.left, v.bottom - 2, v.right, v.bottom},
                        {v.left, v.top + 2, v.left + 2, v.bottom - 2},
                        {v.right - 2, v.top + 2, v.right, v.bottom - 2}};
  FocusDraw();
  for (const RECT& b : bands) PortInvertRect(&b);
  UnfocusDraw();
}

int32_t CDirectoryForm::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (GetRefCon() == 0 || data == nullptr || root == nullptr) return 0;
  // Phase 2 ends the drag over this pane without a drop, so it only removes both highlights. Phase
  // 0 starts the per-drag state, 1 tracks the pointer and 3 takes the drop.
  if (phase == 2) {
    ShowPaneDropHighlight(false);
    HighlightDropRow(nullptr);
    return 0;
  }
  if (phase == 0) {
    directoryEntries = false;
    lastDragTime = KLTickCount();
    lastDragPoint = POINT{x, y};
    int32_t id = 0, subIndex = 0;
    GetFocusBoxID(&id, &subIndex);
    // An edit open in a name list is committed as the drag comes in, before any dropped name can
    // be added to the lists.
    if (ListKindForBox(id) >= 0 && editor != nullptr) {
      committing = true;
      (void)CommitEdit();
      committing = false;
    }
    std::vector<uint8_t> record;
    // The size test guarantees that byte 28 exists before it is read.
    if (data->GetData(0, &record, dtQVObject) == 0 && record.size() > kDragRecordType &&
        record[kDragRecordType] == kObjectTypeDirectory) {
      directoryEntries = true;
    }
  }
  const int32_t count = data->GetCount();
  bool anyText = false, anyPicture = false, anyBlob = false, anyFile = false;
  for (int32_t i = 0; i < count; ++i) {
    anyFile = anyFile || Offers(data, i, dtCFile);
    anyPicture = anyPicture || Offers(data, i, dtMacPICT);
    anyText = anyText || Offers(data, i, dtText);
    anyBlob = anyBlob || Offers(data, i, dtQVBlobData);
  }
  if (!anyFile && !anyPicture && !anyText && !anyBlob) return 0;

  CBox* target = root->HitTest(x - root->Bounds.left, y - root->Bounds.top, DropFilter, nullptr);
  // A hit on a group counts as no target. A file can still be dropped there, as DropFile attaches
  // it when there is no picture or blob field.
  if (target != nullptr && target->IsGroup()) target = nullptr;
  int32_t targetId = 0, targetRow = 0;
  if (target != nullptr) FormBoxIdAndSubIndex(target, &targetId, &targetRow);
  const bool nameTarget = target != nullptr && ListKindForBox(targetId) >= 0;
  const bool blobTarget = target != nullptr && target->IsKindOf(kClassIdBlobField);
  const bool pictTarget = target != nullptr && target->IsKindOf(kClassIdPictField);
  const bool applies = (nameTarget && anyText) || ((pictTarget || blobTarget) && anyPicture) || (blobTarget && anyBlob);
  const int32_t viewKind = FlagsToViewKind(flags);

  if (phase == 3) {
    ShowPaneDropHighlight(false);
    HighlightDropRow(nullptr);
    DropList list;
    for (int32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes;
      // Each item is used once, in the first form that fits the target: text for a name list, then
      // blob data, then a picture, then a file. Names are only stored here; blob and picture
      // fields take their data at once.
      if (nameTarget && data->GetData(i, &bytes, dtText) == 0) {
        list.kind = kDropListNames;
        list.names.push_back(DroppedName{std::string(bytes.begin(), bytes.end()), targetId, targetRow});
        namesDropped = true;
      } else if (blobTarget && data->GetData(i, &bytes, dtQVBlobData) == 0) {
        if (static_cast<CBlobField*>(target)->SetWholeBlob(bytes.data(), int32_t(bytes.size())) >= 0)
          list.boxes.emplace_back(targetId, targetRow);
      } else if ((pictTarget || blobTarget) && data->GetData(i, &bytes, dtMacPICT) == 0) {
        const int taken = pictTarget ? static_cast<CPictField*>(target)->TakePicture(bytes.data(), uint32_t(bytes.size()))
                                     : static_cast<CBlobField*>(target)->TakePicture(bytes.data(), bytes.size()) >= 0;
        if (taken) list.boxes.emplace_back(targetId, targetRow);
      } else if (data->GetData(i, &bytes, dtCFile) == 0 && !bytes.empty() &&
                 std::find(bytes.begin(), bytes.end(), uint8_t(0)) == bytes.end()) {
        // The path is not empty and holds no zero byte, so c_str() later gives all of it. A result
        // of 0 means no box changed, either because the file went to the attachment hook or
        // because it was refused.
        if (DropFile(target, std::string(bytes.begin(), bytes.end())) != 0) list.boxes.emplace_back(targetId, targetRow);
      }
    }
    // A drop that only started attachments, or that was refused, leaves nothing to apply, so no
    // command is posted.
    if (list.boxes.empty() && list.names.empty()) return viewKind;
    const int32_t number = nextDropList++;
    dropLists[number] = std::move(list);
    // The command carries only the number; the list waits in dropLists for ApplyDropList. If
    // posting fails nobody would collect it, so it is erased here.
    if (PostObjectCommand(this, kCmdBoxChanged, number) != 0) dropLists.erase(number);
    return viewKind;
  }

  HighlightDropRow(applies && nameTarget ? target : nullptr);
  ShowPaneDropHighlight(viewKind == kDragCopy || viewKind == kDragMove);
  if (phase == 1) {
    const uint32_t now = KLTickCount();
    const uint32_t rest = (flags & kDragAlt) ? kHoverTicksAlt : kHoverTicks;
    if (std::abs(y - lastDragPoint.y) < 2 && now - lastDragTime > rest) {
      // A drag of directory entries does not bring this window forward, however long it stays.
      if (!directoryEntries) {
        HWND top = hwnd != nullptr ? GetAncestor(hwnd, GA_ROOT) : nullptr;
        if (CWin* window = top != nullptr ? WinFromHandle(top) : nullptr) window->Select();
      }
      lastDragTime = now;
    }
    lastDragPoint = POINT{x, y};
  }
  return viewKind;
}

int32_t CDirectoryForm::DropFile(CBox* target, const std::string& path) {
  if (target != nullptr && target->IsKindOf(kClassIdPictField)) {
    // The picture follows its 512-byte file header and must be one.
    const std::vector<uint8_t> bytes = ReadDroppedFile(path, kMaxDroppedPicture);
    // A missing or oversized file comes back empty and gives -512, which the minimum rejects. A
    // 521-byte file leaves 9 bytes and is refused, while 522 leaves 10 and goes on to
    // CheckPictureData.
    const int32_t n = int32_t(bytes.size()) - kPictFileHeader;
    if (n < kMinPictData || CheckPictureData(bytes.data() + kPictFileHeader, uint32_t(n)) != kPictureDataOk) {
      KLConsolePrintf("Dropped file is no picture: %s\n", path.c_str());
      return 0;
    }
    if (!static_cast<CPictField*>(target)->TakePicture(bytes.data() + kPictFileHeader, uint32_t(n))) return 0;
    target->Redraw(kDrawAll);
    return 1;
  }
  if (target != nullptr && target->IsKindOf(kClassIdBlobField)) {
    if (static_cast<CBlobField*>(target)->ImportFile(path.c_str()) != 0) {
      KLConsolePrintf("Dropped file could not be read: %s\n", path.c_str());
      return 0;
    }
    return 1;
  }
  if (document == nullptr) return 0;
  if (gAttachFileHook == nullptr) {
    KLConsolePrintf("Attaching %s waits for file transfer\n", path.c_str());
    return 0;
  }
  // An attachment changes no box, so the function returns 0 even when the upload starts.
  if (gAttachFileHook(document, path.c_str()) == 0) document->CountStartedUpload();
  return 0;
}

int32_t CDirectoryForm::ApplyDropList(int32_t number) {
  const auto it = dropLists.find(number);
  if (it == dropLists.end()) return 0;
  // The list is taken out of the map before it is applied, so each number works once and a second
  // call with it returns 0.
  const DropList list = std::move(it->second);
  dropLists.erase(it);
  if (list.kind == kDropListNames) {
    for (const DroppedName& n : list.names) AddNamesFromText(n.listId, n.row, n.text.data(), int32_t(n.text.size()));
    return 1;
  }
  for (const auto& [id, subIndex] : list.boxes) {
    // Boxes are kept by id and index and looked up again, because the pane may have changed
    // between the drop and this command. One that is gone is skipped.
    CBox* box = GetBoxPtr(id, subIndex);
    if (box == nullptr) continue;
    if (editor != nullptr) CloseEditPane();
    SetStateFlag();
    (void)OnBoxAction(box);
    box->Invalidate(kDrawAll);
  }
  return 1;
}

// ---- Names from outside ----

void CDirectoryForm::AddNamesFromText(int32_t listId, int32_t firstRow, const char* text, int32_t length) {
  int32_t row = firstRow;
  int32_t start = 0;
  // The loop runs one step past the text so that a last name without a line end is added too; the
  // i < length test keeps that step from reading text[length]. With "Ann\r\nBob", Ann is added at
  // i = 3, the empty piece at 4 is skipped without using a row, and Bob is added at 8.
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    // Characters past the 255th of a line are dropped.
    const int32_t n = std::min<int32_t>(i - start, int32_t(kMaxName));
    if (n > 0) {
      unsigned char name[256] = {};
      name[0] = static_cast<unsigned char>(n);
      std::memcpy(name + 1, text + start, size_t(n));
      Validate1Name(listId, row++, name);
    }
    start = i + 1;
  }
}

void CDirectoryForm::Validate1Name(int32_t listId, int32_t row, const unsigned char* given) {
  if (document == nullptr) return;
  if (row < 0) {
    KLConsolePrintf("Validate1Name SubFld %d out of range\n", int(row));
    return;
  }
  const int32_t listKind = NameListKind(listId);
  if (listKind < 0) return;
  unsigned char name[256] = {};
  std::memcpy(name, given, size_t(given[0]) + 1);
  constexpr char kMailto[] = "mailto:";
  if (name[0] >= 7 && strncasecmp(reinterpret_cast<const char*>(name + 1), kMailto, 7) == 0) {
    // The source and target overlap, so memmove is needed. "mailto:a@b" has length 10; three
    // characters move to the front and the length becomes 3.
    std::memmove(name + 1, name + 8, name[0] - 7u);
    name[0] = static_cast<unsigned char>(name[0] - 7);
  }
  // The position is one past that of the row before, and row 0 has none before it, so it starts at
  // 0.
  const int32_t position = row == 0 ? 0 : RowPosition(listId, row - 1, true) + 1;
  int32_t kind = 0;
  const int32_t status = document->SessionConnected()
                             ? ResolveName(document, document->objectId, name, listKind, position, false, &kind)
                             : kLookupFailed;
  // The name is added whether or not the lookup found it, even offline. Only a found name gets its
  // kind and sets the recipient bit.
  CBox* added = AddRowPString(listId, row, name);
  if (added == nullptr) return;
  if (status == kLookupFound) {
    SetNameRowKind(added, kind, true);
    document->objectInfo.info.flagsA |= kRecipientBit;
  }
  RevealBox(added);
}
