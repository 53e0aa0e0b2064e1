// Voice data: WAV headers read (foreign chunks passed, other tags refused) and written (the
// RIFF and fact sizes), IMA ADPCM blocks decoded (a damaged one refused), and the player fed
// piece by piece: it plays through the wave device what it was given, waits when it catches
// up with the data instead of stopping, and finishes once the end has come and played out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/graphics/voicecodec.h"
#include "client/graphics/voiceplayer.h"
#include "platform/sound.h"
#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

void Le16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Tag(std::vector<uint8_t>& b, const char* s) { b.insert(b.end(), s, s + 4); }

// A RIFF WAVE file: "fmt " of the tag, then (optionally) a LIST chunk, then "data".
std::vector<uint8_t> Wave(uint16_t tag, const std::vector<uint8_t>& data, bool list = false, uint16_t bits = 16) {
  std::vector<uint8_t> b;
  Tag(b, "RIFF");
  Le32(b, 0);
  Tag(b, "WAVE");
  Tag(b, "fmt ");
  Le32(b, 16);
  Le16(b, tag);
  Le16(b, 1);
  Le32(b, 8000);
  Le32(b, 16000);
  Le16(b, tag == kWaveTagIMAADPCM ? 256 : 2);
  Le16(b, tag == kWaveTagIMAADPCM ? 4 : bits);
  if (list) {
    Tag(b, "LIST");
    Le32(b, 6);
    Tag(b, "INFOab");
  }
  Tag(b, "data");
  Le32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  b.resize(std::max<size_t>(b.size(), 128), 0);  // the walk wants room after each chunk
  return b;
}

std::vector<uint8_t> Samples(size_t bytes) {
  std::vector<uint8_t> s(bytes);
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
  return s;
}

TEST(VoiceFormats, WaveHeadersAreReadByTheirChunks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t recognised;
    uint32_t tag;
  };
  std::vector<uint8_t> notRiff = Wave(1, Samples(64));
  std::vector<uint8_t> cut = Wave(1, {});
  cut.resize(20);
  std::memcpy(notRiff.data(), "RIFX", 4);
  const Case cases[] = {
      {"plain PCM", Wave(1, Samples(64)), 1, 1},
      {"a LIST chunk before the data", Wave(1, Samples(64), true), 1, 1},
      {"IMA ADPCM", Wave(kWaveTagIMAADPCM, Samples(256)), 1, kWaveTagIMAADPCM},
      {"tag 3 (floats)", Wave(3, Samples(64)), 0, 0},
      {"not RIFF", notRiff, 0, 0},
      {"cut inside fmt", cut, 0, 0},
  };
  // Read, but no codec plays them: more channels or a faster rate than the device takes.
  std::vector<uint8_t> channels = Wave(1, Samples(64));
  channels[22] = 0x01;
  channels[23] = 0x28;  // 10241 channels
  std::vector<uint8_t> rate = Wave(1, Samples(64));
  rate[26] = 0x10;  // 8000 + 0x100000 a second
  for (const auto* wave : {&channels, &rate}) {
    VoiceFormat f;
    EXPECT_EQ(ParseWaveHeader(&f, wave->data(), wave->size()), 1);
    EXPECT_EQ(IdentifyVoiceData(kVoiceKindWave, "", wave->data(), wave->size(), &f), nullptr);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceFormat f;
    EXPECT_EQ(ParseWaveHeader(&f, c.bytes.data(), c.bytes.size()), c.recognised);
    if (!c.recognised) continue;
    EXPECT_EQ(f.formatTag, c.tag);
    EXPECT_EQ(f.sampleRate, 8000u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.bytes.data() + f.dataOffset - 8), 4), "data");
  }
  // The codec by tag; IMA ADPCM is played as 16-bit PCM.
  VoiceFormat f;
  const std::vector<uint8_t> ima = Wave(kWaveTagIMAADPCM, Samples(256));
  auto codec = IdentifyVoiceData(0, "greeting.WAV", ima.data(), ima.size(), &f);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(f.formatTag, kWaveTagPCM);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(codec->bytesPerTick1000, 66667);
  EXPECT_EQ(IdentifyVoiceData(kVoiceKindAIFF, "x.aif", ima.data(), ima.size(), &f), nullptr);
}

