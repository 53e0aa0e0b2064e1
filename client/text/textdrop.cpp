// The text pane as a drop target and a drag source, its insertion of files, and the
// document's image list (images shared by CRC or name, deleted with every picture that
// shows them).
#include <algorithm>
#include <cstring>
#include <string>

#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/text/textpane.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"

namespace {

// Returns -1 for null, so callers can compare classes without a separate null test.
int32_t ClassOf(CPropertyRoot* o) { return o != nullptr ? o->GetClassID() : -1; }

constexpr KLOSType kRTFType = KLFourCC("RTF ");
constexpr KLOSType kTextType = KLFourCC("TEXT");
constexpr KLOSType kPCTextType = KLFourCC("txt ");
// Also keeps an accepted file's size well within int32_t, which the casts in InsertFile rely on.
constexpr int32_t kMaxInsertedFile = 64 * 1024 * 1024;

}  // namespace

// ---- Dropping ----

int32_t CTextPane::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  return DragDropAction(phase, data, POINT{x, y}, flags);
}

// Actions 0 and 1 track the drag over the pane, 2 ends the tracking and 3 drops. The result is the
// effect chosen from the keys, 0 when nothing can be taken, or kDragFailed when loading or pasting
// fails. doc is in document coordinates.
int32_t CTextPane::DragDropAction(int32_t action, CTransferData* data, POINT doc, int32_t keyState) {
  if (!editable_ || data == nullptr) return 0;
  int32_t effect = 0;
  int32_t offset = -1;
  int32_t acceptedItem = -1;
  TextPosition p{};
  InitPosition(&p);
  const int32_t items = data->GetCount();
  for (int32_t i = 0; i < items; ++i) {
    if (CanAcceptParcel(data, i) == 0) continue;
    effect = FlagsToViewKind(keyState);
    // The first item that can be accepted is the one loaded on a drop; later ones do not replace
    // it.
    if (acceptedItem < 0) {
      acceptedItem = i;
      if (PositionAtPoint(doc, &p) != 0) offset = p.offset;
    }
  }
  switch (action) {
    case 0:
    case 1:
      if (effect != 0 && offset >= 0) {
        mouseTracking_ = 2;
        click_.mouse = POINT{doc.x - viewRect.left, doc.y - viewRect.top};
        dropOffset_ = offset;
        ShowDropCaret(offset, p.endOfLine);
      }
      return effect;
    case 2:
      ShowDropCaret(-1, 0);
      dropOffset_ = -1;
      mouseTracking_ = 0;
      // During the pane's own drag the flag survives the pointer leaving, since StartDrag is still
      // running and resets it itself.
      dragging_ = ownDrag_ ? dragging_ : 0;
      return 0;
    case 3: {
      ShowDropCaret(-1, 0);
      mouseTracking_ = 0;
      if (effect == 0 || offset < 0) return 0;
      dropOffset_ = offset;
      auto parcel = std::make_unique<CDocParcel>();
      if (parcel->LoadFromProvider(data, acceptedItem) == 0) return kDragFailed;
      if (!ownDrag_) SetSelectionFull(active_.offset, active_.offset, 0, 0, true);
      SetSelectionFull(offset, offset, p.endOfLine, p.endOfLine, true);
      int32_t caret = offset;
      const int32_t before = doc_.TextLength();
      if (PasteParcel(parcel.get(), kUndoDragDrop, &caret, true, false) == 0) return kDragFailed;
      // The inserted length is measured by the document's growth: from 100 to 112 with the caret
      // at 40, the new text is 40 to 52.
      int32_t s = caret, e = caret + (doc_.TextLength() - before);
      if (doc_.TextLength() > 0) AdjustInsertion(&s, &e, false);
      // Left out for the pane's own drag, where a move still has to delete its source in
      // StartDrag.
      if (!ownDrag_) layout_->Reflow();
      // AdjustInsertion can change both ends, so they are held within the text before being
      // selected.
      s = std::min(s, doc_.TextLength());
      e = std::min(e, doc_.TextLength());
      SetSelectionFull(s, e, 0, 1, true);
      // StartDrag reads these two after the transfer to learn that the drop landed in this pane,
      // and where.
      droppedStart_ = s;
      droppedEnd_ = e;
      if (!ownDrag_) AdjustScrollBars();
      return effect;
    }
    default:
      if (trace_) KLConsolePrintf("Invalid DragDropAction\n");
      return effect;
  }
}

