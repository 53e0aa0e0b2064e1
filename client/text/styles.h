// Styles of a styled document: the base CStyle (attributes, margins, colours, tabs, the
// section and revision it refers to) and its kinds: text, picture, marker, rule and page
// break. Styles compare themselves for interning (Differs) and copy themselves (CopyFrom).
#pragma once

#include <cstdint>
#include <vector>

#include "client/text/editprop.h"

// Style attribute bits the engine itself looks at.
enum : uint32_t { kAttrQuoted = 0x02, kAttrUnderline = 0x04, kAttrHtml = 0x10, kAttrComposition = 0x20 };
// Justification values.
enum : int32_t { kJustRight = -1, kJustLeft = 0, kJustCentre = 1, kJustFull = 2 };
// Picture alignments.
enum : uint32_t {
  kAlignRight = 0,
  kAlignLeft = 1,
  kAlignCentre = 2,
  kAlignInlineTop = 3,
  kAlignInlineBottom = 4,
  kAlignInlineCentre = 5,
};

// The style spec that editing compares: 10 bytes when stored.
struct CharFormat {
  int16_t font;
  uint16_t face;
  int16_t size;
  uint32_t colour;
};

struct MeasureRecord;
struct DrawRecord;

class CStyle : public CEditProp {
 public:
  CStyle();
  ~CStyle() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  virtual int32_t Differs(const CStyle* other) const;
  virtual void CopyFrom(const CStyle* other);
  virtual void GetCharFormat(CharFormat* out) const;
  virtual void SetStyleAttrs(uint32_t value) { attrs_ = value; }
  virtual void SetSpacing(int16_t value) { spacing_ = value; }
  // Measures one piece of a run of this style (piece.h): the bytes consumed, the width
  // used, height and ascent; gives a kPiece result. The base style shows nothing: it takes
  // the whole piece at no width.
  virtual int32_t MeasurePiece(MeasureRecord* r);
  // Draws one piece in the current port and moves r->rect.left (the pen) past it. The base
  // fills the background in the first pass and draws nothing else.
  virtual void DrawPiece(DrawRecord* r);
  // Tab positions in line coordinates; -1 for a point left of the margin.
  int32_t NextTabStop(int32_t x, int32_t lineLeft) const;
  int32_t TabStopBefore(int32_t x, int32_t lineLeft) const;

  // count >= 1; unchanged otherwise.
  void SetTabs(const int16_t* values, int32_t count);
  void ResetTabs() { tabs_.assign(1, 36); }
  void InsertTabStop(int32_t position);
  void RemoveTabStop(int32_t index);
  void MoveTabStop(int32_t index, int32_t position);
  int32_t TabCount() const { return static_cast<int32_t>(tabs_.size()); }
  // Take over the caller's pointer and clear it; an unshared previous part is deleted.
  void SetSection(CSectDef** section);
  void SetRevision(CRevDef** revision);
  // Colours as four bytes r, g, b, a.
  void GetForeColour(uint8_t out[4]) const { Split(foreColour_, out); }
  void GetBackColour(uint8_t out[4]) const { Split(backColour_, out); }
  void SetForeColour(uint32_t rgba) { foreColour_ = rgba; }
  void SetBackColour(uint32_t rgba) { backColour_ = rgba; }

  uint32_t attrs_ = 0;
  CSectDef* section_ = nullptr;
  CRevDef* revision_ = nullptr;
  int16_t leftMargin_ = 10;
  int16_t rightMargin_ = 10;
  int32_t justification_ = 0;
  uint32_t foreColour_ = 0;
  uint32_t backColour_ = 0xFFFFFF00u;
  int16_t spacing_ = 0;
  int16_t leftIndent_ = 0;
  int16_t rightIndent_ = 0;
  int16_t firstIndent_ = 0;
  std::vector<int16_t> tabs_;

 protected:
  static void Split(uint32_t c, uint8_t out[4]) {
    out[0] = uint8_t(c >> 24), out[1] = uint8_t(c >> 16), out[2] = uint8_t(c >> 8), out[3] = uint8_t(c);
  }
};

