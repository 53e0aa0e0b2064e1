/*
 * Holds the formatting that runs share: comparing and copying styles, finding and editing tab
 * stops, and setting the drawing port up for text. Differs and CopyFrom work in layers, the base
 * handling the common fields and each kind adding its own once the classes are known to match. A
 * style deletes its section, revision or font only while that part's count is 0; counted parts are
 * left to the document. Text metrics are cached for one zoom, and a new font or size makes them
 * invalid until the port is prepared again.
 */
#include "client/text/styles.h"

#include <algorithm>

#include "client/objects/drawport.h"
#include "client/text/textclass.h"

VELL_TEXT_CLASS(CStyle, CEditProp, kClassStyle)
VELL_TEXT_CLASS(CTextStyle, CStyle, kClassTextStyle)
VELL_TEXT_CLASS(CPictureStyle, CStyle, kClassPictureStyle)
VELL_TEXT_CLASS(CMarkerStyle, CStyle, kClassMarkerStyle)
VELL_TEXT_CLASS(CRuleStyle, CStyle, kClassRuleStyle)
VELL_TEXT_CLASS(CPageBreakStyle, CStyle, kClassPageBreakStyle)

namespace {
// GetClassID is not const in the object model; reading it changes nothing.
int32_t ClassOf(const CPropertyRoot* object) { return const_cast<CPropertyRoot*>(object)->GetClassID(); }

// A part the style owns alone (no document counts it) goes with the style.
template <class T>
void DropUnshared(T** part, const T* keep) {
  // Setting the part a style already holds must not delete it, hence keep. The pointer is cleared
  // in every case, so a counted part is merely let go.
  if (*part != nullptr && *part != keep && (*part)->Refs() == 0) CPropertyRoot::Dispose(*part);
  *part = nullptr;
}
}  // namespace

CStyle::CStyle() { ResetTabs(); }

CStyle::~CStyle() {
  DropUnshared(&section_, static_cast<CSectDef*>(nullptr));
  DropUnshared(&revision_, static_cast<CRevDef*>(nullptr));
}

int32_t CStyle::Differs(const CStyle* other) const {
  // The class test comes first because the overrides cast other to their own kind as soon as this
  // returns 0.
  if (other == nullptr || ClassOf(other) != ClassOf(this)) return 1;
  if (attrs_ != other->attrs_ || PartsDiffer(section_, other->section_) || PartsDiffer(revision_, other->revision_))
    return 1;
  if (foreColour_ != other->foreColour_ || backColour_ != other->backColour_) return 1;
  if (leftMargin_ != other->leftMargin_ || rightMargin_ != other->rightMargin_ ||
      justification_ != other->justification_ || spacing_ != other->spacing_)
    return 1;
  if (leftIndent_ != other->leftIndent_ || rightIndent_ != other->rightIndent_ || firstIndent_ != other->firstIndent_)
    return 1;
  return tabs_ != other->tabs_ ? 1 : 0;
}

// The section and revision are copied as private parts: the document interns them when the
// style enters its list, so a derived style keeps the revision marks of its origin.
void CStyle::CopyFrom(const CStyle* other) {
  if (other == nullptr || other == this) return;
  SetStyleAttrs(other->attrs_);
  leftMargin_ = other->leftMargin_;
  rightMargin_ = other->rightMargin_;
  justification_ = other->justification_;
  SetSpacing(other->spacing_);
  leftIndent_ = other->leftIndent_;
  rightIndent_ = other->rightIndent_;
  firstIndent_ = other->firstIndent_;
  tabs_ = other->tabs_;
  foreColour_ = other->foreColour_;
  backColour_ = other->backColour_;
  CSectDef* section = other->section_ != nullptr ? new CSectDef(*other->section_) : nullptr;
  // The setter takes the copy over and drops the old section if nothing counts it.
  SetSection(&section);
  CRevDef* revision = other->revision_ != nullptr ? new CRevDef(*other->revision_) : nullptr;
  SetRevision(&revision);
}

// A style without text reports font -1 and size 10. The CTextStyle constructor skips a negative
// font and maps face bits 0x20 and 0x40 back to attributes 2 and 8.
void CStyle::GetCharFormat(CharFormat* out) const {
  uint16_t face = 0;
  if (attrs_ & 2) face |= 0x20;
  if (attrs_ & 8) face |= 0x40;
  *out = {-1, face, 10, foreColour_};
}

// tabs_[0] is the repeat interval; the entries after it are single stops in ascending order,
// measured from the left margin. Gives -1 for an x left of the margin or an interval that is not
// positive.
int32_t CStyle::NextTabStop(int32_t x, int32_t lineLeft) const {
  const int32_t offset = x - lineLeft - leftMargin_;
  if (offset < 0 || tabs_.empty() || tabs_[0] <= 0) return -1;
  const int32_t origin = lineLeft + leftMargin_;
  for (size_t i = 1; i < tabs_.size(); ++i) {
    // Strictly greater, so a pen already standing on a stop moves on to the next one.
    if (tabs_[i] > offset) return origin + tabs_[i];
  }
  const int32_t interval = tabs_[0];
  // Past the last single stop the interval takes over. With lineLeft 0, margin 10, tabs {36, 50}
  // and x 70, the offset is 60, (60 + 36) / 36 * 36 is 72, and the result is 82.
  return origin + (offset + interval) / interval * interval;
}

