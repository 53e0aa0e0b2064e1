// List schemas: one definition per column of a listing (which item field or built-in value
// it shows, how it is shown and sorted, its titles and width), sent by the server as schema
// elements or made as the default columns of an object type and subtype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"

// Display kinds.
enum : uint16_t {
  kDisplayText = 0,
  kDisplayIcon = 1,
  kDisplayListItem = 2,  // a number shown as item value + 1 of the column's string list
  kDisplayNumber = 8,
  kDisplayDate = 16,
};

// Compare kinds derived from the display kind.
enum : int32_t { kCompareText = 1, kCompareNumber = 2, kCompareDate = 3 };

inline constexpr int32_t kLastBuiltInColumn = 18;
// Schema elements name a column position; positions from this one on are refused.
inline constexpr int32_t kSchemaMaxColumns = 256;

struct SchemaColumn {
  uint16_t id;
  uint16_t displayKind;
  unsigned char shortTitle[16];  // KLStr255 of at most 15 characters
  unsigned char longTitle[40];   // KLStr255 of at most 39 characters
  uint16_t attributes;           // 39 in the built-in definitions
  uint16_t stringList;
  uint16_t iconId;
  uint16_t width;
  uint32_t flags;  // bit 2 (4): an icon column
};

class CSchema {
 public:
  CSchema() = default;
  virtual ~CSchema() = default;
  CSchema(const CSchema&) = delete;
  CSchema& operator=(const CSchema&) = delete;

  // The built-in columns 0-18 in order, stopping at the first error; variants then append
  // their own. Returns 0 or the first error.
  virtual KLErr CreateDefaultColumns(int32_t objectType, int32_t subtype);
  // Builds and stores the default definition of one built-in column (copied to `out` when
  // given). 0 when the column exists already (unchanged) and for column 18 (no definition);
  // 7123 and "Unknown Column in CSchema::CreateDefaultColumn\n" above 18 or below 0.
  KLErr CreateDefaultColumn(int32_t column, int32_t objectType, int32_t subtype, SchemaColumn* out = nullptr);
  // One schema element from the server (element = field id - 13200) for the definition at
  // `position`; `value` starts with the big-endian field kind. 6001 (nothing changed) for a
  // position below 0 or from kSchemaMaxColumns on; else 0. Values of another kind and
  // unknown elements change nothing (the latter write "Unrecognized Schema Element\n").
  KLErr StoreElement(int32_t element, int32_t position, const uint8_t* value, size_t length);
  // Copies the definition over the one whose id is `key`, or appends it. 6001 without room.
  KLErr AddColumn(const SchemaColumn& definition, uint16_t key);
  // 6001 when there is no column with that id.
  KLErr GetSchemaColumn(uint16_t id, SchemaColumn* out) const;
  // 7123 beyond the last position.
  KLErr GetColumnAt(int32_t position, SchemaColumn* out) const;
  // The definition with that id, or with id -1 the one at `position`, creating zero-filled
  // definitions up to the position when `add` is set (not from kSchemaMaxColumns on).
  // Null when there is none.
  SchemaColumn* FindColumn(int32_t id, int32_t position, bool add);
  // Calls back for each definition until a call returns 1. Returns 0.
  typedef int (*ColumnProc)(const SchemaColumn* definition, void* argument);
  KLErr ForEachColumn(ColumnProc callback, void* argument) const;
  bool GetColumnCompareKind(uint16_t id, int32_t* out) const;
  bool GetColumnDisplayKind(uint16_t id, uint16_t* out) const;
  void ClearSchema();

  int32_t columnCount() const { return static_cast<int32_t>(columns_.size()); }
  bool changed() const { return changed_; }
  void set_changed(bool changed) { changed_ = changed; }

 protected:
  // A variant column with titles from a string list.
  KLErr AddVariantColumn(uint16_t id, uint16_t displayKind, uint16_t width, uint32_t flags, uint16_t icon,
                         int32_t titleList, int32_t titleItem, uint16_t stringList = 0);

 private:
  const SchemaColumn* Find(uint16_t id) const;

  std::vector<SchemaColumn> columns_;
  bool changed_ = false;
};

// Schedule lists (subtype 20).
class CScheduleSchema : public CSchema {
 public:
  KLErr CreateDefaultColumns(int32_t objectType, int32_t subtype) override;
};

// Calendar lists (subtypes 21-23).
class CCalendarSchema : public CSchema {
 public:
  KLErr CreateDefaultColumns(int32_t objectType, int32_t subtype) override;
};

// The compare kind of a display kind; 0 when it has none.
int32_t CompareKindOfDisplay(uint16_t displayKind);
