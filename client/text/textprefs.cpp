// Text style preferences: the default, link and quoted styles, the magnification, the
// show-images choice and the spelling options a text pane takes from the preferences
// (ids 2000-2407), read when the pane is made and followed while it is open.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/text/textpane.h"

namespace {

// Turns stored preference values into the fields of a text pane's default, quoted and link styles,
// and applies later changes to one id at a time. The default style has to be loaded first, because
// the quoted and link loaders begin by copying it and then lay their own values on top. Those two
// styles each carry a mask of override bits beside their values, so a value can be stored while
// its bit is off. Loading reads through a small reader that supplies fallbacks, while change
// notices arrive as raw bytes and are decoded here.
constexpr uint32_t kGreyBackground = 0xD0D0CD00u;  // red 208, green 208, blue 205
constexpr int32_t kNameMax = 255;

// Preference colours are 0xRRGGBBxx; styles keep r, g, b and an alpha of 0.
uint32_t Colour(int32_t value) { return uint32_t(value) & 0xFFFFFF00u; }

// Copies at most four bytes into a zeroed integer, so null or empty data gives 0 and longer data
// is cut. On a little-endian machine a single byte 0xFF gives 255, not -1, since the upper bytes
// stay zero.
int32_t Number(const void* data, int32_t length) {
  int32_t value = 0;
  if (data != nullptr && length > 0) memcpy(&value, data, size_t(std::min(length, 4)));
  return value;
}

// The name need not be zero-terminated: it is copied by length, cut to 255 bytes, and a negative
// length counts as empty. The copy is taken before the old record is disposed of, and that happens
// only when its reference count is zero.
void SetFontName(CFontDef** record, const char* name, int32_t length) {
  length = std::min(length, kNameMax);
  std::string text(name, size_t(std::max(length, 0)));
  CFontDef* made = new CFontDef(text.c_str());
  if (*record != nullptr && (*record)->Refs() == 0) CPropertyRoot::Dispose(*record);
  *record = made;
}

// The style is handed a fresh copy rather than the pane's own record, so SetFontName can later
// replace that record without changing a style behind its back. A null record passes a null font
// to SetFont.
void AttachCopy(CTextStyle* style, const CFontDef* record) {
  CFontDef* copy = record != nullptr ? new CFontDef(*record) : nullptr;
  style->SetFont(&copy);
}

// Reads 16-bit stops, low byte first: the bytes 0xD0 0x02 give 720. An odd last byte is dropped,
// and null data gives an empty list.
std::vector<int16_t> TabsOf(const void* data, int32_t length) {
  std::vector<int16_t> tabs;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; bytes != nullptr && i + 1 < length; i += 2) {
    tabs.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
  }
  return tabs;
}

}  // namespace

namespace {

struct Reader {
  CGlobalPrefs* prefs;
  // The fallback is used when there are no preferences or the lookup returns zero. A stored value
  // of 0 that is found comes back as 0, not as the fallback.
  int32_t Long(int32_t id, int32_t fallback) const {
    int32_t value = 0;
    return prefs != nullptr && prefs->GetPropLong(id, 0, &value) != 0 ? value : fallback;
  }
  // Writes to the output only on success, which is why callers can preset "Arial" and ignore the
  // result.
  bool Text(int32_t id, std::string* out) const {
    if (prefs == nullptr) return false;
    const int32_t size = prefs->GetPropTextSize(id, 0);
    if (size <= 0) return false;
    std::string text(size_t(size) + 1, '\0');
    int32_t length = size + 1;
    if (prefs->GetPropText(id, 0, text.data(), &length) == 0) return false;
    // The reported length is clamped to 0 through size before use. It may count the terminator, so
    // trailing zero bytes are stripped next: six bytes holding "Arial" and a zero become five
    // characters.
    text.resize(size_t(std::min(std::max(length, 0), size)));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return false;
    *out = text.substr(0, kNameMax);
    return true;
  }
  bool Data(int32_t id, std::vector<uint8_t>* out) const {
    if (prefs == nullptr) return false;
    const int32_t size = prefs->GetPropDataSize(id, 0);
    if (size <= 0) return false;
    // The output is resized and zeroed before the read, so unlike Text this changes it even when
    // the read then fails. Callers must test the result before using the bytes.
    out->assign(size_t(size), 0);
    int32_t length = size;
    return prefs->GetPropData(id, 0, out->data(), &length) != 0;
  }
};

}  // namespace

