/*
 * Checks what is looked up by object type (flags, keywords, dump names, display names) and the
 * 16-bit form of sizes. The flag table is shared by the whole process and stays empty until
 * InitTypeFlags fills it, so the first test must run before anything else has filled it, and the
 * tests that need flags call it themselves. Display names come from the program's string table,
 * which needs KLLibraryInit first.
 */
#include "server/store/format/objtypes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

TEST(TypeFlags, EmptyUntilFilledThenThePerTypeTable) {
  EXPECT_EQ(TypeFlags(kObjMessage), 0u);
  InitTypeFlags();
  struct Case {
    uint32_t type;
    uint32_t flags;
  };
  // Numbers without a table entry, such as 37 and 0xFFFF, must read as 0.
  for (const Case& c : {Case{kObjDeskTop, 0x0A}, Case{kObjConfItem, 0x65}, Case{kObjFile, 0xA1}, Case{kObjDL, 0},
                        Case{kObjForm, 0x75}, Case{kObjChat, 0x08}, Case{kObjHit, 0x1A}, Case{kObjMF, 0x74},
                        Case{kObjDocument, 0x25}, Case{kObjArchive, 0x20}, Case{kObjSiteSync, 0x25},
                        Case{kObjQVF, 0xA1}, Case{kObjRA, 0}, Case{37, 0}, Case{0xFFFF, 0}}) {
    EXPECT_EQ(TypeFlags(c.type), c.flags) << c.type;
  }
}

TEST(TypeFlags, ItemsOwnAFileByTheirForkFlag) {
  InitTypeFlags();
  // With the fork flag clear a message has a file of its own and a folder has none. With it set,
  // the answer follows the type's tfForkFile.
  EXPECT_TRUE(ItemHasFile(0, kObjMessage));
  EXPECT_FALSE(ItemHasFile(kItemForkFileFlag, kObjMessage));  // no tfForkFile
  EXPECT_TRUE(ItemHasFile(kItemForkFileFlag, kObjFile));
  EXPECT_FALSE(ItemHasFile(0, kObjFolder));
  EXPECT_FALSE(ItemHasFile(0, 40));
  // Only the two-fork types refuse to be reopened under another type.
  EXPECT_FALSE((TypeFlags(kObjDocument) | TypeFlags(kObjText)) & tfForkFile);
  EXPECT_TRUE(TypeFlags(kObjQVF) & tfForkFile);
}

TEST(ObjTypeNames, KeywordsDumpNamesAndDisplayNames) {
  EXPECT_STREQ(ObjTypeShortName(kObjDeskTop), "DeskTop");
  EXPECT_STREQ(ObjTypeShortName(kObjMacFolder), "MacFolder");
  EXPECT_STREQ(ObjTypeShortName(kObjRA), "RA");
  EXPECT_STREQ(ObjTypeShortName(37), "");
  EXPECT_STREQ(ObjTypeDumpName(kObjMF), "MemForm");
  EXPECT_STREQ(ObjTypeDumpName(kObjWF), "WorkForm");
  EXPECT_STREQ(ObjTypeDumpName(kObjMailBox), "");
  KLLibraryInit(GetModuleHandleA(nullptr));  // the program's string table
  KLStr255 name;
  EXPECT_EQ(ObjTypeDisplayName(kObjDocument, name), 1);
  EXPECT_EQ(KLPStrToString(name), "Document");
  EXPECT_EQ(ObjTypeDisplayName(37, name), 0);
  EXPECT_EQ(name[0], 0);
}

TEST(SizeK16, KilobytesBelowTheLimitMegabytesAbove) {
  struct Case {
    int32_t kilobytes;
    int16_t field;
    int32_t decoded;
  };
  // Up to 32766 the field holds kilobytes. From 32767 on it holds whole megabytes, negated and
  // rounded down: 40000 / 1024 gives 39, stored as -39 and decoded as 39936. Negative sizes become
  // 0 and huge ones stop at -32768.
  for (const Case& c : {Case{0, 0, 0}, Case{32766, 32766, 32766}, Case{32767, -31, 31744}, Case{40000, -39, 39936},
                        Case{-5, 0, 0}, Case{0x7FFFFFFF, -32768, 32768 * 1024}}) {
    EXPECT_EQ(EncodeSizeK(c.kilobytes), c.field) << c.kilobytes;
    EXPECT_EQ(DecodeSizeLimit(c.field), c.decoded) << c.kilobytes;
  }
  EXPECT_EQ(DecodeSizeLimit(-1), 1024);
}

}  // namespace
