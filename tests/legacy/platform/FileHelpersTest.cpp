#include "legacy/platform/FileHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/legacy/platform/OsTestSupport.h"

namespace {

using ostest::exists;
using ostest::readFile;
using ostest::widen;
using ostest::writeFile;

bool isDirectory(const std::string& path) {
    return std::filesystem::is_directory(std::filesystem::symlink_status(path));
}

class FileHelpers : public testing::Test {
protected:
    std::wstring wide(const std::string& name) const { return widen(dir_ / name); }
    std::string path(const std::string& name) const { return dir_ / name; }

    ostest::TempDir dir_;
};

}  // namespace

TEST_F(FileHelpers, SizeDeleteAndMove) {
    writeFile(path("empty"), "");
    writeFile(path("five"), "12345");
    EXPECT_EQ(fsize(path("missing").c_str()), 0u);
    EXPECT_EQ(fsize(path("empty").c_str()), 0u);
    EXPECT_EQ(fsize(path("five").c_str()), 5u);
    EXPECT_EQ(_wfsize(wide("five").c_str()), 5u);
    EXPECT_EQ(fsize(nullptr), 0u);
    EXPECT_EQ(_wfsize((std::wstring(1100, L'a')).c_str()), 0u);

    EXPECT_EQ(fmove(path("five").c_str(), path("moved").c_str()), 0);
    EXPECT_EQ(readFile(path("moved")), "12345");
    EXPECT_EQ(fmove(path("five").c_str(), path("moved").c_str()), ENOENT);
    EXPECT_EQ(fdelete(path("moved").c_str()), 0);
    EXPECT_FALSE(exists(path("moved")));
    EXPECT_EQ(fdelete(path("moved").c_str()), ENOENT);

    // A name that is not UTF-8 reaches the platform as it is, never as a neighbour whose
    // name holds U+FFFD in its place.
    writeFile(path("z\xFF"), "raw");
    writeFile(path("z\xEF\xBF\xBD"), "neighbour");
    EXPECT_EQ(fmove(path("z\xFF").c_str(), path("y\xFF").c_str()), 0);
    EXPECT_EQ(readFile(path("y\xFF")), "raw");
    EXPECT_EQ(fdelete(path("y\xFF").c_str()), 0);
    EXPECT_FALSE(exists(path("y\xFF")));
    EXPECT_EQ(readFile(path("z\xEF\xBF\xBD")), "neighbour");
}

TEST_F(FileHelpers, CopyReplacesTheTargetWithTheWholeSource) {
    std::string content(3 * 4096 + 123, '\0');
    std::mt19937 random(3);
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    writeFile(path("source"), content);
    writeFile(path("target"), "old content that is longer than nothing");
    EXPECT_EQ(_wfcopy(wide("source").c_str(), wide("target").c_str()), 0);
    EXPECT_EQ(readFile(path("target")), content);

    writeFile(path("exact"), std::string(4096, 'x'));  // a whole number of blocks
    EXPECT_EQ(_wfcopyOVWR(wide("exact").c_str(), wide("exact-copy").c_str()), 0);
    EXPECT_EQ(readFile(path("exact-copy")), std::string(4096, 'x'));
}

TEST_F(FileHelpers, CopyFailuresAreReported) {
    writeFile(path("source"), "data");
    EXPECT_EQ(_wfcopy(wide("missing").c_str(), wide("target").c_str()), -1);
    EXPECT_FALSE(exists(path("target")));
    EXPECT_EQ(_wfcopy(wide("source").c_str(), wide("no/such/dir/target").c_str()), -2);
    std::filesystem::create_directory(path("dir"));
    writeFile(path("kept"), "kept");
    EXPECT_EQ(_wfcopy(wide("dir").c_str(), wide("kept").c_str()), -1);  // a directory is no file
    EXPECT_EQ(readFile(path("kept")), "kept");

    // Copying a file onto itself would empty it: refused, content kept.
    EXPECT_EQ(_wfcopy(wide("source").c_str(), wide("source").c_str()), -2);
    EXPECT_EQ(readFile(path("source")), "data");
    EXPECT_EQ(_wfcopy(wide("source").c_str(), widen(dir_.path() + "/./source").c_str()), -2);
    EXPECT_EQ(readFile(path("source")), "data");

    // A device that is always full: the lost data is a failure, never a success.
    if (access("/dev/full", W_OK) == 0) {
        writeFile(path("big"), std::string(3 * 4096, 'b'));
        // A block written short stops the checked copy with -3; the overwriting copy goes on and answers the
        // target's error. Data that fails only when the target is closed is that error for both.
        EXPECT_EQ(_wfcopy(wide("big").c_str(), L"/dev/full"), -3);
        EXPECT_EQ(_wfcopyOVWR(wide("big").c_str(), L"/dev/full"), ENOSPC);
        for (auto copy : {&_wfcopy, &_wfcopyOVWR}) {
            EXPECT_EQ(copy(wide("source").c_str(), L"/dev/full"), ENOSPC);
        }
    }
}

