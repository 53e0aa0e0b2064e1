// The sound player: sound data recognised or refused, played into the capture sink sample
// for sample, one sound at a time, and through ALSA's null device where the machine has one.
#include "client/graphics/soundplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/win32/user_input.h"
#include "platform/win32/module.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "testing/ui_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low width bytes of v at offset at, highest byte first, over bytes that must already
// exist: value 5 with width 2 gives 00 05.
void PutBE(Bytes& b, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}
void PutLE(Bytes& b, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// In Wave these six bytes make one and a half 4-byte frames, and the tests still expect all six to
// be played.
const Bytes kSamples = {0x10, 0x80, 0xF0, 0x80, 0x7F, 0x81};

// A 'snd ' of format 1 holding kSamples at 11127.27 Hz.
Bytes Snd() {
  // 20 bytes of resource header and one 8-byte command, then a 22-byte sound header, so the
  // samples start at 42.
  Bytes b(42, 0);
  PutBE(b, 0, 1, 2);
  PutBE(b, 2, 1, 2);
  PutBE(b, 4, 5, 2);
  PutBE(b, 6, 0x80, 4);
  PutBE(b, 10, 1, 2);
  PutBE(b, 12, 0x8051, 2);
  // The command's last field is the offset of the sound header, which puts the sample count at 24,
  // the rate at 28 and the encoding at 40.
  PutBE(b, 16, 20, 4);
  PutBE(b, 24, static_cast<uint32_t>(kSamples.size()), 4);
  // The rate is 16.16 fixed point: the high half 0x2B77 is 11127, the low half the fraction.
  PutBE(b, 28, 0x2B7745D1, 4);
  b[41] = 60;
  b.insert(b.end(), kSamples.begin(), kSamples.end());
  return b;
}

// A RIFF WAVE of 16-bit stereo PCM at 8000 Hz whose data chunk holds kSamples.
Bytes Wave(uint32_t fmtSize = 16) {
  // 12 bytes of RIFF header and 8 of chunk header precede the fmt body; the last 8 are the data
  // chunk's header. A fmtSize of 18 leaves two zero bytes after the 16 fields bytes.
  Bytes b(20 + fmtSize + 8, 0);
  std::memcpy(b.data(), "RIFF", 4);
  std::memcpy(b.data() + 8, "WAVE", 4);
  std::memcpy(b.data() + 12, "fmt ", 4);
  PutLE(b, 16, fmtSize, 4);
  PutLE(b, 20, 1, 2);
  PutLE(b, 22, 2, 2);
  PutLE(b, 24, 8000, 4);
  // Two channels of two bytes make a block of 4 bytes, and 8000 blocks a second make 32000 bytes.
  PutLE(b, 28, 32000, 4);
  PutLE(b, 32, 4, 2);
  PutLE(b, 34, 16, 2);
  std::memcpy(b.data() + 20 + fmtSize, "data", 4);
  PutLE(b, 24 + fmtSize, static_cast<uint32_t>(kSamples.size()), 4);
  b.insert(b.end(), kSamples.begin(), kSamples.end());
  // Written last because it depends on the final size. RIFF leaves its own first 8 bytes out: a
  // file of 50 bytes stores 42.
  PutLE(b, 4, static_cast<uint32_t>(b.size() - 8), 4);
  return b;
}

// The caller owns the handle and has to dispose of it; playing a sound does not take it over.
KLHandle HandleOf(const Bytes& b) {
  KLHandle h = 0;
  EXPECT_EQ(KLPtrToHand(b.data(), &h, static_cast<uint32_t>(b.size())), 0);
  return h;
}

TEST(SoundDataTest, SndAndWaveImagesGiveTheirFormatAndSamples) {
  SoundData s;
  const Bytes snd = Snd();
  ASSERT_EQ(ParseSoundBytes(snd.data(), snd.size(), &s), 0);
  // The unary plus hands EXPECT_EQ a plain value. It takes its arguments by reference, which
  // cannot be bound to members of a packed struct.
  EXPECT_EQ(+s.format.wFormatTag, 1);
  EXPECT_EQ(+s.format.nChannels, 1);
  EXPECT_EQ(+s.format.nSamplesPerSec, 11127u);
  EXPECT_EQ(+s.format.nAvgBytesPerSec, 11127u);
  EXPECT_EQ(+s.format.nBlockAlign, 1);
  EXPECT_EQ(+s.format.wBitsPerSample, 8);
  EXPECT_EQ(s.offset, 42u);
  EXPECT_EQ(s.length, kSamples.size());
  // The rate is unsigned: 44100 Hz stands above 32767.
  Bytes fast = snd;
  // 44100 shifted by 16 sets the top bit, so a parser reading the rate as signed would see a
  // negative number.
  PutBE(fast, 28, 44100u << 16, 4);
  ASSERT_EQ(ParseSoundBytes(fast.data(), fast.size(), &s), 0);
  EXPECT_EQ(+s.format.nSamplesPerSec, 44100u);

  for (uint32_t fmtSize : {16u, 18u}) {
    const Bytes wave = Wave(fmtSize);
    ASSERT_EQ(ParseSoundBytes(wave.data(), wave.size(), &s), 0) << fmtSize;
    EXPECT_EQ(+s.format.nChannels, 2);
    EXPECT_EQ(+s.format.wBitsPerSample, 16);
    EXPECT_EQ(+s.format.nSamplesPerSec, 8000u);
    // The samples follow 20 bytes of headers, the fmt body and 8 bytes of data header: 44 for a
    // size of 16, 46 for 18.
    EXPECT_EQ(s.offset, 28 + fmtSize);
    EXPECT_EQ(s.length, kSamples.size());
  }
}

TEST(SoundDataTest, DataThatIsNoSoundIsRefused) {
  // Each case starts from a good image and spoils it, so that a refusal can be traced to the rule
  // named in what.
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  };
  // Some values aim at arithmetic. A length of 7 is one more than the samples held; 0xFFFFFFF0
  // plus the offset 42 would wrap to 26 in 32 bits; a rate of 0x00008000 is half a hertz, whose
  // whole part is 0. Three channels and 24 bits also set the block alignment to the matching 6, so
  // the alignment rule cannot be what refuses them.
  const Case cases[] = {
      {"empty", [] { return Bytes(); }},
      {"snd: compressed encoding", [] { Bytes b = Snd(); b[40] = 0xFE; return b; }},
      {"snd: first command not 0x8051", [] { Bytes b = Snd(); PutBE(b, 12, 0x0051, 2); return b; }},
      {"snd: data format id not 5", [] { Bytes b = Snd(); PutBE(b, 4, 3, 2); return b; }},
      {"snd: format 2", [] { Bytes b = Snd(); PutBE(b, 0, 2, 2); return b; }},
      {"snd: length past the data", [] { Bytes b = Snd(); PutBE(b, 24, 7, 4); return b; }},
      {"snd: length near 4 GB", [] { Bytes b = Snd(); PutBE(b, 24, 0xFFFFFFF0u, 4); return b; }},
      {"snd: rate 0", [] { Bytes b = Snd(); PutBE(b, 28, 0x00008000, 4); return b; }},
      {"snd: header cut short", [] { Bytes b = Snd(); b.resize(41); return b; }},
      {"riff: first chunk not fmt", [] { Bytes b = Wave(); std::memcpy(b.data() + 12, "LIST", 4); return b; }},
      {"riff: not WAVE", [] { Bytes b = Wave(); std::memcpy(b.data() + 8, "AVI ", 4); return b; }},
      {"riff: fmt size past the file", [] { Bytes b = Wave(); PutLE(b, 16, 0x7FFFFFF0u, 4); return b; }},
      {"riff: fmt size too small", [] { Bytes b = Wave(); PutLE(b, 16, 12, 4); return b; }},
      {"riff: data not right after fmt", [] { Bytes b = Wave(); std::memcpy(b.data() + 36, "fact", 4); return b; }},
      {"riff: data size past the file", [] { Bytes b = Wave(); PutLE(b, 40, 7, 4); return b; }},
      {"riff: sample rate 0", [] { Bytes b = Wave(); PutLE(b, 24, 0, 4); return b; }},
      {"riff: absurd sample rate", [] { Bytes b = Wave(); PutLE(b, 24, 4000000, 4); return b; }},
      {"riff: three channels", [] { Bytes b = Wave(); PutLE(b, 22, 3, 2); PutLE(b, 32, 6, 2); return b; }},
      {"riff: 24 bits", [] { Bytes b = Wave(); PutLE(b, 34, 24, 2); PutLE(b, 32, 6, 2); return b; }},
      {"riff: block alignment wrong", [] { Bytes b = Wave(); PutLE(b, 32, 3, 2); return b; }},
      {"riff: compressed", [] { Bytes b = Wave(); PutLE(b, 20, 0x11, 2); return b; }},
  };
  for (const Case& c : cases) {
    const Bytes b = c.make();
    SoundData s;
    EXPECT_EQ(ParseSoundBytes(b.data(), b.size(), &s), -1) << c.what;
    // The same bytes must be refused through a handle too, which stays the test's to dispose of.
    KLHandle h = HandleOf(b);
    EXPECT_EQ(PlaySoundByID(h), -1) << c.what;
    KLDispose(&h);
  }
  // Every cut of a good image is refused or plays inside what is left.
  for (const Bytes& whole : {Snd(), Wave(18)}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      SoundData s;
      if (ParseSoundBytes(whole.data(), n, &s) == 0) {
        // Success is allowed for a cut image, but only if the range it reports ends within the n
        // bytes given.
        EXPECT_LE(s.offset + s.length, n);
      }
    }
  }
}

