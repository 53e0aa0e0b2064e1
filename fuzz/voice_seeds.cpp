// Writes voice files as seed inputs for fuzz_voicedata, each behind the byte that says how it
// is offered (bits 0-1: by contents, ".qvv", WAV, AIFF; bit 2: the kind given as well):
//   fuzz_voice_seeds <folder>   makes <folder>/voicedata/seed-N
// A recording as the client writes it (its WAV header and IMA ADPCM blocks), the same sound
// as 16-bit PCM in a WAV and in an AIFF file, and as Dialogic ADPCM behind a ".qvv" header.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/graphics/voicecodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(const std::string& folder, int n, uint8_t offer, const Bytes& file) {
  const std::string path = folder + "/seed-" + std::to_string(n);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputc(offer, f);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
}

void Le(Bytes* b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Be(Bytes* b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Tag(Bytes* b, const char* four) { b->insert(b->end(), four, four + 4); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/voicedata";
  mkdir(argv[1], 0755);
  mkdir(folder.c_str(), 0755);
  // A tenth of a second of a 440 Hz tone at 8000 samples a second, two IMA blocks' worth.
  std::vector<int16_t> tone(1010);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 8000));

  // The recording: WAV header and IMA ADPCM blocks, by the client's own writers.
  CIMAADPCMCodec ima;
  VoiceFormat recording;
  NewRecordingFormat(&recording, 0);
  if (ima.Init(&recording) != 0) return 1;
  Bytes blocks(1024);
  size_t count = tone.size(), made = blocks.size();
  if (ima.Encode(tone.data(), &count, blocks.data(), &made) != 0) return 1;
  blocks.resize(made);
  NewRecordingFormat(&recording, static_cast<uint32_t>(made));
  Bytes wave(kWaveHeaderBytes);
  size_t headerLength = wave.size();
  if (BuildWaveHeader(recording, wave.data(), &headerLength) != 0) return 1;
  wave.resize(headerLength);
  wave.insert(wave.end(), blocks.begin(), blocks.end());
  Put(folder, 0, 2, wave);
  Put(folder, 1, 0, wave);

  // 16-bit PCM in a WAV file.
  Bytes pcm;
  Tag(&pcm, "RIFF");
  Le(&pcm, 36 + 2 * 200, 4);
  Tag(&pcm, "WAVE");
  Tag(&pcm, "fmt ");
  Le(&pcm, 16, 4);
  Le(&pcm, kWaveTagPCM, 2);
  Le(&pcm, 1, 2);
  Le(&pcm, 8000, 4);
  Le(&pcm, 16000, 4);
  Le(&pcm, 2, 2);
  Le(&pcm, 16, 2);
  Tag(&pcm, "data");
  Le(&pcm, 2 * 200, 4);
  for (int i = 0; i < 200; ++i) Le(&pcm, static_cast<uint16_t>(tone[i]), 2);
  Put(folder, 2, 2 | 4, pcm);

  // The same samples big-endian in an AIFF file (the sample rate an 80-bit extended number).
  Bytes aiff;
  Tag(&aiff, "FORM");
  Be(&aiff, 4 + 26 + 16 + 2 * 200, 4);
  Tag(&aiff, "AIFF");
  Tag(&aiff, "COMM");
  Be(&aiff, 18, 4);
  Be(&aiff, 1, 2);
  Be(&aiff, 200, 4);
  Be(&aiff, 16, 2);
  const uint8_t rate8000[10] = {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
  aiff.insert(aiff.end(), rate8000, rate8000 + 10);
  Tag(&aiff, "SSND");
  Be(&aiff, 8 + 2 * 200, 4);
  Be(&aiff, 0, 4);
  Be(&aiff, 0, 4);
  for (int i = 0; i < 200; ++i) Be(&aiff, static_cast<uint16_t>(tone[i]), 2);
  Put(folder, 3, 3, aiff);
  Put(folder, 4, 3 | 4, aiff);

  // Dialogic ADPCM behind a ".qvv" header: 'QVvf' and the header's length at byte 8.
  CDialogicCodec dialogic;
  VoiceFormat qvvFormat;
  Bytes qvv = {'Q', 'V', 'v', 'f', 0, 0, 0, 0};
  Le(&qvv, kQVVHeaderBytes, 4);
  qvv.resize(kQVVHeaderBytes, 0);
  if (ParseQVVHeader(&qvvFormat, qvv.data(), qvv.size()) == 1 && dialogic.Init(&qvvFormat) == 0) {
    Bytes adpcm(tone.size() / 2 + 16);
    size_t samples = tone.size(), stored = adpcm.size();
    if (dialogic.Encode(tone.data(), &samples, adpcm.data(), &stored) == 0) {
      adpcm.resize(stored);
      qvv.insert(qvv.end(), adpcm.begin(), adpcm.end());
    }
  }
  Put(folder, 5, 1, qvv);
  Put(folder, 6, 0, qvv);
  return 0;
}
