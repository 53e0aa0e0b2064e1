// A sample handheld: the four application databases with a few records each, for a person who
// has no handheld backup at hand to try a synchronisation with.
#pragma once

#include <string>

// Writes AddressDB, DatebookDB, ToDoDB and MemoDB into `folder` (made when missing). A database
// the folder holds already is left as it is and named in *why. False with the reason when a
// file cannot be written or one was there already.
bool WriteSampleHandheld(const std::string& folder, std::string* why);
