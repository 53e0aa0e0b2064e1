// The privilege words of a user: the low and high halves of the privilege record's `allow`
// bits (UserPrivileges, server/store/format/profformat.h), the words at bytes 4 and 6 of the
// effective record a session holds. The names say what each bit lets a user do; every test
// of a privilege uses them.
#pragma once

#include <cstdint>

// First privilege word (bits 0-15).
inline constexpr uint16_t kPrivLogin = 0x0001;             // log in (other than command-line sessions)
inline constexpr uint16_t kPrivTerminalLogin = 0x0002;     // log in from a command-line session
inline constexpr uint16_t kPrivResumes = 0x0004;           // open other people's résumés
inline constexpr uint16_t kPrivConferenceNames = 0x0008;   // copy recipient entries of the second kind; create from a template
inline constexpr uint16_t kPrivAddress = 0x0010;           // address replies; create without a template
inline constexpr uint16_t kPrivChat = 0x0020;              // open a chat without a parent, take chat invitations
inline constexpr uint16_t kPrivUpload = 0x0040;            // upload files and attachments
inline constexpr uint16_t kPrivPrivileged = 0x0080;        // a privileged user: administers the server
inline constexpr uint16_t kPrivUnsend = 0x0100;            // take back a sent message
inline constexpr uint16_t kPrivUnreadMarkers = 0x0200;     // set unread markers, move files out of conferences unread
inline constexpr uint16_t kPrivEditUsers = 0x0400;         // edit the configuration forms of other users
inline constexpr uint16_t kPrivCreateContainers = 0x0800;  // create conferences and chats
inline constexpr uint16_t kPrivDownload = 0x1000;          // download and open files
inline constexpr uint16_t kPrivSeeHidden = 0x2000;         // see hidden users (cleared at login)
inline constexpr uint16_t kPrivChangePassword = 0x4000;    // change one's password, edit one's own person
inline constexpr uint16_t kPrivSearchForm = 0x8000;        // open the "Search" form

// Second privilege word (bits 16-31).
inline constexpr uint16_t kPriv2NeverExpires = 0x0001;     // the account never expires
inline constexpr uint16_t kPriv2OwnExpiry = 0x0002;        // a sent message keeps its own expiry
inline constexpr uint16_t kPriv2UserPrefForm = 0x0008;     // form 127's extra right, the extended preference bits
inline constexpr uint16_t kPriv2DocumentState = 0x0010;    // set a document's state bits 0, 1 and 15
inline constexpr uint16_t kPriv2Copy = 0x0020;             // copy and forward items
inline constexpr uint16_t kPriv2UserForms = 0x0040;        // open user configuration forms
inline constexpr uint16_t kPriv2StateApproval = 0x0080;    // keep the 3-bit state 1 of a document
inline constexpr uint16_t kPriv2Calendar = 0x1000;         // own a calendar
inline constexpr uint16_t kPriv2ClientKinds = 0x2000;      // log in with client kinds 14 to 19
inline constexpr uint16_t kPriv2HomePage = 0x4000;         // have a home page (cleared at login)
inline constexpr uint16_t kPriv2ServerObjects = 0x8000;    // open the server objects 3 and 4
