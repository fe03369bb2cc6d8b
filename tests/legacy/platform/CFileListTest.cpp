/*
 * Exercises a linked list of file names through its public calls and compares the outcome as pairs
 * of name and extra text, read by walking the nodes from the head. Names arrive one at a time, as
 * a node handed over by the caller, as wide text, or in bulk from a directory pattern. Each test
 * builds its own lists, so no state passes between tests.
 */
#include "legacy/platform/CFileList.h"

#include <clocale>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/legacy/platform/OsTestSupport.h"

namespace {

using VREX::CFileList;
using Entry = std::pair<std::string, std::string>;

// The pairs hold copies, so a result stays usable after the list changes; building them relies on
// both fields being terminated.
std::vector<Entry> entries(const CFileList& list) {
    std::vector<Entry> result;
    for (const CFileList::Filename* node = list.Head(); node != nullptr; node = node->next) {
        result.emplace_back(node->name, node->extra);
    }
    return result;
}

}  // namespace

TEST(CFileList, SortedAddsGoBeforeEqualNames) {
    CFileList list;
    list.Add("b", true, "1");
    list.Add("a", true, "2");
    list.Add("c", true, "3");
    list.Add("a", true, "4");
    EXPECT_EQ(entries(list), (std::vector<Entry>{{"a", "4"}, {"a", "2"}, {"b", "1"}, {"c", "3"}}));

    // Unsorted adds append, which leaves "b" before "a"; the sorted "B" then lands at the head of
    // a list that is itself not in order.
    CFileList plain;
    plain.Add("b", false);
    plain.Add("a", false);
    plain.Add("B", true);  // byte order: upper case first
    EXPECT_EQ(entries(plain), (std::vector<Entry>{{"B", ""}, {"b", ""}, {"a", ""}}));
    EXPECT_EQ(plain.DeleteList(), 0);
    EXPECT_EQ(plain.Head(), nullptr);
}

TEST(CFileList, LongTextsAreCutToTheirFields) {
    CFileList list;
    EXPECT_EQ(list.Add(std::string(300, 'n').c_str(), false, std::string(50, 'e').c_str()), 0);
    EXPECT_EQ(list.Add(static_cast<const char*>(nullptr), false), -1);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{std::string(254, 'n'), std::string(39, 'e')}}));

    // A node made by the caller is taken over (and terminated, whatever it held).
    auto* node = new CFileList::Filename;
    // The fill also overwrites the next pointer, so the list has to set that link itself before
    // anyone walks it.
    std::memset(node, 'a', sizeof(*node));  // orders before the n-name
    EXPECT_EQ(list.Add(node, true), 0);
    EXPECT_EQ(list.Head(), node);
    EXPECT_EQ(std::strlen(node->name), 254u);
    EXPECT_EQ(list.Add(static_cast<CFileList::Filename*>(nullptr), true), -1);
}

TEST(CFileList, WideNamesUseTheLocale) {
    CFileList list;
    EXPECT_EQ(list.Add(L"plain", false), 0);
    EXPECT_EQ(list.Add(L"\u00e9t\u00e9", false), -1);  // not representable in the "C" locale
    EXPECT_EQ(entries(list), (std::vector<Entry>{{"plain", ""}}));
}

TEST(CFileList, SortListsFilesOfADirectoryPattern) {
    ostest::TempDir dir;
    for (const char* name : {"a.txt", "B.TXT", "c.log", "\xC3\xA9.txt"}) {
        ostest::writeFile(dir / name, "");
    }
    std::filesystem::create_directory(dir / "d.txt");  // a directory: never listed

    // The pattern ignores case, since "B.TXT" matches *.txt, while the order is by unsigned byte:
    // 0x42, 0x61, 0xC3.
    const std::vector<Entry> expected = {{"B.TXT", ""}, {"a.txt", ""}, {"\xC3\xA9.txt", ""}};
    CFileList narrow;
    EXPECT_EQ(narrow.Sort((dir / "*.txt").c_str()), 0);
    EXPECT_EQ(entries(narrow), expected);

    CFileList wide;
    EXPECT_EQ(wide.Sort(ostest::widen(dir / "*.txt").c_str()), 0);
    EXPECT_EQ(entries(wide), expected);

    CFileList all;
    EXPECT_EQ(all.Sort(dir.path().c_str()), 0);
    // A path without a pattern lists the directory: three text files plus c.log.
    EXPECT_EQ(entries(all).size(), 4u);
    EXPECT_EQ(all.Sort(static_cast<const char*>(nullptr)), -1);
}