TEST(VoiceFormats, TheWrittenHeaderCountsTheFileAndTheSamples) {
  VoiceFormat f;
  f.channels = 1;
  f.blockAlignment = 256;
  f.bitsPerSample = 16;
  f.sampleRate = 8000;
  f.dataLength = 2560;  // ten blocks
  uint8_t header[kWaveHeaderBytes];
  size_t length = sizeof header;
  ASSERT_EQ(BuildWaveHeader(f, header, &length), 0);
  EXPECT_EQ(length, 60u);
  auto le32 = [&](size_t at) {
    return header[at] | header[at + 1] << 8 | header[at + 2] << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
  };
  EXPECT_EQ(le32(4), 2612u);   // the file's length less 8
  EXPECT_EQ(le32(28), 4055u);  // bytes a second
  EXPECT_EQ(le32(48), 5050u);  // samples
  EXPECT_EQ(le32(56), 2560u);
  EXPECT_EQ(ImaSamplesPerBlock(256, 1), 505);
  size_t shortRoom = 59;
  EXPECT_EQ(BuildWaveHeader(f, header, &shortRoom), -1);
  // It reads back as the IMA ADPCM data it describes.
  std::vector<uint8_t> file(header, header + 60);
  file.resize(60 + 2560, 0);
  VoiceFormat back;
  ASSERT_EQ(ParseWaveHeader(&back, file.data(), file.size()), 1);
  EXPECT_EQ(back.formatTag, kWaveTagIMAADPCM);
  EXPECT_EQ(back.dataOffset, 60u);
  EXPECT_EQ(back.dataLength, 2560u);
}

TEST(VoiceFormats, ImaBlocksDecodeWholeAndADamagedOneGivesNothing) {
  VoiceFormat f;
  f.formatTag = kWaveTagIMAADPCM;
  f.channels = 1;
  f.blockAlignment = 256;
  f.sampleRate = 8000;
  CIMAADPCMCodec codec;
  ASSERT_EQ(codec.Init(&f), 0);
  std::vector<uint8_t> blocks(512, 0);
  blocks[0] = 0x10;  // the first block starts at 16; zero nibbles drift it by step / 8
  blocks[256] = 0xF0;
  blocks[257] = 0xFF;  // -16
  std::vector<uint8_t> pcm(4096);
  size_t used = blocks.size() + 100, made = pcm.size();
  ASSERT_EQ(codec.Decode(blocks.data(), &used, pcm.data(), &made), 0);
  EXPECT_EQ(used, 512u);
  EXPECT_EQ(made, 2u * 505 * 2);
  EXPECT_EQ(static_cast<int16_t>(pcm[0] | pcm[1] << 8), 16);
  EXPECT_EQ(static_cast<int16_t>(pcm[1010] | pcm[1011] << 8), -16);
  EXPECT_EQ(codec.OutputSize(255), 0u);
  blocks[2] = 89;  // a step index past the table
  used = 256;
  made = pcm.size();
  EXPECT_EQ(codec.Decode(blocks.data(), &used, pcm.data(), &made), -1);
  EXPECT_EQ(made, 0u);
}