struct TextMetrics {
  int32_t ascent, descent, widest, leading, overhang;
};

class CTextStyle : public CStyle {
 public:
  static constexpr int16_t kMinSize = 2;
  static constexpr int16_t kMaxSize = 250;
  CTextStyle() = default;
  explicit CTextStyle(const CharFormat& format);
  ~CTextStyle() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CStyle* other) const override;
  void CopyFrom(const CStyle* other) override;
  void GetCharFormat(CharFormat* out) const override;
  void SetStyleAttrs(uint32_t value) override { attrs_ = value, metricsValid_ = 0; }
  void SetSpacing(int16_t value) override { spacing_ = value, metricsValid_ = 0; }

  void SetFont(CFontDef** font);
  void SetFace(uint16_t value, uint16_t mask) { face_ = uint16_t((face_ & ~mask) | (value & mask)), metricsValid_ = 0; }
  // Clamped to 2..250.
  void SetSize(int32_t size);
  int32_t GetFontNumber() const { return font_ != nullptr ? font_->number_ : -1; }
  // The face to draw with: underline attribute forces face bit 4.
  uint16_t DrawFace() const { return uint16_t(face_ | ((attrs_ & kAttrUnderline) ? 4 : 0)); }
  // Selects the style's font into the drawing port and caches its metrics.
  void CacheMetrics();
  // The same at a zoom percent: the size is scaled, the cache kept per zoom.
  void PreparePort(int32_t zoom);
  int32_t MeasurePiece(MeasureRecord* r) override;
  void DrawPiece(DrawRecord* r) override;
  // 1 with the cached metrics, 0 while the cache is not valid.
  int32_t GetMetrics(TextMetrics* out) const;

  uint16_t face_ = 0;
  CFontDef* font_ = nullptr;
  int16_t size_ = 10;
  TextMetrics metrics_{0, 0, 0, 0, 0};
  int32_t metricsValid_ = 0;
  int32_t metricsZoom_ = 100;
};

class CPictureStyle : public CStyle {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CStyle* other) const override;
  void CopyFrom(const CStyle* other) override;
  int32_t MeasurePiece(MeasureRecord* r) override;
  void DrawPiece(DrawRecord* r) override;
  // Alignments that take a line of their own (right, left, centre) rather than sit in text.
  bool IsBlock() const { return alignment_ <= kAlignCentre; }
  // Right and left pictures float: text runs on beside them.
  bool IsFloat() const { return alignment_ <= kAlignLeft; }
  uint32_t alignment_ = kAlignLeft;
  int16_t space_ = 5;
};

class CMarkerStyle : public CStyle {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CStyle* other) const override;
  void CopyFrom(const CStyle* other) override;
  uint32_t SetMarkerValue(uint32_t value) {
    const uint32_t old = marker_;
    marker_ = value;
    return old;
  }
  uint32_t marker_ = 0;
};

class CRuleStyle : public CStyle {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CStyle* other) const override;
  void CopyFrom(const CStyle* other) override;
  int32_t MeasurePiece(MeasureRecord* r) override;
  void DrawPiece(DrawRecord* r) override;
  int16_t GetHeight() const { return height_; }
  int16_t GetWidth() const { return width_; }
  // Only 1..1000 are taken.
  void SetHeight(int32_t v) { if (v >= 1 && v <= 1000) height_ = int16_t(v); }
  void SetWidth(int32_t v) { if (v >= 1 && v <= 1000) width_ = int16_t(v); }
  int16_t height_ = 1;
  int16_t width_ = 990;  // per mille of the line width
};

class CPageBreakStyle : public CStyle {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t MeasurePiece(MeasureRecord* r) override;
  void DrawPiece(DrawRecord* r) override;
};

// A new style of class 208-212 with its defaults; null for any other kind.
CStyle* CreateStyle(int32_t kind);
// CreateStyle of the style's class, then CopyFrom.
CStyle* CloneStyle(const CStyle* style);
