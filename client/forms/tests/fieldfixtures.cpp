/*
 * Describes the month picker form and a set of small icons in code and turns them into the text of
 * a resource manifest. PickerForm lays out boxes by pixel arithmetic, while FieldIcon picks a
 * drawing by id and has Art or Swatch pack it as a colour icon. FieldResourcesManifest joins fixed
 * text entries with both, serialised through WriteVersion3 and Hex. No state is kept between
 * calls, so the same functions can write the manifest and supply the bytes that the loaded
 * resources are compared with.
 */
#include "client/forms/tests/fieldfixtures.h"

#include <cstdio>

#include "client/forms/datefields.h"
#include "client/forms/pickerpage.h"
#include "client/graphics/tests/image_fixtures.h"

namespace formtest {

namespace {

constexpr uint32_t kOn = 0x800;
constexpr uint32_t kReadOnly = 0x80;
constexpr uint32_t kCentred = 0x800000;
constexpr uint32_t kEntry = 0x8000;
constexpr uint32_t kInactive = 0x100;
// The whole picker layout derives from this cell size: changing it moves the grid, the form's
// width and the bottom row, while the bottom row's inner edges (70, 74, 110, 114) stay fixed.
constexpr int16_t kCellW = 22, kCellH = 16;

FixtureBox Button(int16_t id, PropRect r, const std::string& caption, int32_t command, uint32_t attrs = kOn) {
  return Box(35, id, r, attrs).Text(9, caption).Long(14, command);
}

// Pixel art: '#' ink, '+' grey, '.' transparent.
std::vector<uint8_t> Art(int16_t w, int16_t h, const std::vector<std::string>& rows) {
  // There is no bounds check on the drawing: rows must hold at least h strings of at least w
  // characters each.
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h), 0), mask(static_cast<size_t>(w * h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      const size_t i = static_cast<size_t>(y * w + x);
      pixels[i] = c == '#' ? 1 : (c == '+' ? 2 : 0);
      // Only '.' is masked out. A character other than the three known ones would come out as an
      // opaque pixel of index 0, the white entry.
      mask[i] = c == '.' ? 0 : 1;
    }
  }
  return imgfix::Cicn(w, h, 8, {0, 1, 2}, {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}, pixels, mask);
}

// Takes the rows by value, so the shared constant drawings stay as they are and the caller gets a
// changed copy.
std::vector<std::string> Recolour(std::vector<std::string> rows, char from, char to) {
  for (std::string& r : rows) {
    for (char& c : r) {
      if (c == from) c = to;
    }
  }
  return rows;
}

const std::vector<std::string> kArrow = {
    ".........", ".........", "#########", ".#######.", "..#####..", "...###...", "....#....", ".........", ".........",
};

// Rows 0-6 hold the upper arrow and rows 8-14 the lower one, with row 7 blank between them.
// FieldIcon relies on this split to grey one arrow alone.
const std::vector<std::string> kStepper = {
    "...........", ".....#.....", "....###....", "...#####...", "..#######..", ".#########.", "...........",
    "...........", "...........", ".#########.", "..#######..", "...#####...", "....###....", ".....#.....",
    "...........",
};

std::vector<uint8_t> Swatch(int32_t seed) {
  std::vector<uint8_t> pixels(32 * 32), mask(32 * 32, 1);
  for (int y = 0; y < 32; ++y) {
    // Checks of 8 x 8 pixels. The seed flips the two colours: the top left check is index 2 (blue)
    // for seed 0 and index 1 (red) for seed 1, so the two icons differ in every pixel.
    for (int x = 0; x < 32; ++x) pixels[static_cast<size_t>(y * 32 + x)] = ((x / 8 + y / 8 + seed) % 2) ? 1 : 2;
  }
  return imgfix::Cicn(32, 32, 8, {0, 1, 2}, {{255, 255, 255}, {200, 30, 30}, {30, 30, 200}}, pixels, mask);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // One quoted line per 32 bytes, the last one shorter: 70 bytes give lines of 32, 32 and 6. Empty
  // input gives no line at all.
  for (size_t i = 0; i < bytes.size(); i += 32) {
    out += "  \"";
    for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", bytes[j]);
      out += b;
    }
    out += "\"\n";
  }
  return out;
}

}  // namespace

