// List data sources: what a list pane asks for (rows, columns, titles, cell values, row
// order), with default behaviour in CListDataSource and the message list's source,
// CMessageListSource, whose rows are MLItem records and whose extra columns come from the
// list schema.
#pragma once

#include <cstdint>

#include "client/lists/calendar.h"
#include "client/lists/listschema.h"
#include "client/lists/mlitem.h"
#include "client/lists/slotarray.h"

// Cell kinds.
enum : int32_t { kCellAny = 0, kCellText = 1, kCellNumber = 2, kCellDate = 3 };

// A cell exchanged with GetCellData and SetCellData. kind: on input the kind wanted, on
// output the kind delivered. For text, `text` is the caller's buffer of `length` bytes and
// receives the characters without a length byte; `length` then holds the count delivered.
struct CellValue {
  int32_t kind;
  int32_t length;
  uint32_t value;  // numbers (as int32_t bits) and dates (KLSeconds)
  char* text;
};

void SetCellText(CellValue* cell, const unsigned char* string);
void SetCellNumber(CellValue* cell, int32_t n);
void SetCellDate(CellValue* cell, KLSeconds t);
void SetCellIndexedString(CellValue* cell, int32_t list, int32_t item);

class CListDataSource : public CSlotArray {
 public:
  CListDataSource(int32_t columnCount, int32_t recordSize) : CSlotArray(columnCount, recordSize) {}

  virtual int32_t GetRowCount() { return slotCount(); }
  virtual int32_t GetColumnCount() { return columnCount(); }
  // Default: the text is left as it is.
  virtual void GetColumnTitle(int32_t column, unsigned char* text, int32_t max);
  virtual KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) = 0;
  // Default: -1 (not settable).
  virtual int32_t SetCellData(int32_t row, int32_t column, CellValue* cell);
  // Mode 0 sorts rows, 1 asks whether two rows belong to one group, 2 orders groups.
  // Default: the cell values compared (text case-blind, empty texts last; numbers signed,
  // dates as unsigned counts).
  virtual int32_t CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t mode);
  virtual int32_t SourceOperation9(int32_t, int32_t) { return -1; }
  virtual int32_t SourceOperation10(int32_t, int32_t) { return -1; }

 protected:
  int32_t CompareSlotsForSort(int32_t rowA, int32_t rowB, int32_t key, int32_t mode) override {
    return CompareRows(rowA, rowB, key, mode);
  }
};

// Built-in columns of the message list.
enum : int32_t {
  kColKind = 0,
  kColSubType = 1,
  kColLastModified = 2,
  kColStatus = 3,
  kColPosition = 4,
  kColIcon = 5,
  kColSize = 6,
  kColName = 7,
  kColSubject = 8,
  kColFlag = 9,
  kColAttachments = 10,
  kColThread = 11,
  kColMessageID = 12,
  kColSysID = 13,
  kColIconTitle = 14,
  kColInFolder = 15,
  kColExpiry = 16,
  kColOptions = 17,
  kColEndTime = 18,
};

// A list's items as a folder summary counts them.
struct ListStatistics {
  int32_t total = 0;
  int32_t folderLike = 0;  // IsContainerLikeType kinds
  int32_t deleted = 0;     // A 0x10
  int32_t events = 0;      // calendar lists: entries that are neither to-dos nor folder-like
  int32_t tasks = 0;       // calendar lists: to-dos (field 1011 non-zero)
};

class CMessageListSource : public CListDataSource {
 public:
  static constexpr int32_t kColumns = 32;

  // `capacity` is the field capacity of the records (160 or 400); `schema` belongs to the
  // message list and outlives the source (may be null).
  CMessageListSource(int32_t capacity, const CSchema* schema);

  int32_t capacity() const { return capacity_; }
  KLSeconds currentTime() const { return currentTime_; }
  void SetCurrentTime(KLSeconds t) { currentTime_ = t; }

  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // 7123 for an unused row, and for a field column whose field is missing or of a kind (or
  // wanted kind) the source does not know ("GetCellData col kind <%ld> undefined\n").
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  // Name (7) and Subject (8) with a text cell: the row's field 8010 or 9 becomes the text;
  // -1 ("error on SetMLStr\n") when it does not fit; 7123 for a column outside the 32 or an
  // unused row; -1 otherwise.
  int32_t SetCellData(int32_t row, int32_t column, CellValue* cell) override;
  int32_t CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t mode) override;

  // Stores an item in its row (the item's index). Returns SetSlot's result.
  KLErr StoreItem(const MLItem& item);
  // The row's record; null when unused. Valid until the next store beyond the end.
  const MLItem* ItemAt(int32_t row);
  void CountItems(MLItemCounts* counts, bool checkToDo);
  int32_t CountUnread();
  // Counts every used row; events and tasks only when `calendar` is set.
  void GetStatistics(ListStatistics* stats, bool calendar);
  bool IsRowUnchanged(int32_t row, const MLItem* item);
  // Sets clientFlags bit 4 of every used row to whether an occurrence is in progress at t;
  // true when any row changed.
  bool MarkInProgress(KLSeconds t);
  static KLSeconds FillCalendarRec(const MLItem* item, CalendarRec* rec) { return ::FillCalendarRec(item, rec); }

 private:
  // A field column (any column id the built-in table does not know).
  KLErr FieldCell(const MLItem* item, int32_t column, CellValue* cell);
  int32_t CompareSchemaColumn(int32_t rowA, int32_t rowB, const MLItem* a, const MLItem* b, int32_t column,
                              int32_t mode);

  int32_t capacity_;
  const CSchema* schema_;
  KLSeconds currentTime_ = 0;
};