int32_t CStyle::TabStopBefore(int32_t x, int32_t lineLeft) const {
  const int32_t offset = x - lineLeft - leftMargin_;
  if (offset < 0 || tabs_.empty() || tabs_[0] <= 0) return -1;
  const int32_t origin = lineLeft + leftMargin_;
  size_t found = 0;
  for (size_t i = 1; i < tabs_.size(); ++i) {
    if (tabs_[i] < offset) found = i;
  }
  if (found != 0 && found != tabs_.size() - 1) return origin + tabs_[found];
  return origin + offset / tabs_[0] * tabs_[0];
}

// Replaces the whole list, interval first. The values are not sorted here, so the stops after the
// interval must come in ascending order, which the searches rely on. A null pointer or a count
// below 1 keeps the old tabs.
void CStyle::SetTabs(const int16_t* values, int32_t count) {
  if (values == nullptr || count < 1) return;
  tabs_.assign(values, values + count);
}

void CStyle::InsertTabStop(int32_t position) {
  // Stops are stored as int16_t, so a larger position is refused rather than cut.
  if (position < 0 || position > INT16_MAX) return;
  if (tabs_.empty()) ResetTabs();
  // Starts behind the interval, which must stay at index 0. Inserting 80 into {36, 50, 120} gives
  // {36, 50, 80, 120}; a stop already there is not doubled.
  auto at = tabs_.begin() + 1;
  while (at != tabs_.end() && *at < position) ++at;
  if (at != tabs_.end() && *at == position) return;
  tabs_.insert(at, int16_t(position));
}

void CStyle::RemoveTabStop(int32_t index) {
  // Index 0 is the interval and cannot be removed.
  if (index < 1 || index >= TabCount()) return;
  tabs_.erase(tabs_.begin() + index);
}

void CStyle::MoveTabStop(int32_t index, int32_t position) {
  if (index < 1 || index >= TabCount() || position < 0) return;
  // Removing and inserting again keeps the stops sorted, so the moved stop may end up at another
  // index; moved onto an existing stop, it merges with it.
  RemoveTabStop(index);
  InsertTabStop(position);
}

// Takes the section over and clears the caller's pointer, so that only one side can delete it.
// Null, or a pointer to null, leaves the style without a section.
void CStyle::SetSection(CSectDef** section) {
  CSectDef* incoming = section != nullptr ? *section : nullptr;
  DropUnshared(&section_, incoming);
  section_ = incoming;
  if (section != nullptr) *section = nullptr;
}

void CStyle::SetRevision(CRevDef** revision) {
  CRevDef* incoming = revision != nullptr ? *revision : nullptr;
  DropUnshared(&revision_, incoming);
  revision_ = incoming;
  if (revision != nullptr) *revision = nullptr;
}

CTextStyle::CTextStyle(const CharFormat& format) {
  // A negative font means none is given: the style then has no font part, and the port is set to
  // font 1.
  if (format.font >= 0) {
    CFontDef* font = new CFontDef(int32_t(format.font));
    SetFont(&font);
  }
  foreColour_ = format.colour;
  face_ = uint16_t(format.face & 0x0F);
  if (format.face & 0x20) attrs_ |= 2;
  if (format.face & 0x40) attrs_ |= 8;
  if (format.size > 0) SetSize(format.size);
}

CTextStyle::~CTextStyle() { DropUnshared(&font_, static_cast<CFontDef*>(nullptr)); }

int32_t CTextStyle::Differs(const CStyle* other) const {
  // The base has ruled out null and another class, so the cast below holds.
  if (CStyle::Differs(other) != 0) return 1;
  const auto* o = static_cast<const CTextStyle*>(other);
  return face_ != o->face_ || PartsDiffer(font_, o->font_) || size_ != o->size_ ? 1 : 0;
}

void CTextStyle::CopyFrom(const CStyle* other) {
  if (other == nullptr || other == this) return;
  CStyle::CopyFrom(other);
  // From another kind only the common fields are taken; face, size and font stay as they were.
  if (ClassOf(other) != kClassTextStyle) return;
  const auto* o = static_cast<const CTextStyle*>(other);
  face_ = o->face_;
  size_ = o->size_;
  CFontDef* font = o->font_ != nullptr ? new CFontDef(*o->font_) : nullptr;
  SetFont(&font);
  // Must follow SetFont, which marks the metrics invalid; copied earlier, they would be lost and
  // measured again.
  metrics_ = o->metrics_;
  metricsValid_ = o->metricsValid_;
  metricsZoom_ = o->metricsZoom_;
}

void CTextStyle::GetCharFormat(CharFormat* out) const {
  uint16_t face = uint16_t(face_ & 7);
  if (attrs_ & 0x10) face |= 0x08;
  if (attrs_ & 2) face |= 0x20;
  if (attrs_ & 8) face |= 0x40;
  *out = {int16_t(GetFontNumber()), face, size_, foreColour_};
}

