// The text pane's editing interface over parcels: inserting text with a style, pasting from
// the clipboard in the best form it offers, merging a parcel into the live document,
// keeping single spaces around what was pasted or dropped, turning form feeds into page
// breaks and copying ranges out into parcels. Every insertion and deletion is reported to
// the pane's two notification hooks.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/text/textpane.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "platform/win32/user_input.h"

namespace {

// The string list that DescribeObject takes its bracketed display texts from.
constexpr int32_t kObjectTextList = 614;
// Set as the pending error, together with a beep, when a paste fails.
constexpr int32_t kPasteFailed = 6125;
// The largest stretch that MarkPageBreaks scans in one pass of its outer loop.
constexpr int32_t kPieceLimit = 32767;
// InsertParcel accepts a file path of up to this many bytes.
constexpr size_t kMaxFilePath = 299;

int32_t ClassOf(const CPropertyRoot* o) { return o != nullptr ? const_cast<CPropertyRoot*>(o)->GetClassID() : -1; }

// Item n of list 614, else the text the engine falls back on.
std::string ListText(int32_t item, const char* fallback) {
  unsigned char text[256] = {};
  // The string comes with its length in the first byte and its characters after it. A missing or
  // empty item gives the fallback, so a display text is not lost with its resource.
  if (KLGetIndString(text, kObjectTextList, item) != 0 && text[0] != 0) {
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  return fallback;
}

bool IsSpace(uint8_t c) { return c == ' '; }

// The parcel's own text is plain text to take the style in force (an import of text).
bool TakesStyleInForce(const CDocParcel& parcel) {
  // True when the kind is the one thing the import changes; a single further bit means that the
  // parcel brings styling of its own.
  const StyleChange& c = parcel.GetImportChange();
  return c.w[0] == kChangeKind && c.w[1] == 0 && c.w[2] == 0 && c.w[3] == 0;
}

}  // namespace

int32_t DescribeObject(const CBodyObject* object, char* buffer, int32_t size) {
  // Buffers under 255 bytes are refused outright, so a caller never gets a text cut to fit a tiny
  // buffer.
  if (object == nullptr || buffer == nullptr || size < 255) return 0;
  std::string text;
  switch (ClassOf(object)) {
    case kClassBodyText: text = ListText(2, "[Text:") + object->fileName_ + ListText(6, "]"); break;
    case kClassBodyPicture: text = ListText(3, "[Image:") + object->fileName_ + ListText(6, "]"); break;
    case kClassBodyLink:
      text = ListText(4, "[Link to:") + static_cast<const CBodyLink*>(object)->text_ + ListText(6, "]");
      break;
    case kClassBodyLabel:
      text = ListText(5, "[Bookmark:") + static_cast<const CBodyLink*>(object)->text_ + ListText(6, "]");
      break;
    case kClassBodyRule: text = ListText(7, "\r\n[Horizontal Rule]\r\n"); break;
    case kClassBodyQuote: text = ListText(8, "[Quote]"); break;
    case kClassBodyPageBreak: text = "\f"; break;
    default: return 0;
  }
  int32_t n = 0;
  for (char c : text) {
    // Line feeds are dropped and carriage returns kept. The fallback text of a rule thus becomes a
    // return, 17 characters and a return: 19 in all.
    if (c == '\n') continue;
    // Stops at 255 characters or one short of the buffer, which leaves room for the closing zero.
    // The returned count leaves that zero out.
    if (n >= 255 || n >= size - 1) break;
    buffer[n++] = c;
  }
  buffer[n] = 0;
  return n;
}

// Gives 0 when the two specs match and 1 when they differ or `b` is null, the reverse of what a
// yes-or-no reading of the name suggests.
int32_t CTextPane::SameStyleSpec(const CharFormat& a, const CharFormat* b) {
  if (b == nullptr) return 1;
  return a.font == b->font && a.face == b->face && a.size == b->size && a.colour == b->colour ? 0 : 1;
}

// ---- Notifications ----

int32_t CTextPane::NotifyInsert(int32_t offset, const uint8_t* text, int32_t length) {
  if (trace_) {
    KLConsolePrintf("Inserting %ld bytes at offset %ld", int32_t(length), int32_t(offset));
    if (text != nullptr) {
      // The text is not zero-terminated, so the trace copies its first bytes, ten at most, into a
      // string before printing them.
      const std::string first(reinterpret_cast<const char*>(text), size_t(std::min(length, 10)));
      KLConsolePrintf(" containing \"%s\".\n", first.c_str());
    } else {
      KLConsolePrintf("with a null text pointer!\n");
    }
  }
  return TextInserted(offset, text, length);
}

void CTextPane::NotifyDelete(int32_t offset, int32_t length) {
  if (trace_) KLConsolePrintf("Deleting %ld bytes at offset %ld.\n", int32_t(length), int32_t(offset));
  TextDeleted(offset, length);
}

// ---- Inserting text ----

// Inserts at `offset`, where the selection stands when the step is recorded, in `spec`'s
// style when one is given. 1; 0 when nothing was inserted.
int32_t CTextPane::InsertStyledAt(int32_t offset, const uint8_t* text, int32_t length, const CharFormat* spec,
                                  int32_t undoKind) {
  // The recorded path goes through the typing overload, picked by the int32_t argument, which
  // inserts at the caret and replaces a selection. `offset` must therefore be where the selection
  // starts.
  if (undoKind != kUndoNone) {
    if (InsertText(text, length, int32_t(1), undoKind) == 0) return 0;
    if (spec != nullptr) {
      // Selecting the new text makes ApplyStyleWithUndo format that range and record it; with a
      // bare caret it would change only the pending style.
      SetSelectionFull(offset, offset + length, 0, 1, false);
      CloseOpenStep();
      CTextStyle style(*spec);
      ApplyStyleWithUndo(StyleChange{{0xFF, 0xFF, 0xFF, 0xFF}}, &style, true);
    }
  } else {
    // The unrecorded path writes straight at `offset` without using the caret or removing selected
    // text. No undo record is made, so the insertion is reported here.
    const int32_t done = spec != nullptr ? InsertTextWithStyle(offset, text, length, *spec, 0)
                                         : InsertRawText(offset, text, length);
    if (done == 0) return 0;
    (void)NotifyInsert(offset, text, length);
  }
  return 1;
}

int32_t CTextPane::InsertText(const uint8_t* text, int32_t length, const CharFormat* spec, bool redraw,
                              int32_t undoKind) {
  if (text == nullptr || length <= 0) return 0;
  // Open typing is flushed first, so the new text does not run into a typing record begun earlier.
  FlushTyping();
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  const int32_t offset = start;
  if (InsertStyledAt(offset, text, length, spec, undoKind) == 0) return 0;
  SetSelectionFull(offset + length, offset + length, 1, 1, false);
  modified_ = 1;
  if (redraw) {
    layout_->Reflow();
    if (hwnd != nullptr) UpdateWindow(hwnd);
    AdjustScrollBars();
  }
  return 1;
}

int32_t CTextPane::InsertTextAtEnd(const uint8_t* text, int32_t length, const CharFormat* spec, bool redraw,
                                   int32_t undoKind) {
  if (text == nullptr || length <= 0) return 0;
  FlushTyping();
  // Text added at the end leaves earlier offsets valid, so the saved numbers can be restored
  // unchanged. With 50 bytes of text and the caret at 50, adding 5 leaves the caret at 50, in
  // front of the new text.
  const int32_t a = anchor_.offset, b = active_.offset;
  const int32_t offset = doc_.TextLength();
  // The recorded path inserts at the caret, so the caret has to go to the end first. The
  // unrecorded path is given the offset directly.
  if (undoKind != kUndoNone) SetSelectionFull(offset, offset, 0, 0, false);
  if (InsertStyledAt(offset, text, length, spec, undoKind) == 0) return 0;
  SetSelectionFull(a, b, 0, 0, false);
  modified_ = 1;
  if (redraw) {
    layout_->Reflow();
    if (hwnd != nullptr) UpdateWindow(hwnd);
    AdjustScrollBars();
  }
  return 1;
}

// ---- Pasting ----

int32_t CTextPane::CanPasteType(int32_t type, CTransferData* data) {
  // Without a transfer object the question is put to the clipboard. Otherwise one item that offers
  // the type is enough.
  if (data == nullptr) return ClipboardHasType(type);
  const int32_t items = data->GetCount();
  for (int32_t i = 0; i < items; ++i) {
    // A null buffer only asks whether the type is there; a result of 0 means that it is.
    if (data->GetData(i, nullptr, type) == 0) return 1;
  }
  return 0;
}

// Steps through the table of paste types and returns the next one on offer, or 0 at the end. Start
// with *cursor at 0 and pass it back unchanged: its size is the next entry, and a negative sign
// carries `mark` from call to call.
int32_t CTextPane::NextPasteType(int32_t* cursor, CTransferData* data) {
  if (cursor == nullptr) return 0;
  bool mark = *cursor < 0;
  int32_t entry = mark ? -*cursor : *cursor;
  while (entry < kPasteTypeCount) {
    // Without picture permission entries 2 to 5 are jumped over, and file data is skipped below
    // wherever it stands in the table.
    if (!picturesAllowed_ && entry >= 2 && entry <= 5) {
      entry = 6;
      continue;
    }
    int32_t type = kPasteTypeTable[entry];
    ++entry;
    if (!picturesAllowed_ && type == dtCFile) continue;
    bool found = CanPasteType(type, data) != 0;
    // Plain text missing in the first form is looked for as PC text. A PC text entry that follows
    // directly is then passed over, so that one text is not offered twice.
    if (type == dtText && !found) {
      type = dtPCText;
      found = CanPasteType(type, data) != 0;
    }
    if (type == dtText || type == dtPCText) {
      if (entry < kPasteTypeCount && kPasteTypeTable[entry] == dtPCText) ++entry;  // the PC text entry is done
    }
    if (!found) continue;
    // From here on `mark` says that PNG has been offered, and the GIF form is left out from then
    // on.
    if (type == dtPNG) mark = true;
    if (mark && type == dtQVGif) continue;
    // A PICT or DIB with no PNG before it is offered as PNG first. Setting the cursor to -3 makes
    // the next call resume at entry 3 with `mark` set, so such a type is then returned as itself
    // and not turned into PNG again.
    if (!mark && (type == dtMacPICT || type == dtMSWDIB)) {
      mark = true;
      *cursor = -3;
      return dtPNG;
    }
    *cursor = mark ? -entry : entry;
    return type;
  }
  *cursor = mark ? -entry : entry;
  return 0;
}

int32_t CTextPane::CountPasteTypes(CTransferData* data) {
  // Uses a cursor of its own, so a caller's walk through the types is not disturbed. The count is
  // capped at the size of the table, which also bounds the loop.
  int32_t cursor = 0, count = 0;
  while (NextPasteType(&cursor, data) != 0 && count < kPasteTypeCount) ++count;
  return count;
}

int32_t CTextPane::CanAcceptParcel(CTransferData* data, int32_t item) {
  if (data == nullptr) return 0;
  // Without picture permission an item that is a picture is refused, whatever else it offers.
  TransferItemInfo info{};
  // GetItemInfo gives 0 on success; when it fails, the refusal is skipped and the types below
  // decide.
  if (!picturesAllowed_ && data->GetItemInfo(item, &info) == 0 &&
      (info.dataType == dtMacPICT || info.dataType == dtMSWDIB || info.dataType == dtQVGif || info.dataType == dtPNG)) {
    return 0;
  }
  for (int32_t entry = 0; entry < kPasteTypeCount; ++entry) {
    // Entries 2 to 5 do not count without picture permission, and the search ends at entry 10, so
    // an item offering just those types is not accepted.
    if (!picturesAllowed_ && entry >= 2 && entry <= 5) continue;
    if (!picturesAllowed_ && entry == 10) break;
    if (data->GetData(item, nullptr, kPasteTypeTable[entry]) == 0) return 1;
  }
  return 0;
}

int32_t CTextPane::Paste(int32_t dataType) {
  if (!editable_ || gClipboard == nullptr) return 0;
  FocusDraw();
  (void)KLSetCursor(4);
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  // Type 0 asks for the best form on offer, which is the first one that NextPasteType finds. It
  // stays 0 if there is none, and the paste then fails below.
  if (dataType == 0) {
    int32_t cursor = 0;
    dataType = NextPasteType(&cursor, nullptr);
  }
  if (dataType == dtURL) {
    // A URL the owner takes (a message body makes an item of it) is not inserted as text.
    if (std::unique_ptr<CClipData> data = GetClipboardDataOfType(dtURL)) {
      std::vector<uint8_t> bytes = data->Data();
      std::string url(bytes.begin(), bytes.end());
      // Cuts the URL at its first zero byte, as the clipboard data may carry a terminator or
      // padding.
      url.resize(std::strlen(url.c_str()));
      if (!url.empty() && InsertURL(url.c_str())) {
        (void)KLSetCursor(137);
        UnfocusDraw();
        return 1;
      }
    }
  }
  auto parcel = std::make_unique<CDocParcel>();
  bool ready = false;
  if (dataType == dtMacStylText) {
    // The 'styl' form carries no text of its own here: its plain text is what is pasted.
    if (std::unique_ptr<CClipData> text = GetClipboardDataOfType(dtText)) {
      std::vector<uint8_t> bytes = text->Data();
      parcel->SetSource(&bytes, dtText);
      ready = true;
    }
  } else if (dataType != 0) {
    if (std::unique_ptr<CClipData> data = GetClipboardDataOfType(dataType)) {
      std::vector<uint8_t> bytes = data->Data();
      parcel->SetSource(&bytes, dataType);
      ready = true;
    }
  }
  // PasteParcel overwrites this with the caret's offset after the selection is deleted, which is
  // where the pasted text begins.
  int32_t caretBefore = start;
  int32_t done = 0;
  if (ready) {
    done = PasteParcel(parcel.get(), kUndoPaste, &caretBefore, true, false);
  } else {
    // PasteParcel was not called in this case, so the beep and the error come from here. When it
    // is called, it reports its own failure.
    MessageBeep(0);
    KLSetPendingError(kPasteFailed, reinterpret_cast<const unsigned char*>("\0"));
  }
  if (done != 0) {
    int32_t a = caretBefore, b = active_.offset;
    // AdjustInsertion needs both ends of the pasted text and moves `b` as it adds or removes
    // spaces. It is told not to reflow because the Reflow() below covers the paste and the spacing
    // together.
    if (doc_.TextLength() > 0) AdjustInsertion(&a, &b, false);
    layout_->Reflow();
    b = std::min(b, doc_.TextLength());
    SetSelectionFull(b, b, 1, 1, true);
    AdjustScrollBars();
    RevealSelection();
  }
  (void)KLSetCursor(137);
  UnfocusDraw();
  return done;
}

void CTextPane::PasteSpecial() {
  // Offered only in a rich pane with picture permission. If no maker is available, nothing
  // happens.
  if (!picturesAllowed_ || !rich_) return;
  extern PasteSpecialMaker PasteSpecialMakerNow();
  if (PasteSpecialMaker maker = PasteSpecialMakerNow()) (void)maker(this);
}

int32_t CTextPane::PasteParcel(CDocParcel* parcel, int32_t undoKind, int32_t* caret, bool redraw, bool mark) {
  int32_t result = 0;
  if (parcel != nullptr && editable_) {
    if (HasSelection()) {
      int32_t s = 0, e = 0;
      GetSelection(&s, &e);
      (void)DeleteRange(s, e, undoKind != kUndoNone ? kUndoPasteReplaced : kUndoNone, true);
      SetSelectionFull(s, s, 0, 0, false);
      CloseOpenStep();
    }
    const int32_t offset = active_.offset;
    // Reported after the deletion above, so the caller gets the offset where the parcel really
    // goes in.
    if (caret != nullptr) *caret = offset;
    const int32_t before = doc_.TextLength();
    if (InsertParcel(offset, parcel, redraw, mark) != 0) {
      result = 1;
      // InsertParcel hands a file parcel to InsertFile, so its text is neither recorded nor
      // followed by the caret here.
      if (!(picturesAllowed_ && parcel->SourceType() == dtCFile)) {
        // Measured on the live text, because a run with only an object goes in as its display
        // text. A parcel holding one such rule, with the fallback text, has length 0 but adds 19
        // bytes.
        const int32_t inserted = doc_.TextLength() - before;
        if (inserted > 0) {
          if (undoKind != kUndoNone) {
            // Copied from the document after the insertion, so that redo brings back the merged
            // styles and not those of the parcel.
            auto copy = std::make_unique<CDocParcel>();
            (void)CopyRangeToParcel(offset, inserted, copy.get(), false);
            RecordEdit(undoKind, offset, doc_.Text().data() + offset, inserted, &copy);
          } else {
            (void)NotifyInsert(offset, doc_.Text().data() + offset, inserted);
            modified_ = 1;
          }
        }
        SetSelectionFull(offset + inserted, offset + inserted, 1, 1, redraw);
      }
    }
  }
  // Also reached with a null parcel or a pane that is not editable, so these end in the same beep
  // and error as a failed insertion.
  if (result == 0) {
    MessageBeep(0);
    KLSetPendingError(kPasteFailed, reinterpret_cast<const unsigned char*>("\0"));
  }
  return result;
}

// One run of the parcel's document at *position of the live one: its style (made anew from
// the parcel's, or the style in force when the parcel's cannot be taken), its object, and
// its text (an object's display text for a run without text).
int32_t CTextPane::MergeParcelRun(int32_t* position, const CStyleRun* run, const StyledDoc& source,
                                  int32_t* consumed, bool mark, const ParcelDescriptor& from) {
  int32_t length = run->Length();
  if (length < 0) return 0;
  // A run can claim more than the source has left. With 10 bytes of text and 8 consumed, a run of
  // 5 is cut to 2.
  length = std::min(length, source.TextLength() - *consumed);
  if (length < 0) return 0;
  CStyle* style = nullptr;
  // A refused run keeps its text but takes the text style in force before *position, or the
  // default, and its object is dropped.
  const bool refused = run->style_ == nullptr || (!picturesAllowed_ && ClassOf(run->style_) == kClassPictureStyle);
  if (refused) {
    CStyle* there = doc_.Styles().GetStyleAt(std::max(0, *position - 1), false);
    auto* text = new CTextStyle;
    text->CopyFrom(there != nullptr && ClassOf(there) == kClassTextStyle ? there : default_.get());
    style = text;
  } else {
    // The run stays with the parcel, so the live document gets copies of its style and object.
    style = CloneStyle(run->style_);
    if (mark) style->SetStyleAttrs(style->attrs_ | kAttrQuoted);
  }
  CBodyObject* object = nullptr;
  if (!refused && run->object_ != nullptr) {
    object = CloneBodyObject(run->object_);
    if (object != nullptr && ClassOf(object) == kClassBodyPicture) {
      auto* picture = static_cast<CBodyPicture*>(object);
      CDocImage* image = picture->GetImage();
      // AddImage is given the address of the pointer, so the picture is set to whatever image the
      // pointer names afterwards. If that image has no data yet and the parcel names a server, the
      // data is requested from there.
      if (image != nullptr) {
        (void)AddImage(&image, false);
        picture->SetImage(image);
        if (image->Data().empty() && from.present && from.server != 0) {
          (void)RequestImageData(0, -1, from.server, image->GetImageDataSize());
        }
      }
    }
  }
  std::string bytes;
  // Such a run moves *position but not *consumed: with its fallback text a quote object adds the 7
  // bytes of "[Quote]" and uses none of the source.
  if (object != nullptr && length == 0) {
    // A run that carries only an object shows as the object, over its display text.
    char text[256] = {};
    const int32_t n = DescribeObject(object, text, sizeof text);
    FlushTyping();
    bytes.assign(text, size_t(n));
  } else {
    bytes.assign(reinterpret_cast<const char*>(source.Text().data() + *consumed), size_t(length));
  }
  *consumed += length;
  // There is nothing to insert, for example from a refused picture without text. InsertCore is not
  // called to take over the style and object, so they are disposed of here, and the run counts as
  // done.
  if (bytes.empty()) {
    CPropertyRoot::Dispose(style);
    if (object != nullptr) CPropertyRoot::Dispose(object);
    return 1;
  }
  const int32_t at = *position;
  if (InsertCore(at, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), style, object) == 0) {
    return 0;
  }
  *position = at + int32_t(bytes.size());
  return 1;
}

