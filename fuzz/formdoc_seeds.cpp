// Writes seed inputs for the form document targets into <folder>/formobjdata,
// <folder>/formfields and <folder>/blobdata: open headers on the field-test, drop-test and
// message forms followed by the object data a server sends them (item header, name lists,
// subject, attachment, item record, form streams, single field records, the end of data),
// the same values as plain field records, and blobs with and without a header, pasted
// bitmaps and pictures.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/forms/blobdata.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "testing/qvp_responder.h"

namespace {

constexpr int16_t kObject = 100;
constexpr size_t kHeaderSize = 45;  // as fuzz/formdoc_fuzz.h reads it

using Bytes = std::vector<uint8_t>;

void Write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       std::streamsize(bytes.size()));
}

Bytes Be16(int v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Plain(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The open header: code selector 0 (60) or 1 (63), template selector, object type, rights.
Bytes OpenHeader(int code, int form, uint8_t type, uint32_t rights) {
  Bytes reply(kQVPRecordSize, 0);
  uint8_t* r = reply.data() + (code == 1 ? 8 : 0);
  r[QVPOpenReply::kType] = type;
  (void)QVPSet16(r, QVPOpenReply::kObjectNumber, uint16_t(kObject));
  (void)QVPSet32(r, QVPOpenReply::kRights, rights);
  (void)QVPSet16(r, QVPOpenReply::kCodePage, 1252);
  Bytes h{uint8_t(code | form << 2)};
  h.insert(h.end(), reply.begin(), reply.begin() + kHeaderSize - 1);
  return h;
}

// One record as the object-data target reads it: its length, then the record after its
// object number, trailing zeros dropped.
void AddRecord(Bytes* out, const Bytes& record) {
  size_t n = record.size();
  while (n > QVPObjectData::kBytes && record[n - 1] == 0) --n;
  n -= 2;
  const Bytes len = Be16(int(n));
  out->insert(out->end(), len.begin(), len.end());
  out->insert(out->end(), record.begin() + 2, record.begin() + 2 + long(n));
}

void AddStream(Bytes* out, const vell::testing::RecordStreamBuilder& b, size_t chunk) {
  for (const Bytes& r : vell::testing::StreamChunks(kObject, b.bytes(), chunk)) AddRecord(out, r);
}

// A record of one sub-type: index, length word and data.
Bytes Record(uint16_t sub, uint16_t index, uint16_t lengthWord, const Bytes& data) {
  Bytes r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, uint16_t(kObject));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, lengthWord);
  if (!data.empty())
    std::memcpy(r.data() + QVPObjectData::kBytes, data.data(), std::min(data.size(), size_t(QVPObjectData::kMaxBytes)));
  return r;
}

// A record whose data starts at its length word (the item header, name lists, the subject,
// attachments).
Bytes RecordAt8(uint16_t sub, uint16_t index, const Bytes& data) {
  Bytes r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, uint16_t(kObject));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  std::memcpy(r.data() + QVPObjectData::kLength, data.data(),
              std::min(data.size(), size_t(kQVPRecordSize - QVPObjectData::kLength)));
  return r;
}

