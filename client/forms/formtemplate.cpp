// Reading form templates: telling the formats apart, the header record, building a form's
// box tree from either format, and the geometry of older version-3 streams.
#include "client/forms/formtemplate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/forms/boxarray.h"
#include "client/forms/form.h"
#include "client/forms/panebox.h"
#include "client/forms/templateformat.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/propstream.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klres.h"

namespace {

constexpr uint8_t kV2Magic[] = {0x00, 0x00, 0x00, 0x04, 'S', 'R', 'S', '!'};
constexpr uint16_t kMacRoman = 10000;

// Sets a flag for the life of the object.
class FlagScope {
 public:
  // Puts back the value it found rather than 0, so a template read inside another one does not
  // clear the flag for the outer read.
  explicit FlagScope(int32_t* flag) : flag_(flag), saved_(*flag) { *flag = 1; }
  ~FlagScope() { *flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  int32_t* flag_;
  int32_t saved_;
};

// ---- Version-3 header items ----

struct InfoWalk {
  FormInfo* info;
  // Only the first rectangle is taken as the form's bounds; later ones are ignored.
  bool boundsSeen = false;
};

// Called for the items of the stream in order. The walk ends at the first list, so only items
// ahead of it count as header. An unknown item is passed over, and a number of the wrong type
// leaves the default in place.
int32_t TakeInfoItem(int32_t id, const void* value, int32_t length, int32_t type, void* data) {
  auto& w = *static_cast<InfoWalk*>(data);
  FormInfo& info = *w.info;
  // Numbers are accepted in several widths; FormLong reads them by their length.
  const bool integer = type == kPropTypeShort || type == kPropTypeLong || type == kPropTypeULong ||
                       type == kPropTypeByte || type == kPropTypeShortRaw || type == kPropTypeShort2 ||
                       type == kPropTypeLongWide;
  switch (id) {
    case kPropIdBeginList:
      return 1;
    case kFormItemValue24:
      if (integer) info.value24 = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kFormItemValue249:
      if (integer) info.value249 = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kFormItemValue19:
      if (integer) info.value19 = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kFormItemFrameAttrs:
      if (integer) info.frameAttrs = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kFormItemValue88:
      if (integer) info.value88 = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kPropIdCodePage:
      if (integer) info.codePage = static_cast<uint16_t>(FormLong(value, length));
      break;
    case kFormItemBounds:
      if (type == kPropTypeRect && !w.boundsSeen) {
        const auto* r = static_cast<const PropRect*>(value);
        info.bounds = RECT{r->left, r->top, r->right, r->bottom};
        w.boundsSeen = true;
      }
      break;
    case kFormItemTitle: {
      const auto* bytes = static_cast<const unsigned char*>(value);
      int32_t n = length;
      if (type == kPropTypePString && length > 0) {
        // The length byte is cut to the bytes that follow it: a length of 20 in an item of 11
        // bytes gives 10. For the other types the whole item is the text.
        n = std::min<int32_t>(bytes[0], length - 1);
        bytes += 1;
      }
      // The title has a single length byte, so 255 characters is the most it can tell.
      n = std::clamp(n, 0, 255);
      info.title[0] = static_cast<unsigned char>(n);
      std::memcpy(info.title + 1, bytes, static_cast<size_t>(n));
      break;
    }
    default:
      break;
  }
  return 0;
}

// The defaults go in before the walk, because an item the stream does not have leaves its field
// untouched.
KLErr Version3Info(const uint8_t* bytes, size_t length, FormInfo* info) {
  info->frameAttrs = kFormDefaultFrameAttrs;
  info->codePage = kFormDefaultCodePage;
  KLHandle h = 0;
  if (KLPtrToHand(bytes, &h, static_cast<uint32_t>(length)) != kNoErr) return kKLErrMemFull;
  CPropStream stream;
  KLErr err = stream.SetHandle(h);
  KLDispose(&h);
  if (err != kNoErr) return err;
  InfoWalk walk{info};
  return stream.ReadItems(TakeInfoItem, &walk);
}

// Reads the fixed header of the older format, whose numbers are big-endian.
KLErr Version2Info(const uint8_t* bytes, size_t length, FormInfo* info) {
  KLByteReader r(bytes, length, KLByteOrder::kBig);
  r.Skip(sizeof kV2Magic);
  const uint16_t kind = r.U16();
  const uint16_t size = r.U16();
  // The header must come right after the magic, be long enough for the fixed offsets read below
  // and lie wholly within the bytes.
  if (!r.ok() || kind != kV2Header || size < kV2HeaderLength || size > r.remaining()) return -1;
  const uint8_t* h = r.View(size);
  KLByteReader hr(h, size, KLByteOrder::kBig);
  info->value24 = hr.U16At(kV2HeaderValue24);
  info->value249 = hr.U16At(kV2HeaderValue249);
  // The rectangle is stored as top, left, bottom, right. The casts keep negative coordinates
  // negative.
  const int16_t top = static_cast<int16_t>(hr.U16At(kV2HeaderRect));
  const int16_t left = static_cast<int16_t>(hr.U16At(kV2HeaderRect + 2));
  const int16_t bottom = static_cast<int16_t>(hr.U16At(kV2HeaderRect + 4));
  const int16_t right = static_cast<int16_t>(hr.U16At(kV2HeaderRect + 6));
  const int32_t split = h[kV2HeaderSplit];
  // The split is a percentage plus one: a height of 200 with a split of 51 gives 200 * 50 / 100 =
  // 100. The height is the stored one, before scaling.
  info->value19 = static_cast<uint16_t>((bottom - top) * (split - 1) / 100);
  // Moved to the origin and made smaller: 414 by 315 becomes 400 by 300 before it is scaled to the
  // device.
  RECT b{0, 0, (right - left) - 14, (bottom - top) - 15};
  ScaleRectToDevice(&b);
  info->bounds = b;
  info->frameAttrs = kFormDefaultFrameAttrs;
  // A length byte larger than the title field is cut to what the field holds.
  const uint8_t titleLength = std::min<uint8_t>(h[kV2HeaderTitle], kV2HeaderTitleSize - 1);
  info->title[0] = titleLength;
  std::memcpy(info->title + 1, h + kV2HeaderTitle + 1, titleLength);
  info->value88 = 0;
  info->codePage = kFormDefaultCodePage;
  return kNoErr;
}

}  // namespace

// Null and short input give kUnknown like unrecognised bytes, so callers have one case to refuse.
// An alias is told apart only for the log; neither the header reader nor the box reader accepts
// it.
TemplateKind DetectTemplateKind(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kTemplateMinimumSize) return TemplateKind::kUnknown;
  if (std::memcmp(bytes, kV2Magic, sizeof kV2Magic) == 0) return TemplateKind::kVersion2;
  if ((bytes[0] == kPropUntypedMark0 && bytes[1] == kPropUntypedMark1) || (bytes[0] == 0x04 && bytes[1] == 0xFD)) {
    return TemplateKind::kVersion3;
  }
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return TemplateKind::kAlias;
  return TemplateKind::kUnknown;
}

