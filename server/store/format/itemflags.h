// The flag word of an item record (ItemRec::kFlags): one bit per state of an item in its
// container's list. Every test of an item flag uses the names here.
#pragma once

#include <cstdint>

inline constexpr uint16_t kItemPurged = 0x0001;
inline constexpr uint16_t kItemNotNextUnread = 0x0002;
inline constexpr uint16_t kItemLocked = 0x0004;
inline constexpr uint16_t kItemOutgoing = 0x0008;
inline constexpr uint16_t kItemDeleted = 0x0010;
inline constexpr uint16_t kItemSent = 0x0020;
inline constexpr uint16_t kItemState1 = 0x0040;
inline constexpr uint16_t kItemUnread = 0x0080;
inline constexpr uint16_t kItemVoice = 0x0100;
inline constexpr uint16_t kItemForm45 = 0x0200;
inline constexpr uint16_t kItemFileLike = 0x0400;
inline constexpr uint16_t kItemOwnerInvalid = 0x0800;
inline constexpr uint16_t kItemLink = 0x1000;
inline constexpr uint16_t kItemHasAttachment = 0x2000;
inline constexpr uint16_t kItemFromTemplate = 0x4000;
inline constexpr uint16_t kItemNew = 0x8000;  // the client opens the item at once
