// The access-rights word of an open object: one bit per permission, under the names the
// client's permission editor shows for them, the presets of that editor and the words the
// store grants. The server's store computes the word (server/store/access/rights.h) and the
// open reply carries it to the client; every test of a right, on either side, uses the names
// here.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRightEditPermissions = 0x1;         // "Edit permissions"
inline constexpr uint32_t kRightModerator = 0x2;               // "Moderator"
inline constexpr uint32_t kRightDeleteAnyItem = 0x4;           // "Delete any item"
inline constexpr uint32_t kRightCreateItems = 0x8;             // "Create items"
inline constexpr uint32_t kRightEditReadOnlyItems = 0x10;      // "Edit read-only items"
inline constexpr uint32_t kRightEditItems = 0x20;              // "Edit items"
inline constexpr uint32_t kRightSaveWindowAndView = 0x40;      // "Save window and view properties"
inline constexpr uint32_t kRightApproveItems = 0x80;           // "Approve items"
inline constexpr uint32_t kRightDeleteOwnItems = 0x100;        // "Delete own items"
inline constexpr uint32_t kRightOpenConference = 0x200;        // "Open conference"
inline constexpr uint32_t kRightSearchItems = 0x400;           // "Search items"
inline constexpr uint32_t kRightSendItems = 0x800;             // "Send items"
inline constexpr uint32_t kRightOpenItems = 0x1000;            // "Open items"
inline constexpr uint32_t kRightCreateSubconferences = 0x2000; // "Create subconferences"
inline constexpr uint32_t kRightDownloadFiles = 0x4000;        // "Download files & attachments"
inline constexpr uint32_t kRightViewPermissions = 0x8000;      // "View permissions"
inline constexpr uint32_t kRightViewHistory = 0x10000;         // "View history"
// Bits the editor does not show: forms a block may edit as a form (Info forms), the
// administrator's, and the calendars'.
inline constexpr uint32_t kRightEditForms = 0x20000;
inline constexpr uint32_t kRightAdministrator = 0x40000;
inline constexpr uint32_t kRightCalendar = 0x200000;

// Presets of the permission editor.
inline constexpr uint32_t kRightsDisallowed = 0;
inline constexpr uint32_t kRightsSummary = 512;
inline constexpr uint32_t kRightsBrowser = 4608;
inline constexpr uint32_t kRightsReader = 87552;
inline constexpr uint32_t kRightsContributor = 122624;
inline constexpr uint32_t kRightsApprover = 122752;
inline constexpr uint32_t kRightsModerator = 122798;
inline constexpr uint32_t kRightsCreator = 131054;
inline constexpr uint32_t kRightsController = 131071;

// Words the store grants.
inline constexpr uint32_t kRightsNew = 0x1DF64;  // a new block's rights
inline constexpr uint32_t kRightsAdministrator = 0x25FFED;
inline constexpr uint32_t kRightsOwnMailbox = 0x1DF6D;
inline constexpr uint32_t kRightsDesktop = 0x1DF6C;
inline constexpr uint32_t kRightsOwnCalendar = 0x200080;
inline constexpr uint32_t kRightsCalendarPreset = 0x200F00;
inline constexpr uint32_t kRightsOwner = 0x15764;
inline constexpr uint32_t kRightsApproverMask = 0x1DF80;
inline constexpr uint32_t kRightsReadOnlyMailMask = 0x1DF84;
