// Filling a user's mailbox on a running deskserver as a client does: one login, then per
// message a create request into the mailbox, an open of the new message and its subject
// written as field 9, then a close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::testing {

// Makes one message per subject in the administrator's mailbox over a raw connection, which
// logs off again: false when any step was refused or not answered.
bool FillMailbox(uint16_t port, const std::vector<std::string>& subjects);

}  // namespace vell::testing