void Be16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An AIFF (or AIFC) file of 16-bit big-endian samples at 8000 Hz: FORM, [FVER], COMM, SSND.
std::vector<uint8_t> Aiff(const std::vector<uint8_t>& data, bool aifc = false, bool commTwice = false) {
  std::vector<uint8_t> b;
  Tag(b, "FORM");
  Be32(b, 0);
  Tag(b, aifc ? "AIFC" : "AIFF");
  if (aifc) {
    Tag(b, "FVER");
    Be32(b, 4);
    Be32(b, 0xA2805140);
  }
  for (int i = 0; i < (commTwice ? 2 : 1); ++i) {
    Tag(b, "COMM");
    Be32(b, aifc ? 24 : 18);
    Be16(b, 1);     // channels
    Be32(b, 0);     // frames
    Be16(b, 16);    // bits
    Be16(b, 0x400B);  // 8000 as an 80-bit extended number
    Be16(b, 0xFA00);
    for (int z = 0; z < 6; ++z) b.push_back(0);
    if (aifc) {
      Tag(b, "NONE");
      Be16(b, 0);
    }
  }
  Tag(b, "SSND");
  Be32(b, static_cast<uint32_t>(data.size() + 8));
  Be32(b, 0);
  Be32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<uint8_t> Qvv(const std::vector<uint8_t>& data, uint32_t headerLength = 20) {
  std::vector<uint8_t> b;
  Tag(b, "QVvf");
  Le32(b, 0);
  Le32(b, headerLength);
  Le32(b, 0);
  Le32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(VoiceFormats, AiffAndQvvHeadersAreRecognisedAndTheNameEndingPicksTheReader) {
  const std::vector<uint8_t> aiff = Aiff(Samples(600));
  const std::vector<uint8_t> aifc = Aiff(Samples(600), true);
  std::vector<uint8_t> badVersion = aifc;
  badVersion[23] ^= 1;  // FVER's stamp
  std::vector<uint8_t> unknown = aiff;
  std::memcpy(unknown.data() + 12, "WXYZ", 4);
  const std::vector<uint8_t> qvv = Qvv(Samples(600));
  struct Case {
    const char* what;
    uint32_t kind;
    const char* name;
    std::vector<uint8_t> bytes;
    bool recognised;
    uint32_t offset;
  };
  const Case cases[] = {
      {"AIFF by its ending", 0, "hello.aiff", aiff, true, 54},
      {"AIFF by its contents", 0, "hello", aiff, true, 54},
      {"AIFC at 8000 Hz", 0, "hello.AIF", aifc, true, 72},
      {"AIFC of another version", 0, "x.aif", badVersion, false, 0},
      {"COMM twice", 0, "x.aif", Aiff(Samples(600), false, true), false, 0},
      {"an unknown chunk", 0, "x.aif", unknown, false, 0},
      {"a short AIFF", 0, "x.aif", Aiff(Samples(100)), false, 0},
      {"qvv by its ending", 0, "greeting.QVV", qvv, true, 20},
      {"qvv by its contents", 0, "greeting.Qvv", qvv, true, 20},
      {"qvv whose length word is not 20", kVoiceKindQVV, "", Qvv(Samples(600), 24), false, 0},
      {"qvv data named .wav", 0, "greeting.wav", qvv, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceFormat f;
    auto codec = IdentifyVoiceData(c.kind, c.name, c.bytes.data(), c.bytes.size(), &f);
    ASSERT_EQ(codec != nullptr, c.recognised);
    if (!c.recognised) continue;
    EXPECT_EQ(f.dataOffset, c.offset);
    EXPECT_EQ(f.sampleRate, 8000u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.formatTag, kWaveTagPCM) << "what the output device is given";
    EXPECT_EQ(codec->bytesPerTick1000, c.offset == 20 ? 66667 : 266666);
  }
  EXPECT_EQ(HasSuffix(".wav", ".wav"), 0) << "the name must be longer than its ending";
  EXPECT_EQ(Extended80ToLong(reinterpret_cast<const uint8_t*>("\x40\x0E\xAC\x44\0\0\0\0\0\0")), 44100u);
}

TEST(VoiceFormats, AiffSamplesAreSwappedToTheDevicesOrder) {
  const std::vector<uint8_t> aiff = Aiff({0x12, 0x34, 0xFF, 0xFE, 0x00, 0x01});
  std::vector<uint8_t> padded = aiff;
  padded.resize(400, 0);  // the walk wants room after each chunk
  VoiceFormat f;
  auto codec = IdentifyVoiceData(0, "x.aiff", padded.data(), padded.size(), &f);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(f.dataLength, 6u);
  uint8_t pcm[6] = {};
  size_t used = 6, made = sizeof pcm;
  ASSERT_EQ(codec->Decode(padded.data() + f.dataOffset, &used, pcm, &made), 0);
  EXPECT_EQ(made, 6u);
  EXPECT_EQ(pcm[0], 0x34);
  EXPECT_EQ(pcm[1], 0x12);
  EXPECT_EQ(pcm[2], 0xFE);
  EXPECT_EQ(pcm[5], 0x00);
}

// A tone of the amplitude, 8000 samples a second.
std::vector<int16_t> Tone(size_t count, int amplitude, int period = 40) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) {
    const int phase = static_cast<int>(i % period);
    const int tri = phase < period / 2 ? phase : period - phase;  // 0 .. period/2 .. 0
    s[i] = static_cast<int16_t>((tri * 4 * amplitude) / period - amplitude);
  }
  return s;
}

TEST(VoiceFormats, ImaEncodingTakesWholeBlocksAndDecodesBackCloseToTheSamples) {
  CIMAADPCMCodec codec;
  VoiceFormat f;
  NewRecordingFormat(&f, 0);
  ASSERT_EQ(codec.Init(&f), 0);
  const std::vector<int16_t> tone = Tone(7828, 8000);  // one input buffer of a recording
  std::vector<uint8_t> stored(8192);
  size_t count = tone.size(), made = stored.size();
  ASSERT_EQ(codec.Encode(tone.data(), &count, stored.data(), &made), 0);
  EXPECT_EQ(count, 15u * 505) << "whole blocks only: the rest waits for the next buffer";
  EXPECT_EQ(made, 15u * 256);
  EXPECT_EQ(codec.peak, 8000);
  EXPECT_EQ(stored[0] | stored[1] << 8, static_cast<uint16_t>(tone[0]));
  std::vector<uint8_t> pcm(4 * made);
  size_t used = made, out = pcm.size();
  ASSERT_EQ(codec.Decode(stored.data(), &used, pcm.data(), &out), 0);
  ASSERT_EQ(out, count * 2);
  int worst = 0;
  for (size_t i = 100; i < count; ++i) {
    const int back = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    worst = std::max(worst, std::abs(back - tone[i]));
  }
  EXPECT_LT(worst, 1200) << "the decoder follows the encoder's prediction";
}

TEST(VoiceFormats, DialogicDataDecodeTwoSamplesAByteAndFollowATone) {
  CDialogicCodec codec;
  VoiceFormat f;
  const std::vector<uint8_t> qvv = Qvv({});
  ASSERT_EQ(ParseQVVHeader(&f, qvv.data(), qvv.size()), 1);
  ASSERT_EQ(codec.Init(&f), 0);
  EXPECT_EQ(codec.OutputSize(10), 40u);
  const std::vector<int16_t> tone = Tone(4000, 16000, 80);
  std::vector<uint8_t> stored(2000);
  size_t count = tone.size(), made = stored.size();
  ASSERT_EQ(codec.Encode(tone.data(), &count, stored.data(), &made), 0);
  EXPECT_EQ(made, 2000u);
  std::vector<uint8_t> pcm(8000);
  size_t used = made, out = pcm.size();
  ASSERT_EQ(codec.Decode(stored.data(), &used, pcm.data(), &out), 0);
  EXPECT_EQ(used, 2000u);
  EXPECT_EQ(out, 8000u);
  // The decoder's history filter takes the average out: it follows the tone's swing.
  int low = 0, high = 0;
  for (size_t i = 2000; i < 4000; ++i) {
    const int v = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GT(high - low, 16000);
  // Silence settles to silence.
  CDialogicCodec quiet;
  ASSERT_EQ(quiet.Init(&f), 0);
  std::vector<uint8_t> zeros(200, 0x08);
  used = zeros.size();
  out = 800;
  ASSERT_EQ(quiet.Decode(zeros.data(), &used, pcm.data(), &out), 0);
  EXPECT_LE(std::abs(static_cast<int16_t>(pcm[796] | pcm[797] << 8)), 16 * 4);
}

// A pane 336 pixels wide: the track stays 256 pixels.
constexpr RECT kDisplay{0, 0, 336, 118};

class VoicePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { vell::platform::SetManualWavePace(true); }
  void TearDown() override { vell::platform::ResetSoundForTest(); }
  // Lets the device finish what it holds and the player hear of it.
  static void PlayOut() {
    vell::platform::FinishWaveBuffers();
    vell::testing::PumpPending();
  }
  static std::vector<uint8_t> Heard() {
    std::vector<uint8_t> all;
    for (const auto& s : vell::platform::TakeCapturedSounds()) all.insert(all.end(), s.samples.begin(), s.samples.end());
    return all;
  }
  vell::testing::UiTestEnvironment env_;
};

TEST_F(VoicePlayerTest, DataFedInPiecesPlaysWaitsForMoreAndEndsWithTheData) {
  CVoicePlayer player;
  ASSERT_EQ(player.Init(0, &kDisplay), 0);
  const std::vector<uint8_t> samples = Samples(20000);
  const std::vector<uint8_t> file = Wave(1, samples);
  // The first piece carries the header: it is not stored.
  ASSERT_EQ(player.FeedData(kVoiceFeedPiece, file.data(), 44 + 9000), kCXOk);
  EXPECT_EQ(player.loaded, 9000u);
  EXPECT_EQ(player.total, 20000u);
  EXPECT_EQ(player.TotalTicks(), 20000 * 60 / 16000);
  ASSERT_EQ(player.Play(), 0);
  PlayOut();
  PlayOut();
  EXPECT_TRUE(player.playing) << "caught up with the data: it waits";
  EXPECT_TRUE(player.endReached);
  ASSERT_EQ(player.FeedData(kVoiceFeedPiece, file.data() + 44 + 9000, 11000), kCXOk);
  ASSERT_EQ(player.FeedData(kVoiceFeedEnd, nullptr, 0), kCXOk);
  for (int i = 0; i < 8 && !player.finished; ++i) PlayOut();
  EXPECT_TRUE(player.finished);
  player.Tick();
  EXPECT_FALSE(player.playing);
  EXPECT_EQ(Heard(), samples);
  // Data nothing recognises, and codes the player does not know.
  CVoicePlayer other;
  ASSERT_EQ(other.Init(0, &kDisplay), 0);
  EXPECT_EQ(other.FeedData(kVoiceFeedPiece, samples.data(), 500), kCXUnusable);
  EXPECT_EQ(other.FeedData(7, samples.data(), 500), kCXUnusable);
  EXPECT_EQ(other.FeedData(kVoiceFeedNothing, nullptr, 0), kCXOk);
}

// A player that notes the end of each recording.
class NotingPlayer : public CVoicePlayer {
 public:
  using CVoicePlayer::CVoicePlayer;
  void OnRecordingStopped() override { ++stops; }
  int stops = 0;
};

TEST_F(VoicePlayerTest, ARecordingKeepsEverySampleSpokenAndPlaysBack) {
  NotingPlayer player;
  ASSERT_EQ(player.Init(0, &kDisplay), 0);
  EXPECT_EQ(player.StartRecording(), -1) << "not allowed to record";
  player.recordAllowed = 1;
  EXPECT_EQ(player.StartRecording(), -1) << "no input device";
  EXPECT_FALSE(player.recording);

  const std::vector<int16_t> tone = Tone(2 * 7828 + 100, 6000);
  vell::platform::SetWaveInputSamples(tone);
  ASSERT_EQ(player.StartRecording(), 0);
  EXPECT_TRUE(player.recording);
  // Two buffers spoken: 15 whole blocks of the first, the rest carried into the second.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(vell::platform::FillWaveInputBuffers(1), 1);
    vell::testing::PumpPending();
  }
  EXPECT_EQ(player.recordPosition, 31u * 256);
  player.Tick();
  EXPECT_EQ(player.level, 6000 / 128);
  // Stopping keeps the one sample carried over, padded to a block of silence.
  player.Stop(0);
  EXPECT_FALSE(player.recording);
  EXPECT_EQ(player.stops, 1);
  EXPECT_EQ(player.total, 32u * 256);
  EXPECT_EQ(player.recordedLength, player.total);
  EXPECT_TRUE(player.allLoaded);
  EXPECT_EQ(player.format.formatTag, kWaveTagPCM);
  EXPECT_EQ(player.format.sampleRate, 8000u);
  vell::testing::PumpPending();  // the notice of the buffer kept at the stop changes nothing
  EXPECT_EQ(player.total, 32u * 256);

  // It plays back as the tone it heard.
  ASSERT_EQ(player.Play(), 0);
  for (int i = 0; i < 20 && !player.finished; ++i) PlayOut();
  const std::vector<uint8_t> heard = Heard();
  ASSERT_EQ(heard.size(), 32u * 505 * 2);
  int worst = 0;
  for (size_t i = 100; i < 2 * 7828; ++i) {
    worst = std::max(worst, std::abs(static_cast<int16_t>(heard[2 * i] | heard[2 * i + 1] << 8) - tone[i]));
  }
  EXPECT_LT(worst, 1200);
  EXPECT_EQ(static_cast<int16_t>(heard[2 * (32 * 505 - 1)] | heard[2 * (32 * 505 - 1) + 1] << 8), 0) << "padding";
}

