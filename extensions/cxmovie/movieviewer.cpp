// The movie viewer's entry point, instances, window and controller.
#include "extensions/cxmovie/movieviewer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "extensions/cxmovie/atoms.h"
#include "extensions/cxmovie/movietoolbox.h"
#include "platform/win32/gdi.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/menus.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/module.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"

namespace cxmovie {

namespace {

const unsigned char kDisplayName[] = "\x17Windows QT Movie Viewer";
constexpr uint32_t kRatingBytes = 8;
constexpr size_t kGlobalBytes = 33;  // the name of the data shown, zero-terminated
constexpr size_t kNameMax = 32;

// Controller actions (the numbers the viewer and its filters use).
enum : int32_t {
  kActGoToStart = 1,
  kActClick = 5,
  kActKey = 6,
  kActPlay = 8,
  kActGoToTime = 12,
  kActDeactivate = 14,
  kActActivate = 15,
  kActSetBox = 25,
  kActSizeChanged = 26,
  kActSetSelectionStart = 29,
  kActSetPlayableLimit = 30,
  kActSetLooping = 32,
  kActStart = 34,
  kActSetFlags = 38,
  kActGetFlags = 39,
  kActStep = 45,
  kActDataAvailable = 55,
  kActContextClick = 60,
};
constexpr uint32_t kFlagVisible = 0x8000;
constexpr uint32_t kSetupFlags = 0x29;
constexpr int32_t kBarHeight = 16;
constexpr int32_t kMinWidth = 102;
constexpr int32_t kInitialWidth = 152, kInitialHeight = 160;
// Where the first viewer window opens; the next ones step down by a caption, so many at most.
constexpr int kFirstViewerAt = 100;
constexpr int kStaggerSteps = 8;
constexpr int kNoMovieBitmap = 101;
constexpr int kViewerIcon = 110;
// The host's log: where the viewer says why data failed (the host shows it with the failure)
// and where the toolbox's libraries speak.
CXLogProc gHostLog = nullptr;

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  if (gHostLog == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gHostLog(line);
}

// The largest movie atom read whole to learn how the movie plays.
constexpr uint64_t kMaxMovieAtom = uint64_t{16} << 20;

struct Viewer;
using Filter = bool (*)(Viewer*, int32_t action, intptr_t* parameter);

struct Controller {
  int64_t time = 0;
  int64_t limit = 0;
  bool playing = false;
  bool looping = false;
  uint32_t flags = 0;
  RECT box{};
  Filter filter = nullptr;
  std::chrono::steady_clock::time_point last{};
};

// A buffer of sound queued on the wave output.
struct SoundBuffer {
  WAVEHDR header{};
  std::vector<int16_t> samples;
};
// How far ahead of the movie's time sound is queued, and in what steps (movie units).
constexpr int64_t kSoundAhead = 1000;
constexpr int64_t kSoundStep = 250;

struct Viewer : MovieReader {
  ~Viewer() override {
    StopSound();
    RemoveTempFile();
  }

  // From the opening block: the host's callbacks and its instance record.
  const CXHostEntry* hostFunctions = nullptr;
  CXInstance* hostInstance = nullptr;
  char* global = nullptr;  // the component's name buffer
  HWND hwnd = nullptr;
  HMENU menuBar = nullptr;  // "QTPOPUP" as loaded; `menu` is its first submenu
  HMENU menu = nullptr;
  HBITMAP noMovie = nullptr;  // bitmap 101, shown in the movie's place until it opens
  bool closing = false;  // selector 3 is closing the window: the host needs no word of it
  int32_t displaySize = kSizeNormal;

  int fd = -1;
  std::string tempPath;
  bool fileLost = false;  // a write failed: the file is gone and no later chunk may start another
  uint64_t received = 0;
  uint64_t threshold = kFirstReadThreshold;
  uint64_t walkAt = 0;          // the top-level atom the atom walk stopped at
  uint64_t atomBytesRead = 0;   // what the atom walk has read of the file
  int32_t state = kNotOpened;
  bool endOfData = false;
  bool minimised = false;
  bool dataAvailable = false;
  bool ownCursor = false;
  bool active = false;

  std::unique_ptr<Movie> movie;
  double bytesPerSecond = 0;
  uint64_t firstUnitBytes = 0;
  int64_t playableLimit = 0;
  std::unique_ptr<Controller> controller;
  std::vector<uint8_t> frame;
  int64_t frameTime = -1;
  int32_t frameWidth = 0, frameHeight = 0;
  HWAVEOUT wave = nullptr;
  std::deque<std::unique_ptr<SoundBuffer>> sound;
  int64_t soundQueuedTo = -1;  // the movie time the queued sound reaches

  // Sound stops: what is queued is dropped and the output closed.
  void StopSound() {
    if (wave != nullptr) (void)waveOutReset(wave);
    for (auto& b : sound)
      if (wave != nullptr) (void)waveOutUnprepareHeader(wave, &b->header, sizeof b->header);
    sound.clear();
    if (wave != nullptr) (void)waveOutClose(wave);
    wave = nullptr;
    soundQueuedTo = -1;
  }

  // Only what was received counts, even after the end: a file cut short stays short.
  uint64_t Arrived() const override { return received; }
  bool Finished() const override { return endOfData; }

