/*
 * Answers path lookups over a fixed set of folder and file records by linear search with exact
 * string comparison. Folder lookups use one table that pairs a path with its entries, so listing a
 * folder and asking whether it has a listing cannot disagree. File lookups search a separate array
 * and compare the path stored in the record, whichever folder lists the file. The spans and
 * pointers handed out refer to static data, so callers neither free them nor need to copy them.
 */
#include "core/live/emulated/EmulatedFileTree.h"

#include <string_view>

namespace quarn::live::emulator {

namespace {

// Factors that turn an age into seconds, the unit of ageSeconds: 3 * hours + 15 * minutes is
// 11700.
constexpr std::int64_t hours = 3600;
constexpr std::int64_t minutes = 60;

constexpr Dir dir_images{"images", "/fs/user_space/images", 14 * hours};
constexpr Dir dir_example{"example", "/fs/user_space/images/example", 13 * hours};
constexpr Dir dir_dcim{"DCIM", "/fs/user_space/images/DCIM", 12 * hours};
constexpr Dir dir_workfolder1{"workfolder1", "/fs/user_space/images/DCIM/workfolder1", 1 * hours};
constexpr Dir dir_workfolder2{"workfolder2", "/fs/user_space/images/DCIM/workfolder2", 5 * hours};

constexpr File file_license{"license.txt", "license_CONTENT", 2099, "/fs/user_space/license.txt", 8 * hours};
constexpr File file_readme{"readme.md", "readme_CONTENT", 30001, "/fs/user_space/readme.md", 6 * hours};
constexpr File file_IrBoxPattern{"IR_Box_pattern.jpg", "IR_Box_pattern_CONTENT", 100000,
                                 "/fs/user_space/images/example/IR_Box_pattern.jpg", 12 * hours};
constexpr File file_VREX0332071{"VREX0332071.jpg", "VREX0332071_CONTENT", 442000,
                                "/fs/user_space/images/workfolder1/VREX0332071.jpg", 3 * hours + 15 * minutes};
constexpr File file_VREX0332072{"VREX0332072.jpg", "VREX0332072_CONTENT", 732000,
                                "/fs/user_space/images/workfolder1/VREX0332072.jpg", 2 * hours + 11 * minutes};
constexpr File file_VREX0332073{"VREX0332073.jpg", "VREX0332073_CONTENT", 998000,
                                "/fs/user_space/images/workfolder1/VREX0332073.jpg", 1 * hours + 24 * minutes};
constexpr File file_VREX20200605{"VREX20200605_113425.jpg", "VREX20200605_113425_CONTENT", 502000,
                                 "/fs/user_space/images/workfolder2/VREX20200605_113425.jpg", 2 * hours + 32 * minutes};
constexpr File file_temp{"temp.dat", "temp_CONTENT", 22000, "/fs/user_space/images/workfolder2/temp.dat",
                         24 * minutes};

// In the order getFile compares them.
constexpr File const* allFiles[] = {&file_license,     &file_readme,      &file_IrBoxPattern, &file_VREX0332071,
                                    &file_VREX0332072, &file_VREX0332073, &file_VREX20200605, &file_temp};

// An entry sets exactly one of its two pointers. The importer tests dir and dereferences file when
// dir is null, so an entry must not leave both null.
constexpr Entry userSpaceEntries[] = {{&dir_images, nullptr}, {nullptr, &file_license}, {nullptr, &file_readme}};
constexpr Entry imagesEntries[] = {{&dir_example, nullptr}, {&dir_dcim, nullptr}};
constexpr Entry dcimEntries[] = {{&dir_workfolder1, nullptr}, {&dir_workfolder2, nullptr}};
constexpr Entry workfolder1Entries[] = {
    {nullptr, &file_VREX0332071}, {nullptr, &file_VREX0332072}, {nullptr, &file_VREX0332073}};
constexpr Entry workfolder2Entries[] = {{nullptr, &file_VREX20200605}, {nullptr, &file_temp}};
constexpr Entry exampleEntries[] = {{nullptr, &file_IrBoxPattern}};

// Both members only refer to their data, so a row must be built from string literals and static
// arrays.
struct Listing {
    std::string_view path;
    span<Entry const> entries;
};

// A folder named in another folder's entries needs its own row here: the importer's recursive
// listing throws for a path without one, which fails the whole listing and not just that branch.
Listing const listings[] = {
    {"/fs/user_space", span<Entry const>(userSpaceEntries)},
    {"/fs/user_space/images", span<Entry const>(imagesEntries)},
    {"/fs/user_space/images/DCIM", span<Entry const>(dcimEntries)},
    {"/fs/user_space/images/DCIM/workfolder1", span<Entry const>(workfolder1Entries)},
    {"/fs/user_space/images/DCIM/workfolder2", span<Entry const>(workfolder2Entries)},
    {"/fs/user_space/images/example", span<Entry const>(exampleEntries)},
};

// The stored paths have no trailing slash and none is stripped here: "/fs/user_space/images/"
// finds nothing.
Listing const* findListing(std::string const& path) {
    for (auto const& listing : listings) {
        if (listing.path == path) {
            return &listing;
        }
    }
    return nullptr;
}

}  // namespace

span<Entry const> listingOf(std::string const& path) {
    auto const* listing = findListing(path);
    // The empty span does not say why it is empty; hasListing tells an unknown path from a folder
    // without entries.
    return listing == nullptr ? span<Entry const>() : listing->entries;
}

bool hasListing(std::string const& path) { return findListing(path) != nullptr; }

File const* getFile(std::string const& path) {
    for (auto const* file : allFiles) {
        if (path == file->path) {
            return file;
        }
    }
    return nullptr;
}

}  // namespace quarn::live::emulator
