/* The interface between deskserver and its database extensions: the records both sides
 * read and write, shared by the server and every extension library.
 *
 * An extension is a shared library exporting one C entry point, DBEntry(DBParamBlock*).
 * The server fills a parameter block (a 12-byte header, then the data of the selector),
 * calls DBEntry and reads the result from the block's rc. The extension calls back into the
 * server only through the DBCallbacks handed over at initialisation.
 *
 * Blocks live in the server's memory for the length of one call and never travel: numbers
 * are in the processor's order, and the slots that carry addresses (the callbacks, a part's
 * data, a buffer) hold native pointers, 8 bytes on x86-64. Records are packed to two-byte
 * boundaries so that every field sits at the offset written beside it; the offsets are
 * checked below and an extension built against this header sees the same ones.
 *
 *   DBParamBlock        0 rc (u16)  2 context (u32)  6 transaction id (u32)  10 selector (u16)
 *   DBInitBlock        12 callbacks (pointer)  20 server version (u16)  22 site id (u32)
 *                      26 reserved (10)  36 API version in / extension version out (u16)
 *                      38 name (length-prefixed, 32)  70 flags out (u32)  74 reserved (u32)
 *                      78 one (u16)                                        size 80
 *   DBTransBlock       12 kind (i16)  14 value (u32)                       size 18
 *   DBDeclareBlock     12 form id (u16)                                    size 14
 *   DBStateBlock       12 state (u32)  16 new transaction id (u32)         size 20
 *   DBPartBlock        12 part id (u16)  14 data (pointer)  22 length (i32)
 *                      26 last piece (u16)  28 index (u32)                 size 32
 *   DBPathBlock        12 item key (u32)  16 text (length-prefixed, 256)   size 272
 *   DBStatusBlock      12 availability (u32)  16 kind (i16)  18 flags (u16)
 *                      20 transaction to reuse / previous (u32)  24 reserved (34)  size 58
 *   DBExtraBlock       12 item key (u16)  14 buffer (pointer)  22 room (u32)
 *                      26 bytes written (u32)                              size 30
 *   DBCallbacks        six pointers: DBGiveUpCPU, 0, DBReport, DBPrintf, DBGetData, 0   size 48
 *   DBObjectRef        0 volume reference (i16)  2 folder id (u32)  6 name (32)
 *                      38 kind (u16)  40 0x5200 (u32)  44 0 (u32)          size 48
 *   DBNameAnswer       0 name (length-prefixed, 201)  201 name kind (i16)  203 site id (u32)
 *                      207 CID (u32)  211 remote (u32)  215 object (DBObjectRef)  size 263
 *   DBStatsRecord      0 date-time (u32)  4 event code (u16)  6 line (NUL-terminated, 506)
 */
#ifndef VELL_SERVER_DBEXT_DBEXT_ABI_H
#define VELL_SERVER_DBEXT_DBEXT_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Selectors. */
enum {
  kDBInit = 0,
  kDBTerminate = 1,
  kDBBeginTrans = 2,
  kDBEndTrans = 3,
  kDBSendPart = 4,
  kDBDeclareObject = 5,
  kDBTransState = 12,
  kDBFetchPart = 13,
  kDBEndInput = 14,
  kDBItemPath = 16,
  kDBTransStatus = 17,
  kDBItemExtra = 1000
};

/* Flags an extension returns at initialisation. */
enum {
  kDBFlagAPI2 = 2,
  kDBFlagStatistics = 4,
  kDBFlagLoginNotices = 8,
  kDBFlagAuthenticator = 16
};

/* Transaction states (selector 12). */
enum {
  kDBStateNothing = 0,
  kDBStatePartReady = 2,
  kDBStateFinished = 3,
  kDBStateContinue = 4,
  kDBStateClose = 5
};

/* Answer flags (selector 17). */
enum {
  kDBAnswerReuse = 1,
  kDBAnswerFile = 2,
  kDBAnswerMessage = 4,
  kDBAnswerFaceless = 8,
  kDBAnswerRegistered = 16,
  kDBAnswerPersistent = 32
};

/* Special transaction kinds. */
enum {
  kDBKindStatistics = -8000,
  kDBKindLogin = -8001,
  kDBKindGateway = -8002,
  kDBKindNameLookup = -8004
};

/* Part ids with a meaning of their own. */
enum {
  kDBPartNone = 800,
  kDBPartItemRef = 801,
  kDBPartUid = 802,
  kDBPartItemRecord = 811,
  kDBPartName = 8007,
  kDBPartStatistics = 8015,
  kDBPartLoginAnswer = 8019,
  kDBPartNameQuery = 8050
};

#define DB_SERVER_VERSION 5802
#define DB_API_VERSION 2300
#define DB_RESULT_CUT_OFF 1069

#pragma pack(push, 2)

typedef struct DBParamBlock {
  uint16_t rc;
  uint32_t context;
  uint32_t transaction;
  uint16_t selector;
} DBParamBlock;

typedef void (*DBGiveUpCPUProc)(void);
typedef void (*DBReportProc)(const char* format, ...);
typedef void (*DBPrintfProc)(const char* format, ...);
typedef int32_t (*DBGetDataProc)(uint32_t selector, const void* in, void* out, int32_t length);
typedef void (*DBEntryProc)(DBParamBlock* block);