  // Only bytes already received are served; every request's end is the new read threshold.
  size_t Read(uint64_t offset, uint8_t* into, size_t size) override {
    threshold = offset + size;
    if (fd < 0 || offset >= received) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, received - offset));
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  // The atom walk's reads: received bytes only, leaving the read threshold alone.
  size_t Peek(uint64_t offset, uint8_t* into, size_t size) {
    if (fd < 0 || offset >= received) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, received - offset));
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
    if (got <= 0) return 0;
    atomBytesRead += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }

  void RemoveTempFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) (void)::unlink(tempPath.c_str());
    tempPath.clear();
  }
};

Viewer* ViewerOf(const tCXParamBlock* b) { return static_cast<Viewer*>(b->instanceRef); }

// ---- Rating ----

bool NameEndsIn(const unsigned char* name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (name == nullptr || name[0] < n) return false;
  const unsigned char* end = name + 1 + name[0];
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(end[i - n]) != suffix[i]) return false;
  return true;
}

// A movie by its type, its first bytes or its name: a file typed 'MooV'; data that starts
// with the movie atom or with the file-type atom that opens MPEG-4 files (and QuickTime files
// written today), unless its brand names a HEIF or AVIF picture; a name ending in mov, mp4 or
// m4v. MIDI files (".mid") are not taken: the toolbox has no synthesiser to play them, and
// left to the program they go to the desktop's own player instead of failing in a viewer.
bool IsMovie(const CXRateData& r) {
  if (r.dataType == kMovieDataType) return true;
  if (StartsWithMovieAtom(r.data, r.byteCount) || StartsWithMovieFileType(r.data, r.byteCount)) return true;
  for (const char* suffix : {"mov", "mp4", "m4v"})
    if (NameEndsIn(r.fileName, suffix)) return true;
  return false;
}

void Rate(tCXParamBlock* b) {
  CXRateData& r = b->data.rate;
  const bool movie = IsMovie(r);
  r.score = movie ? kMovieScore : 0;
  auto* global = static_cast<char*>(b->componentRef);
  if (!movie || global == nullptr) return;
  std::memset(global, 0, kGlobalBytes);
  if (r.fileName != nullptr) std::memcpy(global, r.fileName + 1, std::min<size_t>(r.fileName[0], kNameMax));
}

// ---- The window's size ----

RECT MovieRect(const Viewer* v) {
  int32_t w = v->movie != nullptr ? v->movie->width() : kInitialWidth;
  int32_t h = v->movie != nullptr ? v->movie->height() : kInitialHeight - kBarHeight;
  if (v->displaySize == kSizeHalf) {
    w /= 2;
    h /= 2;
  } else if (v->displaySize == kSizeDouble) {
    w *= 2;
    h *= 2;
  }
  return RECT{0, 0, std::max(w, 1), std::max(h, 1)};
}

