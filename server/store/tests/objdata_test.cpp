// Object data: loading a document's data, reading its parts, and forms data in memory,
// including forms data damaged on purpose.
#include "server/store/objects/objdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::DocumentBytes;
using vell::testing::Obj;

// Builds a field in the short form: a big-endian 16-bit id, a 16-bit length and the value, so 4
// bytes of header. There is no room for an index, and the value must stay within 65535 bytes for
// its length to fit.
std::vector<uint8_t> ShortField(uint16_t id, const std::string& value) {
  std::vector<uint8_t> out;
  KLByteWriter w(&out, KLByteOrder::kBig);
  w.U16(id);
  w.U16(static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Builds a field in the long form, 12 bytes of header: a zero word where the short form has its
// id, then the id, a 32-bit index and a 32-bit length. The length thus lies in bytes 8 to 11,
// lowest byte last.
std::vector<uint8_t> LongField(uint16_t id, uint32_t index, const std::string& value) {
  std::vector<uint8_t> out;
  KLByteWriter w(&out, KLByteOrder::kBig);
  w.U16(0);
  w.U16(id);
  w.U32(index);
  w.U32(static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Forms data alone in an SM (part at offset 0).
class FormsDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(smNew(0, 64, &sm_, false), 0); }
  void TearDown() override { (void)smDispose(&sm_); }

  // Replaces all that the SM holds, because the old length is passed as the range to overwrite;
  // the damage test relies on this to load one case after another. A failed ASSERT leaves only
  // this helper, not the calling test.
  void Load(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(smWrite(&sm_, 0, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(sm_.length), bytes.data()), 0);
    length_ = sm_.length;
  }
  // Returns the whole value, or the error code in angle brackets, so a failed comparison shows the
  // code. UINT32_MAX asks for everything up to the end of the value.
  std::string Value(uint16_t id, uint32_t index) {
    std::string out(200000, '\0');
    uint32_t n = 0;
    const int32_t rc = smGetField(&sm_, 0, length_, id, index, UINT32_MAX, 0, out.data(),
                                  static_cast<uint32_t>(out.size()), false, &n);
    return rc == 0 ? out.substr(0, n) : "<" + std::to_string(rc) + ">";
  }
  // Passes length_ by address, so each put leaves the new part length there for the next call and
  // for the tests to check.
  int32_t Put(uint16_t id, uint32_t index, const std::string& value, int32_t offset, int op) {
    return smPutField(&sm_, 0, &length_, id, index, static_cast<uint32_t>(value.size()), offset, op, value.data());
  }

  SM sm_{};
  // Length of the forms data part, which the field functions take separately from the length of
  // the SM.
  uint32_t length_ = 0;
};

TEST_F(FormsDataTest, ValuesAreInsertedReplacedAndDeleted) {
  ASSERT_EQ(Put(100, 0, "abc", 0, kFieldInsert), 0);  // a new field is appended
  // The field exists now, so the bytes go into its value at offset 1: a, then XY, then bc.
  ASSERT_EQ(Put(100, 0, "XY", 1, kFieldInsert), 0);
  EXPECT_EQ(Value(100, 0), "aXYbc");
  // The value has 5 bytes. Offset 5 would still append, but 6 would leave a gap.
  EXPECT_EQ(Put(100, 0, "Z", 6, kFieldInsert), kSrvErrOutsideFile);
  // Replacing a field that does not exist creates it.
  ASSERT_EQ(Put(200, 0, "second", 0, kFieldReplace), 0);
  ASSERT_EQ(Put(100, 0, "new", 0, kFieldReplace), 0);
  EXPECT_EQ(Value(100, 0), "new");
  EXPECT_EQ(Value(200, 0), "second");
  // Two short headers of 4 bytes with values of 3 and 6 bytes make 17.
  EXPECT_EQ(length_, 4u + 3 + 4 + 6);
  EXPECT_EQ(sm_.flags & kFormDataLongHeaders, 0u);
  const uint32_t before = length_;
  EXPECT_EQ(Put(300, 0, "", 0, kFieldDelete), 0);  // deleting a missing field changes nothing
  EXPECT_EQ(length_, before);
  ASSERT_EQ(Put(100, 0, "", 0, kFieldDelete), 0);
  // Reading a missing field is an error, although deleting one is not.
  EXPECT_EQ(Value(100, 0), "<1081>");
  EXPECT_EQ(Value(200, 0), "second");
  // Part of a value, with its header, and a destination too small.
  char out[16];
  uint32_t n = 0;
  // Three bytes from offset 2 of "second" are "con". The copied header still gives the full length
  // of 6, not the 3 bytes read, and n counts header and value together, 4 + 3.
  ASSERT_EQ(smGetField(&sm_, 0, length_, 200, 0, 3, 2, out, sizeof out, true, &n), 0);
  EXPECT_EQ(std::string(out, n), std::string("\0\xC8\0\x06" "con", 7));
  // Only the 6 bytes really there count against the destination, not the 100 asked for, and 6 do
  // not fit into 5.
  EXPECT_EQ(smGetField(&sm_, 0, length_, 200, 0, 100, 0, out, 5, false, &n), kSrvErrResourceLimit);
  // Id 0 cannot name a field, since a zero first word marks a long header.
  EXPECT_EQ(smGetField(&sm_, 0, length_, 0, 0, 100, 0, out, sizeof out, false, &n), kSrvErrBadSMParameters);
}

TEST_F(FormsDataTest, AValueOf65536BytesGetsALongHeader) {
  // 65535 is the largest length a 16-bit header field can hold.
  ASSERT_EQ(Put(7, 0, std::string(65535, 'v'), 0, kFieldReplace), 0);
  EXPECT_EQ(length_, 4u + 65535);
  EXPECT_EQ(sm_.flags & kFormDataLongHeaders, 0u);
  // An offset equal to the value's length appends. The one extra byte also forces the header from
  // 4 to 12 bytes, so the part grows by 9.
  ASSERT_EQ(Put(7, 0, "w", 65535, kFieldInsert), 0);
  EXPECT_EQ(length_, 12u + 65536);
  EXPECT_EQ(sm_.flags & kFormDataLongHeaders, kFormDataLongHeaders);
  EXPECT_EQ(Value(7, 0), std::string(65535, 'v') + "w");
}

TEST_F(FormsDataTest, NewValuesAtAnIndexMoveTheOthersUp) {
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Put(50, i, "v" + std::to_string(i), 0, kFieldReplace), 0);
  // Offset -1 makes the insert add a new value at index 2; an offset of 0 or more would put the
  // bytes into the value already there.
  ASSERT_EQ(Put(50, 2, "new", -1, kFieldInsert), 0);
  const char* expected[] = {"v0", "v1", "new", "v2", "v3", "v4"};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Value(50, i), expected[i]) << i;
  // Deleting moves the higher ones down again.
  ASSERT_EQ(Put(50, 2, "", 0, kFieldDelete), 0);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Value(50, i), "v" + std::to_string(i)) << i;
  // Index 0 keeps or regains a short header.
  ASSERT_EQ(RenumberFields(&sm_, 50, 0, 1, 0, &length_), 0);
  EXPECT_EQ(Value(50, 0), "<1081>");
  // Moves everything from index 1 down again. The first value needed a long header while it had
  // index 1 and can now go back to the short one.
  ASSERT_EQ(RenumberFields(&sm_, 50, 1, -1, 0, &length_), 0);
  EXPECT_EQ(Value(50, 0), "v0");
  uint8_t head[4];
  ASSERT_EQ(smRead(&sm_, 0, 4, head), 0);
  // In the long form the first word is zero, so this byte would be 0 instead of the low byte of
  // the id.
  EXPECT_EQ(head[1], 50);  // short form: the id first
}

