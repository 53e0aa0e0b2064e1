// Feeds each file of the folders (or the files) given to the fuzz targets linked in, as
// libFuzzer does when it replays a corpus: fuzz_replay_<kind> TARGET PATH... A finding that
// crashes again ends the run. The targets' entry points, each renamed after its target, are
// listed in the table the build generates (replay_targets_<kind>.cpp).
#include <cstdio>
#include <cstring>

#include "fuzz/replay/replay.h"

int main(int argc, char** argv) {
  using namespace vell::fuzzreplay;
  if (argc >= 2) {
    for (size_t i = 0; i < kTargetCount; ++i)
      if (std::strcmp(kTargets[i].name, argv[1]) == 0) return ReplayInputs(kTargets[i].entry, argv + 2, argc - 2);
  }
  std::fprintf(stderr, "usage: %s TARGET PATH...; the targets:", argv[0]);
  for (size_t i = 0; i < kTargetCount; ++i) std::fprintf(stderr, " %s", kTargets[i].name);
  std::fprintf(stderr, "\n");
  return 2;
}
