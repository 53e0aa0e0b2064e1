// A small document that uses every kind of part: text styles with a font, a section and a
// revision, a picture with an image, a link, a bookmark, a rule, a quote and embedded text.
#pragma once

class StyledDoc;

void BuildSampleDoc(StyledDoc* doc);