TEST_F(FormsDataTest, DamagedHeadersAndLengthsAreRefused) {
  std::vector<uint8_t> good = ShortField(1, "ok");
  // Puts the damaged bytes behind an intact field, so a search has to step over good data before
  // it meets them.
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> all = good;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  std::vector<uint8_t> shortValue = ShortField(9, "0123456789");
  // Of 14 bytes 7 remain: the header and three bytes of the value.
  shortValue.resize(shortValue.size() - 7);  // value claims 10 bytes, 3 present
  std::vector<uint8_t> longCut = LongField(9, 1, "x");
  // The cut falls after the index, so the length is missing altogether.
  longCut.resize(8);  // long header cut inside
  std::vector<uint8_t> longValue = LongField(9, 1, "abc");
  // Changes the low byte of the length from 3 to 200.
  longValue[11] = 200;  // claims 200 bytes
  // The first two tails, of one and three bytes, are too short for even a short header.
  const std::vector<std::vector<uint8_t>> cases = {
      with({0x00}), with({0x00, 0x09, 0x00}), with(shortValue), with(longCut), with(longValue),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Load(cases[i]);
    FormField f{};
    EXPECT_EQ(FindField(&sm_, 0, length_, 9, 1, &f), kSrvErrObjectDamaged) << i;
    EXPECT_EQ(Put(9, 1, "new", 0, kFieldReplace), kSrvErrObjectDamaged) << i;
    EXPECT_EQ(RenumberFields(&sm_, 9, 0, 1, 0, &length_), kSrvErrObjectDamaged) << i;
    EXPECT_EQ(length_, cases[i].size()) << i;  // nothing written
    EXPECT_EQ(Value(1, 0), "ok") << i;         // a field before the damage is still found
  }
  // A part that claims to run past the data.
  FormField f{};
  // Field 1 is intact and comes first, yet it must not be returned: the part's bounds are checked
  // against the SM before any field is accepted.
  uint32_t claimed = length_ + 1;
  EXPECT_EQ(FindField(&sm_, 0, claimed, 1, 0, &f), kSrvErrObjectDamaged);
  EXPECT_EQ(smPutField(&sm_, 0, &claimed, 1, 0, 1, 0, kFieldReplace, "z"), kSrvErrObjectDamaged);
}