TEST_F(FileHelpers, SyncCalls) {
    writeFile(path("file"), "x");
    EXPECT_EQ(FSyncDirectory(dir_.path().c_str()), 0);
    EXPECT_EQ(FSyncPath(path("file").c_str()), 0);
    EXPECT_EQ(FSyncDirectory(path("missing").c_str()), -1);
    EXPECT_EQ(FSyncPath(nullptr), -1);
    EXPECT_EQ(FSyncFno(-1), -1);
    EXPECT_EQ(FSyncFile(nullptr), -1);

    FILE* f = std::fopen(path("file").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("more", f);
    EXPECT_EQ(FSyncFile(f), 0);
    EXPECT_EQ(readFile(path("file")), "xmore");  // the stream's buffer went out too
    EXPECT_EQ(FSyncFno(fileno(f)), 0);
    std::fclose(f);

    // A flush that fails is reported, not taken for success: pipes and character
    // devices cannot be flushed to storage.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(FSyncFno(ends[0]), -1);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(FSyncPath("/dev/null"), -1);
}

TEST_F(FileHelpers, CreateDirCreatesPrefixesAndOptionallyTheWholePath) {
    EXPECT_EQ(_wfcreatedir(wide("a/b/c").c_str(), 0), 0);
    EXPECT_TRUE(isDirectory(path("a/b")));
    EXPECT_FALSE(exists(path("a/b/c")));
    EXPECT_EQ(_wfcreatedir(wide("a/b/c").c_str(), 1), 0);
    EXPECT_TRUE(isDirectory(path("a/b/c")));
    EXPECT_EQ(_wfcreatedir(wide("a/b/c").c_str(), 1), 0);  // again: nothing to do

    EXPECT_EQ(_wfcreatedir((widen(dir_.path()) + L"\\x\\y\\").c_str(), 1), 0);
    EXPECT_TRUE(isDirectory(path("x/y")));

    // A file in the way is a failure, reported with its error number.
    writeFile(path("file"), "");
    EXPECT_EQ(_wfcreatedir(wide("file/sub").c_str(), 1), EEXIST);
    EXPECT_NE(_wfcreatedir(wide("file/sub/deeper").c_str(), 1), 0);
    EXPECT_FALSE(exists(path("file/sub")));
}

TEST_F(FileHelpers, MkdirCreatesTheTreeAndReportsFailures) {
    EXPECT_EQ(_wfmkdir(wide("m/n/o/").c_str()), 0);
    EXPECT_TRUE(isDirectory(path("m/n/o")));
    EXPECT_EQ(_wfmkdir(wide("m\\n\\p").c_str()), 0);
    EXPECT_TRUE(isDirectory(path("m/n/p")));
    EXPECT_EQ(_wfmkdir(wide("m/n/o").c_str()), 0);

    writeFile(path("file"), "");
    EXPECT_EQ(_wfmkdir(wide("file").c_str()), EEXIST);
    EXPECT_NE(_wfmkdir(wide("file/sub").c_str()), 0);
    std::wstring tooLong = widen(dir_.path()) + L"/" + std::wstring(1100, L'd');
    EXPECT_EQ(_wfmkdir(tooLong.c_str()), ENAMETOOLONG);
}

TEST_F(FileHelpers, DeleteDirRemovesTheTreeButNotWhatLinksPointTo) {
    std::filesystem::create_directories(path("tree/sub/deeper"));
    std::filesystem::create_directories(path("outside"));
    writeFile(path("outside/keep"), "kept");
    writeFile(path("tree/f1"), "1");
    writeFile(path("tree/sub/f2"), "2");
    writeFile(path("tree/sub/deeper/f3"), "3");
    std::filesystem::create_directory_symlink(path("outside"), path("tree/link"));

    EXPECT_EQ(_wfdeletedir(wide("tree").c_str()), 0);
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(readFile(path("outside/keep")), "kept");
    EXPECT_EQ(_wfdeletedir(wide("tree").c_str()), 0) << "a directory already gone is no failure";

    // The removal of the directory itself is reported too: "." cannot be removed,
    // although its contents can.
    std::filesystem::create_directories(path("kept/sub"));
    writeFile(path("kept/f"), "f");
    EXPECT_EQ(_wfdeletedir(wide("kept/.").c_str()), EINVAL);
    EXPECT_TRUE(isDirectory(path("kept")));
    EXPECT_TRUE(std::filesystem::is_empty(path("kept")));
}

// An empty directory that cannot be listed is removed all the same; one that still holds a file
// stays, with the listing's failure. Root lists every directory, so the case runs in a fresh
// process of this program that first gives root's rights up.
namespace {

int deleteUnlistableDirectories() {
    namespace fs = std::filesystem;
    std::string scratch = (fs::temp_directory_path() / "calvora-unlistable-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr)
        return 2;
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (::chown(scratch.c_str(), kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 2;
        ::prctl(PR_SET_DUMPABLE, 1);  // the leak check at exit inspects this process
    }
    const fs::path tree = fs::path(scratch) / "tree";
    fs::create_directories(tree / "closed");
    fs::create_directories(tree / "full" / "closed");
    writeFile((tree / "full" / "closed" / "f").string(), "f");
    fs::permissions(tree / "closed", fs::perms::none);
    fs::permissions(tree / "full" / "closed", fs::perms::none);

    const int result = _wfdeletedir(widen(tree.string()).c_str());
    const bool fine = result == EACCES && !fs::exists(tree / "closed") && fs::exists(tree / "full" / "closed");
    std::error_code ignored;
    fs::permissions(tree / "closed", fs::perms::owner_all, ignored);
    fs::permissions(tree / "full" / "closed", fs::perms::owner_all, ignored);
    fs::remove_all(scratch, ignored);
    return fine ? 0 : 1;
}

}  // namespace

TEST(FileHelpersUnprivileged, DeleteDirRemovesAnEmptyDirectoryItCannotList) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(deleteUnlistableDirectories()), testing::ExitedWithCode(0), "");
}

TEST_F(FileHelpers, DeletePathRemovesEmptyParentsUpToTheFirstThatStays) {
    std::filesystem::create_directories(path("x/y"));
    writeFile(path("x/y/f"), "");
    writeFile(path("keep"), "");  // keeps the test directory from being removed
    EXPECT_EQ(_wfdeletepath(wide("x/y/f").c_str(), 0), ENOTEMPTY);
    EXPECT_FALSE(exists(path("x")));
    EXPECT_TRUE(exists(path("keep")));

    std::filesystem::create_directories(path("d/e"));
    EXPECT_EQ(_wfdeletepath((widen(dir_.path()) + L"\\d\\e\\").c_str(), 1), ENOTEMPTY);
    EXPECT_FALSE(exists(path("d")));
    EXPECT_EQ(_wfdeletepath(wide("missing").c_str(), 0), ENOENT);
}

// "/" loses its one trailing separator like any other path and becomes the empty path, which the
// system finds nowhere: nothing is made or removed, the root least of all.
TEST_F(FileHelpers, APathOfOnlyASeparatorNamesNothing) {
    EXPECT_EQ(_wfmkdir(L"/"), ENOENT);
    EXPECT_EQ(_wfcreatedir(L"/", 1), ENOENT);
    EXPECT_EQ(_wfcreatedir(L"\\", 0), 0);  // no prefix, and the whole path is not asked for
    EXPECT_EQ(_wfdeletepath(L"/", 1), ENOENT);
    EXPECT_EQ(_wfdeletepath(L"\\", 0), ENOENT);
    EXPECT_TRUE(isDirectory("/"));
}

TEST_F(FileHelpers, CopyDirCopiesTheTreeAndAnnouncesEachFile) {
    std::filesystem::create_directories(path("from/sub/deeper"));
    std::filesystem::create_directories(path("from/empty"));
    writeFile(path("from/b"), "bee");
    writeFile(path("from/a"), "ay");
    writeFile(path("from/sub/deeper/c"), "sea");
    writeFile(path("from/z\xFF"), "not UTF-8");  // copied as it is, announced with U+FFFD

    struct Announced {
        std::vector<std::wstring> paths;
        unsigned long arg = 0;
    };
    static Announced announced;
    announced = Announced{};
    auto progress = [](const wchar_t* file, unsigned long arg) {
        announced.paths.emplace_back(file);
        announced.arg = arg;
    };
    std::filesystem::create_directories(path("to/nested"));
    EXPECT_EQ(_wfcopydir2(wide("from").c_str(), wide("to/nested").c_str(), progress, 42), 0);
    EXPECT_EQ(readFile(path("to/nested/a")), "ay");
    EXPECT_EQ(readFile(path("to/nested/b")), "bee");
    EXPECT_EQ(readFile(path("to/nested/sub/deeper/c")), "sea");
    EXPECT_TRUE(isDirectory(path("to/nested/empty")));
    EXPECT_EQ(readFile(path("to/nested/z\xFF")), "not UTF-8");
    const std::vector<std::wstring> expected = {wide("from/a"), wide("from/b"), wide("from/sub/deeper/c"),
                                                wide("from/z") + L"\uFFFD"};
    EXPECT_EQ(announced.paths, expected);
    EXPECT_EQ(announced.arg, 42u);

    std::filesystem::create_directories(path("plain"));
    EXPECT_EQ(_wfcopydir(wide("from").c_str(), wide("plain").c_str()), 0);
    EXPECT_EQ(readFile(path("plain/sub/deeper/c")), "sea");
}

// The target folder itself is never made: a file entry goes to `to` + "/" + its name as it
// is, while a folder entry makes its whole target path (and with it `to`).
TEST_F(FileHelpers, CopyDirMakesNoTargetFolderOfItsOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> files;    // below the source folder; a trailing '/' makes a folder
        int result;
        std::vector<std::string> copied;   // below the target folder
        std::vector<std::string> missing;  // below the test folder
    };
    const Case cases[] = {
        {"empty source", {}, 0, {}, {"to"}},
        {"files only", {"a", "b"}, -2, {}, {"to"}},
        {"a folder first", {"d/", "d/x", "z"}, 0, {"d/x", "z"}, {}},
        {"a file before the first folder", {"a", "d/", "z"}, -2, {"z"}, {"to/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("from"));
        std::filesystem::remove_all(path("to"));
        std::filesystem::create_directories(path("from"));
        for (const std::string& file : c.files) {
            if (file.back() == '/') {
                std::filesystem::create_directories(path("from/" + file));
            } else {
                writeFile(path("from/" + file), file);
            }
        }
        EXPECT_EQ(_wfcopydir(wide("from").c_str(), wide("to").c_str()), c.result);
        for (const std::string& file : c.copied) {
            EXPECT_EQ(readFile(path("to/" + file)), file);
        }
        for (const std::string& gone : c.missing) {
            EXPECT_FALSE(exists(path(gone))) << gone;
        }
    }
}

TEST_F(FileHelpers, CopyDirFailuresAreReported) {
    std::filesystem::create_directories(path("from/sub"));
    writeFile(path("from/sub/f"), "f");
    writeFile(path("file"), "");
    EXPECT_EQ(_wfcopydir(wide("missing").c_str(), wide("to").c_str()), ENOENT);
    EXPECT_EQ(_wfcopydir(wide("file").c_str(), wide("to").c_str()), ENOTDIR);
    EXPECT_FALSE(exists(path("to")));

    // Into itself: refused before anything is created.
    EXPECT_EQ(_wfcopydir(wide("from").c_str(), wide("from/sub/copy").c_str()), EINVAL);
    EXPECT_FALSE(exists(path("from/sub/copy")));
    EXPECT_EQ(_wfcopydir(wide("from").c_str(), wide("from").c_str()), EINVAL);

    // A file where the copy needs a directory.
    std::filesystem::create_directories(path("to"));
    writeFile(path("to/sub"), "in the way");
    EXPECT_NE(_wfcopydir(wide("from").c_str(), wide("to").c_str()), 0);

    // A failed entry is reported and the entries after it are copied all the same.
    std::filesystem::create_directories(path("tree/d"));
    writeFile(path("tree/a"), "ay");
    writeFile(path("tree/b"), "bee");
    writeFile(path("tree/c"), "sea");
    writeFile(path("tree/d/e"), "ee");
    std::filesystem::create_directories(path("copy/b"));  // a directory where the copy of b goes
    EXPECT_EQ(_wfcopydir(wide("tree").c_str(), wide("copy").c_str()), -2);
    EXPECT_EQ(readFile(path("copy/a")), "ay");
    EXPECT_EQ(readFile(path("copy/c")), "sea");
    EXPECT_EQ(readFile(path("copy/d/e")), "ee");
}
