/*
 * Keeps numbers and byte blocks in a singly linked list, with field id and index packed into one
 * key. The setters share one find-or-add step, so a key has at most one node and setting it again
 * replaces its value. A node's bytes pointer tells the two kinds apart, and a getter treats the
 * wrong kind like a missing key. The list owns the blocks: a pointer from GetBytes is good until
 * that key is set again or the list is cleared.
 */
#include "conduits/fieldvalues.h"

#include <algorithm>
#include <cstring>
#include <new>

void FieldValueList::Clear() {
  while (Node* n = first_) {
    first_ = n->next;
    delete[] n->bytes;
    delete n;
  }
}

FieldValueList::Node* FieldValueList::Find(uint32_t key) const {
  for (Node* n = first_; n != nullptr; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

FieldValueList::Node* FieldValueList::FindOrAdd(uint32_t key) {
  if (Node* n = Find(key)) return n;
  // A new node counts as the number 0 until the setter fills it; when memory runs out the list is
  // unchanged.
  Node* n = new (std::nothrow) Node{first_, key, 0, nullptr};
  if (n != nullptr) first_ = n;
  return n;
}

int32_t FieldValueList::SetLong(uint16_t field, uint16_t index, int32_t number) {
  Node* n = FindOrAdd(Key(field, index));
  if (n == nullptr) return 0;
  delete[] n->bytes;
  n->bytes = nullptr;
  n->value = static_cast<uint32_t>(number);
  return 1;
}

int32_t FieldValueList::SetBytes(uint16_t field, uint16_t index, const void* data, uint32_t count) {
  Node* n = FindOrAdd(Key(field, index));
  if (n == nullptr) return 0;
  // The old block is freed before the new one is copied, so data must not point into this key's
  // own bytes.
  delete[] n->bytes;
  n->bytes = nullptr;
  n->value = 0;
  // A value of no bytes still holds bytes (an empty text), not a number.
  uint8_t* block = new (std::nothrow) uint8_t[count == 0 ? 1 : count];
  if (block == nullptr) return 0;
  if (count != 0) std::memcpy(block, data, count);
  n->bytes = block;
  n->value = count;
  return 1;
}

int32_t FieldValueList::GetLong(uint16_t field, uint16_t index) const {
  const Node* n = Find(Key(field, index));
  return n == nullptr || n->bytes != nullptr ? 0 : static_cast<int32_t>(n->value);
}

const uint8_t* FieldValueList::GetBytes(uint16_t field, uint16_t index, uint32_t* count) const {
  const Node* n = Find(Key(field, index));
  if (n == nullptr || n->bytes == nullptr) {
    *count = 0;
    return nullptr;
  }
  *count = n->value;
  return n->bytes;
}

uint8_t* FieldValueList::CopyBytes(uint16_t field, uint16_t index, uint8_t* buffer, uint32_t* count) const {
  uint32_t stored = 0;
  const uint8_t* bytes = GetBytes(field, index, &stored);
  if (bytes == nullptr) {
    *count = 0;
    return nullptr;
  }
  *count = std::min(*count, stored);
  if (*count != 0) std::memcpy(buffer, bytes, *count);
  return buffer;
}

uint32_t FieldValueList::CopyCString(uint16_t field, uint16_t index, char* buffer, uint32_t size) const {
  if (size == 0) return 0;
  uint32_t n = size - 1;
  // n goes in as the room and comes back as the bytes copied: with size 4 and 10 stored bytes, 3
  // are copied and buffer[3] gets the zero.
  if (CopyBytes(field, index, reinterpret_cast<uint8_t*>(buffer), &n) == nullptr) n = 0;
  buffer[n] = 0;
  return n;
}

uint32_t FieldValueList::Length(uint16_t field, uint16_t index) const {
  const Node* n = Find(Key(field, index));
  return n == nullptr || n->bytes == nullptr ? 0 : n->value;
}
