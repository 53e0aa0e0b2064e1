// Group models: each privilege group's model desktop (the "ENInfo" of its model folder) holds
// conference and folder links, a mailbox icon and special personal items. Applying a model
// makes a member's desktop look like it: links are subscribed, special items (calendar,
// address book, home page folder, bookmarks, voice greetings) are made as the member's own,
// and the mailbox item and the desktop's view follow the model's. A model item marked removed
// is taken off every member's desktop first and only
// then deleted from the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/directory/crrecord.h"
#include "server/store/format/objectid.h"

inline constexpr int32_t kModelApply = 0;
inline constexpr int32_t kModelRemove = 1;  // the member left the group

// Applies (mode 0) or removes (mode 1) the model of group `group` for `member`; link flag 1
// gives each new link the next free icon place of the desktop. Per-item
// failures are logged ("Model: Copy item", "Model: Subscribe", "Model: Remove subscription",
// each with "       Modelling '%#s' Item '%#s'") and the walk goes on. 0, also for a group
// not in use or without a model; the opens' codes (logged "Linking user '%#s' to model '%#s'
// (ID=%d)").
KLErr ApplyModel(int32_t group, const CR& member, int32_t mode, uint32_t linkFlags);
// ApplyModel for every group of the list, in order.
void ApplyGroupModels(const CR& member, const uint8_t* list, size_t field, int32_t mode, uint32_t linkFlags);
// The groups the member left lose their models (mode 1), then the new ones are applied.
void ApplyGroupChange(const CR& member, const uint8_t* newList, size_t field);
// The model items marked removed become deleted once every member has lost them.
void FinishModelRemovals(int32_t group);

// The apply-to-all job run after the administrator edits a model: one directory entry per
// step, members get the model.
struct ModelJob;
// Starts the job for the group whose model desktop is `model`: the first entry is done. Null
// when no group has that model or the directory cannot be walked ("Apply model failed").
ModelJob* StartApplyModel(const ObjectId& model);
// One step: true while entries remain; at the end the removals finish and the job is freed
// (*job cleared). A walk error ends it with "Apply model stopped".
bool ContinueApplyModel(ModelJob** job);
// The group whose model the job applies; the members it reached so far and the last one's
// user id (length-prefixed, 23 characters).
int32_t ModelJobGroup(const ModelJob* job);
uint32_t ModelJobMembers(const ModelJob* job);
const unsigned char* ModelJobLastMember(const ModelJob* job);
// Ends the job where it is: its walk is released, marked items stay marked (*job cleared).
void AbortApplyModel(ModelJob** job);
// The job's progress: members counted, percent of the registered and remote users.
int32_t ModelJobPercent(const ModelJob* job);
