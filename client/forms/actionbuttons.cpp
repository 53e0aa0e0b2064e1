/*
 * Gives three button classes their own press action and leaves the rest to CButton. URLButton
 * keeps its address in a handle, and its text, data and press methods all read it through Address.
 * The other two post their command with one number from their own field as the parameter. Each
 * class extends the CButton descriptor with its single property, and RegisterActionButtonClasses
 * ties the classes to their IDs.
 */
#include "client/forms/actionbuttons.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/formclasses.h"
#include "client/forms/urlopen.h"
#include "client/objects/commander.h"
#include "platform/win32/user.h"

namespace {

constexpr int32_t kUrlMax = 255;

// The high bit of GetKeyState is set while the key is down; the low bit is only the toggle state.
bool ControlHeld() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

}  // namespace

// --- URLButton ---

URLButton::URLButton() {
  hURL = KLNewHandle(0);
  Cmd = kCmdOpenURLButton;
}

URLButton::~URLButton() { KLDispose(&hURL); }

const PropertyEntry* URLButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CButton::GetDescriptor(), "URLButton", kClassIdURLButton,
                                                               {{"hURL", kPropTypeText, &hURL, 43}});
  return d.data();
}

// Answers for its own ID first and then asks the base, so the button also passes as each kind
// CButton does.
int32_t URLButton::IsKindOf(int32_t classId) { return classId == kClassIdURLButton ? 1 : CButton::IsKindOf(classId); }

std::string URLButton::Address() const {
  if (hURL == 0) return std::string();
  // The lock must last until the bytes are copied into the string. Its size sets the length, as
  // the text is not taken to be zero-terminated.
  KLHandleLock lock(hURL);
  if (!lock) return std::string();
  return std::string(reinterpret_cast<const char*>(lock.bytes()), lock.size());
}

int32_t URLButton::GetPString(char* buffer, int32_t maximum) {
  if (!ControlHeld()) return CButton::GetPString(buffer, maximum);
  if (maximum <= 0) return 0;
  const std::string address = Address();
  // One byte is kept for the terminator: with maximum 5, a 10-byte address gives 4 characters, a
  // zero at index 4 and the answer 4.
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(address.size()), maximum - 1);
  std::memcpy(buffer, address.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

int32_t URLButton::GetDataDefault(void* buffer, int32_t maximum) {
  const std::string address = Address();
  // Unlike GetPString this adds no terminator, so the full maximum is usable. A negative maximum
  // counts as 0 and copies nothing.
  const int32_t n = std::clamp<int32_t>(static_cast<int32_t>(address.size()), 0, std::max(maximum, 0));
  std::memcpy(buffer, address.data(), static_cast<size_t>(n));
  return n;
}

void URLButton::Act() {
  const std::string address = Address();
  // An address of 256 bytes is dropped, not shortened, since a cut address could lead somewhere
  // else.
  if (address.empty() || address.size() > static_cast<size_t>(kUrlMax)) return;
  (void)OpenButtonUrl(address.data(), static_cast<int32_t>(address.size()));
}

// --- OpenFormButton ---

OpenFormButton::OpenFormButton() { Cmd = kCmdOpenForm; }

const PropertyEntry* OpenFormButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CButton::GetDescriptor(), "OpenFormButton",
                                                               kClassIdOpenFormButton,
                                                               {{"FormID", kPropTypeLong, &FormID, 87}});
  return d.data();
}

int32_t OpenFormButton::IsKindOf(int32_t classId) {
  return classId == kClassIdOpenFormButton ? 1 : CButton::IsKindOf(classId);
}

// The result of the post is ignored, so a command that could not be posted passes silently.
void OpenFormButton::Act() { (void)PostAppCommand(Cmd, FormID); }

// --- CDuplicationButton ---

const PropertyEntry* CDuplicationButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CButton::GetDescriptor(), "CDuplicationButton", kClassIdDuplicationButton,
                       {{"DuplicationGroupID", kPropTypeLong, &DuplicationGroupID, 94}});
  return d.data();
}

int32_t CDuplicationButton::IsKindOf(int32_t classId) {
  return classId == kClassIdDuplicationButton ? 1 : CButton::IsKindOf(classId);
}

void CDuplicationButton::Act() { (void)PostAppCommand(Cmd, DuplicationGroupID); }

void RegisterActionButtonClasses() {
  RegisterBoxClass<URLButton>(kClassIdURLButton);
  RegisterBoxClass<OpenFormButton>(kClassIdOpenFormButton);
  RegisterBoxClass<CDuplicationButton>(kClassIdDuplicationButton);
}