void CTextPane::StartDrag() {
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  if (s == e) return;
  s = SnapOutOfObject(s, false);
  e = SnapOutOfObject(e, true);
  auto parcel = std::make_unique<CDocParcel>();
  if (CopyRangeToParcel(s, e - s, parcel.get(), false) == 0) return;
  // Reset before the transfer, so that values still at -1 afterwards mean the text was dropped
  // somewhere else.
  dropOffset_ = -1;
  droppedStart_ = droppedEnd_ = -1;
  dragging_ = 1;
  ownDrag_ = 1;
  std::unique_ptr<CTransferData> object(parcel.release());
  const int32_t allowed = kDragAllowCopy | (editable_ ? kDragAllowMove : 0);
  const int32_t outcome = DoDragTransfer(&object, allowed);
  ownDrag_ = 0;
  dragging_ = 0;
  if (outcome != kDragMove || !editable_) return;
  // Merely dragging over the pane also sets dropOffset_, so it counts only when droppedStart_
  // shows a completed drop.
  const int32_t d = droppedStart_ >= 0 ? dropOffset_ : -1;
  const int32_t length = droppedStart_ >= 0 ? droppedEnd_ - droppedStart_ : 0;
  FocusDraw();
  // Dropped outside this pane: the source offsets are unchanged and the range is simply removed.
  if (d < 0) {
    ExtendForSmartCut(&s, &e);
    SetSelectionFull(s, s, 0, 0, true);
    (void)DeleteRange(s, e, kUndoMove, true);
  } else if (d >= e) {
    CloseOpenStep();
    int32_t a = s, b = e;
    ExtendForSmartCut(&a, &b);
    // Source 10..20 dropped at 30 puts the copy at 30..40; deleting 10 characters before it moves
    // it to 20..30. The count removed is used rather than the length, because the smart cut may
    // widen the range.
    const int32_t removed = b - a;
    (void)DeleteRange(a, b, kUndoMove, true);
    const int32_t at = droppedStart_ - removed;
    SetSelectionFull(at, at + length, 0, 1, true);
  } else if (d <= s) {
    CloseOpenStep();
    // The copy went in before the source and pushed it along: source 30..40 dropped at 10 now lies
    // at 40..50, while the copy stays at 10..20.
    int32_t a = s + length, b = e + length;
    ExtendForSmartCut(&a, &b);
    (void)DeleteRange(a, b, kUndoMove, true);
    SetSelectionFull(droppedStart_, droppedStart_ + length, 0, 1, true);
  } else {
    // Dropped inside its own range: the part of the source after the drop, then the part
    // before it, leave the moved text alone where it was.
    CloseOpenStep();
    (void)DeleteRange(d + length, e + length, kUndoMove, true);
    CloseOpenStep();
    // The later part has to go first so that these offsets still hold. Source 10..20 dropped at 14
    // puts the copy at 14..24; 24..30 is deleted, then 10..14, which leaves the copy at 10..20.
    int32_t a = s, b = d;
    (void)DeleteRange(a, b, kUndoMove, true);
    SetSelectionFull(s, s + length, 0, 1, true);
  }
  UnfocusDraw();
}

// ---- Files ----