// Runs the player against the capture sink with time standing still: a sound goes on playing until
// PlayOut finishes its buffers, so tests can look at the state in the middle of a sound.
class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vell::platform::SetManualWavePace(true);
    vell::platform::ResetBeeps();
    // Numbered and named sounds are looked up in the resources of the test program itself.
    KLInitResourceChain(GetModuleHandleA(nullptr));
  }
  void TearDown() override {
    // The player lets go of its sound first, so nothing is playing when the platform's sound state
    // is reset.
    TheSoundPlayer().Stop();
    vell::platform::ResetSoundForTest();
  }
  // Takes two steps, because finishing the buffers only queues the end of the sound as a message;
  // the player acts on it when the messages are pumped.
  static void PlayOut() {
    vell::platform::FinishWaveBuffers();
    vell::testing::PumpPending();
  }
  // As a member it is built before SetUp and outlives TearDown, so both run inside the UI
  // environment.
  vell::testing::UiTestEnvironment env_;
};

TEST_F(SoundPlayerTest, SndAndWaveHandlesPlaySampleForSample) {
  KLHandle snd = HandleOf(Snd());
  ASSERT_EQ(PlaySoundByID(snd), 0);
  EXPECT_EQ(KLHIsLocked(snd), 1) << "locked while it plays";
  // The sink has the samples as soon as playing starts, before PlayOut. Taking them also empties
  // it, which is why the later take again finds one sound.
  auto heard = vell::platform::TakeCapturedSounds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].samples, kSamples);
  EXPECT_EQ(heard[0].samplesPerSecond, 11127u);
  EXPECT_EQ(heard[0].channels, 1);
  EXPECT_EQ(heard[0].bitsPerSample, 8);
  PlayOut();
  EXPECT_TRUE(TheSoundPlayer().Idle()) << "the end of the sound releases the device";
  EXPECT_EQ(KLHIsLocked(snd), 0);

  KLHandle wave = HandleOf(Wave(18));
  ASSERT_EQ(PlaySoundByID(wave), 0);
  heard = vell::platform::TakeCapturedSounds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].samples, kSamples);
  EXPECT_EQ(heard[0].channels, 2);
  EXPECT_EQ(heard[0].bitsPerSample, 16);
  // The sound has to end before its handle is disposed of below.
  PlayOut();
  KLDispose(&snd);
  KLDispose(&wave);
}

