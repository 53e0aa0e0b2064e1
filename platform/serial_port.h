// Serial ports: real terminals (termios) and pseudo-terminals.
//
// A port is a non-blocking descriptor opened for exclusive use (a second open of the same
// device fails as "in use", as a Windows COM port does). Speeds are any baud rate (the
// kernel's arbitrary-rate interface), 8 data bits, no parity, one stop bit, raw bytes.
//
// Modem lines come from TIOCMGET/TIOCMSET on a real port. A pseudo-terminal has none, so
// its lines are emulated: DTR is recorded, carrier is present until the test or tool on the
// far end drops it (SerialEmulateCarrier) or closes its side of the pair.
//
// "COMn" names map to device paths through the [Ports] section of the program's INI file
// (the caller reads it; SerialPortPath only applies the rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/types.h"

namespace vell::platform {

// Modem status bits (the Windows MS_* values).
inline constexpr uint32_t kModemCtsOn = 0x10;
inline constexpr uint32_t kModemDsrOn = 0x20;
inline constexpr uint32_t kModemRingOn = 0x40;
inline constexpr uint32_t kModemRlsdOn = 0x80;

struct SerialLineSettings {
  uint32_t baud = 9600;
  bool ctsFlow = false;   // RTS/CTS hardware flow control on output
  bool xonXoff = false;   // XON/XOFF in both directions
};

// The device path of a port name: "\\.\COM3" and "COM3" look up `lookup("COM3")` (the
// INI's [Ports] value); a name starting with '/' is a path already. Empty when unknown.
std::string SerialPortPath(const char* name, std::string (*lookup)(const char* key));

// Opens `path` for exclusive non-blocking use: the descriptor, or -1 with *error the
// Windows error: 2 not found, 5 access denied, 2404 in use, 8 out of memory, else the
// errno's Windows number.
int SerialOpen(const char* path, DWORD* error);
void SerialClose(int fd);

// Raw 8N1 at the given speed with the flow control asked for. False on failure.
bool SerialConfigure(int fd, const SerialLineSettings& settings);

// The modem status bits (kModem*). False when the line cannot be asked.
bool SerialGetModemStatus(int fd, uint32_t* status);
bool SerialSetDtr(int fd, bool on);
// Whether DTR is on (emulated lines: the last value set; real ports: TIOCMGET).
bool SerialGetDtr(int fd, bool* on);

// Discards what waits in the input and/or output queue.
bool SerialPurge(int fd, bool input, bool output);

// Non-blocking transfers: bytes moved, 0 when nothing can move now, -1 on failure (errno
// kept).
long SerialRead(int fd, void* buffer, size_t size);
long SerialWrite(int fd, const void* buffer, size_t size);
// Bytes waiting to be read. False on failure.
bool SerialBytesWaiting(int fd, uint32_t* count);

// Emulated carrier of the pseudo-terminal whose device path is `path` (the far end of a
// test or a tool sets it; processes keep their own copy).
void SerialEmulateCarrier(const char* path, bool present);

// Opens a pseudo-terminal pair: the master descriptor (non-blocking) and the path of the
// slave side, which SerialOpen opens like a port. -1 on failure.
int SerialOpenPtyPair(std::string* slavePath);

}  // namespace vell::platform
