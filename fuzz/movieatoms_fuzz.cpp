// Feeds arbitrary bytes to the movie viewer's atom walker, whole and cut at a length the
// first two bytes choose: every atom it takes lies inside the bytes (a read past them is
// caught, the buffer being exactly their size), action tracks are tracks, a movie atom is
// only whole inside the bytes given, and what a cut needs lies beyond the cut. The header
// reader of the incremental walk asks for more only when the bytes are short of a header,
// and a header it takes is at least its own size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extensions/cxmovie/atoms.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(const std::vector<uint8_t>& bytes) {
  const cxmovie::MovieAtoms atoms = cxmovie::ScanMovieAtoms(bytes.data(), bytes.size());
  Check(atoms.actionTracks <= atoms.tracks);
  if (!atoms.movieHeader) Check(atoms.tracks == 0 && atoms.timeScale == 0);
  if (!atoms.movieHeader && atoms.needed != 0) Check(atoms.needed > bytes.size());
  const auto headSize = static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 16));
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + headSize);
  cxmovie::AtomHeader header;
  size_t needed = 0;
  switch (cxmovie::ReadAtomHeader(head.data(), head.size(), &header, &needed)) {
    case cxmovie::HeaderRead::kShort:
      Check(needed > head.size() && needed <= 16);
      break;
    case cxmovie::HeaderRead::kWhole:
      Check(header.size == 0 || header.size >= header.headerSize);
      break;
    case cxmovie::HeaderRead::kMalformed:
      Check(header.size < header.headerSize);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  Walk(std::vector<uint8_t>(data + 2, data + size));
  Walk(std::vector<uint8_t>(data + 2, data + 2 + cut));
  return 0;
}