TEST_F(VoicePlayerTest, WithoutAnOutputDeviceNothingPlays) {
  vell::platform::SetWaveDevices(0);
  CVoicePlayer player;
  ASSERT_EQ(player.Init(1, &kDisplay), 0);
  const std::vector<uint8_t> file = Wave(1, Samples(1000));
  EXPECT_EQ(player.FeedData(kVoiceFeedPiece, file.data(), file.size()), kCXUnusable) << "autoplay could not start";
  EXPECT_EQ(player.loaded, 1000u) << "what came stays";
  EXPECT_FALSE(player.playing);
  EXPECT_EQ(player.Play(), -1);
}


// ---- The control panel ----

// 16-bit PCM of a tone as a WAV file's data bytes.
std::vector<uint8_t> ToneBytes(size_t count, int amplitude) {
  std::vector<uint8_t> b;
  for (int16_t v : Tone(count, amplitude)) Le16(b, static_cast<uint16_t>(v));
  return b;
}

class VoicePanelTest : public VoicePlayerTest {
 protected:
  // The panel's pictures are the program's colour icons.
  void SetUp() override {
    VoicePlayerTest::SetUp();
    KLInitResourceChain(GetModuleHandleA(nullptr));
  }
  // The player's own window shown, and its panel painted.
  static void Show(CVoicePlayer* player) {
    ShowWindow(player->window, SW_SHOWNORMAL);
    UpdateWindow(player->window);
    vell::testing::PumpPending();
  }
  static uint32_t Pixel(const CVoicePlayer& player, int x, int y) {
    const POINT p = vell::testing::ClientPoint(player.window, x, y);
    return vell::testing::ScreenPixel(p.x, p.y);
  }
  static std::string Png(const char* name) {
    const char* base = std::getenv("VELL_TEST_TMP");
    return std::string(base != nullptr ? base : "/tmp") + "/" + name;
  }
};

