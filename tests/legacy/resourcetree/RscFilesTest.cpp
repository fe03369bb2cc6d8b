// File names of ".rsc" dumps and reloads: the files of mounted trees, chained files and files
// kept below a dump directory.
#include "legacy/resourcetree/detail/RscFiles.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace VREX::detail;

// File names are checked by feeding tables of inputs to three functions that each return whether a
// name is accepted and pass the result through their last argument. One derives the file of a
// mounted tree, one places a chained file beside the file being read, and one keeps a dump below a
// directory. A row with a null result expects a refusal, and then the output string is not looked
// at.
TEST(RscFiles, MountedTreesAreDumpedBesideTheFile) {
    struct Case {
        const char* file;
        const char* rel;
        const char* derived;  // null: refused
    };
    // The path goes in before the last dot of the last component: "dir\conf.old.rsc" splits into
    // "dir\conf.old" and ".rsc", which gives "dir\conf.old__x.rsc". A path that holds a separator
    // of either kind is refused, as it would lead to another directory.
    const Case cases[] = {
        {"conf.rsc", "a.b", "conf__a.b.rsc"},
        {"/data/conf.rsc", "cam", "/data/conf__cam.rsc"},
        {"conf", "cam", "conf__cam"},
        // A dot only in a directory is no extension.
        {"/data.d/conf", "cam", "/data.d/conf__cam"},
        {"dir\\conf.old.rsc", "x", "dir\\conf.old__x.rsc"},
        {"conf.rsc", "a/../../etc", nullptr},
        {"conf.rsc", "a\\b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.rel);
        std::string derived;
        EXPECT_EQ(DerivedMountFileName(c.file, c.rel, derived), c.derived != nullptr);
        if (c.derived != nullptr) {
            EXPECT_EQ(derived, c.derived);
        }
    }
    EXPECT_EQ(LastPathComponent("/data/conf__cam.rsc"), "conf__cam.rsc");
    // Both kinds of separator count, whichever comes last.
    EXPECT_EQ(LastPathComponent("c:\\x/y\\z.rsc"), "z.rsc");
}

TEST(RscFiles, ChainedFilesComeFromTheDirectoryOfTheFileRead) {
    struct Case {
        const wchar_t* current;
        const char* name;
        const wchar_t* chained;  // null: refused
    };
    // The chained name is read as UTF-8, so the bytes C3 BC become the single character U+00FC. A
    // current file without a directory yields the chained name alone.
    const Case cases[] = {
        {L"/etc/cam/conf.rsc", "conf__a.rsc", L"/etc/cam/conf__a.rsc"},
        {L"conf.rsc", "conf__a.rsc", L"conf__a.rsc"},
        {L"c:\\cam\\conf.rsc", "x.rsc", L"c:\\cam\\x.rsc"},
        {L"/etc/cam/conf.rsc", "gr\xC3\xBCn.rsc", L"/etc/cam/gr\u00fcn.rsc"},
        {L"/etc/cam/conf.rsc", "../passwd", nullptr},
        {L"/etc/cam/conf.rsc", "sub/x.rsc", nullptr},
        {L"/etc/cam/conf.rsc", "sub\\x.rsc", nullptr},
        {L"/etc/cam/conf.rsc", "..", nullptr},
        {L"/etc/cam/conf.rsc", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring chained;
        EXPECT_EQ(ChainedFileName(c.current, c.name, chained), c.chained != nullptr);
        if (c.chained != nullptr) {
            EXPECT_EQ(chained, c.chained);
        }
    }
}

TEST(RscFiles, DumpFilesStayBelowTheirDirectory) {
    struct Case {
        const char* name;
        const char* path;  // null: refused
    };
    // Subdirectories are allowed here, unlike for chained files. A ".." is refused wherever it
    // stands, as are empty and "." components, absolute names and backslashes.
    const Case cases[] = {
        {"cam.rsc", "/var/dumps/cam.rsc"},   {"sub/cam.rsc", "/var/dumps/sub/cam.rsc"},
        {"..", nullptr},                      {"../cam.rsc", nullptr},
        {"sub/../../cam.rsc", nullptr},       {"/etc/cam.rsc", nullptr},
        {"sub//cam.rsc", nullptr},            {"./cam.rsc", nullptr},
        {"sub\\cam.rsc", nullptr},            {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(FileBelowDirectory("/var/dumps/", c.name, path), c.path != nullptr);
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        }
    }
    std::string path;
    // An empty directory is refused, since the joined name would otherwise start at the root.
    EXPECT_FALSE(FileBelowDirectory("", "cam.rsc", path));
    // The separator is added only when the directory does not end in one, so both spellings give
    // the same path.
    EXPECT_TRUE(FileBelowDirectory("/var/dumps", "cam.rsc", path));
    EXPECT_EQ(path, "/var/dumps/cam.rsc");
}

}  // namespace
