// winmm-shaped wave output and input over the sound stand-in (platform/sound.h): what a program
// plays goes to the sound system (ALSA) or a capture sink at the pace it would be heard, and
// the device tells the program's window when a buffer is done, as the real one does. What it
// records comes from the input source the sound stand-in was given (samples, or a sound
// file), at the pace it would be spoken; without a source there is no input device.
#pragma once

#include "platform/win32/types.h"

typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;
typedef struct HWAVEIN__* HWAVEIN;
typedef HWAVEIN* LPHWAVEIN;
typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34

#define WAVE_MAPPER (static_cast<UINT>(-1))
#define WAVE_FORMAT_PCM 1
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u

#define MM_WOM_OPEN 0x3BB
#define MM_WOM_CLOSE 0x3BC
#define MM_WOM_DONE 0x3BD
#define MM_WIM_OPEN 0x3BE
#define MM_WIM_CLOSE 0x3BF
#define MM_WIM_DATA 0x3C0

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_INQUEUE 0x00000010u

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct wavehdr_tag {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct wavehdr_tag* lpNext;
  DWORD_PTR reserved;
} WAVEHDR, *LPWAVEHDR;

// The number of output devices: 1 (the sound system or the capture sink) unless a test took
// it away.
UINT waveOutGetNumDevs();
// Opens device 0 or WAVE_MAPPER for PCM of 8 or 16 bits, 1 or 2 channels, 1-192000 samples a
// second. With CALLBACK_WINDOW the window (callback) gets MM_WOM_OPEN now, MM_WOM_DONE
// (wParam the device, lParam the header) for each buffer played and MM_WOM_CLOSE at the close.
// MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER (no device), WAVERR_BADFORMAT, MMSYSERR_INVALPARAM,
// MMSYSERR_INVALFLAG (another kind of callback).
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Queues a prepared buffer: it is captured and done when its playing time has passed.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Stops playing: every queued buffer is done at once.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);
// The text of an MMRESULT; MMSYSERR_NOERROR, or MMSYSERR_INVALPARAM for a null text.
MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT size);
// The device's volume: the left channel in the low word, the right in the high word (0xFFFF
// full). What is played is captured with the volume in force.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume);

// ---- Input ----

// The number of input devices: 1 while the sound stand-in has an input source, else 0.
UINT waveInGetNumDevs();
// Opens device 0 or WAVE_MAPPER for 16-bit mono PCM at 1-192000 samples a second (the source's
// samples are taken as they are, at the rate asked). With CALLBACK_WINDOW the window gets
// MM_WIM_OPEN now, MM_WIM_DATA (wParam the device, lParam the header, dwBytesRecorded filled)
// for each buffer filled and MM_WIM_CLOSE at the close. MMSYSERR_NODRIVER without a source,
// MMSYSERR_ALLOCATED while another input is open, and the output's other errors.
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
// WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
// Queues a prepared buffer to be filled.
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size);
// Starts filling the queued buffers, each once its length of sound has been spoken.
MMRESULT waveInStart(HWAVEIN device);
// Stops: the buffer being filled is handed back with what was spoken into it so far.
MMRESULT waveInStop(HWAVEIN device);
// Stops and hands every queued buffer back (what they hold is what was recorded).
MMRESULT waveInReset(HWAVEIN device);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);

// ---- The mixer: the input line's volume control, reached through an open input device ----

typedef struct HMIXEROBJ__* HMIXEROBJ;

#define MIXER_OBJECTF_HWAVEIN 0x50000000u
#define MIXER_OBJECTF_TYPEMASK 0xF0000000u
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002u
#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000u
#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000u
#define MIXERCONTROL_CONTROLTYPE_VOLUME 0x50030001u
#define MIXERR_INVALCONTROL 1025

typedef struct tMIXERCONTROLA {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  CHAR szShortName[16];
  CHAR szName[64];
  DWORD dwMinimum;
  DWORD dwMaximum;
  DWORD reserved[4];
  DWORD cSteps;
  DWORD metricsReserved[5];
} MIXERCONTROLA, *LPMIXERCONTROLA;

typedef struct tMIXERLINECONTROLSA {
  DWORD cbStruct;
  DWORD dwLineID;
  DWORD dwControlType;  // the type asked for with MIXER_GETLINECONTROLSF_ONEBYTYPE
  DWORD cControls;
  DWORD cbmxctrl;
  LPMIXERCONTROLA pamxctrl;
} MIXERLINECONTROLSA, *LPMIXERLINECONTROLSA;

typedef struct tMIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD cChannels;
  DWORD cMultipleItems;
  DWORD cbDetails;
  LPVOID paDetails;
} MIXERCONTROLDETAILS, *LPMIXERCONTROLDETAILS;

typedef struct tMIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
} MIXERCONTROLDETAILS_UNSIGNED;

// The input line has one control, its volume (0-65535). `object` is an open HWAVEIN given
// with MIXER_OBJECTF_HWAVEIN; MMSYSERR_INVALHANDLE for another, MMSYSERR_INVALFLAG for other
// kinds of object, MIXERR_INVALCONTROL for another control or type, MMSYSERR_INVALPARAM for
// structures of the wrong size.
MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);