constexpr uint32_t kBlackPixel = 0x000000, kGreenPixel = 0x00FF00, kYellowPixel = 0xFFFF00, kRedPixel = 0xFF0000;

TEST_F(VoicePanelTest, ThePanelShowsItsControlsTheOverviewAndTheTimes) {
  CVoicePlayer player(1, 1);
  ASSERT_EQ(player.Init(0, nullptr), 0);
  const std::vector<uint8_t> file = Wave(1, ToneBytes(16000, 12000));
  ASSERT_EQ(player.FeedData(kVoiceFeedPiece, file.data(), file.size()), kCXOk);
  ASSERT_EQ(player.FeedData(kVoiceFeedEnd, nullptr, 0), kCXOk);
  player.Tick();  // the overview is analysed
  // 32000 bytes of 16-bit samples: 31 samples a slot (total / 1024), 516 slots.
  EXPECT_EQ(player.samplesPerSlot, 30);
  EXPECT_EQ(player.slotIndex, 16000 / 31);
  EXPECT_EQ(player.overview[10], 12000 / 256);
  Show(&player);
  EXPECT_TRUE(vell::testing::SaveWindowPng(player.window, Png("voice-panel.png"), true));

  EXPECT_EQ(Pixel(player, 314, 60), kBlackPixel) << "the empty level meter";
  EXPECT_EQ(Pixel(player, 100, 26), kGreenPixel) << "the overview's bars about its centre line";
  const int v = player.overview[(100 - 11) * 2048 / 256];
  EXPECT_EQ(Pixel(player, 100, 26 - v / 8), kGreenPixel);
  EXPECT_EQ(Pixel(player, 100, 26 - v / 8 - 1), kBlackPixel);
  EXPECT_EQ(Pixel(player, 5 + 6, 30), 0xFFFFFF) << "the white marker over the knob's centre";
  // The play button's triangle is black: the picture is drawn, not lines in a stale pen.
  EXPECT_EQ(Pixel(player, 14, 96), kBlackPixel);
  EXPECT_EQ(Pixel(player, 5, 89), 0xC0C0C0) << "the button's face";
  // The total time, 2 seconds ("00:02"), stands right-aligned in its place.
  bool text = false;
  for (int x = 240; x < 279 && !text; ++x)
    for (int y = 74; y < 84 && !text; ++y) text = Pixel(player, x, y) == kBlackPixel;
  EXPECT_TRUE(text);
  unsigned char time[16];
  FormatVoiceTime(player.TotalTicks(), time, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(time + 1), time[0]), "00:02");
  FormatVoiceTime(3661, time, true);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(time + 1), time[0]), "01:01:01");
  FormatVoiceTime(65 * 60, time, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(time + 1), time[0]), "01:05");
}

