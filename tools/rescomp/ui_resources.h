// Window-system resources in manifests: dialog templates, menus, accelerator tables, icons,
// cursors and bitmaps (the last three from PNG files). Written in the binary forms the window
// system reads (platform/win32/menus.h, platform/win32/dialogs.h): little-endian, texts in
// UTF-16.
//
//   dialog <id> <x> <y> <cx> <cy> "Title" [style "WS_CAPTION | DS_MODALFRAME"] [exstyle "..."]
//          [font <points> "Face"] [menu <id>] [class "name"]
//     control "Button" "&OK" <id> <x> <y> <cx> <cy> [style "BS_DEFPUSHBUTTON | WS_TABSTOP"]
//             [exstyle "..."]
//     ...
//   end
//   menu <id>
//     popup "&File" [grayed] [disabled] [checked] [menubreak] [menubarbreak] [help]
//       item "&Open...\tCtrl+O" <command> [the same options]
//       separator
//     end
//     item "&Help" <command>
//   end
//   accelerators <id>
//     key <key> <command> [virtkey] [shift] [control] [alt] [noinvert]
//   end
//   icon <id> "32.png" ["16.png" ...]          images of one icon
//   cursor <id> "arrow.png" hotspot <x> <y>
//   bitmap <id> "picture.png"
//
// <id>: a number (0-65535) or a name in double quotes (kept in upper case). Coordinates of
// dialogs and controls are dialog units. Styles are texts of style names and numbers joined
// by "|". Without a style a dialog is WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME and a
// control gets its class's usual style; a control is always WS_CHILD | WS_VISIBLE unless its
// style names NOT_VISIBLE. The <key> of an accelerator is a number (a virtual key with
// virtkey) or a text of one character ("^C" is Ctrl+C as a control character).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rescomp/manifest.h"

namespace vell::rescomp {

struct UiToken {
  enum class Kind { kWord, kNumber, kText };
  Kind kind = Kind::kWord;
  std::string text;
  int64_t number = 0;
  int line = 0;
};

// Whether `word` starts one of the statements above; block statements run to a matching
// "end" (each "popup" of a menu opens one more level).
bool IsUiStatement(const std::string& word);
bool IsUiBlockStatement(const std::string& word);

// Adds the resources of one statement (its keyword, then its tokens without the final
// "end"). False with "file:line: message" in *error.
bool BuildUiResource(const std::string& keyword, const std::vector<UiToken>& tokens, const std::string& path,
                     Manifest* out, std::string* error);

// A style text ("WS_CHILD | BS_PUSHBUTTON | 0x40") as its value; false for an unknown name.
bool ParseStyle(const std::string& text, uint32_t* value, std::string* unknown);

// The images of PNG files for icons, cursors and bitmaps: RGBA pixels, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};
bool ReadPngFile(const std::string& path, RgbaImage* out, std::string* error);
// A packed DIB of the image: 24 bits (bitmaps), or 32 bits followed by the 1-bit mask of
// pixels whose alpha is below 128, with the header's height doubled (icon and cursor images).
std::vector<uint8_t> BitmapDib(const RgbaImage& image);
std::vector<uint8_t> IconImageDib(const RgbaImage& image);

}  // namespace vell::rescomp