// The window sized to the movie (at least kMinWidth wide) and its controller bar.
void FitWindow(Viewer* v) {
  if (v->hwnd == nullptr) return;
  const RECT movie = MovieRect(v);
  RECT outer{0, 0, std::max<int32_t>(movie.right, kMinWidth), movie.bottom + kBarHeight};
  (void)AdjustWindowRect(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
  (void)SetWindowPos(v->hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER);
  if (v->controller != nullptr) v->controller->box = RECT{0, 0, movie.right, movie.bottom + kBarHeight};
  v->frameTime = -1;
  (void)InvalidateRect(v->hwnd, nullptr, FALSE);
}

// ---- The controller ----

intptr_t DefaultAction(Viewer* v, int32_t action, intptr_t p) {
  Controller& c = *v->controller;
  const int64_t end = v->movie != nullptr ? v->movie->duration() : 0;
  auto now = std::chrono::steady_clock::now();
  switch (action) {
    case kActGoToStart:
      c.time = 0;
      return 1;
    case kActClick:
    case kActKey:
    case kActStart:
      if (action != kActStart && c.playing) {
        c.playing = false;
        return 1;
      }
      // From the start again at the end of the movie, or of a file that ended short.
      if (c.time >= end || (v->endOfData && c.time >= c.limit)) c.time = 0;
      c.playing = true;
      c.last = now;
      return 1;
    case kActPlay:
      c.playing = p != 0;
      c.last = now;
      return 1;
    case kActGoToTime:
    case kActSetSelectionStart:
      c.time = std::clamp<int64_t>(p, 0, std::max<int64_t>(c.limit, 0));
      return 1;
    case kActDeactivate:
      c.flags &= ~static_cast<uint32_t>(p);
      return 1;
    case kActActivate:
      c.flags |= static_cast<uint32_t>(p);
      return 1;
    case kActSetBox:
      if (p != 0) c.box = *reinterpret_cast<const RECT*>(p);
      return 1;
    case kActSetPlayableLimit:
      c.limit = std::clamp<int64_t>(p, 0, end);
      return 1;
    case kActSetLooping:
      c.looping = p != 0;
      return 1;
    case kActSetFlags:
      c.flags = static_cast<uint32_t>(p);
      return 1;
    case kActGetFlags:
      return static_cast<intptr_t>(c.flags);
    case kActStep:
      c.time = std::clamp<int64_t>(c.time + (p < 0 ? -100 : 100), 0, c.limit);
      return 1;
    default:
      return 1;
  }
}

void ShowPopupMenu(Viewer* v) {
  if (v->menu == nullptr || v->hwnd == nullptr) return;
  POINT at{};
  (void)GetCursorPos(&at);
  const BOOL chosen = TrackPopupMenu(v->menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, v->hwnd, nullptr);
  if (chosen != 0) (void)SendMessageA(v->hwnd, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
}

bool CommonFilter(Viewer* v, int32_t action, intptr_t*) {
  if (action == kActSizeChanged) {
    FitWindow(v);
    return false;
  }
  if (action == kActContextClick) {
    ShowPopupMenu(v);
    return false;
  }
  return true;
}

void UpdatePlayable(Viewer* v);

bool ProgressiveFilter(Viewer* v, int32_t action, intptr_t* parameter) {
  switch (action) {
    case kActContextClick:
      if (!v->active) return false;
      break;
    case kActClick:
    case kActKey:
    case kActStep:
      if (!v->active) return false;
      break;
    case kActGoToTime:
      if (!v->active) return false;
      UpdatePlayable(v);
      break;
    case kActGoToStart:
      v->controller->time = 0;
      v->controller->playing = true;
      v->controller->last = std::chrono::steady_clock::now();
      return false;
    case kActDataAvailable:
      *parameter = v->dataAvailable ? 1 : 0;
      return false;
    default:
      break;
  }
  return CommonFilter(v, action, parameter);
}

intptr_t Action(Viewer* v, int32_t action, intptr_t parameter) {
  if (v->controller == nullptr) return 0;
  if (v->controller->filter != nullptr && !v->controller->filter(v, action, &parameter))
    return action == kActDataAvailable ? parameter : 0;
  return DefaultAction(v, action, parameter);
}

// ---- Loading ----

int64_t ShownLimit(const Viewer* v) { return v->controller != nullptr ? v->controller->limit : 0; }

// The playable time while loading, told to the controller; playback starts once more is
// playable than the controller shows.
void UpdatePlayable(Viewer* v) {
  if (v->state != kPlayingWhileLoading || v->endOfData || v->movie == nullptr || v->controller == nullptr) return;
  const int64_t seconds = PlayableSeconds(v->received, v->bytesPerSecond);
  v->playableLimit = std::min<int64_t>(seconds * kMovieTimeScale, v->movie->duration());
  const double needed = static_cast<double>(v->controller->time) * v->bytesPerSecond / kMovieTimeScale;
  v->dataAvailable = v->bytesPerSecond > 0 && needed <= static_cast<double>(v->received);
  const bool more = v->playableLimit > ShownLimit(v);
  (void)Action(v, kActSetPlayableLimit, static_cast<intptr_t>(v->playableLimit));
  if (!v->active && more && v->playableLimit > 0) {
    v->active = true;
    (void)Action(v, kActSetSelectionStart, 0);
    (void)Action(v, kActSetPlayableLimit, static_cast<intptr_t>(v->playableLimit));
    (void)Action(v, kActStart, 0);
  }
}

CXResult SetUpController(Viewer* v) {
  v->controller.reset(new (std::nothrow) Controller);
  if (v->controller == nullptr) return kCXNoMemory;
  v->controller->filter = v->state == kPlayingWhileLoading ? &ProgressiveFilter : &CommonFilter;
  const intptr_t flags = Action(v, kActGetFlags, 0);
  (void)Action(v, kActSetFlags, flags | static_cast<intptr_t>(kSetupFlags));
  (void)Action(v, kActSetLooping, 1);
  const RECT movie = MovieRect(v);
  const RECT box{0, 0, movie.right, movie.bottom + kBarHeight};
  (void)Action(v, kActSetBox, reinterpret_cast<intptr_t>(&box));
  FitWindow(v);
  return kCXOk;
}

// The controller types that leave the movie to the whole file.
bool WaitsForWholeFile(uint32_t type) {
  return type == FourCC("STpn") || type == FourCC("none") || type == FourCC("qtvr") || type == FourCC("stna");
}
bool KeepsOwnCursor(uint32_t type) {
  return type == FourCC("STpn") || type == FourCC("qtvr") || type == FourCC("stna");
}

// Walks the top-level atoms from where the last walk stopped, reading only their headers,
// up to the movie atom or the first atom not yet whole. `needed` is where the data must
// reach for the next try; past all data when no movie atom can follow (an atom running to
// the end of the file, or one too broken to step over): then the whole file decides.
MovieAtoms WalkTopLevel(Viewer* v) {
  MovieAtoms out;
  while (true) {
    uint8_t bytes[16];
    AtomHeader atom;
    size_t headerNeeded = 0;
    const HeaderRead read = ReadAtomHeader(bytes, v->Peek(v->walkAt, bytes, sizeof bytes), &atom, &headerNeeded);
    if (read == HeaderRead::kShort) {
      out.needed = v->walkAt + headerNeeded;
      return out;
    }
    if (read == HeaderRead::kMalformed || atom.size == 0) {
      out.needed = UINT64_MAX;
      return out;
    }
    const uint64_t end = atom.size > UINT64_MAX - v->walkAt ? UINT64_MAX : v->walkAt + atom.size;
    if (atom.type != FourCC("moov")) {
      v->walkAt = end;
      continue;
    }
    if (end > v->received) {
      out.needed = end;
      return out;
    }
    if (atom.size > kMaxMovieAtom) {
      out.needed = UINT64_MAX;
      return out;
    }
    std::vector<uint8_t> whole(static_cast<size_t>(atom.size));
    if (v->Peek(v->walkAt, whole.data(), whole.size()) != whole.size()) {
      out.needed = end;
      return out;
    }
    return ScanMovieAtoms(whole.data(), whole.size());
  }
}

void TryProgressiveOpen(Viewer* v) {
  // Movies that must not play before they are whole say so in their atoms.
  const MovieAtoms atoms = WalkTopLevel(v);
  if (!atoms.movieHeader) {
    // The movie atom has not come whole: the next try when the atom cut short has.
    v->threshold = std::max<uint64_t>(atoms.needed, v->received + 1);
    return;
  }
  if (atoms.actionTracks > 0 || WaitsForWholeFile(atoms.controllerType)) {
    v->state = kWaitingForWholeFile;
    v->ownCursor = KeepsOwnCursor(atoms.controllerType);
    return;
  }
  uint64_t needed = 0;
  v->movie = Movie::Open(v, &needed);
  if (v->movie == nullptr) {
    // The toolbox may know better than its last read what the next try needs.
    if (needed == MovieReader::kAllArrived) {
      v->state = kWaitingForWholeFile;
      return;
    }
    if (needed > 0) v->threshold = needed;
    v->state = v->threshold < v->received ? kWaitingForWholeFile : kNotOpened;
    return;
  }
  v->state = kPlayingWhileLoading;
  v->active = false;
  const int64_t duration = v->movie->duration();
  const uint64_t bytes = v->movie->DataSize(0, duration + 1);
  v->bytesPerSecond = duration > 0 && bytes > 0 ? static_cast<double>(bytes) * kMovieTimeScale / duration : 0;
  v->firstUnitBytes = v->movie->DataSize(0, 1);
}

// Opens the movie from the whole file: 0, 5009 when it is no movie, 5000 without a controller.
CXResult OpenWholeFile(Viewer* v) {
  if (v->movie == nullptr) v->movie = Movie::Open(v);
  if (v->movie == nullptr) {
    Say("no movie the viewer can play in its %llu bytes", static_cast<unsigned long long>(v->received));
    return kCXPartlyInterpreted;
  }
  return SetUpController(v);
}

// Before each data message: the progressive opening, once the data asked for has come.
CXResult BeforeData(Viewer* v) {
  if (v->hwnd == nullptr || v->state != kNotOpened || v->received < v->threshold) return kCXOk;
  TryProgressiveOpen(v);
  if (v->state == kPlayingWhileLoading) return SetUpController(v);
  return kCXOk;
}

CXResult StartTempFile(Viewer* v) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && folder[0] != 0 ? folder : "/tmp") + "/QV_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  const mode_t old = ::umask(077);
  const int fd = ::mkstemp(name.data());  // an unpredictable name, owner-only
  const int error = errno;
  (void)::umask(old);
  if (fd < 0) {
    Say("cannot make a temporary file in %s: %s", pattern.substr(0, pattern.rfind('/')).c_str(), std::strerror(error));
    return kCXPartlyInterpreted;
  }
  (void)::fchmod(fd, 0600);
  v->fd = fd;
  v->tempPath = name.data();
  return kCXOk;
}

