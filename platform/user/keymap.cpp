// The US keyboard layout: characters of keys and keys of characters, and scan codes.
#include <cstring>

#include "platform/user/input.h"

namespace vell::user {
namespace {

// Translates between virtual keys, characters and scan codes by fixed tables and ranges.
// CharacterOfKey also depends on the key state, read through KeyState; the other lookups depend on
// their arguments alone. The punctuation table serves both directions, so CharacterOfKey and
// KeyOfCharacter agree on it. MapVirtualKeyA builds on ScanCodeOfKey and, for characters, runs
// KeyOfCharacter backwards by trying one character after another.
struct OemKey {
  int vk;
  char plain;
  char shifted;
};

constexpr OemKey kOem[] = {
    {VK_OEM_1, ';', ':'},   {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'}, {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},  {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
};
// Indexed by digit, so Shift+2 takes entry 2, '@'. KeyOfCharacter turns the position back into the
// digit, so the order must stay 0 to 9.
constexpr const char* kShiftedDigits = ")!@#$%^&*(";

struct Scan {
  int vk;
  unsigned code;
};
// VK_HOME (0x147) shares its low byte with keypad 7 (0x47); only bit 8, which RouteKeyLocked moves
// to bit 24 of lParam, tells them apart.
constexpr Scan kScans[] = {
    {VK_ESCAPE, 0x01}, {VK_BACK, 0x0E},   {VK_TAB, 0x0F},     {VK_RETURN, 0x1C},  {VK_CONTROL, 0x1D},
    {VK_SHIFT, 0x2A},  {VK_MENU, 0x38},   {VK_SPACE, 0x39},   {VK_CAPITAL, 0x3A}, {VK_F1, 0x3B},
    {VK_F2, 0x3C},     {VK_F3, 0x3D},     {VK_F4, 0x3E},      {VK_F5, 0x3F},      {VK_F6, 0x40},
    {VK_F7, 0x41},     {VK_F8, 0x42},     {VK_F9, 0x43},      {VK_F10, 0x44},     {VK_NUMLOCK, 0x45},
    {VK_SCROLL, 0x46}, {VK_F11, 0x57},    {VK_F12, 0x58},     {VK_OEM_MINUS, 0x0C}, {VK_OEM_PLUS, 0x0D},
    {VK_OEM_4, 0x1A},  {VK_OEM_6, 0x1B},  {VK_OEM_1, 0x27},   {VK_OEM_7, 0x28},   {VK_OEM_3, 0x29},
    {VK_OEM_5, 0x2B},  {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35}, {VK_MULTIPLY, 0x37},
    {VK_SUBTRACT, 0x4A}, {VK_ADD, 0x4E},
    // Extended keys.
    {VK_HOME, 0x147},  {VK_UP, 0x148},    {VK_PRIOR, 0x149},  {VK_LEFT, 0x14B},   {VK_RIGHT, 0x14D},
    {VK_END, 0x14F},   {VK_DOWN, 0x150},  {VK_NEXT, 0x151},   {VK_INSERT, 0x152}, {VK_DELETE, 0x153},
    {VK_DIVIDE, 0x135}, {VK_APPS, 0x15D},
};
// Scan codes of the letter keys A..Z and the digit keys 1..9, 0 in keyboard order.
constexpr unsigned kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                       0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Uses the state as of the last retrieved key message, not the state now, so a letter typed with
// Shift stays upper case even if Shift was released before the program got to it.
bool Down(int vk) { return (KeyState(vk) & 0x8000) != 0; }

}  // namespace

int CharacterOfKey(int vk) {
  bool shift = Down(VK_SHIFT);
  bool ctrl = Down(VK_CONTROL);
  bool alt = Down(VK_MENU);
  bool caps = (KeyState(VK_CAPITAL) & 1) != 0;
  if (ctrl && alt) return 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl+C gives 'C' - 'A' + 1 = 3, whatever Shift and Caps Lock say.
    if (ctrl) return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other: with both on, the letter is lower case.
    bool upper = shift != caps;
    return upper ? vk : vk - 'A' + 'a';
  }
  if (vk >= '0' && vk <= '9') {
    if (ctrl) return 0;
    return shift ? kShiftedDigits[vk - '0'] : vk;
  }
  switch (vk) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return ctrl ? '\n' : '\r';
    case VK_BACK:
      return ctrl ? 0x7F : 0x08;
    case VK_TAB:
      return ctrl ? 0 : '\t';
    case VK_ESCAPE:
      return 0x1B;
    case VK_CANCEL:
      return ctrl ? 0x03 : 0;
    case VK_MULTIPLY:
      return '*';
    case VK_ADD:
      return '+';
    case VK_SUBTRACT:
      return '-';
    case VK_DECIMAL:
      return '.';
    case VK_DIVIDE:
      return '/';
    default:
      break;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  for (const OemKey& k : kOem) {
    if (k.vk == vk) {
      if (ctrl) {
        if (vk == VK_OEM_4) return 0x1B;
        if (vk == VK_OEM_5) return 0x1C;
        if (vk == VK_OEM_6) return 0x1D;
        return 0;
      }
      return shift ? k.shifted : k.plain;
    }
  }
  return 0;
}

bool KeyOfCharacter(char ch, int* vk, bool* shift) {
  unsigned char c = static_cast<unsigned char>(ch);
  *shift = false;
  if (c >= 'a' && c <= 'z') {
    *vk = c - 'a' + 'A';
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    *vk = c;
    *shift = true;
    return true;
  }
  if (c >= '0' && c <= '9') {
    *vk = c;
    return true;
  }
  // strchr also finds the terminating zero, so without the test of c a zero character would count
  // as position 10, past the digits.
  if (const char* p = std::strchr(kShiftedDigits, c); p && c) {
    *vk = '0' + static_cast<int>(p - kShiftedDigits);
    *shift = true;
    return true;
  }
  switch (c) {
    case ' ':
      *vk = VK_SPACE;
      return true;
    case '\r':
    // A line feed maps to plain Return, which CharacterOfKey turns into '\r' unless Control is
    // down.
    case '\n':
      *vk = VK_RETURN;
      return true;
    case '\t':
      *vk = VK_TAB;
      return true;
    case 0x08:
      *vk = VK_BACK;
      return true;
    case 0x1B:
      *vk = VK_ESCAPE;
      return true;
    default:
      break;
  }
  for (const OemKey& k : kOem) {
    if (k.plain == ch) {
      *vk = k.vk;
      return true;
    }
    if (k.shifted == ch) {
      *vk = k.vk;
      *shift = true;
      return true;
    }
  }
  return false;
}

unsigned ScanCodeOfKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return kLetterScans[vk - 'A'];
  // The row runs 1 to 9 and then 0: '9' gives 0x02 + 8 = 0x0A, and '0' follows at 0x0B.
  if (vk >= '1' && vk <= '9') return 0x02 + static_cast<unsigned>(vk - '1');
  if (vk == '0') return 0x0B;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    // Indexed by digit; the codes follow the pad's rows from the top, so 7 has 0x47 and 1 has
    // 0x4F.
    static const unsigned pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    return pad[vk - VK_NUMPAD0];
  }
  for (const Scan& s : kScans) {
    if (s.vk == vk) return s.code;
  }
  return 0;
}

}  // namespace vell::user

UINT MapVirtualKeyA(UINT code, UINT map_type) {
  // The mask drops the extended flag: VK_HOME gives 0x47.
  if (map_type == 0) return vell::user::ScanCodeOfKey(static_cast<int>(code)) & 0xFF;
  if (map_type == 2) {
    int vk = static_cast<int>(code);
    // Letters answer in upper case; the search below takes unshifted characters only and would
    // give 'a' for the A key.
    if (vk >= 'A' && vk <= 'Z') return static_cast<UINT>(vk);
    if (vk >= '0' && vk <= '9') return static_cast<UINT>(vk);
    bool shift;
    // For VK_OEM_1 the search passes over ':', which needs Shift, and stops at ';'.
    for (int c = 32; c < 127; ++c) {
      int k = 0;
      if (vell::user::KeyOfCharacter(static_cast<char>(c), &k, &shift) && k == vk && !shift) {
        return static_cast<UINT>(c);
      }
    }
    return 0;
  }
  return 0;
}
