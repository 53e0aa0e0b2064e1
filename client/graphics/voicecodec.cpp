/*
 * Recognises sound data from its header bytes and converts stored bytes to PCM and, for the two
 * ADPCM kinds, samples back to stored bytes. IdentifyVoiceData settles the kind, has a header
 * parser fill the VoiceFormat, picks a codec and runs its Init, which may rewrite the format to
 * its decoded form or refuse it. Decode and Encode then work piecemeal: the two length arguments
 * come back with what was used and made, so the caller offers the unused rest again. The ADPCM
 * encoders follow their decoder's arithmetic, because prediction and step index must develop alike
 * on both sides.
 */
#include "client/graphics/voicecodec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/klbytes.h"

namespace {

// The chunk walk stops when fewer bytes than this remain after the position.
constexpr size_t kWaveWalkRoom = 76;

// Step index change for a 4-bit code. Both halves are equal because bit 3 is the sign and has no
// say in the step size; small codes shrink the step by one place, large ones raise it by up to
// eight.
constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// Quantiser steps, indexed 0 to 88. Whatever changes an index has to clamp it to that range before
// the next lookup.
constexpr int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Reads four bytes with the first one highest, the same order FourCC packs a literal in, so the
// two compare equal on any host. The casts come before the shifts so that a byte of 0x80 or more
// does not land in the sign bit of an int.
uint32_t Code(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         at[3];
}
// The array reference of five characters admits just literals of four letters plus the terminator,
// and the work is done at compile time.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}
uint32_t Le32(const uint8_t* at) {
  return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Decodes one IMA code. Bits 2, 1 and 0 add the whole, half and quarter step to a fixed eighth,
// and bit 3 negates the sum. With prediction 0, index 0 (step 7) and nibble 7 the difference is 0
// + 7 + 3 + 1 = 11, so the sample is 11 and the index becomes 8. Both values carry over to the
// next nibble, so nibbles must be decoded in order.
int16_t ImaNibble(int nibble, int* predicted, int* index) {
  const int step = kImaStep[*index];
  int diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  if (nibble & 8) diff = -diff;
  *predicted = std::clamp(*predicted + diff, -32768, 32767);
  *index = std::clamp(*index + kImaIndex[nibble & 15], 0, 88);
  return static_cast<int16_t>(*predicted);
}

void PutLe16(uint8_t* at, int16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

// Steps for the 12-bit Dialogic samples, indexed 0 to 48; DecodeADPCMNibble clamps to that range.
constexpr int kDialogicStep[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,  50,  55,  60,  66,  73,
                                   80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371,
                                   408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Eight entries suffice because the lookup masks the sign bit off the nibble.
constexpr int kDialogicAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The AIFF walk gives up when fewer bytes than this remain after the position.
constexpr size_t kAiffWalkRoom = 272;
// The one AIFC version there is.
constexpr uint32_t kAifcVersion1 = 0xA2805140;

uint32_t Be32(const uint8_t* at) { return Code(at); }
uint16_t Be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// Keeps the magnitude of a sample as the codec's peak.
void NotePeak(int32_t* peak, int sample) { *peak = std::max(*peak, sample < 0 ? -sample : sample); }

// The 4-bit code of a difference (made positive, sign in bit 3) against a step; *rest is what
// the code leaves over.
int AdpcmCode(int difference, int step, int* rest) {
  // Example: difference -20 with step 16 sets the sign (8), takes 16 (4), cannot take 8 from the
  // remaining 4, then takes 4 (1): code 13, rest 0. A difference too big for the step gives the
  // largest code and leaves a large rest, and the growing step catches up over the following
  // samples.
  int code = 0;
  if (difference < 0) {
    code = 8;
    difference = -difference;
  }
  if (difference >= step) {
    code |= 4;
    difference -= step;
  }
  if (difference >= step / 2) {
    code |= 2;
    difference -= step / 2;
  }
  if (difference >= step / 4) {
    code |= 1;
    difference -= step / 4;
  }
  *rest = difference;
  return code;
}

}  // namespace

int32_t HasSuffix(const char* name, const char* suffix) {
  // A null name counts as no match, so identification by name falls through to the contents.
  if (name == nullptr || suffix == nullptr) return 0;
  const std::string_view n(name);
  const std::string_view x(suffix);
  return n.size() > x.size() && n.substr(n.size() - x.size()) == x ? 1 : 0;
}

// Each channel's part of a block starts with 4 bytes that hold its first sample outright, hence
// the + 1; the other bytes hold two samples each. Mono with 256 bytes: 252 * 8 / 4 + 1 = 505.
// Stereo: 248 * 8 / 8 + 1 = 249 a channel. A channel count other than 2 is reckoned as mono.
int32_t ImaSamplesPerBlock(int32_t blockAlignment, int32_t channels) {
  const int32_t c = channels == 2 ? 2 : 1;
  return (blockAlignment - 4 * c) * 8 / (4 * c) + 1;
}

// Walks the header by code rather than strictly by chunk: known codes move on by their size or a
// fixed amount, and unknown bytes are passed one at a time until a known code turns up. The record
// is cleared first, so a failed parse may leave it partly filled but never with values from an
// earlier file.
int32_t ParseWaveHeader(VoiceFormat* format, const uint8_t* bytes, size_t length) {
  *format = VoiceFormat{};
  bool riff = false, fmt = false, data = false;
  size_t at = 0;
  while (at + 4 <= length) {
    const uint32_t code = Code(bytes + at);
    if (!riff) {
      if (code != FourCC("RIFF")) return 0;
      riff = true;
      // Passes the code, the size and the form type that follows them; the RIFF size itself is not
      // used.
      at += 12;
    } else if (code == FourCC("WAVE")) {
      at += 4;
    } else if (code == FourCC("fmt ")) {
      // The fields read below end at byte 23 of the chunk.
      if (at + 24 > length) return 0;
      const uint32_t size = Le32(bytes + at + 4);
      const uint16_t tag = Le16(bytes + at + 8);
      format->formatTag = tag;
      format->channels = Le16(bytes + at + 10);
      format->sampleRate = Le32(bytes + at + 12);
      format->blockAlignment = Le16(bytes + at + 20);
      format->bitsPerSample = Le16(bytes + at + 22);
      // The header gives stored bits, while the record keeps decoded bits: 4 becomes 16.
      // BuildWaveHeader divides by 4 to undo this.
      if (tag == 2 || tag == kWaveTagIMAADPCM) {
        format->bitsPerSample = static_cast<uint16_t>(format->bitsPerSample * 4);
      } else if (tag == 7 || tag == 257) {
        // The header still parses, but byWaveTag has no codec for these tags, so identification
        // ends in null.
        format->compressed = -1;
        format->compressionType = FourCC("ulaw");
      } else if (tag != kWaveTagPCM) {
        return 0;
      }
      fmt = true;
      if (size > length) return 0;  // no chunk of the header runs past the bytes read
      at += size + 8;
    } else if (code == FourCC("data")) {
      if (at + 8 > length) return 0;
      format->dataOffset = static_cast<uint32_t>(at + 8);
      format->dataLength = Le32(bytes + at + 4);
      data = true;
      // Moves past the chunk head alone, since the sound itself usually reaches far beyond the
      // bytes given. If "fmt " has not been seen yet, the search goes on from here.
      at += 8;
    } else if (code == FourCC("fact") && at + 8 <= length) {
      const uint32_t size = Le32(bytes + at + 4);
      if (size > length) return 0;
      at += size + 8;
    } else if (code == FourCC("cue ")) {
      at += 24;
    } else if (code == FourCC("adtl")) {
      at += 32;
    } else if (code == FourCC("labl") || code == FourCC("note") || code == FourCC("slnt") || code == FourCC("wavl")) {
      at += 4;
    } else if (code == FourCC("ltxt")) {
      at += 16;
    } else if (code == FourCC("file")) {
      at += 8;
    } else if (code == FourCC("plst")) {
      at += 12;
    } else {
      // Resynchronises byte by byte, which also gets over the pad byte after a chunk of odd size.
      ++at;
    }
    if (fmt && data) return 1;
    // The first test guards the unsigned subtraction in the second against wrapping.
    if (at >= length || length - at < kWaveWalkRoom) break;
  }
  return fmt && data ? 1 : 0;
}

// Writes 12 bytes of RIFF head, 28 of "fmt ", 12 of "fact" and 8 of data head, 60 in all. The IMA
// tag is written whatever formatTag says, because Init changes that field to PCM for the output
// device.
int32_t BuildWaveHeader(const VoiceFormat& format, uint8_t* buffer, size_t* length) {
  if (buffer == nullptr || *length < kWaveHeaderBytes) return -1;
  const int32_t perBlock = ImaSamplesPerBlock(format.blockAlignment, format.channels);
  KLByteWriter w(buffer, kWaveHeaderBytes, KLByteOrder::kLittle);
  auto fourcc = [&w](const char* s) { w.Bytes(reinterpret_cast<const uint8_t*>(s), 4); };
  fourcc("RIFF");
  // The RIFF size leaves out its own first 8 bytes, so it is the data length plus 52.
  w.U32(static_cast<uint32_t>(kWaveHeaderBytes + format.dataLength - 8));
  fourcc("WAVE");
  fourcc("fmt ");
  w.U32(20);
  w.U16(static_cast<uint16_t>(kWaveTagIMAADPCM));
  w.U16(format.channels);
  w.U32(format.sampleRate);
  // Average bytes a second: 8000 * 256 / 505 = 4055 for a new recording. The test avoids a
  // division by zero.
  w.U32(perBlock > 0 ? format.sampleRate * format.blockAlignment / static_cast<uint32_t>(perBlock) : 0);
  w.U16(format.blockAlignment);
  w.U16(static_cast<uint16_t>(format.bitsPerSample / 4));
  // Size of the extension that follows: one 16-bit word, the samples per block.
  w.U16(2);
  w.U16(static_cast<uint16_t>(perBlock));
  fourcc("fact");
  w.U32(4);
  // Counts whole blocks only: 512 data bytes in 256-byte blocks give 2 * 505 = 1010 samples.
  w.U32(format.blockAlignment != 0 ? static_cast<uint32_t>(perBlock) * (format.dataLength / format.blockAlignment) : 0);
  fourcc("data");
  w.U32(format.dataLength);
  // On failure *length keeps the caller's value.
  if (!w.ok()) return -1;
  *length = kWaveHeaderBytes;
  return 0;
}

// Keeps the top 16 mantissa bits, and 16398 is the exponent (bias 16383 plus 15) at which they are
// the integer itself. 44100 is stored as 40 0E AC 44, so the shift is 0 and the result 0xAC44.
// 8000 has exponent 16395 and top bits 0xFA00, and 64000 >> 3 = 8000. The sign bit is masked off.
uint32_t Extended80ToLong(const uint8_t* bytes) {
  const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
  const uint32_t top = Be16(bytes + 2);
  const int shift = exponent - 16398;
  // A 16-bit value shifted this far is zero; returning early also keeps the shift count below the
  // width of the type, where shifting is defined.
  if (shift <= -16) return 0;
  if (shift < 0) return top >> -shift;
  if (shift > 15) return 0;  // past any sample rate
  return top << shift;
}

// Chunks may come in varying order, but each kind is taken once, and the parse ends as soon as the
// three needed ones are in. The duplicate tests and the forward step over each chunk bound the
// loop.
int32_t ParseAIFFHeader(VoiceFormat* format, const uint8_t* bytes, size_t length) {
  *format = VoiceFormat{};
  bool form = false, comm = false, ssnd = false, fver = false;
  uint32_t formType = 0;
  // The chunks passed over whole.
  static constexpr uint32_t kSkipped[] = {FourCC("MARK"), FourCC("INST"), FourCC("MIDI"), FourCC("AESD"),
                                          FourCC("APPL"), FourCC("COMT"), FourCC("NAME"), FourCC("AUTH"),
                                          FourCC("(c) "), FourCC("ANNO")};
  uint32_t skippedSeen = 0;  // one bit a kind of skipped chunk
  size_t at = 0;
  while (!(form && comm && ssnd)) {
    // Leaves room for every field read below, the furthest being the compression type at bytes 26
    // to 29. The first test keeps the subtraction from wrapping when a chunk size led past the
    // end.
    if (at > length || length - at < kAiffWalkRoom) return 0;
    const uint32_t code = Code(bytes + at);
    const uint32_t size = Be32(bytes + at + 4);
    const size_t next = at + 8 + static_cast<size_t>(size);
    if (code == FourCC("FORM")) {
      if (form) return 0;
      form = true;
      formType = Code(bytes + at + 8);
      if (formType != FourCC("AIFF") && formType != FourCC("AIFC")) return 0;
      // Steps into the FORM rather than over it, since the other chunks lie inside.
      at += 12;
      continue;
    }
    if (code == FourCC("COMM")) {
      if (comm || size < 18) return 0;
      comm = true;
      // A provisional tag; CPCMCodec::Init replaces it with plain PCM once it has decided on
      // swapping.
      format->formatTag = kVoiceTagBigEndianPCM;
      format->channels = Be16(bytes + at + 8);
      format->bitsPerSample = Be16(bytes + at + 14);
      format->blockAlignment = static_cast<uint16_t>(format->bitsPerSample / 8);
      format->sampleRate = Extended80ToLong(bytes + at + 16);
      if (formType == FourCC("AIFC")) {
        if (size < 22) return 0;
        // Set for AIFC even when the type says "NONE"; CPCMCodec::Init tells the uncompressed
        // types from the others.
        format->compressed = -1;
        format->compressionType = Code(bytes + at + 26);
      }
    } else if (code == FourCC("SSND")) {
      if (ssnd || size < 8) return 0;
      ssnd = true;
      // The sound follows the 8-byte chunk head and two 4-byte fields; those 8 field bytes count
      // in the chunk size and so come off the length.
      format->dataOffset = static_cast<uint32_t>(at + 16);
      format->dataLength = size - 8;
    } else if (code == FourCC("FVER")) {
      if (fver || Be32(bytes + at + 8) != kAifcVersion1) return 0;
      fver = true;
    } else {
      const auto* hit = std::find(std::begin(kSkipped), std::end(kSkipped), code);
      if (hit == std::end(kSkipped)) return 0;
      // The bit number is the entry's place in kSkipped, so a second chunk of the same kind is
      // noticed.
      const uint32_t bit = 1u << (hit - std::begin(kSkipped));
      if (skippedSeen & bit) return 0;
      skippedSeen |= bit;
    }
    at = next;
  }
  return 1;
}

int32_t ParseQVVHeader(VoiceFormat* format, const uint8_t* bytes, size_t length) {
  *format = VoiceFormat{};
  if (bytes == nullptr || length < kQVVHeaderBytes || Code(bytes) != kVoiceKindQVV) return 0;
  if (Le32(bytes + 8) != kQVVHeaderBytes) return 0;
  format->dataOffset = kQVVHeaderBytes;
  // Describes what comes out, not the stored ADPCM. The tag therefore cannot select the codec, and
  // IdentifyVoiceData creates the Dialogic one directly.
  format->formatTag = kWaveTagPCM;
  format->channels = 1;
  format->blockAlignment = 2;
  format->bitsPerSample = 16;
  format->sampleRate = 8000;
  format->dataLength = 0;
  return 1;
}

int32_t CPCMCodec::Init(VoiceFormat* format) {
  if (format->formatTag == kVoiceTagBigEndianPCM) {
    // AIFC data pass as PCM only uncompressed; little-endian "sowt" needs no swap.
    if (format->compressed != 0 && format->compressionType != FourCC("NONE") &&
        format->compressionType != FourCC("sowt"))
      return -1;
    swap = format->compressed != 0 && format->compressionType == FourCC("sowt") ? 0 : 1;
    format->formatTag = kWaveTagPCM;
    format->compressed = 0;
  }
  // What the output device can play: mono or stereo, 8 or 16 bits, up to 192000 a second.
  if (format->formatTag != kWaveTagPCM || format->channels == 0 || format->channels > 2 || format->sampleRate == 0 ||
      format->sampleRate > kVoiceMaxRate)
    return -1;
  if (format->bitsPerSample != 8 && format->bitsPerSample != 16) return -1;
  // Worked in 64 bits because the product overflows 32: 16 bits, stereo, 192000 a second already
  // makes 6144000000. Mono 16-bit at 44100 gives 1470000, that is 1470 bytes a tick.
  bytesPerTick1000 = static_cast<int32_t>(static_cast<int64_t>(format->bitsPerSample) * format->channels *
                                          format->sampleRate * 1000 / (8 * kVoiceTicksPerSecond));
  return 0;
}

// Output and input must not overlap: the swap writes pcm[i] before it reads stored[i], and memcpy
// forbids overlap as well.
int32_t CPCMCodec::Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) {
  size_t n = std::min(*storedLength, *pcmLength);
  if (swap != 0) {
    n &= ~static_cast<size_t>(1);  // whole 16-bit units
    for (size_t i = 0; i < n; i += 2) {
      pcm[i] = stored[i + 1];
      pcm[i + 1] = stored[i];
    }
  } else {
    std::memcpy(pcm, stored, n);
  }
  *storedLength = n;
  *pcmLength = n;
  return 0;
}

int32_t CIMAADPCMCodec::Init(VoiceFormat* format) {
  // A block of 4 bytes or fewer has no room for codes after its head, and Decode and Encode divide
  // by the block size.
  if (format->formatTag != kWaveTagIMAADPCM || format->channels != 1 || format->blockAlignment <= 4 ||
      format->sampleRate == 0 || format->sampleRate > kVoiceMaxRate)
    return -1;
  blockAlignment = format->blockAlignment;
  samplesPerBlock = ImaSamplesPerBlock(blockAlignment, 1);
  bytesPerTick1000 = 66667;
  format->formatTag = kWaveTagPCM;  // what the output device is given
  format->bitsPerSample = 16;
  return 0;
}

size_t CIMAADPCMCodec::OutputSize(size_t stored) const {
  // An upper bound, not the exact count: a 256-byte block makes 1010 bytes against the 1024
  // promised here. Less than one block decodes to nothing.
  return stored < static_cast<size_t>(blockAlignment) ? 0 : 4 * stored;
}

int32_t CIMAADPCMCodec::Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) {
  const size_t block = static_cast<size_t>(blockAlignment);
  // Whole blocks whose samples fit the room.
  const size_t blockPcm = static_cast<size_t>(samplesPerBlock) * 2;
  // With 600 bytes stored and room for 2000, there are 2 whole blocks but room for 1 (1010 bytes
  // each), so one is decoded and 256 is reported as used.
  size_t blocks = *storedLength / block;
  blocks = std::min(blocks, *pcmLength / blockPcm);
  size_t made = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* in = stored + b * block;
    int predicted = static_cast<int16_t>(Le16(in));
    int index = in[2];
    // A larger index would read past kImaStep. Both lengths go to zero, so blocks already decoded
    // in this call are not reported either.
    if (index > 88) {
      *storedLength = 0;
      *pcmLength = 0;
      return -1;
    }
    // The first sample stands uncompressed in the block head, so each block can be decoded without
    // the one before it.
    PutLe16(pcm + made, static_cast<int16_t>(predicted));
    made += 2;
    for (size_t i = 4; i < block; ++i) {
      // The low nibble is the earlier sample.
      PutLe16(pcm + made, ImaNibble(in[i] & 0x0F, &predicted, &index));
      PutLe16(pcm + made + 2, ImaNibble(in[i] >> 4, &predicted, &index));
      made += 4;
    }
  }
  *storedLength = blocks * block;
  *pcmLength = made;
  return 0;
}

