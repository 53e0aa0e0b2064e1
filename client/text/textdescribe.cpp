// What a text pane tells the window tree beyond its text: the quoted ranges, the pictures, the runs drawn
// in a face other than plain (with the face's bits) and where the selection lies.
#include <algorithm>
#include <string>

#include "client/objects/viewdescribe.h"
#include "client/graphics/dibitmap.h"
#include "client/text/docimage.h"
#include "client/text/textpane.h"

void CTextPane::DescribeParts(vell::user::WindowContent* content) {
  const auto& text = doc_.Text();
  const auto textLength = static_cast<int32_t>(text.size());
  int32_t at = 0, quoteStart = -1;
  auto endQuote = [&](int32_t end) {
    if (quoteStart < 0) return;
    end = std::min(end, textLength);
    if (end > quoteStart) content->Add("quoted", {std::string(text.begin() + quoteStart, text.begin() + end)});
    quoteStart = -1;
  };
  for (const CStyleRun* run = doc_.Styles().FirstRun(); run != nullptr && at < textLength; run = run->Next()) {
    const bool quoted = run->style_ != nullptr && (run->style_->attrs_ & kAttrQuoted) != 0;
    if (quoted && quoteStart < 0) quoteStart = at;
    if (!quoted) endQuote(at);
    const int32_t length = std::min(std::max(run->Length(), 0), textLength - at);
    const uint16_t face = run->style_ != nullptr && run->style_->GetClassID() == kClassTextStyle
                              ? static_cast<const CTextStyle*>(run->style_)->DrawFace()
                              : 0;
    if (face != 0 && length > 0)
      content->Add("face", {std::string(text.begin() + at, text.begin() + at + length), std::to_string(face)});
    at += std::max(run->Length(), 0);
  }
  endQuote(at);
  // Each picture: its file name, its load state and, once it has a bitmap, its size.
  for (const CDocImage* image : doc_.Images()) {
    const CDIBitmap* bitmap = image->Bitmap();
    content->Add("picture", {image->FileName(), std::to_string(image->GetLoadState()),
                             bitmap != nullptr ? std::to_string(bitmap->width) + "x" + std::to_string(bitmap->height)
                                               : std::string()});
  }

  if (hwnd == nullptr) return;
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  const POINT p = PointAtOffset(start);
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT screen = p;
  ClientToScreen(hwnd, &screen);
  const bool shows = PtInRect(&client, p) != 0;
  content->Add("selection", {std::to_string(start), std::to_string(end),
                             std::to_string(screen.x) + "," + std::to_string(screen.y), shows ? "shown" : "hidden"});
}