int32_t CTextPane::InsertParcel(int32_t offset, CDocParcel* parcel, bool redraw, bool mark) {
  if (parcel == nullptr || offset < 0 || offset > doc_.TextLength()) return 0;
  if (picturesAllowed_ && parcel->SourceType() == dtCFile) {
    // A file parcel carries a path: a checked, bounded Windows path, never an address.
    std::vector<uint8_t> bytes;
    // The path is passed on as a C string, so a zero byte inside it would cut it short and name
    // another file. Empty and overlong paths are refused as well.
    if (parcel->ProvideData(0, &bytes, dtCFile).code() != 0 || bytes.empty() || bytes.size() > kMaxFilePath ||
        std::find(bytes.begin(), bytes.end(), uint8_t(0)) != bytes.end()) {
      return 0;
    }
    const std::string path(bytes.begin(), bytes.end());
    // InsertFile is given no offset, so the caret has to be placed first.
    SetSelectionFull(offset, offset, 0, 0, false);
    return InsertFile(path.c_str(), true);
  }
  // The parcel's document is built on first use; one that already has runs is taken as it is.
  if (parcel->Document().Styles().FirstRun() == nullptr && parcel->BuildParts() == 0) return 0;
  const StyledDoc& source = parcel->Document();
  if (source.Styles().FirstRun() == nullptr) return 0;
  const bool inForce = TakesStyleInForce(*parcel);
  int32_t position = offset;
  int32_t consumed = 0;
  // Holds back a reflow for each run inserted. The old value returns before the test after the
  // loop, so a caller that is deferring gets no reflow unless it asks with `redraw`.
  const bool previous = deferReflow_;
  deferReflow_ = true;
  int32_t result = 1;
  for (const CStyleRun* run = source.Styles().FirstRun(); run != nullptr; run = run->Next()) {
    // Plain text goes in with a null style and so takes the style at the insertion point. Its
    // quote mark has to be added to the range afterwards.
    if (inForce && run->object_ == nullptr) {
      const int32_t length = std::min(run->Length(), source.TextLength() - consumed);
      if (length > 0 && InsertCore(position, source.Text().data() + consumed, length, nullptr, nullptr) == 0) {
        result = 0;
        // Runs already inserted stay in the text. The steps after the loop still run, so their
        // page breaks and layout are brought up to date even when the result is 0.
        break;
      }
      if (mark && length > 0) {
        CTextStyle quote;
        quote.attrs_ = kAttrQuoted;
        CBodyObject* none = nullptr;
        doc_.Styles().ApplyToRange(position, position + length, &quote, StyleChange{{kChangeAttrsOr, 0, 0, 0}},
                                   &none, false);
      }
      position += std::max(length, 0);
      consumed += std::max(length, 0);
      continue;
    }
    if (MergeParcelRun(&position, run, source, &consumed, mark, parcel->Descriptor()) == 0) {
      result = 0;
      break;
    }
  }
  deferReflow_ = previous;
  // Done once the whole range is in place, when `position` is its true end in the live text.
  if (position > offset) MarkPageBreaks(offset, position);
  InvalidateRange(offset, position);
  layout_->MarkDirty(offset, position);
  if (redraw || !deferReflow_) {
    layout_->Reflow();
    AdjustScrollBars();
  }
  return result;
}

