// cxmovie: the interface's answers and ratings, the temporary file ("QV_", owner-only, gone
// at close and on failure), progressive opening as the bytes arrive (the read threshold, the
// movies that wait for the whole file), the playable time while loading, frames drawn into
// the viewer window, its size menu, and the host asked to end the instance when the user
// closes the window. The movies are made by the tests with FFmpeg's encoder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "client/app/cxhost.h"
#include "client/app/objectsregister.h"
#include "client/forms/blobdata.h"
#include "client/forms/blobfield.h"
#include "extensions/cxmovie/atoms.h"
#include "extensions/cxmovie/movietoolbox.h"
#include "extensions/cxmovie/movieviewer.h"
#include "extensions/cxmovie/tests/movie_fixtures.h"
#include "platform/sound.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "testing/temp_folder.h"

namespace {

using cxmovie::ViewerStatus;
using cxmovie::testing::AtomBytes;
using cxmovie::testing::Concat;
using cxmovie::testing::MakeMovie;
using cxmovie::testing::MovieSpec;

int gKills = 0;
CXInstance* gKilledInstance = nullptr;
extern "C" CXResult RecordKill(tCXParamBlock* block) {
  ++gKills;
  gKilledInstance = block->hostInstance;
  return kCXOk;
}

std::vector<uint8_t> Movie(const MovieSpec& spec) {
  std::string error;
  std::vector<uint8_t> bytes = MakeMovie(spec, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

std::vector<unsigned char> Name(const std::string& s) {
  std::vector<unsigned char> p{static_cast<unsigned char>(s.size())};
  p.insert(p.end(), s.begin(), s.end());
  return p;
}

// The component opened and one instance with its window, as the host would make them.
class Viewer {
 public:
  explicit Viewer(uint16_t mode = cxmovie::kModeOwnWindow, const CXHostCallbacks* callbacks = nullptr)
      : callbacks_(callbacks) {
    hostTable_[kCXEntryKillInstance] = reinterpret_cast<CXHostEntry>(reinterpret_cast<void*>(&RecordKill));
    EXPECT_EQ(Call(kCXOpenComponent), kCXOk);
    CXSelectorData d{};
    d.newInstance.mode = mode;
    newResult = Call(kCXNewInstance, &d);
  }
  ~Viewer() {
    if (instance != nullptr) (void)Call(kCXDisposeInstance);
    (void)Call(kCXCloseComponent);
  }
  CXResult Call(CXSelector selector, CXSelectorData* data = nullptr) {
    tCXParamBlock b{};
    b.componentRef = component;
    b.instanceRef = instance;
    b.hostFunctions = hostTable_;
    b.hostInstance = reinterpret_cast<CXInstance*>(&hostRecord_);
    b.hostCallbacks = callbacks_;
    b.selector = selector;
    if (data != nullptr) b.data = *data;
    cxmovie::MovieViewerEntry(&b);
    if (data != nullptr) *data = b.data;
    component = b.componentRef;
    instance = b.instanceRef;
    return b.result;
  }
  CXResult Send(uint16_t subCode, const uint8_t* bytes = nullptr, size_t n = 0) {
    CXSelectorData d{};
    d.data.subCode = subCode;
    d.data.bytes = bytes;
    d.data.byteCount = static_cast<uint32_t>(n);
    return Call(kCXData, &d);
  }
  CXResult SendRange(const std::vector<uint8_t>& file, size_t from, size_t to) {
    return Send(kCXDataChunk, file.data() + from, to - from);
  }
  ViewerStatus Status() {
    ViewerStatus s;
    EXPECT_TRUE(cxmovie::StatusOf(instance, &s));
    return s;
  }
  void* hostInstance() { return &hostRecord_; }

  void* component = nullptr;
  void* instance = nullptr;
  CXResult newResult = -1;

 private:
  const CXHostCallbacks* callbacks_ = nullptr;
  CXHostEntry hostTable_[8] = {};
  int hostRecord_ = 0;
};

TEST(CxmovieEntry, AnswersTheInterfaceAndRatesMovies) {
  Viewer v;
  ASSERT_EQ(v.newResult, kCXOk);
  tCXParamBlock b{};
  b.selector = kCXOpenComponent;
  cxmovie::MovieViewerEntry(&b);
  EXPECT_EQ(b.data.open.version, kCXInterfaceVersion);
  EXPECT_EQ(b.data.open.mode, cxmovie::kModeOwnWindow);
  EXPECT_EQ(b.data.open.dataType, cxmovie::kMovieDataType);
  EXPECT_EQ(b.data.open.ratingLength, 8u);
  EXPECT_EQ(b.data.open.capabilities, static_cast<uint32_t>(kCXCapIdle));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data.open.displayName + 1), b.data.open.displayName[0]),
            "Windows QT Movie Viewer");
  std::free(b.componentRef);
  cxmovie::StopToolbox();

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* name;
    uint32_t score;
  };
  const std::vector<uint8_t> moov = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
  const Case cases[] = {
      {"movie atom first", moov, nullptr, 50},
      {"upper-case MOV without a movie atom", {0, 0, 0, 8, 'm', 'd', 'a', 't'}, "clip.MOV", 50},
      {"a MIDI file (no synthesiser to play it)", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, "tune.mid", 0},
      {"a movie named .mid", moov, "tune.mid", 50},
      {"pcx", {10, 5, 1, 8}, "x.PCX", 0},
      {"no name, other data", {0, 0, 0, 8, 'f', 'r', 'e', 'e'}, nullptr, 0},
      {"seven bytes", {0, 0, 0, 8, 'm', 'o', 'o'}, nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto name = c.name != nullptr ? Name(c.name) : std::vector<unsigned char>{};
    CXSelectorData d{};
    d.rate.data = c.data.data();
    d.rate.byteCount = static_cast<uint32_t>(c.data.size());
    d.rate.fileName = c.name != nullptr ? name.data() : nullptr;
    EXPECT_EQ(v.Call(kCXRateData, &d), kCXOk) << c.what;
    EXPECT_EQ(d.rate.score, c.score) << c.what;
  }
  // The name of what was rated a movie is the window's title to come.
  EXPECT_STREQ(static_cast<const char*>(v.component), "tune.mid");

  // Selector 9 is not served, unknown ones are not implemented; the size waits for the movie.
  EXPECT_EQ(v.Call(kCXCommand), kCXNotAllInterpreted);
  EXPECT_EQ(v.Call(kCXInputEvent), kCXOk);
  EXPECT_EQ(v.Call(11), kCXNotImplemented);
  EXPECT_EQ(v.Call(kCXGetExtent), kCXMoreDataExpected);
  EXPECT_EQ(v.Send(25), kCXPartlyInterpreted);
  // Without an instance, its selectors are passed over.
  tCXParamBlock none{};
  for (CXSelector s : {kCXDisposeInstance, kCXData, kCXIdle, kCXDraw, kCXGetExtent}) {
    none.selector = s;
    cxmovie::MovieViewerEntry(&none);
    EXPECT_EQ(none.result, kCXOk) << s;
  }
  // An instance that asks for no window of its own is refused.
  Viewer windowless(0);
  EXPECT_EQ(windowless.newResult, kCXNotImplemented);
  EXPECT_EQ(windowless.instance, nullptr);
}

