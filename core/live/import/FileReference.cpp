/*
 * Converts listing entries between their file and folder forms, and gives references equality and
 * a printed form; both reference printers go through one template, which prints the location with
 * the Location operator defined further down.
 */
#include "core/live/import/FileReference.h"

#include <ostream>
#include <utility>

namespace quarn::live::import {

namespace {

char const* locationName(Location location) {
    switch (location) {
        case Location::active: return "Location::active";
        case Location::imageBase: return "Location::imageBase";
        case Location::storageRoot: return "Location::storageRoot";
        case Location::root: return "Location::root";
        case Location::temp: return "Location::temp";
    }
    // Reached by a value cast from an integer that matches no enumerator, such as 7; null makes
    // the operator print "Unknown Location 7".
    return nullptr;
}

template <typename Reference>
std::ostream& printReference(std::ostream& out, char const* kind, Reference const& reference) {
    return out << kind << "{ " << reference.location << ", \"" << reference.path << "\" }";
}

}  // namespace

quarn::optional<FolderInfo> toFolderInfo(FileInfo file) {
    if (!file.isDirectory) return {};
    return FolderInfo{FolderReference{file.reference.location, std::move(file.reference.path)},
                      std::move(file.name), file.time};
}

FileInfo toFileInfo(FolderInfo folder) {
    // Positional, so it depends on the field order of FileInfo; the final true lets toFolderInfo
    // turn the result back into the same folder.
    return FileInfo{FileReference{folder.reference.location, std::move(folder.reference.path)},
                    std::move(folder.name), folder.time, 0, true};
}

bool operator==(FileReference const& lhs, FileReference const& rhs) {
    // Paths are not normalised: "" and "/" name the same folder yet compare unequal.
    return lhs.location == rhs.location && lhs.path == rhs.path;
}

std::ostream& operator<<(std::ostream& out, Location location) {
    if (char const* name = locationName(location)) return out << name;
    // Without the cast, this operator would call itself endlessly.
    return out << "Unknown Location " << static_cast<std::int32_t>(location);
}

std::ostream& operator<<(std::ostream& out, FileReference const& file) { return printReference(out, "File", file); }

std::ostream& operator<<(std::ostream& out, FolderReference const& folder) {
    return printReference(out, "Folder", folder);
}

}  // namespace quarn::live::import
