// Transfer objects: whatever the program copies or drags is first made into an object
// that can give each of its items as any data type it supports. The clipboard and drag
// and drop carry these objects; the windows that make them supply the classes.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klobject.h"

// GetData results besides 0.
inline constexpr int32_t kTransferNoMemory = 6001;   // no data, or no memory
inline constexpr int32_t kTransferWrongType = 6004;  // the item cannot be had as that type
inline constexpr int32_t kTransferNoItem = 6005;     // no such item

// The 20-byte item record: bounds relative to the grab point, and the item's data type.
struct TransferItemInfo {
  int32_t left, top, right, bottom;
  int32_t dataType;
};

class CTransferData : public CKLObject {
 public:
  // Item `index` as data type `type` into *out (replacing what it held); with out null
  // only whether it could. 0, 6004, 6005 or 6001.
  virtual int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) = 0;
  virtual int32_t GetCount() { return 1; }
  virtual int32_t HasItem(int32_t /*index*/) { return 1; }
  // Index 0: a zeroed record and 0; any other 6005.
  virtual int32_t GetItemInfo(int32_t index, TransferItemInfo* out);
  // Data part 0 is GetItemInfo; any other part 6005.
  virtual int32_t GetItemBounds(int32_t index, int32_t part, TransferItemInfo* out);
};

// One item of one data type, held and owned: what the clipboard answers for a type.
class CClipData : public CTransferData {
 public:
  CClipData(std::vector<uint8_t>* data, int32_t type);  // takes over *data
  // Item 0 in its own type only: 6005 another index, 6004 another type, 6001 no data.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  // Index 0: the held type with an empty image rectangle; any other 6005.
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;
  int32_t Type() const { return type_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int32_t type_;
};
