// PCX files made for the tests, benchmarks and fuzz seeds: a header and run-length rows.
#pragma once

#include <cstdint>
#include <vector>

namespace cxpcx::testing {

struct PcxHeader {
  uint8_t version = 5;
  uint8_t bitsPerPixel = 8;
  uint8_t planes = 1;
  uint16_t width = 1;
  uint16_t height = 1;
  uint16_t bytesPerLine = 2;
  uint16_t xDpi = 72;
  uint16_t yDpi = 72;
  uint8_t palette[48] = {};  // 16 entries, red, green, blue
};

// The 128-byte header.
inline std::vector<uint8_t> PcxHeaderBytes(const PcxHeader& h) {
  std::vector<uint8_t> d(128, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  d[0] = 10;
  d[1] = h.version;
  d[2] = 1;
  d[3] = h.bitsPerPixel;
  put16(4, 0);
  put16(6, 0);
  put16(8, static_cast<uint16_t>(h.width - 1));
  put16(10, static_cast<uint16_t>(h.height - 1));
  put16(12, h.xDpi);
  put16(14, h.yDpi);
  for (int i = 0; i < 48; ++i) d[16 + i] = h.palette[i];
  d[65] = h.planes;
  put16(66, h.bytesPerLine);
  return d;
}

// Run-length encodes `raw` (the decoded bytes, row after row) onto `out`.
inline void AppendRuns(const std::vector<uint8_t>& raw, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < raw.size();) {
    size_t n = 1;
    while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
    if (n > 1 || raw[i] >= 0xC0) out->push_back(static_cast<uint8_t>(0xC0 | n));
    out->push_back(raw[i]);
    i += n;
  }
}

// A whole file: header, runs, and (when given) the 256-colour palette after its mark 12.
inline std::vector<uint8_t> PcxFile(const PcxHeader& h, const std::vector<uint8_t>& raw,
                                    const std::vector<uint8_t>& vgaPalette = {}) {
  std::vector<uint8_t> d = PcxHeaderBytes(h);
  AppendRuns(raw, &d);
  if (!vgaPalette.empty()) {
    d.push_back(12);
    d.insert(d.end(), vgaPalette.begin(), vgaPalette.end());
  }
  return d;
}

}  // namespace cxpcx::testing
