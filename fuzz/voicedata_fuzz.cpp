// Feeds arbitrary bytes to the voice data readers: the first byte chooses the kind the data
// are offered as (by their contents, ".qvv", WAV or AIFF) and the rest are the file. A codec
// that takes them decodes everything after the header in pieces of every size the player
// uses; what it reads stays inside what it was given and what it writes inside its room.
// The same bytes, taken as 16-bit samples, go through both encoders and back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/graphics/voicecodec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void DecodeAll(CVoiceCodec* codec, const uint8_t* bytes, size_t length, size_t room) {
  std::vector<uint8_t> pcm(room);
  size_t at = 0;
  for (int guard = 0; at < length && guard < 4096; ++guard) {
    size_t used = length - at;
    size_t made = pcm.size();
    if (codec->Decode(bytes + at, &used, pcm.data(), &made) != 0) return;
    Check(used <= length - at);
    Check(made <= pcm.size());
    if (used == 0) return;
    at += used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kKinds[] = {0, kVoiceKindQVV, kVoiceKindWave, kVoiceKindAIFF};
  static const char* const kNames[] = {"voice", "voice.QVV", "voice.wav", "voice.aiff"};
  const int choice = data[0] & 3;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  VoiceFormat format;
  auto codec = IdentifyVoiceData((data[0] & 4) ? kKinds[choice] : 0, kNames[choice], bytes, length, &format);
  if (codec != nullptr) {
    Check(codec->bytesPerTick1000 >= 0);
    const size_t from = std::min<size_t>(format.dataOffset, length);
    size_t end = length;
    if (format.dataLength != 0) end = std::min<size_t>(length, from + format.dataLength);
    DecodeAll(codec.get(), bytes + from, end - from, 8192);
    DecodeAll(codec.get(), bytes + from, end - from, 6);
  }
  // The bytes as samples through the encoders and back.
  std::vector<int16_t> samples(length / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  CIMAADPCMCodec ima;
  VoiceFormat recording;
  NewRecordingFormat(&recording, 0);
  Check(ima.Init(&recording) == 0);
  std::vector<uint8_t> stored(samples.size() / 2 + 512);
  size_t count = samples.size(), made = stored.size();
  Check(ima.Encode(samples.data(), &count, stored.data(), &made) == 0);
  Check(count % 505 == 0 && count <= samples.size() && made <= stored.size() && made == count / 505 * 256);
  DecodeAll(&ima, stored.data(), made, 8192);
  CDialogicCodec dialogic;
  VoiceFormat qvv;
  const uint8_t header[20] = {'Q', 'V', 'v', 'f', 0, 0, 0, 0, 20, 0, 0, 0};
  Check(ParseQVVHeader(&qvv, header, sizeof header) == 1 && dialogic.Init(&qvv) == 0);
  count = samples.size();
  made = stored.size();
  Check(dialogic.Encode(samples.data(), &count, stored.data(), &made) == 0);
  Check(made <= stored.size() && count == 2 * made);
  DecodeAll(&dialogic, stored.data(), made, 8192);
  return 0;
}
