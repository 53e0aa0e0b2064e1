#include "client/graphics/voicecodec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/klbytes.h"

namespace {

// The chunk walk stops when fewer bytes than this remain after the position.
constexpr size_t kWaveWalkRoom = 76;

constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

uint32_t Code(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
         at[3];
}
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}
uint32_t Le32(const uint8_t* at) {
  return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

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

bool EndsWith(const char* name, std::string_view suffix) {
  if (name == nullptr) return false;
  const std::string_view n(name);
  return n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix;
}

}  // namespace

int32_t ImaSamplesPerBlock(int32_t blockAlignment, int32_t channels) {
  const int32_t c = channels == 2 ? 2 : 1;
  return (blockAlignment - 4 * c) * 8 / (4 * c) + 1;
}

int32_t ParseWaveHeader(VoiceFormat* format, const uint8_t* bytes, size_t length) {
  *format = VoiceFormat{};
  bool riff = false, fmt = false, data = false;
  size_t at = 0;
  while (at + 4 <= length) {
    const uint32_t code = Code(bytes + at);
    if (!riff) {
      if (code != FourCC("RIFF")) return 0;
      riff = true;
      at += 12;
    } else if (code == FourCC("WAVE")) {
      at += 4;
    } else if (code == FourCC("fmt ")) {
      if (at + 24 > length) return 0;
      const uint32_t size = Le32(bytes + at + 4);
      const uint16_t tag = Le16(bytes + at + 8);
      format->formatTag = tag;
      format->channels = Le16(bytes + at + 10);
      format->sampleRate = Le32(bytes + at + 12);
      format->blockAlignment = Le16(bytes + at + 20);
      format->bitsPerSample = Le16(bytes + at + 22);
      if (tag == 2 || tag == kWaveTagIMAADPCM) {
        format->bitsPerSample = static_cast<uint16_t>(format->bitsPerSample * 4);
      } else if (tag == 7 || tag == 257) {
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
      ++at;
    }
    if (fmt && data) return 1;
    if (at >= length || length - at < kWaveWalkRoom) break;
  }
  return fmt && data ? 1 : 0;
}

int32_t BuildWaveHeader(const VoiceFormat& format, uint8_t* buffer, size_t* length) {
  if (buffer == nullptr || *length < kWaveHeaderBytes) return -1;
  const int32_t perBlock = ImaSamplesPerBlock(format.blockAlignment, format.channels);
  KLByteWriter w(buffer, kWaveHeaderBytes, KLByteOrder::kLittle);
  auto fourcc = [&w](const char* s) { w.Bytes(reinterpret_cast<const uint8_t*>(s), 4); };
  fourcc("RIFF");
  w.U32(static_cast<uint32_t>(kWaveHeaderBytes + format.dataLength - 8));
  fourcc("WAVE");
  fourcc("fmt ");
  w.U32(20);
  w.U16(static_cast<uint16_t>(kWaveTagIMAADPCM));
  w.U16(format.channels);
  w.U32(format.sampleRate);
  w.U32(perBlock > 0 ? format.sampleRate * format.blockAlignment / static_cast<uint32_t>(perBlock) : 0);
  w.U16(format.blockAlignment);
  w.U16(static_cast<uint16_t>(format.bitsPerSample / 4));
  w.U16(2);
  w.U16(static_cast<uint16_t>(perBlock));
  fourcc("fact");
  w.U32(4);
  w.U32(format.blockAlignment != 0 ? static_cast<uint32_t>(perBlock) * (format.dataLength / format.blockAlignment) : 0);
  fourcc("data");
  w.U32(format.dataLength);
  if (!w.ok()) return -1;
  *length = kWaveHeaderBytes;
  return 0;
}

int32_t CPCMCodec::Init(VoiceFormat* format) {
  if (format->formatTag != kWaveTagPCM || format->channels == 0 || format->sampleRate == 0) return -1;
  if (format->bitsPerSample != 8 && format->bitsPerSample != 16) return -1;
  bytesPerTick1000 = static_cast<int32_t>(static_cast<int64_t>(format->bitsPerSample) * format->channels *
                                          format->sampleRate * 1000 / (8 * kVoiceTicksPerSecond));
  return 0;
}

int32_t CPCMCodec::Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) {
  const size_t n = std::min(*storedLength, *pcmLength);
  std::memcpy(pcm, stored, n);
  *storedLength = n;
  *pcmLength = n;
  return 0;
}

int32_t CIMAADPCMCodec::Init(VoiceFormat* format) {
  if (format->formatTag != kWaveTagIMAADPCM || format->channels != 1 || format->blockAlignment <= 4 ||
      format->sampleRate == 0)
    return -1;
  blockAlignment = format->blockAlignment;
  samplesPerBlock = ImaSamplesPerBlock(blockAlignment, 1);
  bytesPerTick1000 = 66667;
  format->formatTag = kWaveTagPCM;  // what the output device is given
  format->bitsPerSample = 16;
  return 0;
}

size_t CIMAADPCMCodec::OutputSize(size_t stored) const {
  return stored < static_cast<size_t>(blockAlignment) ? 0 : 4 * stored;
}

int32_t CIMAADPCMCodec::Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) {
  const size_t block = static_cast<size_t>(blockAlignment);
  // Whole blocks whose samples fit the room.
  const size_t blockPcm = static_cast<size_t>(samplesPerBlock) * 2;
  size_t blocks = *storedLength / block;
  blocks = std::min(blocks, *pcmLength / blockPcm);
  size_t made = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* in = stored + b * block;
    int predicted = static_cast<int16_t>(Le16(in));
    int index = in[2];
    if (index > 88) {
      *storedLength = 0;
      *pcmLength = 0;
      return -1;
    }
    PutLe16(pcm + made, static_cast<int16_t>(predicted));
    made += 2;
    for (size_t i = 4; i < block; ++i) {
      PutLe16(pcm + made, ImaNibble(in[i] & 0x0F, &predicted, &index));
      PutLe16(pcm + made + 2, ImaNibble(in[i] >> 4, &predicted, &index));
      made += 4;
    }
  }
  *storedLength = blocks * block;
  *pcmLength = made;
  return 0;
}

std::unique_ptr<CVoiceCodec> IdentifyVoiceData(uint32_t kind, const char* name, const uint8_t* header, size_t length,
                                               VoiceFormat* format) {
  if (kind == 0) {
    if (EndsWith(name, ".wav") || EndsWith(name, ".WAV")) kind = kVoiceKindWave;
  }
  *format = VoiceFormat{};
  // 'QVvf' and AIFF data are not played here: only WAV is recognised.
  if (kind != 0 && kind != kVoiceKindWave) return nullptr;
  if (!ParseWaveHeader(format, header, length)) return nullptr;
  std::unique_ptr<CVoiceCodec> codec;
  if (format->formatTag == kWaveTagPCM) codec = std::make_unique<CPCMCodec>();
  if (format->formatTag == kWaveTagIMAADPCM) codec = std::make_unique<CIMAADPCMCodec>();
  if (codec == nullptr || codec->Init(format) != 0) return nullptr;
  return codec;
}
