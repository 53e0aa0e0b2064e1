#include "platform/sound.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/mmsystem.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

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
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(device));
  platform::FinishWaveBuffers();
  PumpPending();
  bool done = false;
  for (const LoggedMessage& m : rec.log())
    done = done || (m.message == MM_WOM_DONE && m.lparam == reinterpret_cast<LPARAM>(&header));
  EXPECT_TRUE(done);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &header, sizeof header));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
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
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutOpen(&device, 3, &format, 0, 0, CALLBACK_NULL));
  platform::SetWaveDevices(0);
  EXPECT_EQ(0u, waveOutGetNumDevs());
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(device));
}

}  // namespace
}  // namespace vell::testing
