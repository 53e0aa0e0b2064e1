// Test support: tagged item records (object-data record code 44) built byte by byte as a
// server sends them, and dates for calendar cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/lists/mlitem.h"
#include "client/lists/mlitem_format.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/kldate.h"

namespace lists_test {

// Builds the bytes of a tagged item record for tests. The field methods append to one buffer in
// call order and return the builder, so calls can be chained; Field writes the common header and
// the typed methods only shape the data. Build puts the record header and the info field in front
// of that buffer, and MakeItem passes the result to MakeMLItemFromFormData to get an MLItem.
class ItemRecord {
 public:
  // The stored length covers the kind word as well as the data, hence the 2 added: a Long has 4
  // data bytes, a length of 6 and takes 10 bytes in all.
  ItemRecord& Field(uint16_t id, uint16_t kind, const std::vector<uint8_t>& data) {
    KLByteWriter w(&fields_);
    (void)w.U16(id);
    (void)w.U16(static_cast<uint16_t>(data.size() + 2));
    (void)w.U16(kind);
    (void)w.Bytes(data.data(), data.size());
    return *this;
  }
  // The text follows a single length byte, so s can be at most 255 bytes long.
  ItemRecord& Str(uint16_t id, const std::string& s) {
    std::vector<uint8_t> d{static_cast<uint8_t>(s.size())};
    d.insert(d.end(), s.begin(), s.end());
    return Field(id, mlformat::kKindPString, d);
  }
  ItemRecord& Text(uint16_t id, const std::string& s) {
    return Field(id, mlformat::kKindText, std::vector<uint8_t>(s.begin(), s.end()));
  }
  ItemRecord& Long(uint16_t id, uint32_t v) {
    std::vector<uint8_t> d;
    KLByteWriter(&d).U32(v);
    return Field(id, mlformat::kKindLong, d);
  }
  ItemRecord& Short(uint16_t id, int16_t v, uint16_t kind = mlformat::kKindShort7) {
    std::vector<uint8_t> d;
    KLByteWriter(&d).I16(v);
    return Field(id, kind, d);
  }
  ItemRecord& Pair(uint16_t id, uint32_t a, uint32_t b) {
    std::vector<uint8_t> d;
    KLByteWriter w(&d);
    (void)w.U32(a);
    (void)w.U32(b);
    return Field(id, mlformat::kKindLong, d);
  }
  // Raw bytes appended to the field area (for damaged lists).
  ItemRecord& Raw(const std::vector<uint8_t>& bytes) {
    fields_.insert(fields_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ItemRecord& Info(const MLItemInfo& info) {
    info_ = info;
    return *this;
  }

  const std::vector<uint8_t>& fields() const { return fields_; }

  // The whole record; `areaLength` < 0 means the true length of the field area.
  std::vector<uint8_t> Build(int16_t index, int16_t containerRef = 7, int areaLength = -1) const {
    std::vector<uint8_t> out;
    KLByteWriter w(&out);
    (void)w.I16(containerRef);
    (void)w.U16(44);
    (void)w.I16(index);
    (void)w.U16(0);
    // Counts the info field and the appended bytes, but not the record header. A caller can pass
    // another areaLength to make the stored length disagree with the data; the bytes written after
    // it stay the same.
    const size_t area = mlformat::kInfoFieldTotal + fields_.size();
    (void)w.U16(static_cast<uint16_t>(areaLength < 0 ? area : static_cast<size_t>(areaLength)));
    (void)w.U16(mlformat::kInfoFieldId);
    (void)w.U16(mlformat::kInfoFieldLength);
    (void)w.U16(0);
    (void)w.U8(info_.kind);
    (void)w.I8(info_.subtype);
    (void)w.U32(info_.date);
    (void)w.U8(info_.flagsA);
    (void)w.U8(info_.flagsB);
    (void)w.I16(info_.posV);
    (void)w.I16(info_.posH);
    (void)w.I16(info_.iconId);
    (void)w.I16(info_.sizeWord);
    (void)w.Bytes(fields_.data(), fields_.size());
    return out;
  }

 private:
  MLItemInfo info_{};
  std::vector<uint8_t> fields_;
};

// A tagged item built from a record (capacity 400, no conversion).
inline MLItem MakeItem(const ItemRecord& r, int16_t index, int capacity = kMLItemCapacity) {
  MLItem item;
  InitMLItem(&item);
  const std::vector<uint8_t> bytes = r.Build(index);
  (void)MakeMLItemFromFormData(&item, bytes.data(), bytes.size(), kCodePageMacRoman, capacity, true, false);
  return item;
}

// The result of the conversion is ignored and s starts at 0, so callers have to pass real dates.
inline KLSeconds At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), static_cast<int16_t>(minute), static_cast<int16_t>(second), 0};
  KLSeconds s = 0;
  (void)KLDateToSeconds(&d, &s);
  return s;
}

}  // namespace lists_test
