// Addresses the user types or the program is given: qvp addresses fill the login window
// (never connecting by themselves), other addresses are handed to the desktop's opener
// after the user agreed, and only for http, https, ftp and mailto.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGlobalPrefs;

// The recent addresses 10090-10099 that are there and not empty, in that order.
std::vector<std::string> RecentAddresses(CGlobalPrefs* prefs);
// Empties the first recent address equal to `address`. 1 when one was found.
int32_t ForgetRecentAddress(CGlobalPrefs* prefs, const std::string& address);

// The text of the login window's address box as an address: "qvp://@" in front of a text
// without "://", at most 299 characters.
std::string AddressFromTyped(const std::string& typed);

// Hands an address of another scheme to the desktop's opener after asking. 0 when handed
// over, 4109 when the user declined, 4050 for a scheme other than http, https or mailto,
// or the opener's code.
int32_t OpenOutsideAddress(const std::string& address);
