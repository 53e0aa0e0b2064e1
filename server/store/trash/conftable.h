// The conference table ("SysID table"): one line per conference the server knows, with the
// highest unique id of the items it lists. Sessions compare a user's last-read mark with it to
// tell whether a conference holds unread items; the audit keeps it in step with the
// conferences on disk and drops lines whose folder is gone.
//
// The table lives on the server's thread only; nothing here yields.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/store/format/objectid.h"

inline constexpr size_t kConfEntrySize = 14;  // i16 volume, u32 directory id, u32 value, u32 flags
inline constexpr uint32_t kConfHasDirectoryId = 0x0001;
inline constexpr size_t kConfDirectoryIdAt = 542;  // DirHeader: the conference's directory entry

struct ConfTableEntry {
  int16_t volume;   // post-office volume number; 0 marks a free line
  int32_t dirId;
  uint32_t value;   // highest unique id; 0 when every item is marked for deletion
  uint32_t flags;
};

// Adds or updates the line of the conference in `spec` (its volume and directory id). 0, or
// 1002 when the table cannot grow (the table is unchanged).
KLErr UpdateConfTable(const ObjSpec& spec, uint32_t highestUid, bool hasDirectoryId);
// Whether the folder has a line; *value (may be null) gets it.
bool ConfTableFind(int16_t volume, int32_t dirId, uint32_t* value);
// The folder's highest item id: 0 (GetConfHighestID) or -1 (FindConfHighestID) when the
// folder is not in the table.
uint32_t GetConfHighestID(int16_t volume, int32_t dirId);
int64_t FindConfHighestID(int16_t volume, int32_t dirId);
// Frees the folder's line. Whether there was one.
bool ConfTableRemove(int16_t volume, int32_t dirId);
// The lines in table order, free ones included (the audit walks them by position).
uint32_t ConfTableCount();
bool ConfTableEntryAt(uint32_t index, ConfTableEntry* out);
void ConfTableClearEntry(uint32_t index);
// The closing step of a new Document or Text item in a Conference (block's parent): the
// item takes the next unique id, which becomes the conference's highest in the table.
// 0, the code of taking the id (*item unchanged), or 1002.
struct OCB;
class ItemRec;
KLErr TakeConferenceUid(OCB* block, ItemRec* item);
// Reads or writes the table file "SysIDTab" in folder [volRef:dirId] (volRef a file-layer
// reference): a u16 count, then the lines of 14 bytes (little-endian). Writing stores the
// lines up to the last one in use, as a whole new file. Reading replaces the table with the
// file's lines and 50 free ones; a missing or empty file, or one that ends inside the
// lines is logged "SysID Table is missing or incomplete - recovered." and keeps the lines
// read whole. With `drop` the table is emptied afterwards. 0, 1002, or the file layer's code
// (the table is unchanged when a read fails; the old file is kept when a write fails).
inline constexpr char kSysIDTableFileName[] = "SysIDTab";
// The file's bytes as table lines (those read whole, a free one all zero, then 50 free ones;
// the recovery and a refused count are logged as above), and the lines as the file's bytes (up to the last one
// in use). 0 or 1002.
KLErr DecodeSysIDTable(const uint8_t* bytes, size_t size, std::vector<ConfTableEntry>* out);
KLErr EncodeSysIDTable(const std::vector<ConfTableEntry>& lines, std::vector<uint8_t>* out);
KLErr SysIDTableIO(int16_t volRef, int32_t dirId, bool read, bool drop);
// Frees the lines whose folder no longer exists (a volume that is not mounted keeps its
// lines). The number freed.
uint32_t PurgeConfTable();
// Empties the table (server stop and tests).
void ResetConfTable();
