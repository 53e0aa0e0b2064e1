// The text pane: what it owns, how it is made and destroyed, and its geometry.
#include "client/text/textpane.h"

#include <algorithm>
#include <ctime>

#include "client/graphics/dragdrop.h"
#include "client/objects/textsink.h"
#include "client/text/findreplace.h"
#include "platform/win32/sysinfo.h"

// Sets up and tears down the text pane, keeps its layout in step with window size and styles, and
// derives the styles runs are drawn with. The constructor loads the preference styles before it
// builds the layout, which calls back through FilterStyle into EffectiveStyle. Those derived
// styles sit in a cache keyed by the document's own style pointers, so document style changes and
// Relayout empty it. Create must succeed before anything is reflowed or invalidated on screen.
const int32_t kPasteTypeTable[kPasteTypeCount] = {13, 12, 24, 23, 10, 7, 15, 14, 5, 6, 1};

namespace {

constexpr int32_t kLimitNT = 0x7FFFFFC0;
constexpr int32_t kLimitOther = 32000;

// These hooks stay null until a setter installs them, so callers must test what the getters
// return.
FormatWindowMaker gFormatMaker = nullptr;
FormatStateShower gFormatStateShower = nullptr;
PasteSpecialMaker gPasteSpecialMaker = nullptr;

CStyle* FilterStyle(CStyle* own, void* pane) { return static_cast<CTextPane*>(pane)->EffectiveStyle(own); }

}  // namespace

void SetFormatWindowMaker(FormatWindowMaker maker) { gFormatMaker = maker; }
void SetFormatStateShower(FormatStateShower shower) { gFormatStateShower = shower; }
FormatStateShower FormatShower() { return gFormatStateShower; }
void SetPasteSpecialMaker(PasteSpecialMaker maker) { gPasteSpecialMaker = maker; }
FormatWindowMaker FormatMaker() { return gFormatMaker; }
PasteSpecialMaker PasteSpecialMakerNow() { return gPasteSpecialMaker; }

// Leaves v, h and the rectangle untouched; a caller that reads them before a conversion has to
// zero the struct itself.
void InitPosition(TextPosition* p) {
  p->offset = 0;
  p->line = -1;
  p->paragraph = 0;
  p->lineStart = -1;
  p->lineCount = -1;
  p->caretHeight = 0;
  p->lineAscent = p->styleAscent = 0;
  p->align = 0;
  p->flags = 0;
  p->distance = 0;
  p->endOfLine = 0;
}

// Cached copies are keyed by style address, so they must go once styles change, or a run could be
// drawn with an outdated copy.
void CPaneDocument::CountsChanged(const StyleCounts& counts) {
  StyledDoc::CountsChanged(counts);
  if (pane_ != nullptr) pane_->DropEffectiveStyles();
}

void CPaneDocument::ObjectRemoved(CBodyObject* object) {
  // The pane does not own this pointer; once it is null, CurrentObject() falls back to mainBody_.
  if (pane_ != nullptr && pane_->currentObject_ == object) pane_->currentObject_ = nullptr;
}

void CTextPane::PrefsClient::PrefsChanged(int32_t id, int32_t /*value*/, int32_t /*type*/, const void* data,
                                          int32_t length) {
  if (id >= 2000 && id <= 2407) pane_->OnPrefChanged(id, data, length);
}

CTextPane::CTextPane(CGlobalPrefs* prefs)
    : doc_(this),
      undo_(std::make_unique<CTextUndoClient>(this)),
      mainBody_(new CBodyText),
      default_(new CTextStyle),
      link_(new CTextStyle),
      quoted_(new CTextStyle),
      fixed_(new CTextStyle),
      zone_(new CTextStyle),
      pending_(new CTextStyle),
      working_(new CTextStyle),
      prefsClient_(this, prefs) {
  InitPosition(&anchor_);
  InitPosition(&active_);
  InitPosition(&lastHit_);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A failed version query also selects the smaller limit.
  scrollLimit_ = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT ? kLimitNT : kLimitOther;
  // The built-in styles come from the preferences: default, quoted, link, display.
  LoadDefaultStylePrefs();
  LoadQuotedStylePrefs();
  LoadLinkStylePrefs();
  LoadDisplayPrefs();
  CFontDef* fixedFont = new CFontDef("Fixedsys");
  fixed_->SetFont(&fixedFont);
  fixed_->SetSize(10);
  fixed_->face_ = 0;
  LoadSpellingPrefs();
  // Must follow the preference loading, so that the typing style starts from the user's default
  // style.
  pending_->CopyFrom(default_.get());
  working_->CopyFrom(default_.get());
  layout_ = std::make_unique<TextLayout>(&doc_, this);
  layout_->SetStyleFilter(FilterStyle, this);
  layout_->SetZoom(magnification_);
  ClearLinkStatus();
  EndComposition();
  rich_ = 1;
}

CTextPane::~CTextPane() {
  if (compositionStart_ >= 0) EndComposition();
  CloseToolWindows();
  if (hwnd != nullptr) RevokeDropWindow(hwnd);
  ForgetFindTarget(this);
  undo_->ClearHistory();
  // The layout points into doc_, so it goes before the document is cleared.
  layout_.reset();
  effective_.clear();
  doc_.Clear();
  CPropertyRoot::Dispose(mainBody_);
  for (CFontDef** font : {&defaultFont_, &linkFont_, &quotedFont_}) {
    // A font record that is still counted by some style is not disposed of here; only the pane's
    // pointer is dropped.
    if (*font != nullptr && (*font)->Refs() == 0) CPropertyRoot::Dispose(*font);
    *font = nullptr;
  }
}