CXResult Chunk(Viewer* v, const uint8_t* bytes, size_t length) {
  if (v->endOfData) return kCXOk;  // nothing is written after the end
  if (v->fileLost) {  // a new file would leave a hole where the lost bytes were
    Say("the temporary file was lost after a write error");
    return kCXNoMemory;
  }
  if (v->fd < 0 && v->tempPath.empty()) {
    if (const CXResult r = StartTempFile(v); r != kCXOk) return r;
  }
  if (v->fd < 0) return kCXPartlyInterpreted;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(v->fd, bytes + done, length - done, static_cast<off_t>(v->received + done));
    if (n <= 0) {
      Say("cannot write the temporary file: %s", n < 0 ? std::strerror(errno) : "nothing written");
      v->RemoveTempFile();
      v->fileLost = true;
      return kCXNoMemory;
    }
    done += static_cast<size_t>(n);
  }
  v->received += length;
  return kCXOk;
}

// Once the data has ended: the movie plays as far as its data came. A file that ends before
// its movie does is reported (5009) and plays up to its last whole picture.
CXResult PlayAllThatCame(Viewer* v) {
  const int64_t end = v->movie->DataEndsAt();
  (void)Action(v, kActSetPlayableLimit, static_cast<intptr_t>(end));
  v->playableLimit = end;
  v->dataAvailable = true;
  if (!v->active) {
    v->active = true;
    (void)Action(v, kActStart, 0);
  }
  if (end >= v->movie->duration()) return kCXOk;
  Say("the movie is incomplete: its data ends at %.1f of its %.1f seconds; what came plays",
      static_cast<double>(end) / kMovieTimeScale, static_cast<double>(v->movie->duration()) / kMovieTimeScale);
  return kCXPartlyInterpreted;
}

