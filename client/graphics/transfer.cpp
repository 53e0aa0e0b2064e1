/*
 * Answers for a transfer object's single item; every refusal returns before *out is written,
 * leaving the caller's buffer or record as it was.
 */
#include "client/graphics/transfer.h"

int32_t CTransferData::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  if (out != nullptr) *out = TransferItemInfo{0, 0, 0, 0, 0};
  return 0;
}

int32_t CTransferData::GetItemBounds(int32_t index, int32_t part, TransferItemInfo* out) {
  if (part != 0) return kTransferNoItem;
  // The call is virtual, so a CClipData reports its held type here, not 0.
  return GetItemInfo(index, out);
}

CClipData::CClipData(std::vector<uint8_t>* data, int32_t type) : type_(type) {
  // The swap copies no bytes and empties the caller's vector.
  if (data != nullptr) data_.swap(*data);
}

int32_t CClipData::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (type != type_) return kTransferWrongType;
  // Tested after the type, so an empty object asked for another type gives 6004, not 6001.
  if (data_.empty()) return kTransferNoMemory;
  if (out != nullptr) *out = data_;
  return 0;
}

int32_t CClipData::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  if (out != nullptr) *out = TransferItemInfo{0, 0, 0, 0, type_};
  return 0;
}