// Must run before the quoted and link loaders, which copy default_ as their starting point.
void CTextPane::LoadDefaultStylePrefs() {
  const Reader r{Preferences()};
  std::string name = "Arial";
  (void)r.Text(2000, &name);
  SetFontName(&defaultFont_, name.data(), int32_t(name.size()));
  AttachCopy(default_.get(), defaultFont_);
  default_->SetSize(r.Long(2001, 10));
  default_->foreColour_ = Colour(r.Long(2002, 0));
  default_->backColour_ = Colour(r.Long(2003, int32_t(0xFFFFFF00u)));
  // The three face preferences are independent and pack into one word: 2004 and 2006 on with 2005
  // off give 1 + 4 = 5.
  uint16_t face = 0;
  if (r.Long(2004, 0) != 0) face |= 1;
  if (r.Long(2005, 0) != 0) face |= 2;
  if (r.Long(2006, 0) != 0) face |= 4;
  default_->face_ = face;
  if (int32_t v = r.Long(2011, 0); v != 0) default_->justification_ = int16_t(v);
  // Zero leaves the field as the style already has it, here and in the neighbouring layout values.
  // A missing margin falls back to 10 and is written, while a stored 0 is not.
  if (int32_t v = r.Long(2012, 10); v != 0) default_->leftMargin_ = int16_t(v);
  if (int32_t v = r.Long(2013, 10); v != 0) default_->rightMargin_ = int16_t(v);
  if (int32_t v = r.Long(2014, 0); v != 0) default_->leftIndent_ = int16_t(v);
  if (int32_t v = r.Long(2015, 0); v != 0) default_->rightIndent_ = int16_t(v);
  if (int32_t v = r.Long(2016, 0); v != 0) default_->firstIndent_ = int16_t(v);
  std::vector<uint8_t> tabs;
  if (r.Data(2018, &tabs)) {
    const std::vector<int16_t> stops = TabsOf(tabs.data(), int32_t(tabs.size()));
    if (!stops.empty()) default_->SetTabs(stops.data(), int32_t(stops.size()));
  }
}

void CTextPane::LoadQuotedStylePrefs() {
  const Reader r{Preferences()};
  quoted_->CopyFrom(default_.get());
  // The mask starts empty, so a reload does not keep bits from preferences that have since been
  // switched off.
  quotedOverride_ = StyleChange{{0, 0, 0, 0}};
  std::string name = "Arial";
  (void)r.Text(2060, &name);
  SetFontName(&quotedFont_, name.data(), int32_t(name.size()));
  quoted_->SetSize(r.Long(2061, 10));
  quoted_->foreColour_ = Colour(r.Long(2062, 0));
  // Grey is the default when 2063 is missing. When it is off, the background copied from default_
  // stays and the bit stays clear.
  if (r.Long(2063, 1) != 0) {
    quoted_->backColour_ = kGreyBackground;
    quotedOverride_.w[2] |= kChangeBackColour;
  }
  uint16_t face = 0;
  if (r.Long(2064, 0) != 0) face |= 1;
  if (r.Long(2065, 0) != 0) face |= 2;
  if (r.Long(2066, 0) != 0) face |= 4;
  quoted_->face_ = face;
  if (face != 0) quotedOverride_.w[1] |= kChangeFaceSet;
  quoted_->leftIndent_ = int16_t(r.Long(2074, 0));
  quoted_->rightIndent_ = int16_t(r.Long(2075, 0));
  // The quoted font record is built above in either case, but the style receives it only when 2089
  // is on. Otherwise it keeps the font copied from default_, and the record waits for the option
  // to be turned on.
  if (r.Long(2089, 0) != 0) {
    quotedOverride_.w[1] |= kChangeFont;
    AttachCopy(quoted_.get(), quotedFont_);
  }
  if (r.Long(2088, 0) != 0) quotedOverride_.w[1] |= kChangeSize;
  if (r.Long(2087, 0) != 0) quotedOverride_.w[2] |= kChangeForeColour;
  // One preference governs all three indents. Left and right were read above, while the first-line
  // indent is still the one copied from default_.
  if (r.Long(2085, 0) != 0) quotedOverride_.w[2] |= kChangeLeftIndent | kChangeRightIndent | kChangeFirstIndent;
}

void CTextPane::LoadLinkStylePrefs() {
  const Reader r{Preferences()};
  link_->CopyFrom(default_.get());
  linkOverride_ = StyleChange{{0, 0, 0, 0}};
  std::string name = "Arial";
  (void)r.Text(2030, &name);
  SetFontName(&linkFont_, name.data(), int32_t(name.size()));
  link_->SetSize(r.Long(2031, 10));
  link_->foreColour_ = Colour(r.Long(2032, 0));
  // The fallback's low byte is masked off by Colour, leaving 0xFFFFFF00, the same white the
  // default style falls back to.
  link_->backColour_ = Colour(r.Long(2033, int32_t(0xFFFFFFFFu)));
  uint16_t face = 0;
  if (r.Long(2034, 0) != 0) face |= 1;
  if (r.Long(2035, 0) != 0) face |= 2;
  if (r.Long(2036, 0) != 0) face |= 4;
  link_->face_ = face;
  if (face != 0) linkOverride_.w[1] |= kChangeFaceSet;
  if (r.Long(2059, 0) != 0) {
    linkOverride_.w[1] |= kChangeFont;
    AttachCopy(link_.get(), linkFont_);
  }
  if (r.Long(2058, 0) != 0) linkOverride_.w[1] |= kChangeSize;
  if (r.Long(2057, 0) != 0) linkOverride_.w[2] |= kChangeForeColour;
  // The background value is loaded whatever 2056 says; this option decides only whether its
  // override bit is set.
  if (r.Long(2056, 0) != 0) linkOverride_.w[2] |= kChangeBackColour;
}