int32_t CIMAADPCMCodec::Encode(const int16_t* samples, size_t* count, uint8_t* stored, size_t* storedLength) {
  const size_t perBlock = static_cast<size_t>(samplesPerBlock);
  const size_t block = static_cast<size_t>(blockAlignment);
  size_t blocks = std::min(*count / perBlock, *storedLength / block);
  for (size_t b = 0; b < blocks; ++b) {
    const int16_t* in = samples + b * perBlock;
    uint8_t* out = stored + b * block;
    // The block starts from the exact sample, which drops the prediction error built up in the
    // previous block.
    int predicted = in[0];
    int index = encodeIndex;
    PutLe16(out, in[0]);
    out[2] = static_cast<uint8_t>(index);
    out[3] = 0;
    NotePeak(&peak, in[0]);
    for (size_t i = 1; i < perBlock; i += 2) {
      int codes[2] = {0, 0};
      for (int half = 0; half < 2; ++half) {
        // Past the block's end the prediction stands in for the sample, giving a difference of
        // zero.
        const int sample = i + half < perBlock ? in[i + half] : predicted;
        NotePeak(&peak, sample);
        const int step = kImaStep[index];
        int rest = 0;
        const int code = AdpcmCode(sample - predicted, step, &rest);
        // Arrives at the decoder's prediction without decoding: what was coded is the difference
        // less the rest, plus the fixed eighth of a step. For prediction 0, sample 20 and step 16
        // the code is 5 and the rest 0, giving 20 + 2 = 22; ImaNibble reaches 2 + 16 + 4 = 22 too.
        predicted = std::clamp(code & 8 ? sample + rest - step / 8 : sample - rest + step / 8, -32768, 32767);
        index = std::clamp(index + kImaIndex[code], 0, 88);
        codes[half] = code;
      }
      // Samples 1 and 2 share byte 4; in a 505-sample block the last pair, 503 and 504, lands in
      // byte 255.
      out[4 + (i - 1) / 2] = static_cast<uint8_t>(codes[0] | codes[1] << 4);
    }
    encodeIndex = index;
  }
  *count = blocks * perBlock;
  *storedLength = blocks * block;
  return 0;
}