// The record is cleared first, so a failure leaves nothing from an earlier template in it.
KLErr GetFormInfoFromBytes(const uint8_t* bytes, size_t length, FormInfo* info) {
  *info = FormInfo{};
  switch (DetectTemplateKind(bytes, length)) {
    case TemplateKind::kVersion3:
      return Version3Info(bytes, length, info);
    case TemplateKind::kVersion2:
      return Version2Info(bytes, length, info);
    case TemplateKind::kAlias:
      KLConsolePrintf("CForm::GetFormInfoByHandle Form is an Alias\n");
      return -1;
    default:
      KLConsolePrintf("CForm::GetFormInfoByHandle Unknown form version\n");
      return -1;
  }
}

KLErr GetFormInfoByHandle(KLHandle handle, FormInfo* info) {
  KLHandleLock lock(handle);
  if (!lock) return -1;
  return GetFormInfoFromBytes(lock.bytes(), lock.size(), info);
}

KLErr GetFormInfo(KLOSType type, int32_t id, FormInfo* info) {
  const KLHandle handle = KLGetResource(type, id);
  if (handle == 0) return -1;
  return GetFormInfoByHandle(handle, info);
}

// The code is an index into the table: 0 gives class 17 and 20 gives class 35. The answer 0 means
// no class, both for the gaps in the table and for codes outside it, and makes no box.
int32_t ClassOfVersion2Code(int32_t code) {
  static constexpr int32_t kClasses[] = {17, 34, 32, 0,  33, 16, 27, 28, 23, 24, 25, 26, 18, 14, 21,
                                         29, 30, 0,  0,  0,  35, 0,  12, 13, 14, 15, 20, 31, 22, 19};
  if (code < 0 || code >= static_cast<int32_t>(std::size(kClasses))) return 0;
  return kClasses[code];
}

