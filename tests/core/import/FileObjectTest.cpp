/*
 * These tests check the small functions that sort listed files by kind, take urls apart, escape
 * them and compare error codes. They are plain calls on fixed inputs with no transfer, engine or
 * shared state, so the tests can run in any order. The string overloads hold the rules, and the
 * object overloads are checked for which member they hand on.
 */
#include "core/import/FileObject.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/import/CurlError.h"
#include "core/import/ImportError.h"
#include "tests/core/import/support/EasyInitFailure.h"

namespace quarn::import {
namespace {

// Case does not matter, so "IR_0001.Jpg" counts. Only the text after the last dot decides:
// "a.jpg.tmp" ends in "tmp" and is neither, whatever comes before it.
TEST(FileClassification, ImageAndJpegTestsLookAtTheLastExtensionOnly) {
    struct Case {
        char const* name;
        bool image;
        bool jpeg;
    };
    // Image is the wider class: movies, reports and "x.fff" are images but not JPEGs. The last
    // rows have no known extension; in "dcim.jpg/x" the image extension belongs to a folder in
    // front of the name.
    Case const cases[] = {{"IR_0001.Jpg", true, true},   {"photo.jpeg", true, true}, {"PHOTO.JPEG", true, true},
                          {"movie.m4v", true, false},    {"report.pdf", true, false}, {"x.fff", true, false},
                          {"IR_0001", false, false},     {"archive.tar", false, false},
                          {"a.jpg.tmp", false, false},   {"dcim.jpg/x", false, false}, {"", false, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isImageFile(std::string(c.name)), c.image);
        EXPECT_EQ(isJpegFile(std::string(c.name)), c.jpeg);
    }
}

TEST(FileClassification, ObjectOverloadsLookAtTheirOwnMember) {
    // isImageFile looks at the url, isJpegFile and isHiddenFile at the name, isLocalFile
    // at the url; a folder named like an image is still an image by name.
    FileObject const file{"a.txt", "file:///dcim/photo.JPG", {}, 1, false};
    EXPECT_TRUE(isImageFile(file));
    EXPECT_FALSE(isJpegFile(file));
    EXPECT_TRUE(isLocalFile(file));
    FileObject const folder{".c.jpg", "ftp://camera/c.jpg", {}, 0, true};
    EXPECT_TRUE(isImageFile(folder));
    EXPECT_TRUE(isJpegFile(folder));
    EXPECT_TRUE(isHiddenFile(folder));
    EXPECT_FALSE(isLocalFile(folder));
    EXPECT_TRUE(isLocalFile(FolderObject{"x", "file:///tmp/x/", {}}));
    EXPECT_FALSE(isHiddenFile(FolderObject{"IR_0001.jpg", "", {}}));
}

TEST(FileClassification, HiddenNamesBeginWithADotAndEmptyNamesAreRefused) {
    EXPECT_TRUE(isHiddenFile(std::string(".thumbnails")));
    EXPECT_FALSE(isHiddenFile(std::string("IR_0001.jpg")));
    try {
        // A default FileObject has an empty name. The expected message carries the signature of
        // the string overload, which shows that the object overload passes its name on to it.
        isHiddenFile(FileObject{});
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "[bool quarn::import::isHiddenFile(const std::string &)]: fileName is empty");
    }
}

TEST(FileClassification, LocalUrlsBeginWithThreeSlashesInLowerCase) {
    EXPECT_TRUE(isLocalUrl("file:///tmp/x"));
    EXPECT_FALSE(isLocalUrl("FILE:///tmp/x"));
    // Two slashes would make "x" a host name, so this is not an address on this machine.
    EXPECT_FALSE(isLocalUrl("file://x"));
    EXPECT_FALSE(isLocalUrl(""));
}

TEST(FileObjectConversion, OnlyFoldersBecomeFolderObjects) {
    std::tm time{};
    // tm_year counts from 1900, so 119 is the year 2019.
    time.tm_year = 119;
    EXPECT_FALSE(toFolderObject(FileObject{"a.jpg", "ftp://c/a.jpg", time, 5, false}));
    auto const folder = toFolderObject(FileObject{"DCIM", "ftp://c/DCIM", time, 4096, true});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, "DCIM");
    EXPECT_EQ(folder->url, "ftp://c/DCIM");
    EXPECT_EQ(folder->time.tm_year, 119);

