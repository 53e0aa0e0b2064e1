// CFontTable: font numbers (0 the system font, 1 the application font, installed families
// 3, 4, 5 ... in enumeration order) and the Windows faces they stand for. One global table
// serves the drawing port; stream readers keep tables of their own that map a stream's
// font numbers (second numbers) to the program's (first numbers).
#pragma once

#include <cstdint>

#include "runtime/klobject.h"

struct FontEntry {
  unsigned char name[32];  // length byte and at most 31 characters
  int32_t first;
  int32_t second;
  uint8_t pitchAndFamily;
  uint8_t charSet;
};

// callback(entry, first, second, charSet, reference): 1 stops the walk.
typedef int32_t (*FontEntryCallback)(const FontEntry* entry, int32_t first, int32_t second, int32_t charSet,
                                     void* reference);

class CFontTable : public CKLObject {
 public:
  static constexpr int32_t kInitialCapacity = 75;
  static constexpr int32_t kGrowStep = 25;
  // The side argument: 1 the program's numbers, any other value the foreign ones.
  static constexpr int32_t kSideFirst = 1;

  CFontTable();
  ~CFontTable() override;
  CFontTable(const CFontTable&) = delete;
  CFontTable& operator=(const CFontTable&) = delete;

  // Builds the global numbering from the two default faces (string lists 606 and 607,
  // item 2) and the installed families. 1, or 0 (entries freed) without an entries block
  // or when the enumeration fails.
  int32_t Build();
  // The same with the default face names given.
  int32_t Build(const char* systemFace, const char* applicationFace);
  // Adds every installed family not already present as entry 0 or 1. 1, or 0 when the
  // block cannot grow (the entries so far stay).
  virtual int32_t EnumSystemFonts();
  void Sort();

  int32_t FindByNumber(int32_t side, int32_t number) const;
  int32_t FindByName(const char* name) const;
  int32_t GetFontNumByName(int32_t side, const char* name) const;
  int32_t GetCharsetByNum(int32_t side, int32_t number) const;
  // 1 with the name (zero-terminated, 32 bytes) and the optional bytes, or 0.
  int32_t GetFontByNum(int32_t side, int32_t number, char* name, uint8_t* pitchAndFamily, uint8_t* charSet) const;
  int32_t GetFirstNumber(int32_t second) const;
  // 1, or 0 when the table cannot grow.
  int32_t SetFont(const char* name, int32_t second, int32_t first, int32_t charSet, int32_t pitchAndFamily);
  void ForEach(FontEntryCallback callback, void* reference) const;
  // 1, or 0 (unchanged) when memory runs out; n 0 grows by 25.
  int32_t Grow(int32_t n);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  const FontEntry* Entry(int32_t index) const { return entries_ + index; }

  // Steps of the family enumeration: count one family; add one family (skipped when it
  // is entry 0's or 1's face or the block is full).
  void CountFamily() { ++enumCounter_; }
  void AddFamily(const char* face, uint8_t pitchAndFamily, uint8_t charSet);

 private:
  void AddDefault(const char* face, int32_t number, uint8_t charSet);

  FontEntry* entries_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t enumCounter_ = 0;
};

// The global table: built on first use, null until then.
CFontTable* PortFontTable();
// Builds the global table (once) from the given default faces or, with nulls, from the
// string lists. The table.
CFontTable* PortInitFontTable(const char* systemFace = nullptr, const char* applicationFace = nullptr);
// Destroys the global table (exit and tests).
void PortDisposeFontTable();
