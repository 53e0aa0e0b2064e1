/*
 * Looks up a conduit's fixed settings by enum value or by library file name, both in one table
 * whose row order must match the enum's values and the list of library names.
 */
#include "conduits/conduitkinds.h"

#include <cstring>
#include <string>

namespace {

// The first character goes into the top byte: "addr" gives 0x61646472.
constexpr uint32_t FourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

const ConduitConstants kConduits[] = {
    {ConduitKind::kAddress, "AddressBook to Velloridge", 7, 9000, 0, 8020, 17, 105, 23023, 7, "AddressDB",
     FourCC("addr"), FourCC("DATA")},
    {ConduitKind::kDatebook, "Date Book to Velloridge", 21, 4480, 0, 8020, 12, 161, 23034, 21, "DatebookDB",
     FourCC("date"), FourCC("DATA")},
    {ConduitKind::kToDo, "ToDoList to Velloridge", 21, 4480, 1, 8021, 12, 163, 23035, 21, "ToDoDB", FourCC("todo"),
     FourCC("DATA")},
    {ConduitKind::kMemo, "MemoPad to Velloridge", 26, 4480, 0, 8020, 22, 0, 7004, 26, "MemoDB", FourCC("memo"),
     FourCC("DATA")},
};

constexpr const char* kLibraryNames[] = {"addresssync", "datebooksync", "todosync", "memosync"};

}  // namespace

// The enum value is the row index, so kind must be one of the four enumerators.
const ConduitConstants& ConstantsOf(ConduitKind kind) { return kConduits[static_cast<int32_t>(kind)]; }

const ConduitConstants* ConstantsByLibraryName(const char* name) {
  if (name == nullptr) return nullptr;
  std::string base = name;
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  if (base.rfind("lib", 0) == 0) base.erase(0, 3);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.erase(dot);
  for (int32_t i = 0; i < 4; ++i)
    if (base == kLibraryNames[i]) return &kConduits[i];
  return nullptr;
}
