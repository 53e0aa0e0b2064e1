// Writes seed inputs for fuzz_recordstream into the folder given: record streams with
// short and long headers, index records and values of every kind, in a few chunk sizes.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/qvp_responder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  vell::testing::RecordStreamBuilder b;
  b.Text(1001, "Subject")
      .Index(5, 2)
      .Short(1002, 7, {0x12, 0x34})
      .Long(1003, 70000, 14, {0, 1, 0x11, 0x70})
      .Index(-1, 4)
      .Short(1004, 121, std::vector<uint8_t>(16, 1))
      .Short(1005, 124, std::vector<uint8_t>(8, 2))
      .Short(1006, 100, {'p', 'l', 'a', 'i', 'n'})
      .Short(1007, 122, std::vector<uint8_t>(300, 3));
  const std::vector<uint8_t>& stream = b.bytes();
  int written = 0;
  for (uint8_t selector : {0x00, 0x01, 0x05, 0x3F, 0x40, 0x81}) {
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), stream.begin(), stream.end());
    const std::string name = std::string(argv[1]) + "/stream-" + std::to_string(selector);
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
