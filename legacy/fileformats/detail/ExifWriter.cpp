/*
 * Builds the TIFF block in two passes, so that forward links between directories can be written as
 * plain numbers. MakeLayout turns the EXIF record into lists of entries whose values are already
 * little-endian bytes, with zeros where an offset is not yet known. Ifd::Size then tells where
 * each directory will lie, BuildExifBlock collects those places in an Offsets, and Ifd::Write
 * fills them in while it lays out the bytes. Write does no bounds checking: it relies on Size
 * having counted exactly the same data, so a change to one needs the same change in the other.
 */
#include "legacy/fileformats/detail/ExifWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "legacy/fileformats/detail/ExifTiff.h"

namespace VREX::jpeg {

namespace {

constexpr char kMake[] = "VREX Systems AB";
// Two byte-order letters, the number 42 and the 4-byte offset of IFD0, which follows at once.
constexpr std::uint32_t kTiffHeaderSize = 8;

// What the value of a LONG entry points at, filled in when the block is laid out.
enum class Pointer { none, exifIfd, gpsIfd, thumbnail };

// Declared ahead because Entry points at an Ifd while Ifd holds a vector of Entry.
struct Ifd;

// A tag with its value. `count` is in units of `type`, not in bytes: three rationals have count 3
// and 24 bytes. When `child` is set it takes precedence over `bytes`, both for the length and for
// the writing.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<unsigned char> bytes;  // the value, little-endian
    Pointer pointer = Pointer::none;
    const Ifd* child = nullptr;        // an IFD stored as this entry's value (the maker note)
};

// Places counted from the first byte of the block, not from the start of the output vector.
struct Offsets {
    std::uint32_t exifIfd = 0;
    std::uint32_t gpsIfd = 0;
    std::uint32_t thumbnail = 0;
};

// Stores the low 16 bits and drops the rest, which Put32 uses for its lower half: 0x12345678
// becomes 78 56, then 34 12.
void Put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Rounds up to an even number: 5 gives 6, and 6 stays 6.
std::size_t Even(std::size_t n) {
    return (n + 1) & ~std::size_t{1};
}

struct Ifd {
    std::vector<Entry> entries;

    std::size_t ValueLength(const Entry& e) const { return e.child != nullptr ? e.child->Size() : e.bytes.size(); }

    // The IFD with its data area.
    std::size_t Size() const {
        // Entry count (2 bytes), 12 bytes an entry, and the link to the next IFD (4 bytes). One
        // entry with a 15-byte value gives 2 + 12 + 4 + 16 = 34.
        std::size_t size = 2 + 12 * entries.size() + 4;
        for (const Entry& e : entries) {
            const std::size_t length = ValueLength(e);
            // Values of up to 4 bytes live in the entry itself and take no extra room.
            if (length > 4) {
                size += Even(length);
            }
        }
        return size;
    }

    // Writes the IFD at offset `at`, with its data area right behind it. The block must already
    // have Size() bytes from there on. `next` is the offset of the following IFD in the chain, 0
    // for the last.
    void Write(unsigned char* block, std::uint32_t at, std::uint32_t next, const Offsets& offsets) const {
        unsigned char* p = block + at;
        Put16(p, static_cast<std::uint32_t>(entries.size()));
        // The data area starts behind the next-IFD link: with `at` 8 and 3 entries, at 8 + 2 + 36
        // + 4 = 50.
        std::uint32_t data = at + static_cast<std::uint32_t>(2 + 12 * entries.size() + 4);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            unsigned char* field = p + 2 + 12 * i;
            Put16(field, e.tag);
            Put16(field + 2, e.type);
            Put32(field + 4, e.count);
            // The block was prefilled with 0xFF, so a value shorter than 4 bytes would otherwise
            // be followed by 0xFF bytes inside its field.
            std::memset(field + 8, 0, 4);
            const std::size_t length = ValueLength(e);
            unsigned char* value = field + 8;
            if (length > 4) {
                Put32(field + 8, data);
                value = block + data;  // the block is filled with 0xFF: odd lengths are padded so
                // Must step exactly as Size counts. As each IFD starts at an even offset and has
                // an even size, the data offsets stay even too.
                data += static_cast<std::uint32_t>(Even(length));
            }
            if (e.child != nullptr) {
                // A child is at least 6 bytes long even without entries, so it lies in the data
                // area. Its own value offsets also count from the start of the block, because
                // `block` is passed on unchanged.
                e.child->Write(block, static_cast<std::uint32_t>(value - block), 0, offsets);
            } else if (e.pointer != Pointer::none) {
                // Replaces the zeros stored by Pointed. The value is 4 bytes long, so `value`
                // still points into the entry.
                Put32(value, e.pointer == Pointer::exifIfd ? offsets.exifIfd
                             : e.pointer == Pointer::gpsIfd ? offsets.gpsIfd
                                                            : offsets.thumbnail);
            } else if (!e.bytes.empty()) {
                // An empty vector may have a null data pointer, which memcpy must not be given.
                std::memcpy(value, e.bytes.data(), e.bytes.size());
            }
        }
        Put32(p + 2 + 12 * entries.size(), next);
    }

