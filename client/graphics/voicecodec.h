// Voice data as the voice player keeps it: the format record that the file headers fill, the
// headers read (WAV, AIFF and AIFC, ".qvv") and written (WAV), and the codecs that turn the
// stored sound into 16-bit PCM for the output device and a recording's PCM into stored data:
// plain PCM (big-endian for AIFF), IMA ADPCM (WAV format tag 0x11, 256-byte blocks) and the
// Dialogic 4-bit ADPCM of ".qvv" files.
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
// Big-endian PCM from an AIFF file, until the PCM codec takes it (and swaps its bytes).
inline constexpr uint32_t kVoiceTagBigEndianPCM = 0x201;
// A ".qvv" file's header: 'QVvf', and its own length (20) as a little-endian word at byte 8.
inline constexpr size_t kQVVHeaderBytes = 20;
// A Dialogic decoding state used before it was set up.
inline constexpr int32_t kDialogicNotReset = 43807;
// A written WAV header (IMA ADPCM data follow it).
inline constexpr size_t kWaveHeaderBytes = 60;
// The highest sample rate a codec takes (what the output device plays).
inline constexpr uint32_t kVoiceMaxRate = 192000;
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
// Reads an AIFF or AIFC header (big-endian chunks from offset 0): 1 with the record filled once
// "FORM", "COMM" and "SSND" were seen; 0 for an unknown chunk, a chunk seen twice, an AIFC
// version other than 1, or when fewer than 272 bytes remain before all three were seen.
int32_t ParseAIFFHeader(VoiceFormat* format, const uint8_t* bytes, size_t length);
// Reads a ".qvv" header: 1 with the record filled (8000 Hz mono, data at 20), else 0.
int32_t ParseQVVHeader(VoiceFormat* format, const uint8_t* bytes, size_t length);
// The integer part of an 80-bit extended number (a sample rate): 0 for one out of range.
uint32_t Extended80ToLong(const uint8_t* bytes);
// 1 when the name is longer than the suffix and ends with it, byte for byte.
int32_t HasSuffix(const char* name, const char* suffix);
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
  // Turns 16-bit samples into stored bytes: *samples in the count given, out those used;
  // *storedLength in the room, out the bytes made. 0, or -1 when the codec does not encode.
  virtual int32_t Encode(const int16_t* /*samples*/, size_t* count, uint8_t* /*stored*/, size_t* storedLength) {
    *count = 0;
    *storedLength = 0;
    return -1;
  }
  // A codec of the same format with its own state (the overview decodes apart from playback).
  virtual std::unique_ptr<CVoiceCodec> Copy() const = 0;
  // Stored bytes per sixtieth of a second, times 1000.
  int32_t bytesPerTick1000 = 0;
  // The largest sample magnitude an encoding met since the level was last taken.
  int32_t peak = 0;
};

class CPCMCodec : public CVoiceCodec {
 public:
  // Takes tag 1, and the big-endian tag of AIFF data (the samples are then swapped).
  int32_t Init(VoiceFormat* format) override;
  size_t OutputSize(size_t stored) const override { return stored; }
  int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) override;
  std::unique_ptr<CVoiceCodec> Copy() const override { return std::make_unique<CPCMCodec>(*this); }
  int32_t swap = 0;
};

class CIMAADPCMCodec : public CVoiceCodec {
 public:
  int32_t Init(VoiceFormat* format) override;
  size_t OutputSize(size_t stored) const override;
  int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) override;
  // Whole blocks of samples only (505 a block for mono 256-byte blocks); the step index
  // carries from one call to the next.
  int32_t Encode(const int16_t* samples, size_t* count, uint8_t* stored, size_t* storedLength) override;
  std::unique_ptr<CVoiceCodec> Copy() const override { return std::make_unique<CIMAADPCMCodec>(*this); }
  int32_t blockAlignment = 256;
  int32_t samplesPerBlock = 505;
  int32_t encodeIndex = 0;
};

// A new recording's format: IMA ADPCM mono at 8000 samples a second in 256-byte blocks, decoded
// to 16-bit PCM.
void NewRecordingFormat(VoiceFormat* format, uint32_t storedLength);

// Dialogic (OKI) 4-bit ADPCM on 12-bit samples, two to a byte (high nibble first).
struct DialogicState {
  int32_t valid = 0;
  int16_t predicted = 0;
  int32_t index = 0;
  int32_t sum = 0;
  int32_t position = 0;
  int16_t history[49] = {};
};
// One nibble moves the state's prediction and step.
void DecodeADPCMNibble(DialogicState* state, int nibble);

class CDialogicCodec : public CVoiceCodec {
 public:
  int32_t Init(VoiceFormat* format) override;
  size_t OutputSize(size_t stored) const override { return 4 * stored; }
  // kDialogicNotReset when the state was never set up (the first call sets it up).
  int32_t Decode(const uint8_t* stored, size_t* storedLength, uint8_t* pcm, size_t* pcmLength) override;
  int32_t Encode(const int16_t* samples, size_t* count, uint8_t* stored, size_t* storedLength) override;
  // Sets the playing state up: no prediction, then 24 pairs of silent nibbles to settle it.
  void Reset();
  // Decodes from the start of the data, as a fresh codec would.
  std::unique_ptr<CVoiceCodec> Copy() const override {
    auto fresh = std::make_unique<CDialogicCodec>(*this);
    fresh->Reset();
    return fresh;
  }

  DialogicState play;
  DialogicState encode;
  int32_t started = 0;
};

// The codec for the data: the kind (0: from the name's ending, else from the contents) and
// the header bytes. Null when nothing is recognised; the format is filled for the codec. The
// name's ending gives the kind only in these forms: ".qvv"/".QVV", ".wav"/".WAV",
// ".aif"/".AIF"/".aiff"/".AIFF"; without a kind the contents are tried as ".qvv", AIFF, WAV.
std::unique_ptr<CVoiceCodec> IdentifyVoiceData(uint32_t kind, const char* name, const uint8_t* header, size_t length,
                                               VoiceFormat* format);