// ---- Smart spacing ----

void CTextPane::AdjustInsertion(int32_t* start, int32_t* end, bool reflow) {
  if (start == nullptr || end == nullptr) return;
  if (trace_) KLConsolePrintf("AdjustInsertion from %ld to %ld\n", int32_t(*start), int32_t(*end));
  const std::vector<uint8_t>& t = doc_.Text();
  const int32_t length = doc_.TextLength();
  // The four bytes around the two borders: `a` and `b` on either side of *start, `c` and `d` on
  // either side of *end. They are read before any edit, since edits change `t`. Past the end of
  // the text `d` counts as a space, and before its start `a` is 0.
  const uint8_t a = *start > 0 && *start <= length ? t[size_t(*start) - 1] : 0;
  const uint8_t b = *start < length ? t[size_t(*start)] : 0;
  const uint8_t c = *end > 0 && *end <= length ? t[size_t(*end) - 1] : 0;
  const uint8_t d = *end < length ? t[size_t(*end)] : ' ';
  bool changed = false;
  // Two spaces meet at the front, as when " cat" is pasted after "the ", so the pasted one goes
  // and *end moves back with it.
  if (IsSpace(a) && IsSpace(b) && *end > *start) {
    CloseOpenStep();
    (void)DeleteRange(*start, *start + 1, kUndoPasteReplaced, reflow);
    --*end;
    changed = true;
  }
  // The same at the back. A pasted trailing space is also dropped at the end of the text. If a
  // lone space was pasted and already removed above, *end equals *start and the text around it is
  // left alone.
  if (IsSpace(c) && IsSpace(d) && *end > *start) {
    CloseOpenStep();
    (void)DeleteRange(*end - 1, *end, kUndoPasteReplaced, reflow);
    --*end;
    changed = true;
  }
  const bool joinedStart = IsWordChar(a) && IsWordChar(b);
  const bool joinedEnd = IsWordChar(c) && IsWordChar(d);
  const uint8_t space = ' ';
  // A space is added when just one border joins two words. Text pasted into the middle of a word
  // joins at both ends and is left as it is.
  if (joinedEnd != joinedStart) {
    const int32_t at = joinedEnd ? *end : *start;
    CloseOpenStep();
    // InsertText works at the caret, so the selection is moved to `at` and then put back, with
    // offsets at or after `at` raised by one for the new space.
    const int32_t keepA = anchor_.offset, keepB = active_.offset;
    SetSelectionFull(at, at, 0, 0, false);
    (void)InsertText(&space, 1, int32_t(0), kUndoPaste);
    SetSelectionFull(keepA + (keepA >= at ? 1 : 0), keepB + (keepB >= at ? 1 : 0), 0, 0, false);
    ++*end;
    changed = true;
  }
  if (reflow && changed) layout_->Reflow();
}

