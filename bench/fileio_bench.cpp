// Reading a file 10 bytes at a time through the disk file's read-ahead block, forward and
// backward, against read(2) of the same file in 16 KiB blocks. Counters: system reads
// per MB ("sysreads_per_MB") and bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/temp_folder.h"

namespace {

constexpr int32_t kFileSize = 4 << 20;
constexpr int32_t kPiece = 10;

// One data folder with the test file for the whole run.
vell::testing::TempDataFolder& Folder() {
  static auto* folder = [] {
    auto* f = new vell::testing::TempDataFolder();
    std::string data(kFileSize, 0);
    for (int32_t i = 0; i < kFileSize; ++i) data[i] = static_cast<char>(i * 7);
    f->WriteFile("bench.bin", data);
    return f;
  }();
  return *folder;
}

vell::testing::KLFilePtr<CDiskFile> OpenBenchFile(uint32_t block_size, uint32_t limit) {
  Folder();
  KLSetFileBufferSize(block_size);
  KLSetFileBufferLimit(limit);
  auto f = vell::testing::DiskFileAt("C:\\", "bench.bin");
  if (!f || !f->Open(kKLRead, kKLShareAll).ok()) return nullptr;
  return f;
}

void Report(benchmark::State& state, uint32_t system_reads, int64_t bytes) {
  state.SetBytesProcessed(bytes);
  state.counters["sysreads_per_MB"] =
      benchmark::Counter(static_cast<double>(system_reads) * (1 << 20) / static_cast<double>(bytes));
}

// Reads the file (or its first `length` bytes) in pieces, front to back or back to front.
void ReadInPieces(benchmark::State& state, uint32_t block_size, uint32_t limit, bool forward, int32_t length) {
  auto f = OpenBenchFile(block_size, limit);
  if (!f) return state.SkipWithError("cannot open the file");
  char buf[kPiece];
  const uint32_t reads_before = KLGetWorkerOpStats(kKLIORead).count;
  const int32_t last = (length / kPiece - 1) * kPiece;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i <= last; i += kPiece) {
      (void)f->Seek(forward ? i : last - i, 0);
      int32_t n = kPiece;
      (void)f->Read(buf, &n);
      benchmark::DoNotOptimize(buf);
    }
    bytes += last + kPiece;
  }
  Report(state, KLGetWorkerOpStats(kKLIORead).count - reads_before, bytes);
}

// Arg: block size (4096 the library's default, 16324 the client's).
void BM_ReadAheadForward(benchmark::State& state) {
  ReadInPieces(state, static_cast<uint32_t>(state.range(0)), 655360, true, kFileSize);
}
BENCHMARK(BM_ReadAheadForward)->Arg(4096)->Arg(16324)->Unit(benchmark::kMillisecond);

void BM_ReadAheadBackward(benchmark::State& state) {
  ReadInPieces(state, static_cast<uint32_t>(state.range(0)), 655360, false, kFileSize);
}
BENCHMARK(BM_ReadAheadBackward)->Arg(4096)->Arg(16324)->Unit(benchmark::kMillisecond);

// Without blocks (the library's default limit of 0): one system read per piece. A
// quarter of the file, to keep the run short; the rates compare all the same.
void BM_NoReadAheadForward(benchmark::State& state) { ReadInPieces(state, 4096, 0, true, kFileSize / 4); }
BENCHMARK(BM_NoReadAheadForward)->Unit(benchmark::kMillisecond);

// The yardstick: read(2) of the same file in 16 KiB blocks.
void BM_PosixRead16K(benchmark::State& state) {
  const std::string path = Folder().Host("bench.bin");
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  std::string buf(16384, 0);
  uint32_t system_reads = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      ++system_reads;
      bytes += n;
      benchmark::DoNotOptimize(buf.data());
    }
    ++system_reads;  // the read that finds the end
  }
  ::close(fd);
  Report(state, system_reads, bytes);
}
BENCHMARK(BM_PosixRead16K)->Unit(benchmark::kMillisecond);

}  // namespace
