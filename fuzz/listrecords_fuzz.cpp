// Feeds arbitrary bytes as the records of the special list windows: a system monitor port,
// an administered directory entry (stored twice: the second replaces the first), a
// directory entry and a history entry, each in the server's code page or in 10000. Every
// string a row keeps stays within its slot: every cell of every row reads back within the
// buffer it is given, and a record reads back the same through the row's own accessors.
#include <cstdint>
#include <cstdlib>

#include "client/listwin/diradmin.h"
#include "client/listwin/directorylist.h"
#include "client/listwin/historywin.h"
#include "client/listwin/sysmon.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int32_t kCellMax = 256;

void ReadEveryCell(CListDataSource* source) {
  const int32_t rows = source->GetRowCount(), columns = source->GetColumnCount();
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns + 1; ++column) {
      char text[kCellMax + 1] = {};
      CellValue cell{kCellText, kCellMax, 0, text};
      if (source->GetCellData(row, column, &cell) == kNoErr && cell.kind == kCellText)
        Check(cell.length >= 0 && cell.length <= kCellMax);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t codePage = (data[1] & 1) ? 1252 : 10000;
  const uint8_t* record = data + 2;
  const size_t length = size - 2;
  const int32_t row = length > 0 ? record[0] % 40 : 0;
  switch (data[0] % 4) {
    case 0: {
      SysMonData monitor;
      if (monitor.StorePort(row, record, length, codePage) == kNoErr) {
        unsigned char name[256] = {};
        Check(monitor.RowString(row, kSysMonName, name));
      }
      ReadEveryCell(&monitor);
      break;
    }
    case 1: {
      DirAdminData admin;
      bool replaced = false;
      const int32_t first = admin.StoreEntry(record, length, codePage, &replaced);
      const int32_t second = admin.StoreEntry(record, length, codePage, &replaced);
      if (first >= 0) Check(second == first && replaced);
      ReadEveryCell(&admin);
      break;
    }
    case 2: {
      DLData directory;
      const uint8_t flags[4] = {};
      if (directory.AddEntry(record, length, flags, row, codePage) == kNoErr) {
        unsigned char name[256] = {};
        int32_t kind = 0;
        Check(directory.EntryName(row, name, &kind));
        Check(name[0] <= 31);
      }
      ReadEveryCell(&directory);
      break;
    }
    default: {
      CHistorySource history;
      if (history.AddEntry(row, record, length, codePage) == kNoErr) {
        unsigned char who[256] = {};
        Check(history.Who(row, who));
        Check(who[0] <= 23);
      }
      ReadEveryCell(&history);
      break;
    }
  }
  return 0;
}