void CTextPane::ExtendForSmartCut(int32_t* start, int32_t* end) {
  if (start == nullptr || end == nullptr) return;
  if (*end >= doc_.TextLength()) return;
  const uint8_t a = *start > 0 ? doc_.Text()[size_t(*start) - 1] : ' ';
  const uint8_t d = doc_.Text()[size_t(*end)];
  // With spaces on both sides, one goes with the cut. Cutting "b" from "a b c" widens 2..3 to 2..4
  // and leaves "a c". The start of the text counts as a space.
  if (IsSpace(a) && IsSpace(d)) {
    ++*end;
  } else if (*start > 0 && IsSpace(a) && !IsWordChar(d)) {
    // Takes the space in front when neither a space nor a word character follows, so that none is
    // left hanging before, say, punctuation.
    --*start;
  }
}

// ---- Form feeds, runs and copies ----

void CTextPane::MarkPageBreaks(int32_t start, int32_t end) {
  start = std::clamp(start, 0, doc_.TextLength());
  end = std::clamp(end, 0, doc_.TextLength());
  // The pieces join without gaps: a range of 70000 bytes is scanned as 0 to 32767, to 65534 and to
  // 70000.
  for (int32_t piece = start; piece < end; piece += kPieceLimit) {
    const int32_t stop = std::min(end, piece + kPieceLimit);
    for (int32_t i = piece; i < stop; ++i) {
      if (doc_.Text()[size_t(i)] != 0x0C) continue;
      CStyle* there = doc_.Styles().GetStyleAt(i, true);
      // A form feed that is already a page break keeps its object, so running this again over the
      // same text changes nothing.
      if (ClassOf(there) == kClassPageBreakStyle) continue;
      (void)doc_.Styles().ReplaceRange(i, i + 1, new CPageBreakStyle, new CBodyPageBreak);
    }
  }
}

