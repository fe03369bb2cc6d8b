/*
 * Runs directory scans over real temporary directories and checks which entries they yield, in
 * what order, how a path is split from a name pattern, and what the getters answer when no entry
 * is current. A scan has already taken place when the constructor returns, so the tests query the
 * object at once, and Reset scans again. Walking to the end uses the position up, so entries can
 * be read a second time only after a Reset.
 */
#include "legacy/platform/CDirectory.h"

#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "tests/legacy/platform/OsTestSupport.h"

namespace {

using ostest::writeFile;
using VREX::CDirectory;

// Walks from the current position without a Reset. IsValid is checked before the first read, so an
// empty scan gives an empty vector.
std::vector<std::string> visit(CDirectory& directory) {
    std::vector<std::string> names;
    CText name;
    for (; directory.IsValid(); directory.FindNext()) {
        EXPECT_EQ(directory.GetCurrentFile(name), ERR_OK);
        names.emplace_back(name.AsChar());
    }
    return names;
}

class CDirectoryTest : public testing::Test {
protected:
    // The names mix case so that byte order shows: 'B' (0x42) sorts before 'a' (0x61), which an
    // order ignoring case would reverse.
    void SetUp() override {
        writeFile(dir_ / "B", "bb");
        writeFile(dir_ / "a", "12345");
        writeFile(dir_ / "c", "");
        std::filesystem::create_directory(dir_ / "sub");
    }
    ostest::TempDir dir_;
};

// Changes the working directory for one test and restores it.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : former_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Runs on an early ASSERT return too, and before the fixture's dir_ is destroyed, so the
    // process has left that directory by then.
    ~WorkingDirectory() { std::filesystem::current_path(former_); }

private:
    std::filesystem::path former_;
};

}  // namespace

TEST_F(CDirectoryTest, VisitsEntriesInByteOrderWithoutDotEntries) {
    CDirectory directory(CText((dir_.path() + "//").c_str()));
    EXPECT_EQ(visit(directory), (std::vector<std::string>{"B", "a", "c", "sub"}));
    EXPECT_EQ(directory.FindNext(), 1);
    EXPECT_FALSE(directory.IsValid());

    EXPECT_EQ(directory.Reset(), 0);
    CText path;
    ASSERT_EQ(directory.GetCurrentPath(path), ERR_OK);
    EXPECT_STREQ(path.AsChar(), (dir_ / "B").c_str());
    EXPECT_FALSE(directory.IsDirectory());
    // Three steps from B pass a and c and reach sub.
    directory.FindNext();
    directory.FindNext();
    directory.FindNext();
    CText name;
    directory.GetCurrentFile(name);
    EXPECT_STREQ(name.AsChar(), "sub");
    EXPECT_TRUE(directory.IsDirectory());
}

TEST_F(CDirectoryTest, PatternMatchesIgnoringCase) {
    for (const char* name : {"x.txt", "Y.TXT", "z.Txt", "w.txt.bak", "txt"}) {
        writeFile(dir_ / name, "");
    }
    // The pattern has to cover the whole name: w.txt.bak goes on after the match and txt has no
    // dot, so neither is listed.
    CDirectory directory(CText((dir_ / "*.TXT").c_str()));
    EXPECT_EQ(visit(directory), (std::vector<std::string>{"Y.TXT", "x.txt", "z.Txt"}));

    // The pattern may name one file exactly.
    CDirectory one(CText((dir_ / "A").c_str()));
    EXPECT_EQ(visit(one), (std::vector<std::string>{"a"}));
}

