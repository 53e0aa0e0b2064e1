// Feeds arbitrary bytes to the URL scanner in pass-through mode. Every byte must come
// back exactly once, in order, as a passed byte or inside a report whose range is where
// it stands; feeding the text in two pieces must give the same reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/klurl.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Rebuilder : public CUrlScanner {
 public:
  Rebuilder(int32_t blank_ends, int16_t code_page) : CUrlScanner(1, blank_ends) { SetCodePage(code_page); }
  std::string rebuilt;
  std::string reports;

  void PassChar(uint8_t c) override { rebuilt.push_back(static_cast<char>(c)); }
  void OnUrlRange(uint32_t start, uint32_t length) override { Range(start, length); }
  void OnUrl(const char* text) override { Text('U', text); }
  void OnMailAddressRange(uint32_t start, uint32_t length) override { Range(start, length); }
  void OnMailAddress(const char* text) override { Text('M', text); }

 private:
  void Range(uint32_t start, uint32_t length) {
    Check(start == rebuilt.size());
    Check(length > 0 && length <= kCandidateMax);
    length_ = length;
  }
  void Text(char kind, const char* text) {
    Check(std::strlen(text) <= length_);
    // The reported bytes are taken from the buffer as they stand (they may hold zero bytes).
    const std::string bytes(text, length_);
    rebuilt += bytes;
    reports += kind;
    reports += std::to_string(rebuilt.size() - length_) + ":" + bytes + "|";
  }
  uint32_t length_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int16_t kCodePages[] = {1252, 932, 936, 950, 10000, 10001, 949, 20001};
  const int16_t code_page = kCodePages[data[0] & 7];
  const int32_t blank_ends = (data[0] >> 3) & 1;
  const uint8_t* text = data + 1;
  const size_t n = size - 1;

  Rebuilder whole(blank_ends, code_page);
  whole.Scan(text, n);
  whole.Scan(nullptr, 0);
  // Only a candidate of more than 1,024 bytes freezes the scanner and loses bytes.
  if (n <= 1024) Check(whole.rebuilt == std::string(reinterpret_cast<const char*>(text), n));

  Rebuilder pieces(blank_ends, code_page);
  const size_t cut = data[0] % (n + 1);
  pieces.Scan(text, cut);
  pieces.Scan(text + cut, n - cut);
  pieces.Scan(nullptr, 0);
  Check(pieces.reports == whole.reports);
  Check(pieces.rebuilt == whole.rebuilt);
  return 0;
}
