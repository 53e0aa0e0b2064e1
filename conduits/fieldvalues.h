// The values of one server item while a conduit turns it into a handheld record: each value
// a 32-bit number or a block of bytes, under a form field id and an index (the position in a
// repeated field or a list). The item (conduititem.h) fills the list from the item's data;
// the translators read it.
#pragma once

#include <cstdint>

class FieldValueList {
 public:
  FieldValueList() = default;
  ~FieldValueList() { Clear(); }
  FieldValueList(const FieldValueList&) = delete;
  FieldValueList& operator=(const FieldValueList&) = delete;

  // Empties the list without freeing (a list never used). Clear frees every value.
  void Init() { first_ = nullptr; }
  void Clear();

  // Create the value when the key is missing. 1, or 0 when memory runs out (SetBytes then
  // leaves the value holding no bytes).
  int32_t SetLong(uint16_t field, uint16_t index, int32_t number);
  int32_t SetBytes(uint16_t field, uint16_t index, const void* data, uint32_t count);

  // 0 when the key is missing or holds bytes.
  int32_t GetLong(uint16_t field, uint16_t index) const;
  // Whether the key is there (number or bytes).
  bool Has(uint16_t field, uint16_t index) const { return Find(Key(field, index)) != nullptr; }
  // The list's own bytes (not copied), *count their number; null and 0 when the key is missing
  // or holds a number.
  const uint8_t* GetBytes(uint16_t field, uint16_t index, uint32_t* count) const;
  // Copies at most *count bytes (clipped to the stored count, which comes back in *count);
  // null and 0 when there are no bytes. Returns `buffer` otherwise.
  uint8_t* CopyBytes(uint16_t field, uint16_t index, uint8_t* buffer, uint32_t* count) const;
  // Copies at most size - 1 bytes and a zero byte (nothing but the zero when there are no
  // bytes). Nothing is written when size is 0. Returns the bytes copied before the zero.
  uint32_t CopyCString(uint16_t field, uint16_t index, char* buffer, uint32_t size) const;
  // The stored byte count; 0 for a number or a missing key.
  uint32_t Length(uint16_t field, uint16_t index) const;

 private:
  struct Node {
    Node* next;
    uint32_t key;     // field id in the upper half, index in the lower
    uint32_t value;   // the number, or the byte count
    uint8_t* bytes;   // null for a number
  };
  static uint32_t Key(uint16_t field, uint16_t index) { return (uint32_t{field} << 16) | index; }
  Node* Find(uint32_t key) const;
  Node* FindOrAdd(uint32_t key);

  Node* first_ = nullptr;  // the newest key first
};