// Documents on disk, loaded and read by part.
using ObjDataTest = vell::testing::StoreTest;

TEST_F(ObjDataTest, LoadBringsTheDataAndPartsReadTheSameFromFileAndMemory) {
  ASSERT_TRUE(env_.Write("C1/M.D01", DocumentBytes(true, "Hello, body")));
  AsSession s(&session_);
  OCB* b = Open("M.D01", kObjMessage);
  char part[16] = {};
  // "Hello, " takes 7 bytes, so the 4 bytes from offset 7 are the last word.
  ASSERT_EQ(ReadObjPart(b->ofr, b->type, 6, 7, 4, part), 0);  // from the file
  EXPECT_EQ(std::string(part, 4), "body");
  b->ofr->writer = b;
  const int32_t before = session_.memUsed;
  ASSERT_EQ(smLoad(b), 0);
  EXPECT_EQ(b->ofr->data.length, 11u);
  EXPECT_EQ(session_.memUsed - before, 11 + kSMGrowStep);  // the writer is billed
  ASSERT_EQ(ReadObjPart(b->ofr, b->type, 6, 0, 5, part), 0);  // from memory
  EXPECT_EQ(std::string(part, 5), "Hello");
  // 8 + 4 is one more than the 11 bytes of the part. The read is refused as a whole, not shortened
  // to the 3 bytes left.
  EXPECT_EQ(ReadObjPart(b->ofr, b->type, 6, 8, 4, part), kSrvErrOutsideFile);
  EXPECT_EQ(ReadObjPart(b->ofr, b->type, 99, 0, 1, part), -1);
  EXPECT_EQ(smLoad(b), 0);  // loaded already
  b->ofr->writer = nullptr;
  Drop(b);
  // Closing the document gives back the memory billed for its data.
  EXPECT_EQ(session_.memUsed, 0);
}

