// The blocks the manager hands its conduits: the synchronisation's properties (OpenConduit)
// and the preferences of the "HotSync Action" dialog (ConfigureConduit). Only the fields below
// are read or written; the rest belongs to the manager. Packed, pointers with the native
// width, at the offsets the manager and every conduit build against.
#pragma once

#include <cstddef>
#include <cstdint>

// Synchronisation types.
inline constexpr int32_t kSyncTypeTwoWay = 0;
inline constexpr int32_t kSyncTypeTwoWayAll = 1;  // two-way, every paired record written back
inline constexpr int32_t kSyncTypeHandheldOverwrites = 2;
inline constexpr int32_t kSyncTypeServerOverwrites = 3;
inline constexpr int32_t kSyncTypeNothing = 6;

#pragma pack(push, 1)

struct ConduitSyncProps {
  int32_t syncType;
  uint8_t reserved1[772 - 4];
  const char* remoteName;  // the first handheld database of the synchronisation
  uint8_t reserved2[908 - 772 - sizeof(const char*)];
  uint32_t creator;
  uint8_t cardNo;
  uint8_t reserved3;
  uint32_t dbType;
  uint8_t reserved4[64];
};
static_assert(offsetof(ConduitSyncProps, remoteName) == 772 && offsetof(ConduitSyncProps, creator) == 908 &&
              offsetof(ConduitSyncProps, cardNo) == 912 && offsetof(ConduitSyncProps, dbType) == 914);

struct ConduitPrefBlock {
  uint8_t reserved1[516];
  int32_t prefKind;  // 1: the choice is the default from now on; 2: for the next synchronisation
  int32_t syncType;
  uint8_t reserved2[64];
};
static_assert(offsetof(ConduitPrefBlock, prefKind) == 516 && offsetof(ConduitPrefBlock, syncType) == 520);

#pragma pack(pop)

// The conduits' exports, as the manager looks them up.
extern "C" {
typedef int32_t (*OpenConduitFn)(void* progress, ConduitSyncProps* props);
typedef int32_t (*GetConduitNameFn)(char* name, uint16_t size);
typedef int32_t (*GetConduitVersionFn)();
typedef int32_t (*GetConduitInfoFn)(int32_t kind, void* request, void* output, uint32_t* size);
typedef int32_t (*ConfigureConduitFn)(ConduitPrefBlock* prefs);
}
