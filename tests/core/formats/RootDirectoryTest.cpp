// The older image library's folders: a private folder of the process by default, an
// application's folder as given.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/FormatFactory.h"
#include "core/image/SystemInit.h"
#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::formats {
namespace {

TEST(RootDirectory, DefaultIsAPrivateFolderUnderTheTemporaryDirectory) {
    testing::ScratchDirectory const scratch;
    testing::ScopedEnvironment const environment("TMPDIR", scratch.path().c_str());
    FormatFactory::instance();  // the first use sets the system path
    EXPECT_EQ(image::SystemInit::instance().getSystemPath(), "");

    std::vector<std::filesystem::path> entries;
    for (auto const& entry : std::filesystem::directory_iterator(scratch.path())) entries.push_back(entry.path());
    ASSERT_EQ(entries.size(), 1u) << "nothing else is made in the temporary directory";
    std::string const root = entries[0].string() + "/";
    EXPECT_EQ(entries[0].filename().string().rfind("calvora-", 0), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(entries[0].c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    EXPECT_EQ(std::string(getTmpPath()), root + "/tmp");
    EXPECT_EQ(std::string(getSysPath()), root + "/bin");
    EXPECT_EQ(std::string(getIncludePath()), root + "/inc");
    EXPECT_EQ(std::string(getBinaryPath()), root + "/bin");
    EXPECT_EQ(std::string(getFlashTmpPath()), root + "/tmp");
    EXPECT_EQ(std::string(getMapPath()), root + "/system/maps");
    EXPECT_EQ(std::string(getImgPath()), root);
    EXPECT_EQ(std::string(getExtImgPath()), root);

    // An application's folder is used as given (with a separator), and the default comes back
    // to the same private folder.
    FormatFactory::setFormatsGlobalSystemPath("/srv/app");
    EXPECT_EQ(std::string(getMapPath()), "/srv/app//system/maps");
    EXPECT_EQ(std::string(getImgPath()), "/srv/app/");
    FormatFactory::setFormatsGlobalSystemPath("");
    EXPECT_EQ(std::string(getImgPath()), root);
}

}  // namespace
}  // namespace quarn::formats
