/*
 * Works out the rectangles of a button and draws nothing itself. LayOutButton gets each wrapped
 * caption height from the caller's measure callback, and PlaceIcon turns the chosen icon top into
 * a rectangle. IconChooserShows stands apart and only filters icon ids.
 */
#include "client/forms/buttonlayout.h"

#include <algorithm>

namespace {

int32_t Height(const RECT& r) { return r.bottom - r.top; }
int32_t Width(const RECT& r) { return r.right - r.left; }

// An icon as wide as the button or wider is cut to its sides; a narrower one is centred, so 33
// wide in 0..100 gives 33..66.
void PlaceIcon(const RECT& r, int32_t top, int32_t w, int32_t h, RECT* icon) {
  if (w >= Width(r)) {
    icon->left = r.left;
    icon->right = r.right;
  } else {
    icon->left = r.left + (Width(r) - w) / 2;
    icon->right = icon->left + w;
  }
  icon->top = top;
  icon->bottom = top + h;
}

}  // namespace

void LayOutButton(const RECT& r, std::string_view caption, int32_t iconWidth, int32_t iconHeight,
                  WrappedHeightProc measure, void* context, ButtonLayout* out) {
  *out = ButtonLayout{};
  out->text.assign(caption);
  const bool icon = iconWidth > 0 && iconHeight > 0;
  int32_t captionHeight =
      caption.empty() ? 0 : measure(caption.data(), static_cast<int32_t>(caption.size()), Width(r), context);
  out->hasCaption = !caption.empty();
  if (!icon) {
    const int32_t top = (r.bottom + r.top - captionHeight) / 2;
    out->caption = RECT{r.left, top, r.right, top + captionHeight};
    return;
  }
  out->hasIcon = true;
  if (iconHeight + captionHeight >= Height(r) && !caption.empty()) {
    // Shorten: one character at a time until the wrapped caption fits under the icon.
    const int32_t room = Height(r) - iconHeight;
    const int32_t narrow = Width(r) - 3;
    std::string text(caption);
    // The length test comes first, so a caption that starts or shrinks below the minimum ends the
    // loop without another measuring.
    while (static_cast<int32_t>(text.size()) >= kButtonCaptionMin &&
           measure(text.data(), static_cast<int32_t>(text.size()), narrow, context) > room) {
      text.pop_back();
    }
    if (static_cast<int32_t>(text.size()) < kButtonCaptionMin) {
      out->hasCaption = false;
      out->text.clear();
      const int32_t top = iconHeight >= Height(r) ? r.top : r.top + (Height(r) - iconHeight) / 2;
      PlaceIcon(r, top, iconWidth, std::min(iconHeight, Height(r)), &out->icon);
      return;
    }
    // The length stays the same, but the dots can wrap differently, so the height is measured
    // again below.
    text.replace(text.size() - 3, 3, "...");
    out->text = text;
    captionHeight = measure(text.data(), static_cast<int32_t>(text.size()), narrow, context);
  }
  // With height 60, icon 32 and caption 12 the icon starts at 8 and the caption runs from 40 to
  // 52.
  const int32_t iconTop = r.top + (Height(r) - iconHeight - captionHeight) / 2;
  PlaceIcon(r, iconTop, iconWidth, iconHeight, &out->icon);
  if (out->hasCaption) out->caption = RECT{r.left, out->icon.bottom, r.right, out->icon.bottom + captionHeight};
}

int IconChooserShows(int32_t id, int ctrlHeld) {
  // Tested before Ctrl, which would otherwise let this id in.
  if (id == 12345) return 0;
  if (ctrlHeld || id >= 22000) return 1;
  if (id == 1 || id == 2 || (id >= 8 && id <= 240) || (id >= 2000 && id <= 2011) || (id >= 7000 && id <= 7999)) return 1;
  static constexpr int32_t kSingles[] = {1054, 1974, 2024, 3857, 8786, 9136, 10515, 12727, 12889, 13107, 17044, 18479, 20439};
  return std::find(std::begin(kSingles), std::end(kSingles), id) != std::end(kSingles);
}