int32_t CTextPane::InsertFile(const char* path, bool redraw) {
  if (!editable_) return 0;
  char chosen[256] = {};
  if (path == nullptr) {
    if (!KLStandardFileDialog("", "", 0, kKLFileDialogMustExist, nullptr, chosen).ok()) return 0;
    path = chosen;
  }
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(KLNewDiskFile());
  if (file == nullptr || !file->SetPathC(path).ok() || !file->Open(kKLRead, kKLShareWrite).ok()) return 0;
  const uint32_t size = file->GetSize();
  std::vector<uint8_t> bytes;
  // Checked before the buffer is sized, so an oversized file costs no allocation.
  if (size > uint32_t(kMaxInsertedFile)) {
    (void)file->Close();
    return 0;
  }
  bytes.resize(size);
  int32_t read = int32_t(size);
  const bool ok = size == 0 || file->Read(bytes.data(), &read).ok();
  KLFileInfo info{};
  const bool haveInfo = file->GetInfo(&info, 1).ok();
  (void)file->Close();
  // read comes back as the count actually read, so a short read is refused too. The test waits
  // until the file is closed.
  if (!ok || read != int32_t(size)) return 0;
  char name[32] = {};
  (void)file->GetNameC(name);
  KLOSType type = haveInfo ? info.type : 0;
  // Without a type from the file information, the type is derived from the file name.
  if (type == 0) {
    KLOSType creator = 0;
    (void)KLCFileNameToCreatorType(name, &creator, &type);
  }
  // Text files take the same path as a paste; whatever is left is treated as a picture.
  if (type == kRTFType || type == kTextType || type == kPCTextType) {
    auto parcel = std::make_unique<CDocParcel>();
    parcel->SetSource(&bytes, type == kRTFType ? dtRTF : dtPCText);
    FlushTyping();
    int32_t caret = 0;
    return PasteParcel(parcel.get(), kUndoInsert, &caret, redraw, false);
  }
  int32_t dataType = 0;
  if (OSTypeToDataType(type, &dataType) == 0) dataType = 0;
  CDocImage* image = GetImage(&bytes, dataType, 0, 0, 0, name);
  if (image == nullptr) return 0;
  auto* picture = new CBodyPicture;
  // Type and size are read from the image rather than from the file, because GetImage may return
  // one already in the list.
  picture->dataType_ = uint32_t(image->DataType());
  picture->SetFileName(name, int32_t(strlen(name)));
  picture->SetImage(image);
  int32_t w = 0, h = 0;
  image->GetSize(&w, &h);
  if (w <= 0 || h <= 0) w = 250, h = 48;
  picture->width_ = w;
  picture->height_ = h;
  CStyle* style = new CPictureStyle;
  // The replaced text is deleted under its own undo kind and that step is closed before the
  // picture goes in.
  if (HasSelection()) {
    int32_t s = 0, e = 0;
    GetSelection(&s, &e);
    (void)DeleteRange(s, e, kUndoPasteReplaced, true);
    SetSelectionFull(s, s, 0, 0, false);
    CloseOpenStep();
  }
  const int32_t at = active_.offset;
  char text[256] = {};
  // In the text the picture is represented by this description, so it occupies n characters from
  // at onwards.
  const int32_t n = DescribeObject(picture, text, sizeof text);
  if (InsertCore(at, reinterpret_cast<const uint8_t*>(text), n, style, picture) == 0) return 0;
  auto parcel = std::make_unique<CDocParcel>();
  (void)CopyRangeToParcel(at, n, parcel.get(), false);
  // The parcel is copied back from the document after the insertion, so the undo record has the
  // picture and its style as well as the description.
  RecordEdit(kUndoInsert, at, reinterpret_cast<const uint8_t*>(text), n, &parcel);
  InvalidateRange(at, at + n);
  SetSelectionFull(at + n, at + n, 1, 1, redraw);
  if (redraw) {
    layout_->Reflow();
    AdjustScrollBars();
  }
  return 1;
}

// ---- Images ----

CDocImage* CTextPane::GetImage(std::vector<uint8_t>* data, int32_t dataType, int32_t width, int32_t height,
                               uint32_t crc, const char* name) {
  // A non-zero CRC that matches a listed image returns that image and empties the caller's data;
  // with a CRC of 0 the search is left to AddImage.
  if (crc != 0) {
    for (CDocImage* image : doc_.Images()) {
      if (image->GetCRC() != crc) continue;
      if (data != nullptr) data->clear();
      return image;
    }
  }
  auto* image = new CDocImage;
  if (width > 0 && height > 0) image->width_ = width, image->height_ = height;
  if (crc != 0) (void)image->SetCRC(crc);
  // The name first: without a data type its ending says what the data is.
  if (name != nullptr && name[0] != 0) (void)image->SetImageFileName(name, int32_t(strlen(name)));
  if (data == nullptr || data->empty()) {
    (void)image->SetLoadState(kImageDownloading);
  } else if (image->SetImageData(data, dataType) != 0) {
    CPropertyRoot::Dispose(image);
    return nullptr;
  }
  // Passed by address because AddImage may dispose of the new image and put a listed one in its
  // place; after this call only the pointer it leaves is valid.
  if (AddImage(&image, data == nullptr || data->empty()) != 0) {
    if (image != nullptr && image->Refs() == 0) CPropertyRoot::Dispose(image);
    return nullptr;
  }
  return image;
}