    // Appends, so the new entry is entries.back() right after the call; Pointed and the maker-note
    // code use that to attach their target. The caller must give a count that fits the type and
    // the bytes.
    void Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<unsigned char> bytes) {
        entries.push_back(Entry{tag, type, count, std::move(bytes)});
    }
    void Short(std::uint16_t tag, std::uint32_t value) {
        std::vector<unsigned char> b(2);
        Put16(b.data(), value);
        Add(tag, TIFF_SHORT, 1, std::move(b));
    }
    // The type can be changed to SLONG, which has the same size; a negative number then travels as
    // its bit pattern.
    void Long(std::uint16_t tag, std::uint32_t value, std::uint16_t type = TIFF_LONG) {
        std::vector<unsigned char> b(4);
        Put32(b.data(), value);
        Add(tag, type, 1, std::move(b));
    }
    // Each pair takes 8 bytes, numerator first, so even a single rational lies in the data area.
    void Rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
        std::vector<unsigned char> b(8 * values.size());
        std::size_t i = 0;
        for (const auto& [numerator, denominator] : values) {
            Put32(&b[8 * i], numerator);
            Put32(&b[8 * i + 4], denominator);
            ++i;
        }
        Add(tag, TIFF_RATIONAL, static_cast<std::uint32_t>(values.size()), std::move(b));
    }
    void Rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
        Rationals(tag, {{numerator, denominator}});
    }
    // A text with its zero byte.
    void Ascii(std::uint16_t tag, const char* text, std::size_t length) {
        std::vector<unsigned char> b(text, text + length);
        b.push_back(0);
        const auto count = static_cast<std::uint32_t>(b.size());
        Add(tag, TIFF_ASCII, count, std::move(b));
    }
    // A text read within its field of `size` bytes, written as `count` bytes (zero-padded).
    void FixedAscii(std::uint16_t tag, const char* field, std::size_t size, std::size_t count) {
        // Copies at most count - 1 characters, so the last byte stays zero: a count of 20 keeps 19
        // characters. `count` must be at least 1, or the unsigned subtraction wraps.
        std::vector<unsigned char> b(count, 0);
        std::memcpy(b.data(), field, std::min(strnlen(field, size), count - 1));
        Add(tag, TIFF_ASCII, static_cast<std::uint32_t>(count), std::move(b));
    }
    // Uses the length as the count, which holds only for types of one byte a value.
    void Undefined(std::uint16_t tag, const void* data, std::size_t length, std::uint16_t type = TIFF_UNDEFINED) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        Add(tag, type, static_cast<std::uint32_t>(length), std::vector<unsigned char>(bytes, bytes + length));
    }
    // The zero LONG reserves the 4 bytes; the real offset is known only once all sizes are.
    void Pointed(std::uint16_t tag, Pointer pointer) {
        Long(tag, 0);
        entries.back().pointer = pointer;
    }
};

// A field filled to its end without a zero byte gives `size` instead of being read past.
std::size_t FieldLength(const char* field, std::size_t size) {
    return strnlen(field, size);
}

// A non-negative double times 100, rounded, as an unsigned rational numerator (saturated).
std::uint32_t Hundredths(double value) {
    // Callers pass only values that compare >= 0, which keeps negatives and NaN away from the
    // unsigned cast; infinity saturates. 1.5 becomes 150.
    const double scaled = std::round(value * 100.0);
    return scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(scaled);
}

// Degrees as whole degrees / 1, minutes x 1000 / 1000, 0 / 1.
void Coordinate(Ifd& ifd, std::uint16_t tag, double degrees) {
    // For 59.5 degrees, d is 59, and 59.5 * 60000 = 3570000 leaves 30000 after the modulo, written
    // as 30000/1000 = 30 minutes.
    const double whole = std::floor(degrees);
    const std::uint32_t d = whole >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(whole);
    // Rounding down before the modulo keeps the result below 60000, so the minutes never reach 60.
    const double thousandths = std::fmod(std::floor(degrees * 60000.0), 60000.0);
    // For an infinite input fmod gives NaN, whose cast to an integer is undefined; zero minutes
    // are written instead.
    const auto m = std::isfinite(thousandths) ? static_cast<std::uint32_t>(thousandths) : 0u;
    ifd.Rationals(tag, {{d, 1}, {m, 1000}, {0, 1}});
}

