// The resources of the dialogs_* tests, built in the binary forms the window system reads and
// installed as the program's resource table for the length of a test. (The shared test table
// of platform/tests/resources belongs to the module tests, which count its types; the
// manifest syntax that writes these forms is tested with the resource compiler.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/dialogs.h"
#include "testing/bytes.h"

namespace vell::testing {

// Builds dialogs, menus, accelerators, a bitmap and an icon as little-endian byte blobs and
// installs them as the program's resource table while the object lives. The constructor runs in
// stages: builder methods append to entries_, the entries are sorted, table_entries_ is filled
// with pointers into them, and table_ is registered by address. From then on neither vector may
// grow or be reordered, because the table refers to their storage. That also rules out copying: a
// copy's table would point into the original, and either destructor would clear the registration.
class DialogTestResources {
 public:
  DialogTestResources() {
    Dialog(nullptr, 1, "Alert",
           {{"Static", "Message", 1006, WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP, 8, 8, 184, 30},
            {"Button", "&Keep", 1010, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 8, 42, 80, 12},
            {"Button", "One", 1001, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 8, 66, 50, 14},
            {"Button", "Two", 1002, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 62, 66, 50, 14},
            {"Button", "Three", 1003, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 116, 66, 50, 14}},
           90);
    Dialog("ASK", 0, "Ask",
           {{"Static", "Question", 1005, WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP, 8, 8, 184, 20},
            {"Edit", "", 1007, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 8, 32, 184, 12},
            {"ListBox", "", 1008, WS_CHILD | WS_VISIBLE | LBS_NOTIFY | WS_BORDER | WS_TABSTOP, 8, 48, 100, 26},
            {"Button", "OK", 1001, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 8, 80, 50, 14},
            {"Button", "Cancel", 2, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 62, 80, 50, 14},
            {"Static", "#5", 30, WS_CHILD | WS_VISIBLE | SS_ICON, 170, 60, 16, 16}},
           100);
    // Damaged: a dialog promising five items that ends after its header; a menu whose popup
    // title has no terminator.
    Add(5, nullptr, 900, {0xC0, 0x00, 0xC8, 0x80, 0, 0, 0, 0, 0x05, 0x00});
    Add(4, nullptr, 901, {0, 0, 0, 0, 0x10, 0, 'A', 0});
    Menu();
    Accelerators();
    Bitmap();
    Icon();
    // Orders by type, then named entries before numbered ones, then by name or id. Type 5 thus
    // ends up as "ASK", 1, 900.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.type != b.type) return a.type < b.type;
      if (a.name.empty() != b.name.empty()) return !a.name.empty();
      return a.name.empty() ? a.id < b.id : a.name < b.name;
    });
    for (const Entry& e : entries_) {
      // Pointers are taken only after the sort: a short name may sit inside its std::string, so
      // moving an Entry would leave c_str() dangling. An empty name becomes null, which leaves the
      // id to identify the entry.
      table_entries_.push_back(vell::platform::ResourceEntry{nullptr, e.type, e.name.empty() ? nullptr : e.name.c_str(),
                                                             e.id, e.data.data(),
                                                             static_cast<uint32_t>(e.data.size())});
    }
    table_ = vell::platform::ResourceTable{vell::platform::kResourceTableVersion,
                                           static_cast<uint32_t>(table_entries_.size()), table_entries_.data(), 0,
                                           nullptr};
    vell::platform::SetProgramResourceTable(&table_);
  }
  // Clears the registration before the members it points to are destroyed; a table installed
  // earlier is not restored.
  ~DialogTestResources() { vell::platform::SetProgramResourceTable(nullptr); }
  DialogTestResources(const DialogTestResources&) = delete;
  DialogTestResources& operator=(const DialogTestResources&) = delete;

 private:
  struct Entry {
    uint16_t type;
    std::string name;
    uint16_t id;
    std::vector<uint8_t> data;
  };
  struct Item {
    const char* cls;
    const char* text;
    int id;
    DWORD style;
    int x, y, cx, cy;
  };
  // A zero-terminated text as UTF-16 (the fixtures' texts are ASCII).
  static void Text(BeBytes& w, const char* s) {
    // The cast keeps a char above 0x7F from being sign-extended into a 16-bit unit such as 0xFFE9.
    for (; *s; ++s) w.Le16(static_cast<unsigned char>(*s));
    w.Le16(0);
  }

  // A null name is stored as empty, the mark of an entry known by its id; named entries pass id 0.
  void Add(uint16_t type, const char* name, uint16_t id, std::vector<uint8_t> data) {
    entries_.push_back(Entry{type, name ? name : "", id, std::move(data)});
  }

  void Dialog(const char* name, uint16_t id, const char* title, const std::vector<Item>& items, int cy) {
    BeBytes w;
    w.Le32(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    w.Le32(0);
    w.Le16(static_cast<uint16_t>(items.size()));
    w.Le16(20);
    w.Le16(20);
    w.Le16(200);
    w.Le16(static_cast<uint16_t>(cy));
    w.Le16(0);  // no menu
    w.Le16(0);  // the dialog class
    Text(w, title);
    // Point size and face name are present only because the style has DS_SETFONT. Without that
    // flag a reader would take these bytes for the first item.
    w.Le16(8);
    Text(w, "MS Shell Dlg");
    // The order matters: the index plus 0x80 is the predefined class atom, so "Static" at index 2
    // gives 0x82. The match is case-sensitive, and a class not listed here would come out as 0x84.
    static const char* const kClasses[] = {"Button", "Edit", "Static", "ListBox"};
    for (const Item& it : items) {
      // Item templates start on 4-byte boundaries. For "Alert" the header, title and font take 62
      // bytes, so the first item starts at 64.
      w.Align(4);
      w.Le32(it.style);
      w.Le32(0);
      w.Le16(static_cast<uint16_t>(it.x));
      w.Le16(static_cast<uint16_t>(it.y));
      w.Le16(static_cast<uint16_t>(it.cx));
      w.Le16(static_cast<uint16_t>(it.cy));
      w.Le16(static_cast<uint16_t>(it.id));
      w.Le16(0xFFFF);
      w.Le16(static_cast<uint16_t>(0x80 + (std::find_if(std::begin(kClasses), std::end(kClasses),
                                                      [&](const char* c) { return std::string(c) == it.cls; }) -
                                         std::begin(kClasses))));
      // "#5" is written as 0xFFFF and then 5, a resource ordinal instead of a text; here it names
      // the icon that Icon() adds.
      if (it.text[0] == '#') {
        w.Le16(0xFFFF);
        w.Le16(static_cast<uint16_t>(std::stoi(it.text + 1)));
      } else {
        Text(w, it.text);
      }
      w.Le16(0);
    }
    Add(5, name, id, w.Take());
  }

  // MenuBar: File (Open 101, Save 102 grayed, separator, Recent > (one 201, two 202 checked),
  // Exit 103), Edit (Copy 110).
  void Menu() {
    BeBytes w;
    w.Le16(0);
    w.Le16(0);
    auto item = [&](UINT flags, int id, const char* text) {
      w.Le16(flags);
      // Popup entries have no id word in this format; one written here would be read as the start
      // of the title.
      if (!(flags & MF_POPUP)) w.Le16(static_cast<uint16_t>(id));
      Text(w, text);
    };
    item(MF_POPUP, 0, "&File");
    item(0, 101, "&Open...\tCtrl+O");
    item(MF_GRAYED, 102, "&Save");
    item(0, 0, "");
    item(MF_POPUP, 0, "&Recent");
    item(0, 201, "one");
    // MF_END closes the innermost open level: here Recent, and at Exit the File popup.
    item(MF_CHECKED | MF_END, 202, "two");
    item(MF_END, 103, "E&xit");
    // MF_END makes this the last entry of the bar itself; its own children still follow and need
    // their own MF_END.
    item(MF_POPUP | MF_END, 0, "&Edit");
    item(MF_END, 110, "&Copy");
    Add(4, "MENUBAR", 0, w.Take());
  }

  // Main: Ctrl+O (virtual key) 101, Ctrl+K as a control character 110, Alt+F4 103.
  void Accelerators() {
    BeBytes w;
    auto key = [&](uint32_t flags, uint32_t k, uint32_t cmd) {
      w.Le16(flags);
      w.Le16(k);
      w.Le16(cmd);
      w.Le16(0);
    };
    key(FVIRTKEY | FCONTROL, 'O', 101);
    key(0, 0x0B, 110);
    // 0x80 marks the last entry of the table, so a key added after this one must take the flag
    // over.
    key(0x80 | FVIRTKEY | FALT, VK_F4, 103);
    Add(9, "MAIN", 0, w.Take());
  }

  static void Header(BeBytes& w, int width, int height, int bpp) {
    w.Le32(40);
    w.Le32(static_cast<uint32_t>(width));
    w.Le32(static_cast<uint32_t>(height));
    w.Le16(1);
    w.Le16(static_cast<uint16_t>(bpp));
    // Six zero fields bring the header to the 40 bytes declared at its start: 12 + 4 + 24.
    for (int i = 0; i < 6; ++i) w.Le32(0);
  }

  // 133: 8x8, left half red, right half blue (24-bit rows, bottom-up).
  void Bitmap() {
    BeBytes w;
    Header(w, 8, 8, 24);
    // A row is 8 * 3 = 24 bytes, already a multiple of 4, so no padding is written; another width
    // could need it.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        bool left = x < 4;
        w.U8(left ? 0 : 255);  // blue
        w.U8(0);
        w.U8(left ? 255 : 0);  // red
      }
    }
    Add(2, nullptr, 133, w.Take());
  }

  // Icon 5: one 16x16 image (RT_ICON 1), a green 8x8 square in a transparent border.
  void Icon() {
    BeBytes img;
    // The height is twice the image's 16 rows because an icon's header counts the colour rows and
    // the mask rows together.
    Header(img, 16, 32, 32);
    for (int y = 15; y >= 0; --y) {
      for (int x = 0; x < 16; ++x) {
        bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
        img.U8(0);
        img.U8(in ? 160 : 0);
        img.U8(0);
        img.U8(0);
      }
    }
    for (int y = 15; y >= 0; --y) {
      uint32_t bits = 0;
      for (int x = 0; x < 16; ++x) {
        bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
        // A set mask bit means transparent, with the leftmost pixel in the top bit. A row through
        // the square gives 0xF00F0000: bits set for x 0-3 and 12-15.
        if (!in) bits |= 0x80000000u >> x;
      }
      img.U8(static_cast<uint8_t>(bits >> 24));
      img.U8(static_cast<uint8_t>(bits >> 16));
      // Two zero bytes pad the 16-bit mask row to the required 4 bytes.
      img.U8(0);
      img.U8(0);
    }
    BeBytes dir;
    dir.Le16(0);
    dir.Le16(1);
    dir.Le16(1);
    dir.Bytes({16, 16, 0, 0});
    dir.Le16(1);
    dir.Le16(32);
    // The size, 40 + 1024 + 64 = 1128 bytes, is read before Take() hands the image over.
    dir.Le32(static_cast<uint32_t>(img.size()));
    // The id of the image within the group; it must match the id given to the type 3 entry below.
    dir.Le16(1);
    Add(3, nullptr, 1, img.Take());
    Add(14, nullptr, 5, dir.Take());
  }

  std::vector<Entry> entries_;
  std::vector<vell::platform::ResourceEntry> table_entries_;
  vell::platform::ResourceTable table_{};
};

}  // namespace vell::testing