TEST_F(ObjDataTest, LoadChecksRightsAndCountsAgainstTheFile) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU16(DocHeader::kAttachCount, 60000);  // 60000 attachment records the file does not hold
  ASSERT_TRUE(env_.Write("C1/Bad.D01", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
  History entry;
  entry.SetU8(History::kAction, 11);
  const std::string two(reinterpret_cast<const char*>(entry.bytes()), History::kSize);
  ASSERT_TRUE(env_.Write("C1/Hist.D01", DocumentBytes(true, "b") + two + two));
  AsSession s(&session_);
  OCB* bad = Open("Bad.D01", kObjMessage);
  // Loading needs this right, and it is tested before the contents: the same damaged file first
  // fails for the right and, once that is restored, for the damage.
  bad->rights &= ~kRightEditItems;
  EXPECT_EQ(smLoad(bad), kSrvErrNotWritable);
  bad->rights |= kRightEditItems;
  const int32_t before = session_.memUsed;
  EXPECT_EQ(smLoad(bad), kSrvErrObjectDamaged);
  // A failed load leaves neither a charge to the session nor a half-built SM.
  EXPECT_EQ(session_.memUsed, before);
  EXPECT_FALSE(SMValid(&bad->ofr->data));
  Drop(bad);

  // History records appended while the document was not loaded are counted in.
  OCB* hist = Open("Hist.D01", kObjMessage);
  ASSERT_EQ(smLoad(hist), 0);
  EXPECT_EQ(OFRDocHeader(*hist->ofr).U16(DocHeader::kHistoryCount), 2);
  // One byte of body, followed by the two history records from the end of the file.
  EXPECT_EQ(hist->ofr->data.length, 1u + 2 * kHistorySize);
  Drop(hist);
}

TEST_F(ObjDataTest, FileInformationOfUploadsAndHostFiles) {
  FileHeader qvf;
  qvf.SetU32(FileHeader::kMagic, kQVFMagic);
  qvf.SetU32(kQVFInfoAt + kQVFInfoType, 0x54455854);
  // A Pascal string: the length byte 6, then the characters.
  const unsigned char name[] = "\x06Report";
  qvf.SetPStr(kQVFInfoAt + kQVFInfoName, 32, name);
  qvf.SetU32(FileHeader::kDataLength, 5);
  qvf.SetU32(kQVFInfoAt + kQVFInfoCreated, 1000);
  ASSERT_TRUE(env_.Write("C1/A.Q01", std::string(reinterpret_cast<const char*>(qvf.bytes()), FileHeader::kSize) + "hello"));
  ASSERT_TRUE(env_.Write("C1/notes.txt", "plain"));
  // Starts from the current hooks so that only the one set below changes.
  OpenObjHooks hooks = OpenObjGetHooks();
  // A host file has no header to hold its type and creator, so they are looked up by its name.
  hooks.fileTypeFromName = [](const unsigned char* n, uint32_t* type, uint32_t* creator) {
    if (std::string(reinterpret_cast<const char*>(n + 1), n[0]) != "notes.txt") return false;
    *type = 0x54455854;
    *creator = 0x74747874;
    return true;
  };
  OpenObjSetHooks(hooks);

  OCB* upload = Open("A.Q01", kObjQVF);
  KLFileInfo info{};
  ASSERT_EQ(GetObjFileInfo(upload->ofr, &info), 0);
  EXPECT_EQ(info.type, 0x54455854u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]), "Report");
  EXPECT_EQ(info.dataSize, 5u);
  info.creator = 0x41424344;
  info.creationTime = 0;  // dates of 0 are kept as they were
  info.modificationTime = 2000;
  ASSERT_EQ(SetObjFileInfo(upload->ofr, info), 0);
  EXPECT_EQ(upload->ofr->dataDirty, 1u);
  // Read into a fresh record, so the values must come from the open file and not from info.
  KLFileInfo back{};
  ASSERT_EQ(GetObjFileInfo(upload->ofr, &back), 0);
  EXPECT_EQ(back.creator, 0x41424344u);
  EXPECT_EQ(back.creationTime, 1000u);
  EXPECT_EQ(back.modificationTime, 2000u);
  Drop(upload);

  OCB* host = Open("notes.txt", kObjFile);
  ASSERT_EQ(GetObjFileInfo(host->ofr, &info), 0);
  EXPECT_EQ(info.type, 0x54455854u);
  EXPECT_EQ(info.creator, 0x74747874u);
  EXPECT_EQ(info.dataSize, 5u);
  Drop(host);
  // The same file opened as text has no file information; the type it was opened with decides.
  OCB* text = Open("notes.txt", kObjText);
  EXPECT_EQ(GetObjFileInfo(text->ofr, &info), kSrvErrUnknownObjType);
  Drop(text);
}