namespace {

// ---- Version-2 elements ----

struct Element {
  uint16_t kind;
  // Points into the template's bytes and does not own them, so it is good only while these stay
  // locked.
  const uint8_t* data;
  uint16_t length;
};

// The next element: false at the end of the bytes; -1 in *error for one that runs past them.
bool NextElement(KLByteReader& r, Element* out, KLErr* error) {
  // Too few bytes for another head is a normal end, and the error is left as it was.
  if (r.remaining() < kV2ElementHead) return false;
  out->kind = r.U16();
  out->length = r.U16();
  out->data = r.View(out->length);
  if (out->data == nullptr) {
    *error = -1;
    return false;
  }
  // Elements are padded to an even length: one of 5 bytes takes up 6. The last one may lack its
  // padding.
  if ((out->length & 1) != 0 && r.remaining() > 0) r.Skip(1);
  return true;
}

// The handlers read at fixed offsets, so Read checks an element against this before passing it on.
// A new kind with fixed fields needs its length here; kinds not listed pass at any length.
size_t LeastLength(uint16_t kind) {
  switch (kind) {
    case kV2Signature: return kV2SignatureLength;
    case kV2Header: return kV2HeaderLength;
    case kV2Box: return kV2BoxLength;
    case kV2Value: return kV2ValueLength;
    case kV2Text: return 1;
    case kV2Font: return kV2FontMinimum;
    case kV2ExtraData: return kV2ExtraDataMinimum;
    default: return 0;
  }
}

// Turns the template's font numbers into local ones. For a number listed twice the first entry
// counts, and an unknown one gives -1.
struct FontMap {
  struct Entry {
    int32_t templateNumber;
    int32_t local;
  };
  std::vector<Entry> entries;
  int32_t Map(int32_t number) const {
    for (const Entry& e : entries) {
      if (e.templateNumber == number) return e.local;
    }
    return -1;
  }
};

// A length-prefixed text inside an element, converted from Mac Roman: false when the
// length byte runs past the element.
bool MacRomanText(const uint8_t* data, size_t length, std::vector<char>* out) {
  if (length < 1 || data[0] > length - 1) return false;
  const uint16_t n = data[0];
  // Leaves three bytes for each character and one more; the longest text, 255 characters, needs
  // 766, which fits the 16-bit room.
  out->assign(static_cast<size_t>(n) * 3 + 1, 0);
  uint16_t room = static_cast<uint16_t>(out->size());
  KLConvertText(data + 1, n, kMacRoman, out->data(), &room, KLGetCodePage(), 5);
  out->resize(room);
  return true;
}

// Builds boxes from a flat run of elements. A value or extra element does not name its box: it
// belongs to the last box read, so the order in the template matters and last_ and lastCode_ carry
// the link. Boxes go straight under the form's root, which must exist before Read is called.
class Version2Reader {
 public:
  Version2Reader(CForm* form, const uint8_t* bytes, size_t length)
      : form_(form), r_(bytes, length, KLByteOrder::kBig) {}

  // Ends at an end element or when the bytes run out, both without error. Boxes made before a
  // failure stay in the tree.
  KLErr Read() {
    Element e{};
    KLErr error = kNoErr;
    // One element of look-ahead: a value has to see whether a text follows it. If something else
    // does, that element waits here and goes through the loop as usual.
    bool havePending = false;
    Element pending{};
    for (;;) {
      if (havePending) {
        e = pending;
        havePending = false;
      } else if (!NextElement(r_, &e, &error)) {
        return error;
      }
      if (e.kind == kV2End) return kNoErr;
      if (e.length < LeastLength(e.kind)) {
        KLConsolePrintf("CForm::IByHandle template element %u is short (%u bytes)\n", e.kind, e.length);
        return -1;
      }
      switch (e.kind) {
        case kV2Box:
          Box(e);
          break;
        case kV2Font:
          Font(e);
          break;
        case kV2Value: {
          Element next{};
          if (!NextElement(r_, &next, &error)) {
            KLConsolePrintf("CForm::IByHandle template ends after a value\n");
            return -1;
          }
          // A text after a value does not come back through the check above, so its length is
          // tested here.
          if (next.length < LeastLength(next.kind)) return -1;
          if (!Value(e, next)) return -1;
          if (next.kind != kV2Text) {
            pending = next;
            havePending = true;
          }
          break;
        }
        case kV2ExtraData:
          if (!Extra(e)) return -1;
          break;
        default:
          // Header, signature and stray texts are read elsewhere or not at all.
          break;
      }
    }
  }