// Returns 0 both when the image is added and when a listed one is found instead, and -1 for null.
// Callers must go on with *image, not with their earlier pointer.
int32_t CTextPane::AddImage(CDocImage** image, bool download) {
  if (image == nullptr || *image == nullptr) return -1;
  CDocImage* candidate = *image;
  if (HasImage(candidate)) return 0;
  for (CDocImage* listed : doc_.Images()) {
    // A candidate with a CRC is compared by CRC alone; the name decides only when it has none, and
    // an empty name matches nothing.
    const bool same = candidate->GetCRC() != 0 ? listed->GetCRC() == candidate->GetCRC()
                                               : !candidate->FileName().empty() && listed->FileName() == candidate->FileName();
    if (!same) continue;
    if (candidate->Refs() == 0) CPropertyRoot::Dispose(candidate);
    *image = listed;
    return 0;
  }
  // A name clash here means a candidate whose CRC differs from the listed image's. It gets a name
  // of its own, since ImageArrived finds images by name.
  if (!candidate->FileName().empty()) {
    for (CDocImage* listed : doc_.Images()) {
      if (listed->FileName() != candidate->FileName()) continue;
      char unique[256] = {};
      if (doc_.UniqueImageFileName(candidate->FileName().c_str(), unique, sizeof unique) == 0) {
        (void)candidate->SetImageFileName(unique, int32_t(strlen(unique)));
      }
      break;
    }
  }
  doc_.AddImage(candidate);
  if (download && ServerIdentity() != 0) {
    (void)RequestImageData(0, -1, ServerIdentity(), candidate->GetImageDataSize());
  }
  return 0;
}

// Compares pointers, so a different object with the same CRC or name does not count as listed.
int32_t CTextPane::HasImage(const CDocImage* image) const {
  return std::find(doc_.Images().begin(), doc_.Images().end(), image) != doc_.Images().end() ? 1 : 0;
}

// Returns 1 only if the image was in the list, whatever became of the pictures that showed it.
int32_t CTextPane::DeleteImage(CDocImage* image) {
  if (image == nullptr) return 0;
  const bool listed = HasImage(image) != 0;
  if (image->Refs() > 0) {
    int32_t start = 0;
    for (CStyleRun* run = doc_.Styles().FirstRun(); run != nullptr;) {
      // Both classes are checked before the cast, and a null style or object fails the comparison
      // through ClassOf.
      const bool shows = ClassOf(run->style_) == kClassPictureStyle && ClassOf(run->object_) == kClassBodyPicture &&
                         static_cast<CBodyPicture*>(run->object_)->GetImage() == image;
      if (!shows) {
        start += run->Length();
        run = run->Next();
        continue;
      }
      FlushTyping();
      FlushClear();
      const int32_t length = run->Length();
      if (length > 0) {
        (void)DeleteCore(start, length);
        NotifyDelete(start, length);
      } else {
        // A run of length 0 has no text to delete; it is removed directly, or the walk would keep
        // finding it after each restart.
        CStyleRun* gone = run;
        (void)doc_.Styles().RemoveRun(&gone);
      }
      // Neighbours may have merged: walk again from the start.
      start = 0;
      run = doc_.Styles().FirstRun();
    }
    // One reference is put down to the list itself: a listed image with a count of 1 has no
    // picture left.
    const int32_t left = image->Refs() - (listed ? 1 : 0);
    if (left <= 0) {
      if (trace_) KLConsolePrintf("DeleteImage: All image references successfully deleted\n");
    } else if (trace_) {
      KLConsolePrintf("DeleteImage error: there are still %i references to this image!\n", int(left));
    }
  }
  if (!listed) return 0;
  doc_.RemoveImage(image);
  return 1;
}

void CTextPane::ImageArrived(const char* name, std::vector<uint8_t>* data) {
  if (!loadingImages_ || name == nullptr || data == nullptr) return;
  for (CDocImage* image : doc_.Images()) {
    if (image->FileName() != name) continue;
    // A repaint is requested only if the image had no data before. The first image with this name
    // takes the data and the search ends there.
    if (image->Data().empty()) InvalidateAll();
    (void)image->SetImageData(data, 0);
    return;
  }
}
