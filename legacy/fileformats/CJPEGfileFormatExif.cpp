// The EXIF side of the radiometric JPEG reader: the TIFF block of an "Exif" APP1 segment is
// walked IFD by IFD into the EXIF record. Everything is bounded by the block: an IFD's entries
// and next pointer, every value and the thumbnail must lie inside it, computed in 64 bits. The
// Exif, GPS and maker-note IFDs are entered at most once per segment, and the IFD chain ends at
// an offset it has already visited.
//
// This code runs inside libjpeg's APP1 handler, so it allocates nothing and throws nothing.

#include "legacy/fileformats/CJPEGfileFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "legacy/fileformats/detail/ExifTiff.h"

namespace VREX {

namespace jpeg {

// A result of 0 marks a type this reader does not handle. ReadIfdEntry turns it into a failure, so
// one entry of such a type ends the reading of its IFD.
unsigned int TiffTypeSize(unsigned int type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
        return 8;
    default:
        return 0;
    }
}

// No bounds check here: the caller must already know that both bytes lie in the block. Assembling
// from single bytes makes alignment and the host's byte order irrelevant: 01 12 gives 0x0112
// big-endian and 0x1201 little-endian.
std::uint16_t TiffBlock::U16(std::uint32_t offset) const {
    const unsigned char* p = data + offset;
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

std::uint32_t TiffBlock::U32(std::uint32_t offset) const {
    const unsigned char* p = data + offset;
    if (bigEndian) {
        // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more
        // shifted by 24 would run into the sign bit.
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The caller guarantees the 12 bytes of the entry itself: tag, type, count, then a 4-byte value
// field. True promises that count x type size bytes at valueOffset lie in the block, and the
// Entry... readers below rely on this instead of checking again. After false, the entry may be
// partly filled and must not be used.
bool ReadIfdEntry(const TiffBlock& tiff, std::uint32_t offset, IfdEntry& entry) {
    entry.tag = tiff.U16(offset);
    entry.type = tiff.U16(offset + 2);
    entry.count = tiff.U32(offset + 4);
    const unsigned int size = TiffTypeSize(entry.type);
    if (size == 0) {
        return false;
    }
    // The product needs 64 bits: 0x20000000 rationals of 8 bytes would wrap to 0 in 32 bits and
    // pass for a tiny value stored in the entry.
    const std::uint64_t bytes = std::uint64_t{entry.count} * size;
    // Values of up to 4 bytes sit in the value field itself, larger ones where that field points,
    // counted from the start of the block. Two SHORTs (4 bytes) are read at offset + 8; three
    // rationals (24 bytes) are read through the pointer.
    entry.valueOffset = bytes <= 4 ? offset + 8 : tiff.U32(offset + 8);
    return tiff.Holds(entry.valueOffset, bytes);
}

// On false, value is left untouched, so callers can pass a record field directly and keep its old
// content. Signed types are not sign-extended: an SBYTE of 0xFF gives 255, and an SLONG gives its
// raw bits, which callers that want a sign cast back.
bool EntryUnsigned(const TiffBlock& tiff, const IfdEntry& entry, std::uint32_t index, std::uint32_t& value) {
    if (index >= entry.count) {
        return false;
    }
    switch (entry.type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        value = tiff.data[entry.valueOffset + index];
        return true;
    case TIFF_SHORT:
        value = tiff.U16(entry.valueOffset + 2 * index);
        return true;
    case TIFF_LONG:
    case TIFF_SLONG:
        value = tiff.U32(entry.valueOffset + 4 * index);
        return true;
    default:
        return false;
    }
}

// Hands out the raw 32-bit halves: a zero denominator is passed on for the caller to test, and the
// sign of an SRATIONAL is left for the caller to restore by a cast.
bool EntryRational(const TiffBlock& tiff, const IfdEntry& entry, std::uint32_t index, std::uint32_t& numerator,
                   std::uint32_t& denominator) {
    if (index >= entry.count || (entry.type != TIFF_RATIONAL && entry.type != TIFF_SRATIONAL)) {
        return false;
    }
    numerator = tiff.U32(entry.valueOffset + 8 * index);
    denominator = tiff.U32(entry.valueOffset + 8 * index + 4);
    return true;
}

// The text array must have room for maxChars + 1 characters, which is why callers pass sizeof - 1.
// Copying stops at the first zero byte, the entry's count or maxChars, so an unterminated entry
// still yields a terminated string. An entry that is not of a one-byte type leaves the text as it
// was.
bool EntryText(const TiffBlock& tiff, const IfdEntry& entry, char* text, std::size_t maxChars) {
    if (TiffTypeSize(entry.type) != 1) {
        return false;
    }
    const std::size_t limit = std::min<std::size_t>(entry.count, maxChars);
    std::size_t n = 0;
    for (; n < limit && tiff.data[entry.valueOffset + n] != 0; ++n) {
        text[n] = static_cast<char>(tiff.data[entry.valueOffset + n]);
    }
    text[n] = '\0';
    return true;
}

}  // namespace jpeg

namespace {

using jpeg::EntryRational;
using jpeg::EntryText;
using jpeg::EntryUnsigned;
using jpeg::IfdEntry;
using jpeg::TiffBlock;

// Longest IFD chain followed in one segment (EXIF files have two IFDs in their chain).
constexpr unsigned int kMaxChainedIfds = 256;

std::uint32_t Saturated(std::uint64_t value) {
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(value);
}

// A rational entry times `factor` (numerator x factor / denominator) into `field`; a zero
// numerator or denominator leaves the field as it is. Integer entries count as value / 1.
void ScaledValue(const TiffBlock& tiff, const IfdEntry& entry, std::uint32_t factor, std::uint32_t& field) {
    // The denominator starts at 1 for the integer case: EntryRational leaves both values alone
    // when it refuses the type, and EntryUnsigned then fills only the numerator.
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    if (!EntryRational(tiff, entry, 0, numerator, denominator) && !EntryUnsigned(tiff, entry, 0, numerator)) {
        return;
    }
    if (numerator != 0 && denominator != 0) {
        // Multiplying before dividing keeps the fraction that the fixed-point field is meant to
        // hold: 5/2 with factor 100 gives 250, and 7/3 gives 233, rounded down. The product is
        // formed in 64 bits and capped rather than wrapped.
        field = Saturated(std::uint64_t{numerator} * factor / denominator);
    }
}

// One character of an ASCII entry into a 2-character reference field.
void ReferenceChar(const TiffBlock& tiff, const IfdEntry& entry, char (&field)[2]) {
    // The limit of 1 leaves the second element for the terminating zero.
    EntryText(tiff, entry, field, 1);
}

// d + m / 60 + s / 3600 from up to three rationals; terms with a zero part are left out.
bool Degrees(const TiffBlock& tiff, const IfdEntry& entry, double& value) {
    // Divisors for degrees, minutes and seconds: 59/1, 20/1, 30/1 gives 59 + 0.33333 + 0.00833 =
    // 59.34167. The result carries no hemisphere; that stays in the separate reference field.
    static const double kUnits[3] = {1.0, 60.0, 3600.0};
    bool any = false;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        if (!EntryRational(tiff, entry, i, numerator, denominator)) {
            // An entry with fewer than three rationals is accepted with the terms it has, so
            // degrees and minutes alone are enough.
            break;
        }
        // Set even when the term is zero, so that a coordinate of exactly 0 degrees counts as
        // present.
        any = true;
        if (numerator != 0 && denominator != 0) {
            sum += static_cast<double>(numerator) / denominator / kUnits[i];
        }
    }
    if (any) {
        value = sum;
    }
    return any;
}

// numerator / denominator of the first rational, when the denominator is not 0.
bool Quotient(const TiffBlock& tiff, const IfdEntry& entry, double& value) {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    // Unlike ScaledValue, a zero numerator is a valid result here and gives 0.0.
    if (!EntryRational(tiff, entry, 0, numerator, denominator) || denominator == 0) {
        return false;
    }
    value = static_cast<double>(numerator) / denominator;
    return true;
}

}  // namespace

// Needs at least 7 payload bytes, because the byte-order mark is read and the 6-byte prefix
// subtracted before any size test. fileOffset is used as the file position of the TIFF block, that
// is of payload + 6, not of the payload itself.
void CJPEGfileFormat::ParseExifSegment(const unsigned char* payload, unsigned int length, std::int64_t fileOffset) {
    constexpr unsigned int kTiffStart = 6;  // after "Exif" and two zero bytes
    const TiffBlock tiff{payload + kTiffStart, length - kTiffStart, payload[kTiffStart] == 'M'};
    // The entered flags and the thumbnail fields belong to one segment and start afresh here.
    // mExif is not cleared, so values from an earlier segment stay unless this one replaces them.
    mInMakerNote = false;
    mExifEntered = false;
    mGpsEntered = false;
    mMakerEntered = false;
    mIfdThumbOffset = 0;
    mIfdThumbLength = 0;
    // The TIFF header takes 8 bytes, with the first IFD's offset in the last four.
    if (tiff.size < 8) {
        return;
    }
    // A fixed array on the stack, since nothing may be allocated here; the chain limit in the loop
    // condition also keeps writes inside it.
    std::uint32_t visited[kMaxChainedIfds];
    unsigned int chained = 0;
    std::uint32_t offset = tiff.U32(4);
    // A next pointer may lead anywhere, even backwards. An IFD at 8 that names 8 as its successor
    // is read once, then found in visited, and the loop ends.
    while (offset != 0 && offset < tiff.size && chained < kMaxChainedIfds &&
           std::find(visited, visited + chained, offset) == visited + chained) {
        visited[chained++] = offset;
        offset = GetEXIFData(tiff.bigEndian, tiff.data, tiff.size, offset, fileOffset);
    }
}

// Serves the chained IFDs and, by recursion, the Exif and maker-note IFDs. Since each of those two
// is entered once per segment, at most three calls are nested. Nested calls have their result
// ignored: only the main chain follows next pointers.
unsigned int CJPEGfileFormat::GetEXIFData(bool bigEndian, const unsigned char* tiffBytes, std::uint32_t tiffLength,
                                          std::uint32_t offset, std::int64_t tiffFileOffset) {
    const TiffBlock tiff{tiffBytes, tiffLength, bigEndian};
    // Fixed for the whole of this IFD, whatever nested calls do to the member meanwhile.
    const bool makerNote = mInMakerNote;
    if (!tiff.Holds(offset, 2)) {
        return 0;
    }
    const std::uint32_t count = tiff.U16(offset);
    // An IFD is a 2-byte count, 12 bytes per entry and a 4-byte next offset. At offset 8 with 3
    // entries, the next field lies at 8 + 2 + 36 = 46. The 64-bit sum cannot wrap for an offset
    // near the 32-bit limit.
    const std::uint64_t nextField = std::uint64_t{offset} + 2 + 12ull * count;
    if (!tiff.Holds(offset, nextField - offset)) {
        return 0;  // entries past the block: none is read
    }
    // The file offset of a value, for the in-place patch; 0 for memory input.
    auto fileOffsetOf = [this, tiffFileOffset](const IfdEntry& entry) -> std::uint64_t {
        return mFromMemory ? 0 : static_cast<std::uint64_t>(tiffFileOffset) + entry.valueOffset;
    };
    // Ids are taken only when longer than 4 bytes; otherwise the field is emptied.
    auto takeId = [&](const IfdEntry& entry, char (&field)[33], std::uint64_t& fileOffset) {
        // With one-byte characters, a count above 4 means the text lies outside the entry, so the
        // recorded position is that of the text itself. The 33-byte field takes 32 characters and
        // the zero.
        if (entry.count > 4 && EntryText(tiff, entry, field, sizeof(field) - 1)) {
            fileOffset = fileOffsetOf(entry);
        } else {
            field[0] = '\0';
            fileOffset = 0;
        }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        IfdEntry entry{};
        if (!jpeg::ReadIfdEntry(tiff, offset + 2 + 12 * i, entry)) {
            return 0;  // an unreadable entry ends this IFD and the chain
        }
        std::uint32_t value = 0;
        // These tags are recognised in whichever IFD they turn up, the maker note included.
        switch (entry.tag) {
        case 0x010E:
            EntryText(tiff, entry, mExif.imageDescription, sizeof(mExif.imageDescription) - 1);
            break;
        case 0x0110:
            EntryText(tiff, entry, mExif.model, sizeof(mExif.model) - 1);
            break;
        case 0x0112:
            if (EntryUnsigned(tiff, entry, 0, value)) {
                mExif.orientation = static_cast<std::uint16_t>(value);
            }
            break;
        case 0x0132:
            EntryText(tiff, entry, mExif.dateTime, sizeof(mExif.dateTime) - 1);
            break;
        case 0x0201:
            // Only stored for now: offset and length come in separate entries, so the range can be
            // judged only when both have been read.
            EntryUnsigned(tiff, entry, 0, mIfdThumbOffset);
            break;
        case 0x0202:
            EntryUnsigned(tiff, entry, 0, mIfdThumbLength);
            break;
        case 0x829A: {
            // Written as 10 / value: the value is 10 x denominator / numerator, rounded.
            std::uint32_t numerator = 0;
            std::uint32_t denominator = 0;
            if (EntryRational(tiff, entry, 0, numerator, denominator) && numerator != 0 && denominator != 0) {
                // Adding half the divisor rounds to nearest: 10d/n + 1/2 = (20d + n) / 2n. For
                // 1/50 this is 1001 / 2 = 500, and for 3/100 it is 2003 / 6 = 333.
                mExif.exposureTime = Saturated((20ull * denominator + numerator) / (2ull * numerator));
            }
            break;
        }
        case 0x8769:
            if (!mExifEntered && EntryUnsigned(tiff, entry, 0, value)) {
                // Set before the call, so that a pointer leading back to an IFD already being read
                // cannot recurse again.
                mExifEntered = true;
                // The Exif IFD is never read as maker entries, even if its pointer was found
                // inside the maker note; the previous state returns afterwards.
                const bool outer = std::exchange(mInMakerNote, false);
                GetEXIFData(bigEndian, tiffBytes, tiffLength, value, tiffFileOffset);
                mInMakerNote = outer;
            }
            break;
        case 0x8825:
            if (!mGpsEntered && EntryUnsigned(tiff, entry, 0, value)) {
                mGpsEntered = true;
                // GPS needs its own parser because its tags are small numbers that mean other
                // things in the maker note.
                GetEXIFGPSData(tiff, value);
            }
            break;
        case 0x9206:
            ScaledValue(tiff, entry, 100, mExif.subjectDistance);
            break;
        case 0x920A:
            ScaledValue(tiff, entry, 10, mExif.focalLength);
            break;
        case 0x927C:
            if (!mMakerEntered) {
                mMakerEntered = true;
                const bool outer = std::exchange(mInMakerNote, true);
                // The maker note is a bare IFD starting at the first byte of the entry's value.
                // Its byte order is the block's, and its offsets count from the start of the
                // block, not of the note.
                GetEXIFData(bigEndian, tiffBytes, tiffLength, entry.valueOffset, tiffFileOffset);
                mInMakerNote = outer;
            }
            break;
        case 0x9C9C:
            if (jpeg::TiffTypeSize(entry.type) == 1) {
                // UTF-16 little-endian units up to a zero unit, at most 511 of them.
                const std::uint32_t units = std::min<std::uint32_t>(entry.count / 2, 511);
                std::uint32_t n = 0;
                for (; n < units; ++n) {
                    const unsigned char* p = tiff.data + entry.valueOffset + 2 * n;
                    // The low byte comes first even in a big-endian block, so U16, which follows
                    // the block's order, would swap the characters there.
                    const auto unit = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
                    if (unit == 0) {
                        break;
                    }
                    mExif.comment[n] = unit;
                }
                mExif.comment[n] = 0;
            }
            break;
        case 0xA404:
            ScaledValue(tiff, entry, 10, mExif.digitalZoomRatio);
            break;
        case 0xA420:
            takeId(entry, mExif.imageUniqueId, mExif.imageUniqueIdOffset);
            break;
        default:
            break;
        }
        // Tags 1 to 19 carry the meanings below only inside the maker note; in other IFDs they are
        // passed over.
        if (!makerNote) {
            continue;
        }
        // The maker note's own entries.
        switch (entry.tag) {
        case 1:
            ScaledValue(tiff, entry, 1, mExif.makerValue1);
            break;
        case 2:
            ScaledValue(tiff, entry, 1, mExif.makerValue2);
            break;
        case 3:
            ScaledValue(tiff, entry, 100, mExif.emissivity);
            break;
        case 4:
            ScaledValue(tiff, entry, 1, mExif.lensValue);
            break;
        case 5:
            ScaledValue(tiff, entry, 1, mExif.makerValue5);
            break;
        case 6:
            ScaledValue(tiff, entry, 1, mExif.makerValue6);
            break;
        case 7:
            takeId(entry, mExif.groupId, mExif.groupIdOffset);
            break;
        case 8:
            takeId(entry, mExif.siteId, mExif.siteIdOffset);
            break;
        case 10:
            EntryUnsigned(tiff, entry, 0, mExif.imageKind);
            break;
        case 11:
        case 12:
        case 13:
            if (EntryUnsigned(tiff, entry, 0, value)) {
                std::int32_t& field = entry.tag == 11 ? mExif.stitchX : entry.tag == 12 ? mExif.stitchY : mExif.stitchSeqId;
                // The cast brings back the sign of an SLONG: raw bits 0xFFFFFFFB become -5.
                field = static_cast<std::int32_t>(value);
            }
            break;
        case 14:
            if (EntryUnsigned(tiff, entry, 0, value)) {
                mExif.stitchLast = value != 0 ? 1 : 0;
                // A single value of up to 4 bytes is stored in the entry, so this position lies
                // within the IFD itself, 8 bytes into the entry.
                mExif.stitchLastOffset = fileOffsetOf(entry);
            }
            break;
        case 15:
            ScaledValue(tiff, entry, 1000, mExif.zoom);
            break;
        case 16:
        case 17:
            if (EntryUnsigned(tiff, entry, 0, value)) {
                (entry.tag == 16 ? mExif.zoomPanX : mExif.zoomPanY) = static_cast<std::int32_t>(value);
            }
            break;
        case 18:
            if (EntryUnsigned(tiff, entry, 0, value)) {
                mExif.zoomActive = value != 0 ? 1 : 0;
            }
            break;
        case 19: {
            // A signed rotation x 1000; a denominator of -1 negates.
            std::uint32_t numerator = 0;
            std::uint32_t denominator = 0;
            if (EntryRational(tiff, entry, 0, numerator, denominator) && numerator != 0 && denominator != 0) {
                // Both halves are reinterpreted as signed, so 0xFFFFFFA6 / 1 (-90) and 90 / -1
                // both give -90000. The 64-bit product cannot overflow, but the quotient can
                // exceed the field's range, hence the clamp.
                const std::int64_t rotation = std::int64_t{static_cast<std::int32_t>(numerator)} * 1000 /
                                              static_cast<std::int32_t>(denominator);
                mExif.zoomRotate = static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(rotation, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
            }
            break;
        }
        default:
            break;
        }
    }
    // A next-IFD field cut off by the block's end ends the chain; the entries above still count.
    return tiff.Holds(offset, nextField + 4 - offset) ? tiff.U32(static_cast<std::uint32_t>(nextField)) : 0;
}

// Reads one IFD and follows no pointers to others. An offset outside the block is harmless to the
// record: the first check returns with nothing changed.
void CJPEGfileFormat::GetEXIFGPSData(const TiffBlock& tiff, std::uint32_t offset) {
    if (!tiff.Holds(offset, 2)) {
        return;
    }
    const std::uint32_t count = tiff.U16(offset);
    if (!tiff.Holds(offset, 2 + 12ull * count)) {
        return;  // entries past the block: none is read (the next-IFD field is not needed)
    }
    EXIF_GPS_T& gps = mExif.gps;
    bool latitude = false;
    bool longitude = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        IfdEntry entry{};
        if (!jpeg::ReadIfdEntry(tiff, offset + 2 + 12 * i, entry)) {
            // Leaves the loop rather than the method, so that coordinates read before the bad
            // entry still reach the validity test at the end.
            break;
        }
        double quotient = 0.0;
        switch (entry.tag) {
        case 1:
            ReferenceChar(tiff, entry, gps.latitudeRef);
            break;
        case 2:
            // Degrees runs each time, and a later duplicate that cannot be read does not take back
            // an earlier success.
            latitude |= Degrees(tiff, entry, gps.latitude);
            break;
        case 3:
            ReferenceChar(tiff, entry, gps.longitudeRef);
            break;
        case 4:
            longitude |= Degrees(tiff, entry, gps.longitude);
            break;
        case 5:
            EntryUnsigned(tiff, entry, 0, gps.altitudeRef);
            break;
        case 6:
            if (Quotient(tiff, entry, quotient)) {
                // The altitude is stored as read; which side of the reference level it lies on
                // stays in altitudeRef.
                gps.altitude = static_cast<float>(quotient);
            }
            break;
        case 7: {
            // HHMMSS from three rationals in integer arithmetic; a term over 0 counts as 0.
            std::uint64_t stamp = 0;
            static const std::uint64_t kWeights[3] = {10000, 100, 1};
            bool any = false;
            for (std::uint32_t k = 0; k < 3; ++k) {
                std::uint32_t numerator = 0;
                std::uint32_t denominator = 0;
                if (!EntryRational(tiff, entry, k, numerator, denominator)) {
                    break;
                }
                any = true;
                if (denominator != 0) {
                    // 14/1, 5/1, 30/1 gives 140000 + 500 + 30 = 140530. The division comes first
                    // and drops fractions, so seconds of 305/10 count as 30 and cannot spill into
                    // another digit pair.
                    stamp += numerator / denominator * kWeights[k];
                }
            }
            if (any) {
                gps.timeStamp = Saturated(stamp);
            }
            break;
        }
        case 8:
            EntryText(tiff, entry, gps.satellites, sizeof(gps.satellites) - 1);
            break;
        case 9:
            ReferenceChar(tiff, entry, gps.status);
            break;
        case 11:
            if (Quotient(tiff, entry, quotient)) {
                gps.dop = static_cast<float>(quotient);
            }
            break;
        case 16:
            ReferenceChar(tiff, entry, gps.imgDirectionRef);
            break;
        case 17:
            if (Quotient(tiff, entry, quotient)) {
                gps.imgDirection = quotient;
            }
            break;
        case 18:
            EntryText(tiff, entry, gps.mapDatum, sizeof(gps.mapDatum) - 1);
            break;
        default:
            break;
        }
    }
    // Both coordinates are required, while the reference letters are not. The flag is only ever
    // set here, so clearing it is up to whoever resets the record.
    if (latitude && longitude) {
        gps.valid = 1;
    }
}

}  // namespace VREX
