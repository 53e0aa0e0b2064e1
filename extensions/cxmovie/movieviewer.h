// cxmovie, the client extension that plays movies in a window of its own while their bytes
// are still arriving: the data goes into a temporary file ("QV_", owner-only, deleted when
// the instance closes or fails), the movie is opened progressively through a reader that
// serves only what was received, and its controller lets the user play as far as the data
// allows. The library's exported CXEntry (module.cpp) is this entry point.
#pragma once

#include <cstdint>
#include <string>

#include "client/cxabi/cxparamblock.h"

namespace cxmovie {

inline constexpr uint32_t kMovieDataType = 0x4D6F6F56;  // 'MooV'
inline constexpr uint32_t kMovieScore = 50;
// The bytes the first opening try waits for.
inline constexpr uint64_t kFirstReadThreshold = 2048;
// The instance's mode bit that asks for a window of the extension's own (selector 2).
inline constexpr uint16_t kModeOwnWindow = kCXModeOwnWindow;
// Display sizes and the popup menu's commands.
enum : int32_t { kSizeNormal = 1, kSizeHalf = 2, kSizeDouble = 3 };
enum : int32_t { kCmdNormalSize = 1100, kCmdHalfSize = 1200, kCmdDoubleSize = 1300 };
// The viewer window's class.
inline constexpr char kViewerClass[] = "ZODAWinViewerClass";

// Movie states: not opened yet, playing while it loads, waiting for the whole file.
enum MovieState : int32_t { kNotOpened = 0, kPlayingWhileLoading = 1, kWaitingForWholeFile = 2 };

// Seconds of movie time that may be played while `received` bytes of a movie of
// `bytesPerSecond` have come: one second when one second has come, else four seconds fewer
// than have come, never below 0; 0 when the rate is not known.
int64_t PlayableSeconds(uint64_t received, double bytesPerSecond);

// What an instance shows of itself (for the tests and the log).
struct ViewerStatus {
  int32_t state = kNotOpened;
  uint64_t received = 0;
  uint64_t readThreshold = 0;
  bool movieOpen = false;
  bool endOfData = false;
  bool ownCursor = false;
  bool dataAvailable = false;
  bool active = false;        // the movie plays (or may be played)
  int64_t playableLimit = 0;  // movie time units
  double bytesPerSecond = 0;
  int64_t duration = 0;
  int64_t currentTime = 0;
  int32_t displaySize = kSizeNormal;
  std::string tempPath;       // empty without a temporary file
  void* window = nullptr;     // the viewer window (HWND)
  void* menu = nullptr;       // its size menu (HMENU)
};
bool StatusOf(const void* instanceRef, ViewerStatus* status);

void MovieViewerEntry(tCXParamBlock* block);

}  // namespace cxmovie
