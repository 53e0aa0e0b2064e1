// Replays fuzz inputs through a target's entry point, as libFuzzer does with a corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell::fuzzreplay {

using Entry = int (*)(const uint8_t* data, size_t size);

// Feeds each file of the folders (or the files) in paths[0..count) to entry once. A folder
// that is not there adds nothing. Returns the process's exit status: 0 when at least one
// input was fed, 1 when none was.
int ReplayInputs(Entry entry, char** paths, int count);

// The targets of a replay program, by name: the table the build generates for it.
struct Target {
  const char* name;
  Entry entry;
};
extern const Target kTargets[];
extern const size_t kTargetCount;

}  // namespace vell::fuzzreplay
