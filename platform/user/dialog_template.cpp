// Reading dialog templates through a cursor that knows its end.
#include "platform/user/dialog_template.h"

#include "platform/user/dialog_reader.h"
#include "platform/win32/nls.h"

namespace vell::user {
namespace {

// A name or ordinal field: 0x0000 none, 0xFFFF and a number, or a text.
bool NameOrOrdinal(LeReader& c, std::string* name, int* ordinal) {
  uint16_t first;
  // False from here or from any later read travels straight up through ReadItem to
  // ParseDialogTemplate, so a half-filled field is not taken for a result.
  if (!c.U16(&first)) return false;
  *ordinal = -1;
  name->clear();
  if (first == 0) return true;
  if (first == 0xFFFF) {
    uint16_t n;
    // The bytes FF FF 80 00 give ordinal 128 and an empty name; callers test the ordinal for >= 0
    // to tell the two forms apart.
    if (!c.U16(&n)) return false;
    *ordinal = n;
    return true;
  }
  // The word just read is already the text's first character, so the cursor goes back over its two
  // bytes first: 42 00 75 00 00 00 reads as "Bu".
  return c.Seek(c.pos() - 2) && c.Text(name);
}

std::string ClassOfOrdinal(int ordinal) {
  switch (ordinal) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    // An ordinal outside the table still yields a non-empty name, 0x86 giving "#134", so ReadItem
    // does not reject the item for lacking a class.
    default: return "#" + std::to_string(ordinal);
  }
}

bool ReadItem(LeReader& c, bool extended, DialogItem* it) {
  // Items start on a four-byte boundary counted from the start of the template, while the item
  // before may end anywhere: a cursor at 30 moves to 32.
  if (!c.Align4()) return false;
  if (extended) {
    uint32_t help;
    // The extended form puts the help id first and the extended style before the style, the
    // reverse of the classic order below. The help id is read only to move the cursor past it.
    if (!c.U32(&help) || !c.U32(&it->ex_style) || !c.U32(&it->style)) return false;
  } else {
    if (!c.U32(&it->style) || !c.U32(&it->ex_style)) return false;
  }
  if (!c.S16(&it->x) || !c.S16(&it->y) || !c.S16(&it->cx) || !c.S16(&it->cy)) return false;
  if (extended) {
    if (!c.U32(&it->id)) return false;
  } else {
    uint16_t id;
    if (!c.U16(&id)) return false;
    it->id = id;
  }
  int cls_ordinal;
  if (!NameOrOrdinal(c, &it->cls, &cls_ordinal)) return false;
  if (cls_ordinal >= 0) it->cls = ClassOfOrdinal(cls_ordinal);
  if (it->cls.empty()) return false;
  if (!NameOrOrdinal(c, &it->text, &it->text_ordinal)) return false;
  uint16_t extra;
  if (!c.U16(&extra)) return false;
  return c.Bytes(extra, &it->data);  // the count of creation bytes that follow
}

}  // namespace

std::string Utf16ToCp1252(const std::u16string& text) {
  // Code page 1252 takes one byte a character, so the input's length is enough room, and whatever
  // the conversion leaves unwritten stays '?'.
  std::string out(text.size(), '?');
  if (!text.empty()) {
    int n = static_cast<int>(text.size());
    WideCharToMultiByte(1252, 0, text.data(), n, out.data(), n, nullptr, nullptr);
  }
  return out;
}

bool ParseDialogTemplate(const uint8_t* data, size_t size, DialogTemplate* out) {
  if (!data) return false;
  LeReader c(data, size);
  uint16_t w0, w1;
  if (!c.U16(&w0) || !c.U16(&w1)) return false;
  bool extended = w0 == 1 && w1 == 0xFFFF;
  uint16_t count;
  if (extended) {
    uint32_t help;
    if (!c.U32(&help) || !c.U32(&out->ex_style) || !c.U32(&out->style)) return false;
  } else {
    // Without the extended signature the two words are the halves of the style, low half first:
    // 0x00C0 and 0x80C8 make 0x80C800C0.
    out->style = w0 | (static_cast<uint32_t>(w1) << 16);
    if (!c.U32(&out->ex_style)) return false;
  }
  if (!c.U16(&count) || !c.S16(&out->x) || !c.S16(&out->y) || !c.S16(&out->cx) || !c.S16(&out->cy)) return false;
  if (!NameOrOrdinal(c, &out->menu, &out->menu_ordinal)) return false;
  int cls_ordinal;
  if (!NameOrOrdinal(c, &out->cls, &cls_ordinal)) return false;
  if (cls_ordinal >= 0) out->cls = "#" + std::to_string(cls_ordinal);
  if (!c.Text(&out->title)) return false;
  // The font fields are present only with this style bit; reading them without it would eat into
  // the first item.
  if (out->style & DS_SETFONT) {
    uint16_t pt;
    if (!c.U16(&pt)) return false;
    out->has_font = true;
    out->point_size = pt;
    if (extended) {
      uint16_t weight;
      uint8_t italic, charset;
      if (!c.U16(&weight) || !c.U8(&italic) || !c.U8(&charset)) return false;
      out->weight = weight ? weight : FW_NORMAL;
      out->italic = italic != 0;
    }
    if (!c.Text(&out->face)) return false;
  }
  // Each item takes at least its fixed part: more items than the bytes can hold is damage.
  if (static_cast<size_t>(count) * 18 > c.left() + 3) return false;
  // The count was checked against the remaining bytes above, so the reserve cannot be driven far
  // past the size of the data.
  out->items.clear();
  out->items.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    DialogItem it;
    if (!ReadItem(c, extended, &it)) return false;
    out->items.push_back(std::move(it));
  }
  return true;
}

}  // namespace vell::user