TEST_F(SoundPlayerTest, ASecondSoundCutsTheFirstOffAndOutlivesItsEnd) {
  KLHandle first = HandleOf(Snd());
  KLHandle second = HandleOf(Wave());
  ASSERT_EQ(PlaySoundByID(first), 0);
  ASSERT_EQ(PlaySoundByID(second), 0);
  // The unlock happens during the second call itself; no message has been pumped yet.
  EXPECT_EQ(KLHIsLocked(first), 0) << "the first sound was stopped";
  EXPECT_EQ(TheSoundPlayer().handle(), second);
  // The first sound's end arrives now: the second plays on.
  vell::testing::PumpPending();
  // If the first sound's late end were taken for the current one's, the player would be idle here.
  EXPECT_EQ(TheSoundPlayer().IsBusy(), 1);
  EXPECT_EQ(TheSoundPlayer().handle(), second);
  EXPECT_EQ(vell::platform::TakeCapturedSounds().size(), 2u);
  // A 0 handle stops it.
  EXPECT_EQ(PlaySoundByID(0), 0);
  EXPECT_TRUE(TheSoundPlayer().Idle());
  EXPECT_EQ(KLHIsLocked(second), 0);
  KLDispose(&first);
  KLDispose(&second);
}

TEST_F(SoundPlayerTest, NumberedAndNamedResourcesPlayAndWhatCannotPlayBeeps) {
  EXPECT_EQ(BeepOrPlaySound(129), 1);
  EXPECT_EQ(BeepOrPlaySound(140), 1) << "a WAVE when there is no 'snd '";
  auto heard = vell::platform::TakeCapturedSounds();
  // The second sound cut the first off, yet both were captured in full when they started.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].samples, (Bytes{0x10, 0x80, 0xF0, 0x80}));
  EXPECT_EQ(heard[1].samples, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(heard[1].samplesPerSecond, 8000u);
  EXPECT_EQ(vell::platform::BeepCount(), 0);

  (void)BeepOrPlaySound(141);  // compressed: no sound
  (void)BeepOrPlaySound(999);  // no such resource
  // One beep for each of the two failures.
  EXPECT_EQ(vell::platform::BeepCount(), 2);
  EXPECT_EQ(vell::platform::LastBeepType(), 0u);

  // A Pascal string, with its length in the first byte. The literal is split because C is a hex
  // digit and would otherwise be read as part of the escape.
  const unsigned char chime[] = "\x05" "Chime";
  const unsigned char none[] = "\x04" "None";
  EXPECT_EQ(PlaySoundOrStop(chime), 1);
  // The earlier sounds were already taken, so the first entry is the named one.
  EXPECT_EQ(vell::platform::TakeCapturedSounds().at(0).samplesPerSecond, 5563u);
  EXPECT_EQ(PlaySoundOrStop(none), 0);
  EXPECT_EQ(PlaySoundOrStop(nullptr), 0);
  EXPECT_TRUE(TheSoundPlayer().Idle());
  EXPECT_EQ(vell::platform::BeepCount(), 2) << "named sounds never beep";
}

TEST_F(SoundPlayerTest, WithoutADeviceNumberedSoundsBeepAndDataGivesMinusOne) {
  vell::platform::SetWaveDevices(0);
  KLHandle snd = HandleOf(Snd());
  EXPECT_EQ(PlaySoundByID(snd), -1);
  // Stopping needs no device, so a 0 handle still succeeds.
  EXPECT_EQ(PlaySoundByID(0), 0);
  (void)BeepOrPlaySound(129);
  // Only the numbered sound beeped; the failed PlaySoundByID reported -1 and stayed silent.
  EXPECT_EQ(vell::platform::BeepCount(), 1);
  EXPECT_EQ(PlaySoundOrStop(reinterpret_cast<const unsigned char*>("\x05" "Chime")), 0);
  EXPECT_TRUE(vell::platform::TakeCapturedSounds().empty());
  KLDispose(&snd);
}

TEST_F(SoundPlayerTest, WindowDataPlaysFromACopyThatGoesWithTheSound) {
  const Bytes snd = Snd();
  PlaySoundBytes(snd.data(), snd.size());
  EXPECT_EQ(vell::platform::TakeCapturedSounds().at(0).samples, kSamples);
  const KLHandle playing = TheSoundPlayer().handle();
  ASSERT_NE(playing, 0u);
  // Counted while the first sound plays, so its copy is included. Playing again swaps one copy for
  // another and leaves the count unchanged; stopping then lowers it by one.
  const uint32_t before = KLHandlesInUse();
  PlaySoundBytes(snd.data(), snd.size());
  EXPECT_EQ(KLHandlesInUse(), before) << "the first copy went when the second began";
  PlaySoundBytes(nullptr, 0);
  EXPECT_TRUE(TheSoundPlayer().Idle());
  EXPECT_EQ(KLHandlesInUse(), before - 1);
}

// Through the machine's sound system: ALSA's "null" device takes the samples at their pace.
TEST_F(SoundPlayerTest, AlsaNullDevicePlaysTheSoundToItsEnd) {
  // Undoes the manual pace chosen in SetUp, under which the sound would not end by itself.
  vell::platform::ResetSoundForTest();  // real pace
  if (!vell::platform::SetAlsaWaveOutput("null")) GTEST_SKIP() << "no ALSA null device here";
  ASSERT_TRUE(vell::platform::WaveOutputIsAlsa());
  ASSERT_EQ(BeepOrPlaySound(129), 1);
  // The end arrives as a message once the device has played the four samples.
  for (int i = 0; i < 2000 && !TheSoundPlayer().Idle(); ++i) {
    // The end is noticed only while messages are pumped. 2000 rounds of 5 ms limit the wait to
    // roughly ten seconds if it does not come.
    vell::testing::PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(TheSoundPlayer().Idle());
  EXPECT_TRUE(vell::platform::TakeSoundStart(nullptr));
  EXPECT_EQ(vell::platform::BeepCount(), 0);
}

}  // namespace