void CTextStyle::SetFont(CFontDef** font) {
  CFontDef* incoming = font != nullptr ? *font : nullptr;
  DropUnshared(&font_, incoming);
  font_ = incoming;
  if (font != nullptr) *font = nullptr;
  // The cached metrics belong to the old font.
  metricsValid_ = 0;
}

void CTextStyle::SetSize(int32_t size) {
  size_ = int16_t(size < kMinSize ? kMinSize : size > kMaxSize ? kMaxSize : size);
  metricsValid_ = 0;
}

// Measures at zoom 100 whatever was cached before, and leaves the port set to this font, size and
// face.
void CTextStyle::CacheMetrics() {
  PortTextFont(GetFontNumber() < 0 ? 1 : GetFontNumber());
  PortTextSize(size_);
  PortTextFace(DrawFace());
  PortFontInfo info{};
  PortGetFontInfo(&info);
  metrics_ = {info.ascent, info.descent, info.widMax, info.leading, 0};
  metricsValid_ = 1;
  metricsZoom_ = 100;
}

void CTextStyle::PreparePort(int32_t zoom) {
  if (zoom < 1) zoom = 100;
  // The port is set even when the metrics are cached, because another style may have used it
  // since.
  PortTextFont(GetFontNumber() < 0 ? 1 : GetFontNumber());
  // Size 12 at zoom 150 gives 18. Size 9 at zoom 5 would round down to 0 and is raised to 1.
  PortTextSize(zoom == 100 ? size_ : std::max(1, size_ * zoom / 100));
  PortTextFace(DrawFace());
  if (metricsValid_ != 0 && metricsZoom_ == zoom) return;
  PortFontInfo info{};
  PortGetFontInfo(&info);
  metrics_ = {info.ascent, info.descent, info.widMax, info.leading, 0};
  metricsValid_ = 1;
  metricsZoom_ = zoom;
}

// Does not measure: gives 0 and leaves *out alone until CacheMetrics or PreparePort has run since
// the last change of font or size.
int32_t CTextStyle::GetMetrics(TextMetrics* out) const {
  if (metricsValid_ == 0 || out == nullptr) return 0;
  *out = metrics_;
  return 1;
}

int32_t CPictureStyle::Differs(const CStyle* other) const {
  if (CStyle::Differs(other) != 0) return 1;
  const auto* o = static_cast<const CPictureStyle*>(other);
  return alignment_ != o->alignment_ || space_ != o->space_ ? 1 : 0;
}

void CPictureStyle::CopyFrom(const CStyle* other) {
  if (other == nullptr || other == this) return;
  CStyle::CopyFrom(other);
  // A style of another kind has no alignment or space to give, so this one keeps its own.
  if (ClassOf(other) != kClassPictureStyle) return;
  alignment_ = static_cast<const CPictureStyle*>(other)->alignment_;
  space_ = static_cast<const CPictureStyle*>(other)->space_;
}

int32_t CMarkerStyle::Differs(const CStyle* other) const {
  if (CStyle::Differs(other) != 0) return 1;
  return marker_ != static_cast<const CMarkerStyle*>(other)->marker_ ? 1 : 0;
}

void CMarkerStyle::CopyFrom(const CStyle* other) {
  if (other == nullptr || other == this) return;
  CStyle::CopyFrom(other);
  if (ClassOf(other) == kClassMarkerStyle) marker_ = static_cast<const CMarkerStyle*>(other)->marker_;
}

int32_t CRuleStyle::Differs(const CStyle* other) const {
  if (CStyle::Differs(other) != 0) return 1;
  const auto* o = static_cast<const CRuleStyle*>(other);
  return height_ != o->height_ || width_ != o->width_ ? 1 : 0;
}

void CRuleStyle::CopyFrom(const CStyle* other) {
  if (other == nullptr || other == this) return;
  CStyle::CopyFrom(other);
  if (ClassOf(other) != kClassRuleStyle) return;
  height_ = static_cast<const CRuleStyle*>(other)->height_;
  width_ = static_cast<const CRuleStyle*>(other)->width_;
}

CStyle* CreateStyle(int32_t kind) {
  switch (kind) {
    case kClassTextStyle: return new CTextStyle;
    case kClassPictureStyle: return new CPictureStyle;
    case kClassMarkerStyle: return new CMarkerStyle;
    case kClassRuleStyle: return new CRuleStyle;
    case kClassPageBreakStyle: return new CPageBreakStyle;
    // Any other kind gives null, plain kClassStyle included, so CloneStyle can return null for a
    // style that is not null.
    default: return nullptr;
  }
}

// The copy gets its own section, revision and font, so changing it leaves the source alone. The
// caller owns it.
CStyle* CloneStyle(const CStyle* style) {
  if (style == nullptr) return nullptr;
  CStyle* copy = CreateStyle(ClassOf(style));
  if (copy != nullptr) copy->CopyFrom(style);
  return copy;
}