void NewRecordingFormat(VoiceFormat* format, uint32_t storedLength) {
  *format = VoiceFormat{};
  format->formatTag = kWaveTagIMAADPCM;
  format->channels = 1;
  format->blockAlignment = 256;
  // Decoded bits, as after ParseWaveHeader; BuildWaveHeader writes 4.
  format->bitsPerSample = 16;
  format->sampleRate = 8000;
  format->dataLength = storedLength;
}

// Used by playing and encoding alike. The step is looked up before the index moves: prediction 0,
// index 0 (step 16) and nibble 7 give 2 + 4 + 8 + 16 = 30, and the next step comes from index 8.
void DecodeADPCMNibble(DialogicState* state, int nibble) {
  const int step = kDialogicStep[state->index];
  int difference = step / 8;
  if (nibble & 1) difference += step / 4;
  if (nibble & 2) difference += step / 2;
  if (nibble & 4) difference += step;
  if (nibble & 8) difference = -difference;
  state->predicted = static_cast<int16_t>(state->predicted + difference);
  state->index = std::clamp(state->index + kDialogicAdjust[nibble & 7], 0, 48);
}

namespace {

// A decoded nibble through the history filter: the 12-bit sample heard.
int DialogicSample(DialogicState* state, int nibble) {
  DecodeADPCMNibble(state, nibble);
  // Taking off a 49th of the history's sum pulls a constant offset out of the sound. The filtered
  // value is stored back as the prediction, so the next nibble builds on it.
  const int value = std::clamp<int>(state->predicted, -2047, 2047) - state->sum / 49;
  state->predicted = static_cast<int16_t>(value);
  // Keeps sum equal to the total of the history without adding the array up again, so it has to
  // run before the slot is overwritten.
  state->sum += value - state->history[state->position];
  state->history[state->position] = static_cast<int16_t>(value);
  if (state->position < 48) ++state->position;
  return value;
}

}  // namespace

