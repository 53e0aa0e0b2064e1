// DataTypeTable: the client's 28 data types (0-27) by which the clipboard, drag and drop,
// attachments and document objects name the kind of data they carry, each with its
// four-character code and a display name (string list 621).
#pragma once

#include <cstdint>

#include "runtime/klrestypes.h"

inline constexpr int32_t kDataTypeTableSize = 28;

enum : int32_t {
  dtNull = 0,
  dtCFile = 1,
  dtGenericFileInfo = 2,
  dtCreateCFile = 3,
  dtQVObject = 4,
  dtText = 5,
  dtPCText = 6,
  dtMacPICT = 7,
  dtMacCICN = 8,
  dtMacSnd = 9,
  dtMSWDIB = 10,
  dtMSWWAV = 11,
  dtRTF = 12,
  dtKLStyledText = 13,
  dtMacStylText = 14,
  dtURL = 15,
  dtQVPoint = 16,
  dtQVFields = 17,
  dtQVForms = 18,
  dtURLName = 19,
  dtFileContents = 20,
  dtQVBlobData = 21,
  dtQVToolBarPlace = 22,
  dtQVGif = 23,
  dtPNG = 24,
  dtQVSpare2 = 25,
  dtQVSpare3 = 26,
  dtQVSpare4 = 27,
};

// 1 and the code for types 0-27; 0 for any other.
int32_t DataTypeToOSType(int32_t type, KLOSType* out);
// 1 and the first type with that code; 0 when none has it.
int32_t OSTypeToDataType(KLOSType code, int32_t* out);
// The display name (item type of list 621) as a length-prefixed string of at most maximum
// bytes; 0 (empty) for type 0, types above 27 and a missing item.
int32_t GetDataTypeName(int32_t type, unsigned char* out, int32_t maximum);
// The image types an image can be converted between: 7, 10, 23, 24.
bool IsImageType(int32_t type);
