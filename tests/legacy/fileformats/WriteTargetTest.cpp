// The overwrite rules of the writers: a replace or an append never costs the file it was to
// replace or extend, and an existing file is touched only by the rule that names it.

#include "legacy/fileformats/CWriteTarget.h"

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

using VREX::CImageBuffer;

// Returns names without their folder, as a set, so a test can compare the whole content of the
// scratch folder at once and notice a leftover temporary file whatever it is called.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A buffer with one raw infrared record of the given size and a small record.
void fillImage(CImageBuffer& buffer, unsigned width, unsigned height, unsigned seed) {
    // The pixel record takes 2 bytes per pixel, so the size passed in decides how much a write
    // produces: 8 x 8 gives 128 bytes of pixels, 160 x 120 gives 38400.
    const std::vector<unsigned char> ir = fftest::pixelRecord(width, height, 2, fftest::infraredPixels(width, height, seed));
    ASSERT_EQ(buffer.AddPart(FFF_TAG_PIXELS, 2, ir.data(), static_cast<unsigned>(ir.size()), 101,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    const unsigned char text[] = {'n', 'o', 't', 'e'};
    ASSERT_EQ(buffer.AddPart(FFF_TAG_TEXT_COMMENT, 1, text, sizeof(text), 100, VREX::CResourceValue::COPY_TYPE_COPY,
                             nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
}

// Runs `write` in a child process whose files may not grow past `limit` bytes and returns its
// status (the child's exit code carries whether it matched `expected`).
template <typename Write>
bool childFailsWith(rlim_t limit, unsigned expected, Write write) {
    // The size limit cannot be raised again by an ordinary process once the hard limit is lowered,
    // so it is set in a child and the test process keeps its own. The child works on the same
    // folder, and the parent can inspect what it left.
    const pid_t child = ::fork();
    if (child == 0) {
        // The default action of this signal would kill the child before the writer could clean up
        // and return its status.
        std::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails with EFBIG instead
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::_exit(write() == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as a failure too, since WIFEXITED is then false. The
    // comparison is made in the child because an exit code carries only 8 bits, too few for a full
    // status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// gtest builds a new fixture for each test, so each starts with an empty scratch folder. target is
// built from scratch and must stay declared after it.
class WriteTarget : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory scratch;
    const std::string target = scratch / "image.fff";
    // Filler rather than an image, so a test can tell untouched old content from anything a writer
    // put there.
    const std::vector<unsigned char> original = std::vector<unsigned char>(5000, 0x5A);
};

// The refusal must come before anything is written: the old bytes stay and no other file appears.
// The same mode then succeeds on an unused path, so it is the existing file that was refused.
TEST_F(WriteTarget, NeverModeRefusesAnExistingFileAndChangesNothing) {
    fftest::writeBytes(target, original);
    CImageBuffer buffer(0);
    fillImage(buffer, 8, 8, 1);
    EXPECT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_NEVER), ERR_DUPLICATE_FILENAME);
    EXPECT_EQ(fftest::readBytes(target), original);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"image.fff"});

    const std::string fresh = scratch / "fresh.fff";
    EXPECT_EQ(buffer.WriteFile(fresh.c_str(), VREX::OVERWRITE_NEVER), ERR_OK);
    EXPECT_TRUE(fftest::checkWithGenerator(fresh).errors.empty());
}

// A replaced file is a new one, so its permissions would be those of a fresh file unless the
// writer carried the old ones over.
TEST_F(WriteTarget, ReplaceWritesANewFileAndKeepsThePermissionBits) {
    fftest::writeBytes(target, original);
    // Set with chmod because the mode of a newly created file depends on the umask, which differs
    // between machines.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string bystander = target + "_tmp";  // a file of the name an old backup scheme used
    fftest::writeBytes(bystander, {1, 2, 3});
    CImageBuffer buffer(0);
    fillImage(buffer, 8, 8, 2);
    ASSERT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    const fftest::CheckResult checked = fftest::checkWithGenerator(target);
    EXPECT_TRUE(checked.errors.empty());
    ASSERT_EQ(checked.images.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission, set-id
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(fftest::readBytes(bystander), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"image.fff", "image.fff_tmp"}));
    // The buffer must remember the path it was asked to write, not the temporary name used on the
    // way.
    EXPECT_EQ(buffer.GetPath().AsChar(), target);
}

TEST_F(WriteTarget, ReplaceOfAMissingFileCreatesIt) {
    CImageBuffer buffer(0);
    fillImage(buffer, 4, 4, 3);
    EXPECT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    EXPECT_TRUE(fftest::checkWithGenerator(target).errors.empty());
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"image.fff"});
}

