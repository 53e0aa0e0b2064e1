// Dialog templates, menus and accelerator tables from manifest statements.
#include "tools/rescomp/ui_resources.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "platform/win32/dialogs.h"

namespace vell::rescomp {
namespace {

// A byte buffer for templates, low byte first. Offsets count from the start of the resource, so
// Align4 aligns relative to that start, and earlier fields can be patched through b.
struct Writer {
  std::vector<uint8_t> b;
  void U16(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // One 16-bit unit for each code page 1252 byte and a zero word at the end; an empty text is just
  // the zero word.
  void Text(const std::string& cp1252) {
    for (unsigned char c : cp1252) U16(Cp1252ToUtf16(c));
    U16(0);
  }
  void Align4() {
    while (b.size() % 4) b.push_back(0);
  }
};

// Built on the first call and never freed, so the reference stays valid until the program ends.
// Window, extended, dialog and control styles share one table, so the "style" and "exstyle"
// options accept the same names. Names whose value is 0, such as SS_LEFT, are known but add no
// bits.
const std::map<std::string, uint32_t>& StyleNames() {
  static const auto* names = new std::map<std::string, uint32_t>{
      {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
      {"WS_MINIMIZE", WS_MINIMIZE}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_MAXIMIZE", WS_MAXIMIZE},
      {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_TOPMOST", WS_EX_TOPMOST},
      {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT}, {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
      {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY}, {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
      {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL}, {"DS_SETFONT", DS_SETFONT},
      {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG}, {"DS_SETFOREGROUND", DS_SETFOREGROUND},
      {"DS_3DLOOK", DS_3DLOOK}, {"DS_FIXEDSYS", DS_FIXEDSYS}, {"DS_NOFAILCREATE", DS_NOFAILCREATE},
      {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER}, {"DS_CENTERMOUSE", DS_CENTERMOUSE},
      {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
      {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE},
      {"BS_AUTO3STATE", BS_AUTO3STATE}, {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
      {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_LEFTTEXT", BS_LEFTTEXT}, {"BS_BITMAP", BS_BITMAP},
      {"BS_PUSHLIKE", BS_PUSHLIKE}, {"BS_MULTILINE", BS_MULTILINE}, {"BS_NOTIFY", BS_NOTIFY},
      {"ES_LEFT", ES_LEFT}, {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT}, {"ES_MULTILINE", ES_MULTILINE},
      {"ES_UPPERCASE", ES_UPPERCASE}, {"ES_LOWERCASE", ES_LOWERCASE}, {"ES_PASSWORD", ES_PASSWORD},
      {"ES_AUTOVSCROLL", ES_AUTOVSCROLL}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_NOHIDESEL", ES_NOHIDESEL},
      {"ES_READONLY", ES_READONLY}, {"ES_WANTRETURN", ES_WANTRETURN}, {"ES_NUMBER", ES_NUMBER},
      {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
      {"SS_BLACKRECT", SS_BLACKRECT}, {"SS_GRAYRECT", SS_GRAYRECT}, {"SS_WHITERECT", SS_WHITERECT},
      {"SS_BLACKFRAME", SS_BLACKFRAME}, {"SS_GRAYFRAME", SS_GRAYFRAME}, {"SS_WHITEFRAME", SS_WHITEFRAME},
      {"SS_SIMPLE", SS_SIMPLE}, {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_OWNERDRAW", SS_OWNERDRAW},
      {"SS_BITMAP", SS_BITMAP}, {"SS_ETCHEDHORZ", SS_ETCHEDHORZ}, {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},
      {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_NOTIFY", SS_NOTIFY}, {"SS_CENTERIMAGE", SS_CENTERIMAGE},
      {"SS_SUNKEN", SS_SUNKEN},
      {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_NOREDRAW", LBS_NOREDRAW},
      {"LBS_MULTIPLESEL", LBS_MULTIPLESEL}, {"LBS_OWNERDRAWFIXED", LBS_OWNERDRAWFIXED},
      {"LBS_OWNERDRAWVARIABLE", LBS_OWNERDRAWVARIABLE}, {"LBS_HASSTRINGS", LBS_HASSTRINGS},
      {"LBS_USETABSTOPS", LBS_USETABSTOPS}, {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      {"LBS_MULTICOLUMN", LBS_MULTICOLUMN}, {"LBS_WANTKEYBOARDINPUT", LBS_WANTKEYBOARDINPUT},
      {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL}, {"LBS_DISABLENOSCROLL", LBS_DISABLENOSCROLL},
      {"LBS_NOSEL", LBS_NOSEL}, {"LBS_STANDARD", static_cast<uint32_t>(LBS_STANDARD)},
      {"SBS_HORZ", SBS_HORZ}, {"SBS_VERT", SBS_VERT},
  };
  return *names;
}

// The style of a control whose statement gives none; a "style" option replaces it as a whole.
// Class names compare without regard to case. Classes not listed, combo boxes among them, get only
// WS_TABSTOP.
uint32_t DefaultControlStyle(const std::string& cls) {
  std::string c = cls;
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (c == "button") return BS_PUSHBUTTON | WS_TABSTOP;
  if (c == "edit") return WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
  if (c == "static") return SS_LEFT | WS_GROUP;
  if (c == "listbox") return WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY;
  if (c == "scrollbar") return SBS_HORZ;
  return WS_TABSTOP;
}

// Dialog templates give the six predefined classes as numbers from 0x80 (button) to 0x85
// (combobox). The number is the position in kNames, so the order must not change. -1 means that
// the class has to be written by name.
int ClassOrdinal(const std::string& cls) {
  static const char* const kNames[] = {"button", "edit", "static", "listbox", "scrollbar", "combobox"};
  std::string c = cls;
  for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (int i = 0; i < 6; ++i) {
    if (c == kNames[i]) return 0x80 + i;
  }
  return -1;
}

// A cursor over the tokens of one statement. The reading methods check the next token, step past
// it on success, and otherwise write a message through Fail and return false, so callers can chain
// them with ||. Tokens and the error string are only referred to and must outlive the Reader.
class Reader {
 public:
  Reader(const std::vector<UiToken>& t, const std::string& path, std::string* error)
      : t_(t), path_(path), error_(error) {}

  bool AtEnd() const { return i_ >= t_.size(); }
  // Needs a token to be left; check AtEnd first.
  const UiToken& Peek() const { return t_[i_]; }
  bool PeekWord(const char* w) const { return !AtEnd() && t_[i_].kind == UiToken::Kind::kWord && t_[i_].text == w; }
  // Once the tokens are used up, this gives the last token's line, so that "something was
  // expected" errors still point into the statement.
  int Line() const { return AtEnd() ? (t_.empty() ? 0 : t_.back().line) : t_[i_].line; }

  // Returns false in all cases, which lets callers write "return in.Fail(...)".
  bool Fail(const std::string& message) const {
    *error_ = path_ + ":" + std::to_string(Line()) + ": " + message;
    return false;
  }
  // Both limits are included. A number out of range is not stepped past, so the message carries
  // its own line.
  bool Number(int64_t lo, int64_t hi, int64_t* v, const char* what) {
    if (AtEnd() || t_[i_].kind != UiToken::Kind::kNumber) return Fail(std::string(what) + " was expected");
    *v = t_[i_].number;
    if (*v < lo || *v > hi) return Fail(std::string(what) + " out of range");
    ++i_;
    return true;
  }
  bool Text(std::string* s, const char* what) {
    if (AtEnd() || t_[i_].kind != UiToken::Kind::kText) return Fail(std::string(what) + " in double quotes was expected");
    *s = t_[i_++].text;
    return true;
  }
  bool Word(std::string* w) {
    if (AtEnd() || t_[i_].kind != UiToken::Kind::kWord) return Fail("a keyword was expected");
    *w = t_[i_++].text;
    return true;
  }
  // A resource id: a number or a name.
  bool Id(Resource* r) {
    // A name leaves r->id at 0. An empty text is not accepted as a name: it falls through to
    // Number, which reports that an id was expected.
    if (!AtEnd() && t_[i_].kind == UiToken::Kind::kText && !t_[i_].text.empty()) {
      r->name = t_[i_++].text;
      for (char& c : r->name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return true;
    }
    int64_t v;
    if (!Number(0, 0xFFFF, &v, "a resource id (a number or a name)")) return false;
    r->id = static_cast<uint16_t>(v);
    return true;
  }
  // Replaces *v rather than adding to it. With not_visible set, the word NOT_VISIBLE is cut out
  // and becomes "0", which adds no bits: "SS_ICON | NOT_VISIBLE" is parsed as "SS_ICON | 0".
  // Callers that pass null get it reported as an unknown style.
  bool Style(uint32_t* v, bool* not_visible) {
    std::string text;
    if (!Text(&text, "a style")) return false;
    if (not_visible) {
      size_t at = text.find("NOT_VISIBLE");
      *not_visible = at != std::string::npos;
      if (*not_visible) text.replace(at, 11, "0");
    }
    std::string unknown;
    if (!ParseStyle(text, v, &unknown)) return Fail("unknown style name '" + unknown + "'");
    return true;
  }

 private:
  const std::vector<UiToken>& t_;
  std::string path_;
  std::string* error_;
  // Index of the next unread token.
  size_t i_ = 0;
};

// Type and id are each either a name or a number, with the other half left empty or 0, so
// comparing all four fields identifies a resource. A duplicate is reported with the place of the
// first definition and is not stored.
bool AddResource(Manifest* out, Resource r, const Reader& in) {
  for (const Resource& o : out->resources) {
    if (o.type_name == r.type_name && o.type_id == r.type_id && o.name == r.name && o.id == r.id)
      return in.Fail("resource already defined at " + o.where);
  }
  out->resources.push_back(std::move(r));
  return true;
}

// Reads position, size and title, then options up to the first "control", then the controls.
// Nothing is written until all are read, because the template header holds the number of controls.
bool Dialog(Reader& in, Resource* r) {
  int64_t x, y, cx, cy;
  std::string title;
  if (!in.Number(-32768, 32767, &x, "x") || !in.Number(-32768, 32767, &y, "y") ||
      !in.Number(0, 32767, &cx, "a width") || !in.Number(0, 32767, &cy, "a height") || !in.Text(&title, "a title")) {
    return false;
  }
  uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, ex = 0;
  // -1 marks an option that was not given; 0 is a valid menu id.
  int64_t points = -1, menu_id = -1;
  std::string face, menu_name, cls;
  while (!in.AtEnd() && !in.PeekWord("control")) {
    std::string w;
    if (!in.Word(&w)) return false;
    if (w == "style") {
      if (!in.Style(&style, nullptr)) return false;
    } else if (w == "exstyle") {
      if (!in.Style(&ex, nullptr)) return false;
    } else if (w == "font") {
      if (!in.Number(1, 200, &points, "a point size") || !in.Text(&face, "a face name")) return false;
    } else if (w == "menu") {
      if (!in.AtEnd() && in.Peek().kind == UiToken::Kind::kText) {
        if (!in.Text(&menu_name, "a menu name")) return false;
      } else if (!in.Number(0, 0xFFFF, &menu_id, "a menu id")) {
        return false;
      }
    } else if (w == "class") {
      if (!in.Text(&cls, "a class name")) return false;
    } else {
      return in.Fail("unknown dialog option '" + w + "'");
    }
  }
  // Done after the option loop, so that a "style" behind the "font" cannot remove the bit. The bit
  // tells the reader of the template that a point size and a face name follow the title.
  if (points > 0) style |= DS_SETFONT;
  struct Item {
    uint32_t style, ex;
    int64_t x, y, cx, cy, id;
    std::string cls, text;
    int64_t text_ordinal;  // -1, or the resource number a "#n" text names
  };
  std::vector<Item> items;
  while (!in.AtEnd()) {
    std::string w;
    if (!in.Word(&w)) return false;
    if (w != "control") return in.Fail("'control' or 'end' was expected");
    Item it{};
    if (!in.Text(&it.cls, "a class") || !in.Text(&it.text, "a text") ||
        !in.Number(0, 0xFFFF, &it.id, "a control id") || !in.Number(-32768, 32767, &it.x, "x") ||
        !in.Number(-32768, 32767, &it.y, "y") || !in.Number(0, 32767, &it.cx, "a width") ||
        !in.Number(0, 32767, &it.cy, "a height")) {
      return false;
    }
    if (it.cls.empty()) return in.Fail("a control class cannot be empty");
    // "#n" (digits only) names a resource by number (the icon of an SS_ICON static); any other
    // text, "#1 Choice" among them, stays a text.
    it.text_ordinal = -1;
    if (it.text.size() > 1 && it.text[0] == '#' &&
        it.text.find_first_not_of("0123456789", 1) == std::string::npos) {
      int64_t n = 0;
      for (size_t i = 1; i < it.text.size(); ++i) {
        n = n * 10 + (it.text[i] - '0');
        // Checked after each digit: n is at most 65535 before a step and so at most 655359 after
        // it, and digit strings of any length cannot overflow.
        if (n > 0xFFFF) return in.Fail("a resource number after '#' is at most 65535");
      }
      it.text_ordinal = n;
    }
    // Set before the options are read, since a "style" option overwrites it.
    it.style = DefaultControlStyle(it.cls);
    bool hidden = false;
    while (in.PeekWord("style") || in.PeekWord("exstyle")) {
      std::string opt;
      in.Word(&opt);
      // Only "style" can hide the control; in an "exstyle" the word NOT_VISIBLE is an unknown
      // name.
      if (opt == "style" ? !in.Style(&it.style, &hidden) : !in.Style(&it.ex, nullptr)) return false;
    }
    // Added after the options, so an explicit style need not repeat WS_CHILD or WS_VISIBLE.
    it.style |= WS_CHILD | (hidden ? 0 : WS_VISIBLE);
    items.push_back(it);
  }
  // The template stores the count in 16 bits.
  if (items.size() > 0xFFFF) return in.Fail("too many controls");
  Writer wr;
  // The order of the fields from here on is fixed by the dialog template format: styles, count,
  // position and size, menu, class, title and font.
  wr.U32(style);
  wr.U32(ex);
  wr.U16(static_cast<uint32_t>(items.size()));
  // The cast keeps the low 16 bits of a negative position: -1 becomes 0xFFFF.
  wr.U16(static_cast<uint16_t>(x));
  wr.U16(static_cast<uint16_t>(y));
  wr.U16(static_cast<uint16_t>(cx));
  wr.U16(static_cast<uint16_t>(cy));
  // The word 0xFFFF announces a number in place of a text, and a lone 0 means no menu. If both an
  // id and a name were given, the id is used.
  if (menu_id >= 0) {
    wr.U16(0xFFFF);
    wr.U16(static_cast<uint32_t>(menu_id));
  } else if (!menu_name.empty()) {
    wr.Text(menu_name);
  } else {
    wr.U16(0);
  }
  if (cls.empty()) {
    wr.U16(0);
  } else {
    wr.Text(cls);
  }
  wr.Text(title);
  if (style & DS_SETFONT) {
    wr.U16(static_cast<uint32_t>(points));
    wr.Text(face);
  }
  for (const Item& it : items) {
    // Each control starts on a 4-byte boundary, and texts before it can leave the buffer at an odd
    // word. Padding goes in front of an item, so none follows the last one.
    wr.Align4();
    wr.U32(it.style);
    wr.U32(it.ex);
    wr.U16(static_cast<uint16_t>(it.x));
    wr.U16(static_cast<uint16_t>(it.y));
    wr.U16(static_cast<uint16_t>(it.cx));
    wr.U16(static_cast<uint16_t>(it.cy));
    wr.U16(static_cast<uint32_t>(it.id));
    int ord = ClassOrdinal(it.cls);
    if (ord >= 0) {
      wr.U16(0xFFFF);
      wr.U16(static_cast<uint32_t>(ord));
    } else {
      wr.Text(it.cls);
    }
    // Tested against 0 and not for truth, because "#0" is a number too.
    if (it.text_ordinal >= 0) {
      wr.U16(0xFFFF);
      wr.U16(static_cast<uint32_t>(it.text_ordinal));
    } else {
      wr.Text(it.text);
    }
    wr.U16(0);  // no creation data
  }
  r->type_id = 5;  // RT_DIALOG
  r->data = std::move(wr.b);
  return true;
}

// Takes option words in any order and stops at the first other word, which stays unread as the
// start of the next entry. The flags are added to those in *flags.
bool MenuOptions(Reader& in, uint32_t* flags) {
  static const std::map<std::string, uint32_t> kOptions = {
      {"grayed", MF_GRAYED}, {"disabled", MF_DISABLED}, {"checked", MF_CHECKED},
      {"menubreak", MF_MENUBREAK}, {"menubarbreak", MF_MENUBARBREAK}, {"help", MF_HELP}};
  while (!in.AtEnd() && in.Peek().kind == UiToken::Kind::kWord && kOptions.count(in.Peek().text)) {
    std::string w;
    in.Word(&w);
    *flags |= kOptions.at(w);
  }
  return true;
}

// One level of a menu up to its "end" (or the end of the statement at the top).
bool MenuLevel(Reader& in, Writer& wr, int depth) {
  // The top level is depth 0. The limit bounds the recursion below.
  if (depth > 32) return in.Fail("menus nest deeper than 32 levels");
  // Keeps an offset, not a pointer, because the buffer may move as it grows.
  struct Pending {
    size_t flags_at;
    uint32_t flags;
  };
  bool any = false;
  Pending last{0, 0};
  while (!in.AtEnd()) {
    std::string w;
    if (!in.Word(&w)) return false;
    if (w == "end") {
      // The tokens do not contain the statement's own closing "end", so one seen at the top has no
      // popup to close.
      if (depth == 0) return in.Fail("'end' without a popup");
      break;
    }
    uint32_t flags = 0;
    // Each entry begins with its flags word, so this offset is where MF_END may have to be added
    // later.
    size_t at = wr.b.size();
    if (w == "separator") {
      // Flags, id and an empty text, all zero.
      wr.U16(0);
      wr.U16(0);
      wr.U16(0);
    } else if (w == "item") {
      std::string text;
      int64_t cmd;
      if (!in.Text(&text, "an item text") || !in.Number(0, 0xFFFF, &cmd, "a command") || !MenuOptions(in, &flags)) {
        return false;
      }
      wr.U16(flags);
      wr.U16(static_cast<uint32_t>(cmd));
      wr.Text(text);
    } else if (w == "popup") {
      std::string text;
      if (!in.Text(&text, "a popup title") || !MenuOptions(in, &flags)) return false;
      // A popup entry has no command id: its title follows the flags directly, then the entries of
      // its own level.
      flags |= MF_POPUP;
      wr.U16(flags);
      wr.Text(text);
      if (!MenuLevel(in, wr, depth + 1)) return false;
    } else {
      return in.Fail("'item', 'popup', 'separator' or 'end' was expected");
    }
    any = true;
    // Set after a popup's children are written, yet it still points at the popup itself. If the
    // popup is the last entry, its flags are patched and not those of a child.
    last = Pending{at, flags};
  }
  if (!any) return in.Fail("a menu level needs at least one item");
  // The last item of the level carries MF_END.
  uint32_t f = last.flags | MF_END;
  // Only the end of a level shows which entry was last, so its flags word is rewritten here, low
  // byte first.
  wr.b[last.flags_at] = static_cast<uint8_t>(f);
  wr.b[last.flags_at + 1] = static_cast<uint8_t>(f >> 8);
  return true;
}

bool Menu(Reader& in, Resource* r) {
  Writer wr;
  // The two words form the menu header. A zero offset means that the first entry follows at once.
  wr.U16(0);  // version
  wr.U16(0);  // header size after this word pair
  if (!MenuLevel(in, wr, 0)) return false;
  r->type_id = 4;  // RT_MENU
  r->data = std::move(wr.b);
  return true;
}

// Writes one 8-byte entry for each "key" line and marks the last, as the table holds no count.
bool Accelerators(Reader& in, Resource* r) {
  static const std::map<std::string, uint32_t> kFlags = {
      {"virtkey", FVIRTKEY}, {"shift", FSHIFT}, {"control", FCONTROL}, {"alt", FALT}, {"noinvert", FNOINVERT}};
  Writer wr;
  size_t last = 0;
  while (!in.AtEnd()) {
    std::string w;
    if (!in.Word(&w)) return false;
    if (w != "key") return in.Fail("'key' or 'end' was expected");
    int64_t key = 0, cmd;
    bool control_char = false;
    bool from_text = false;
    if (!in.AtEnd() && in.Peek().kind == UiToken::Kind::kText) {
      std::string k;
      in.Text(&k, "a key");
      from_text = true;
      // "^" and a letter give the control code: 'C' is 67, and 67 - 64 = 3. A "^" alone is an
      // ordinary one-character key.
      if (k.size() == 2 && k[0] == '^' && std::isalpha(static_cast<unsigned char>(k[1]))) {
        key = std::toupper(static_cast<unsigned char>(k[1])) - 64;
        control_char = true;
      } else if (k.size() == 1) {
        // Goes through unsigned char so that bytes from 0x80 up do not turn negative.
        key = static_cast<unsigned char>(k[0]);
      } else {
        return in.Fail("a key text holds one character (or ^ and a letter)");
      }
    } else if (!in.Number(0, 0xFFFF, &key, "a key")) {
      return false;
    }
    if (!in.Number(0, 0xFFFF, &cmd, "a command")) return false;
    uint32_t flags = 0;
    while (!in.AtEnd() && in.Peek().kind == UiToken::Kind::kWord && kFlags.count(in.Peek().text)) {
      std::string f;
      in.Word(&f);
      flags |= kFlags.at(f);
    }
    // A control code is a character value, while FVIRTKEY says that the entry holds a key code.
    // Ctrl+C as a key is written "c" with virtkey control.
    if (control_char && (flags & FVIRTKEY)) return in.Fail("a control character cannot be a virtual key");
    // A letter named as text for a virtual key is its key, the upper-case letter; a number is
    // a virtual-key code as it stands (0x73 is F4, not "s").
    if (from_text && (flags & FVIRTKEY) && key >= 'a' && key <= 'z') key -= 32;
    last = wr.b.size();
    wr.U16(flags);
    wr.U16(static_cast<uint32_t>(key));
    wr.U16(static_cast<uint32_t>(cmd));
    wr.U16(0);
  }
  if (wr.b.empty()) return in.Fail("an accelerator table needs at least one key");
  // The bit goes into the low byte of the last entry's flags. An empty table has no such byte, so
  // the check above must come first.
  wr.b[last] |= 0x80;
  r->type_id = 9;  // RT_ACCELERATOR
  r->data = std::move(wr.b);
  return true;
}

// Declared here because BuildUiResource calls it before its definition further down.
bool BuildImages(const std::string& keyword, Reader& in, Resource base, const std::string& path, Manifest* out);

}  // namespace

// Combines the parts with OR; blanks, tabs and bars all separate them, so "A B" equals "A | B". An
// empty text gives 0. *value is written only on success, *unknown only on failure.
bool ParseStyle(const std::string& text, uint32_t* value, std::string* unknown) {
  uint32_t v = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '|' || text[i] == '\t')) ++i;
    size_t b = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '|' && text[i] != '\t') ++i;
    // Only separators were left.
    if (b == i) break;
    std::string part = text.substr(b, i - b);
    // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal numbers. So 0x80 is
    // 128.
    if (std::isdigit(static_cast<unsigned char>(part[0]))) {
      try {
        size_t used = 0;
        unsigned long n = std::stoul(part, &used, 0);
        // stoul stops at the first character it cannot use, so the used length rejects "12abc".
        // The size check matters where unsigned long has 64 bits. Both cases join stoul's own
        // exceptions in the handler below.
        if (used != part.size() || n > 0xFFFFFFFFul) throw std::invalid_argument(part);
        v |= static_cast<uint32_t>(n);
      } catch (const std::exception&) {
        *unknown = part;
        return false;
      }
      continue;
    }
    auto it = StyleNames().find(part);
    if (it == StyleNames().end()) {
      *unknown = part;
      return false;
    }
    v |= it->second;
  }
  *value = v;
  return true;
}

bool IsUiStatement(const std::string& word) {
  return word == "dialog" || word == "menu" || word == "accelerators" || word == "icon" || word == "cursor" ||
         word == "bitmap";
}

// These statements run on until an "end"; the image statements have none.
bool IsUiBlockStatement(const std::string& word) { return word == "dialog" || word == "menu" || word == "accelerators"; }

// The tokens start with the resource id: the keyword comes separately, and the closing "end" of a
// block is not among them. The resource is added only after its whole statement has been read, so
// a syntax error in a block adds nothing to *out.
bool BuildUiResource(const std::string& keyword, const std::vector<UiToken>& tokens, const std::string& path,
                     Manifest* out, std::string* error) {
  Reader in(tokens, path, error);
  Resource r;
  r.where = path + ":" + std::to_string(tokens.empty() ? 0 : tokens.front().line);
  if (!in.Id(&r)) return false;
  bool ok;
  if (keyword == "dialog") {
    ok = Dialog(in, &r);
  } else if (keyword == "menu") {
    ok = Menu(in, &r);
  } else if (keyword == "accelerators") {
    ok = Accelerators(in, &r);
  } else {
    // BuildImages adds several resources and checks for leftover tokens itself. Any keyword other
    // than the three above ends up here, so callers should test IsUiStatement first.
    return BuildImages(keyword, in, std::move(r), path, out);
  }
  if (!ok) return false;
  if (!in.AtEnd()) return in.Fail("unexpected text after the statement");
  return AddResource(out, std::move(r), in);
}

namespace {

// One above the highest number in use for this type, or 1 when there is none. With images 1 and 2
// stored, the next is 3; gaps are not filled.
uint16_t NextImageId(const Manifest& m, uint16_t type) {
  uint16_t next = 1;
  for (const Resource& r : m.resources) {
    if (r.type_name.empty() && r.type_id == type && r.name.empty() && r.id >= next) next = static_cast<uint16_t>(r.id + 1);
  }
  return next;
}

// A bitmap becomes one resource. An icon or cursor becomes one resource for each image, numbered
// automatically, and a group under the statement's own id that lists them.
bool BuildImages(const std::string& keyword, Reader& in, Resource base, const std::string& path, Manifest* out) {
  std::vector<std::string> files;
  int64_t hot_x = 0, hot_y = 0;
  while (!in.AtEnd() && in.Peek().kind == UiToken::Kind::kText) {
    std::string f;
    in.Text(&f, "a file name");
    files.push_back(f);
  }
  if (files.empty()) return in.Fail("a PNG file name was expected");
  // For icons and bitmaps the word is left unread and fails as unexpected text.
  if (keyword == "cursor" && in.PeekWord("hotspot")) {
    std::string w;
    in.Word(&w);
    if (!in.Number(0, 0xFFFF, &hot_x, "a hotspot x") || !in.Number(0, 0xFFFF, &hot_y, "a hotspot y")) return false;
  }
  if (!in.AtEnd()) return in.Fail("unexpected text after the statement");
  if (keyword != "icon" && files.size() > 1) return in.Fail("one PNG file was expected");
  std::vector<RgbaImage> images;
  // All files are read before any resource is added, so an unreadable one leaves no half-built
  // group behind.
  for (const std::string& f : files) {
    std::string file = ResolveRelative(path, f), err;
    RgbaImage img;
    if (!ReadPngFile(file, &img, &err)) return in.Fail(err);
    out->inputs.push_back(file);
    // The byte-sized fields of an icon directory reach no further than 256, for which they hold 0.
    // Bitmaps have no directory and skip this check.
    if (keyword != "bitmap" && (img.width > 256 || img.height > 256)) return in.Fail(file + " is larger than 256x256");
    images.push_back(std::move(img));
  }
  if (keyword == "bitmap") {
    base.type_id = 2;  // RT_BITMAP
    base.data = BitmapDib(images[0]);
    return AddResource(out, std::move(base), in);
  }
  bool cursor = keyword == "cursor";
  uint16_t image_type = cursor ? 1 : 3;  // RT_CURSOR / RT_ICON
  // Taken once, before the loop adds images, and counted up there, so the images of one group have
  // consecutive ids.
  uint16_t id = NextImageId(*out, image_type);
  Writer dir;
  dir.U16(0);
  // The group's kind: 1 for icons, 2 for cursors.
  dir.U16(cursor ? 2 : 1);
  dir.U16(static_cast<uint32_t>(images.size()));
  for (const RgbaImage& img : images) {
    std::vector<uint8_t> dib = IconImageDib(img);
    Resource image;
    image.where = base.where;
    image.type_id = image_type;
    image.id = id;
    // A cursor image starts with its hotspot, 4 bytes in front of the DIB.
    if (cursor) {
      Writer hot;
      hot.U16(static_cast<uint32_t>(hot_x));
      hot.U16(static_cast<uint32_t>(hot_y));
      image.data = hot.b;
    }
    image.data.insert(image.data.end(), dib.begin(), dib.end());
    if (cursor) {
      dir.U16(static_cast<uint32_t>(img.width));
      // Cursor entries have 16-bit sizes, and the height is doubled as in the DIB header.
      dir.U16(static_cast<uint32_t>(img.height * 2));
    } else {
      dir.b.push_back(static_cast<uint8_t>(img.width >= 256 ? 0 : img.width));
      dir.b.push_back(static_cast<uint8_t>(img.height >= 256 ? 0 : img.height));
      dir.b.push_back(0);
      dir.b.push_back(0);
    }
    dir.U16(1);
    // Must agree with the 32 bits per pixel that IconImageDib writes.
    dir.U16(32);
    // The size includes a cursor's hotspot. It is read here because the data is moved away a few
    // steps below.
    dir.U32(static_cast<uint32_t>(image.data.size()));
    dir.U16(id);
    if (!AddResource(out, std::move(image), in)) return false;
    ++id;
  }
  base.type_id = cursor ? 12 : 14;  // RT_GROUP_CURSOR / RT_GROUP_ICON
  base.data = std::move(dir.b);
  return AddResource(out, std::move(base), in);
}

}  // namespace

}  // namespace vell::rescomp
