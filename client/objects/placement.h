// Window placements: per window id, where the window was and whether it was open,
// maximised or minimised; kept in memory and stored as the bytes of resource 'Wpla' 129.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/geometry.h"

class CWin;
class CResSource;

// Every entry free.
void ClearPlacements();
// 1, or 0 when the id has no entry and the table is full.
int32_t SavePlacement(int32_t id, const RECT& rect, int32_t value);
// 1 with the rectangle (left, top, right, bottom) and value; 0 leaves the outputs alone.
int32_t FindWindowPlacement(int32_t id, RECT* rect, int32_t* value);
int32_t PlacementWasOpen(int32_t id);
int32_t PlacementIsMaximised(int32_t id);
int32_t PlacementIsMinimised(int32_t id);
// Marks the window's entry open and records a maximised or minimised state with the restored
// rectangle. 0, or -1 when the window has no entry and none could be made.
int32_t RecordWindowState(CWin* window);
// Clears the state bits of every entry and records every open window.
void RecordAllWindowStates();
// The table in its stored form (1800 bytes).
std::vector<uint8_t> PlacementTableBytes();
// Clears the table and fills it from stored bytes; a shorter resource fills the start.
void LoadPlacementBytes(const uint8_t* data, size_t size);
// The preferences file the table is loaded from and saved to, as resource 'Wpla' 129; null
// when none is open (the table then lives for the run only). A read-only file is never
// written. Not owned.
void SetPlacementPreferences(CResSource* preferences, bool readOnly);
// Clears the table and fills it from the preferences file's 'Wpla' 129 when there is one.
void LoadPlacements();
// Records every open window's state, then writes the table into the preferences file and
// writes the file. 0; 0 without a writable preferences file; else the resource or file
// layer's error (the file keeps what it held).
int32_t SavePlacements();
// "1,2,3" into out (at most max characters with the zero); empty for a count below 1. 0.
int32_t FormatNumberList(const int16_t* numbers, int32_t count, char* out, int32_t max);
