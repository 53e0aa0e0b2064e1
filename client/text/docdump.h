// Developer dump of a styled document: text, lines, runs, styles, sections, revisions,
// fonts, objects and images, each a header with the count, one entry per element and an
// empty line. With addresses off, every element is named by its position in its list
// instead of its address, so two equal documents dump the same (tests compare documents
// this way).
#pragma once

#include <cstdint>
#include <string>

class StyledDoc;
class CStyle;
class CBodyObject;

enum class DumpNames { kAddresses, kIndexes };

// Each appends its section to *out.
void DumpText(const StyledDoc& doc, std::string* out);
void DumpLines(const StyledDoc& doc, std::string* out);
void DumpRuns(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpStyles(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpSections(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpRevisions(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpFonts(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpObjects(const StyledDoc& doc, DumpNames names, std::string* out);
void DumpImages(const StyledDoc& doc, DumpNames names, std::string* out);
// <TAB>, <FF>, <CR>, <%x> for other controls, the rest as is; a zero byte ends it.
void DumpBytes(const uint8_t* bytes, int32_t count, std::string* out);

// Every section but the lines (which depend on the fonts).
std::string DumpDocument(const StyledDoc& doc, DumpNames names);
// Every section to the debugger output, line by line.
void DumpToDebugger(const StyledDoc& doc);
