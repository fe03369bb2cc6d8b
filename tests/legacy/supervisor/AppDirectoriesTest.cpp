/*
 * Checks where the supervisor's folder getters take their paths from: a value set by the caller,
 * the environment, or a built-in default. The folders are process-wide state that outlives a test,
 * so the tests pass empty text to the setters to get the defaults back. Some getters compute their
 * path once and keep it, which makes the order of calls part of what is checked.
 */
#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using ScopedEnv = quarn::testing::ScopedEnvironment;

TEST(AppDirectories, TemporaryFolderComesFromTheEnvironment) {
    struct Case {
        const char* tmpdir;
        const char* tmp;
        const char* temp;
        const char* expected;
    };
    // The first four rows take the variables away one by one from the front, which shows the order
    // TMPDIR, TMP, TEMP and at last /tmp.
    const Case cases[] = {
        {"/t/from-tmpdir", "/t/from-tmp", "/t/from-temp", "/t/from-tmpdir"},
        {nullptr, "/t/from-tmp", "/t/from-temp", "/t/from-tmp"},
        {nullptr, nullptr, "/t/from-temp", "/t/from-temp"},
        {nullptr, nullptr, nullptr, "/tmp"},
        // An empty value counts as unset: the temporary folder is never the empty text, so
        // files in it never land in the root folder.
        {"", "/t/from-tmp", nullptr, "/t/from-tmp"},
        {"", "", "", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv environment("TMPDIR", c.tmpdir);
        environment.set("TMP", c.tmp);
        environment.set("TEMP", c.temp);
        setTmpPath("");  // the default is taken again
        EXPECT_STREQ(getTmpPath(), c.expected);
    }
    setTmpPath("/chosen");
    EXPECT_STREQ(getTmpPath(), "/chosen");
    // Drops the chosen folder again, as it would otherwise stay set for later tests in this
    // process.
    setTmpPath("");
}

// The hidden folder is computed once per process, so it is checked in a fresh one.
TEST(AppDirectories, HiddenFolderLiesInTheEnvironmentsFolderNotTheSetOne) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The threadsafe style starts the test program anew for the child, so a hidden folder computed
    // earlier in this process is not inherited. Just the exit code comes back, so the comparison
    // is made in the child and turned into 0 or 1. The empty TMPDIR is passed over, TMP gives
    // /t/from-tmp, and /chosen has no influence.
    EXPECT_EXIT(
        {
            ScopedEnv environment("TMPDIR", "");
            environment.set("TMP", "/t/from-tmp");
            setTmpPath("/chosen");
            std::exit(std::string(getHiddenTmpPath()) == "/t/from-tmp/.mod" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AppDirectories, DefaultsLieBelowHome) {
    ScopedEnv home("HOME", "/home/op");
    // Clears what other tests may have set or caused to be computed. Without it a kept path, such
    // as a journal folder below /sys2, would appear here in place of the one below HOME.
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

// The maps folder is asked for while the system folder is /VREX/system and keeps that base after
// the change to /sys2. The journal folder is first asked for after the change, so it starts from
// /sys2.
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

    // A folder set by the caller replaces the kept one, and empty text leads back to the path
    // below the system folder, which is the default again by now.
    setMapPath("/maps/own");
    EXPECT_STREQ(getMapPath(), "/maps/own");
    setMapPath("");
    EXPECT_STREQ(getMapPath(), "/VREX/system/maps");
}

// Expects /B from getBinSysPath, which holds if this is its first call in the process; a test that
// calls it earlier would fix another folder.
TEST(AppDirectories, BinSysFolderIsTheBinaryFolderOfItsFirstCall) {
    ScopedEnv home("HOME", "/home/op");
    setBinaryPath("/B");
    EXPECT_STREQ(getBinSysPath(), "/B");
    EXPECT_STREQ(getExecutablePath(), "/B/bin");
    setBinaryPath("/C");
    EXPECT_STREQ(getBinSysPath(), "/B");
    EXPECT_STREQ(getExecutablePath(), "/C/bin") << "recomputed on every call";
    setBinaryPath(nullptr);  // treated as empty: the default again
    EXPECT_STREQ(getBinaryPath(), "/home/op/VREX/usr");
}

}  // namespace
