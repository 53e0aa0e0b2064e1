// The statistics settings form (form id 117) in the administrator's "Statistics & Billing"
// folder: where statistics files go, how often a new one starts, the field delimiter and the
// forty switches of the event classes that are logged.
#pragma once

#include <cstdint>

struct StatsSettings;

inline constexpr int16_t kStatsSettingsForm = 117;

// The settings a form's tagged fields (`length` bytes) give: 1006 the folder, 1023 the
// roll-over mode, 1098 the delimiter, and one field for each switch. 0; 1050 for a field that
// runs past the bytes (*out holds the fields before it).
int32_t ReadStatsSettingsForm(const uint8_t* form, uint32_t length, StatsSettings* out);

// At start-up: the first form 117 of the administrator's "Statistics & Billing" folder, its
// settings put in force (ApplyStatsSettings). 0 (also when there is no such folder or form:
// statistics stay off); the open's and read's codes (logged "Statistics settings").
int32_t LoadStatsSettings();
