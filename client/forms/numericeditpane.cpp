/*
 * Keeps a 32-bit value beside a text that shows it divided by the scale. SetValue writes both;
 * GetValue reads the text again once it is modified, and steps and GetData go through GetValue, so
 * that typed digits count. Validate judges the text alone, in shown units. SetScale has to come
 * before SetData, because SetValue formats with the scale it finds.
 */
#include "client/forms/numericeditpane.h"

#include <cstring>

#include "client/forms/numericvalue.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "runtime/kldialog.h"
#include "runtime/klerrtext.h"
#include "runtime/klformatcheck.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kTypedTextMax = 11;
// The text of message 7008 when the program's own table lacks a usable one.
constexpr char kOutOfRangeText[] = "The value entered must be between %ld and %ld, inclusive!";

bool ControlHeld() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

}  // namespace

int32_t CNumericEditPane::DoCommand(int32_t command) {
  if (command != kCmdStepUp && command != kCmdStepDown) return CEditPane::DoCommand(command);
  int32_t next = 0;
  // GetValue takes in what has been typed so far, so the step starts from that number. A refused
  // step changes nothing, yet the command still counts as handled.
  if (StepEditorValue(GetValue(), minimum, maximum, step == 0 ? 1 : step, command == kCmdStepUp, ControlHeld(),
                      &next)) {
    SetValue(next);
    if (hwnd != nullptr) UpdateWindow(hwnd);
    SetModified();
  }
  return 1;
}

int32_t CNumericEditPane::DoKey(int32_t character, int32_t key) {
  if (key == VK_UP) return DoCommand(kCmdStepUp);
  if (key == VK_DOWN) return DoCommand(kCmdStepDown);
  const bool printable = character >= 0x20 && character != 0x7F;
  if (printable && !(character >= '0' && character <= '9') && character != '-') return 1;  // swallowed
  return CEditPane::DoKey(character, key);
}

int32_t CNumericEditPane::SetData(const void* bytes, int32_t length) {
  if (length != 4 || bytes == nullptr) return 0;
  int32_t v;
  std::memcpy(&v, bytes, 4);
  SetValue(v);
  SetSelection(0, 0);
  return 4;
}

int32_t CNumericEditPane::GetData(void* buffer, int32_t length) {
  if (length != 4 || buffer == nullptr) return 0;
  const int32_t v = GetValue();
  std::memcpy(buffer, &v, 4);
  return 4;
}

int64_t CNumericEditPane::GetTypedNumber() {
  char text[kTypedTextMax + 1] = {};
  const int32_t n = GetText(text, kTypedTextMax);
  return ReadTypedNumber(text, n < 0 ? 0 : n);
}

int32_t CNumericEditPane::Validate() {
  const int32_t s = scale == 0 ? 1 : scale;
  if (IsTypedNumberInRange(GetTypedNumber(), minimum, maximum, s)) return 1;
  int32_t low, high;
  TypedNumberBounds(minimum, maximum, s, &low, &high);
  KLStr255 format;
  KLGetErrorText(kMsgValueOutOfRange, format);
  std::string f = KLPStrToString(format);
  // Both bounds are passed to the format, so a text without exactly two number conversions is
  // replaced by the built-in one.
  if (KLCountNumberConversions(f) != 2) f = kOutOfRangeText;
  KLStr255 message;
  KLPStrSet(message, KLStringPrintf(KLRuntimeFormat(f.c_str()), low, high));
  (void)KLMessageBox(0, 0, message);
  return 0;
}

int32_t CNumericEditPane::GetValue() {
  if (IsModified()) {
    const int64_t scaled = GetTypedNumber() * (scale == 0 ? 1 : scale);
    // With scale 10 a typed 25 becomes 250. A product past 32 bits leaves the last stored value in
    // place, as when 3000000000 is typed with scale 1.
    if (scaled >= INT32_MIN && scaled <= INT32_MAX) value = static_cast<int32_t>(scaled);
  }
  return value;
}

void CNumericEditPane::SetValue(int32_t newValue) {
  value = newValue;
  char text[16];
  if (scale == 0) {
    std::strcpy(text, "!");
  } else {
    KLsnprintf(text, sizeof text, "%d", ScaledDisplayNumber(newValue, scale));
  }
  (void)SetText(text, static_cast<int32_t>(std::strlen(text)));
}