    auto const file = toFileObject(*folder);
    EXPECT_EQ(file.name, "DCIM");
    // A folder object has no size, so the 4096 is lost on the way and comes back as 0, while name,
    // url and time survive.
    EXPECT_EQ(file.size, 0);
    EXPECT_TRUE(file.isFolder);
}

TEST(UrlParts, WithoutBaseUrlAndWithoutBasePart) {
    EXPECT_EQ(withoutBaseUrl("sftp://camera/DCIM/100/a.jpg", "sftp://camera/").value(), "DCIM/100/a.jpg");
    EXPECT_FALSE(withoutBaseUrl("sftp://camera/DCIM/100/a.jpg", "ftp://camera/"));
    // An empty base is a prefix of every url, so nothing is cut off and the result still holds a
    // value.
    EXPECT_EQ(withoutBaseUrl("ftp://c/x", "").value(), "ftp://c/x");

    // Unlike the base url, the part may stand anywhere: "/DCIM/" is found after "/mnt" and only
    // the text behind it is returned.
    EXPECT_EQ(withoutBasePart("sftp://camera/mnt/DCIM/100/a.jpg", "/DCIM/").value(), "100/a.jpg");
    EXPECT_FALSE(withoutBasePart("sftp://camera/mnt/DCIM/100/a.jpg", "/MEDIA/"));
    EXPECT_FALSE(withoutBasePart("ab", "abc"));
    EXPECT_EQ(withoutBasePart("abc", "").value(), "abc");
}

TEST(UrlEscaping, EncodesAllButUnreservedBytesAndDecodesBack) {
    // The 15 is the number of bytes: "\xc3\xa5" counts as two, and each of them gets its own
    // percent code.
    std::string const name = std::string("a b#%/\xc3\xa5-._~Z9\x01", 15);
    std::string const encoded = urlEncode(name).get();
    EXPECT_EQ(encoded, "a%20b%23%25%2F%C3%A5-._~Z9%01");
    EXPECT_EQ(std::string(urlDecode(encoded).get()), name);
    // A decoded zero byte ends the text.
    EXPECT_EQ(std::string(urlDecode("ab%00cd").get()), "ab");
}

TEST(UrlEscaping, NeedsNoEasyHandle) {
    testing::EasyInitFailure const noHandles;
    EXPECT_EQ(std::string(urlEncode("a b/c").get()), "a%20b%2Fc");
    EXPECT_EQ(std::string(urlDecode("a%20b%2Fc").get()), "a b/c");
}

TEST(ErrorCategories, CancellationComparesEqualAcrossCategories) {
    auto const cancelled = make_error_code(errc::cancelled);
    EXPECT_STREQ(cancelled.category().name(), "import");
    EXPECT_EQ(cancelled.message(), "Operation cancelled");
    // A number the category does not know still gets a fixed text, so message() can be called on
    // any code.
    EXPECT_EQ(std::error_code(7, import_error_category()).message(), "Unknown import error");
    EXPECT_EQ(cancelled, std::errc::operation_canceled);
    EXPECT_EQ(cancelled, errc::cancelled);
    EXPECT_NE(cancelled, std::errc::timed_out);

    // Code 42 is curl's abort by a callback. It has to match both the import condition and the
    // standard one, so callers can test for cancellation without knowing which layer reported it.
    auto const aborted = make_curl_error_code(42);
    EXPECT_STREQ(aborted.category().name(), "curl");
    EXPECT_EQ(aborted, errc::cancelled);
    EXPECT_EQ(aborted, std::errc::operation_canceled);
    EXPECT_EQ(make_curl_error_code(28), std::errc::timed_out);
    // Other codes match no condition, not even their own generic numbers.
    EXPECT_NE(make_curl_error_code(22), std::errc::invalid_argument);
    // A timeout has a standard condition of its own, and must not be mistaken for a cancellation
    // by the user.
    EXPECT_NE(make_curl_error_code(28), errc::cancelled);
    EXPECT_FALSE(make_curl_error_code(7).message().empty());
}

}  // namespace
}  // namespace quarn::import
