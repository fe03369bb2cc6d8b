#pragma once

// How a camera's files and folders are named and described: a location (one of the
// well-known folders of the camera's storage) with a "/"-separated UTF-8 path inside it,
// and the records of a listing. Plain values, safe to copy between threads.

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

#include "quarn/tools/optional"

namespace quarn::live::import {

// Printed as "Location::<name>", or "Unknown Location <value>" for any other value.
enum class Location : std::int32_t {
    active = 0,       // the folder in which the camera currently stores new images
    imageBase = 1,    // the image folder of the current storage volume, holding the work folders
    storageRoot = 2,  // the root of that volume
    root = 3,         // the root of the camera's file system: paths under it are absolute
    temp = 4,         // the camera's temporary folder
};

// One camera file. An empty path and "/" both name the location's folder itself.
struct FileReference {
    Location location = Location::active;
    std::string path;
};

// One camera folder.
struct FolderReference {
    Location location = Location::active;
    std::string path;
};

// One entry of a file listing; the reference's path ends in the entry's name.
struct FileInfo {
    FileReference reference;
    std::string name;
    std::tm time{};
    long long size = 0;
    bool isDirectory = false;
};

// One entry of a folder listing.
struct FolderInfo {
    FolderReference reference;
    std::string name;
    std::tm time{};
};

// The flags of a listing, used as quarn::EnumFlags<ListFlag>.
enum class ListFlag : std::uint32_t {
    recursive = 1,      // the sub-folders are listed too
    includeHidden = 2,  // entries whose name starts with "." stay in the result
};

// What an import to a local file does when the local file exists already.
enum class CollisionOption : std::int32_t {
    overwrite = 0,  // the file is transferred and replaces the local file
    skip = 1,       // nothing is transferred; the import counts as done
};

// The folder of a directory entry; empty for a file. The size is dropped.
quarn::optional<FolderInfo> toFolderInfo(FileInfo file);
// A folder as a file entry: size 0, isDirectory true.
FileInfo toFileInfo(FolderInfo folder);

// Same location and byte-for-byte the same path.
bool operator==(FileReference const& lhs, FileReference const& rhs);

// File{ Location::active, "a/b.jpg" } and Folder{ Location::imageBase, "/DCIM" }.
std::ostream& operator<<(std::ostream& out, Location location);
std::ostream& operator<<(std::ostream& out, FileReference const& file);
std::ostream& operator<<(std::ostream& out, FolderReference const& folder);

}  // namespace quarn::live::import
