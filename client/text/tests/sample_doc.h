// A small document that uses every kind of part: text styles with a font, a section and a
// revision, a picture with an image, a link, a bookmark, a rule, a quote and embedded text.
#pragma once

#include <cstdint>

class StyledDoc;
class CTextStyle;

void BuildSampleDoc(StyledDoc* doc);
// A text style with a font looked up by name (none for null), face, size, colour and
// attributes.
CTextStyle* MakeTextStyle(const char* font, uint16_t face, int size, uint32_t colour, uint32_t attrs = 0);
