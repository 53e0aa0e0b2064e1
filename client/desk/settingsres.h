// The settings code's resource routines: the current settings document as the first
// resource source of the chain (its resources, such as those a server sent for the
// connection, override the program's own), telling whether two file objects are the same
// settings file, the image names a picture choice offers, and files in the program folder.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CKLFile;
class CSettingsRez;

// The chain slot the settings document takes: the first, before every other source.
inline constexpr int kSettingsResSlot = 1;

// Makes `doc` the first resource source of the chain, holding a reference to it; null
// takes the current one out. The one it replaces is taken out and its reference dropped.
void SetSettingsResSource(CSettingsRez* doc);
// The document in the chain, or null.
CSettingsRez* SettingsResSource();

// True when both file objects name the same file: full paths equal regardless of case (the
// names, when either has no path). False when either is null.
bool SameSettingsFile(CKLFile* a, CKLFile* b);

// The picture types a background image can be.
inline constexpr int32_t kImageTypeCount = 5;
extern const uint32_t kImageResTypes[kImageTypeCount];

// Writes the image names a picture choice offers into `buffer` (zero-terminated), each
// followed by ';': `current` (a KLStr255, may be null or empty) first, then the name of
// every named 'PICT', 'JPEG', 'PNGf', 'GIFf' and 'BMP ' resource of the chain other than
// `current`, then the files of the program's folder "Images". A name that no longer fits
// ends the list. The number of names, or -1 when the buffer cannot take `current`.
int32_t ListImageNames(char* buffer, int32_t size, const unsigned char* current);

// Points `file` at `name` in the program's folder, inside `subfolder` when one is given:
// 0, 4105 for a name or subfolder that is not a bare name (a separator, a drive, "."
// or ".."), or the first failing step's error.
KLErr SetToProgramFile(CKLFile* file, const char* subfolder, const char* name);
