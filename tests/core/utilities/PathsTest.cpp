/*
 * Checks the string-level path helpers with literal inputs and expected results, mostly laid out
 * as tables. PathFormat decides which characters count as separators: slash accepts '/' alone,
 * while backslash accepts both '\' and '/'. Nothing is created on disk and no state is shared
 * apart from three constants, so the tests can run in any order. The tables trace each row by its
 * input, which names the failing case in the output. The last test passes values outside the
 * enumeration and expects one exception type and text, while some earlier tests show which empty
 * inputs return before the format is checked.
 */
#include "core/utilities/Paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace paths_test {
using namespace quarn::filesystem;

namespace {

auto const slash = PathFormat::slash;
auto const backslash = PathFormat::backslash;
// Equal to neither named format, to reach the refusal branch of the helpers. Line-up with the -1
// cast in the last test shows that values on both sides of zero are refused.
auto const invalid = static_cast<PathFormat>(2);

}  // namespace

TEST(PathJoin, JoinsAtOneSeparatorBetweenBaseAndName) {
    struct Case { PathFormat format; char const* base; char const* name; char const* expected; };
    // With a separator on both sides, the one in the name survives: "C:\data/" plus "\img.jpg"
    // gives a single '\'. With one only in the base it is kept as written, so '/' is not changed
    // to the format's own character. Under slash a '\' is an ordinary character, hence "a\/b".
    Case const cases[] = {
        {backslash, "C:\\data", "img.jpg", "C:\\data\\img.jpg"},
        {backslash, "C:\\data/", "\\img.jpg", "C:\\data\\img.jpg"},
        {backslash, "C:\\data/", "img.jpg", "C:\\data/img.jpg"},
        {slash, "a/", "/b", "a/b"},
        {slash, "a//", "/b", "a//b"},  // only the separators at the seam are merged
        {slash, "a", "/b", "a/b"},
        {slash, "a/", "b", "a/b"},
        {slash, "a", "b", "a/b"},
        {slash, "a\\", "b", "a\\/b"},
        {slash, "", "b", "b"},
        {slash, "a", "", "a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.name);
        EXPECT_EQ(join(c.format, c.base, c.name), c.expected);
    }
    EXPECT_EQ(join("a", "b"), "a/b");
    // An empty side answers before the format is looked at.
    EXPECT_EQ(join(invalid, "", "b"), "b");
    EXPECT_EQ(join(invalid, "a", ""), "a");
}

TEST(PathTrailingSeparator, EnforcedAndRemovedOneCharacterAtATime) {
    // An empty string becomes a lone separator, so a relative empty path turns into the root.
    EXPECT_EQ(enforceEndingSlash(std::string()), "/");
    EXPECT_EQ(enforceEndingSlash(std::string("a")), "a/");
    EXPECT_EQ(enforceEndingSlash(std::string("a/")), "a/");
    EXPECT_EQ(enforceEndingSlash(std::string("a\\")), "a\\/");
    EXPECT_EQ(enforceEndingSlash(std::string(), backslash), "\\");
    EXPECT_EQ(enforceEndingSlash(std::string("C:\\x\\"), backslash), "C:\\x\\");
    // Under backslash a final '/' already counts as an ending, so no second separator is added.
    EXPECT_EQ(enforceEndingSlash(std::string("C:\\x/"), backslash), "C:\\x/");
    EXPECT_EQ(enforceEndingSlash(std::string("C:\\x"), backslash), "C:\\x\\");
    std::string const lvalue = "x";
    EXPECT_EQ(enforceEndingSlash(lvalue, backslash), "x\\");

    EXPECT_EQ(removeTrailingSlash("/"), "");
    // Not a normalisation: "a//" needs two calls to become "a".
    EXPECT_EQ(removeTrailingSlash("a//"), "a/");
    EXPECT_EQ(removeTrailingSlash("a"), "a");
    EXPECT_EQ(removeTrailingSlash("a\\"), "a\\");
    EXPECT_EQ(removeTrailingSlash("a\\", backslash), "a");
    // With nothing to remove, the format is not checked. enforceEndingSlash differs: it must
    // append something to an empty string, so there an unknown format throws.
    EXPECT_EQ(removeTrailingSlash("", invalid), "");
}

TEST(PathSeparators, DependOnTheFormat) {
    EXPECT_EQ(getValidPathSeparators<char>(slash), "/");
    // The format's own separator comes first in the string, followed by the alternative one.
    EXPECT_EQ(getValidPathSeparators<char>(backslash), "\\/");
    EXPECT_TRUE(isPathSeparator('/', slash));
    EXPECT_FALSE(isPathSeparator('\\', slash));
    EXPECT_TRUE(isPathSeparator('\\', backslash));
    EXPECT_TRUE(isPathSeparator('/', backslash));
    // A lookup that included the terminator of the separator string would match '\0' by mistake.
    EXPECT_FALSE(isPathSeparator('\0', backslash));
    EXPECT_EQ(getValidPathSeparators<wchar_t>(backslash), L"\\/");
    EXPECT_EQ(getValidPathSeparators<wchar_t>(slash), L"/");
    EXPECT_TRUE(isPathSeparator(L'\\', backslash));
    EXPECT_FALSE(isPathSeparator(L'\\', slash));
    // A wide character whose low byte is a slash is not a slash.
    EXPECT_FALSE(isPathSeparator(static_cast<wchar_t>(0x012f), slash));
    EXPECT_EQ(toUnixSeparators("a\\b/c\\", backslash), "a/b/c/");
    // Under slash a '\' may be part of a file name, so converting it would change which file is
    // meant.
    EXPECT_EQ(toUnixSeparators("a\\b/c", slash), "a\\b/c");
    EXPECT_EQ(toUnixSeparators("a\\b"), "a\\b");
    EXPECT_EQ(toUnixSeparators("", invalid), "");
}

TEST(PathSplit, CutsAtTheLastSlash) {
    struct Case { char const* path; char const* directory; char const* name; };
    // The root keeps its slash as the directory, but "/a" gives an empty one, just like "a".
    // Joining the two parts again therefore does not bring back the leading slash of "/a".
    Case const cases[] = {{"", "", ""},       {"/", "/", ""},       {"/a", "", "a"},   {"a", "", "a"},
                          {"a/b/c", "a/b", "c"}, {"a/b/", "a/b", ""}, {"a\\b", "", "a\\b"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const [directory, name] = splitPath(c.path);
        EXPECT_EQ(directory, c.directory);
        EXPECT_EQ(name, c.name);
    }
}

TEST(PathSplit, WholePathKeepsEmptyComponents) {
    using V = std::vector<std::string>;
    // A path with n separators yields n + 1 components: two in "a//b" give three. By the same rule
    // an empty path yields one empty component, not an empty list.
    EXPECT_EQ(splitWholePath("a//b"), (V{"a", "", "b"}));
    EXPECT_EQ(splitWholePath("/a"), (V{"", "a"}));
    EXPECT_EQ(splitWholePath("a/"), (V{"a", ""}));
    EXPECT_EQ(splitWholePath(""), (V{""}));
    EXPECT_EQ(splitWholePath("a\\b/c", backslash), (V{"a", "b", "c"}));
    EXPECT_EQ(splitWholePath("a\\b/c", slash), (V{"a\\b", "c"}));
}

TEST(PathExtension, StartsAtTheLastDotOfTheFileName) {
    struct Case { char const* path; char const* extension; char const* stem; };
    // Without a dot in the file name, both functions return the whole path, so an empty extension
    // is not the sign of a missing one. A dot in a directory, as in "a.b/c", does not count.
    Case const cases[] = {
        {"x.tar.gz", ".gz", "x.tar"}, {"dir/img.JPG", ".JPG", "dir/img"}, {".profile", ".profile", ""},
        {"README", "README", "README"}, {"a.b/c", "a.b/c", "a.b/c"},     {"a.b/", "a.b/", "a.b/"},
        {"name.", ".", "name"},         {"", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getFileExtension(c.path), c.extension);
        EXPECT_EQ(removeFileExtension(c.path), c.stem);
    }
}

TEST(PathExtension, MatchesUpperCaseListsOnly) {
    char const* upper[] = {".JPG", ".PNG"};
    // Case is folded on the path's side only, so a lower-case entry cannot match even an identical
    // extension.
    char const* lower[] = {".jpg"};
    char const* movies[] = {".SEQ", ".CSQ"};
    EXPECT_TRUE(hasExtension("IMG_1.jpg", upper));
    EXPECT_TRUE(hasExtension("dir.x/IMG_1.Png", upper));
    EXPECT_FALSE(hasExtension("IMG_1.jpg", lower));
    EXPECT_FALSE(hasExtension("IMG_1.jpeg", upper));
    EXPECT_FALSE(hasExtension("archive.jpg.zip", upper));
    EXPECT_FALSE(hasExtension("IMG_1.jpg", movies));
    // The list entries carry their dot, so a bare "JPG", which getFileExtension returns whole,
    // matches none of them.
    EXPECT_FALSE(hasExtension("JPG", upper));
    EXPECT_FALSE(hasExtension("a.jpg", quarn::span<char const*>()));
}

TEST(PathGuard, ReportsPathsThatLeaveTheirBase) {
    struct Case { char const* path; PathFormat format; bool leaves; };
    // Follow the depth from left to right: a name adds one, ".." takes one away, "." and empty
    // components change nothing. "a/../../b/c" goes 1, 0, -1, 0, 1 and leaves, although it ends
    // below the base; dipping under zero once is enough.
    Case const cases[] = {
        {"../x", slash, true},         {"x/../..", slash, true},       {"x/..", slash, false},
        {"x//..//", slash, false},     {"./..", slash, true},          {"x/./../..", slash, true},
        {"./././..", slash, true},     {".", slash, false},            {"a/b/../../c", slash, false},
        {"a/../../b/c", slash, true},  {"..\\x", backslash, true},     {"x\\..\\..", backslash, true},
        {"..\\x", slash, false},       {"x\\.\\..\\..", backslash, true}, {"", slash, false},
        {"...", slash, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isAccessingParentDirectory(c.path, c.format), c.leaves);
    }
}

TEST(PathFormatGuess, ReadsTheBeginningOfThePath) {
    struct Case { char const* path; PathFormat fallback; PathFormat expected; };
    // A drive needs a letter, a colon and a separator, so "C:", "C:x" and "1:\x" get the fallback.
    // Separators further inside, as in "x/y", are not evidence either.
    Case const cases[] = {
        {"C:/x", slash, backslash}, {"c:\\x", slash, backslash}, {"C:", slash, slash},
        {"1:\\x", slash, slash},     {"/x", backslash, slash},    {"\\\\server", slash, backslash},
        {"", backslash, backslash},  {"x/y", backslash, backslash}, {"C:x", slash, slash},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(guessPathFormatFrom(c.path, c.fallback), c.expected);
    }
}

TEST(PathFormatValidation, UnknownFormatsAreRefused) {
    // A call that returns normally reaches ADD_FAILURE. Another exception type is not caught here
    // and leaves the test, which GoogleTest reports as a failure.
    auto expectInvalid = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "Invalid path format");
        }
    };
    expectInvalid([] { join(invalid, "a", "b"); });
    expectInvalid([] { enforceEndingSlash(std::string("a"), invalid); });
    expectInvalid([] { enforceEndingSlash(std::string(), invalid); });
    expectInvalid([] { removeTrailingSlash("a", invalid); });
    expectInvalid([] { toUnixSeparators("a", invalid); });
    expectInvalid([] { splitWholePath("a", invalid); });
    expectInvalid([] { isAccessingParentDirectory("a", invalid); });
    expectInvalid([] { isPathSeparator('a', invalid); });
    expectInvalid([] { getValidPathSeparators<char>(invalid); });
    expectInvalid([] { getValidPathSeparators<wchar_t>(invalid); });
    expectInvalid([] { isPathSeparator(L'/', invalid); });
    expectInvalid([] { removeTrailingSlash("a", static_cast<PathFormat>(-1)); });
}

}  // namespace paths_test
