/*
 * Takes in server objects that arrive as a header and a run of data blocks, and shows the pictures
 * and sounds among them. The open reply sizes two part buffers and runs the kind's open step;
 * blocks then fill the parts until the end record, or a flagged block of part 1, triggers the
 * kind's final step once. A picture is passed from part 0 to its pane, while a sound resource is
 * cut out of part 1 and given to a player that all sound windows share. The open reply must come
 * first: before it both parts are empty and a block with data is refused.
 */
#include "client/listwin/streamdoc.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "client/objects/propertyroot.h"
#include "client/graphics/pictrender.h"
#include "runtime/klbytes.h"
#include "runtime/klrezfmt.h"

namespace {

constexpr int32_t kNameMax = 33;
// Progress is reported in whole units, rounded down: 1000 of 2000 bytes show as 3 of 7.
constexpr uint32_t kProgressUnit = 256;
constexpr KLOSType kSoundType = KLFourCC("snd ");

bool AcceptedOpenReply(int32_t code) { return code == 7 || code == 68 || code == 63 || code == 60 || code == 64; }

// Null until a player is installed, so each use tests it first.
SoundDataPlayer gSoundDataPlayer = nullptr;

}  // namespace

// ---- The base: header, parts and blocks. ----

KLErr CStreamedDocWindow::OnOpenReply(int32_t code, const uint8_t* header, size_t length, const unsigned char* name) {
  if (!AcceptedOpenReply(code)) return KLErr(kClassLibErrMemory);
  if (header == nullptr || length < kStreamHeaderSize) return KLErr(kClassLibErrMemory);
  KLByteReader in(header, length);
  (void)in.Seek(kStreamPart0SizeAt);
  // The two sizes lie side by side at 44 and 48, so one seek serves both reads.
  const uint32_t size0 = in.U32();
  const uint32_t size1 = in.U32();
  // Bounding each size here also keeps their sum in total_ from wrapping 32 bits.
  if (!in.ok() || size0 > kStreamPartMax || size1 > kStreamPartMax) return KLErr(kClassLibErrMemory);
  std::memcpy(header_, header, kStreamHeaderSize);
  try {
    // Each buffer gets its full size at once, so its size() is the announced size and fill_ tells
    // how much has arrived.
    parts_[0].assign(size0, 0);
    parts_[1].assign(size1, 0);
  } catch (const std::bad_alloc&) {
    // Part 0 may already have its buffer when part 1 fails, so both are given back.
    parts_[0].clear();
    parts_[1].clear();
    return KLErr(kClassLibErrMemory);
  }
  total_ = size0 + size1;
  received_ = 0;
  fill_[0] = fill_[1] = 0;
  // A length byte and up to 33 characters, with no terminator: a name of 40 is cut to 33, and a
  // null name becomes an empty one.
  unsigned char cut[kNameMax + 1] = {0};
  if (name != nullptr) {
    cut[0] = static_cast<unsigned char>(std::min<int32_t>(name[0], kNameMax));
    std::memcpy(cut + 1, name + 1, cut[0]);
  }
  // The open step runs last, so total() and part() already hold their new values inside it.
  return OpenContent(cut);
}

KLErr CStreamedDocWindow::AppendData(int32_t part, const uint8_t* bytes, size_t length) {
  const int32_t which = part == 1 ? 1 : 0;
  std::vector<uint8_t>& buffer = parts_[which];
  // fill_ never passes the buffer's size, so the subtraction cannot wrap. With 100 bytes announced
  // and 90 held, a block of 10 fits and one of 11 is refused.
  if (length > buffer.size() - fill_[which]) return KLErr(kErrStreamOverflow);
  // An empty part may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (length > 0) std::memcpy(buffer.data() + fill_[which], bytes, length);
  fill_[which] += length;
  return kNoErr;
}

