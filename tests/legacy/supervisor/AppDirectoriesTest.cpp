#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using ScopedEnv = quarn::testing::ScopedEnvironment;

TEST(AppDirectories, TemporaryFolderComesFromTheEnvironment) {
    ScopedEnv tmpdir("TMPDIR", nullptr);
    ScopedEnv tmp("TMP", "/t/from-tmp");
    ScopedEnv temp("TEMP", "/t/from-temp");
    setTmpPath("");
    EXPECT_STREQ(getTmpPath(), "/t/from-tmp");
    EXPECT_STREQ(getHiddenTmpPath(), "/t/from-tmp/.mod");

    setTmpPath("/chosen");
    EXPECT_STREQ(getTmpPath(), "/chosen");
    EXPECT_STREQ(getHiddenTmpPath(), "/t/from-tmp/.mod") << "the hidden folder ignores the set value";

    {
        ScopedEnv noTmp("TMP", nullptr);
        setTmpPath("");
        EXPECT_STREQ(getTmpPath(), "/t/from-temp");
        ScopedEnv noTemp("TEMP", nullptr);
        setTmpPath("");
        EXPECT_STREQ(getTmpPath(), "/tmp");
        ScopedEnv withTmpdir("TMPDIR", "/t/from-tmpdir");
        setTmpPath("");
        EXPECT_STREQ(getTmpPath(), "/t/from-tmpdir");
    }
    setTmpPath("");
}

TEST(AppDirectories, DefaultsLieBelowHome) {
    ScopedEnv home("HOME", "/home/op");
    for (auto set : {setBinaryPath, setSysPath, setImgPath, setExtImgPath, setMapPath, setIncludePath,
                     setJournalPath, setFlashTmpPath, setFtpRootPath})
        set("");
    struct Case {
        const char* (*get)();
        const char* expected;
    };
    const Case cases[] = {
        {getVolname, "/"},
        {getBinaryPath, "/home/op/VREX/usr"},
        {getExecutablePath, "/home/op/VREX/usr/bin"},
        {getSysPath, "/home/op/VREX/system"},
        {getMapPath, "/home/op/VREX/system/maps"},
        {getIncludePath, "/home/op/VREX/system/include.d"},
        {getJournalPath, "/home/op/VREX/system/journal.d"},
        {getImgPath, "/home/op/VREX/images"},
        {getExtImgPath, "/home/op/VREX/images"},
        {getFlashTopDir, "/home/op/VREX"},
        {getFlashTmpPath, "/tmp"},
        {getFtpRootPath, "/Library/CameraFiles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(c.get(), c.expected);
    }
}

TEST(AppDirectories, DerivedFoldersKeepTheirFirstValue) {
    ScopedEnv home("HOME", nullptr);
    setSysPath("");
    setMapPath("");
    setJournalPath("");
    EXPECT_STREQ(getSysPath(), "/VREX/system") << "an unset HOME counts as empty";
    EXPECT_STREQ(getMapPath(), "/VREX/system/maps");

    setSysPath("/sys2");
    EXPECT_STREQ(getSysPath(), "/sys2");
    EXPECT_STREQ(getMapPath(), "/VREX/system/maps") << "computed before the change";
    EXPECT_STREQ(getJournalPath(), "/sys2/journal.d") << "first computed after it";

    setSysPath("");
    EXPECT_STREQ(getSysPath(), "/VREX/system");

    setMapPath("/maps/own");
    EXPECT_STREQ(getMapPath(), "/maps/own");
    setMapPath("");
    EXPECT_STREQ(getMapPath(), "/VREX/system/maps");
}

TEST(AppDirectories, BinSysFolderIsTheBinaryFolderOfItsFirstCall) {
    setBinaryPath("/B");
    EXPECT_STREQ(getBinSysPath(), "/B");
    EXPECT_STREQ(getExecutablePath(), "/B/bin");
    setBinaryPath("/C");
    EXPECT_STREQ(getBinSysPath(), "/B");
    EXPECT_STREQ(getExecutablePath(), "/C/bin") << "recomputed on every call";
    setBinaryPath(nullptr);  // treated as empty: the default again
    EXPECT_NE(std::string(getBinaryPath()), "/C");
}

}  // namespace