TEST_F(CDirectoryTest, RelativePathsAreTakenFromTheWorkingDirectory) {
    WorkingDirectory here(dir_.path());
    CDirectory directory(CText("sub/.."));
    EXPECT_EQ(visit(directory), (std::vector<std::string>{"B", "a", "c", "sub"}));

    writeFile(dir_ / "sub/inner.txt", "");
    CDirectory inner(CText("sub/*.txt"));
    CText path;
    ASSERT_EQ(inner.GetCurrentPath(path), ERR_OK);
    // The path keeps the relative prefix the caller gave and is not made absolute.
    EXPECT_STREQ(path.AsChar(), "sub/inner.txt");

    CDirectory current{CText("")};
    ASSERT_EQ(current.GetCurrentPath(path), ERR_OK);
    EXPECT_STREQ(path.AsChar(), "./B");
}

TEST_F(CDirectoryTest, SizesAndTimesOfTheCurrentEntry) {
    // The second element is the modification time, the one read back below.
    const timeval times[2] = {{1560602096, 0}, {1560602096, 0}};
    ASSERT_EQ(utimes((dir_ / "a").c_str(), times), 0);
    CDirectory directory(CText((dir_ / "a").c_str()));
    ASSERT_TRUE(directory.IsValid());
    EXPECT_EQ(directory.GetFileSize(), 5);
    EXPECT_EQ(directory.GetFileSizeLow(), 5u);
    EXPECT_EQ(directory.GetCurrentWriteTime(), 1560602096);

    // The entry vanished after the scan: sizes are reported as unavailable.
    std::filesystem::remove(dir_ / "a");
    EXPECT_EQ(directory.GetFileSize(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(directory.GetFileSizeLow(), 0u);
    // A failed size comes back as 0, just like an empty file, so only this message tells them
    // apart; 2 is ENOENT.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error (2) when reading file=a size\n");
    EXPECT_EQ(directory.GetCurrentWriteTime(), -1);
}

TEST_F(CDirectoryTest, MissingOrEmptyDirectoriesAreNotValid) {
    CDirectory missing(CText((dir_ / "missing/deeper").c_str()));
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.FindNext(), 1);
    // Starts non-empty to show that the refused call clears it.
    CText name("old");
    EXPECT_EQ(missing.GetCurrentFile(name), ERR_WRONG_STATE);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(missing.GetCurrentPath(name), ERR_WRONG_STATE);
    EXPECT_FALSE(missing.IsDirectory());
    EXPECT_EQ(missing.GetFileSize(), -1);
    EXPECT_EQ(missing.GetCurrentWriteTime(), -1);

    // Only a separator after the first character sets a pattern apart: "/*"
    // names a directory of that name, which does not exist.
    CDirectory rootName(CText("/*"));
    EXPECT_FALSE(rootName.IsValid());
    // Every trailing separator is removed: a path of separators only names no directory (the
    // root is not listed).
    for (const char* separators : {"/", "//", "/\\"}) {
        SCOPED_TRACE(separators);
        // Braces are needed: with parentheses this would declare a function taking a CText named
        // separators.
        CDirectory root{CText(separators)};
        EXPECT_FALSE(root.IsValid());
    }

    CDirectory empty(CText((dir_ / "sub").c_str()));
    EXPECT_FALSE(empty.IsValid());
    // Reset returns 1 when the scan finds nothing and 0 when there is an entry to read.
    EXPECT_EQ(empty.Reset(), 1);

    // Freed entries leave no position behind.
    CDirectory full(CText(dir_.path().c_str()));
    ASSERT_TRUE(full.IsValid());
    full.FreeMpList();
    EXPECT_FALSE(full.IsValid());
    EXPECT_EQ(full.GetCurrentFile(name), ERR_WRONG_STATE);
    EXPECT_EQ(full.Reset(), 0);  // a new scan finds them again
}

TEST_F(CDirectoryTest, ResetSeesNewEntries) {
    // Nothing matches yet, but the object keeps its pattern, so Reset can pick up a file created
    // later.
    CDirectory directory(CText((dir_ / "*.new").c_str()));
    EXPECT_FALSE(directory.IsValid());
    writeFile(dir_ / "late.new", "");
    EXPECT_EQ(directory.Reset(), 0);
    EXPECT_EQ(visit(directory), (std::vector<std::string>{"late.new"}));
}