// The IFDs of one block. The Exif IFD's maker-note entry points at `maker`, so a layout stays
// where it was made.
struct Layout {
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    Ifd ifd0;
    Ifd exif;
    Ifd maker;
    Ifd gps;
    Ifd ifd1;
    bool hasGps = false;
    // Borrowed from the ExifImage, so it must stay valid until the block has been copied together.
    const unsigned char* thumbnail = nullptr;
    std::size_t thumbnailLength = 0;

    std::size_t Size() const {
        // The maker note is not added here, since exif.Size() already counts it through its child
        // entry.
        return kTiffHeaderSize + ifd0.Size() + exif.Size() + (hasGps ? gps.Size() : 0) + ifd1.Size() + thumbnailLength;
    }
};

// Numbers that are zero in the record are left out, so the size of the maker note varies with the
// record.
void MakeMakerNote(const _exif_data_t& x, Ifd& maker) {
    if (x.makerValue1 != 0) {
        maker.Rational(1, x.makerValue1, 1);
    }
    if (x.makerValue2 != 0) {
        maker.Rational(2, x.makerValue2, 1);
    }
    if (x.emissivity != 0) {
        maker.Rational(3, x.emissivity, 100);
    }
    if (x.lensValue != 0) {
        maker.Rational(4, x.lensValue, 1);
    }
    if (x.makerValue5 != 0) {
        maker.Rational(5, x.makerValue5, 1);
    }
    if (x.makerValue6 != 0) {
        maker.Rational(6, x.makerValue6, 1);
    }
    // Ids of exactly 32 characters: 33 bytes with their zero, and a pad byte behind.
    if (FieldLength(x.groupId, sizeof(x.groupId)) == 32) {
        maker.FixedAscii(7, x.groupId, sizeof(x.groupId), 33);
    }
    if (FieldLength(x.siteId, sizeof(x.siteId)) == 32) {
        maker.FixedAscii(8, x.siteId, sizeof(x.siteId), 33);
    }
    const std::size_t blob = std::min<std::size_t>(x.makerBlobLength, sizeof(x.makerBlob));
    if (blob != 0) {
        maker.Undefined(9, x.makerBlob, blob);
    }
    if (x.imageKind != 0) {
        maker.Long(10, x.imageKind);
    }
    // A sequence id of 0 is a valid one; a negative id leaves out all four stitch tags.
    if (x.stitchSeqId >= 0) {
        maker.Long(11, static_cast<std::uint32_t>(x.stitchX));
        maker.Long(12, static_cast<std::uint32_t>(x.stitchY));
        maker.Long(13, static_cast<std::uint32_t>(x.stitchSeqId));
        maker.Long(14, x.stitchLast != 0 ? 1 : 0);
    }
    // The zoom is stored in thousandths, so 1500 means 1.5. A zoom of 0 also leaves out pan,
    // active flag and rotation.
    if (x.zoom != 0) {
        maker.Rational(15, x.zoom, 1000);
        // The pan is signed: -5 is stored as 0xFFFFFFFB and marked SLONG so that a reader takes it
        // as negative.
        maker.Long(16, static_cast<std::uint32_t>(x.zoomPanX), TIFF_SLONG);
        maker.Long(17, static_cast<std::uint32_t>(x.zoomPanY), TIFF_SLONG);
        maker.Long(18, x.zoomActive != 0 ? 1 : 0, TIFF_SLONG);
        maker.Rational(19, static_cast<std::uint32_t>(x.zoomRotate), 1000);
    }
    if (x.orientation != 0) {
        maker.Short(0x0112, x.orientation);
    }
}

