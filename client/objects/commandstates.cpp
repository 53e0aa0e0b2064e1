/*
 * Keeps an enabled bit and a checked bit for each command id from 0 to kCommandStateLast in one
 * table shared by the whole program. Setters and queries use the same range test and answer 0 for
 * an id outside it. CheckCommand also remembers the last checked id of certain ranges.
 */
#include "client/objects/commandstates.h"

#include <cstring>

#include "platform/user/modal.h"

namespace {

constexpr int32_t kEnabledBit = 0;
constexpr int32_t kCheckedBit = 1;

CCommandStates gCommandStates;

bool InTable(int32_t id) { return id >= 0 && id <= kCommandStateLast; }

}  // namespace

CCommandStates* GetCommandStates() { return &gCommandStates; }

int32_t CCommandStates::SetBit(int32_t id, int32_t bit, bool on) {
  if (!InTable(id)) return 0;
  // Four ids share a byte. Checking id 6 touches byte 1 with shift 2 * 2 + 1 = 5, so the mask is
  // 0x20.
  const uint8_t mask = uint8_t(1u << (2 * (id % 4) + bit));
  if (on) {
    bits_[id / 4] |= mask;
  } else {
    bits_[id / 4] &= uint8_t(~mask);
  }
  return 1;
}

int32_t CCommandStates::EnableCommand(int32_t id) { return SetBit(id, kEnabledBit, true); }
int32_t CCommandStates::DisableCommand(int32_t id) { return SetBit(id, kEnabledBit, false); }
int32_t CCommandStates::UncheckCommand(int32_t id) { return SetBit(id, kCheckedBit, false); }

int32_t CCommandStates::CheckCommand(int32_t id) {
  if (!SetBit(id, kCheckedBit, true)) return 0;
  if (id >= 3999 && id <= 4998) checkedFont = id;
  if (id >= 452 && id <= 458) checkedRange452 = id;
  // Stores 5000 plus the callback's value, so 12 gives 5012; without a callback it stores 5000.
  if (id == 56 || (id >= 461 && id <= 469)) checkedSetting = 5000 + (settingValue != nullptr ? settingValue() : 0);
  return 1;
}

int32_t CCommandStates::IsCommandEnabled(int32_t id) const {
  return InTable(id) && (bits_[id / 4] >> (2 * (id % 4) + kEnabledBit)) & 1;
}

int32_t CCommandStates::IsCommandChecked(int32_t id) const {
  return InTable(id) && (bits_[id / 4] >> (2 * (id % 4) + kCheckedBit)) & 1;
}

void CCommandStates::ClearCommandStates() {
  // Only the bits, the text size and the text colour are reset; checkedFont, checkedRange452 and
  // checkedSetting keep their last values.
  memset(bits_, 0, sizeof bits_);
  textSize = 0;
  textColour = kMixedTextColour;
}

int32_t AppInModalState() { return vell::user::ModalLoopDepth() > 0 ? 1 : 0; }
