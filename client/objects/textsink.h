// CTextSink: where captured text goes (a window saved as text, a form's values written out):
// runs of text with the attributes they were shown in, line ends and word breaks. The
// writer sets the attributes before each run.
#pragma once

#include <cstdint>

struct TextSinkAttributes {
  int32_t font = 0;
  int32_t size = 0;
  int32_t face = 0;
  uint32_t colour = 0;  // 0xRRGGBB00
};

class CTextSink {
 public:
  virtual ~CTextSink() = default;
  // Each answers 0 when taken, else an error code that ends the capture.
  virtual int32_t AddText(const char* text, int32_t length) = 0;
  virtual int32_t EndLine() = 0;
  virtual int32_t WordBreak() = 0;

  TextSinkAttributes attributes;
};
