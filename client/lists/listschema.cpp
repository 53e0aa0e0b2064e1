// Column definitions of listings: defaults per object type and subtype, and the schema
// elements a server sends.
#include "client/lists/listschema.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"

namespace {

// Keeps an ordered list of columns that can be reached by id or by position. Default columns start
// from BaseColumn, take their titles from string lists and are stored by id through AddColumn.
// Received elements go through StoreElement instead, which picks the column by position and fills
// one field per call. The schedule and calendar schemas run the common defaults first and then add
// their own columns.
constexpr int32_t kColumnNameList = 210;
constexpr int32_t kCalendarColumnList = 214;
constexpr int32_t kRepeatKindList = 216;
constexpr int32_t kScheduleColumnList = 231;
constexpr int32_t kOtherTitleList = 241;
constexpr uint16_t kBuiltInAttributes = 39;

// The first byte holds the length, so a field of 32 bytes keeps at most 31 characters and longer
// text is cut. No terminator is written, and bytes after the text keep their old content.
void SetTitle(unsigned char* title, size_t size, const unsigned char* text, size_t n) {
  n = std::min(n, size - 1);
  title[0] = static_cast<unsigned char>(n);
  if (n != 0) std::memcpy(title + 1, text, n);
}

void SetTitles(SchemaColumn* c, int32_t list, int32_t item) {
  unsigned char text[256];
  (void)KLGetIndStringMax(text, list, item, sizeof c->longTitle - 1);
  // Both titles come from the same string; the short one is cut again to its own, possibly
  // smaller, field.
  SetTitle(c->longTitle, sizeof c->longTitle, text + 1, text[0]);
  SetTitle(c->shortTitle, sizeof c->shortTitle, text + 1, text[0]);
}

SchemaColumn BaseColumn(uint16_t id) {
  // Value initialisation clears the titles, so what a caller leaves unset has a defined value.
  SchemaColumn c{};
  c.id = id;
  c.displayKind = kDisplayText;
  c.attributes = kBuiltInAttributes;
  c.width = 60;
  return c;
}

bool IsSpecialSubtype(int32_t subtype, int32_t low, int32_t high) { return subtype >= low && subtype <= high; }

}  // namespace

// A result of 0 means the kind has no comparison; GetColumnCompareKind turns it into false.
int32_t CompareKindOfDisplay(uint16_t displayKind) {
  switch (displayKind) {
    case kDisplayText:
    case kDisplayListItem:
      return kCompareText;
    case kDisplayIcon:
    case kDisplayNumber:
      return kCompareNumber;
    case kDisplayDate:
      return kCompareDate;
    default:
      return 0;
  }
}

