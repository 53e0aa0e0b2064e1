// Choice lists: the text behind every field that offers named choices, entries separated
// by ';', each a label or a label, '=' and a value ("Low;Medium;High=10;Top"). An entry
// without a value takes the one before it plus 1 (the first 0); an entry labelled "-" is a
// separator that takes a value but is never shown or chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The label of a separator entry.
inline constexpr unsigned char kChoiceSeparatorLabel[] = {1, '-'};
// Characters an entry is read with at most; a longer one is cut there (see NextChoiceEntry).
inline constexpr int kChoiceEntryMax = 255;

// Reads the entry at *cursor (not past end) and moves the cursor past it and its ';'.
// label (a KLStr255) gets every character before the first '=' of the entry; *value comes
// in as the value of the entry before (-1 before the first) and leaves as this entry's:
// the number after '=' (digits accumulated, spaces skipped, a '-' anywhere makes it
// negative, the first other character ends it; a number past 32 bits stops at
// 2147483647 or -2147483648), else the value before plus 1. An entry longer than 255
// characters is answered after its 255th character with an empty label and the value
// before plus 1; the walk goes on with its remaining characters. Answers 1 when an entry
// was read; an entry closed by the end of the text only when its label is not empty.
int NextChoiceEntry(const unsigned char** cursor, const unsigned char* end, unsigned char* label, int32_t* value);

// The value of the n-th entry (from 0) whose label is not `separator` (a KLStr255; null
// counts every entry). 1 with *value; 0 when the text ends first.
int ChoiceValueAt(int32_t n, const void* text, uint32_t length, int32_t* value,
                  const unsigned char* separator = kChoiceSeparatorLabel);
// The label and the position (every entry counts) of the first entry whose value is
// `value`. 1 when found; 0 (outputs untouched) when the text ends first. Either output
// may be null.
int FindChoiceByValue(int32_t value, const void* text, uint32_t length, unsigned char* label, int32_t* position);
// The position and value of the first entry whose label equals `label` (a KLStr255)
// without regard to case. 1 when found; 0 when the text ends first. Outputs may be null.
int FindChoiceByLabel(const void* text, uint32_t length, const unsigned char* label, int32_t* position,
                      int32_t* value = nullptr);
// The number of entries that are not separators.
int32_t CountChoices(const void* text, uint32_t length);

// The text of a choice list a server sends as a field's typed data: a pop-up list text, that
// is a 16-bit count word (either byte order), the text, and zeros filling the field. A list
// as templates and the program keep it holds no zero byte and comes back whole.
std::string_view ChoiceListText(const void* bytes, size_t length);

// Appends one entry "name (id)=id;" to a choice list. The name is somebody's text (a
// template's name): each ';' in it becomes ',' and each '=' becomes '-', so that it stays
// one label, and it is cut so that the entry keeps within 255 characters.
void AppendNamedIdChoice(std::string* list, std::string_view name, int32_t id);