typedef struct DBCallbacks {
  DBGiveUpCPUProc giveUpCPU;
  void* unused1;
  DBReportProc report;
  DBPrintfProc printf;
  DBGetDataProc getData;
  void* unused2;
} DBCallbacks;

typedef struct DBInitBlock {
  DBParamBlock head;
  const DBCallbacks* callbacks;
  uint16_t serverVersion;
  uint32_t siteId;
  uint8_t reserved1[10];
  uint16_t version;
  unsigned char name[32];
  uint32_t flags;
  uint32_t reserved2;
  uint16_t one;
} DBInitBlock;

typedef struct DBTransBlock {
  DBParamBlock head;
  int16_t kind;
  uint32_t value;
} DBTransBlock;

typedef struct DBDeclareBlock {
  DBParamBlock head;
  uint16_t formId;
} DBDeclareBlock;

typedef struct DBStateBlock {
  DBParamBlock head;
  uint32_t state;
  uint32_t newTransaction;
} DBStateBlock;

typedef struct DBPartBlock {
  DBParamBlock head;
  uint16_t partId;
  void* data;
  int32_t length;
  uint16_t last;
  uint32_t index;
} DBPartBlock;

typedef struct DBPathBlock {
  DBParamBlock head;
  uint32_t itemKey;
  unsigned char text[256];
} DBPathBlock;

typedef struct DBStatusBlock {
  DBParamBlock head;
  uint32_t availability;
  int16_t kind;
  uint16_t flags;
  uint32_t transaction;
  uint8_t reserved[34];
} DBStatusBlock;

typedef struct DBExtraBlock {
  DBParamBlock head;
  uint16_t itemKey;
  void* buffer;
  uint32_t room;
  uint32_t written;
} DBExtraBlock;

typedef struct DBObjectRef {
  int16_t volumeRef;
  uint32_t folderId;
  unsigned char name[32];
  uint16_t kind;
  uint32_t magic; /* 0x5200 */
  uint32_t zero;
} DBObjectRef;

#pragma pack(pop)
#pragma pack(push, 1)

typedef struct DBNameAnswer {
  unsigned char name[201];
  int16_t nameKind;
  uint32_t siteId;
  uint32_t cid;
  uint32_t remote;
  DBObjectRef object;
} DBNameAnswer;

typedef struct DBStatsRecord {
  uint32_t when;
  uint16_t event;
  char line[506];
} DBStatsRecord;

#pragma pack(pop)

/* DBGetData selectors: four characters, the first in the most significant byte. */
#define DB_FOURCC(a, b, c, d) \
  (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* The entry point every extension exports. */
void DBEntry(DBParamBlock* block);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(DBParamBlock) == 12 && offsetof(DBParamBlock, context) == 2 &&
              offsetof(DBParamBlock, transaction) == 6 && offsetof(DBParamBlock, selector) == 10);
static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit build");
static_assert(offsetof(DBInitBlock, callbacks) == 12 && offsetof(DBInitBlock, serverVersion) == 20 &&
              offsetof(DBInitBlock, siteId) == 22 && offsetof(DBInitBlock, version) == 36 &&
              offsetof(DBInitBlock, name) == 38 && offsetof(DBInitBlock, flags) == 70 &&
              offsetof(DBInitBlock, one) == 78 && sizeof(DBInitBlock) == 80);
static_assert(offsetof(DBTransBlock, kind) == 12 && offsetof(DBTransBlock, value) == 14 && sizeof(DBTransBlock) == 18);
static_assert(offsetof(DBStateBlock, state) == 12 && offsetof(DBStateBlock, newTransaction) == 16);
static_assert(offsetof(DBPartBlock, partId) == 12 && offsetof(DBPartBlock, data) == 14 &&
              offsetof(DBPartBlock, length) == 22 && offsetof(DBPartBlock, last) == 26 &&
              offsetof(DBPartBlock, index) == 28 && sizeof(DBPartBlock) == 32);
static_assert(offsetof(DBPathBlock, text) == 16);
static_assert(offsetof(DBStatusBlock, availability) == 12 && offsetof(DBStatusBlock, kind) == 16 &&
              offsetof(DBStatusBlock, flags) == 18 && offsetof(DBStatusBlock, transaction) == 20 &&
              sizeof(DBStatusBlock) == 58);
static_assert(offsetof(DBExtraBlock, buffer) == 14 && offsetof(DBExtraBlock, room) == 22 &&
              offsetof(DBExtraBlock, written) == 26);
static_assert(sizeof(DBCallbacks) == 48);
static_assert(sizeof(DBObjectRef) == 48 && offsetof(DBObjectRef, folderId) == 2 && offsetof(DBObjectRef, name) == 6 &&
              offsetof(DBObjectRef, kind) == 38 && offsetof(DBObjectRef, magic) == 40);
static_assert(sizeof(DBNameAnswer) == 263 && offsetof(DBNameAnswer, nameKind) == 201 &&
              offsetof(DBNameAnswer, siteId) == 203 && offsetof(DBNameAnswer, cid) == 207 &&
              offsetof(DBNameAnswer, remote) == 211 && offsetof(DBNameAnswer, object) == 215);
static_assert(sizeof(DBStatsRecord) == 512);
#endif

#endif /* VELL_SERVER_DBEXT_DBEXT_ABI_H */