// Coordinates and measures below zero count as absent, and so does NaN, which fails the >= test.
// The hemisphere is carried by the reference letters, not by a sign.
void MakeGps(const EXIF_GPS_T& g, Ifd& gps) {
    const unsigned char version[4] = {2, 2, 0, 0};
    gps.Undefined(0x0000, version, sizeof(version), TIFF_BYTE);
    // One letter and its zero byte; an empty first character leaves the tag out.
    auto reference = [&gps](std::uint16_t tag, const char (&field)[2]) {
        if (field[0] != 0) {
            gps.FixedAscii(tag, field, sizeof(field), 2);
        }
    };
    reference(0x0001, g.latitudeRef);
    if (g.latitude >= 0) {
        Coordinate(gps, 0x0002, g.latitude);
    }
    reference(0x0003, g.longitudeRef);
    if (g.longitude >= 0) {
        Coordinate(gps, 0x0004, g.longitude);
    }
    if (g.altitudeRef < 2) {
        const unsigned char ref = static_cast<unsigned char>(g.altitudeRef);
        gps.Undefined(0x0005, &ref, 1, TIFF_BYTE);
    }
    if (g.altitude >= 0) {
        gps.Rational(0x0006, Hundredths(g.altitude), 100);
    }
    // The time is packed as decimal HHMMSS: 123456 gives 12/1, 34/1 and 56/1.
    if (g.timeStamp != 0) {
        const std::uint32_t t = g.timeStamp;
        gps.Rationals(0x0007, {{t / 10000, 1}, {(t / 100) % 100, 1}, {t % 100, 1}});
    }
    if (FieldLength(g.satellites, sizeof(g.satellites)) != 0) {
        gps.Ascii(0x0008, g.satellites, FieldLength(g.satellites, sizeof(g.satellites)));
    }
    reference(0x0009, g.status);
    if (g.dop >= 0) {
        gps.Rational(0x000B, Hundredths(g.dop), 100);
    }
    if (FieldLength(g.mapDatum, sizeof(g.mapDatum)) != 0) {
        gps.Ascii(0x0012, g.mapDatum, FieldLength(g.mapDatum, sizeof(g.mapDatum)));
    }
    reference(0x0010, g.imgDirectionRef);
    if (g.imgDirection >= 0) {
        gps.Rational(0x0011, Hundredths(g.imgDirection), 100);
    }
}

// Fills a fresh layout without writing any output. image.exif must not be null, and the layout
// must not move afterwards, because an entry keeps the address of its maker IFD.
void MakeLayout(const ExifImage& image, Layout& layout) {
    const _exif_data_t& x = *image.exif;
    layout.hasGps = x.gps.valid != 0;
    const std::size_t dateLength = FieldLength(x.dateTime, sizeof(x.dateTime));

    Ifd& ifd0 = layout.ifd0;
    // The length leaves out the literal's zero byte, since Ascii adds one.
    ifd0.Ascii(0x010F, kMake, sizeof(kMake) - 1);
    ifd0.Ascii(0x0110, x.model, FieldLength(x.model, sizeof(x.model)));
    ifd0.Short(0x0112, x.orientation);
    ifd0.Rational(0x011A, 72, 1);
    ifd0.Rational(0x011B, 72, 1);
    ifd0.Short(0x0128, 2);
    ifd0.Ascii(0x0131, image.software.data(), image.software.size());
    if (FieldLength(x.imageDescription, sizeof(x.imageDescription)) != 0) {
        ifd0.Ascii(0x010E, x.imageDescription, FieldLength(x.imageDescription, sizeof(x.imageDescription)));
    }
    if (dateLength != 0) {
        // An EXIF date, "YYYY:MM:DD HH:MM:SS", has 19 characters and a zero byte.
        ifd0.FixedAscii(0x0132, x.dateTime, sizeof(x.dateTime), 20);
    }
    ifd0.Short(0x0213, 1);
    ifd0.Pointed(0x8769, Pointer::exifIfd);
    if (layout.hasGps) {
        ifd0.Pointed(0x8825, Pointer::gpsIfd);
    }

    Ifd& exif = layout.exif;
    if (x.exposureTime != 0) {
        // The field is a divisor in tenths: 600 gives 10/600, or 1/60 second. Zero is skipped, as
        // it would become the denominator.
        exif.Rational(0x829A, 10, x.exposureTime);
    }
    // EXIF versions are four characters without a zero byte, hence Undefined rather than Ascii.
    exif.Undefined(0x9000, "0220", 4);
    if (dateLength != 0) {
        exif.FixedAscii(0x9003, x.dateTime, sizeof(x.dateTime), 20);
        exif.FixedAscii(0x9004, x.dateTime, sizeof(x.dateTime), 20);
    }
    // The EXIF codes for Y, Cb and Cr, with 0 for an unused fourth component.
    const unsigned char components[4] = {1, 2, 3, 0};
    exif.Undefined(0x9101, components, sizeof(components));
    if (x.subjectDistance != 0) {
        exif.Rational(0x9206, x.subjectDistance, 100);
    }
    if (x.focalLength != 0) {
        exif.Rational(0x920A, x.focalLength, 10);
    }
    MakeMakerNote(x, layout.maker);
    // The count is taken here, so the maker note must be complete by now: an entry added later
    // would enlarge the data but not this count.
    exif.Add(0x927C, TIFF_UNDEFINED, static_cast<std::uint32_t>(layout.maker.Size()), {});
    exif.entries.back().child = &layout.maker;
    if (x.comment[0] != 0 || x.comment[1] != 0) {
        // UTF-16 little-endian units up to and with the first zero unit (at most 511 and a
        // zero), at least three units.
        std::size_t units = 0;
        while (units < 511 && x.comment[units] != 0) {
            ++units;
        }
        // A comment of one character has two units with its zero and is padded to three, so 6
        // bytes are written. The value is then longer than 4 bytes and lies in the data area.
        const std::size_t written = std::max<std::size_t>(units + 1, 3);
        std::vector<unsigned char> bytes(2 * written, 0);
        for (std::size_t i = 0; i < units; ++i) {
            Put16(&bytes[2 * i], x.comment[i]);
        }
        const auto count = static_cast<std::uint32_t>(bytes.size());
        exif.Add(0x9C9C, TIFF_BYTE, count, std::move(bytes));
    }
    exif.Undefined(0xA000, "0100", 4);
    exif.Short(0xA001, 1);
    exif.Short(0xA002, image.width);
    exif.Short(0xA003, image.height);
    exif.Rational(0xA404, x.digitalZoomRatio, 10);
    exif.Ascii(0xA420, x.imageUniqueId, FieldLength(x.imageUniqueId, sizeof(x.imageUniqueId)));

    if (layout.hasGps) {
        MakeGps(x.gps, layout.gps);
    }

    Ifd& ifd1 = layout.ifd1;
    // Compression 6 marks the thumbnail as JPEG.
    ifd1.Short(0x0103, 6);
    ifd1.Short(0x0112, x.orientation);
    ifd1.Rational(0x011A, 72, 1);
    ifd1.Rational(0x011B, 72, 1);
    ifd1.Short(0x0128, 2);
    // Without a thumbnail IFD1 is still written, but lacks the two tags that locate the image.
    if (image.thumbnail != nullptr && image.thumbnailLength != 0) {
        ifd1.Pointed(0x0201, Pointer::thumbnail);
        ifd1.Long(0x0202, static_cast<std::uint32_t>(image.thumbnailLength));
        layout.thumbnail = image.thumbnail;
        layout.thumbnailLength = image.thumbnailLength;
    }
}

}  // namespace