void CTextPane::LoadDisplayPrefs() {
  const Reader r{Preferences()};
  magnification_ = int16_t(r.Long(2090, 100));
  // The check follows the narrowing to 16 bits, so it also catches values that wrap negative:
  // 40000 becomes -25536 and then 100.
  if (magnification_ < 1) magnification_ = 100;
  alwaysShowImages_ = r.Long(2098, 0) != 0;
}

void CTextPane::LoadSpellingPrefs() {
  const Reader r{Preferences()};
  options_[kIgnoreUpper] = int16_t(r.Long(2400, 1));
  options_[kIgnoreNumbers] = int16_t(r.Long(2401, 1));
  options_[kIgnoreQuoted] = int16_t(r.Long(2402, 1));
  options_[kIgnoreURLs] = int16_t(r.Long(2405, 1));
  options_[kCheckOnSend] = int16_t(r.Long(2403, 0));
  options_[kSuggestions] = int16_t(r.Long(2404, 1));
  options_[kSplitContracted] = int16_t(r.Long(2406, 0));
  options_[kSplitCompound] = int16_t(r.Long(2407, 0));
  // Called after all eight options are stored, so it does not run on a half-loaded set.
  ComputeEngineOptions();
}

// Writes seven options; 2403, the check-on-send choice, is loaded but not written here. Without
// preferences it does nothing.
void CTextPane::SaveSpellingPrefs() {
  CGlobalPrefs* prefs = Preferences();
  if (prefs == nullptr) return;
  const std::pair<int32_t, int32_t> saved[] = {{2400, kIgnoreUpper},  {2401, kIgnoreNumbers}, {2402, kIgnoreQuoted},
                                               {2404, kSuggestions},  {2405, kIgnoreURLs},    {2406, kSplitContracted},
                                               {2407, kSplitCompound}};
  for (const auto& [id, option] : saved) (void)prefs->SetPrefLong(id, int32_t(int16_t(options_[option])));
}