 private:
  void Box(const Element& e) {
    KLByteReader b(e.data, e.length, KLByteOrder::kBig);
    const int16_t id = static_cast<int16_t>(b.U16At(kV2BoxId));
    const int32_t code = e.data[kV2BoxKindCode];
    // Stored as top, left, bottom, right, so the offsets are swapped to suit RECT.
    RECT rect{static_cast<int16_t>(b.U16At(kV2BoxRect + 2)), static_cast<int16_t>(b.U16At(kV2BoxRect)),
              static_cast<int16_t>(b.U16At(kV2BoxRect + 6)), static_cast<int16_t>(b.U16At(kV2BoxRect + 4))};
    uint32_t attrs = (static_cast<uint32_t>(b.U16At(kV2BoxAttrsHigh)) << 16) | b.U16At(kV2BoxAttrsLow);
    // A highlight is a passing state and is not taken from a template.
    attrs &= ~kBoxHighlighted;
    // Editable wins when the two contradict each other, or the box could never be reached to edit
    // it.
    if (attrs & kBoxEditable) attrs &= ~kBoxNoFocus;
    const int16_t resource = static_cast<int16_t>(b.U16At(kV2BoxResourceId));
    const int16_t font = static_cast<int16_t>(b.U16At(kV2BoxFont));
    const int16_t size = static_cast<int16_t>(b.U16At(kV2BoxFontSize));
    const int32_t classId = ClassOfVersion2Code(code);
    // Cleared before the box is made. If that fails, the values that follow are skipped instead of
    // landing in the box before.
    last_ = nullptr;
    lastCode_ = code;
    CBox* box = nullptr;
    // The flag makes an array in place of the box; the box's class becomes the class of its rows,
    // which Value adds one at a time.
    if (attrs & kBoxArrayFlag) {
      auto* array = static_cast<CBoxArray*>(NewBoxByClassID(kClassIdBoxArray));
      if (array != nullptr) array->SetChildType(classId);
      box = array;
    } else if (classId != 0) {
      box = NewBoxByClassID(classId);
    }
    if (box == nullptr) return;
    // Done in template units, before scaling: 10, 10, 90, 30 becomes 8, 8, 92, 32.
    if (code == 20 && (attrs & kBoxDefaultLook)) InflateRect(&rect, 2, 2);
    ScaleRectToDevice(&rect);
    box->Init(attrs, id, ToPropRect(rect));
    // The rows are as far apart as the box is high, in device units, so this has to follow the
    // scaling.
    if (box->IsKindOf(kClassIdBoxArray)) static_cast<CBoxArray*>(box)->SetSpacing(0, rect.bottom - rect.top);
    // A box the root does not take still belongs to this reader, which disposes of it and leaves
    // last_ null.
    if (!form_->root->InsertChild(box, -1)) {
      CPropertyRoot::Dispose(box);
      return;
    }
    // Fonts 0 and 1 leave the box's own font. A font element must stand before the boxes that use
    // it, since Map knows only those read so far.
    if (font > 1) {
      const int16_t mapped = static_cast<int16_t>(fonts_.Map(font));
      (void)box->SetProperty(kPropIdFont, &mapped, 2, kPropTypeShort);
    }
    if (size != 0 && size != kV2DefaultFontSize) (void)box->SetProperty(16, &size, 2, kPropTypeShort);
    if (resource != 0) (void)box->SetProperty(12, &resource, 2, kPropTypeShort);
    last_ = box;
  }

  void Font(const Element& e) {
    KLByteReader f(e.data, e.length, KLByteOrder::kBig);
    const int16_t number = f.I16();
    unsigned char name[256];
    // A font whose name cannot be read is left out of the map.
    if (!f.PStr(name)) return;
    std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
    // Without a font table the template's own number is kept.
    int32_t local = number;
    if (CFontTable* table = PortFontTable()) local = table->GetFontNumByName(1, text.c_str());
    fonts_.entries.push_back({number, local});
  }

