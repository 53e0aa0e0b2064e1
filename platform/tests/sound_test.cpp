/*
 * Tests wave output, wave input and the input volume without needing a sound card. Output is
 * captured for inspection, and input comes from samples or a file that the test supplies. A buffer
 * is prepared, queued, marked done and unprepared, and a device refuses to close while it still
 * holds one. With manual pace the test itself decides when buffers finish, then pumps messages to
 * see what the window was told; the last test lets real time do it. Sources and volume are shared
 * settings, so the input tests reset them at the end.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

// One channel of one byte per sample, so a block is one byte and the bytes per second equal the
// rate.
WAVEFORMATEX Mono8(uint32_t rate) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = rate;
  f.nBlockAlign = 1;
  f.wBitsPerSample = 8;
  return f;
}

TEST(WaveOut, PlaysIntoTheSinkAndTellsTheWindowWhenDone) {
  UiTestEnvironment env;
  MessageRecorder rec;
  HWND window = rec.Create("w", WS_OVERLAPPED, 0, 0, 10, 10);
  // Keeps the buffer queued until FinishWaveBuffers, so the checks made while it is playing don't
  // depend on timing.
  platform::SetManualWavePace(true);
  const WAVEFORMATEX format = Mono8(11025);
  HWAVEOUT device = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0,
                                          CALLBACK_WINDOW));
  std::vector<char> samples = {1, 2, 3, 4};
  WAVEHDR header = {};
  header.lpData = samples.data();
  header.dwBufferLength = 4;
  EXPECT_EQ(WAVERR_UNPREPARED, waveOutWrite(device, &header, sizeof header));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &header, sizeof header));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &header, sizeof header));
  // The refused close leaves the device open and usable; the same handle closes properly once the
  // buffer is done.
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(device));
  platform::FinishWaveBuffers();
  // The done message goes through the window's queue, so it reaches the recorder's log only after
  // pumping.
  PumpPending();
  bool done = false;
  // The message carries the header's address in lparam, which is how a program with several
  // buffers knows which one came back.
  for (const LoggedMessage& m : rec.log())
    done = done || (m.message == MM_WOM_DONE && m.lparam == reinterpret_cast<LPARAM>(&header));
  EXPECT_TRUE(done);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &header, sizeof header));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
  // What was played can still be fetched after the device is closed.
  const auto played = platform::TakeCapturedSounds();
  ASSERT_EQ(1u, played.size());
  EXPECT_EQ(11025u, played[0].samplesPerSecond);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), played[0].samples);
}

TEST(WaveOut, RefusesWhatItCannotPlay) {
  HWAVEOUT device = nullptr;
  WAVEFORMATEX format = Mono8(8000);
  format.wBitsPerSample = 12;
  EXPECT_EQ(WAVERR_BADFORMAT, waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  format = Mono8(8000);
  // A device number that doesn't exist is told apart from having no devices, which gives
  // MMSYSERR_NODRIVER further down.
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutOpen(&device, 3, &format, 0, 0, CALLBACK_NULL));
  platform::SetWaveDevices(0);
  EXPECT_EQ(0u, waveOutGetNumDevs());
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  // None of the refused opens supplied a handle, so there is nothing to close.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(device));
}

// Two bytes per sample double the block size and the byte rate: 8000 samples a second make 16000
// bytes.
WAVEFORMATEX Mono16(uint32_t rate) {
  WAVEFORMATEX f = Mono8(rate);
  f.nAvgBytesPerSec = rate * 2;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

// Joins two bytes, low one first. They pass through uint8_t because a signed char would spread its
// sign over the high byte. For example, FC FF becomes 0xFFFC, which is -4. The index counts
// samples, so the buffer must hold at least 2 * i + 2 bytes.
int16_t SampleAt(const std::vector<char>& buffer, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(buffer[2 * i]) | static_cast<uint8_t>(buffer[2 * i + 1]) << 8);
}

TEST(WaveIn, RecordsTheSourceIntoTheQueuedBuffersAndHandsThemBack) {
  UiTestEnvironment env;
  MessageRecorder rec;
  HWND window = rec.Create("w", WS_OVERLAPPED, 0, 0, 10, 10);
  platform::SetManualWavePace(true);
  const WAVEFORMATEX format = Mono16(8000);
  HWAVEIN device = nullptr;
  EXPECT_EQ(0u, waveInGetNumDevs()) << "no sound card: no input without a source";
  EXPECT_EQ(MMSYSERR_NODRIVER, waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  // Supplying a source is what makes an input device appear.
  platform::SetWaveInputSamples({1, -2, 3, -4, 5, -6});
  EXPECT_EQ(1u, waveInGetNumDevs());
  WAVEFORMATEX eightBits = Mono8(8000);
  // Input refuses the 8-bit format that output accepts.
  EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(&device, WAVE_MAPPER, &eightBits, 0, 0, CALLBACK_NULL));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0,
                                         CALLBACK_WINDOW));
  HWAVEIN second = nullptr;
  // The input can be open only once at a time, even for the same format.
  EXPECT_EQ(MMSYSERR_ALLOCATED, waveInOpen(&second, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  // Eight bytes hold four 16-bit samples, so the two buffers together ask for eight samples while
  // the source has six.
  std::vector<char> a(8), b(8);
  WAVEHDR ha = {}, hb = {};
  ha.lpData = a.data();
  ha.dwBufferLength = 8;
  hb.lpData = b.data();
  hb.dwBufferLength = 8;
  EXPECT_EQ(WAVERR_UNPREPARED, waveInAddBuffer(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(device, &hb, sizeof hb));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(device, &hb, sizeof hb));
  EXPECT_EQ(0, platform::FillWaveInputBuffers(2)) << "nothing is recorded before the start";
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(device));
  // Buffers fill in the order they were queued: the first gets 1, -2, 3, -4, the second 5, -6 and
  // two zeros. The result is the number of buffers filled.
  EXPECT_EQ(2, platform::FillWaveInputBuffers(2));
  PumpPending();
  int data = 0;
  for (const LoggedMessage& m : rec.log()) data += m.message == MM_WIM_DATA ? 1 : 0;
  EXPECT_EQ(2, data);
  EXPECT_EQ(8u, ha.dwBytesRecorded);
  EXPECT_EQ(-4, SampleAt(a, 3));
  EXPECT_EQ(5, SampleAt(b, 0));
  EXPECT_EQ(0, SampleAt(b, 2)) << "past the source: silence";
  // Stopping hands back the buffer being filled; a reset the rest; then it closes.
  ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(device, &ha, sizeof ha));
  EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(device));
  EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
  // No fill was asked for since the buffer was queued again, so it comes back done but empty. A
  // program must look at the recorded length as well as the done flag.
  EXPECT_EQ(0u, ha.dwBytesRecorded);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(device, &hb, sizeof hb));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(device));
  platform::ResetSoundForTest();
}

TEST(WaveIn, TheInputLinesVolumeIsOneMixerControlOfTheOpenDevice) {
  UiTestEnvironment env;
  platform::SetWaveInputSamples({1, 2, 3});
  const WAVEFORMATEX format = Mono16(8000);
  HWAVEIN device = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  // The open input device's own handle serves as the mixer object. MIXER_OBJECTF_HWAVEIN has to go
  // with it to say what kind of handle it is, and leaving it out gives MMSYSERR_INVALFLAG.
  auto* mixer = reinterpret_cast<HMIXEROBJ>(device);
  MIXERCONTROLA control = {};
  MIXERLINECONTROLSA controls = {};
  controls.cbStruct = sizeof controls;
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof control;
  controls.pamxctrl = &control;
  const DWORD byType = MIXER_OBJECTF_HWAVEIN | MIXER_GETLINECONTROLSF_ONEBYTYPE;
  EXPECT_EQ(MMSYSERR_INVALFLAG, mixerGetLineControlsA(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(uintptr_t{7}), &controls, byType));
  controls.dwControlType = 0x50030000u;
  EXPECT_EQ(MIXERR_INVALCONTROL, mixerGetLineControlsA(mixer, &controls, byType)) << "only the volume";
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  // Fills in control, whose dwControlID the calls below need to name the volume.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsA(mixer, &controls, byType));
  EXPECT_EQ(0xFFFFu, control.dwMaximum);

  MIXERCONTROLDETAILS_UNSIGNED value = {};
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsA(mixer, &details, MIXER_OBJECTF_HWAVEIN));
  EXPECT_EQ(0xFFFFu, value.dwValue) << "full at first";
  // The level set through the mixer is the one the platform reports, on a scale from 0 to 0xFFFF.
  value.dwValue = 0x7000;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(mixer, &details, MIXER_OBJECTF_HWAVEIN));
  EXPECT_EQ(0x7000u, platform::WaveInputLevel());
  // An unknown control and then a null value pointer: each is refused before the level is touched.
  details.dwControlID = 99;
  EXPECT_EQ(MIXERR_INVALCONTROL, mixerSetControlDetails(mixer, &details, MIXER_OBJECTF_HWAVEIN));
  details.dwControlID = control.dwControlID;
  details.paDetails = nullptr;
  EXPECT_EQ(MMSYSERR_INVALPARAM, mixerSetControlDetails(mixer, &details, MIXER_OBJECTF_HWAVEIN));
  EXPECT_EQ(0x7000u, platform::WaveInputLevel()) << "a refused change changes nothing";
  ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(device));
  // The value pointer is still null here, yet the closed handle is what gets reported, so the
  // handle is checked first.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, mixerGetControlDetailsA(mixer, &details, MIXER_OBJECTF_HWAVEIN));
  platform::ResetSoundForTest();
  // The volume outlives the device that set it; the reset is what brings it back to full.
  EXPECT_EQ(0xFFFFu, platform::WaveInputLevel());
}

TEST(WaveIn, RecordsFromASoundFileAtTheRealPace) {
  UiTestEnvironment env;
  const std::string path = ::testing::TempDir() + "voice_input.wav";
  {
    // A stereo WAVE file: the first channel is what is recorded.
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                 1,   0,   2,   0,   0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 4, 0, 16, 0,
                                 'd', 'a', 't', 'a', 8, 0, 0, 0, 7, 0, 9, 9, 8, 0, 9, 9};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
  }
  ASSERT_TRUE(platform::SetWaveInputFile(path));
  EXPECT_FALSE(platform::SetWaveInputFile(path + ".missing"));
  // The failed load also dropped the file set before it, so no input is left and the good file
  // must be set again.
  EXPECT_EQ(0u, waveInGetNumDevs());
  ASSERT_TRUE(platform::SetWaveInputFile(path));
  const WAVEFORMATEX format = Mono16(8000);
  HWAVEIN device = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  std::vector<char> a(16);  // a millisecond of sound
  WAVEHDR ha = {};
  ha.lpData = a.data();
  ha.dwBufferLength = 16;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(device));
  // Manual pace is not set here, so the buffer fills by itself while this loop polls. The limit of
  // 2000 sleeps, two seconds or a little more, turns a stuck recording into a failure at the next
  // check. No messages are pumped, as the device was opened without a callback.
  for (int i = 0; i < 2000 && !(ha.dwFlags & WHDR_DONE); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(ha.dwFlags & WHDR_DONE);
  // The buffer comes back full although the file ran out after two samples; the rest is silence.
  EXPECT_EQ(16u, ha.dwBytesRecorded);
  EXPECT_EQ(7, SampleAt(a, 0));
  EXPECT_EQ(8, SampleAt(a, 1));
  EXPECT_EQ(0, SampleAt(a, 2));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(device, &ha, sizeof ha));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(device));
  platform::ResetSoundForTest();
}

}  // namespace
}  // namespace vell::testing