// Makes the same layout as BuildExifBlock, so for the same image the result equals the number of
// bytes appended there.
std::size_t ExifBlockSize(const ExifImage& image) {
    Layout layout;
    MakeLayout(image, layout);
    return layout.Size();
}

void BuildExifBlock(const ExifImage& image, std::vector<unsigned char>& out) {
    Layout layout;
    MakeLayout(image, layout);
    const std::size_t start = out.size();
    // Filled first, so the pad byte behind a value of odd length is 0xFF.
    out.resize(start + layout.Size(), 0xFF);
    // Taken after the resize, which may have moved the vector's storage.
    unsigned char* block = out.data() + start;
    block[0] = 'I';
    block[1] = 'I';
    Put16(block + 2, 42);
    Put32(block + 4, kTiffHeaderSize);

    Offsets offsets;
    const auto ifd0 = kTiffHeaderSize;
    // This chain of sums fixes the order IFD0, Exif, GPS, IFD1, thumbnail. It must add up to
    // Layout::Size, which set the room reserved above.
    offsets.exifIfd = static_cast<std::uint32_t>(ifd0 + layout.ifd0.Size());
    const auto afterExif = static_cast<std::uint32_t>(offsets.exifIfd + layout.exif.Size());
    offsets.gpsIfd = layout.hasGps ? afterExif : 0;
    const auto ifd1 = static_cast<std::uint32_t>(afterExif + (layout.hasGps ? layout.gps.Size() : 0));
    offsets.thumbnail = static_cast<std::uint32_t>(ifd1 + layout.ifd1.Size());

    // IFD0 links to IFD1 as the next in the chain. The Exif and GPS IFDs are reached through
    // pointer tags instead, so their own links are 0.
    layout.ifd0.Write(block, ifd0, ifd1, offsets);
    layout.exif.Write(block, offsets.exifIfd, 0, offsets);
    if (layout.hasGps) {
        layout.gps.Write(block, offsets.gpsIfd, 0, offsets);
    }
    layout.ifd1.Write(block, ifd1, 0, offsets);
    if (layout.thumbnailLength != 0) {
        std::memcpy(block + offsets.thumbnail, layout.thumbnail, layout.thumbnailLength);
    }
}

}  // namespace VREX::jpeg