void CTextPane::FitLastRun(int32_t length) {
  CStyleRun* last = doc_.Styles().LastRun();
  if (last == nullptr) return;
  int32_t before = 0;
  // The last run gets what the others leave, never less than 0. With runs of 10, 5 and 8, a length
  // of 20 makes the last one 5, and a length of 12 makes it 0.
  for (CStyleRun* r = doc_.Styles().FirstRun(); r != last; r = r->Next()) before += r->Length();
  last->SetLength(length > before ? length - before : 0);
}

int32_t CTextPane::CopyRangeToParcel(int32_t offset, int32_t length, CDocParcel* parcel, bool byReference) {
  if (parcel == nullptr || offset < 0 || length < 0 || offset + length > doc_.TextLength()) return 0;
  // Where the copy's pictures can be asked for: this pane's server and its two lookups.
  parcel->SetParcelDescriptor("", uint16_t(ServerLookupA()), uint16_t(ServerLookupB()), ServerIdentity());
  parcel->SetByReference(byReference);
  // An empty range succeeds, leaving the parcel with its descriptor but no text.
  if (length == 0) return 1;
  int32_t start = 0;
  CStyleRun* run = doc_.Styles().FindRun(offset, true, &start);
  int32_t at = offset;
  const int32_t end = offset + length;
  // Walks the runs and appends the part of each that lies in the range. Copying 5 to 25 over runs
  // 0 to 10 and 10 to 30 gives the pieces 5 to 10 and 10 to 25, each with its own style and
  // object.
  while (run != nullptr && at < end) {
    const int32_t runEnd = start + run->Length();
    const int32_t pieceEnd = std::min(runEnd, end);
    if (pieceEnd > at) {
      CBodyObject* object = run->object_;
      if (object != nullptr && !object->fileName_.empty() && ClassOf(object) == kClassBodyPicture) {
        // The checksum is taken from the image at copy time, so the copy describes the image the
        // picture holds now.
        auto* picture = static_cast<CBodyPicture*>(object);
        if (picture->GetImage() != nullptr) picture->crc_ = int32_t(picture->GetImage()->GetCRC());
      }
      if (parcel->AppendStyledText(doc_.Text().data() + at, pieceEnd - at, run->style_, object) < 0) return 0;
      at = pieceEnd;
    }
    start = runEnd;
    run = run->Next();
  }
  // Text beyond the last run still belongs to the range and is copied in the default style, so the
  // parcel holds the full length asked for.
  if (at < end && parcel->AppendStyledText(doc_.Text().data() + at, end - at, default_.get(), nullptr) < 0) return 0;
  return 1;
}