  // Gives the last box its value, or adds a row to it when it is an array. Only a text that does
  // not fit its element makes this false and ends the reading.
  bool Value(const Element& value, const Element& next) {
    KLByteReader v(value.data, value.length, KLByteOrder::kBig);
    const int16_t value16 = static_cast<int16_t>(v.U16At(kV2Value16));
    const int32_t value32 = static_cast<int32_t>(v.U32At(kV2Value32));
    CBox* target = last_;
    // A value without a box is no error; a text after it is dropped with it.
    if (target == nullptr) return true;
    if (target->IsKindOf(kClassIdBoxArray)) {
      auto* array = static_cast<CBoxArray*>(target);
      CBox* row = array->NewChild();
      if (row == nullptr) return true;
      // A row has the array's attributes without the array flag, id 0 and an empty rectangle.
      row->Init(array->Attrs & ~kBoxArrayFlag, 0, PropRect{});
      if (!array->InsertChild(row, -1)) {
        CPropertyRoot::Dispose(row);
        return true;
      }
      target = row;
    }
    // The kind code decides which of the two numbers counts. For these codes a text that follows
    // is used up but not looked at.
    switch (lastCode_) {
      case 1:
      case 2:
      case 4:
        (void)target->SetLong(value16);
        return true;
      case 7:
      case 14:
      case 15:
      case 16:
      case 26:
        (void)target->SetLong(value32);
        return true;
      default:
        break;
    }
    // For the other codes a text wins over the number.
    if (next.kind == kV2Text) {
      std::vector<char> text;
      if (!MacRomanText(next.data, next.length, &text)) return false;
      (void)target->SetData(text.data(), static_cast<int32_t>(text.size()));
    } else {
      (void)target->SetLong(value32);
    }
    return true;
  }

  // Hands extra data to the last box under its key, turned into local form where the layout is
  // known: 80 and 85 are texts, 84 a big-endian number. Without a box it is skipped.
  bool Extra(const Element& e) {
    if (last_ == nullptr) return true;
    KLByteReader x(e.data, e.length, KLByteOrder::kBig);
    const int32_t key = static_cast<int16_t>(x.U16At(kV2ExtraKey)) + kV2ExtraKeyBase;
    const uint8_t* data = e.data + kV2ExtraDataAt;
    const size_t length = e.length - kV2ExtraDataAt;
    switch (key) {
      case 80:
      case 85: {
        std::vector<char> text;
        if (!MacRomanText(data, length, &text)) return false;
        (void)last_->SetExtraData(key, text.data(), static_cast<int32_t>(text.size()));
        return true;
      }
      case 84: {
        if (length < 4) return false;
        KLByteReader d(data, length, KLByteOrder::kBig);
        const int32_t value = d.I32();
        (void)last_->SetExtraData(key, &value, 4);
        return true;
      }
      case 83: {
        if (length < kV2Extra83Size) return false;
        KLByteReader d(data, length, KLByteOrder::kBig);
        d.Skip(2);
        // The four numbers go to these properties in the stored order. A zero is taken as not
        // given, so the box keeps what it has; the raw block is stored as well.
        static constexpr int32_t kProperties[] = {21, 22, 20, 23};
        for (int32_t id : kProperties) {
          const int32_t v = d.I32();
          if (v != 0) (void)last_->SetProperty(id, &v, 4, kPropTypeLong);
        }
        (void)last_->SetExtraData(key, data, static_cast<int32_t>(length));
        return true;
      }
      default:
        (void)last_->SetExtraData(key, data, static_cast<int32_t>(length));
        return true;
    }
  }

  CForm* form_;
  KLByteReader r_;
  FontMap fonts_;
  // The box that following values and extras belong to, null when it could not be made. The tree
  // owns it.
  CBox* last_ = nullptr;
  int32_t lastCode_ = -1;
};

// ---- Older version-3 geometry ----

void AdjustOldGeometry(CGroup* group) {
  // Changes the bounds in place, so it must run just once on a loaded tree; a second pass would
  // move the boxes again.
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* box = group->ChildAt(i);
    PropRect& b = box->Bounds;
    const int32_t id = box->GetClassID();
    const bool inList = group->IsKindOf(kClassIdFixedList);
    auto grow = [&b](int32_t n) {
      b.left -= n;
      b.top -= n;
      b.right += n;
      b.bottom += n;
    };
    switch (id) {
      case 12:
      case 28:
      case 37:
        b.top -= 1;
        b.bottom -= 1;
        break;
      case 17:
      case 20:
      case 21:
        // Boxes in a fixed list keep their bounds.
        if (inList) break;
        // For 10, 10, 60, 30 the default look gives 9, 9, 61, 31, and a box that is not editable
        // gets 8, 8, 62, 32. An editable one without the default look stays as it is.
        if (box->Attrs & kBoxDefaultLook) {
          grow(1);
        } else if (!(box->Attrs & kBoxEditable)) {
          grow(2);
        }
        break;
      case 27:
        // Moved down by 2 and then grown by 3: a top of 10 ends at 9 and a bottom of 30 at 35.
        b.top += 2;
        b.bottom += 2;
        grow(3);
        break;
      case 29:
        grow(3);
        break;
      default:
        break;
    }
    if (box->IsGroup()) AdjustOldGeometry(static_cast<CGroup*>(box));
  }
}

