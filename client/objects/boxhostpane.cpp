/*
 * Matches a keystroke against the pane's host key list and hands a match to CCommander::DoKey by
 * qualified name, which bypasses any override of DoKey.
 */
#include "client/objects/boxhostpane.h"

int32_t CBoxHostPane::FilterKey(int32_t character, int32_t key) {
  if (hostKeys == nullptr) return 0;
  // The character counts only when key is 0, and only the low byte is compared: 0x121 matches a
  // listed 0x21.
  const int32_t code = (key != 0 ? key : character) & 0xFF;
  for (const int32_t* k = hostKeys; *k != 0; ++k) {
    if ((*k & 0xFF) == code) {
      (void)CCommander::DoKey(character, key);
      return 1;
    }
  }
  return 0;
}