TEST_F(VoicePanelTest, KnobsStayInTheirGroovesAndTheVolumeKnobSetsTheDevicesVolume) {
  CVoicePlayer::SetProcessVolume(0xFFFF);
  CVoicePlayer player(0, 1);
  ASSERT_EQ(player.Init(0, &kDisplay), 0);
  EXPECT_EQ(player.volumeKnob.bottom, 82 - 63) << "the knob shows the volume players play at";
  player.MoveKnob(kVoicePositionKnob, 0, 0);
  EXPECT_EQ(player.positionKnob.left, 5);
  player.MoveKnob(kVoicePositionKnob, 400, 0);
  EXPECT_EQ(player.positionKnob.left, 257);
  EXPECT_EQ(player.positionKnob.right, 269);
  player.MoveKnob(kVoiceVolumeKnob, 200, 0);
  EXPECT_EQ(player.volumeKnob.top, 70) << "below the groove: the silent end";
  player.ApplyVolume();
  EXPECT_EQ(CVoicePlayer::ProcessVolume(), 0);
  player.MoveKnob(kVoiceVolumeKnob, 0, 0);
  EXPECT_EQ(player.volumeKnob.top, 6);
  player.ApplyVolume();
  EXPECT_EQ(CVoicePlayer::ProcessVolume(), 0xFFFF) << "the top of the travel is full volume";

  // Playing: the device plays at the shared volume; the knob moved half way halves it.
  const std::vector<uint8_t> file = Wave(1, Samples(40000));
  ASSERT_EQ(player.FeedData(kVoiceFeedPiece, file.data(), file.size()), kCXOk);
  ASSERT_EQ(player.FeedData(kVoiceFeedEnd, nullptr, 0), kCXOk);
  ASSERT_EQ(player.Play(), 0);
  std::vector<vell::platform::CapturedSound> heard = vell::platform::TakeCapturedSounds();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().volume, 0xFFFFFFFFu);
  player.MoveKnob(kVoiceVolumeKnob, 38 + 12, 0);  // top 38: 32 pixels down
  player.ApplyVolume();
  PlayOut();
  heard = vell::platform::TakeCapturedSounds();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().volume, 0x80008000u);
  player.Stop(1);

  // Recording: the knob sets the input line's level instead.
  vell::platform::SetWaveInputSamples(Tone(20000, 3000));
  ASSERT_EQ(player.StartRecording(), 0);
  EXPECT_EQ(vell::platform::WaveInputLevel(), 32768u);
  player.Stop(1);
}

