#include "fuzz/replay/replay.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vell::fuzzreplay {

int ReplayInputs(Entry entry, char** paths, int count) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path p(paths[i]);
    // A target may have no kept findings: a folder that is not there adds nothing.
    if (!std::filesystem::exists(p)) continue;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  size_t fed = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", f.filename().c_str(), bytes.size());
    std::fflush(stdout);
    // An exact-size copy, so a read past the end is caught under the sanitizers.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    (void)entry(copy.data(), copy.size());
    ++fed;
  }
  std::printf("%zu inputs replayed\n", fed);
  return fed > 0 ? 0 : 1;
}

}  // namespace vell::fuzzreplay
