// Form template fixtures: a form described as a tree of boxes, written as a version-3
// property-list stream (through CPropStream) or as a version-2 element list, so that tests
// build forms from templates the way the program does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/objects/propertyroot.h"

namespace formtest {

// One property of a box as the stream carries it.
struct FixtureProperty {
  int32_t id;
  int32_t type;                // kPropTypeShort, kPropTypeLong, kPropTypeText, ...
  std::vector<uint8_t> bytes;  // host-order value for numbers, the text for strings
};

struct FixtureBox {
  int32_t classId = 0;
  int16_t id = 0;
  PropRect bounds{};
  uint32_t attrs = 0;
  std::vector<FixtureProperty> properties;
  std::vector<FixtureBox> children;  // written as the box's child list when not empty
  bool group = false;                // a group: always writes a child list

  FixtureBox& Short(int32_t property, int16_t value);
  FixtureBox& Long(int32_t property, int32_t value);
  FixtureBox& Text(int32_t property, const std::string& text);
  FixtureBox& Data(int32_t property, const std::vector<uint8_t>& bytes);
  FixtureBox& Add(const FixtureBox& child);
};

// A plain box of a class.
FixtureBox Box(int32_t classId, int16_t id, PropRect bounds, uint32_t attrs = 0);
// A group of a class (a child list even when empty).
FixtureBox Group(int32_t classId, int16_t id, PropRect bounds, uint32_t attrs = 0);

struct FixtureForm {
  PropRect bounds{0, 0, 300, 200};
  uint32_t rootAttrs = 0x880;
  int16_t streamVersion = 2;
  std::string title;
  // Form-level items of the root (id, 16-bit value) such as 77, 19, 24, 88, 38.
  std::vector<std::pair<int32_t, int16_t>> values;
  std::vector<FixtureBox> boxes;

  FixtureForm& Add(const FixtureBox& box);
};

// The version-3 stream of the form.
std::vector<uint8_t> WriteVersion3(const FixtureForm& form);
// One box (and its children) as a stream of its own, such as a duplication row's template.
std::vector<uint8_t> WriteBoxStream(const FixtureBox& box);

// Version-2 element lists.
class Version2Writer {
 public:
  // The signature element and a header for a window of the given size.
  Version2Writer(const std::string& title, int16_t width, int16_t height);
  // A box element: id, field kind code, rectangle (left, top, right, bottom in 72-dpi units),
  // attributes, resource id, font and size.
  Version2Writer& Box(int16_t id, uint8_t code, PropRect rect, uint32_t attrs, int16_t resource = 0,
                      int16_t font = 0, int16_t size = 9);
  // A value element for the last box, with a text element after it when text is given.
  Version2Writer& Value(int16_t value16, int32_t value32);
  Version2Writer& ValueText(const std::string& text);
  Version2Writer& Font(int16_t number, const std::string& name);
  Version2Writer& Extra(int16_t key, const std::vector<uint8_t>& data);
  // Any element, as given (for damaged templates).
  Version2Writer& Element(uint16_t kind, const std::vector<uint8_t>& data);
  Version2Writer& RawElementHead(uint16_t kind, uint16_t length);
  // The bytes with the end element (none when end is false).
  std::vector<uint8_t> Finish(bool end = true);

 private:
  std::vector<uint8_t> bytes_;
};

// Big-endian helpers for hand-made fixtures.
void PutU16(std::vector<uint8_t>* out, uint16_t v);
void PutU32(std::vector<uint8_t>* out, uint32_t v);

}  // namespace formtest
