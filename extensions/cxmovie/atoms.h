// The atom walker of the movie viewer: what it needs to know of a movie file before (and
// instead of) handing it to the decoder, read from the bytes received so far. Atoms are
// walked inside their parents and inside the bytes given: an atom whose size runs past its
// parent or past the data, or is smaller than its own header, ends the walk of that level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cxmovie {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

inline constexpr uint32_t kUnknownControllerType = FourCC("????");

struct MovieAtoms {
  bool movieHeader = false;       // a whole 'moov' atom lies inside the data
  uint32_t timeScale = 0;         // of 'mvhd' (units a second)
  uint64_t duration = 0;          // of 'mvhd', in those units
  uint32_t controllerType = kUnknownControllerType;  // the user data's 'ctyp'
  uint32_t actionTracks = 0;      // tracks whose media handler is 'actn'
  uint32_t tracks = 0;
  // Without a whole movie atom: the bytes the data must reach for the next top-level atom
  // (the one cut short) to be whole; 0 when that is not known.
  uint64_t needed = 0;
};

// Walks the top level of `data` for the movie atom and, inside it, the movie header, the
// user data's controller type and the tracks' media handler types.
MovieAtoms ScanMovieAtoms(const uint8_t* data, size_t size);

// One atom's header as it stands at the start of `data`.
struct AtomHeader {
  uint32_t type = 0;
  uint64_t size = 0;        // header included; 0 when the atom runs to the end of the file
  uint32_t headerSize = 8;  // 16 with a 64-bit size
};
enum class HeaderRead { kWhole, kShort, kMalformed };
// Reads the header from the `size` bytes at `data`: kShort when more bytes are needed (then
// `*needed` is how many), kMalformed when its size is below its own header.
HeaderRead ReadAtomHeader(const uint8_t* data, size_t size, AtomHeader* header, size_t* needed);

// True when bytes 4-7 are 'moov' (data at least 8 bytes long).
bool StartsWithMovieAtom(const uint8_t* data, size_t size);
// True when the data starts with a file-type atom ('ftyp', at least its 8-byte header).
bool StartsWithFileTypeAtom(const uint8_t* data, size_t size);
// True for a file-type atom whose major brand (when the data holds it) is no still-picture
// brand: HEIF and AVIF files start the same way as MPEG-4 movies.
bool StartsWithMovieFileType(const uint8_t* data, size_t size);

}  // namespace cxmovie