// A name list: its count word, then a kind word and a length-prefixed name each (host order).
Bytes Names(const std::vector<std::string>& names) {
  Bytes b(2, 0);
  (void)QVPSet16(b.data(), 0, uint16_t(names.size()));
  for (const std::string& n : names) {
    b.push_back(7);
    b.push_back(0);
    b.push_back(uint8_t(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

Bytes WithHeader(KLOSType type, const std::string& name, uint32_t dataLength, const Bytes& data) {
  BlobHeader h;
  h.type = type;
  h.name[0] = uint8_t(name.size());
  std::memcpy(h.name + 1, name.data(), name.size());
  h.dataLength = dataLength;
  Bytes b = WriteBlobHeader(h);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Dib(uint16_t bits, uint32_t colours, int w, int h) {
  Bytes d;
  KLByteWriter wr(&d, KLByteOrder::kLittle);
  (void)wr.U32(40);
  (void)wr.U32(uint32_t(w));
  (void)wr.U32(uint32_t(h));
  (void)wr.U16(1);
  (void)wr.U16(bits);
  for (int i = 0; i < 4; ++i) (void)wr.U32(0);
  (void)wr.U32(colours);
  (void)wr.U32(0);
  const uint32_t table = colours != 0 ? colours : (bits <= 8 ? 1u << bits : 0);
  for (uint32_t i = 0; i < table; ++i) (void)wr.U32(i * 0x010101u);
  const int stride = ((w * bits + 31) / 32) * 4;
  for (int i = 0; i < stride * h; ++i) (void)wr.U8(uint8_t(i));
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_formdoc_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path objdata = root / "formobjdata", fields = root / "formfields", blobs = root / "blobdata";
  constexpr uint32_t kEditable = 0x20;

  // The field-test form filled by a stream, in two chunk sizes, opened by 60 and by 63.
  vell::testing::RecordStreamBuilder fill;
  fill.Text(1000, "Quarterly report")
      .Short(1001, 14, Be32(70000))
      .Short(1002, 6, Be16(1))
      .Long(1004, 0, 100, Plain("first row"))
      .Long(1004, 1, 100, Plain("second row"))
      .Index(2, 2)
      .Short(1004, 100, Plain("third row"))
      .Short(1003, 110, {})
      .Short(1004, 113, Be32(4))
      .Short(1000, 114, Be32(0x800))
      .Short(1001, 115, {})
      .Short(8010, 100, Plain("Report item"))
      .Short(8011, 14, Be32(0x07));
  for (int code : {0, 1}) {
    for (size_t chunk : {60u, 500u}) {
      Bytes seed = OpenHeader(code, 0, 17, kEditable);
      AddStream(&seed, fill, chunk);
      Write(objdata, "fieldtest-" + std::to_string(code) + "-" + std::to_string(chunk), seed);
    }
  }
  // The document's own fields and the form sent back, as single field records.
  {
    Bytes seed = OpenHeader(0, 0, 17, kEditable | 0x40);
    auto single = [&](uint16_t field, uint16_t index, uint16_t kind, const Bytes& value) {
      Bytes data = Be16(kind);
      data.insert(data.end(), value.begin(), value.end());
      AddRecord(&seed, Record(field, index, uint16_t(data.size()), data));
    };
    single(8002, 0, 14, Be32(500));
    single(8014, 0, 100, Plain("Received: from somewhere"));
    single(8016, 0, 100, Plain("https://example.org/"));
    single(8012, 0, 100, Plain("Keep it?"));
    single(8012, 0, 100, Plain("Question"));
    single(8012, 0, 7, Be16(2));
    single(8008, 0, 123, {});
    single(8003, 0, 7, Be16(1));
    single(8008, 0, 14, Be32(7951));
    AddRecord(&seed, Record(8000, 0, 3 + 5, {0, 0, 5, 'T', 'i', 't', 'l', 'e'}));
    AddRecord(&seed, Record(kDataEOF, 0, 0, {}));
    Write(objdata, "ownfields", seed);
  }
  // The message form: item header, name lists, subject, attachment, item record, end.
  {
    Bytes seed = OpenHeader(0, 2, 4, kEditable);
    Bytes header(40, 0);
    (void)QVPSet32(header.data(), 0, 0xD0000000u);
    header[8] = 7;
    header[10] = 4;
    std::memcpy(header.data() + 11, "jane", 4);
    (void)QVPSet16(header.data(), 36, 0x0064);
    AddRecord(&seed, RecordAt8(3, 0, header));
    AddRecord(&seed, RecordAt8(4, 0, Names({"ann", "bob@example.org"})));
    AddRecord(&seed, RecordAt8(5, 0, Names({"carol"})));
    AddRecord(&seed, RecordAt8(14, 0, Names({"dave"})));
    AddRecord(&seed, RecordAt8(34, 0, Names({"jane"})));
    Bytes subject{12};
    const Bytes s = Plain("Lunch plans");
    subject.insert(subject.end(), s.begin(), s.end());
    subject.push_back('!');
    AddRecord(&seed, RecordAt8(9, 0, subject));
    Bytes attachment(160, 0);
    attachment[16] = 8;
    std::memcpy(attachment.data() + 17, "plan.txt", 8);
    AddRecord(&seed, RecordAt8(7, 1, attachment));
    AddRecord(&seed, RecordAt8(7, 1, attachment));
    attachment[6] = 0x40;
    AddRecord(&seed, RecordAt8(7, 2, attachment));
    AddRecord(&seed, Record(kDataEOF, 0, 0, {}));
    Write(objdata, "message", seed);
    Bytes readOnly = OpenHeader(1, 2, 4, 0);
    readOnly.insert(readOnly.end(), seed.begin() + kHeaderSize, seed.end());
    Write(objdata, "message-readonly", readOnly);
  }
  // The drop-test form: names, a blob (with and without a header) and a picture.
  const Bytes blob = WithHeader(KLFourCC("TEXT"), "a.txt", 20, Plain("twenty bytes of text and more"));
  const Bytes picture = [] {
    Bytes p(10, 0);
    p[1] = 10;
    p.insert(p.end(), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00, 0x00, 0xFF});
    return p;
  }();
  {
    vell::testing::RecordStreamBuilder drop;
    drop.Long(9, 0, 100, Plain("ann")).Short(1040, 122, blob).Short(1041, 101, picture).Short(1040, 100, Plain("raw"));
    Bytes seed = OpenHeader(0, 1, 17, kEditable);
    AddStream(&seed, drop, 200);
    Write(objdata, "droptest", seed);
  }

  // Field records: the same values, one record each (field, index, length, value).
  auto fieldRecord = [](Bytes* out, uint16_t field, int16_t index, uint16_t kind, const Bytes& value) {
    for (const Bytes& part : {Be16(field), Be16(uint16_t(index)), Be16(int(value.size() + 2)), Be16(kind), value})
      out->insert(out->end(), part.begin(), part.end());
  };
  {
    Bytes seed = OpenHeader(0, 0, 17, kEditable);
    Bytes text{16};
    const Bytes t = Plain("Quarterly report");
    text.insert(text.end(), t.begin(), t.end());
    fieldRecord(&seed, 1000, 0, 0, text);
    fieldRecord(&seed, 1001, 0, 14, Be32(70000));
    fieldRecord(&seed, 1002, 0, 6, Be16(2));
    fieldRecord(&seed, 1004, 0, 100, Plain("first row"));
    fieldRecord(&seed, 1004, 3, 100, Plain("fourth row"));
    fieldRecord(&seed, 1004, 1025, 100, Plain("too far"));
    fieldRecord(&seed, 1004, 0, 113, Be32(2));
    fieldRecord(&seed, 1003, 0, 110, {});
    fieldRecord(&seed, 1000, 0, 114, Be32(0x800));
    fieldRecord(&seed, 1001, 0, 124, Be32(0x00020003));
    fieldRecord(&seed, 1001, 0, 7, Be16(-3));
    fieldRecord(&seed, 8011, 0, 14, Be32(0x207));
    fieldRecord(&seed, 8008, 0, 123, {});
    Write(fields, "fieldtest", seed);
  }
  {
    Bytes seed = OpenHeader(0, 1, 17, kEditable);
    fieldRecord(&seed, 9, 0, 100, Plain("ann"));
    fieldRecord(&seed, 9, 1, 100, Plain("bob"));
    fieldRecord(&seed, 1040, 0, 122, blob);
    fieldRecord(&seed, 1041, 0, 101, picture);
    fieldRecord(&seed, 1040, 0, 101, Dib(8, 0, 4, 2));
    Write(fields, "droptest", seed);
  }
  {
    Bytes seed = OpenHeader(0, 4, 4, kEditable);
    fieldRecord(&seed, 1000, 0, 0, Plain("\x07Meeting"));
    fieldRecord(&seed, 1001, 0, 14, Be32(0xD0000000u));
    fieldRecord(&seed, 1002, 0, 14, Be32(3600));
    fieldRecord(&seed, 1003, 0, 7, Be16(1));
    Write(fields, "calendar", seed);
  }

  // Blobs: the first byte chooses how the field takes them.
  auto blobSeed = [&](const std::string& name, uint8_t how, const Bytes& b) {
    Bytes seed{how};
    seed.insert(seed.end(), b.begin(), b.end());
    Write(blobs, name, seed);
  };
  blobSeed("whole", 1, WithHeader(KLFourCC("TEXT"), "a.txt", 100, Bytes(226, 'x')));
  blobSeed("text", 0, WithHeader(KLFourCC("BMPp"), "Image.bmp", 20, Bytes(20, 'y')));
  blobSeed("extra", 2, Plain("no header here"));
  blobSeed("picture", 3, picture);
  blobSeed("dib8", 0, Dib(8, 0, 8, 4));
  blobSeed("dib4", 1, Dib(4, 16, 8, 2));
  blobSeed("dib24", 2, Dib(24, 0, 3, 3));
  Bytes fields32 = Dib(32, 0, 2, 2);
  fields32[16] = 3;  // bit fields
  blobSeed("dib32", 0, fields32);
  Bytes core{12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0};
  core.insert(core.end(), 8 + 8, 0x55);
  blobSeed("dibcore", 1, core);
  Bytes file{'B', 'M'};
  const Bytes d = Dib(8, 2, 2, 2);
  file.insert(file.end(), 12, 0);
  file.insert(file.end(), d.begin(), d.end());
  blobSeed("bmpfile", 3, file);
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
