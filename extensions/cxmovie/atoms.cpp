// The movie atom walker.
#include "extensions/cxmovie/atoms.h"

namespace cxmovie {

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// One atom of a level: its type and its body's bounds. Nested walks never leave the body.
struct Atom {
  uint32_t type = 0;
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
  bool toEnd = false;  // its size said "to the end of the data": it may not be whole yet
};

// The atoms of [data, data + size) one after the other; stops at the first that does not
// fit (a size past the end, below its header, or 0 meaning "to the end" only at the top).
class AtomWalk {
 public:
  AtomWalk(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Where the atom that did not fit would end (0 when its size is not known yet).
  uint64_t cutShortEnd() const { return cutShortEnd_; }

  bool Next(Atom* atom) {
    atom->toEnd = false;
    if (size_ - at_ < 8) {
      cutShortEnd_ = at_ + 8;
      return false;
    }
    const uint8_t* p = data_ + at_;
    uint64_t length = Be32(p);
    size_t header = 8;
    if (length == 1) {
      if (size_ - at_ < 16) {
        cutShortEnd_ = at_ + 16;
        return false;
      }
      length = Be64(p + 8);
      header = 16;
    } else if (length == 0) {
      length = size_ - at_;  // the last atom runs to the end
      atom->toEnd = true;
    }
    if (length < header) return false;
    if (length > size_ - at_) {
      cutShortEnd_ = length > UINT64_MAX - at_ ? UINT64_MAX : at_ + length;
      return false;
    }
    atom->type = Be32(p + 4);
    atom->body = p + header;
    atom->bodySize = static_cast<size_t>(length) - header;
    at_ += static_cast<size_t>(length);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint64_t cutShortEnd_ = 0;
};

void ReadMovieHeader(const Atom& mvhd, MovieAtoms* out) {
  // Version 0: 4 flags, 4 created, 4 modified, 4 time scale, 4 duration; version 1 has
  // 8-byte dates and duration.
  if (mvhd.bodySize < 20) return;
  if (mvhd.body[0] == 1) {
    if (mvhd.bodySize < 32) return;
    out->timeScale = Be32(mvhd.body + 20);
    out->duration = Be64(mvhd.body + 24);
  } else {
    out->timeScale = Be32(mvhd.body + 12);
    out->duration = Be32(mvhd.body + 16);
  }
}

void ReadUserData(const Atom& udta, MovieAtoms* out) {
  AtomWalk walk(udta.body, udta.bodySize);
  for (Atom a; walk.Next(&a);)
    if (a.type == FourCC("ctyp") && a.bodySize >= 4) out->controllerType = Be32(a.body);
}

// The media handler type of a track ('hdlr' in 'mdia': 4 flags, 4 component type, then the subtype).
void ReadTrack(const Atom& trak, MovieAtoms* out) {
  ++out->tracks;
  AtomWalk walk(trak.body, trak.bodySize);
  for (Atom a; walk.Next(&a);) {
    if (a.type != FourCC("mdia")) continue;
    AtomWalk media(a.body, a.bodySize);
    for (Atom m; media.Next(&m);)
      if (m.type == FourCC("hdlr") && m.bodySize >= 12 && Be32(m.body + 8) == FourCC("actn")) ++out->actionTracks;
  }
}

}  // namespace

HeaderRead ReadAtomHeader(const uint8_t* data, size_t size, AtomHeader* header, size_t* needed) {
  *needed = 0;
  if (size < 8) {
    *needed = 8;
    return HeaderRead::kShort;
  }
  header->type = Be32(data + 4);
  header->size = Be32(data);
  header->headerSize = 8;
  if (header->size == 1) {
    if (size < 16) {
      *needed = 16;
      return HeaderRead::kShort;
    }
    header->size = Be64(data + 8);
    header->headerSize = 16;
  } else if (header->size == 0) {
    return HeaderRead::kWhole;
  }
  return header->size < header->headerSize ? HeaderRead::kMalformed : HeaderRead::kWhole;
}

bool StartsWithMovieAtom(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 8 && Be32(data + 4) == FourCC("moov");
}

bool StartsWithFileTypeAtom(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 8 && Be32(data) >= 8 && Be32(data + 4) == FourCC("ftyp");
}

namespace {

bool IsStillImageBrand(uint32_t brand) {
  // HEIF and AVIF pictures (and their picture sequences, which this viewer cannot decode) share
  // the file-type atom with MPEG-4 movies; only the brand tells them apart.
  static constexpr uint32_t kStill[] = {FourCC("heic"), FourCC("heix"), FourCC("heim"), FourCC("heis"),
                                        FourCC("hevc"), FourCC("hevx"), FourCC("hevm"), FourCC("hevs"),
                                        FourCC("mif1"), FourCC("msf1"), FourCC("avif"), FourCC("avis"),
                                        FourCC("avio")};
  for (uint32_t still : kStill)
    if (brand == still) return true;
  return false;
}

}  // namespace

bool StartsWithMovieFileType(const uint8_t* data, size_t size) {
  if (!StartsWithFileTypeAtom(data, size)) return false;
  // The major brand follows the header when the atom and the data hold it; without it the
  // file type alone says movie.
  if (Be32(data) < 12 || size < 12) return true;
  return !IsStillImageBrand(Be32(data + 8));
}

MovieAtoms ScanMovieAtoms(const uint8_t* data, size_t size) {
  MovieAtoms out;
  if (data == nullptr) return out;
  AtomWalk top(data, size);
  Atom a;
  while (true) {
    if (!top.Next(&a)) {
      out.needed = top.cutShortEnd();
      break;
    }
    if (a.type != FourCC("moov") || a.toEnd) continue;
    out.movieHeader = true;
    AtomWalk movie(a.body, a.bodySize);
    for (Atom m; movie.Next(&m);) {
      if (m.type == FourCC("mvhd")) ReadMovieHeader(m, &out);
      else if (m.type == FourCC("udta")) ReadUserData(m, &out);
      else if (m.type == FourCC("trak")) ReadTrack(m, &out);
    }
    break;
  }
  return out;
}

}  // namespace cxmovie