int32_t CDialogicCodec::Init(VoiceFormat* format) {
  if (format->formatTag != kWaveTagPCM || format->channels != 1 || format->sampleRate == 0 ||
      format->sampleRate > kVoiceMaxRate)
    return -1;
  bytesPerTick1000 = 66667;
  return 0;
}

void CDialogicCodec::Reset() {
  play = DialogicState{};
  play.valid = 1;
  play.predicted = -1;
  // From -1 at step 16 the nibbles add and take 2, so the values run 1, -1, 1, -1. After 48 of
  // them the sum is 0, the prediction -1 and the index still 0.
  for (int i = 0; i < 24; ++i) {
    (void)DialogicSample(&play, 0);
    (void)DialogicSample(&play, 8);
  }
}

int32_t CDialogicCodec::Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) {
  if (started == 0) {
    Reset();
    started = 1;
  }
  // Reset sets valid, so this is met when the playing state was cleared after the first call.
  if (play.valid == 0) {
    *storedLength = 0;
    *pcmLength = 0;
    return kDialogicNotReset;
  }
  const size_t n = std::min(*storedLength, *pcmLength / 4);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, and the two calls must keep this order since each one moves the state.
    // The factor 16 brings 12-bit samples to 16-bit range.
    PutLe16(pcm + 4 * i, static_cast<int16_t>(DialogicSample(&play, stored[i] >> 4) * 16));
    PutLe16(pcm + 4 * i + 2, static_cast<int16_t>(DialogicSample(&play, stored[i] & 0x0F) * 16));
  }
  *storedLength = n;
  *pcmLength = 4 * n;
  return 0;
}

