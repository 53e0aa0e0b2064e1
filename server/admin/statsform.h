// The statistics settings form (form id 117) in the administrator's "Statistics & Billing"
// folder: where statistics files go, how often a new one starts, the field delimiter and the
// forty switches of the event classes that are logged.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct StatsSettings;
class ItemRec;

inline constexpr int16_t kStatsSettingsForm = 117;

// The settings a form's tagged fields (`length` bytes) give: 1006 the folder, 1023 the
// roll-over mode, 1098 the delimiter, and one field for each switch. 0; 1050 for a field that
// runs past the bytes (*out holds the fields before it).
KLErr ReadStatsSettingsForm(const uint8_t* form, uint32_t length, StatsSettings* out);

// The loader of the "Statistics & Billing" folder: the settings of a form 117 item put in
// force (errors logged "Statistics settings"). InstallStatsSettingsLoader makes it the
// folder's loader of the setup reload.
void LoadStatsForm(OCB* folder, int32_t index, const ItemRec& item, bool deleted);
void InstallStatsSettingsLoader();

// At start-up: each form 117 of the administrator's "Statistics & Billing" folder, its
// settings put in force (ApplyStatsSettings). 0 (also when there is no such folder or form:
// statistics stay off; a form that cannot be read is logged); the folder open's codes.
KLErr LoadStatsSettings();
