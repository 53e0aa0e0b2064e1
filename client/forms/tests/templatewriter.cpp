/*
 * Turns forms and boxes described in memory into template bytes, in two separate layouts. For
 * version 3 a fixture tree is built with chained calls, then walked once, a box's own items before
 * its children, and written through a CPropStream whose bytes are copied out at the end. For
 * version 2 the writer appends elements to its own buffer in call order, so a value or text must
 * come right after the box it belongs to. Trees are held by value, so a child has to be complete
 * before it is added to its parent.
 */
#include "client/forms/tests/templatewriter.h"

#include <cstdlib>
#include <cstring>

#include "client/objects/propstream.h"
#include "runtime/klmemory.h"

namespace formtest {

// High byte first whatever the host's order: 0x1234 is appended as 12 34.
void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v >> 16));
  PutU16(out, static_cast<uint16_t>(v));
}

// The bytes are copied in host order, unlike the version-2 elements, which go through PutU16.
FixtureBox& FixtureBox::Short(int32_t property, int16_t value) {
  std::vector<uint8_t> b(2);
  std::memcpy(b.data(), &value, 2);
  properties.push_back({property, kPropTypeShort, b});
  return *this;
}

FixtureBox& FixtureBox::Long(int32_t property, int32_t value) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &value, 4);
  properties.push_back({property, kPropTypeLong, b});
  return *this;
}

// Just the characters go in, with no length byte and no terminator; the length is that of the byte
// vector.
FixtureBox& FixtureBox::Text(int32_t property, const std::string& text) {
  properties.push_back({property, kPropTypeText, std::vector<uint8_t>(text.begin(), text.end())});
  return *this;
}

FixtureBox& FixtureBox::Data(int32_t property, const std::vector<uint8_t>& bytes) {
  properties.push_back({property, kPropTypeData, bytes});
  return *this;
}

// Stores a copy of the child with its whole subtree; changes made to the child afterwards don't
// reach this box.
FixtureBox& FixtureBox::Add(const FixtureBox& child) {
  children.push_back(child);
  return *this;
}

FixtureBox Box(int32_t classId, int16_t id, PropRect bounds, uint32_t attrs) {
  FixtureBox b;
  b.classId = classId;
  b.id = id;
  b.bounds = bounds;
  b.attrs = attrs;
  return b;
}

// The group flag makes WriteBox emit a list even with no children, so an empty group still differs
// from a plain box in the stream.
FixtureBox Group(int32_t classId, int16_t id, PropRect bounds, uint32_t attrs) {
  FixtureBox b = Box(classId, id, bounds, attrs);
  b.group = true;
  return b;
}

FixtureForm& FixtureForm::Add(const FixtureBox& box) {
  boxes.push_back(box);
  return *this;
}

namespace {

// Aborts instead of reporting a test failure, so no test goes on with a half-written template.
void Check(KLErr err) {
  if (err != kNoErr) std::abort();
}

void WriteShort(CPropStream& s, int32_t id, int16_t v) { Check(s.WriteItem(id, &v, 2, kPropTypeShort)); }

// Writes a box's items and then, between BeginList and EndList, its children by recursion. The
// class id goes first, cut to 16 bits, so ids must fit an int16_t.
void WriteBox(CPropStream& s, const FixtureBox& box) {
  WriteShort(s, 250, static_cast<int16_t>(box.classId));
  WriteShort(s, 1, box.id);
  Check(s.WriteItem(2, &box.bounds, 16, kPropTypeRect));
  // A box without attributes carries no item: a row keeps the attributes it was made with.
  if (box.attrs != 0) Check(s.WriteItem(3, &box.attrs, 4, kPropTypeULong));
  for (const FixtureProperty& p : box.properties) {
    Check(s.WriteItem(p.id, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.type));
  }
  // Children are written even if the box was made by Box and not by Group; the flag matters only
  // when there are none.
  if (box.group || !box.children.empty()) {
    Check(s.BeginList());
    for (const FixtureBox& child : box.children) WriteBox(s, child);
    Check(s.EndList());
  }
}

}  // namespace

// The root's own items come first, then one list with the top-level boxes, then the end mark.
std::vector<uint8_t> WriteVersion3(const FixtureForm& form) {
  CPropStream s;
  std::vector<uint8_t> out;
  WriteShort(s, 250, 13);
  Check(s.WriteItem(2, &form.bounds, 16, kPropTypeRect));
  Check(s.WriteItem(3, &form.rootAttrs, 4, kPropTypeULong));
  WriteShort(s, 89, 2);
  // The caller's values are written in the order given, without a check for an id that is written
  // here as well.
  for (const auto& v : form.values) WriteShort(s, v.first, v.second);
  if (!form.title.empty()) {
    std::vector<uint8_t> p;
    // A length byte precedes the title, so "AB" becomes 02 41 42. One byte holds the length, so a
    // title may have at most 255 characters; an empty title leaves the item out altogether.
    p.push_back(static_cast<uint8_t>(form.title.size()));
    p.insert(p.end(), form.title.begin(), form.title.end());
    Check(s.WriteItem(25, p.data(), static_cast<int32_t>(p.size()), kPropTypePString));
  }
  WriteShort(s, 253, form.streamVersion);
  Check(s.BeginList());
  for (const FixtureBox& box : form.boxes) WriteBox(s, box);
  Check(s.EndList());
  Check(s.WriteEnd());
  KLHandleLock lock(s.Data());
  // Copied while the handle is locked, and only up to Used(), the part the stream has filled.
  out.assign(lock.bytes(), lock.bytes() + s.Used());
  // Item 253 above already has the form's version; this brings the leading item into line with it.
  // Only the low byte is replaced, so versions from 0 to 255 can be given.
  if (form.streamVersion != 2) {
    // The leading version item (04 FD 02 00 02) carries the older version too.
    out[4] = static_cast<uint8_t>(form.streamVersion);
  }
  return out;
}

