#pragma once
// A palette as one block of bytes: the 112-byte PALETTE_DATA_T record followed by noOfColors
// colours of three bytes Y, Cb, Cr (YCBCR_T), which the palette part takes as its data block at
// revision 105. The palette is read from a ".pal" text file (ReadFile) or built in (DefaultRamp).
//
// The ".pal" text, read line by line (at most 79 characters at a time; the rest of a longer line
// is read as the next line):
//   - lines that are empty or begin with LF, CR or '#' are skipped; every other line counts,
//     also one that begins with a space or a tab;
//   - a line beginning with '[' opens a section, its name matched as a prefix of the line:
//     "[version]" (a line "name=<text>" gives the description, at most 31 characters),
//     "[noOfColors]", "[stretch]", "[method]" (one decimal number each),
//     "[specialColors]" (six rows "Y,Cr,Cb": overflow, underflow, above span, below span,
//     isotherm 1, isotherm 2), "[palette]" (noOfColors rows "Y,Cr,Cb"); any other bracketed
//     line opens a section that is ignored, and lines before the first section are ignored.
//
// A file with a "[palette]" section is taken even when parts of it are missing or malformed;
// what could not be read shows in the status. Without a count before it the section holds 0
// colours. A number that does not parse or lies outside its field's range (a count outside
// 0..65535, a stretch or method above 255) is not taken. A colour row that does not give three
// numbers in 0..255 leaves its colour 0 but counts as a row; rows beyond the count and beyond the
// sixth special colour are ignored. The record's count is the one in force at "[palette]".
//
// A row read while the method is not 0 holds one number instead of a colour; its colour is taken
// from a grey ramp: colour i of n has Y = 16 + floor(i x 219 / (n - 1)) (16 for a single colour),
// Cb = Cr = 128, so luma runs from 16 to 235.

#include <cstdint>
#include <vector>

#include "legacy/platform/ColorSpace.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/PaletteDataRecord.h"

class CPalette {
public:
    // Status bits of ReadFile: each is cleared when its part of the file was found.
    static constexpr std::uint16_t kStatusVersion = 0x02;      // a line inside "[version]"
    static constexpr std::uint16_t kStatusNoOfColors = 0x04;   // the "[noOfColors]" value
    static constexpr std::uint16_t kStatusStretch = 0x08;      // the "[stretch]" value
    static constexpr std::uint16_t kStatusMethod = 0x10;       // the "[method]" value
    static constexpr std::uint16_t kStatusSpecialColors = 0x20;  // the sixth special colour
    static constexpr std::uint16_t kStatusPalette = 0x40;      // the row that completes the colours
    // Nothing found; also the result when no file opens or the file is empty.
    static constexpr std::uint16_t kStatusNothing = 0x7E;

    // The built-in palette.
    static constexpr unsigned int kDefaultColors = 224;

    CPalette() = default;
    CPalette(const CPalette&) = delete;
    CPalette& operator=(const CPalette&) = delete;

    // Reads a ".pal" file: the path as given; failing that, the system folder + "/" + path, then
    // the binary configuration folder + "/" + path, both with ".pal" appended when the path has
    // no '.'. Returns the status bits above: 0 when every section was found. A palette is taken
    // only from a file with a "[palette]" section; otherwise the palette does not change. The
    // record's filename is the path as given (31 characters at most).
    std::uint16_t ReadFile(const char* path);

    // Replaces the palette by the built-in grey ramp of 224 colours, Y from 16 to 235. Returns 0.
    unsigned int DefaultRamp();

    // The whole block (112 + 3 x noOfColors bytes) as a transparent value of revision 105, with
    // the given copy type (a reference stays valid while this palette is unchanged). Without a
    // palette 0x64070000 and the value is left alone; otherwise the value's status.
    unsigned int GetAsResourceValue(VREX::CResourceValue& value, VREX::CResourceValue::COPY_TYPE_T copyType);

    // The record and the colours; null without a palette.
    const PALETTE_DATA_T* GetData() const;
    const YCBCR_T* GetColors() const;
    // The block's size in bytes; 0 without a palette.
    std::size_t GetSize() const { return mBuffer.size(); }

private:
    std::vector<unsigned char> mBuffer;  // record and colours; empty: no palette
};