void CStreamedDocWindow::OnObjectData(const uint8_t* record, size_t length) {
  if (failure_ != 0) return;  // closing after the transfer failed
  KLByteReader in(record, length);
  (void)in.Seek(kStreamBlockKindAt);
  const uint16_t kind = in.U16();
  if (!in.ok()) return;
  // The end record completes the document however much has arrived; bytes that never came stay
  // zero in their part.
  if (kind == kRecStreamEnd) {
    Complete();
    return;
  }
  if (kind != kRecStreamPart0 && kind != kRecStreamPart0More && kind != kRecStreamPart1) {
    hooks_->BaseObjectData(record, length);
    return;
  }
  (void)in.Seek(kStreamBlockLengthAt);
  const uint16_t word = in.U16();
  // Bit 15 is the flag and the other 15 bits are the count: 0x8010 is a last block of 16 bytes.
  // The reader now stands at 10, where the data begin, so remaining() is what the block really
  // carries.
  const size_t count = word & ~kStreamLastBlock;
  // A block that claims more bytes than it carries is as bad as one past its part.
  if (!in.ok() || count > in.remaining()) {
    Fail(kErrStreamOverflow);
    return;
  }
  const int32_t part = kind == kRecStreamPart1 ? 1 : 0;
  // The call is virtual, so a kind can use the bytes as they come. Only accepted bytes are counted
  // as received.
  if (const KLErr error = AppendData(part, record + kStreamBlockData, count); error != kNoErr) {
    Fail(error.code());
    return;
  }
  received_ += static_cast<uint32_t>(count);
  hooks_->ShowProgress(static_cast<int32_t>(received_ / kProgressUnit), static_cast<int32_t>(total_ / kProgressUnit));
  // The flag counts for part 1 only; content held in part 0 alone is finished by the end record.
  if (part == 1 && (word & kStreamLastBlock) != 0) Complete();
}

KLErr CStreamedDocWindow::OpenWindow(int32_t formId, const unsigned char* name, bool hasPane) {
  KL_TRY(hooks_->CreateListWindow(formId, name));
  // The data need no asking: the server streams an object from its open on (request 66
  // with operation 0 would stop that stream).
  return hasPane ? KLErr(kNoErr) : KLErr(kClassLibErrMemory);
}

void CStreamedDocWindow::Complete() {
  // A flagged last block and an end record may both arrive; the flag lets only the first one
  // through, so a sound does not start twice.
  if (complete_) return;
  complete_ = true;
  received_ = total_;
  hooks_->ShowProgress(0, 0);
  DataComplete();
}

void CStreamedDocWindow::Fail(int32_t code) {
  // Set before the window is asked to close, so that blocks still coming in are ignored. This
  // object must outlive that call, since hooks_ is used after it.
  failure_ = code;
  hooks_->CloseAfterFailure();
  hooks_->ShowProgress(0, 0);
}

// ---- Pictures. ----

int32_t CPictDocPane::SetPicture(const uint8_t* data, size_t length) {
  RECT frame{};
  if (data == nullptr || !GetPictFrame(data, length, &frame)) return kClassLibErrMemory;
  picture_.assign(data, data + length);
  InvalidateAll();
  return 0;
}

void CPictDocPane::Draw(const RECT& area) {
  // The area is erased before any test, so a pane without a picture comes out blank.
  PortSysColor(kPortColorWindow, 1);
  PortEraseRect(&area);
  RECT frame{};
  if (picture_.empty() || !GetPictFrame(picture_.data(), picture_.size(), &frame)) return;
  // Rows that cannot be drawn simply stay blank.
  (void)DrawPicture(PortGetDC(), picture_.data(), picture_.size(), frame, area, false);
}

KLErr CPictDocWindow::OpenContent(const unsigned char* name) { return OpenWindow(0, name, pane_ != nullptr); }

void CPictDocWindow::DataComplete() {
  const std::vector<uint8_t>& file = part(0);
  // Without the size test a file of 100 bytes would make the subtraction below wrap to a huge
  // length.
  if (file.size() < kPictFileHeaderSize || pane_ == nullptr) return;
  const size_t length = file.size() - kPictFileHeaderSize;
  // Data the drawing cannot take is simply not shown.
  if (pane_->SetPicture(file.data() + kPictFileHeaderSize, length) == 0) shownBytes = length;
}

bool CPictDocWindow::CommandEnabled(int32_t command) const {
  // shownBytes stays 0 when the pane refuses the data, so complete content that is no picture
  // cannot be saved.
  return command == kCmdSaveContent && complete() && shownBytes > 0;
}

// ---- Sounds. ----