FixtureForm PickerForm(bool withTime) {
  FixtureForm f;
  // With 22 x 16 cells the width is 7 x 22 + 4 = 158, a margin of 2 on each side, and bottom is 40
  // + 6 x 16 + 4 = 140.
  const int16_t width = 7 * kCellW + 4;
  const int16_t cellsTop = 40;
  const int16_t bottom = cellsTop + 6 * kCellH + 4;
  f.bounds = PropRect{0, 0, width, static_cast<int16_t>(bottom + 24)};
  f.Add(Button(0, PropRect{2, 2, 24, 20}, "<", kCmdPickerPrevMonth));
  f.Add(Box(17, kPickerTitleBox, PropRect{26, 2, width - 26, 20}, kReadOnly | kCentred | 0x1).Text(9, "Month"));
  f.Add(Button(0, PropRect{width - 24, 2, width - 2, 20}, ">", kCmdPickerNextMonth));
  static const char* kDays[] = {"S", "M", "T", "W", "T", "F", "S"};
  for (int16_t d = 0; d < 7; ++d) {
    const int16_t left = static_cast<int16_t>(2 + d * kCellW);
    f.Add(Box(17, 0, PropRect{left, 22, static_cast<int16_t>(left + kCellW), 38}, kReadOnly | kCentred).Text(9, kDays[d]));
  }
  // Cells run row by row, seven to a row, with ids in the same order. Cell 9 is column 2 of row 1,
  // so its left is 2 + 2 x 22 = 46 and its top 40 + 16 = 56. The bottom row leaves room for six
  // rows of cells.
  for (int16_t i = 0; i < kPickerCells; ++i) {
    const int16_t left = static_cast<int16_t>(2 + (i % 7) * kCellW);
    const int16_t top = static_cast<int16_t>(cellsTop + (i / 7) * kCellH);
    f.Add(Box(91, static_cast<int16_t>(kPickerFirstCell + i),
              PropRect{left, top, static_cast<int16_t>(left + kCellW), static_cast<int16_t>(top + kCellH)},
              kReadOnly | kCentred));
  }
  const int16_t row = bottom;
  // This box is the only difference between the two templates. Without it the space at the left
  // stays empty and the buttons keep their places.
  if (withTime) f.Add(Box(17, kPickerTimeBox, PropRect{2, row, 70, static_cast<int16_t>(row + 20)}, kOn | kEntry));
  f.Add(Button(kPickerNoDateBox, PropRect{74, row, 110, static_cast<int16_t>(row + 20)}, "None", kCmdPickerNoDate,
               kOn | kInactive));
  f.Add(Button(0, PropRect{114, row, static_cast<int16_t>(width - 2), static_cast<int16_t>(row + 20)}, "OK",
               kCmdPickerChoose));
  return f;
}

std::vector<uint8_t> FieldIcon(int32_t id) {
  switch (id) {
    case 135: return Art(9, 9, kArrow);
    case 136: return Art(9, 9, Recolour(kArrow, '#', '+'));
    case 9160: return Art(11, 15, kStepper);
    case 9161: {
      std::vector<std::string> rows = kStepper;
      // Recolour works on a list of rows, so a single row goes in as a list of one and comes back
      // out with [0].
      for (int y = 0; y < 7; ++y) rows[static_cast<size_t>(y)] = Recolour({rows[static_cast<size_t>(y)]}, '#', '+')[0];
      return Art(11, 15, rows);
    }
    case 9162: {
      std::vector<std::string> rows = kStepper;
      for (int y = 8; y < 15; ++y) rows[static_cast<size_t>(y)] = Recolour({rows[static_cast<size_t>(y)]}, '#', '+')[0];
      return Art(11, 15, rows);
    }
    case 2000: return Swatch(0);
    case 2001: return Swatch(1);
    // An unknown id gives no bytes rather than an error.
    default: return {};
  }
}

std::string FieldResourcesManifest() {
  std::string m =
      "# The field classes' own resources: texts, the month picker's templates and the icons of\n"
      "# arrows and steppers. Written by the forms tests (fieldresources_test.cpp) from their\n"
      "# description; a test checks that this file still matches it.\n"
      "list 445 1 \"Browse\"\n"
      "list 149 1 \"Picture\"\n"
      "list 1710 2 \"Font Size\"\n"
      "list 1710 3 \"Color\"\n"
      "string 2385 \" : Image\"\n";
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // List entries count from 1, so "Jan" is entry 1 and "Dec" entry 12.
  for (int i = 0; i < 12; ++i) m += "list 603 " + std::to_string(i + 1) + " \"" + kMonths[i] + "\"\n";
  // The picker's alert for a date or time it cannot take.
  m += "list 620 1 \"Date\"\n"
       "list 620 2 \"That is not a date and time the calendar can take. Type a time such as 9:30 AM.\"\n"
       "list 620 3 \"OK\"\n";
  m += "\nresource 'QVft' 152 hex\n" + Hex(WriteVersion3(PickerForm(false)));
  m += "\nresource 'QVft' 400 hex\n" + Hex(WriteVersion3(PickerForm(true)));
  // The test icons 2000 and 2001 are left out here; the test writes them to a manifest of their
  // own.
  for (int32_t id : {135, 136, 9160, 9161, 9162}) m += "\nresource 'cicn' " + std::to_string(id) + " hex\n" + Hex(FieldIcon(id));
  return m;
}

}  // namespace formtest