TEST_F(ObjDataTest, ObjectFilesAreRenamedMovedAndDeleted) {
  const uint32_t other = env_.MakeFolder("C2");
  ASSERT_TRUE(env_.Write("C1/A.D01", "a"));
  // The literal is split because A would otherwise be read as another hex digit of the escape.
  const unsigned char from[] = "\x05" "A.D01";
  const unsigned char to[] = "\x05" "B.D01";
  ASSERT_EQ(RenameObjFile(1, static_cast<int32_t>(folder_), from, to), 0);
  EXPECT_EQ(env_.Read("C1/B.D01"), "a");
  ObjSpec spec{};
  spec.volume = 1;
  spec.dirId = static_cast<int32_t>(folder_);
  // Copies the length byte and the name without the terminating zero.
  std::memcpy(spec.name, to, sizeof to - 1);
  // The refusal must leave the file in place, as the move below still needs it.
  EXPECT_EQ(MoveObjFile(spec, 2, static_cast<int32_t>(other)), kSrvErrCrossVolumeMove);
  ASSERT_EQ(MoveObjFile(spec, 1, static_cast<int32_t>(other)), 0);
  EXPECT_EQ(env_.Read("C2/B.D01"), "a");
  ASSERT_EQ(DeleteObjectFile(Obj(other, "B.D01", kObjMessage)), 0);
  EXPECT_FALSE(env_.fid().folder().Exists("PostOffice/C2/B.D01"));
  EXPECT_EQ(DeleteObjectFile(Obj(other, "B.D01", kObjMessage, 9)), kSrvErrVolumeNotAvailable);
}

TEST_F(ObjDataTest, RawAccessRefusesBadArguments) {
  OFR none;
  char b[4];
  // The offset is tested before the missing file, hence a code different from the next line's.
  EXPECT_EQ(ReadOFR(&none, -1, 1, b), 4128);
  EXPECT_EQ(ReadOFR(&none, 0, 1, b), 4107);
  EXPECT_EQ(ReadOFR(nullptr, 0, 1, b), 4107);
  EXPECT_EQ(WriteOFR(&none, 0, 1, b), 4107);
  ASSERT_TRUE(env_.Write("C1/T", "abc"));
  OCB* t = Open("T", kObjText);
  EXPECT_EQ(ReadOFR(t->ofr, 0, -1, b), 4107);
  // 2 + 2 goes one byte past the 3 in the file, and no partial read is made.
  EXPECT_EQ(ReadOFR(t->ofr, 2, 2, b), 4107);  // past the end
  // Writing at the very end is allowed and extends the file from 3 to 5 bytes.
  ASSERT_EQ(WriteOFR(t->ofr, 3, 2, "de"), 0);
  uint32_t size = 0;
  ASSERT_EQ(GetOFRSize(t->ofr, &size), 0);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(SetEOFOFR(t->ofr, 1), 0);
  Drop(t);
  EXPECT_EQ(env_.Read("C1/T"), "a");
}

}  // namespace