int32_t CDialogicCodec::Encode(const int16_t* samples, size_t* count, uint8_t* stored, size_t* storedLength) {
  // Two samples make a byte; an odd last one is left unused and not counted.
  const size_t n = std::min(*count / 2, *storedLength);
  for (size_t i = 0; i < n; ++i) {
    int codes[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      const int sample = samples[2 * i + half] / 16;
      NotePeak(&peak, samples[2 * i + half]);
      int rest = 0;
      codes[half] = AdpcmCode(sample - encode.predicted, kDialogicStep[encode.index], &rest);
      // Running the code through the decoder's own step keeps the encoder's prediction equal to
      // the unfiltered decoded one. The encode state is apart from play, so encoding does not
      // disturb playback.
      DecodeADPCMNibble(&encode, codes[half]);
    }
    stored[i] = static_cast<uint8_t>(codes[0] << 4 | codes[1]);
  }
  *count = 2 * n;
  *storedLength = n;
  return 0;
}

std::unique_ptr<CVoiceCodec> IdentifyVoiceData(uint32_t kind, const char* name, const uint8_t* header, size_t length,
                                               VoiceFormat* format) {
  // A kind from the caller or the name's ending is binding: if its parser fails, the contents are
  // not tried as another kind.
  if (kind == 0) {
    if (HasSuffix(name, ".qvv") || HasSuffix(name, ".QVV")) {
      kind = kVoiceKindQVV;
    } else if (HasSuffix(name, ".wav") || HasSuffix(name, ".WAV")) {
      kind = kVoiceKindWave;
    } else {
      for (const char* aiff : {".aif", ".AIF", ".aiff", ".AIFF"}) {
        if (HasSuffix(name, aiff)) kind = kVoiceKindAIFF;
      }
    }
  }
  *format = VoiceFormat{};
  if (header == nullptr) return nullptr;
  auto byWaveTag = [format]() -> std::unique_ptr<CVoiceCodec> {
    if (format->formatTag == kWaveTagPCM) return std::make_unique<CPCMCodec>();
    if (format->formatTag == kWaveTagIMAADPCM) return std::make_unique<CIMAADPCMCodec>();
    return nullptr;
  };
  std::unique_ptr<CVoiceCodec> codec;
  if (kind == kVoiceKindQVV) {
    if (ParseQVVHeader(format, header, length)) codec = std::make_unique<CDialogicCodec>();
  } else if (kind == kVoiceKindWave) {
    if (ParseWaveHeader(format, header, length)) codec = byWaveTag();
  } else if (kind == kVoiceKindAIFF) {
    if (ParseAIFFHeader(format, header, length)) codec = std::make_unique<CPCMCodec>();
  } else if (ParseQVVHeader(format, header, length)) {
    // Each parser clears the format before reading, so an attempt that failed leaves nothing
    // behind for the next.
    codec = std::make_unique<CDialogicCodec>();
  } else if (ParseAIFFHeader(format, header, length)) {
    codec = std::make_unique<CPCMCodec>();
  } else if (ParseWaveHeader(format, header, length)) {
    codec = byWaveTag();
  }
  // Init can still refuse what the parser took, stereo IMA ADPCM for example. The result is then
  // null although the format is filled, so callers must go by the pointer.
  if (codec == nullptr || codec->Init(format) != 0) return nullptr;
  return codec;
}