CXResult EndOfData(Viewer* v) {
  if (v->endOfData) return kCXOk;
  v->endOfData = true;
  if (v->state == kPlayingWhileLoading && v->movie != nullptr && v->controller != nullptr) {
    v->controller->filter = &CommonFilter;
    return PlayAllThatCame(v);
  }
  if (v->fd < 0) {  // the file is gone (a write failed) or was never made
    Say(v->fileLost ? "the temporary file was lost after a write error" : "no data came");
    return kCXNoMemory;
  }
  v->state = kWaitingForWholeFile;
  const CXResult r = OpenWholeFile(v);
  if (r != kCXOk) {
    v->movie.reset();
    v->RemoveTempFile();
    return r;
  }
  return PlayAllThatCame(v);
}

// ---- Drawing ----

void FillColour(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  (void)FillRect(dc, &r, brush);
  (void)DeleteObject(brush);
}

// The bar's time line, from the movie's start to its end.
struct BarLine {
  int32_t left, right;
};
BarLine BarLineOf(const RECT& movie) { return BarLine{18, std::max<int32_t>(movie.right, kMinWidth) - 4}; }

void DrawBar(Viewer* v, HDC dc, const RECT& movie) {
  const RECT bar{0, movie.bottom, std::max<int32_t>(movie.right, kMinWidth), movie.bottom + kBarHeight};
  FillColour(dc, bar, RGB(0xD4, 0xD0, 0xC8));
  const Controller* c = v->controller.get();
  // The play button: a square while playing, else a triangle of stacked lines.
  const int32_t y0 = bar.top + 3, y1 = bar.bottom - 3;
  if (c != nullptr && c->playing) {
    FillColour(dc, RECT{4, y0, 12, y1}, RGB(0, 0, 0));
  } else {
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t half = (y1 - y0) / 2, d = y - y0 <= half ? y - y0 : y1 - 1 - y;
      FillColour(dc, RECT{4, y, 5 + d, y + 1}, RGB(0, 0, 0));
    }
  }
  // The time line: what is loaded and playable, and where the movie is.
  const BarLine line = BarLineOf(movie);
  const int32_t left = line.left, right = line.right;
  FillColour(dc, RECT{left, bar.top + 7, right, bar.top + 9}, RGB(0x80, 0x80, 0x80));
  const int64_t duration = v->movie != nullptr ? std::max<int64_t>(v->movie->duration(), 1) : 1;
  if (c != nullptr && right > left) {
    const auto at = [&](int64_t t) { return left + static_cast<int32_t>((right - left) * std::clamp<int64_t>(t, 0, duration) / duration); };
    FillColour(dc, RECT{left, bar.top + 7, at(c->limit), bar.top + 9}, RGB(0x00, 0x60, 0xC0));
    const int32_t x = at(c->time);
    FillColour(dc, RECT{x - 2, bar.top + 3, x + 2, bar.bottom - 3}, RGB(0x20, 0x20, 0x20));
  }
}

// Bitmap 101 stretched over the movie's place: true when it was drawn.
bool DrawNoMovie(Viewer* v, HDC dc, const RECT& movie) {
  if (v->noMovie == nullptr) return false;
  BITMAP size{};
  if (GetObjectA(v->noMovie, sizeof size, &size) == 0) return false;
  HDC memory = CreateCompatibleDC(dc);
  if (memory == nullptr) return false;
  HGDIOBJ before = SelectObject(memory, v->noMovie);
  const BOOL done = StretchBlt(dc, movie.left, movie.top, movie.right - movie.left, movie.bottom - movie.top, memory, 0, 0,
                               size.bmWidth, size.bmHeight, SRCCOPY);
  (void)SelectObject(memory, before);
  (void)DeleteDC(memory);
  return done != 0;
}

void Redraw(Viewer* v, HDC dc) {
  const RECT movie = MovieRect(v);
  const int32_t w = movie.right, h = movie.bottom;
  const int64_t time = v->controller != nullptr ? v->controller->time : 0;
  bool drawn = false;
  if (v->movie != nullptr && v->movie->width() > 0) {
    if (time != v->frameTime || w != v->frameWidth || h != v->frameHeight) {
      if (v->movie->FrameAt(time, w, h, &v->frame)) {
        v->frameTime = time;
        v->frameWidth = w;
        v->frameHeight = h;
      }
    }
    if (v->frameWidth == w && v->frameHeight == h && !v->frame.empty()) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = w;
      info.bmiHeader.biHeight = -h;  // top-down rows
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                                static_cast<UINT>(h), v->frame.data(), &info, DIB_RGB_COLORS) != 0;
    }
  }
  if (!drawn) drawn = DrawNoMovie(v, dc, movie);
  if (!drawn) {
    // Nothing to show yet: the movie's place in grey with a lighter frame.
    FillColour(dc, movie, RGB(0x60, 0x60, 0x60));
    FillColour(dc, RECT{movie.left + 4, movie.top + 4, movie.right - 4, movie.bottom - 4}, RGB(0x90, 0x90, 0x90));
  }
  if (movie.right < kMinWidth) FillColour(dc, RECT{movie.right, 0, kMinWidth, movie.bottom}, RGB(0xFF, 0xFF, 0xFF));
  DrawBar(v, dc, movie);
}

