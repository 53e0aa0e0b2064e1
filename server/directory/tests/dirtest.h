// Small helpers of the directory's tests: length-prefixed texts and person records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "runtime/klfile/klfile.h"
#include "server/directory/crrecord.h"
#include "server/directory/directoryreset.h"
#include "server/directory/odindex.h"
#include "server/log/tests/srvlog_fixture.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace dirtest {

// A length-prefixed copy of s.
inline std::vector<uint8_t> P(const std::string& s) {
    std::vector<uint8_t> v(1 + s.size());
    v[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), v.begin() + 1);
    return v;
}
inline std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A person with these names; aliases (comma-separated) in the extra data when given.
inline CR Person(const std::string& first, const std::string& last, const std::string& uid,
                 const std::string& aliases = "", const std::string& initials = "") {
    CR r;
    r.setNameType(kNTPerson);
    r.setFirstName(P(first).data());
    r.setLastName(P(last).data());
    r.setUserId(P(uid).data());
    r.setInitials(P(initials).data());
    if (!aliases.empty()) SetCRExtra(r, nullptr, P(aliases).data());
    return r;
}

// A post office folder "C:\\PO" on an in-memory disk; no directory is open afterwards.
class PostOfficeTest : public vell::testing::SrvLogTest {
 protected:
    void SetUp() override {
        SrvLogTest::SetUp();
        vell::platform::UseFileSystem(&mem_);
        ASSERT_EQ(CreateDirectoryA("C:\\PO", nullptr), TRUE);
        ASSERT_EQ(KLSyncFolder("C:\\").code(), 0);
    }
    void TearDown() override {
        ResetDirectoryState();
        vell::platform::UseFileSystem(nullptr);
        SrvLogTest::TearDown();
    }

    vell::testing::TempDataFolder folder_;
    vell::testing::MemFiles mem_;
};

}  // namespace dirtest
