#pragma once
// Main tags of the records of an FFF image: each index entry of the file names its record by
// one of these. The system image's parts take the records of their own tag; records of the
// map tags are pixel maps (CMap), stored like pixel records.

#include <cstdint>

enum FFF_TAG_MAIN_T : std::uint32_t {
    FFF_TAG_UNUSED = 0x00,          // an unused index slot; ends the index
    FFF_TAG_PIXELS = 0x01,          // raw infrared pixels: geometric header and 16-bit counts
    FFF_TAG_MAP_2 = 0x02,           // pixel maps of the map type of the same value
    FFF_TAG_MAP_3 = 0x03,
    FFF_TAG_MAP_4 = 0x04,
    FFF_TAG_MAP_5 = 0x05,
    FFF_TAG_MAP_6 = 0x06,
    FFF_TAG_MAP_7 = 0x07,
    FFF_TAG_MAP_11 = 0x0B,
    FFF_TAG_MAP_12 = 0x0C,
    FFF_TAG_MAP_13 = 0x0D,
    FFF_TAG_VISUAL_PIXELS = 0x0E,   // visual pixels: geometric header and 3-byte YCbCr pixels
    FFF_TAG_MAP_15 = 0x0F,          // the map of 32-bit floats
    FFF_TAG_DIFF_PIXELS = 0x10,     // difference pixels
    FFF_TAG_MAP_20 = 0x14,
    FFF_TAG_MAP_22 = 0x16,
    FFF_TAG_MAP_23 = 0x17,
    FFF_TAG_MAP_24 = 0x18,
    FFF_TAG_MAP_25 = 0x19,
    FFF_TAG_LAST_PIXEL_KIND = 0x1E, // every tag up to this one is a pixel kind
    FFF_TAG_BASIC_DATA = 0x20,      // basic image data
    FFF_TAG_MEASURE = 0x21,         // measurement functions
    FFF_TAG_COLOR_PAL = 0x22,       // palette
    FFF_TAG_TEXT_COMMENT = 0x23,
    FFF_TAG_VOICE_COMMENT = 0x24,
    FFF_TAG_MEASURE_RESULT = 0x25,  // measurement results
    FFF_TAG_VISUAL_MARKERS = 0x26,
    FFF_TAG_IR_MARKERS = 0x27,
    FFF_TAG_IR_OVERLAY = 0x28,      // infrared image overlay
    FFF_TAG_ALARMS = 0x29,
    FFF_TAG_FUSION = 0x2A,
    FFF_TAG_GPS = 0x2B,
    FFF_TAG_EXT_SENSORS = 0x2C,     // external sensors
    FFF_TAG_VISIBLE_PARAMS = 0x2E,  // visible-image parameters
    FFF_TAG_VISUAL_OVERLAY = 0x2F,  // visual image overlay
    FFF_TAG_BASIC_DATA_INCOMPATIBLE = 0x30,  // basic image data written under a capability
    FFF_TAG_ALT_COLOR_SCHEME = 0x31,         // alternative colour scheme
    FFF_TAG_DISTANCE_INFO = 0x32,
    FFF_TAG_GIMBAL = 0x34,
    FFF_TAG_PIXEL_KIND_70 = 0x70,   // a pixel kind with no record of its own here
};

// Main tags of the records of the older AFF format. Only the pixel record has a meaning in
// this system; the AFF reader delivers every other tag as it finds it.
enum AFF_TAG_MAIN_T : std::uint32_t {
    AFF_TAG_UNUSED = 0x00,  // an unused index slot; ends the index
    AFF_TAG_PIXELS = 0x01,  // the pixel record
};
