/*
 * Exercises whole-file reading and writing, replacement, deletion, directory listing and program
 * locations on the real file system, mostly inside a scratch directory made anew for each test.
 * The functions report failure through error codes, which convert to true when they hold an error,
 * so ASSERT_FALSE around a call means that it succeeded. Tests of failing calls also look at what
 * is left on disk, since a refused operation must leave existing contents alone and no stray files
 * behind. A few checks rely on Linux paths such as /proc, /sys and /dev/full.
 */
#include "core/utilities/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/ScopedEnvironment.h"

namespace file_system_test {
using namespace quarn::filesystem;
using quarn::testing::ScratchDirectory;

namespace {

// The temporary stream is closed at the end of the statement, so the text can be read back as soon
// as this returns. A failed write goes unreported.
void writeText(std::string const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// Error codes are equal only if value and category both match, so the expected code has to be in
// the generic category.
std::error_code generic(std::errc e) { return std::make_error_code(e); }

// Makes nested folders under the base so that the innermost one's path has exactly the length
// asked for, and returns that path.
std::string folderOfLength(std::string folder, std::size_t length) {
    // Each pass adds 201 bytes and stops once 256 or fewer are left, so the last name has at most
    // 255 bytes, the longest allowed. From a base of 20 bytes to 4,093 there are 4,073 to add: 19
    // passes leave 254, a slash and a name of 253. The length must exceed the base's by at least
    // 2, because the subtraction is unsigned and would wrap.
    while (length - folder.size() > 256) {
        folder += "/" + std::string(200, 'p');
    }
    folder += "/" + std::string(length - folder.size() - 1, 'p');
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

TEST(WholeFile, WriteThenReadGivesTheSameBytesInEveryForm) {
    ScratchDirectory dir;
    auto const path = dir.file("data.bin");
    // The zero bytes, the newline and the values above 0x7f would expose a reader that stops at a
    // terminator, translates line ends or mishandles signed characters.
    std::vector<std::uint8_t> const bytes = {0x00, 0xff, 0x41, 0x00, 0x0a, 0x80};
    ASSERT_FALSE(writeFile(path, bytes));

    EXPECT_EQ(readFileU8(path).value(), bytes);
    EXPECT_EQ(readFile(path).value(), std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(readFileString(path).value(), std::string(bytes.begin(), bytes.end()));

    // Rewriting truncates: nothing of the longer content survives.
    ASSERT_FALSE(writeFile(path, std::vector<std::uint8_t>{7}));
    EXPECT_EQ(readFileU8(path).value(), std::vector<std::uint8_t>{7});
    // An empty span is a valid content: the file stays, with no bytes in it.
    ASSERT_FALSE(writeFile(path, quarn::span<std::uint8_t const>()));
    EXPECT_TRUE(readFile(path).value().empty());
    EXPECT_TRUE(readFileString(path).value().empty());
}

TEST(WholeFile, ReadFailuresAreGenericErrorCodes) {
    ScratchDirectory dir;
    EXPECT_EQ(readFile(dir.file("missing")).error(), std::error_code(2, std::generic_category()));
    EXPECT_EQ(readFileU8(dir.file("missing")).error(), std::error_code(2, std::generic_category()));
    // Linux lets a directory be opened for reading, so a successful open alone does not prove that
    // there is a file to read.
    EXPECT_EQ(readFileString(dir.path()).error(), generic(std::errc::is_a_directory));
}

TEST(WholeFile, ReadThatComesUpShortKeepsTheSizeWithAZeroTail) {
    // sysfs attributes announce 4096 bytes and deliver a few: the read ends early.
    for (char const* path : {"/sys/kernel/profiling", "/sys/power/state", "/sys/kernel/uevent_seqnum"}) {
        struct stat status {};
        // Which attributes exist depends on the kernel, so the first one that announces 4096 bytes
        // is used, and the test is skipped if none does.
        if (::stat(path, &status) == 0 && status.st_size == 4096) {
            auto const result = readFileString(path);
            ASSERT_FALSE(result.error()) << result.error().message();
            std::string const& content = result.value();
            ASSERT_EQ(content.size(), 4096u);
            auto const end = content.find('\0');
            ASSERT_NE(end, std::string::npos);
            // From the first zero byte on there must be nothing but zeros, up to the announced
            // size.
            EXPECT_EQ(content.find_first_not_of('\0', end), std::string::npos);
            std::ifstream in(path, std::ios::binary);
            // The stream reads until the end of the data whatever size was announced, so it gives
            // the bytes really delivered.
            EXPECT_EQ(content.substr(0, end), std::string(std::istreambuf_iterator<char>(in), {}));
            return;
        }
    }
    GTEST_SKIP() << "no sysfs attribute to read on this machine";
}

TEST(WholeFile, WriteFailuresAreReported) {
    ScratchDirectory dir;
    std::vector<std::uint8_t> const bytes(100, 1);
    EXPECT_EQ(writeFile(dir.file("no/such/dir"), bytes), std::error_code(2, std::generic_category()));
    EXPECT_EQ(writeFile(dir.path(), bytes), generic(std::errc::is_a_directory));
    // Linux's /dev/full can be opened, but writing to it fails for lack of space. A hundred bytes
    // fit in a typical output buffer, so a buffered writer would meet the error only when it
    // flushes or closes.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(writeFile("/dev/full", bytes), generic(std::errc::no_space_on_device));
    }
}

TEST(WholeFile, ReplacingWritesBesideAndLeavesNoPartialFile) {
    ScratchDirectory dir;
    auto const path = dir.file("image.jpg");
    writeText(path, "previous contents");
    std::vector<std::uint8_t> const bytes = {1, 2, 3};
    ASSERT_FALSE(replaceFile(path, bytes));
    EXPECT_EQ(readFileU8(path).value(), bytes);

    // A target that cannot be replaced keeps what it had, and the temporary file is gone.
    std::filesystem::create_directory(dir.file("folder"));
    writeText(dir.file("folder/inside"), "kept");
    // A folder with something in it cannot give way to a file, so an error is expected here.
    EXPECT_TRUE(replaceFile(dir.file("folder"), bytes));
    EXPECT_EQ(readFileString(dir.file("folder/inside")).value(), "kept");
    EXPECT_EQ(replaceFile(dir.file("no/such/dir"), bytes), generic(std::errc::no_such_file_or_directory));
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no particular order, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "image.jpg"}));
}

TEST(WholeFile, ReplacingWorksForNamesAndPathsUpToTheLongestTheSystemTakes) {
    std::vector<std::uint8_t> const bytes = {4, 5, 6};
    struct Case {
        std::size_t nameLength;
        // Counts the folder, the slash and the name, without a terminating zero.
        std::size_t pathLength;  // the whole path's length; 0: the name in the scratch folder itself
    };
    // A name of 255 bytes and a whole path of 4,095 are the most Linux takes: a path that long
    // has no room for any suffix, and a name that long none within its folder.
    for (Case const c : {Case{200, 0}, Case{240, 0}, Case{255, 0}, Case{1, 4087}, Case{1, 4095}, Case{255, 4095}}) {
        SCOPED_TRACE(::testing::Message() << c.nameLength << " " << c.pathLength);
        ScratchDirectory dir;
        // The 1 taken off is the slash before the name: for a path of 4,095 and a name of 255 the
        // folder gets 3,839 bytes.
        std::string const folder =
            c.pathLength == 0 ? dir.path() : folderOfLength(dir.path(), c.pathLength - c.nameLength - 1);
        // Longer names end in .jpg, and those four bytes count towards the length; a name of one
        // byte is just x.
        std::string const name = c.nameLength > 4 ? std::string(c.nameLength - 4, 'n') + ".jpg" : std::string(c.nameLength, 'x');
        auto const path = folder + "/" + name;
        // Written anew, then over what is there; a path that can be written can be replaced.
        ASSERT_FALSE(replaceFile(path, {bytes.data(), 1}));
        // One byte, then two, then three: each step leaves a different size, so the final read
        // shows that the last replacement took effect.
        ASSERT_FALSE(writeFile(path, {bytes.data(), 2}));
        ASSERT_FALSE(replaceFile(path, bytes));
        EXPECT_EQ(readFileU8(path).value(), bytes);
        // Reads the folder afresh on each call, so lists taken before and after a step can be
        // compared.
        auto const entries = [&] {
            std::vector<std::string> names;
            for (auto const& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        auto const before = entries();
        EXPECT_EQ(before, std::vector<std::string>{name});

        {
            // Written in pieces: the new bytes wait in one other file until the commit.
            ReplacingFile file(path);
            ASSERT_FALSE(file.write(bytes));
            // The one extra entry is the file that holds the pieces. It must be gone when the
            // object leaves its scope, as commit is not called.
            EXPECT_EQ(entries().size(), before.size() + 1);
            EXPECT_EQ(readFileU8(path).value(), bytes);
        }
        EXPECT_EQ(entries(), before) << "a file that is not committed is removed";

        // A target that cannot be replaced (a folder of that name) keeps what it had.
        auto const blocked = folder + "/" + std::string(c.nameLength, 'd');
        // The folder's name is as long as the file's, so the refused replacement runs up against
        // the same length limits.
        std::filesystem::create_directory(blocked);
        auto const withFolder = entries();
        EXPECT_TRUE(replaceFile(blocked, bytes));
        // The folder is still there and no temporary file has been added beside it.
        EXPECT_EQ(entries(), withFolder);
    }
}

TEST(FileExistence, CountsFilesAndDirectories) {
    ScratchDirectory dir;
    writeText(dir.file("f"), "x");
    EXPECT_TRUE(exists(dir.file("f")));
    EXPECT_TRUE(exists(dir.path()));
    EXPECT_FALSE(exists(dir.file("missing")));
    // An empty path names nothing, not the current directory.
    EXPECT_FALSE(exists(""));
}

TEST(FileDeletion, RemovesFilesAndEmptyDirectoriesAndNamesFailures) {
    ScratchDirectory dir;
    writeText(dir.file("f"), "x");
    std::filesystem::create_directories(dir.file("empty"));
    std::filesystem::create_directories(dir.file("full/sub"));

    EXPECT_FALSE(deleteFile(dir.file("f")));
    EXPECT_FALSE(exists(dir.file("f")));
    // Deleting the same file again is an error, not a silent success.
    EXPECT_EQ(deleteFile(dir.file("f")), std::error_code(2, std::generic_category()));
    EXPECT_FALSE(deleteEmptyDirectory(dir.file("empty")));
    EXPECT_FALSE(exists(dir.file("empty")));
    // A directory with something in it cannot be removed this way.
    EXPECT_EQ(deleteFile(dir.file("full")), std::error_code(5, std::generic_category()));
    EXPECT_TRUE(exists(dir.file("full/sub")));

    // A link whose target is gone cannot be opened, yet it is there to be removed.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    EXPECT_FALSE(exists(dir.file("dangling")));
    EXPECT_FALSE(deleteFile(dir.file("dangling")));
    // The status is taken of the link itself. A check that follows links would not do, since
    // exists already said false while the link was still there.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir.file("dangling"))));
}

TEST(FileDeletion, DeletesWholeTreesWithoutFollowingLinks) {
    ScratchDirectory dir;
    auto const outside = dir.file("outside");
    std::filesystem::create_directories(outside);
    writeText(outside + "/keep", "precious");

    auto const tree = dir.file("tree");
    // The tree combines nesting, an empty folder, a hidden file, a link to a folder outside and a
    // link to nothing, so each kind of entry has to be removed for the top folder to go.
    std::filesystem::create_directories(tree + "/a/b/c");
    std::filesystem::create_directories(tree + "/empty");
    writeText(tree + "/top", "1");
    writeText(tree + "/a/b/c/deep", "2");
    writeText(tree + "/.hidden", "3");
    std::filesystem::create_directory_symlink(outside, tree + "/a/link");
    std::filesystem::create_symlink(dir.file("nowhere"), tree + "/a/b/dangling");

    EXPECT_FALSE(deleteDirectory(tree));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
    // The link inside the tree pointed at this folder; only the link may go, not what it leads to.
    EXPECT_TRUE(exists(outside + "/keep"));

    EXPECT_EQ(deleteDirectory(dir.file("missing")), std::error_code(2, std::generic_category()));
    // A plain file is refused, not deleted as if it were a tree of one.
    EXPECT_EQ(deleteDirectory(outside + "/keep"), generic(std::errc::not_a_directory));
    EXPECT_TRUE(exists(outside + "/keep"));
}

TEST(DirectoryListing, GivesEveryEntryWithTypeSizeAndTime) {
    ScratchDirectory dir;
    writeText(dir.file("five"), "12345");
    std::filesystem::create_directory(dir.file("sub"));
    // Sets the access and modification times to a known moment, so the listed time can be compared
    // exactly.
    utimbuf const times{1600000000, 1600000000};
    ASSERT_EQ(::utime(dir.file("five").c_str(), &times), 0);

    auto const listing = getFilesInDirectory(dir.path() + "/");
    ASSERT_FALSE(listing.error());
    std::map<std::string, FileInfo> byName;
    for (auto const& info : listing.value()) {
        // Keyed by name, so the test does not depend on the order of the listing.
        byName[info.name] = info;
    }
    // The two dot entries, the file and the folder. This must be checked before the lookups below,
    // because operator[] adds a default entry for a name that is missing.
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_TRUE(byName["."].isDirectory);
    EXPECT_TRUE(byName[".."].isDirectory);
    EXPECT_TRUE(byName["sub"].isDirectory);
    auto const& five = byName["five"];
    EXPECT_FALSE(five.isDirectory);
    EXPECT_EQ(five.size, 5);
    // The listing puts its own slash after the folder as given, so the trailing slash passed in
    // shows up as a double one.
    EXPECT_EQ(five.path, dir.path() + "//five");
    EXPECT_EQ(five.lastModified, std::chrono::system_clock::from_time_t(1600000000));
}

TEST(DirectoryListing, EmptyDirectoryHasDotEntriesAndMissingOneFails) {
    ScratchDirectory dir;
    auto const listing = getFilesInDirectory(dir.path());
    ASSERT_FALSE(listing.error());
    std::vector<std::string> names;
    for (auto const& info : listing.value()) {
        EXPECT_TRUE(info.isDirectory) << info.name;
        names.push_back(info.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(getFilesInDirectory(dir.file("missing")).error(), std::error_code(2, std::generic_category()));
}

TEST(Locations, ExecutableIsTheRunningTestProgram) {
    auto const file = getExecutableFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.front(), '/');
    // Ties the test to the name of its program: renaming the executable means changing this text.
    EXPECT_EQ(std::filesystem::path(file).filename(), "test_utilities");
    // The system's link to the running program gives the path independently, with links resolved,
    // so the function must return the resolved path too.
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), file);
    EXPECT_EQ(getExecutableDirectory(), std::filesystem::path(file).parent_path().string());
}

TEST(Locations, TemporaryDirectoryComesFromTheEnvironmentInOrder) {
    struct Case { char const* tmpdir; char const* tmp; char const* temp; char const* expected; };
    // TMPDIR comes before TMP, and TMP before TEMP. An empty variable is passed over like one that
    // is not set, a value is returned as it stands, even relative or with a trailing slash, and
    // with none set the result is empty.
    Case const cases[] = {
        {"/a", "/b", "/c", "/a"}, {nullptr, "/x", "/c", "/x"}, {nullptr, nullptr, "/c", "/c"},
        {nullptr, nullptr, nullptr, ""}, {"", "/b", nullptr, "/b"}, {"rel dir/", nullptr, nullptr, "rel dir/"},
    };
    quarn::testing::ScopedEnvironment environment;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three are set on every pass, so no value from the case before can decide the result.
        environment.set("TMPDIR", c.tmpdir);
        environment.set("TMP", c.tmp);
        environment.set("TEMP", c.temp);
        EXPECT_EQ(getTempDirectory(), c.expected);
    }
}

}  // namespace file_system_test