void RedrawWindow(Viewer* v) {
  if (v->hwnd == nullptr || v->minimised) return;
  HDC dc = GetDC(v->hwnd);
  if (dc == nullptr) return;
  Redraw(v, dc);
  (void)ReleaseDC(v->hwnd, dc);
}

// ---- Sound ----

// Keeps about a second of the movie's sound queued ahead of its time while it plays.
void FeedSound(Viewer* v) {
  Controller* c = v->controller.get();
  if (v->movie == nullptr || v->movie->soundChannels() == 0 || c == nullptr) return;
  if (!c->playing) {
    v->StopSound();
    return;
  }
  // Buffers played are given back.
  while (!v->sound.empty() && (v->sound.front()->header.dwFlags & WHDR_DONE) != 0) {
    (void)waveOutUnprepareHeader(v->wave, &v->sound.front()->header, sizeof(WAVEHDR));
    v->sound.pop_front();
  }
  // A jump in time starts the sound again from there.
  if (v->soundQueuedTo >= 0 && (v->soundQueuedTo < c->time || v->soundQueuedTo > c->time + 2 * kSoundAhead))
    v->StopSound();
  if (v->wave == nullptr) {
    const int32_t channels = v->movie->soundChannels(), rate = v->movie->soundRate();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(2 * channels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    if (waveOutOpen(&v->wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
      v->wave = nullptr;
      return;  // no sound device: the pictures play on
    }
    v->soundQueuedTo = c->time;
  }
  while (v->soundQueuedTo < std::min(c->time + kSoundAhead, c->limit)) {
    auto buffer = std::make_unique<SoundBuffer>();
    const int64_t to = std::min(v->soundQueuedTo + kSoundStep, c->limit);
    const int64_t reached = v->movie->SoundBetween(v->soundQueuedTo, to, &buffer->samples);
    if (reached <= v->soundQueuedTo) break;  // its data has not come yet
    v->soundQueuedTo = reached;
    if (buffer->samples.empty()) continue;
    buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->samples.data());
    buffer->header.dwBufferLength = static_cast<DWORD>(buffer->samples.size() * sizeof(int16_t));
    if (waveOutPrepareHeader(v->wave, &buffer->header, sizeof buffer->header) != MMSYSERR_NOERROR) break;
    if (waveOutWrite(v->wave, &buffer->header, sizeof buffer->header) != MMSYSERR_NOERROR) {
      (void)waveOutUnprepareHeader(v->wave, &buffer->header, sizeof buffer->header);
      break;
    }
    v->sound.push_back(std::move(buffer));
  }
}

// ---- Idle time ----

void Idle(Viewer* v) {
  UpdatePlayable(v);
  Controller* c = v->controller.get();
  FeedSound(v);
  if (c == nullptr || !c->playing) return;
  const auto now = std::chrono::steady_clock::now();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - c->last).count();
  if (elapsed <= 0) return;
  c->last = now;
  c->time += elapsed;
  const int64_t duration = v->movie != nullptr ? v->movie->duration() : 0;
  if (c->time >= c->limit) {
    c->time = c->limit;
    // At the end of the whole movie it loops or stops; before it, it waits for the data, or
    // stops at the last picture when no more data will come.
    if (c->limit >= duration) {
      if (c->looping && duration > 0) c->time = 0;
      else c->playing = false;
    } else if (v->endOfData) {
      c->playing = false;
    }
  }
  RedrawWindow(v);
}

// ---- The window ----

void SetDisplaySize(Viewer* v, int32_t size) {
  v->displaySize = size;
  if (v->menu != nullptr) {
    (void)CheckMenuItem(v->menu, kCmdNormalSize, MF_BYCOMMAND | (size == kSizeNormal ? MF_CHECKED : MF_UNCHECKED));
    (void)CheckMenuItem(v->menu, kCmdHalfSize, MF_BYCOMMAND | (size == kSizeHalf ? MF_CHECKED : MF_UNCHECKED));
    (void)CheckMenuItem(v->menu, kCmdDoubleSize, MF_BYCOMMAND | (size == kSizeDouble ? MF_CHECKED : MF_UNCHECKED));
  }
  FitWindow(v);
}

void AskHostToEnd(Viewer* v) {
  if (v->hostFunctions == nullptr) return;
  tCXParamBlock block{};
  block.hostFunctions = v->hostFunctions;
  block.hostInstance = v->hostInstance;
  auto kill = reinterpret_cast<CXKillInstanceProc>(reinterpret_cast<void*>(v->hostFunctions[kCXEntryKillInstance]));
  if (kill != nullptr) (void)kill(&block);
}