TEST(CxmovieEntry, TheTemporaryFileIsTheOwnersAndGoesAtCloseAndOnFailure) {
  const std::string dir = ::testing::TempDir() + "cxmovie-tmp";
  ::mkdir(dir.c_str(), 0700);
  setenv("TMPDIR", dir.c_str(), 1);
  std::string path;
  {
    Viewer v;
    const std::vector<uint8_t> junk(3000, 0x55);
    ASSERT_EQ(v.Send(kCXDataChunk, junk.data(), 1000), kCXOk);
    path = v.Status().tempPath;
    ASSERT_EQ(path.rfind(dir + "/QV_", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_size, 1000);
    // Data that is no movie: 5009 at its end, and the file is gone.
    ASSERT_EQ(v.Send(kCXDataChunk, junk.data() + 1000, 2000), kCXOk);
    EXPECT_EQ(v.Send(kCXDataEnd), kCXPartlyInterpreted);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // Nothing is written after the end.
    EXPECT_EQ(v.Send(kCXDataChunk, junk.data(), 10), kCXOk);
    EXPECT_TRUE(v.Status().tempPath.empty());
  }
  {
    Viewer v;
    const std::vector<uint8_t> some(100, 1);
    ASSERT_EQ(v.Send(kCXDataChunk, some.data(), some.size()), kCXOk);
    path = v.Status().tempPath;
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    ASSERT_EQ(v.Call(kCXDisposeInstance), kCXOk);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
  }
  {
    // No temporary folder to write in: the first chunk is refused.
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    Viewer v;
    const std::vector<uint8_t> some(100, 1);
    EXPECT_EQ(v.Send(kCXDataChunk, some.data(), some.size()), kCXPartlyInterpreted);
    EXPECT_TRUE(v.Status().tempPath.empty());
    EXPECT_EQ(v.Send(kCXDataEnd), kCXNoMemory);  // no file to open
  }
  setenv("TMPDIR", dir.c_str(), 1);
  {
    // A write fails (the file may grow no further): the file goes, and later chunks are refused
    // rather than written at their offset into a new file.
    Viewer v;
    const std::vector<uint8_t> junk(3000, 0x55);
    ASSERT_EQ(v.Send(kCXDataChunk, junk.data(), junk.size()), kCXOk);
    path = v.Status().tempPath;
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const CXResult failed = v.Send(kCXDataChunk, junk.data(), junk.size());
    (void)::setrlimit(RLIMIT_FSIZE, &old);
    (void)::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(failed, kCXNoMemory);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(v.Send(kCXDataChunk, junk.data(), junk.size()), kCXNoMemory);
    EXPECT_TRUE(v.Status().tempPath.empty());
    EXPECT_EQ(v.Status().received, junk.size());
    EXPECT_EQ(v.Send(kCXDataEnd), kCXNoMemory);
  }
  unsetenv("TMPDIR");
}

LRESULT CALLBACK RefuseWindows(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE || message == WM_CREATE) return message == WM_CREATE ? -1 : FALSE;
  return DefWindowProcA(hwnd, message, w, l);
}

TEST(CxmovieEntry, TheWindowClassHasItsIconAndGoesWithTheLastViewer) {
  WNDCLASSA wc{};
  {
    Viewer v;
    ASSERT_EQ(v.newResult, kCXOk);
    ASSERT_TRUE(GetClassInfoA(nullptr, cxmovie::kViewerClass, &wc));
    EXPECT_NE(wc.hIcon, nullptr);
  }
  EXPECT_FALSE(GetClassInfoA(nullptr, cxmovie::kViewerClass, &wc));
  // No window can be made (the class name is taken by one whose windows refuse to be
  // created): 5000, and the class does not stay behind with no viewer to use it.
  WNDCLASSA refusing{};
  refusing.lpfnWndProc = &RefuseWindows;
  refusing.lpszClassName = cxmovie::kViewerClass;
  ASSERT_NE(RegisterClassA(&refusing), 0);
  {
    Viewer v;
    EXPECT_EQ(v.newResult, kCXNoMemory);
    EXPECT_EQ(v.instance, nullptr);
  }
  EXPECT_FALSE(GetClassInfoA(nullptr, cxmovie::kViewerClass, &wc));
  Viewer again;
  EXPECT_EQ(again.newResult, kCXOk);
}

