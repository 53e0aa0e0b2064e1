// The program-wide table from window handles to the objects that own the windows: 512
// entries, indexed by the handle's low 9 bits with linear probing.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

class CPropertyRoot;

inline constexpr int32_t kHwndTableSize = 512;

// Empties the table.
void InitHwndTable();
// 1, or 0 when the table is full. An entry already holding the handle is replaced.
int32_t HwndTableAdd(HWND handle, CPropertyRoot* object);
// Frees the handle's entry; nothing when it is not there.
void HwndTableRemove(HWND handle);
// The object, or null.
CPropertyRoot* HwndTableLookup(HWND handle);
// Entries in use.
int32_t HwndTableCount();