LRESULT CALLBACK ViewerProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  auto* v = reinterpret_cast<Viewer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (v == nullptr) return DefWindowProcA(hwnd, message, w, l);
  switch (message) {
    case WM_DESTROY:
      v->hwnd = nullptr;
      if (!v->closing) AskHostToEnd(v);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc != nullptr) Redraw(v, dc);
      (void)EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      if (w == SIZE_MINIMIZED) {
        v->minimised = true;
      } else if (v->minimised) {
        v->minimised = false;
        (void)InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_ACTIVATE:
      (void)Action(v, LOWORD(w) != WA_INACTIVE ? kActActivate : kActDeactivate, kFlagVisible);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      const RECT movie = MovieRect(v);
      RECT outer{0, 0, std::max<int32_t>(movie.right, kMinWidth), movie.bottom + kBarHeight};
      (void)AdjustWindowRect(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
      info->ptMaxTrackSize.x = outer.right - outer.left;
      info->ptMaxTrackSize.y = outer.bottom - outer.top;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // On the bar: the play button plays or pauses, the time line goes to the time clicked.
      const RECT movie = MovieRect(v);
      if (GET_Y_LPARAM(l) >= movie.bottom) {
        const BarLine line = BarLineOf(movie);
        const int32_t x = GET_X_LPARAM(l);
        if (x < line.left - 2 || v->movie == nullptr || line.right <= line.left) {
          (void)Action(v, kActClick, x);
        } else {
          const int32_t along = std::clamp(x, line.left, line.right) - line.left;
          (void)Action(v, kActGoToTime, static_cast<intptr_t>(v->movie->duration() * along / (line.right - line.left)));
        }
      }
      RedrawWindow(v);
      return 0;
    }
    case WM_KEYDOWN:
      // The arrows step through the movie; other keys play or pause.
      if (w == VK_LEFT || w == VK_RIGHT) (void)Action(v, kActStep, w == VK_LEFT ? -1 : 1);
      else (void)Action(v, kActKey, static_cast<intptr_t>(w));
      RedrawWindow(v);
      return 0;
    case WM_RBUTTONDOWN:
      (void)Action(v, kActContextClick, 0);
      return 0;
    case WM_MOUSEMOVE:
      if (!v->ownCursor) (void)SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case kCmdNormalSize:
          SetDisplaySize(v, kSizeNormal);
          return 0;
        case kCmdHalfSize:
          SetDisplaySize(v, kSizeHalf);
          return 0;
        case kCmdDoubleSize:
          SetDisplaySize(v, kSizeDouble);
          return 0;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      v->StopSound();
      v->controller.reset();
      v->movie.reset();
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, w, l);
}

// The class is registered while viewer windows exist: the last one's instance removes it, so
// that no class outlives the library whose procedure it names.
int gViewers = 0;

// The library's own module, whose resources the viewer loads: found by the file this code was
// loaded from; the program's when the viewer is linked into the program.
HMODULE OwnModule() {
  Dl_info info{};
  HMODULE self = nullptr;
  if (::dladdr(reinterpret_cast<void*>(&OwnModule), &info) != 0 && info.dli_fname != nullptr)
    self = GetModuleHandleA(info.dli_fname);
  return self != nullptr ? self : GetModuleHandleA(nullptr);
}

void RegisterViewerClass() {
  WNDCLASSA c{};
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = &ViewerProc;
  c.cbWndExtra = 4;
  c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.hIcon = LoadIconA(OwnModule(), MAKEINTRESOURCEA(kViewerIcon));
  c.lpszClassName = kViewerClass;
  (void)RegisterClassA(&c);
}

// No class outlives the last viewer.
void ViewerGone() {
  if (gViewers == 0) (void)UnregisterClassA(kViewerClass, nullptr);
}

CXResult NewInstance(tCXParamBlock* b) {
  if ((b->data.newInstance.mode & kModeOwnWindow) == 0) return kCXNotImplemented;
  RegisterViewerClass();
  auto* v = new (std::nothrow) Viewer;
  if (v == nullptr) return kCXNoMemory;
  v->hostFunctions = b->hostFunctions;
  v->hostInstance = b->hostInstance;
  v->global = static_cast<char*>(b->componentRef);
  RECT outer{0, 0, kInitialWidth, kInitialHeight};
  (void)AdjustWindowRect(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE);
  // Owned by deskclient's main window, so that a click on it does not bury the movie, and
  // each viewer a caption lower and to the right of the one opened before it.
  HWND frame = b->hostCallbacks != nullptr ? static_cast<HWND>(b->hostCallbacks->mainFrame) : nullptr;
  if (frame != nullptr && IsWindow(frame) == FALSE) frame = nullptr;
  const int step = (gViewers % kStaggerSteps) * GetSystemMetrics(SM_CYCAPTION);
  v->hwnd = CreateWindowExA(0, kViewerClass, v->global != nullptr ? v->global : "", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                            kFirstViewerAt + step, kFirstViewerAt + step, outer.right - outer.left,
                            outer.bottom - outer.top, frame, nullptr, nullptr, nullptr);
  const HMODULE self = OwnModule();
  v->menuBar = LoadMenuA(self, "QTPOPUP");
  v->menu = v->menuBar != nullptr ? GetSubMenu(v->menuBar, 0) : nullptr;
  if (v->hwnd == nullptr || v->menu == nullptr) {
    if (v->hwnd != nullptr) {
      v->closing = true;
      (void)DestroyWindow(v->hwnd);
    }
    if (v->menuBar != nullptr) (void)DestroyMenu(v->menuBar);
    delete v;
    ViewerGone();
    return kCXNoMemory;
  }
  v->noMovie = LoadBitmapA(self, MAKEINTRESOURCEA(kNoMovieBitmap));
  ++gViewers;
  (void)SetWindowLongPtrA(v->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
  (void)ShowWindow(v->hwnd, SW_SHOW);
  b->instanceRef = v;
  return kCXOk;
}

void DisposeInstance(tCXParamBlock* b, Viewer* v) {
  v->closing = true;
  if (v->hwnd != nullptr) {
    (void)SendMessageA(v->hwnd, WM_CLOSE, 0, 0);
    if (v->hwnd != nullptr) (void)DestroyWindow(v->hwnd);
  }
  if (v->menuBar != nullptr) (void)DestroyMenu(v->menuBar);
  if (v->noMovie != nullptr) (void)DeleteObject(v->noMovie);
  delete v;
  b->instanceRef = nullptr;
  --gViewers;
  ViewerGone();
}

void Open(tCXParamBlock* b) {
  CXOpenData& o = b->data.open;
  o.version = kCXInterfaceVersion;
  o.reserved6 = 1;
  o.mode = kModeOwnWindow;
  o.typeId = 0;
  o.signatureLength = 0;
  o.signature = nullptr;
  o.ratingLength = kRatingBytes;
  o.dataType = kMovieDataType;
  o.displayName = kDisplayName;
  std::memset(o.state, 0, sizeof o.state);
  o.capabilities = kCXCapIdle;
  if (StartToolbox() != kCXOk) {
    b->result = kCXCannotLoad;
    return;
  }
  if (b->componentRef == nullptr) b->componentRef = std::calloc(1, kGlobalBytes);
  if (b->componentRef == nullptr) {
    StopToolbox();
    b->result = kCXNoMemory;
  }
}

}  // namespace

