// CFileTextSink: captured text written to a text file the user names (a window saved as
// text). Runs of text go out as they come, a line end as "\n", a word break as a tab and
// the end of a part as an empty line.
#pragma once

#include <memory>
#include <string>

#include "client/objects/textsink.h"
#include "runtime/klerr.h"

class CDiskFile;

class CFileTextSink : public CTextSink {
 public:
  CFileTextSink();
  ~CFileTextSink() override;
  CFileTextSink(const CFileTextSink&) = delete;
  CFileTextSink& operator=(const CFileTextSink&) = delete;

  // Asks for the file with the save dialog, offering `name`, and opens it empty: 0, or 4109
  // when the user cancels, or the file's error.
  KLErr OpenAsking(const char* name);
  // Opens the file at `path` (a full path), replacing what it held.
  KLErr OpenPath(const char* path);
  // Writes what is still held and closes the file: the first error met while writing.
  KLErr Close();

  int32_t AddText(const char* text, int32_t length) override;
  int32_t EndLine() override;
  int32_t WordBreak() override;
  int32_t EndPart();

 private:
  int32_t Put(const char* bytes, int32_t length);
  CDiskFile* file_ = nullptr;  // owned
  std::string pending_;
  int32_t error_ = 0;
};

// The file name a window saved as text offers: its title, with ".txt" added unless a "."
// stands among the title's last five characters.
std::string TextFileNameFor(const char* title);