int32_t StreamVersionItem(int32_t id, const void* value, int32_t length, int32_t /*type*/, void* data) {
  if (id != kPropIdVersion) return 0;
  *static_cast<int32_t*>(data) = FormLong(value, length);
  // The first version item ends the walk. If there is none, the caller's 0 stands and the stream
  // counts as old.
  return 1;
}

}  // namespace

KLErr ReadVersion2Template(CForm* form, const uint8_t* bytes, size_t length) {
  FlagScope reading(&gReadingTemplate);
  Version2Reader reader(form, bytes, length);
  return reader.Read();
}

KLErr CForm::IByResource(KLOSType type, int32_t id, int32_t makeEditable, uint32_t tag) {
  const KLHandle handle = KLGetResource(type, id);
  if (handle == 0) return -1;
  autoOrder = 1;
  orderReady = 0;
  const KLErr err = IByHandle(handle, tag);
  // Only after a successful read, when the boxes to change are there.
  if (err == kNoErr && makeEditable) MakeEditableOnRequest();
  return err;
}

void CForm::MakeEditableOnRequest() {
  if (root == nullptr) return;
  root->ForEachBox(-1, kWalkAll, [](CBox* box, void*) -> int32_t {
    if (!(box->Attrs & kBoxEditableOnRequest)) return 0;
    const uint32_t before = box->Attrs;
    // Lifts the two marks as well, since either would keep the focus away from the box.
    box->Attrs = (box->Attrs | kBoxEditable) & ~(kBoxNoFocus | kBoxInactive);
    if (box->Attrs != before) box->Invalidate(kInvalFrame);
    return 0;
  }, nullptr);
}

KLErr CForm::IByHandle(KLHandle handle, uint32_t tag) {
  // Held until IByBytes is done, because the readers point straight into the locked bytes.
  KLHandleLock lock(handle);
  if (!lock) return -1;
  return IByBytes(lock.bytes(), lock.size(), tag);
}

// Replaces the form's tree. The old one goes before the bytes are looked at, so a refused template
// leaves an empty root and not the old boxes.
KLErr CForm::IByBytes(const uint8_t* bytes, size_t length, uint32_t tag) {
  templateTag = tag;
  autoOrder = 1;
  // Keeps InsertInKeyOrder quiet while boxes come in; SetDirty numbers them once at the end.
  orderReady = 0;
  DisposeTree();
  root = CreateRootBox();
  if (root == nullptr) return kClassLibErrMemory;
  root->Bind(this, refCon);
  KLErr err = kNoErr;
  switch (DetectTemplateKind(bytes, length)) {
    case TemplateKind::kVersion2:
      err = ReadVersion2Template(this, bytes, length);
      streamVersion = 0;
      root->Layout(0, 0, 0, 0);
      break;
    case TemplateKind::kVersion3: {
      CPropStream stream;
      KLHandle copy = 0;
      err = KLPtrToHand(bytes, &copy, static_cast<uint32_t>(length));
      if (err == kNoErr) err = stream.SetHandle(copy);
      KLDispose(&copy);
      if (err != kNoErr) return err;
      // The root is itself the object read from the stream, so its attributes are saved here and
      // put back after the layout.
      const uint32_t attrs = root->Attrs;
      {
        FlagScope reading(&gReadingTemplate);
        err = stream.ReadObject(root, 1);
      }
      root->Layout(0, 0, 0, 0);
      root->Attrs = attrs;
      streamVersion = 0;
      (void)stream.ReadItems(StreamVersionItem, &streamVersion);
      // Has to come before RecomputeFrame, as it changes only the bounds, and the frames must
      // follow them.
      if (streamVersion < 2) AdjustOldGeometry(root);
      root->RecomputeFrame();
      break;
    }
    case TemplateKind::kAlias:
      KLConsolePrintf("CForm::IByHandle form is an Alias\n");
      return -1;
    default:
      KLConsolePrintf("CForm::IByHandle Unknown form version\n");
      return -1;
  }
  if (err != kNoErr) return err;
  // The button found already has the default look, so shownDefault is set directly and nothing is
  // redrawn.
  defaultButton = static_cast<int16_t>(FindDefaultButtonID(root));
  shownDefault = defaultButton;
  SetDirty();
  return kNoErr;
}
