// Three buttons that differ from the plain button (CButton) only in what a press does:
// URLButton opens the address it holds, OpenFormButton asks the application to open a form,
// and CDuplicationButton adds, inserts or deletes a row of a duplication list. Label, icon,
// drawing, tracking, the default ring, auto-repeat and help are the plain button's.
#pragma once

#include <cstdint>
#include <string>

#include "client/forms/buttonfield.h"

inline constexpr int32_t kClassIdURLButton = 44;
inline constexpr int32_t kClassIdOpenFormButton = 46;
inline constexpr int32_t kClassIdDuplicationButton = 96;

// The commands these buttons send unless their template names another.
inline constexpr int32_t kCmdOpenURLButton = 605;
inline constexpr int32_t kCmdOpenForm = 277;

class URLButton : public CButton {
 public:
  // hURL starts empty (never null in a live object); Cmd 605.
  URLButton();
  ~URLButton() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // While Control is held, the address (zero-terminated, at most maximum bytes with the
  // terminator); otherwise the plain button's tip. Answers the length.
  int32_t GetPString(char* buffer, int32_t maximum) override;
  // The address, at most maximum bytes: the count copied.
  int32_t GetDataDefault(void* buffer, int32_t maximum) override;
  // Opens an address of 1 to 255 bytes (web, mail and the system's own at once, other
  // schemes when the user agrees, never a file); Cmd is not used.
  void Act() override;

  // The address as a string.
  std::string Address() const;

  KLHandle hURL = 0;  // owned
};

class OpenFormButton : public CButton {
 public:
  // Cmd 277.
  OpenFormButton();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Posts Cmd to the application with FormID as its parameter.
  void Act() override;

  int32_t FormID = 0;
};

class CDuplicationButton : public CButton {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Posts Cmd to the application with DuplicationGroupID as its parameter: with 111, 112 or
  // 113 the form adds a row at the end, deletes the selected one or inserts one before it.
  void Act() override;

  int32_t DuplicationGroupID = 0;
};

void RegisterActionButtonClasses();
