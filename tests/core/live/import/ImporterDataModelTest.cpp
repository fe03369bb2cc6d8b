/*
 * Checks the importer's plain data and error types without a storage or a camera. The first tests
 * cover how locations and references print and compare, and how folder information survives a trip
 * through file information and back. The last one covers the error category, whose codes are
 * compared both with each other and with standard conditions.
 */
#include "core/live/import/FileReference.h"

#include <gtest/gtest.h>

#include <system_error>

#include "core/live/import/ImporterError.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::live::import {
namespace {

TEST(ImporterDataModel, PrintsLocationsAndReferences) {
    EXPECT_EQ(toOstreamString(Location::active), "Location::active");
    EXPECT_EQ(toOstreamString(Location::temp), "Location::temp");
    // A value outside the enumeration still prints, with its number, instead of failing.
    EXPECT_EQ(toOstreamString(static_cast<Location>(7)), "Unknown Location 7");
    EXPECT_EQ(toOstreamString(FolderReference{Location::imageBase, "/DCIM"}), "Folder{ Location::imageBase, \"/DCIM\" }");
    EXPECT_EQ(toOstreamString(FileReference{Location::root, "a/b.jpg"}), "File{ Location::root, \"a/b.jpg\" }");
}

TEST(ImporterDataModel, ReferencesAreEqualOnlyWithLocationAndPath) {
    EXPECT_EQ((FileReference{Location::temp, "/x"}), (FileReference{Location::temp, "/x"}));
    EXPECT_FALSE((FileReference{Location::temp, "/x"}) == (FileReference{Location::root, "/x"}));
    // Paths differ by letter case alone here, and that is enough to make them unequal.
    EXPECT_FALSE((FileReference{Location::temp, "/x"}) == (FileReference{Location::temp, "/X"}));
}

TEST(ImporterDataModel, ConvertsBetweenFileAndFolderInfo) {
    std::tm time{};
    // tm_year counts from 1900, so 119 is 2019.
    time.tm_year = 119;
    time.tm_mday = 5;
    FileInfo const file{{Location::storageRoot, "/a.jpg"}, "a.jpg", time, 12, false};
    // A file that is not a directory has no folder form, so the result is empty.
    EXPECT_FALSE(toFolderInfo(file).has_value());

    FolderInfo const folder{{Location::imageBase, "/100"}, "100", time};
    FileInfo const asFile = toFileInfo(folder);
    EXPECT_EQ(asFile.reference, (FileReference{Location::imageBase, "/100"}));
    // A folder has no size of its own, so the conversion fills in 0 and marks the entry as a
    // directory, which is what lets it convert back.
    EXPECT_EQ(asFile.size, 0);
    EXPECT_TRUE(asFile.isDirectory);
    auto const back = toFolderInfo(asFile);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->reference.location, Location::imageBase);
    EXPECT_EQ(back->reference.path, "/100");
    EXPECT_EQ(back->name, "100");
    EXPECT_EQ(back->time.tm_year, 119);
    EXPECT_EQ(back->time.tm_mday, 5);
}

TEST(ImporterErrorCategory, NamesMessagesAndEquivalences) {
    EXPECT_STREQ(importer_error_category().name(), "importer");
    // Categories are compared by address, so the accessor and the codes must share one object.
    EXPECT_EQ(&importer_error_category(), &make_error_code(errc::internalError).category());
    EXPECT_EQ(make_error_code(errc::invalidImageType).message(), "Invalid or unsupported image type");
    EXPECT_EQ(make_error_code(errc::internalError).message(), "Internal error");
    EXPECT_EQ(std::error_code(9, importer_error_category()).message(), "Unknown importer error");

    // A code compared with std::errc asks its category for equivalence, so the differing
    // categories do not matter here.
    EXPECT_EQ(make_error_code(errc::invalidImageType), std::errc::invalid_argument);
    EXPECT_EQ(std::error_code(1, importer_error_category()), std::errc::invalid_argument);
    EXPECT_EQ(make_error_code(errc::internalError), std::errc::protocol_error);
    EXPECT_NE(make_error_code(errc::internalError), std::error_condition(100, std::generic_category()));
    EXPECT_NE(make_error_code(errc::invalidImageType), std::errc::protocol_error);
    // A value with no standard counterpart matches just the condition of the same value in its own
    // category.
    EXPECT_EQ(std::error_code(9, importer_error_category()), std::error_condition(9, importer_error_category()));
    EXPECT_NE(std::error_code(9, importer_error_category()), std::errc::invalid_argument);
}

}  // namespace
}  // namespace quarn::live::import