int32_t CTextPane::Create(int32_t id, CView* parentView, const RECT& rect, int32_t attrs) {
  mdiChild = 0;
  // The sizing modes are saved and put back around window creation, even when it fails.
  const int16_t h = hSizing, v = vSizing;
  const int32_t result = CreateWithAttrs(&rect, id, kFrameChild | kFrameVScroll | attrs, parentView, parentView, 0);
  SetSizing(h, v);
  if (result != 0) return result;
  ComputeTextRect();
  layout_->ReflowAll();
  AdjustScrollBars();
  SetSelectionFull(0, 0, 0, 0, false);
  SetFindTarget(this);
  RegisterDropWindow(hwnd);
  return 0;
}

void CTextPane::ComputeTextRect() {
  const int32_t width = viewRect.right - viewRect.left;
  const int32_t height = viewRect.bottom - viewRect.top;
  // Text gets 3 pixels less than the view, but at least 10: a 200-wide view gives 197, a 5-wide
  // one gives 10.
  textRect_ = TextRect{0, 0, height, std::max(width - 3, 10)};
  layout_->SetFrame(TextRect{0, 0, 1 << 28, std::max(width, 10)}, textRect_);
}

void CTextPane::Relayout() {
  DropEffectiveStyles();
  layout_->SetZoom(magnification_);
  for (CEditProp* s = doc_.Styles().Styles().First(); s != nullptr; s = s->next_) {
    if (s->GetClassID() == kClassTextStyle) static_cast<CTextStyle*>(s)->metricsValid_ = 0;
  }
  // Without a window, only the caches are invalidated.
  if (hwnd == nullptr) return;
  layout_->ReflowAll();
  wrappedSincePaint_ = 1;
  // Offsets survive a reflow but lines and coordinates do not, so both selection ends are
  // converted again from their offsets.
  ResetPositionCaches();
  (void)PositionAtOffset(anchor_.offset, anchor_.endOfLine, &anchor_);
  (void)PositionAtOffset(active_.offset, active_.endOfLine, &active_);
  AdjustScrollBars();
  InvalidateAll();
}

void CTextPane::SetRefCon(int32_t value) {
  refCon = value;
  InvalidateAll();
}

void CTextPane::StampTime(uint32_t record[4]) {
  if (record == nullptr) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Each word packs two values, high half first: 5 March 2024, 14:30:09 gives 0x07E80003,
  // 0x0005000E, 0x001E0009.
  record[0] = uint32_t(local.tm_year + 1900) << 16 | uint32_t(local.tm_mon + 1);
  record[1] = uint32_t(local.tm_mday) << 16 | uint32_t(local.tm_hour);
  record[2] = uint32_t(local.tm_min) << 16 | uint32_t(local.tm_sec);
  record[3] = 0;
}

// Returns null when no overlay applies. Otherwise the cache owns the result, which is valid only
// until DropEffectiveStyles.
CStyle* CTextPane::EffectiveStyle(CStyle* own) {
  if (own == nullptr || (own->attrs_ & (kAttrQuoted | 0x01 | kAttrHtml)) == 0) return nullptr;
  auto it = effective_.find(own);
  if (it != effective_.end()) return it->second.get();
  StylePtr copy(CloneStyle(own));
  if (copy == nullptr) return nullptr;
  StyleArray& array = doc_.Styles();
  // Overlays are applied in a fixed order, quoted, link, then fixed, each on top of the one
  // before.
  if (own->attrs_ & kAttrQuoted) array.ApplyChangeToStyle(copy.get(), quotedOverride_, quoted_.get(), true);
  if (own->attrs_ & 0x01) array.ApplyChangeToStyle(copy.get(), linkOverride_, link_.get(), true);
  if (own->attrs_ & kAttrHtml) array.ApplyChangeToStyle(copy.get(), fixedChange_, fixed_.get(), true);
  CStyle* result = copy.get();
  effective_.emplace(own, std::move(copy));
  return result;
}

void CTextPane::InvalRect(const TextRect& rect) {
  if (hwnd == nullptr || printing_) return;
  // RECT starts with left, TextRect with top, hence the reordering.
  CWin::InvalRect(RECT{rect.left, rect.top, rect.right, rect.bottom});
}

int32_t CTextPane::CaptureText(CTextSink* sink) {
  const auto& text = doc_.Text();
  size_t run = 0;
  // Sends the characters gathered since the last control character, then skips that character; an
  // empty stretch sends nothing.
  auto flush = [&](size_t end) -> int32_t {
    const int32_t r = end > run ? sink->AddText(reinterpret_cast<const char*>(&text[run]), static_cast<int32_t>(end - run)) : 0;
    run = end + 1;
    return r;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up as text instead of negative values below 0x20.
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 || c == '\t') continue;
    int32_t r = flush(i);
    if (r == 0 && (c == 13 || c == 10)) r = sink->EndLine();
    if (r != 0) return r;
  }
  const int32_t r = flush(text.size());
  // The last line is always ended too: "ab", 13, "c" gives two lines, and empty text gives one
  // empty line.
  return r != 0 ? r : sink->EndLine();
}
