#pragma once
// A colour for every raw pixel value: from a palette, the colour span (level and span in raw
// counts), the under- and overflow limits and a list of isotherms. The table first builds a
// sorted list of boundaries (where each coloured interval starts and ends), resolves transparent
// and overlapping isotherms on it, and then writes either a lookup table indexed by the raw
// value shifted right by a fixed amount, or a compact list of intervals.
//
// Colour slots (ProcessPalColors): 0 underflow, 1 below span, 2 above span, 3 overflow, 4 and 5
// the isotherm colours, 6 on the palette's body of `numColors` colours, all Y, Cb, Cr.
//
// The table's intervals, with level L, span S, underflow count u and overflow count o:
// 0..u the underflow colour (when u > 0); u..span start below span; the span through the palette
// (from slot 6 to slot numColors - 1, or by the colour distribution of the presentation record
// when useHistogram is set); span end..o above span; o..65535 the overflow colour (when
// o < 65535). Intervals are written in the order they end, so a later one owns a shared boundary
// value. Isotherms are painted over the palette, both limits included; where two overlap, the
// higher-indexed one is shown. A transparent isotherm (colour mode 1) shows its chroma over a
// luminance that ramps from 16 to 127 across the span; mode 2 its chroma over the palette's
// luminance; mode 3 a luminance gradient towards the next mode-3 isotherm.
//
// Slots never leave 0 .. 5 + numColors, isotherm limits are clamped to 0..65535 (an isotherm
// whose low limit lies above its high one covers nothing), and no span or interval width
// divides by zero.
//
// Entries are converted to the table's colour space: 0 video-range YCbCr (as the palette gives
// them), 3 full-range YCbCr, any other value RGB (bytes R, G, B).
//
// The palette and isotherm arrays are the caller's and must outlive Create. Another thread may
// stop a long Create through the abort event; nothing else is shared.

#include <cstdint>
#include <forward_list>
#include <memory>
#include <vector>

#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/Events.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/PaletteDataRecord.h"

class CColorTable {
public:
    enum TABLE_TYPE_T : std::uint32_t {
        TABLE_TYPE_INTERVALS = 0,  // a list of intervals
        TABLE_TYPE_LUT = 1,        // a lookup table
    };
    enum CREATE_TYPE_T : std::uint32_t {
        CREATE_NEW = 0,    // build the boundary list anew
        CREATE_REUSE = 1,  // any other value: keep the list, run the fix-ups and the conversion
                           // without a span (no interval carries the span marks)
    };

    // One isotherm, 20 bytes.
    struct ISO_DATA_T {
        std::int32_t low;          // lowest raw value
        std::int32_t high;         // highest raw value
        std::uint32_t type;        // isotherm type, carried
        std::uint32_t colorMode;   // 0 solid, 1 transparent, 2 palette luminance, 3 gradient
        std::uint8_t Y;
        std::uint8_t Cb;
        std::uint8_t Cr;
        std::uint8_t enabled;
    };
    static_assert(sizeof(ISO_DATA_T) == 20, "an isotherm entry is 20 bytes");

    // Boundary kinds.
    enum NODE_KIND_T : std::uint32_t {
        NODE_START = 0,      // start of a palette or special interval
        NODE_END = 1,        // its end
        NODE_ISO_START = 2,  // start of an isotherm
        NODE_ISO_END = 3,    // its end
    };
    struct BOUNDARY_T {
        std::uint32_t kind;
        std::uint32_t position;  // raw value
        std::int32_t value;      // colour slot (kinds 0, 1) or luminance (isotherm nodes)
        std::uint32_t pairId;    // pairs a start with its end; an isotherm's index
        bool valid;
    };

    // The interval list: an 8-byte header, then 10-byte entries.
    static constexpr std::uint32_t kIntervalHeaderSize = 8;
    static constexpr std::uint32_t kIntervalEntrySize = 10;
    static constexpr std::uint16_t kIntervalIsotherm = 0x200;   // entry holds an isotherm's Y values
    static constexpr std::uint16_t kIntervalSpanStart = 0x400;  // the palette interval that starts the span
    static constexpr std::uint16_t kIntervalSpanEnd = 0x800;    // the palette interval that ends the span

    // No abort event.
    static constexpr HANDLE kNoEvent = ~static_cast<HANDLE>(0);

    CColorTable() = default;
    // Constructs and calls Init with the same arguments.
    CColorTable(TABLE_TYPE_T type, unsigned int sizeOrShift, const ADJUST_PAR_T* adjust, const PRES_PAR_T* pres,
                const YCBCR_T* colors, unsigned int numColors, const ISO_DATA_T* iso, unsigned int numIso,
                COLOR_SPACE_T colorSpace, HANDLE abortEvent);
    virtual ~CColorTable();
    CColorTable(const CColorTable&) = delete;
    CColorTable& operator=(const CColorTable&) = delete;

