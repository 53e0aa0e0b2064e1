// Voice data as the voice player keeps it: the format record that the file headers fill, the
// WAV header read and written, and the codecs that turn the stored sound into 16-bit PCM for
// the output device: plain PCM and IMA ADPCM (WAV format tag 0x11, 256-byte blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Data kinds (file types) the identification takes.
inline constexpr uint32_t kVoiceKindWave = 0x57415645;  // 'WAVE'
inline constexpr uint32_t kVoiceKindQVV = 0x51567666;   // 'QVvf'
inline constexpr uint32_t kVoiceKindAIFF = 0x41494646;  // 'AIFF'

inline constexpr uint32_t kWaveTagPCM = 1;
inline constexpr uint32_t kWaveTagIMAADPCM = 0x11;
// A written WAV header (IMA ADPCM data follow it).
inline constexpr size_t kWaveHeaderBytes = 60;
// Sixtieths of a second a codec's byte rate is counted in.
inline constexpr int32_t kVoiceTicksPerSecond = 60;

struct VoiceFormat {
  uint32_t dataOffset = 0;       // where the sound data start after the header
  uint32_t formatTag = 0;        // 1 PCM, 0x11 IMA ADPCM
  uint16_t channels = 0;
  uint16_t blockAlignment = 0;   // bytes a block (a sample frame for PCM)
  uint16_t bitsPerSample = 0;    // of the decoded samples
  uint32_t sampleRate = 0;
  int32_t compressed = 0;        // -1 when compressionType names a compression
  uint32_t compressionType = 0;  // 'ulaw' for WAV tags 7 and 257
  uint32_t dataLength = 0;       // 0: up to the end
};

// Reads a RIFF WAVE header from the bytes: 1 with the record filled ("fmt " and "data" seen
// inside the bytes), else 0. Tags 1, 2, 7, 17 and 257 are taken; any other tag fails. Every
// read stays inside the bytes.
int32_t ParseWaveHeader(VoiceFormat* format, const uint8_t* bytes, size_t length);
// Writes the 60-byte WAV header of IMA ADPCM data of the format into the buffer: 0 with
// *length the header's size, -1 when the buffer is shorter.
int32_t BuildWaveHeader(const VoiceFormat& format, uint8_t* buffer, size_t* length);
// Samples an IMA ADPCM block of that alignment and channel count holds (505 for 256-byte mono
// blocks).
int32_t ImaSamplesPerBlock(int32_t blockAlignment, int32_t channels);

class CVoiceCodec {
 public:
  virtual ~CVoiceCodec() = default;
  // Takes the format the header gave (and may change it to its decoded form): 0 when the
  // codec accepts it.
  virtual int32_t Init(VoiceFormat* format) = 0;
  // Bytes of 16-bit PCM that `stored` stored bytes give.
  virtual size_t OutputSize(size_t stored) const = 0;
  // Turns stored bytes into PCM: *storedLength in the bytes given, out those used;
  // *pcmLength in the room, out the bytes made. 0, or -1 for damaged data (nothing made).
  virtual int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) = 0;
  // Stored bytes per sixtieth of a second, times 1000.
  int32_t bytesPerTick1000 = 0;
};

class CPCMCodec : public CVoiceCodec {
 public:
  int32_t Init(VoiceFormat* format) override;
  size_t OutputSize(size_t stored) const override { return stored; }
  int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) override;
};

class CIMAADPCMCodec : public CVoiceCodec {
 public:
  int32_t Init(VoiceFormat* format) override;
  size_t OutputSize(size_t stored) const override;
  int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) override;
  int32_t blockAlignment = 256;
  int32_t samplesPerBlock = 505;
};

// The codec for the data: the kind (0: from the name's ending, else from the contents) and
// the header bytes. Null when nothing is recognised; the format is filled for the codec.
// Only WAV data (PCM and IMA ADPCM) are played here.
std::unique_ptr<CVoiceCodec> IdentifyVoiceData(uint32_t kind, const char* name, const uint8_t* header, size_t length,
                                               VoiceFormat* format);
