// The four conduits: what sets each apart (its display name, its folder on the server, its
// record buffer and the items it makes), and the handheld database each synchronises.
#pragma once

#include <cstdint>

enum class ConduitKind : int32_t { kAddress = 0, kDatebook = 1, kToDo = 2, kMemo = 3 };

struct ConduitConstants {
  ConduitKind kind;
  const char* displayName;      // ConduitDisplayName
  int16_t folderKind;           // the user's folder of that kind on the server
  uint16_t recordBufferSize;    // the handheld record buffer
  int16_t taskFlag;             // 1: the folder's rows with field 1011 set are this conduit's
  uint16_t syncField;           // the folder's field that keeps the last-sync time (index -1)
  // A new server item: object type, class, form, kind.
  uint8_t newObjectType;
  int16_t newClass;
  int16_t newForm;
  int16_t newKind;
  // The handheld application's database: name, creator and type (four-character codes).
  const char* databaseName;
  uint32_t creator;
  uint32_t type;
};

const ConduitConstants& ConstantsOf(ConduitKind kind);
// The constants of the conduit whose library file name (without folder, "libaddresssync.so"
// or "addresssync") names it; null for another name.
const ConduitConstants* ConstantsByLibraryName(const char* name);