TEST(CxmovieProgress, PlayableTimeFollowsTheSecondsReceived) {
  const double rate = 1000;  // bytes a second
  const struct {
    double secondsReceived;
    int64_t playable;
  } cases[] = {{0, 0}, {0.5, 0}, {1, 1}, {1.9, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {10, 6}, {10.7, 6}};
  for (const auto& c : cases)
    EXPECT_EQ(cxmovie::PlayableSeconds(static_cast<uint64_t>(c.secondsReceived * rate), rate), c.playable)
        << c.secondsReceived;
  EXPECT_EQ(cxmovie::PlayableSeconds(100000, 0), 0) << "no rate, nothing to estimate";
}

TEST(CxmovieProgress, AMovieOpensOnceItsHeaderHasComeAndPlaysAsFarAsTheDataAllows) {
  MovieSpec spec;
  spec.width = 32;
  spec.height = 24;
  spec.framesPerSecond = 25;  // 600 frames: a movie atom larger than the first 2,048 bytes
  spec.seconds = 24;
  spec.noise = true;  // large frames: the header is a small part of the file
  const auto file = Movie(spec);
  ASSERT_GT(file.size(), 20000u);
  Viewer v;
  // The first 2,048 bytes do not hold the whole movie atom: no movie yet, and the size the
  // toolbox last asked for is the next try's threshold.
  ASSERT_EQ(v.SendRange(file, 0, 2048), kCXOk);
  ASSERT_EQ(v.SendRange(file, 2048, 2049), kCXOk);  // the try comes before a data message
  ViewerStatus s = v.Status();
  EXPECT_EQ(s.state, cxmovie::kNotOpened);
  EXPECT_GT(s.readThreshold, s.received);
  // The next tries come before data messages once the threshold is reached, until it opens;
  // it then waits inactive until data for more than it shows has come.
  size_t at = 2049;
  while (v.Status().state == cxmovie::kNotOpened && at < file.size()) {
    const size_t to = std::min(file.size(), at + 512);
    ASSERT_EQ(v.SendRange(file, at, to), kCXOk);
    s = v.Status();
    if (s.state == cxmovie::kNotOpened) {
      EXPECT_GT(s.readThreshold, at) << "not tried though the data had come";
    }
    at = to;
  }
  s = v.Status();
  ASSERT_EQ(s.state, cxmovie::kPlayingWhileLoading);
  ASSERT_TRUE(s.movieOpen);
  ASSERT_GT(s.bytesPerSecond, 0);
  EXPECT_NEAR(static_cast<double>(s.duration), 24000, 300);
  EXPECT_FALSE(s.active) << "nothing playable yet";
  // 10 seconds' worth received: 6 seconds playable, and playback has started.
  const auto tenSeconds = static_cast<size_t>(10.5 * s.bytesPerSecond);
  ASSERT_LT(at, tenSeconds);
  ASSERT_EQ(v.SendRange(file, at, tenSeconds), kCXOk);
  ASSERT_EQ(v.Call(kCXIdle), kCXOk);
  s = v.Status();
  EXPECT_EQ(s.playableLimit, 6000);
  EXPECT_TRUE(s.active);
  // The data for the controller's current time is there.
  EXPECT_TRUE(s.dataAvailable);
  // The rest and the end: all of it playable.
  ASSERT_EQ(v.SendRange(file, tenSeconds, file.size()), kCXOk);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  s = v.Status();
  EXPECT_EQ(s.playableLimit, s.duration);
  CXSelectorData d{};
  ASSERT_EQ(v.Call(kCXGetExtent, &d), kCXOk);
  EXPECT_EQ(d.extent.width, 32);
  EXPECT_EQ(d.extent.height, 24);
}

TEST(CxmovieProgress, AMovieWhoseAtomComesLastOpensFromTheWholeFile) {
  MovieSpec spec;
  spec.movieAtomFirst = false;
  const auto file = Movie(spec);
  Viewer v;
  for (size_t at = 0; at < file.size(); at += 700)
    ASSERT_EQ(v.SendRange(file, at, std::min(file.size(), at + 700)), kCXOk);
  EXPECT_FALSE(v.Status().movieOpen);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  const ViewerStatus s = v.Status();
  EXPECT_TRUE(s.movieOpen);
  EXPECT_EQ(s.playableLimit, s.duration);
  EXPECT_TRUE(s.active);
}

TEST(CxmovieProgress, VrAndActionMoviesWaitForTheLastChunk) {
  const std::vector<uint8_t> mvhd(100, 0);
  const auto vr = Concat({AtomBytes("moov", Concat({AtomBytes("mvhd", mvhd),
                                                    AtomBytes("udta", AtomBytes("ctyp", {'q', 't', 'v', 'r'}))})),
                          AtomBytes("mdat", std::vector<uint8_t>(3000, 0))});
  const auto hdlr = AtomBytes("hdlr", {0, 0, 0, 0, 'm', 'h', 'l', 'r', 'a', 'c', 't', 'n', 0, 0, 0, 0});
  const auto action = Concat({AtomBytes("moov", Concat({AtomBytes("mvhd", mvhd),
                                                        AtomBytes("trak", AtomBytes("mdia", hdlr))})),
                              AtomBytes("mdat", std::vector<uint8_t>(3000, 0))});
  for (const auto* file : {&vr, &action}) {
    Viewer v;
    ASSERT_EQ(v.SendRange(*file, 0, 2500), kCXOk);
    ASSERT_EQ(v.SendRange(*file, 2500, file->size()), kCXOk);
    const ViewerStatus s = v.Status();
    EXPECT_EQ(s.state, cxmovie::kWaitingForWholeFile);
    EXPECT_FALSE(s.movieOpen);
    EXPECT_EQ(s.ownCursor, file == &vr);
    // Only the end opens it; these hand-made atoms are no movie the toolbox plays.
    EXPECT_EQ(v.Send(kCXDataEnd), kCXPartlyInterpreted);
  }
  const cxmovie::MovieAtoms atoms = cxmovie::ScanMovieAtoms(vr.data(), vr.size());
  EXPECT_EQ(atoms.controllerType, cxmovie::FourCC("qtvr"));
  // A movie atom cut short is not taken for a whole one.
  EXPECT_FALSE(cxmovie::ScanMovieAtoms(vr.data(), 60).movieHeader);
}

// Data that never holds a movie atom, or holds it far in, is walked by its atom headers
// alone: the work stays bounded by the atoms, not the bytes times the messages.
TEST(CxmovieProgress, TheAtomWalkReadsHeadersNotTheData) {
  const std::vector<uint8_t> mvhd(100, 0);
  const auto vrMovie = AtomBytes("moov", Concat({AtomBytes("mvhd", mvhd),
                                                 AtomBytes("udta", AtomBytes("ctyp", {'q', 't', 'v', 'r'}))}));
  std::vector<uint8_t> bigData(size_t{17} << 20, 0);  // an 'mdat' past 16 MB, then the movie atom
  const auto farMovie = Concat({AtomBytes("mdat", bigData), vrMovie, AtomBytes("free", std::vector<uint8_t>(2000, 0))});
  bigData.clear();
  std::vector<uint8_t> toEnd = {0, 0, 0, 0, 'm', 'd', 'a', 't'};  // 'mdat' running to the end
  toEnd.resize(size_t{2} << 20, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t state;
  } cases[] = {
      {"2 MB of zeros", std::vector<uint8_t>(size_t{2} << 20, 0), cxmovie::kNotOpened},
      {"6 MB of zeros", std::vector<uint8_t>(size_t{6} << 20, 0), cxmovie::kNotOpened},
      {"mdat of size 0", toEnd, cxmovie::kNotOpened},
      {"size below its header", Concat({{0, 0, 0, 4, 'f', 'r', 'e', 'e'}, std::vector<uint8_t>(1 << 20, 0)}),
       cxmovie::kNotOpened},
      {"movie atom after 17 MB", farMovie, cxmovie::kWaitingForWholeFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Viewer v;
    for (size_t at = 0; at < c.file.size(); at += 522)
      ASSERT_EQ(v.SendRange(c.file, at, std::min(c.file.size(), at + 522)), kCXOk);
    const ViewerStatus s = v.Status();
    EXPECT_EQ(s.received, c.file.size());
    EXPECT_EQ(s.state, c.state);
    EXPECT_LT(s.atomBytesRead, 4096u);
  }
}

// The bytes of a file, of which the first `arrived` have come.
struct BytesReader : cxmovie::MovieReader {
  const std::vector<uint8_t>* bytes = nullptr;
  uint64_t arrived = kAllArrived;
  size_t Read(uint64_t offset, uint8_t* into, size_t size) override {
    const uint64_t end = std::min<uint64_t>(bytes->size(), arrived);
    if (offset >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
    std::memcpy(into, bytes->data() + offset, n);
    return n;
  }
  uint64_t Arrived() const override { return arrived; }
};

// Sound read while the file arrives stops before a sample whose bytes have not all come, and
// goes on from there once they have: the square wave comes out whole, without a gap or a
// piece of a sample.
TEST(CxmovieToolbox, SoundIsReadFromWholeSamplesOnlyAndGoesOnWhereItStopped) {
  MovieSpec spec;
  spec.sound = true;
  const auto file = Movie(spec);
  ASSERT_EQ(cxmovie::StartToolbox(), kCXOk);
  for (int percent : {30, 45, 60, 75}) {
    SCOPED_TRACE(percent);
    BytesReader reader;
    reader.bytes = &file;
    reader.arrived = file.size() * static_cast<size_t>(percent) / 100;
    auto movie = cxmovie::Movie::Open(&reader);
    ASSERT_NE(movie, nullptr);
    std::vector<int16_t> samples;
    const int64_t reached = movie->SoundBetween(0, 2000, &samples);
    EXPECT_LT(reached, 2000);
    EXPECT_EQ(samples.size(), static_cast<size_t>(reached * 8));
    reader.arrived = cxmovie::MovieReader::kAllArrived;
    EXPECT_EQ(movie->SoundBetween(reached, 2000, &samples), 2000);
    ASSERT_EQ(samples.size(), 16000u);
    int wrong = 0;
    for (size_t i = 0; i < samples.size() && wrong < 3; ++i) {
      const int16_t want = (i / 40) % 2 == 0 ? cxmovie::testing::kSoundLevel : -cxmovie::testing::kSoundLevel;
      if (samples[i] != want && ++wrong) ADD_FAILURE() << "sample " << i << ": " << samples[i];
    }
  }
  cxmovie::StopToolbox();
}

// Playing on decodes from the frame shown last; going back or jumping past a key frame seeks.
// Every picture matches the one a freshly opened movie shows at that time.
TEST(CxmovieToolbox, PlayingOnDecodesOnwardAndEveryFrameIsTheOneAtItsTime) {
  MovieSpec spec;
  spec.framesPerSecond = 25;
  spec.seconds = 24;
  spec.keyFrameInterval = 250;
  const auto file = Movie(spec);
  BytesReader reader;
  reader.bytes = &file;
  ASSERT_EQ(cxmovie::StartToolbox(), kCXOk);
  auto movie = cxmovie::Movie::Open(&reader);
  ASSERT_NE(movie, nullptr);
  auto FreshFrame = [&](int64_t t) {
    auto fresh = cxmovie::Movie::Open(&reader);
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(fresh != nullptr && fresh->FrameAt(t, 64, 48, &pixels)) << t;
    return pixels;
  };
  std::vector<uint8_t> pixels;
  const int frames = spec.framesPerSecond * spec.seconds;
  for (int k = 0; k < frames; ++k) {
    const int64_t t = int64_t{k} * cxmovie::kMovieTimeScale / spec.framesPerSecond;
    ASSERT_TRUE(movie->FrameAt(t, 64, 48, &pixels)) << t;
    if (k % 97 == 13 || k == frames - 1) {
      EXPECT_EQ(pixels, FreshFrame(t)) << t;
    }
  }
  // Each packet once, not the whole way from the key frame for every frame.
  EXPECT_LE(movie->packetsDecoded(), static_cast<uint64_t>(frames) + 2);
  // Back, far ahead within one key frame's span, and between frames.
  for (int64_t t : {4000, 9960, 9961, 12345, 240, 23000}) {
    ASSERT_TRUE(movie->FrameAt(t, 64, 48, &pixels)) << t;
    EXPECT_EQ(pixels, FreshFrame(t)) << t;
  }
  cxmovie::StopToolbox();
}

std::vector<std::string> gToolboxLines;
extern "C" void KeepToolboxLine(const char* line) { gToolboxLines.emplace_back(line); }

// An MJPEG movie's full-range pictures come out in their own colours, and the scaler is told
// their range as it asks: no warning of a deprecated pixel format reaches the host's log.
TEST(CxmovieToolbox, FullRangePicturesKeepTheirColoursWithoutAWarning) {
  MovieSpec spec;  // MJPEG: its pictures come from the decoder in a JPEG format
  const auto file = Movie(spec);
  BytesReader reader;
  reader.bytes = &file;
  gToolboxLines.clear();
  cxmovie::SetToolboxLog(&KeepToolboxLine);
  ASSERT_EQ(cxmovie::StartToolbox(), kCXOk);
  for (int round = 0; round < 2; ++round) {
    const cxmovie::ToolboxLogScope messages;
    auto movie = cxmovie::Movie::Open(&reader);
    ASSERT_NE(movie, nullptr);
    for (int k : {0, 3}) {
      std::vector<uint8_t> pixels;
      ASSERT_TRUE(movie->FrameAt(int64_t{k} * cxmovie::kMovieTimeScale / spec.framesPerSecond, 64, 48, &pixels));
      // BGRA rows: a point in the left half has the frame's colour, one in the right half is white.
      const uint32_t want = cxmovie::testing::FrameColour(k);
      const size_t left = (24 * 64 + 8) * 4, right = (24 * 64 + 56) * 4;
      const int channels[3][2] = {{2, 16}, {1, 8}, {0, 0}};
      for (const auto& [at, shift] : channels) {
        EXPECT_NEAR(pixels[left + at], (want >> shift) & 0xFF, 6) << k << " " << at;
        EXPECT_GE(pixels[right + at], 249) << k << " " << at;
      }
    }
  }
  cxmovie::StopToolbox();
  cxmovie::SetToolboxLog(nullptr);
  for (const std::string& line : gToolboxLines) EXPECT_EQ(line.find("deprecated pixel format"), std::string::npos) << line;
}

// The user seeks with the bar's time line and the arrow keys, and plays or pauses with the
// play button or any other key.
TEST(CxmovieWindow, TheBarAndTheKeysDriveTheController) {
  MovieSpec spec;
  spec.width = 80;
  spec.height = 60;
  const auto file = Movie(spec);
  Viewer v;
  ASSERT_EQ(v.SendRange(file, 0, file.size()), kCXOk);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  auto hwnd = static_cast<HWND>(v.Status().window);
  ASSERT_NE(hwnd, nullptr);
  const int64_t duration = v.Status().duration;
  ASSERT_GT(duration, 1000);
  const bool playing = v.Status().playing;
  // The time line runs from x 18 to 98 of the 102-wide bar under the 60 rows of the movie.
  (void)SendMessageA(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(58, 68));
  EXPECT_EQ(v.Status().currentTime, duration / 2);
  EXPECT_EQ(v.Status().playing, playing);
  (void)SendMessageA(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(200, 68));
  EXPECT_EQ(v.Status().currentTime, duration);
  (void)SendMessageA(hwnd, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(v.Status().currentTime, duration - 100);
  (void)SendMessageA(hwnd, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_NE(v.Status().playing, playing);
  (void)SendMessageA(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(6, 68));
  EXPECT_EQ(v.Status().playing, playing);
}

TEST(CxmovieWindow, FramesAreDrawnTheSizeMenuResizesAndClosingAsksTheHostToEnd) {
  MovieSpec spec;
  spec.width = 80;
  spec.height = 60;
  const auto file = Movie(spec);
  Viewer v;
  ASSERT_EQ(v.SendRange(file, 0, file.size()), kCXOk);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  auto hwnd = static_cast<HWND>(v.Status().window);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(v.Status().currentTime, 0);  // no idle time has passed: the first frame
  ASSERT_EQ(v.Call(kCXDraw), kCXOk);
  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 102);  // at least 102 wide
  EXPECT_EQ(client.bottom, 60 + 16);
  HDC dc = GetDC(hwnd);
  const COLORREF left = GetPixel(dc, 10, 30), right = GetPixel(dc, 70, 30);
  (void)ReleaseDC(hwnd, dc);
  const uint32_t want = cxmovie::testing::FrameColour(0);
  auto near = [](COLORREF c, uint32_t rgb) {
    return std::abs(static_cast<int>(GetRValue(c)) - static_cast<int>(rgb >> 16 & 0xFF)) < 24 &&
           std::abs(static_cast<int>(GetGValue(c)) - static_cast<int>(rgb >> 8 & 0xFF)) < 24 &&
           std::abs(static_cast<int>(GetBValue(c)) - static_cast<int>(rgb & 0xFF)) < 24;
  };
  EXPECT_TRUE(near(left, want)) << std::hex << left;
  EXPECT_TRUE(near(right, 0xFFFFFF)) << std::hex << right;

  (void)SendMessageA(hwnd, WM_COMMAND, cxmovie::kCmdDoubleSize, 0);
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 160);
  EXPECT_EQ(client.bottom, 120 + 16);
  EXPECT_EQ(v.Status().displaySize, cxmovie::kSizeDouble);

  // The user closes the window: the host is asked to end the instance, which it does later.
  gKills = 0;
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(gKills, 1);
  EXPECT_EQ(static_cast<void*>(gKilledInstance), v.hostInstance());
  EXPECT_EQ(v.Status().window, nullptr);
}

// Whether a pixel is near a 0xRRGGBB colour (the decoder's rounding allowed for).
bool Near(COLORREF c, uint32_t rgb) {
  return std::abs(static_cast<int>(GetRValue(c)) - static_cast<int>(rgb >> 16 & 0xFF)) < 24 &&
         std::abs(static_cast<int>(GetGValue(c)) - static_cast<int>(rgb >> 8 & 0xFF)) < 24 &&
         std::abs(static_cast<int>(GetBValue(c)) - static_cast<int>(rgb & 0xFF)) < 24;
}

COLORREF PixelOf(Viewer& v, int x, int y) {
  auto hwnd = static_cast<HWND>(v.Status().window);
  EXPECT_EQ(v.Call(kCXDraw), kCXOk);
  HDC dc = GetDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  (void)ReleaseDC(hwnd, dc);
  return c;
}

// An MPEG-4 file (MPEG-4 pictures, AAC sound) whose picture track learns its size from its
// first sample: the movie opens once that sample has come, with its pictures, whatever the
// file is called.
TEST(CxmovieProgress, AnMp4MovieIsRatedAndOpensWithItsPictures) {
  MovieSpec spec;
  spec.mp4 = true;
  spec.sound = true;
  spec.keyFrameInterval = 5;
  spec.seconds = 4;
  const auto file = Movie(spec);
  ASSERT_GT(file.size(), 8u);
  Viewer v;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* name;
    uint32_t type;
  } cases[] = {
      {"its first bytes", std::vector<uint8_t>(file.begin(), file.begin() + 8), nullptr, 0},
      {"its file-type atom and brand", std::vector<uint8_t>(file.begin(), file.begin() + 32), nullptr, 0},
      {"its name", {1, 2, 3}, "Clip.MP4", 0},
      {"an m4v name", {1, 2, 3}, "clip.m4v", 0},
      {"its file type", {1, 2, 3}, nullptr, cxmovie::kMovieDataType},
  };
  for (const Case& c : cases) {
    const auto name = c.name != nullptr ? Name(c.name) : std::vector<unsigned char>{};
    CXSelectorData d{};
    d.rate.data = c.data.data();
    d.rate.byteCount = static_cast<uint32_t>(c.data.size());
    d.rate.fileName = c.name != nullptr ? name.data() : nullptr;
    d.rate.dataType = c.type;
    EXPECT_EQ(v.Call(kCXRateData, &d), kCXOk) << c.what;
    EXPECT_EQ(d.rate.score, cxmovie::kMovieScore) << c.what;
  }
  // A file-type atom too short to be one, and the HEIF and AVIF pictures that start with the
  // same atom, are no movies.
  const std::vector<std::vector<uint8_t>> notMovies = {
      {0, 0, 0, 4, 'f', 't', 'y', 'p'},
      {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'},
      {0, 0, 0, 32, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 'a', 'v', 'i', 'f', 'm', 'i', 'f', '1'},
  };
  for (const auto& data : notMovies) {
    CXSelectorData d{};
    d.rate.data = data.data();
    d.rate.byteCount = static_cast<uint32_t>(data.size());
    EXPECT_EQ(v.Call(kCXRateData, &d), kCXOk);
    EXPECT_EQ(d.rate.score, 0u) << std::string(data.begin() + 8, data.begin() + std::min<size_t>(12, data.size()));
  }

  size_t at = 0;
  while (v.Status().state == cxmovie::kNotOpened && at < file.size()) {
    const size_t to = std::min(file.size(), at + 700);
    ASSERT_EQ(v.SendRange(file, at, to), kCXOk);
    at = to;
  }
  ASSERT_LT(at, file.size()) << "opened only at the end";
  ASSERT_EQ(v.Status().state, cxmovie::kPlayingWhileLoading);
  CXSelectorData extent{};
  ASSERT_EQ(v.Call(kCXGetExtent, &extent), kCXOk);
  EXPECT_EQ(extent.extent.width, 64);
  EXPECT_EQ(extent.extent.height, 48);
  ASSERT_EQ(v.SendRange(file, at, file.size()), kCXOk);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  EXPECT_TRUE(Near(PixelOf(v, 10, 20), cxmovie::testing::FrameColour(0))) << std::hex << PixelOf(v, 10, 20);
}

// Where the first atom of this type starts (the file's size when there is none).
size_t FindAtom(const std::vector<uint8_t>& file, const char* type);

// An MPEG-4 picture track whose samples tell nothing (their bytes zeroed): the opening is tried
// again once the first sample has come, and after that only the whole file will do, rather
// than a new try after every few kilobytes.
TEST(CxmovieProgress, AnMp4WhosePicturesNeverTellTheirSizeWaitsForTheWholeFile) {
  MovieSpec spec;
  spec.mp4 = true;
  spec.keyFrameInterval = 5;
  spec.noise = true;
  auto file = Movie(spec);
  const size_t mdat = FindAtom(file, "mdat");
  ASSERT_LT(mdat + 8, file.size());
  std::fill(file.begin() + static_cast<long>(mdat) + 8, file.end(), 0);
  Viewer v;
  for (size_t at = 0; at < file.size() && v.Status().state == cxmovie::kNotOpened; at += 700)
    ASSERT_EQ(v.SendRange(file, at, std::min(file.size(), at + 700)), kCXOk);
  EXPECT_EQ(v.Status().state, cxmovie::kWaitingForWholeFile);
  EXPECT_LT(v.Status().received, file.size() / 2) << "tried until the end";
}

size_t FindAtom(const std::vector<uint8_t>& file, const char* type) {
  for (size_t i = 4; i + 4 <= file.size(); ++i)
    if (std::memcmp(file.data() + i, type, 4) == 0) return i - 4;
  return file.size();
}

// While a picture's bytes are arriving the window shows no picture made of part of them; once
// they are all there it shows the picture. One second of a 5-frame-a-second movie has come
// (so a second is playable) and two thirds of the sixth picture, the one at that second.
TEST(CxmovieWindow, APictureIsDrawnOnlyOnceAllItsDataHasCome) {
  MovieSpec spec;
  spec.width = 80;
  spec.height = 60;
  spec.seconds = 4;
  const auto file = Movie(spec);
  // The pictures are JPEG files one after the other in the data: where each ends.
  std::vector<size_t> ends;
  for (size_t i = FindAtom(file, "mdat") + 8; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xD9) ends.push_back(i + 2);
  ASSERT_EQ(ends.size(), 20u);
  const size_t cut = ends[4] + (ends[5] - ends[4]) * 2 / 3;
  Viewer v;
  for (size_t at = 0; at < cut; at += 700) ASSERT_EQ(v.SendRange(file, at, std::min(cut, at + 700)), kCXOk);
  ASSERT_EQ(v.Send(kCXDataMore), kCXOk);
  ASSERT_EQ(v.Status().state, cxmovie::kPlayingWhileLoading);
  ASSERT_EQ(v.Status().playableLimit, 1000);
  const uint32_t first = cxmovie::testing::FrameColour(0), sixth = cxmovie::testing::FrameColour(5);
  EXPECT_TRUE(Near(PixelOf(v, 10, 5), first)) << std::hex << PixelOf(v, 10, 5);
  // The user clicks the end of the bar's time line: the controller goes as far as it may,
  // and the last whole picture stays until the one at that time has come.
  auto hwnd = static_cast<HWND>(v.Status().window);
  (void)SendMessageA(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(200, 68));
  ASSERT_EQ(v.Status().currentTime, 1000);
  EXPECT_TRUE(Near(PixelOf(v, 10, 5), first)) << std::hex << PixelOf(v, 10, 5);
  EXPECT_TRUE(Near(PixelOf(v, 10, 55), first)) << std::hex << PixelOf(v, 10, 55);
  ASSERT_EQ(v.SendRange(file, cut, ends[5]), kCXOk);
  ASSERT_EQ(v.Send(kCXDataMore), kCXOk);
  EXPECT_TRUE(Near(PixelOf(v, 10, 5), sixth)) << std::hex << PixelOf(v, 10, 5);
  EXPECT_TRUE(Near(PixelOf(v, 10, 55), sixth)) << std::hex << PixelOf(v, 10, 55);
}

// A file that ends before its movie does (its header first, the data cut in the sixth
// picture) is reported unusable at the end of data, plays up to its last whole picture and
// stops there: it does not run on over a frozen picture to the movie's end and loop.
TEST(CxmovieProgress, AFileCutShortPlaysToItsLastWholePictureAndStops) {
  MovieSpec spec;
  spec.width = 80;
  spec.height = 60;
  spec.seconds = 4;
  const auto file = Movie(spec);
  std::vector<size_t> ends;
  for (size_t i = FindAtom(file, "mdat") + 8; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xD9) ends.push_back(i + 2);
  ASSERT_EQ(ends.size(), 20u);
  const size_t cut = ends[4] + (ends[5] - ends[4]) * 2 / 3;
  Viewer v;
  for (size_t at = 0; at < cut; at += 700) ASSERT_EQ(v.SendRange(file, at, std::min(cut, at + 700)), kCXOk);
  ASSERT_EQ(v.Status().state, cxmovie::kPlayingWhileLoading);
  EXPECT_EQ(v.Send(kCXDataEnd), kCXPartlyInterpreted);
  ViewerStatus s = v.Status();
  ASSERT_TRUE(s.movieOpen);
  EXPECT_GT(s.duration, 3000);
  EXPECT_EQ(s.playableLimit, 1000);
  for (int i = 0; i < 400 && v.Status().playing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(v.Call(kCXIdle), kCXOk);
  }
  s = v.Status();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.currentTime, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(v.Call(kCXIdle), kCXOk);
  EXPECT_EQ(v.Status().currentTime, 1000) << "ran on or looped";
  EXPECT_TRUE(Near(PixelOf(v, 10, 5), cxmovie::testing::FrameColour(4))) << std::hex << PixelOf(v, 10, 5);
  // Data after the end changes nothing; the instance lives on until it is closed.
  ASSERT_EQ(v.SendRange(file, cut, file.size()), kCXOk);
  EXPECT_EQ(v.Status().received, cut);
}

// A viewer's window is owned by deskclient's main window, so that a click on the main window
// leaves it above; each further viewer opens a step lower and to the right of the last.
TEST(CxmovieWindow, ViewersStayAboveTheMainWindowAndOpenStaggered) {
  WNDCLASSA c{};
  c.lpfnWndProc = &DefWindowProcA;
  c.lpszClassName = "CxmovieTestFrame";
  (void)RegisterClassA(&c);
  HWND frame = CreateWindowExA(0, c.lpszClassName, "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  CXHostCallbacks callbacks{};
  callbacks.mainFrame = frame;
  {
    Viewer first(cxmovie::kModeOwnWindow, &callbacks), second(cxmovie::kModeOwnWindow, &callbacks);
    auto a = static_cast<HWND>(first.Status().window), b = static_cast<HWND>(second.Status().window);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetWindow(a, GW_OWNER), frame);
    EXPECT_EQ(GetWindow(b, GW_OWNER), frame);
    RECT ra{}, rb{};
    ASSERT_TRUE(GetWindowRect(a, &ra));
    ASSERT_TRUE(GetWindowRect(b, &rb));
    EXPECT_GT(rb.left, ra.left);
    EXPECT_GT(rb.top, ra.top);
    // The main window comes to the top, as a click on it brings it: both viewers stay above.
    ASSERT_TRUE(BringWindowToTop(frame));
    std::vector<HWND> above;
    for (HWND h = GetWindow(frame, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV)) above.push_back(h);
    EXPECT_NE(std::find(above.begin(), above.end(), a), above.end());
    EXPECT_NE(std::find(above.begin(), above.end(), b), above.end());
  }
  (void)DestroyWindow(frame);
  (void)UnregisterClassA(c.lpszClassName, nullptr);
}

// The movie windows of this process: the desktop is shared with the other test processes,
// which may show movies of their own at the same time.
int OwnViewerWindows() {
  int n = 0;
  (void)EnumWindows(
      [](HWND w, LPARAM counted) -> BOOL {
        DWORD pid = 0;
        (void)GetWindowThreadProcessId(w, &pid);
        char cls[64] = {};
        (void)GetClassNameA(w, cls, sizeof cls);
        if (pid == static_cast<DWORD>(::getpid()) && ::strcasecmp(cls, cxmovie::kViewerClass) == 0)
          ++*reinterpret_cast<int*>(counted);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

// A movie in a form's blob field, shown by the library the program loads from "Plugins" in a
// window of its own: the user closes that window, and the field still holds the movie for the
// form to save; a double click shows it again.
TEST(CxmovieBlobField, TheFieldKeepsTheMovieWhenItsWindowIsClosed) {
  vell::testing::TempDataFolder folder;
  std::filesystem::create_directories(folder.Host("Plugins"));
  std::filesystem::copy_file(VELL_PLUGIN_PATH, folder.Host("Plugins/cxmovie.so"));
  RegisterExtensionHost();
  MovieSpec spec;
  const auto movie = Movie(spec);
  BlobHeader h;
  h.type = KLFourCC("MooV");
  h.name[0] = 8;
  std::memcpy(h.name + 1, "clip.mov", 8);
  h.dataLength = static_cast<uint32_t>(movie.size());
  std::vector<uint8_t> blob = WriteBlobHeader(h);
  blob.insert(blob.end(), movie.begin(), movie.end());
  {
    CBlobField field;
    ASSERT_EQ(field.SetText(blob.data(), static_cast<int32_t>(blob.size())), static_cast<int32_t>(blob.size()));
    ASSERT_NE(field.viewer(), nullptr);
    HWND shown = FindWindowA(cxmovie::kViewerClass, "clip.mov");
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(DestroyWindow(shown));
    CXIdlePass();
    EXPECT_TRUE(field.viewer()->Closed());
    EXPECT_EQ(OwnViewerWindows(), 0);
    for (int save = 0; save < 2; ++save) {
      std::vector<uint8_t> saved(blob.size() + 10);
      saved.resize(static_cast<size_t>(field.GetText(saved.data(), static_cast<int32_t>(saved.size()))));
      EXPECT_EQ(saved, blob) << "save " << save;
    }
    EXPECT_EQ(field.DoubleClick(5, 5), 1);
    EXPECT_EQ(OwnViewerWindows(), 1);
  }
  UnregisterExtensionHost();
}

}  // namespace

namespace {

TEST(CxmovieSound, TheSoundTrackPlaysThroughTheWaveOutputWhileThePicturesPlay) {
  MovieSpec spec;
  spec.sound = true;
  const auto file = Movie(spec);
  (void)vell::platform::TakeCapturedSounds();
  Viewer v;
  ASSERT_EQ(v.SendRange(file, 0, file.size()), kCXOk);
  ASSERT_EQ(v.Send(kCXDataEnd), kCXOk);
  ASSERT_TRUE(v.Status().active);
  // Idle time plays: the sound of the first second is queued and heard.
  std::vector<vell::platform::CapturedSound> heard;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heard.empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(v.Call(kCXIdle), kCXOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& s : vell::platform::TakeCapturedSounds()) heard.push_back(std::move(s));
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0].channels, 1);
  EXPECT_EQ(heard[0].samplesPerSecond, 8000u);
  EXPECT_EQ(heard[0].bitsPerSample, 16);
  ASSERT_GE(heard[0].samples.size(), 160u);
  // The square wave as the track holds it: 40 samples high, 40 low.
  const auto sample = [&](size_t i) {
    return static_cast<int16_t>(heard[0].samples[2 * i] | heard[0].samples[2 * i + 1] << 8);
  };
  EXPECT_EQ(sample(0), cxmovie::testing::kSoundLevel);
  EXPECT_EQ(sample(39), cxmovie::testing::kSoundLevel);
  EXPECT_EQ(sample(40), -cxmovie::testing::kSoundLevel);
}

}  // namespace