std::vector<uint8_t> WriteBoxStream(const FixtureBox& box) {
  CPropStream s;
  WriteBox(s, box);
  Check(s.WriteEnd());
  KLHandleLock lock(s.Data());
  return std::vector<uint8_t>(lock.bytes(), lock.bytes() + s.Used());
}

// Starts the list with the signature element and a 66-byte header, so every later element follows
// them. The title's length is at byte 2 and its text from byte 3; with the rectangle at byte 52,
// the title may have at most 49 bytes.
Version2Writer::Version2Writer(const std::string& title, int16_t width, int16_t height) {
  Element(0, {'S', 'R', 'S', '!'});
  std::vector<uint8_t> header(66, 0);
  header[2] = static_cast<uint8_t>(title.size());
  std::memcpy(header.data() + 3, title.data(), title.size());
  // Window rectangle: top, left, bottom, right.
  header[52] = 0;
  header[53] = 0;
  header[54] = 0;
  header[55] = 0;
  // Top and left stay 0, so bottom and right are the height and width themselves, high byte first:
  // a width of 300 is stored as 01 2C.
  header[56] = static_cast<uint8_t>(height >> 8);
  header[57] = static_cast<uint8_t>(height);
  header[58] = static_cast<uint8_t>(width >> 8);
  header[59] = static_cast<uint8_t>(width);
  Element(1, header);
}

// The head is the kind and the data length, two bytes each, so data is limited to 65535 bytes.
Version2Writer& Version2Writer::Element(uint16_t kind, const std::vector<uint8_t>& data) {
  PutU16(&bytes_, kind);
  PutU16(&bytes_, static_cast<uint16_t>(data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  // Odd data gets a zero byte that the length doesn't count, so the next head starts at an even
  // offset: 3 bytes of data take 4, with a length of 3.
  if (data.size() & 1) bytes_.push_back(0);
  return *this;
}

// Appends a head alone, without data or padding, so the length can promise more bytes than follow.
Version2Writer& Version2Writer::RawElementHead(uint16_t kind, uint16_t length) {
  PutU16(&bytes_, kind);
  PutU16(&bytes_, length);
  return *this;
}

Version2Writer& Version2Writer::Box(int16_t id, uint8_t code, PropRect rect, uint32_t attrs, int16_t resource,
                                    int16_t font, int16_t size) {
  // The body is 38 bytes at fixed offsets; each resize fills the gap up to the next field with
  // zeros, so the order of the steps sets the layout.
  std::vector<uint8_t> b;
  PutU16(&b, static_cast<uint16_t>(id));
  b.push_back(code);
  b.push_back(0);
  // The element wants top before left, while PropRect is given as left, top, right, bottom.
  PutU16(&b, static_cast<uint16_t>(rect.top));
  PutU16(&b, static_cast<uint16_t>(rect.left));
  PutU16(&b, static_cast<uint16_t>(rect.bottom));
  PutU16(&b, static_cast<uint16_t>(rect.right));
  b.resize(16, 0);
  // The attributes are split: the low half goes here at byte 16, the high half at byte 32.
  // 0x00120800 is stored as 08 00 here and 00 12 there.
  PutU16(&b, static_cast<uint16_t>(attrs));
  PutU16(&b, static_cast<uint16_t>(resource));
  PutU16(&b, static_cast<uint16_t>(font));
  PutU16(&b, static_cast<uint16_t>(size));
  b.resize(32, 0);
  PutU16(&b, static_cast<uint16_t>(attrs >> 16));
  b.resize(38, 0);
  return Element(2, b);
}

// value16 lands at byte 2 and value32 at bytes 4 to 7 of a 16-byte body.
Version2Writer& Version2Writer::Value(int16_t value16, int32_t value32) {
  std::vector<uint8_t> v(2, 0);
  PutU16(&v, static_cast<uint16_t>(value16));
  PutU32(&v, static_cast<uint32_t>(value32));
  v.resize(16, 0);
  return Element(3, v);
}

// Adds its own zero value element before the text, so a call to Value for the same box would leave
// two. The text has a one-byte length, so at most 255 characters.
Version2Writer& Version2Writer::ValueText(const std::string& text) {
  Value(0, 0);
  std::vector<uint8_t> t;
  t.push_back(static_cast<uint8_t>(text.size()));
  t.insert(t.end(), text.begin(), text.end());
  return Element(4, t);
}

Version2Writer& Version2Writer::Font(int16_t number, const std::string& name) {
  std::vector<uint8_t> f;
  PutU16(&f, static_cast<uint16_t>(number));
  f.push_back(static_cast<uint8_t>(name.size()));
  f.insert(f.end(), name.begin(), name.end());
  return Element(5, f);
}

Version2Writer& Version2Writer::Extra(int16_t key, const std::vector<uint8_t>& data) {
  // Four zero bytes come first, which puts the key at byte 4 and the data from byte 6 on.
  std::vector<uint8_t> x(4, 0);
  PutU16(&x, static_cast<uint16_t>(key));
  x.insert(x.end(), data.begin(), data.end());
  return Element(6, x);
}

// Works on a copy of the buffer, so the end element isn't kept: the writer can take more elements
// and be finished again.
std::vector<uint8_t> Version2Writer::Finish(bool end) {
  std::vector<uint8_t> out = bytes_;
  if (end) {
    PutU16(&out, 0xFFFF);
    PutU16(&out, 0);
  }
  return out;
}

}  // namespace formtest