// Update refuses a missing file without creating it. On an existing one the new image must also
// end the file, or bytes of a longer predecessor would remain behind it.
TEST_F(WriteTarget, UpdateNeedsTheFileAndLeavesNoOldTail) {
    CImageBuffer buffer(0);
    fillImage(buffer, 4, 4, 4);
    EXPECT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_UPDATE), ERR_CANT_OPEN_FILE_FOR_WRITING);
    EXPECT_TRUE(namesIn(scratch.path()).empty());

    fftest::writeBytes(target, std::vector<unsigned char>(100000, 0x77));  // longer than the image
    ASSERT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_UPDATE), ERR_OK);
    const fftest::CheckResult checked = fftest::checkWithGenerator(target);
    EXPECT_TRUE(checked.errors.empty());
    ASSERT_EQ(checked.images.size(), 1u);
    // Compares the file's size with the length the image itself records: from 100000 old bytes,
    // none may be left after it.
    EXPECT_EQ(fftest::readBytes(target).size(), checked.images[0].imageLength);
}

// The 16384-byte limit lets the write begin and then stops it within the 38400 bytes of pixels.
// The target must still hold its old bytes and the unfinished file must be gone, while the
// unrelated "_tmp" file stays.
TEST_F(WriteTarget, ReplaceThatFailsMidwayLeavesTheOriginalAndNoStrayFile) {
    fftest::writeBytes(target, original);
    fftest::writeBytes(target + "_tmp", {9});
    CImageBuffer buffer(0);
    fillImage(buffer, 160, 120, 5);  // about 38 kB: passes the limit below
    EXPECT_TRUE(childFailsWith(16384, ERR_CANT_WRITE_FILE,
                               [&] { return buffer.WriteFile(target.c_str(), VREX::OVERWRITE_REPLACE); }));
    EXPECT_EQ(fftest::readBytes(target), original);
    EXPECT_EQ(fftest::readBytes(target + "_tmp"), std::vector<unsigned char>{9});
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"image.fff", "image.fff_tmp"}));
}

// Here the failure comes from encoding the pixels and not from the disk, so no child process is
// needed.
TEST_F(WriteTarget, ReplaceThatACodecFailsLeavesTheOriginal) {
    fftest::writeBytes(target, original);
    CImageBuffer buffer(0);
    buffer.AllowRadiometricFormats(true);
    ASSERT_EQ(buffer.SetFileMode(VREX::FILEFORMAT_FFF_PNG), ERR_OK);
    // The header promises 8 x 8 pixels, the record holds fewer: no codec can take it.
    std::vector<unsigned char> bad = fftest::pixelRecord(8, 8, 2, std::vector<unsigned char>(100, 1));
    ASSERT_EQ(buffer.AddPart(FFF_TAG_PIXELS, 2, bad.data(), static_cast<unsigned>(bad.size()), 101,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    EXPECT_EQ(buffer.WriteFile(target.c_str(), VREX::OVERWRITE_REPLACE), ERR_CANT_COMPRESS);
    EXPECT_EQ(fftest::readBytes(target), original);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"image.fff"});
}

// An append works on the target itself, so undoing it means cutting the file back to its former
// length. Removing the file would lose the images already in it.
TEST_F(WriteTarget, AppendThatFailsMidwayCutsTheFileBackWithoutDeletingIt) {
    CImageBuffer first(0);
    fillImage(first, 8, 8, 6);
    // The target does not exist yet: append creates it here, unlike update.
    ASSERT_EQ(first.WriteFile(target.c_str(), VREX::OVERWRITE_APPEND), ERR_OK);
    const std::vector<unsigned char> before = fftest::readBytes(target);
    CImageBuffer second(0);
    fillImage(second, 160, 120, 7);
    // The limit covers the existing bytes plus 4096, so the append starts writing and fails well
    // before the second image is complete.
    EXPECT_TRUE(childFailsWith(before.size() + 4096, ERR_CANT_WRITE_FILE,
                               [&] { return second.WriteFile(target.c_str(), VREX::OVERWRITE_APPEND); }));
    EXPECT_EQ(fftest::readBytes(target), before);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"image.fff"});
}

// Replace writes under a pending name that the caller must keep until the end, so it needs
// somewhere to store it. Never opens the target directly and gives back an empty name.
TEST_F(WriteTarget, PendingNameIsGivenOnlyToModesThatNeedOne) {
    FILE* file = nullptr;
    // Starts non-empty so that the check below proves the call clears it, rather than leaving it
    // alone.
    CText pending = "stale";
    EXPECT_EQ(VREX::CFileFormat::WOpenCheckHandle(target.c_str(), nullptr, VREX::OVERWRITE_REPLACE, &file), ERR_BAD_POINTER);
    ASSERT_EQ(VREX::CFileFormat::WOpenCheckHandle(target.c_str(), &pending, VREX::OVERWRITE_NEVER, &file), ERR_OK);
    EXPECT_TRUE(pending.IsEmpty());
    std::fclose(file);
    ASSERT_EQ(VREX::CFileFormat::WOpenCheckFile(target.c_str(), &pending, VREX::OVERWRITE_REPLACE, &file), ERR_OK);
    EXPECT_FALSE(pending.IsEmpty());
    EXPECT_NE(std::string(pending.AsChar()), target);
    // Gives up the replace by passing both the open file and its name. Only the file made by the
    // earlier never-mode open may remain.
    VREX::CFileFormat::DiscardPending(file, pending);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"image.fff"});
}

}  // namespace