SoundResourceRange FindSoundResource(const uint8_t* fork, size_t length) {
  SoundResourceRange none;
  KLByteReader in(fork, length);
  const uint32_t dataOffset = in.U32();
  const uint32_t mapOffset = in.U32();
  // Both offsets count from the fork's start. They are tested before being used, so the length
  // left for the map cannot wrap.
  if (!in.ok() || mapOffset >= length || dataOffset >= length) return none;
  // The map: the type list's offset at 24, then a count word and 8-byte entries.
  KLByteReader map(fork + mapOffset, length - mapOffset);
  (void)map.Seek(24);
  const uint16_t typeList = map.U16();
  if (!map.ok() || !map.Seek(typeList)) return none;
  // The stored count is one less than the real one. It is widened before the addition, so 0xFFFF
  // gives 65536 and not 0; the loop still ends once the reader runs past the map.
  const uint32_t types = static_cast<uint32_t>(map.U16()) + 1;
  for (uint32_t t = 0; t < types && map.ok(); ++t) {
    const uint32_t type = map.U32();
    (void)map.U16();  // references - 1
    const uint16_t refs = map.U16();
    if (!map.ok()) return none;
    if (type != kSoundType) continue;
    // The reference offset counts from the type list, not from the map: a type list at 28 with
    // refs 10 puts the first reference at 38 in the map.
    KLByteReader ref(fork + mapOffset, length - mapOffset);
    (void)ref.Seek(static_cast<size_t>(typeList) + refs);
    (void)ref.U16();  // id
    (void)ref.U16();  // name
    // The mask drops the attribute bits that share this word with the offset.
    const uint32_t at = ref.U32() & kKLRezOffsetMask;
    if (!ref.ok()) return none;
    // The resource's 4-byte length precedes it in the data area.
    KLByteReader data(fork, length);
    if (!data.Seek(static_cast<size_t>(dataOffset) + at)) return none;
    const uint32_t size = data.U32();
    if (!data.ok() || size > data.remaining()) return none;
    // The range skips the length word: a data area at 256 with the resource at 0 and a size of 50
    // gives offset 260, length 50.
    return SoundResourceRange{true, static_cast<size_t>(dataOffset) + at + 4, size};
  }
  return none;
}

void SetSoundDataPlayer(SoundDataPlayer player) { gSoundDataPlayer = player; }

CSoundDocWindow::~CSoundDocWindow() {
  // The player was handed a pointer into sound_, so it is stopped before the buffer goes. A window
  // that never held a sound leaves the shared player alone.
  if (!sound_.empty() && gSoundDataPlayer != nullptr) gSoundDataPlayer(nullptr, 0);
}

// This kind has no content pane to require, hence the constant true.
KLErr CSoundDocWindow::OpenContent(const unsigned char* name) { return OpenWindow(kSoundViewerForm, name, true); }

void CSoundDocWindow::DataComplete() {
  const std::vector<uint8_t>& fork = part(1);
  const SoundResourceRange range = FindSoundResource(fork.data(), fork.size());
  if (!range.playable || range.length == 0) return;  // not playable: nothing said
  // The range was checked to lie inside the fork, so both iterators are valid.
  sound_.assign(fork.begin() + static_cast<std::ptrdiff_t>(range.offset),
                fork.begin() + static_cast<std::ptrdiff_t>(range.offset + range.length));
  (void)DoCommand(kCmdPlaySound);
}

int32_t CSoundDocWindow::DoCommand(int32_t command) {
  switch (command) {
    case kCmdPlaySound:
      if (sound_.empty()) return 1;
      // Counted even while no player is installed.
      ++plays;
      if (gSoundDataPlayer != nullptr) gSoundDataPlayer(sound_.data(), sound_.size());
      return 1;
    case kCmdStopSound:
      // The player is shared, so this also stops a sound that another window started.
      if (gSoundDataPlayer != nullptr) gSoundDataPlayer(nullptr, 0);
      return 1;
    default:
      return 0;
  }
}

// sound_ is filled only at completion, so no separate test of complete() is needed.
bool CSoundDocWindow::CommandEnabled(int32_t command) const { return command == kCmdSaveContent && playable(); }

// This is the announced size of both parts together, not the length of the sound.
std::string CSoundDocWindow::SizeText() const { return std::to_string(total()) + " bytes"; }
