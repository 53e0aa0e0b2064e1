#include "client/objects/box.h"

#include <string>
#include <vector>

#include "client/objects/drawport.h"

CurrentTextStyle gTextStyle = {};

namespace {

BoxFormModeProc gFormModeProc = nullptr;
constexpr int32_t kSysHighlightText = 14;
constexpr int32_t kSysGreyText = 17;

// Stored colours are 0xRRGGBB00; the port takes red in the lowest byte.
COLORREF StoredToPort(int32_t stored) { return __builtin_bswap32(static_cast<uint32_t>(stored)); }

}  // namespace

void SetBoxFormModeProc(BoxFormModeProc proc) { gFormModeProc = proc; }

void SetPortTextStyle(int32_t font, int32_t size, int32_t face) {
  if (font >= 0) {
    PortTextFont(font);
    gTextStyle.font = static_cast<int16_t>(font);
  }
  if (size >= 0) {
    PortTextSize(size);
    gTextStyle.size = static_cast<int16_t>(size);
  }
  PortTextFace(face & 0x7F);
  gTextStyle.face = static_cast<int16_t>(face & 0x7F);
  PortFontInfo info{};
  PortGetFontInfo(&info);
  gTextStyle.ascent = info.ascent;
  gTextStyle.descent = info.descent;
  gTextStyle.widMax = info.widMax;
  gTextStyle.leading = info.leading;
  gTextStyle.lineHeight = static_cast<int16_t>(info.ascent + info.descent);
}

void CKeyedNode::Link(int32_t nodeKey, CBox* box) {
  key = nodeKey;
  next = box->extraData;
  box->extraData = this;
}

CBoxExtraData::~CBoxExtraData() { KLDispose(&data); }

KLErr CBoxExtraData::Set(int32_t nodeKey, CBox* box, const void* bytes, uint32_t length) {
  Link(nodeKey, box);
  return KLPtrToHand(bytes, &data, length);
}

CBox::CBox() {
  ForeClr = static_cast<int32_t>(__builtin_bswap32(PortGetSysColor(kPortColorWindowText)));
  BackClr = static_cast<int32_t>(__builtin_bswap32(PortGetSysColor(kPortColorWindow)));
}

CBox::~CBox() {
  while (extraData != nullptr) {
    CKeyedNode* node = extraData;
    extraData = node->next;
    CKLObject::Delete(node);
  }
}

const PropertyEntry* CBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CBox", kClassIdBox,
      {{"ID", kPropTypeShort, &ID, 1}, {"Bounds", kPropTypeRect, &Bounds, 2}, {"Attrs", kPropTypeULong, &Attrs, 3},
       {"Cmd", kPropTypeLong, &Cmd, 14}, {"Font", kPropTypeShort, &Font, 15},
       {"FontSize", kPropTypeShort, &FontSize, 16}, {"ForeClr", kPropTypeLong, &ForeClr, 40},
       {"BackClr", kPropTypeLong, &BackClr, 41}, {"TabPos", kPropTypeShort, &TabPos, 102}});
  return d.data();
}

int32_t CBox::IsKindOf(int32_t classId) { return classId == kClassIdBox ? 1 : CPropertyRoot::IsKindOf(classId); }

void CBox::ResolveFontAndSize(int32_t* font, int32_t* size, bool wantFont, bool wantSize) {
  int32_t foundFont = 1, foundSize = 0;
  bool fontFound = false, sizeFound = false;
  // Both searches climb together, one level per step, until neither needs to go on.
  for (CBox* b = this; b != nullptr && ((wantFont && !fontFound) || (wantSize && !sizeFound)); b = b->parentBox) {
    if (wantFont && !fontFound && b->Font != 0) {
      foundFont = b->Font < 0 ? 0 : b->Font;
      fontFound = true;
    }
    if (wantSize && !sizeFound && b->FontSize != 0) {
      foundSize = b->FontSize;
      sizeFound = true;
    }
  }
  if (wantFont) *font = fontFound ? foundFont : 1;
  if (wantSize) {
    const int32_t resolved = font != nullptr ? *font : 1;
    *size = sizeFound ? foundSize : (resolved != 0 ? PortGetSettings().fontSize : 10);
  }
}

void CBox::SetupFont() {
  int32_t font = 1, size = 10;
  ResolveFontAndSize(&font, &size, true, true);
  SetPortTextStyle(font, size, static_cast<int32_t>(Attrs));
}

int32_t CBox::IsFormMode2() { return gFormModeProc != nullptr && gFormModeProc(this) == 2 ? 1 : 0; }

CKeyedNode* CBox::FindExtraData(int32_t key) const {
  for (CKeyedNode* n = extraData; n != nullptr; n = n->next) {
    if (n->key == key) return n;
  }
  return nullptr;
}

void CBox::DrawLabelText(const RECT& rect, const char* text, int32_t length) {
  length = static_cast<int16_t>(length);
  if (length < 0) length = 0;
  RECT r = rect;
  r.left += 1;
  const uint32_t attrs = Attrs;
  Attrs &= ~kBoxUnderline;  // a line is drawn instead of the font's underline
  SetupFont();
  Attrs = attrs;

  bool coloured = false;
  COLORREF previousFore = 0, previousBack = 0;
  if (attrs & kBoxHighlighted) {
    previousFore = PortSetForeColor(PortGetSysColor(kSysHighlightText));
    coloured = true;
  } else if (!(attrs & kBoxGreyed) && (attrs & kBoxOwnColours) && PortGetDepth() > 1) {
    previousFore = PortSetForeColor(StoredToPort(ForeClr));
    coloured = true;
  }
  if (coloured) previousBack = PortSetBackColor(StoredToPort(BackClr));

  const int32_t ascent = gTextStyle.ascent, descent = gTextStyle.descent;
  const int32_t v = (attrs & (kBoxBottomLine | kBoxTopBaseline)) ? ascent
                                                                : (r.bottom - r.top - descent + ascent) / 2;
  const bool greyed = (attrs & kBoxGreyed) != 0;
  if (attrs & kBoxPassword) {
    const std::string stars(static_cast<size_t>(length), '*');
    PortTextBox(&r, v, stars.data(), length, 0);
  } else if (attrs & kBoxWrapped) {
    int32_t justification = (attrs & kBoxAlignRight) ? -1 : 0;
    if (attrs & kBoxAlignLeft) justification = (attrs & kBoxAlignRight) ? 1 : 2;
    if (greyed) PortSysColor(kSysGreyText, 0);
    PortDrawTextInRect(text, length, &r, justification);
    if (greyed) PortSysColor(kPortColorWindowText, 0);
  } else {
    const int32_t w = PortTextWidth(text, length);
    const int32_t width = r.right - r.left;
    if (attrs & kBoxAlignRight) {
      if (w < width) r.left = r.right - w - 2;
    } else if ((attrs & kBoxAlignCenter) && w < width) {
      r.left += (width - w) / 2;
    }
    if (attrs & kBoxBottomLine) r.top = r.bottom - ascent - descent;
    if (greyed) PortSysColor(kSysGreyText, 0);
    PortTextBox(&r, v, text, length, 0);
    if (greyed) PortSysColor(kPortColorWindowText, 0);
    if (attrs & kBoxUnderline) {
      // Across the whole rectangle, whatever the alignment.
      PortMoveTo(rect.left + 1, r.top + v + 2);
      PortLineTo(r.right - 1, r.top + v + 2);
    }
  }
  if (coloured) {
    PortSetForeColor(previousFore);
    PortSetBackColor(previousBack);
  }
}
