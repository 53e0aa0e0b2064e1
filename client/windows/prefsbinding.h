// Binding form boxes to the properties of a property object: which property a box shows
// (its related property), moving values between box and object, and the program's
// preferences object, whose defaults are the values of the preferences form 'QVft' 127.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CBox;
class CGlobalPrefs;
class CPropertyRoot;

inline constexpr int32_t kPrefsFormId = 127;

// Box attributes that make a box take part in property editing.
inline constexpr uint32_t kBoxBindsProperty = 0x800;
inline constexpr uint32_t kBoxBindsPropertyAlt = 0x4000000;

// (value >> offset) & (2^width - 1).
int32_t ExtractBits(int32_t value, int32_t offset, int32_t width);
// The new value's bits placed at offset in old, the other bits of old kept.
int32_t InsertBits(int32_t oldValue, int32_t newValue, int32_t offset, int32_t width);

// The property a box edits: from its property 81, (id << 16) | (bit offset << 8) | bit width
// (index 0); else the box's own id with the sub-index its group gives it, and bit offset and
// width -1.
void GetRelatedProp(CBox* box, int32_t* id, int32_t* index, int32_t* bitOffset, int32_t* bitWidth);

// Loads the box from the object's related property: true when loaded. Logs why when the
// object has no such property or a number cannot be read.
bool UpdateBoxFromObject(CBox* box, CPropertyRoot* object);
// Stores the box's value into the object's related property (its type taken from the
// object, else from the box); what cannot be stored is logged and left unchanged.
void UpdateObjectFromBox(CBox* box, CPropertyRoot* object);
// True for boxes that take part (attribute 0x800 or 0x4000000); main and single tab groups
// never store.
bool BoxBindsProperty(CBox* box);

// Sets the object's values from the value boxes of 'QVft' 127 (to depth 3): 0; -1 (logged)
// when the form is missing or unreadable; 6001 when memory runs out.
KLErr IGlobalPrefs(CGlobalPrefs* prefs);
// Makes the program's preferences object and gives it its defaults. When that fails the
// object is deleted again and logged, and there is none (GetGlobalPrefs answers null): 0
// either way, 6001 when no object could be made.
KLErr CreateGlobalPrefs();
void DeleteGlobalPrefs();