// Dispatches on disjoint id ranges, so the order of the branches does not matter, and an id
// outside them has no effect. The data is decoded as a number up front, but the font name and tab
// cases read the raw bytes instead.
void CTextPane::OnPrefChanged(int32_t id, const void* data, int32_t length) {
  const int32_t value = Number(data, length);
  const bool on = value != 0;
  const auto face = [&](CTextStyle* style, uint16_t bit) {
    style->face_ = uint16_t(on ? (style->face_ | bit) : (style->face_ & ~bit));
    // Metrics depend on the face, so the cached ones are marked stale whenever a face bit is
    // written.
    style->metricsValid_ = 0;
  };
  const auto flag = [&](uint32_t* word, uint32_t bits) { *word = on ? (*word | bits) : (*word & ~bits); };
  const char* name = static_cast<const char*>(data);
  if (id >= 2000 && id <= 2029) {
    switch (id) {
      case 2000:
        // An empty or null name is ignored, and the current font stays.
        if (name != nullptr && length > 0) {
          SetFontName(&defaultFont_, name, std::min(length, kNameMax));
          AttachCopy(default_.get(), defaultFont_);
        }
        break;
      case 2001: default_->SetSize(value); break;
      case 2002: default_->foreColour_ = Colour(value); break;
      case 2003: default_->backColour_ = Colour(value); break;
      case 2004: face(default_.get(), 1); break;
      case 2005: face(default_.get(), 2); break;
      case 2006: face(default_.get(), 4); break;
      case 2011: default_->justification_ = int16_t(value); break;
      case 2012: default_->leftMargin_ = int16_t(value); break;
      case 2013: default_->rightMargin_ = int16_t(value); break;
      case 2014: default_->leftIndent_ = int16_t(value); break;
      case 2015: default_->rightIndent_ = int16_t(value); break;
      case 2016: default_->firstIndent_ = int16_t(value); break;
      case 2018: {
        // The tab stops become the new array: stops the user removed are gone.
        const std::vector<int16_t> stops = TabsOf(data, length);
        if (stops.empty()) {
          default_->ResetTabs();
        } else {
          default_->SetTabs(stops.data(), int32_t(stops.size()));
        }
        break;
      }
      default: break;
    }
    Relayout();
  } else if (id >= 2060 && id <= 2089) {
    switch (id) {
      case 2060:
        if (name != nullptr && length > 0) {
          SetFontName(&quotedFont_, name, std::min(length, kNameMax));
          // With the font override off, only the record is updated; case 2089 attaches it when the
          // option is turned on.
          if (quotedOverride_.w[1] & kChangeFont) AttachCopy(quoted_.get(), quotedFont_);
        }
        break;
      case 2061: quoted_->SetSize(value); break;
      case 2062: quoted_->foreColour_ = Colour(value); break;
      case 2063:
        // One grey, at loading and after a change alike.
        quoted_->backColour_ = on ? kGreyBackground : default_->backColour_;
        flag(&quotedOverride_.w[2], kChangeBackColour);
        break;
      case 2064: face(quoted_.get(), 1); break;
      case 2065: face(quoted_.get(), 2); break;
      case 2066: face(quoted_.get(), 4); break;
      case 2074: quoted_->leftIndent_ = int16_t(value); break;
      case 2075: quoted_->rightIndent_ = int16_t(value); break;
      case 2085: flag(&quotedOverride_.w[2], kChangeLeftIndent | kChangeRightIndent | kChangeFirstIndent); break;
      case 2087: flag(&quotedOverride_.w[2], kChangeForeColour); break;
      case 2088: flag(&quotedOverride_.w[1], kChangeSize); break;
      case 2089:
        flag(&quotedOverride_.w[1], kChangeFont);
        // Turning the override off has to put a copy of the default font back, because the style
        // would otherwise still hold the quoted one.
        AttachCopy(quoted_.get(), on ? quotedFont_ : default_->font_);
        break;
      default: break;
    }
    // Three face bits share one override bit, so it is worked out again from the whole word. With
    // face 3, clearing bit 1 leaves 2 and the override stays; clearing bit 2 as well leaves 0 and
    // drops it.
    if (quoted_->face_ != 0) {
      quotedOverride_.w[1] |= kChangeFaceSet;
    } else {
      quotedOverride_.w[1] &= ~kChangeFaceSet;
    }
    Relayout();
  } else if (id >= 2400 && id <= 2407) {
    static const int32_t kOptionOf[] = {kIgnoreUpper, kIgnoreNumbers, kIgnoreQuoted, kCheckOnSend,
                                        kSuggestions, kIgnoreURLs,    kSplitContracted, kSplitCompound};
    // The table is indexed by id minus 2400 and must keep the id order used by LoadSpellingPrefs:
    // 2405 gives index 5, kIgnoreURLs.
    SetOption(kOptionOf[id - 2400], int16_t(value));
  } else if (id >= 2090 && id <= 2098) {
    if (id == 2090) {
      // Applies the same rule as loading: a value that is zero or negative after narrowing becomes
      // 100.
      magnification_ = int16_t(value) > 0 ? int16_t(value) : 100;
      Relayout();
    } else if (id == 2098) {
      const bool was = alwaysShowImages_;
      alwaysShowImages_ = on;
      // Only a change from off to on walks the images. A repeated "on" or a switch to off just
      // stores the flag.
      if (!was && on) {
        for (CDocImage* image : doc_.Images()) {
          const int32_t state = image->GetLoadState();
          if (state != kImageReadyToView && state != kImageDownloading) (void)ShowObject(nullptr, 0);
        }
      }
    }
  } else if (id >= 2030 && id <= 2059) {
    switch (id) {
      case 2030:
        if (name != nullptr && length > 0) {
          SetFontName(&linkFont_, name, std::min(length, kNameMax));
          if (linkOverride_.w[1] & kChangeFont) AttachCopy(link_.get(), linkFont_);
        }
        break;
      case 2031: link_->SetSize(value); break;
      case 2032: link_->foreColour_ = Colour(value); break;
      case 2033: link_->backColour_ = Colour(value); break;
      case 2034: face(link_.get(), 1); break;
      case 2035: face(link_.get(), 2); break;
      case 2036: face(link_.get(), 4); break;
      case 2056: flag(&linkOverride_.w[2], kChangeBackColour); break;
      case 2057: flag(&linkOverride_.w[2], kChangeForeColour); break;
      case 2058: flag(&linkOverride_.w[1], kChangeSize); break;
      case 2059:
        flag(&linkOverride_.w[1], kChangeFont);
        // As for quoted text, the link style takes its own font record when on and a copy of the
        // default font when off.
        AttachCopy(link_.get(), on ? linkFont_ : default_->font_);
        break;
      default: break;
    }
    if (link_->face_ != 0) {
      linkOverride_.w[1] |= kChangeFaceSet;
    } else {
      linkOverride_.w[1] &= ~kChangeFaceSet;
    }
    Relayout();
  }
}
