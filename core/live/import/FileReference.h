#pragma once

// The places of a camera's storage, and a file on a camera.

#include <cstdint>
#include <string>

namespace quarn::live::import {

enum class Location : std::int32_t {
    active = 0,       // the folder in which the camera currently stores new images
    imageBase = 1,    // the image folder of the current storage volume
    storageRoot = 2,  // the root of that volume
    root = 3,         // the root of the camera's file system
    temp = 4,         // the camera's temporary folder
};

struct FileReference {
    Location location = Location::active;
    std::string path;
};

}  // namespace quarn::live::import