int64_t PlayableSeconds(uint64_t received, double bytesPerSecond) {
  if (!(bytesPerSecond > 0)) return 0;
  const auto seconds = static_cast<int64_t>(static_cast<double>(received) / bytesPerSecond);
  if (seconds == 1) return 1;
  return std::max<int64_t>(seconds - 4, 0);
}

bool StatusOf(const void* instanceRef, ViewerStatus* s) {
  const auto* v = static_cast<const Viewer*>(instanceRef);
  if (v == nullptr) return false;
  s->state = v->state;
  s->received = v->received;
  s->readThreshold = v->threshold;
  s->atomBytesRead = v->atomBytesRead;
  s->movieOpen = v->movie != nullptr;
  s->endOfData = v->endOfData;
  s->ownCursor = v->ownCursor;
  s->dataAvailable = v->dataAvailable;
  s->active = v->active;
  s->playableLimit = v->controller != nullptr ? v->controller->limit : 0;
  s->bytesPerSecond = v->bytesPerSecond;
  s->duration = v->movie != nullptr ? v->movie->duration() : 0;
  s->currentTime = v->controller != nullptr ? v->controller->time : 0;
  s->playing = v->controller != nullptr && v->controller->playing;
  s->displaySize = v->displaySize;
  s->tempPath = v->tempPath;
  s->window = v->hwnd;
  s->menu = v->menu;
  return true;
}

void MovieViewerEntry(tCXParamBlock* b) {
  b->result = kCXOk;
  // Every call: the library may have been unloaded and loaded again since the last one.
  if (b->hostCallbacks != nullptr) {
    gHostLog = reinterpret_cast<CXLogProc>(reinterpret_cast<void*>(b->hostCallbacks->functions[kCXEntryLog]));
    SetToolboxLog(gHostLog);
  }
  const ToolboxLogScope libraryMessages;
  Viewer* v = ViewerOf(b);
  switch (b->selector) {
    case kCXOpenComponent:
      Open(b);
      return;
    case kCXCloseComponent:
      std::free(b->componentRef);
      b->componentRef = nullptr;
      StopToolbox();
      return;
    case kCXNewInstance:
      b->result = NewInstance(b);
      return;
    case kCXRateData:
      Rate(b);
      return;
    case kCXCommand:
      b->result = kCXNotAllInterpreted;
      return;
    case kCXInputEvent:
      return;
    case kCXIdle:
      if (v != nullptr) Idle(v);
      return;
    case kCXDisposeInstance:
    case kCXData:
    case kCXDraw:
    case kCXGetExtent:
      break;
    default:
      b->result = kCXNotImplemented;
      return;
  }
  if (v == nullptr) return;  // these belong to an instance
  switch (b->selector) {
    case kCXDisposeInstance:
      DisposeInstance(b, v);
      return;
    case kCXData: {
      const CXDataData& d = b->data.data;
      if (d.subCode != kCXDataChunk && d.subCode != kCXDataMore && d.subCode != kCXDataEnd) {
        Say("unknown data message %u", static_cast<unsigned>(d.subCode));
        b->result = kCXPartlyInterpreted;
        return;
      }
      b->result = BeforeData(v);
      if (b->result != kCXOk) return;
      if (d.subCode == kCXDataChunk && d.byteCount > 0 && d.bytes != nullptr)
        b->result = Chunk(v, static_cast<const uint8_t*>(d.bytes), d.byteCount);
      else if (d.subCode == kCXDataEnd)
        b->result = EndOfData(v);
      UpdatePlayable(v);
      return;
    }
    case kCXDraw:
      RedrawWindow(v);
      return;
    case kCXGetExtent:
      if (v->movie == nullptr) {
        b->result = kCXMoreDataExpected;
        return;
      }
      b->data.extent.width = static_cast<uint16_t>(v->movie->width());
      b->data.extent.height = static_cast<uint16_t>(v->movie->height());
      return;
    default:
      return;
  }
}

}  // namespace cxmovie
