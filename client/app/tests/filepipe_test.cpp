// The in-memory pipe at its edges: the ring's capacity, wrap-around, the ends gone, a quit
// during a wait (posted again for the program's own loop), opens refused, and a reader that
// takes a file while the messages it pumps write it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/filepipe.h"
#include "platform/win32/user.h"

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
  return s;
}

// One message in the thread's queue, so that one pump step returns.
void PostOne() { ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 0, 0)); }

class FilePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe = new CFilePipe(&busy, 2);
    ASSERT_TRUE(pipe->Open(1, 0).ok());
    ASSERT_TRUE(pipe->Open(2, 0).ok());
  }
  void TearDown() override {
    while (pipe != nullptr && pipe->Ends() > 1) pipe->Delete();
    if (pipe != nullptr) pipe->Delete();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  std::string ReadAll(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      PostOne();
      int32_t length = static_cast<int32_t>(n - got);
      EXPECT_TRUE(pipe->Read(out.data() + got, &length).ok());
      if (length == 0) break;
      got += static_cast<size_t>(length);
    }
    out.resize(got);
    return out;
  }
  int32_t busy = 0;
  CFilePipe* pipe = nullptr;
};

TEST_F(FilePipeTest, TheRingHolds32767BytesWithoutWaitingAndTheNextByteWaits) {
  const std::string full = Bytes(kFilePipeCapacity - 1, 1);
  ASSERT_TRUE(pipe->Write(full.data(), static_cast<int32_t>(full.size())).ok());
  EXPECT_EQ(FilePipeFullPasses(), 0);
  EXPECT_EQ(pipe->Free(), 0u);
  // The next byte waits in the message pump: a quit there ends the write, and is posted
  // again so that the program's own loop still ends.
  PostQuitMessage(3);
  EXPECT_EQ(pipe->Write("x", 1).code(), 4121);
  EXPECT_EQ(FilePipeFullPasses(), 1);
  EXPECT_EQ(busy, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(ReadAll(full.size()), full);
}

TEST_F(FilePipeTest, BytesWrittenAcrossTheEndOfTheRingReadBackInOrder) {
  const std::string first = Bytes(30000, 2), second = Bytes(12000, 3);
  ASSERT_TRUE(pipe->Write(first.data(), static_cast<int32_t>(first.size())).ok());
  EXPECT_EQ(ReadAll(first.size()), first);
  ASSERT_TRUE(pipe->Write(second.data(), static_cast<int32_t>(second.size())).ok());
  EXPECT_EQ(ReadAll(second.size()), second);
}

TEST_F(FilePipeTest, AClosedPipeGivesWhatItHoldsAndItsEnd) {
  ASSERT_TRUE(pipe->Write(Bytes(40, 4).data(), 40).ok());
  ASSERT_TRUE(pipe->Close().ok());
  char buffer[100];
  int32_t length = sizeof buffer;
  PostOne();
  EXPECT_TRUE(pipe->Read(buffer, &length).ok());
  EXPECT_EQ(length, 40);
  EXPECT_EQ(std::string(buffer, 40), Bytes(40, 4));
}

TEST_F(FilePipeTest, AnEndGoneEndsTheOtherSidesWait) {
  pipe->Delete();  // the writer lets go
  ASSERT_EQ(pipe->Ends(), 1);
  char buffer[10];
  int32_t length = sizeof buffer;
  PostOne();
  EXPECT_EQ(pipe->Read(buffer, &length).code(), 4101);
  EXPECT_EQ(length, 0);

  // A writer whose reader is gone fills what fits and gives up.
  const std::string more = Bytes(kFilePipeCapacity + 100, 5);
  EXPECT_EQ(pipe->Write(more.data(), static_cast<int32_t>(more.size())).code(), 4102);
  EXPECT_EQ(pipe->Used(), kFilePipeCapacity - 1);
}

TEST_F(FilePipeTest, EachSideOpensOnceForReadingOrWriting) {
  EXPECT_EQ(pipe->Open(1, 0).code(), 4114);
  EXPECT_EQ(pipe->Open(2, 0).code(), 4114);
  auto* other = new CFilePipe(nullptr, 1);
  EXPECT_EQ(other->Open(3, 0).code(), 4110);
  char buffer[4];
  int32_t length = sizeof buffer;
  EXPECT_EQ(other->Read(buffer, &length).code(), 4108);  // never opened: no ring
  other->Delete();
}

// The writer runs inside the reader's waits: each message it is sent writes the next piece
// and posts the next message, as a download's data arrive while the consumer reads.
struct Feeder {
  CFilePipe* pipe = nullptr;
  std::string bytes;
  size_t at = 0;
};
Feeder* gFeeder = nullptr;

LRESULT CALLBACK FeedProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_USER + 1 || gFeeder == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  Feeder& f = *gFeeder;
  const size_t n = std::min<size_t>(7000, f.bytes.size() - f.at);
  EXPECT_TRUE(f.pipe->Write(f.bytes.data() + f.at, static_cast<int32_t>(n)).ok());
  f.at += n;
  if (f.at < f.bytes.size())
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
  else
    (void)f.pipe->Close();
  return 0;
}

TEST_F(FilePipeTest, AReaderTakesAFileWrittenByTheMessagesItPumps) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &FeedProc;
  wc.lpszClassName = "PipeFeeder";
  (void)RegisterClassA(&wc);
  HWND feeder = CreateWindowExA(0, "PipeFeeder", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(feeder, nullptr);
  Feeder f;
  f.pipe = pipe;
  f.bytes = Bytes(100000, 6);
  gFeeder = &f;
  PostMessageA(feeder, WM_USER + 1, 0, 0);
  std::string got(f.bytes.size() + 10, '\0');
  int32_t length = static_cast<int32_t>(got.size());
  EXPECT_TRUE(pipe->Read(got.data(), &length).ok());
  got.resize(static_cast<size_t>(length));
  EXPECT_TRUE(got == f.bytes) << got.size() << " bytes read";
  gFeeder = nullptr;
  DestroyWindow(feeder);
}

}  // namespace