// The pointer leads into the vector, so it must not be kept across a call that adds or clears
// columns.
const SchemaColumn* CSchema::Find(uint16_t id) const {
  for (const SchemaColumn& c : columns_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The key selects the column to replace, while the stored id is the definition's. A replaced
// column keeps its position; an unmatched key appends at the end.
KLErr CSchema::AddColumn(const SchemaColumn& definition, uint16_t key) {
  for (SchemaColumn& c : columns_) {
    if (c.id == key) {
      c = definition;
      changed_ = true;
      return kNoErr;
    }
  }
  try {
    columns_.push_back(definition);
  } catch (const std::bad_alloc&) {
    return 6001;
  }
  changed_ = true;
  return kNoErr;
}

KLErr CSchema::GetSchemaColumn(uint16_t id, SchemaColumn* out) const {
  const SchemaColumn* c = Find(id);
  if (c == nullptr) return 6001;
  *out = *c;
  return kNoErr;
}

KLErr CSchema::GetColumnAt(int32_t position, SchemaColumn* out) const {
  if (position < 0 || position >= columnCount()) return 7123;
  *out = columns_[static_cast<size_t>(position)];
  return kNoErr;
}

// An id other than -1 searches by id and ignores both position and add. With -1 the position
// decides, and the limit on it also bounds how far one call can grow the list.
SchemaColumn* CSchema::FindColumn(int32_t id, int32_t position, bool add) {
  if (id != -1) {
    for (SchemaColumn& c : columns_) {
      if (c.id == static_cast<uint16_t>(id)) return &c;
    }
    return nullptr;
  }
  if (position < 0 || position >= kSchemaMaxColumns) return nullptr;
  if (position >= columnCount()) {
    if (!add) return nullptr;
    try {
      // Everything up to the position is filled with cleared columns: position 5 in a schema of
      // two creates positions 2 to 5, so elements for a later column may come first.
      columns_.resize(static_cast<size_t>(position) + 1, SchemaColumn{});
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return &columns_[static_cast<size_t>(position)];
}

KLErr CSchema::ForEachColumn(ColumnProc callback, void* argument) const {
  for (const SchemaColumn& c : columns_) {
    // A callback returning 1 ends the walk early, which still counts as success. It must not add
    // columns, since growth would invalidate the loop.
    if (callback(&c, argument) == 1) break;
  }
  return kNoErr;
}

bool CSchema::GetColumnCompareKind(uint16_t id, int32_t* out) const {
  const SchemaColumn* c = Find(id);
  if (c == nullptr) return false;
  const int32_t kind = CompareKindOfDisplay(c->displayKind);
  if (kind == 0) return false;
  *out = kind;
  return true;
}

bool CSchema::GetColumnDisplayKind(uint16_t id, uint16_t* out) const {
  const SchemaColumn* c = Find(id);
  if (c == nullptr) return false;
  *out = c->displayKind;
  return true;
}

void CSchema::ClearSchema() { columns_.clear(); }

KLErr CSchema::CreateDefaultColumn(int32_t column, int32_t objectType, int32_t subtype, SchemaColumn* out) {
  if (column < 0 || column > kLastBuiltInColumn) {
    KLConsolePrintf("Unknown Column in CSchema::CreateDefaultColumn\n");
    return 7123;
  }
  // The last number is accepted but makes no column, so the inclusive loop in CreateDefaultColumns
  // passes over it without an error.
  if (column == kLastBuiltInColumn) return kNoErr;
  // A column already present is kept as it is, and out is then left unwritten.
  if (Find(static_cast<uint16_t>(column)) != nullptr) return kNoErr;
  SchemaColumn c = BaseColumn(static_cast<uint16_t>(column));
  // Titles normally sit two items after the column number: column 0 uses item 2 and column 16 uses
  // item 18. Some subtypes redirect columns 7 and 8 below.
  int32_t titleList = kColumnNameList, titleItem = column + 2;
  switch (column) {
    case 0:
      c.displayKind = kDisplayListItem;
      c.width = 80;
      c.stringList = 250;
      break;
    case 1:
    case 17:
      c.displayKind = kDisplayNumber;
      c.flags = 3;
      break;
    case 2:
      c.displayKind = kDisplayDate;
      c.width = 100;
      c.flags = 1;
      break;
    case 3:
    case 13:
      c.displayKind = kDisplayNumber;
      c.width = 40;
      c.flags = 3;
      break;
    case 5:
      c.displayKind = kDisplayIcon;
      c.width = 16;
      c.flags = 4;
      // The subtype is looked at first; the object type matters only when no listed subtype
      // matches.
      if (subtype == 7) {
        c.iconId = 23005;
      } else if (subtype == 20) {
        c.iconId = 1054;
      } else if (IsSpecialSubtype(subtype, 24, 25)) {
        c.iconId = 2011;
      } else {
        c.iconId = objectType == 10 ? 26093 : 23032;
      }
      break;
    case 6:
      c.width = 40;
      c.flags = 3;
      break;
    case 7:
      c.width = 130;
      if (IsSpecialSubtype(subtype, 24, 25)) titleList = kOtherTitleList, titleItem = 5;
      break;
    case 8:
      c.width = 220;
      if (subtype == 7) {
        titleList = kOtherTitleList, titleItem = 3;
      } else if (subtype == 20) {
        titleList = kOtherTitleList, titleItem = 2;
      } else if (IsSpecialSubtype(subtype, 21, 23)) {
        titleList = kOtherTitleList, titleItem = 4;
      } else if (IsSpecialSubtype(subtype, 24, 25)) {
        titleItem = 5;
      }
      break;
    case 9:
    case 10:
      c.displayKind = kDisplayIcon;
      c.width = 12;
      c.flags = 5;
      c.iconId = column == 9 ? 7016 : 11128;
      break;
    case 11:
    case 12:
      c.flags = 3;
      break;
    case 15:
      c.width = 200;
      break;
    case 16:
      c.displayKind = kDisplayDate;
      c.width = 100;
      c.flags = 3;
      break;
    default:  // 4 Position, 14 Icon Title: text, width 60
      break;
  }
  // This waits until after the switch because a case may have changed the list or the item.
  SetTitles(&c, titleList, titleItem);
  KL_TRY(AddColumn(c, c.id));
  if (out != nullptr) *out = c;
  return kNoErr;
}

// The first failure ends the loop, and the columns made before it stay in the schema.
KLErr CSchema::CreateDefaultColumns(int32_t objectType, int32_t subtype) {
  for (int32_t column = 0; column <= kLastBuiltInColumn; ++column) {
    KL_TRY(CreateDefaultColumn(column, objectType, subtype));
  }
  return kNoErr;
}

// Unlike CreateDefaultColumn, this overwrites a column that already has the id. The attributes
// stay those of BaseColumn.
KLErr CSchema::AddVariantColumn(uint16_t id, uint16_t displayKind, uint16_t width, uint32_t flags, uint16_t icon,
                                int32_t titleList, int32_t titleItem, uint16_t stringList) {
  SchemaColumn c = BaseColumn(id);
  c.displayKind = displayKind;
  c.width = width;
  c.flags = flags;
  c.iconId = icon;
  c.stringList = stringList;
  SetTitles(&c, titleList, titleItem);
  return AddColumn(c, id);
}

KLErr CSchema::StoreElement(int32_t element, int32_t position, const uint8_t* value, size_t length) {
  // The column is made before the value is read, so a value that is too short or of the wrong kind
  // still leaves the column in place and the schema marked as changed.
  SchemaColumn* c = FindColumn(-1, position, true);
  if (c == nullptr) {
    KLConsolePrintf("Schema column position %ld refused\n", static_cast<int32_t>(position));
    return 6001;
  }
  changed_ = true;
  KLByteReader r(value, length);
  const uint16_t kind = r.U16();
  if (!r.ok()) return kNoErr;
  // Only kind 7 is taken. The signed 16 bits are stored unsigned, so -1 becomes 65535; a failed
  // read leaves the field alone.
  auto number = [&](uint16_t* field) {
    if (kind != 7) return;
    const int16_t v = r.I16();
    if (r.ok()) *field = static_cast<uint16_t>(v);
  };
  // Kind 0 carries a length byte before the text, kind 100 is text to the end of the value, and
  // other kinds are ignored. A length byte of 10 with 4 bytes left gives 4 characters.
  auto text = [&](unsigned char* title, size_t size, unsigned char* other, size_t otherSize) {
    const uint8_t* t = nullptr;
    size_t n = 0;
    if (kind == 0) {
      n = r.U8();
      n = std::min(n, r.remaining());  // a length past the value is cut to it
      t = r.View(n);
    } else if (kind == 100) {
      n = r.remaining();
      t = r.View(n);
    } else {
      return;
    }
    if (t == nullptr) return;
    SetTitle(title, size, t, n);
    // A single title serves for both until the other arrives, which then overwrites the copy, so
    // the two may come in either order.
    if (other[0] == 0) SetTitle(other, otherSize, t, n);
  };
  switch (element) {
    case 0:
      number(&c->id);
      break;
    case 1:
      number(&c->displayKind);
      break;
    case 2:
      text(c->shortTitle, sizeof c->shortTitle, c->longTitle, sizeof c->longTitle);
      break;
    case 3:
      text(c->longTitle, sizeof c->longTitle, c->shortTitle, sizeof c->shortTitle);
      break;
    case 4:
      number(&c->attributes);
      break;
    case 5:
      number(&c->stringList);
      break;
    case 6:
      number(&c->iconId);
      break;
    case 7:
      number(&c->width);
      break;
    case 8:
      if (kind == 14) {
        const uint32_t v = r.U32();
        if (r.ok()) c->flags = v;
      }
      break;
    default:
      // An unknown element is only logged, so the caller gets no error for it.
      KLConsolePrintf("Unrecognized Schema Element\n");
      break;
  }
  return kNoErr;
}

KLErr CScheduleSchema::CreateDefaultColumns(int32_t objectType, int32_t subtype) {
  // The common columns come first, so on an empty schema the ones below follow them in position.
  // Running this again resets those below to their defaults but keeps existing common ones.
  KL_TRY(CSchema::CreateDefaultColumns(objectType, subtype));
  KL_TRY(AddVariantColumn(8200, kDisplayNumber, 16, 4, 2025, kScheduleColumnList, 1));
  KL_TRY(AddVariantColumn(8210, kDisplayText, 130, 0, 0, kScheduleColumnList, 3));
  KL_TRY(AddVariantColumn(8211, kDisplayText, 130, 0, 0, kScheduleColumnList, 4));
  KL_TRY(AddVariantColumn(1001, kDisplayDate, 100, 1, 0, kCalendarColumnList, 2));
  KL_TRY(AddVariantColumn(1004, kDisplayDate, 100, 1, 0, kCalendarColumnList, 5));
  KL_TRY(AddVariantColumn(18, kDisplayDate, 80, 1, 0, kCalendarColumnList, 8));
  return AddVariantColumn(1007, kDisplayListItem, 80, 1, 0, kCalendarColumnList, 4, kRepeatKindList);
}

KLErr CCalendarSchema::CreateDefaultColumns(int32_t objectType, int32_t subtype) {
  // Columns 1001, 1004 and 1007 are defined here exactly as in the schedule schema, so a change to
  // one of them probably belongs in both.
  KL_TRY(CSchema::CreateDefaultColumns(objectType, subtype));
  KL_TRY(AddVariantColumn(8010, kDisplayText, 130, 0, 0, kCalendarColumnList, 1));
  KL_TRY(AddVariantColumn(1009, kDisplayText, 130, 0, 0, kCalendarColumnList, 7));
  KL_TRY(AddVariantColumn(1001, kDisplayDate, 100, 1, 0, kCalendarColumnList, 2));
  KL_TRY(AddVariantColumn(1004, kDisplayDate, 100, 1, 0, kCalendarColumnList, 5));
  KL_TRY(AddVariantColumn(1002, kDisplayNumber, 80, 1, 0, kCalendarColumnList, 3));
  KL_TRY(AddVariantColumn(1007, kDisplayListItem, 80, 1, 0, kCalendarColumnList, 4, kRepeatKindList));
  return AddVariantColumn(1008, kDisplayIcon, 12, 5, 1054, kCalendarColumnList, 6);
}
