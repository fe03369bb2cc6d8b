#pragma once
// The palette record of a radiometric image (FFF tag 0x22): a 112-byte header followed by
// noOfColors colour entries of three bytes, Y, Cb, Cr (YCBCR_T) at revision 105 and with the
// two chroma bytes exchanged at 104 and 103. The special colours of the header are Y, Cr, Cb in
// every revision.
//
// Numbers are kept in host byte order in memory; a stored record is in the byte order of its
// writer, marked by swapPattern (53 in the writer's order).

#include <cstddef>
#include <cstdint>

typedef struct _palette_data_t {
    std::uint16_t noOfColors;     // colour entries after the header
    std::uint16_t noOfConstants;  // constant entries of the palette; kept and handed on
    std::uint8_t reversed;        // the palette is shown reversed
    std::uint8_t useExtremes;     // the above-span and below-span colours are used
    std::uint8_t aboveSpanColorY;
    std::uint8_t aboveSpanColorCr;
    std::uint8_t aboveSpanColorCb;
    std::uint8_t belowSpanColorY;
    std::uint8_t belowSpanColorCr;
    std::uint8_t belowSpanColorCb;
    std::uint8_t overflowColorY;
    std::uint8_t overflowColorCr;
    std::uint8_t overflowColorCb;
    std::uint8_t underflowColorY;
    std::uint8_t underflowColorCr;
    std::uint8_t underflowColorCb;
    std::uint8_t isotherm1ColorY;
    std::uint8_t isotherm1ColorCr;
    std::uint8_t isotherm1ColorCb;
    std::uint8_t isotherm2ColorY;
    std::uint8_t isotherm2ColorCr;
    std::uint8_t isotherm2ColorCb;
    std::uint8_t reserved1[2];
    std::uint8_t method;          // colour distribution method
    std::uint8_t stretch;
    std::uint16_t swapPattern;    // byte-order mark: 53 in the writer's byte order
    std::uint8_t useUnderOverflow;  // bit 0 underflow colour, bit 1 overflow colour
    std::uint8_t reserved2[17];
    char filename[32];            // zero-terminated ASCII
    char description[32];         // zero-terminated ASCII
} PALETTE_DATA_T;

inline constexpr unsigned int kPaletteDataRevision = 105;
inline constexpr std::size_t kPaletteHeaderSize = 112;

static_assert(sizeof(PALETTE_DATA_T) == kPaletteHeaderSize, "the palette header is 112 bytes");
static_assert(offsetof(PALETTE_DATA_T, noOfConstants) == 2 && offsetof(PALETTE_DATA_T, reversed) == 4 &&
                  offsetof(PALETTE_DATA_T, useExtremes) == 5 && offsetof(PALETTE_DATA_T, aboveSpanColorY) == 6 &&
                  offsetof(PALETTE_DATA_T, belowSpanColorY) == 9 && offsetof(PALETTE_DATA_T, overflowColorY) == 12 &&
                  offsetof(PALETTE_DATA_T, underflowColorY) == 15 && offsetof(PALETTE_DATA_T, isotherm1ColorY) == 18 &&
                  offsetof(PALETTE_DATA_T, isotherm2ColorY) == 21 && offsetof(PALETTE_DATA_T, method) == 26 &&
                  offsetof(PALETTE_DATA_T, stretch) == 27 && offsetof(PALETTE_DATA_T, swapPattern) == 28 &&
                  offsetof(PALETTE_DATA_T, useUnderOverflow) == 30 && offsetof(PALETTE_DATA_T, filename) == 48 &&
                  offsetof(PALETTE_DATA_T, description) == 80,
              "palette header layout");
