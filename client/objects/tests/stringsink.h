// A text sink that keeps what it is given as one string, for tests of what boxes export.
#pragma once

#include <string>

#include "client/objects/textsink.h"

class CStringSink : public CTextSink {
 public:
  // Appends the text; 0.
  int32_t AddText(const char* text, int32_t length) override;
  // Line ends and word breaks are taken and not kept; 0.
  int32_t EndLine() override;
  int32_t WordBreak() override;

  std::string out;
};