TEST_F(VoicePanelTest, TheLevelMeterLightsItsSegmentsAndHoldsItsPeakForASecond) {
  vell::testing::ScopedManualClock clock;
  CVoicePlayer player(0, 0);
  ASSERT_EQ(player.Init(0, nullptr), 0);
  Show(&player);
  player.BeginDraw();
  player.ShowLevel(255);
  player.EndDraw();
  EXPECT_EQ(player.litSegments, 25);
  // Segment i covers y = 105 - 4i + 1 to + 3: 17 green, 4 yellow, 4 red.
  const auto segment = [&](int i) { return Pixel(player, 314, 105 - 4 * i + 2); };
  EXPECT_EQ(segment(1), kGreenPixel);
  EXPECT_EQ(segment(17), kGreenPixel);
  EXPECT_EQ(segment(18), kYellowPixel);
  EXPECT_EQ(segment(21), kYellowPixel);
  EXPECT_EQ(segment(22), kRedPixel);
  EXPECT_EQ(segment(25), kRedPixel);
  EXPECT_EQ(Pixel(player, 314, 105 - 4 * 2 + 4), kBlackPixel) << "a gap between segments";
  // Quieter: one segment falls a call, the peak's stays lit.
  player.BeginDraw();
  player.ShowLevel(20);
  player.ShowLevel(20);
  player.EndDraw();
  EXPECT_EQ(player.litSegments, 22);
  EXPECT_EQ(segment(25), kRedPixel);
  EXPECT_EQ(segment(24), kBlackPixel);
  EXPECT_EQ(segment(23), kBlackPixel);
  EXPECT_EQ(segment(22), kRedPixel);
  // A second later the peak goes too.
  clock->Advance(61 * 16);
  player.BeginDraw();
  player.ShowLevel(20);
  player.EndDraw();
  EXPECT_EQ(player.peakSegment, 0);
  EXPECT_EQ(segment(25), kBlackPixel);
  EXPECT_TRUE(vell::testing::SaveWindowPng(player.window, Png("voice-level.png"), true));
}

TEST_F(VoicePanelTest, AWiderPaneWidensTheTrackAndMovesTheControlsOnItsRight) {
  CVoicePlayer player(1, 1);
  const RECT pane{0, 0, 600, 118};
  ASSERT_EQ(player.Init(0, &pane), 0);
  EXPECT_EQ(player.trackWidth, 520);
  EXPECT_EQ(player.layout.buttons[kVoiceOpen].left, 249 + 264);
  EXPECT_EQ(player.layout.buttons[kVoiceSave].left, 275 + 264);
  EXPECT_EQ(player.layout.volumeTrack.left, 280 + 264);
  EXPECT_EQ(player.layout.levelArea.left, 308 + 264);
  EXPECT_EQ(player.layout.positionTime.left, 121 + 132);
  EXPECT_EQ(player.layout.overview.right, 267 + 264);
  EXPECT_EQ(player.layout.buttons[kVoicePlay].left, 3) << "the left side stays";
  player.WidenPanel(5000);
  EXPECT_EQ(player.trackWidth, 520) << "beyond 2048 nothing changes";
}

// A player whose open button opens a given file (the dialog is the user's).
class FilePlayer : public CVoicePlayer {
 public:
  FilePlayer() : CVoicePlayer(1, 1) {}
  void OpenFile() override {
    ++asked;
    (void)OpenPath(path.c_str());
  }
  std::string path;
  int asked = 0;
};

