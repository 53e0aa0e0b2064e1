// Dialog templates: the binary forms of RT_DIALOG resources read into a plain description,
// and the description the dialog manager builds dialogs from (message boxes and the common
// dialogs make one directly).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/dialogs.h"

namespace vell::user {

struct DialogItem {
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units, or pixels in a template with `pixels`
  uint32_t id = 0;
  std::string cls;             // class name ("Button" for the ordinal 0x80 ...)
  std::string text;            // code page 1252
  int text_ordinal = -1;       // a resource number instead of a text (icons of statics)
  std::vector<uint8_t> data;   // creation data
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string menu;            // a menu name, or
  int menu_ordinal = -1;       // a menu number
  std::string cls;             // empty: the dialog class
  std::string title;
  bool has_font = false;
  int point_size = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  std::string face;
  std::vector<DialogItem> items;
  bool pixels = false;         // coordinates are pixels (built in code), not dialog units
};

// Reads a classic (DLGTEMPLATE) or extended (DLGTEMPLATEEX) template of `size` bytes. False
// for a template that is cut short, has a text without its terminator or more items than
// its bytes can hold; *out is then incomplete.
bool ParseDialogTemplate(const uint8_t* data, size_t size, DialogTemplate* out);

// A UTF-16 text of a template to code page 1252 ('?' for characters it lacks).
std::string Utf16ToCp1252(const std::u16string& text);

}  // namespace vell::user