    // Type 1: a lookup table of 65536 >> sizeOrShift zeroed entries (shift at most 16); other
    // types: an interval list of sizeOrShift entries filled with 0xFF bytes. Copies the records,
    // keeps the pointers and counts, and fits the colour distribution to the palette (below).
    // 0x64070001 for a shift above 16 or a null record. May be called again on a table.
    unsigned int Init(TABLE_TYPE_T type, unsigned int sizeOrShift, const ADJUST_PAR_T* adjust, const PRES_PAR_T* pres,
                      const YCBCR_T* colors, unsigned int numColors, const ISO_DATA_T* iso, unsigned int numIso,
                      COLOR_SPACE_T colorSpace, HANDLE abortEvent);

    // Builds the table. 0x64070000 without palette colours or for a boundary list that is not
    // consistent, 0x64060000 for a node kind out of range, 0x64070003 when the interval list is
    // full, 0x640F0000 when the abort event was signalled (the event is reset). A failed Create
    // leaves the table partly written. `flag` goes into the interval list's header.
    unsigned int Create(CREATE_TYPE_T createType, bool flag);

    // 65536 for a lookup table (the raw range it covers); else the interval list's byte size.
    unsigned int GetTableSize() const;

    // The slot array of a palette: 6 special colours and the body, Y, Cb, Cr. Below and above
    // span are the record's own colours when useExtremes is set (or the palette has no body),
    // else the first and last body colours; reversed exchanges them and reverses the body.
    // Null for a null record. The array (6 + noOfColors colours, 6 without a body) is new and
    // belongs to the caller, who frees it with delete[] (or holds it in a
    // std::unique_ptr<YCBCR_T[]>).
    static YCBCR_T* ProcessPalColors(const PALETTE_DATA_T* palette, const YCBCR_T* body);

    TABLE_TYPE_T GetTableType() const { return mTableType; }
    unsigned int GetLutShift() const { return mLutShift; }
    COLOR_SPACE_T GetColorSpace() const { return mColorSpace; }
    // The lookup table (65536 >> shift entries, 3 bytes each); null for an interval list.
    const YCBCR_T* GetLut() const { return mLut.empty() ? nullptr : mLut.data(); }
    std::size_t GetLutEntries() const { return mLut.size(); }
    // The interval list's bytes (header and entries); empty for a lookup table.
    const std::vector<std::uint8_t>& GetIntervals() const { return mIntervals; }
    // The presentation record in use, with the colour distribution as fitted by Init.
    const PRES_PAR_T& GetPresPar() const { return mPresPar; }
    // The boundary list, sorted by position.
    const std::forward_list<BOUNDARY_T>& GetBoundaries() const { return mBoundaries; }

private:
    struct Piece;

    void FitColorDistr();
    bool Aborted();
    unsigned int BuildBoundaries();
    void AddInterval(std::int64_t start, std::int64_t end, std::int64_t startSlot, std::int64_t endSlot,
                     std::uint32_t& pairId);
    void InsertNode(const BOUNDARY_T& node);
    unsigned int CollectIsotherms(std::vector<Piece>& pieces) const;
    void ReplaceIsotherms(const std::vector<Piece>& pieces);
    unsigned int FixupTransparentIsotherms();
    unsigned int FixupHiddenTableEntries();
    unsigned int ConvertTableListToArray(bool flag);
    std::int32_t ClampSlot(std::int64_t slot) const;
    YCBCR_T ToColorSpace(const YCBCR_T& color) const;

    TABLE_TYPE_T mTableType = TABLE_TYPE_LUT;
    ADJUST_PAR_T mAdjustPar{};
    PRES_PAR_T mPresPar{};
    const YCBCR_T* mColors = nullptr;  // not owned
    std::uint32_t mNumColors = 0;
    const ISO_DATA_T* mIsoData = nullptr;  // not owned
    std::uint32_t mNumIso = 0;
    std::forward_list<BOUNDARY_T> mBoundaries;  // sorted by position
    std::vector<YCBCR_T> mLut;
    std::vector<std::uint8_t> mIntervals;
    std::uint32_t mTableSize = 0;
    std::uint32_t mLutShift = 0;
    COLOR_SPACE_T mColorSpace = COLOR_SPACE_YCBCR_STUDIO;
    HANDLE mAbortEvent = kNoEvent;
    // The span as the last boundary list saw it (for the interval list's marks).
    std::int64_t mSpanStart = 0;
    std::int64_t mSpanEnd = -1;
};