TEST_F(VoicePanelTest, ThePanelAnswersTheMouseItsButtonsPlayPauseAndOpenItsKnobsDrag) {
  vell::testing::ScopedManualClock clock;
  FilePlayer player;
  ASSERT_EQ(player.Init(0, nullptr), 0);
  Show(&player);
  const auto at = [&](int x, int y) { return vell::testing::ClientPoint(player.window, x, y); };
  const auto click = [&](int x, int y) {
    ASSERT_TRUE(vell::testing::InputScript().Press(at(x, y)).Wait(80).Release().Play());
  };
  // The open button asks for a file; it loads a piece a tick and plays once it is in.
  player.path = Png("voice-open.wav");
  const std::vector<uint8_t> file = Wave(1, Samples(50000));
  std::FILE* out = std::fopen(player.path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
  std::fclose(out);
  click(250 + 10, 95);
  EXPECT_EQ(player.asked, 1);
  EXPECT_EQ(player.total, 50000u);
  EXPECT_EQ(player.loaded, 0u);
  for (int i = 0; i < 60 && !player.allLoaded; ++i) player.Tick();
  EXPECT_EQ(player.loaded, 50000u);
  EXPECT_TRUE(player.playing) << "a file plays once it is in";
  // The play button, now a stop button, pauses: the position stays where the knob is.
  click(15, 97);
  EXPECT_FALSE(player.playing);
  // A press on the track puts the knob's centre under the pointer and the position there.
  click(100, 65);
  EXPECT_EQ(player.positionKnob.left, 94);
  EXPECT_EQ(player.playPosition, size_t{(94 - 5) * 50000 / 256} / 2 * 2);
  click(15, 97);
  EXPECT_TRUE(player.playing) << "from the knob's place";
  EXPECT_GE(player.playPosition, size_t{(94 - 5) * 50000 / 256});
  click(15, 97);
  // The volume knob follows the pointer and sets the volume as it goes.
  const POINT knob = at(291, player.volumeKnob.top + 6);
  // A paint comes while the knob is dragged (the drag lets messages through).
  InvalidateRect(player.window, nullptr, TRUE);
  ASSERT_TRUE(vell::testing::InputScript().Press(knob).Wait(40).MoveTo(at(291, 40)).Wait(40).Release().Play());
  EXPECT_EQ(player.volumeKnob.top, 34);
  EXPECT_EQ(Pixel(player, 291, 34), 0xFFFFFFu) << "the knob's lit top edge at its new place";
  EXPECT_EQ(CVoicePlayer::ProcessVolume(), (64 - 28) * 1024);
  // A press that leaves the button before its release does nothing.
  ASSERT_TRUE(vell::testing::InputScript().Press(at(15, 97)).Wait(40).MoveTo(at(80, 120)).Wait(40).Release().Play());
  EXPECT_FALSE(player.playing);
  EXPECT_TRUE(vell::testing::SaveWindowPng(player.window, Png("voice-panel-file.png"), true));
  std::remove(player.path.c_str());
}

TEST_F(VoicePanelTest, ARecordingFillsTheOverviewSixtyFourSamplesASlotAndSavesAsAWaveFile) {
  CVoicePlayer player(1, 1);
  ASSERT_EQ(player.Init(0, nullptr), 0);
  vell::platform::SetWaveInputSamples(Tone(18 * 7828, 9000));
  ASSERT_EQ(player.StartRecording(), 0);
  ASSERT_EQ(vell::platform::FillWaveInputBuffers(1), 1);
  vell::testing::PumpPending();
  player.Tick();
  // 15 whole IMA blocks (7575 samples) encoded: 118 slots of 64.
  EXPECT_EQ(player.slotIndex, 7575 / 64);
  EXPECT_EQ(player.drawnSlots, player.slotIndex);
  EXPECT_GT(player.overview[5], 0);
  // After 2047 slots the overview starts again from the left.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(vell::platform::FillWaveInputBuffers(1), 1);
    vell::testing::PumpPending();
  }
  EXPECT_LT(player.slotIndex, 200);
  player.Tick();
  EXPECT_EQ(player.drawnSlots, player.slotIndex) << "drawn again from the left";
  player.Stop(1);
  EXPECT_EQ(player.slotIndex, 0) << "analysed afresh once stopped";
  const size_t recorded = player.total;
  ASSERT_GT(recorded, 0u);
  player.Tick();
  EXPECT_GT(player.slotIndex, 0);

  // Saved as a WAV file, it opens again as the same sound.
  const std::string path = Png("voice-saved.wav");
  ASSERT_EQ(player.SaveToPath(path.c_str()), 0);
  const std::vector<uint8_t> sound(player.stored.begin(), player.stored.begin() + static_cast<std::ptrdiff_t>(recorded));
  CVoicePlayer again(1, 0);
  ASSERT_EQ(again.Init(0, nullptr), 0);
  ASSERT_EQ(again.OpenPath(path.c_str()), 0);
  for (int i = 0; i < 200 && !again.allLoaded; ++i) again.ReadMore();
  again.Stop(1);
  ASSERT_EQ(again.loaded, recorded);
  EXPECT_EQ(std::vector<uint8_t>(again.stored.begin(), again.stored.begin() + static_cast<std::ptrdiff_t>(recorded)), sound);
  EXPECT_EQ(again.OpenPath("/nonexistent/voice.wav"), -1);
  EXPECT_EQ(again.codec, nullptr);
  std::remove(path.c_str());
}

}  // namespace
