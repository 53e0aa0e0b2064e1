// The change-password dialog: form template 139 bound to one logged-in session. One exists
// at a time; it closes with its session.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/windows/formwind.h"

class CSession;

inline constexpr int32_t kErrPasswordsDiffer = 4015;

// The record of request 33: the old and the new password, each a 13-byte length-prefixed
// string. False (nothing made) when either is over 12 characters.
bool MakePasswordRequest(std::string_view oldPassword, std::string_view newPassword, std::vector<uint8_t>* record);

class CChangePasswordDialog : public CFormWind {
 public:
  ~CChangePasswordDialog() override;
  int32_t DoCommand(int32_t command) override;

  CSession* session = nullptr;  // not owned
};

// Opens the dialog for `session`, or binds the open one to it.
void OpenChangePasswordDialog(CSession* session);
// Closes the dialog when it belongs to `session`.
void CloseChangePasswordDialog(CSession* session);
CChangePasswordDialog* GetChangePasswordDialog();
