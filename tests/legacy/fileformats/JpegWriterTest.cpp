// The radiometric JPEG writer, checked by ordinary readers (libjpeg-turbo, djpeg, Pillow), by the
// python generator's reading of the EXIF tables, and by our reader on the way back.

#include "legacy/fileformats/CJPEGfileFormat.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/JpegTestSupport.h"

namespace {

using jpegtest::Bytes;
using VREX::CImageBuffer;
using VREX::CJPEGfileFormat;

// Read flags for the tests that reopen a written file and compare its records, EXIF, visual image
// and thumbnail. The buffers that are written are made with 0, since their parts are added by
// hand.
constexpr unsigned kWriterAll = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST | CImageBuffer::READ_MAIN_IMAGE |
                          CImageBuffer::READ_EXIF | CImageBuffer::READ_THUMBNAIL | CImageBuffer::READ_VISUAL_ALWAYS;
// Changing this size means changing the literals derived from it: EXIF entries 40962 and 40963,
// the PPM header text, the 80 x 60 thumbnail and the block counts of the raw coefficients.
constexpr unsigned kWidth = 160;
constexpr unsigned kHeight = 120;

// Ids are 32 hexadecimal digits and take 33 bytes in the file with their zero, hence the count in
// "42016 2 33". The three differ, so ids stored in each other's place would show, and the mixed
// case here shows that letters are kept as given.
const char kUnique[] = "0123456789abcdef0123456789ABCDEF";
const char kGroup[] = "11112222333344445555666677778888";
const char kSite[] = "AAAABBBBCCCCDDDDEEEEFFFF00001111";

// A record with every field the writer writes.
_exif_data_t fullExif() {
    // Fields not set below stay zero. The comparison of the whole comment array in expectSameExif
    // depends on that, since it includes the units behind the text.
    _exif_data_t x{};
    std::strcpy(x.model, "VREX T-640");
    std::strcpy(x.dateTime, "2023:05:06 07:08:09");
    x.lensValue = 245;
    // Held in hundredths: 350 is written as the rational 350/100.
    x.subjectDistance = 350;
    // Sixteen-bit units, one of them (0x263A) too large for a byte, so a writer that narrowed the
    // text would lose it. Six units with the zero make the 12 bytes of entry 40092.
    const std::uint16_t comment[] = {'H', 0xE4, 'l', 'l', 0x263A, 0};
    std::memcpy(x.comment, comment, sizeof(comment));
    std::strcpy(x.imageDescription, "roof survey");
    // Becomes the denominator of the exposure: 50 is written as 10/50. The two fields after it are
    // tenths, 188/10 and 20/10.
    x.exposureTime = 50;
    x.focalLength = 188;
    x.digitalZoomRatio = 20;
    x.makerValue1 = 310;
    x.makerValue2 = 280;
    // Written in hundredths as 95/100, while its neighbours in the maker note, such as 310 and
    // 423, go out over 1.
    x.emissivity = 95;
    x.makerValue5 = 423;
    x.makerValue6 = 253;
    std::strcpy(x.imageUniqueId, kUnique);
    std::strcpy(x.groupId, kGroup);
    std::strcpy(x.siteId, kSite);
    // The length decides how many blob bytes are written, not their content: with one byte set,
    // the entry still reads 070000.
    x.makerBlobLength = 3;
    x.makerBlob[0] = 7;
    x.imageKind = 1;
    // Switches the whole GPS block on. With 0 the writer leaves out both the GPS IFD and the IFD0
    // entry 34853 that points to it.
    x.gps.valid = 1;
    // Two bytes copy the letter together with its terminating zero, which matches the count of 2
    // in the GPS entries.
    std::memcpy(x.gps.latitudeRef, "N", 2);
    std::memcpy(x.gps.longitudeRef, "E", 2);
    x.gps.altitudeRef = 1;
    // Written as degrees, thousandths of a minute and zero seconds: 59.5 gives 59/1, 30000/1000,
    // 0/1, and the longitude 18.25 gives 18/1, 15000/1000, 0/1. Halves and quarters make the way
    // back exact enough to compare as doubles.
    x.gps.latitude = 59.5;
    x.gps.longitude = 18.25;
    x.gps.altitude = 123.45f;
    // Decimal digits read as hours, minutes and seconds: 123456 is written as 12/1, 34/1, 56/1.
    x.gps.timeStamp = 123456;
    std::strcpy(x.gps.satellites, "09");
    std::memcpy(x.gps.status, "A", 2);
    x.gps.dop = 1.5f;
    std::strcpy(x.gps.mapDatum, "WGS-84");
    std::memcpy(x.gps.imgDirectionRef, "T", 2);
    x.gps.imgDirection = 271.25;
    x.stitchX = 2;
    // Negative on purpose: the entry is an unsigned 32-bit type, so -3 appears in the dump as
    // 4294967293 and has to come back as -3.
    x.stitchY = -3;
    x.stitchSeqId = 5;
    x.stitchLast = 1;
    x.zoom = 2500;
    x.zoomPanX = -12;
    x.zoomPanY = 34;
    // Goes out as an unsigned numerator over 1000: -1500 becomes 4294965796/1000. The two pans
    // above use a signed type and show their sign in the dump.
    x.zoomRotate = -1500;
    x.zoomActive = 1;
    // Written twice, as entry 274 of IFD0 and as entry 274 of the maker note.
    x.orientation = 6;
    return x;
}

// The EXIF part is the raw memory of the struct, so its size has to match: the refusal test hands
// over 2959 bytes and gets ERR_BAD_DATA.
Bytes exifBytes(const _exif_data_t& x) {
    const auto* p = reinterpret_cast<const unsigned char*>(&x);
    return Bytes(p, p + sizeof(x));
}

const Bytes& visualPixels() {
    // Built on the first call and shared from then on, so the buffers written and the reference
    // encodings made by libjpeg-turbo start from the same pixels.
    static const Bytes pixels = jpegtest::scene(kWidth, kHeight, 11);
    return pixels;
}

// A buffer with the visual image and, optionally, the EXIF record, in a file mode.
void fillVisual(CImageBuffer& buffer, VREX::FILEFORMAT_T mode, const _exif_data_t* exif) {
    // The mode steers the writer: FILEFORMAT_JPEG_NO_IR gives a JPEG without embedded FFF, while
    // FILEFORMAT_JPEG adds the FFF segments.
    buffer.SetFileModeFromRead(mode);
    jpegtest::addPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(kWidth, kHeight, visualPixels()), 90);
    // With a null record no EXIF part is added, and the writer falls back to an empty record with
    // the model "VREX".
    if (exif != nullptr) {
        jpegtest::addPart(buffer, CImageBuffer::PART_EXIF, exifBytes(*exif), 102);
    }
}

// Returns the JPEG as bytes, or an empty result when the write fails and leaves the pointer null.
// Callers that expect a refusal pass its status. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
Bytes writeMemory(const CImageBuffer& buffer, unsigned expected = ERR_OK) {
    char* data = nullptr;
    unsigned size = 0;
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, &data, size), expected);
    Bytes bytes;
    if (data != nullptr) {
        bytes.assign(data, data + size);
    }
    // The writer hands over an array made with new[], which belongs to the caller. Deleting null
    // after a failed write does nothing.
    delete[] data;
    return bytes;
}

std::string writeFile(const CImageBuffer& buffer, const quarn::testing::ScratchDirectory& scratch,
                      const std::string& name = "out.jpg") {
    const std::string path = scratch / name;
    // Replacing lets a test write the same name several times, as the loops do. It also accepts a
    // target that does not exist yet.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    return path;
}

// Returns the python generator's text listing of a JPEG, one fact to a line, which the tests pick
// apart by prefix: "entry", "place", "ifd", "pad", "chunk", "thumbnail" and "error". The scratch
// file is overwritten on each call, so only the returned text outlives the next one.
std::string dumpOf(const Bytes& jpeg, const quarn::testing::ScratchDirectory& scratch) {
    const std::string path = scratch / "dump.jpg";
    fftest::writeBytes(path, jpeg);
    return jpegtest::jpeggen("dump", path);
}

// djpeg's decode of a file: its PPM bytes (empty when djpeg fails).
Bytes djpeg(const std::string& path, const quarn::testing::ScratchDirectory& scratch) {
    const std::string out = scratch / "djpeg.ppm";
    // Removes the picture of an earlier call. Otherwise a djpeg that failed to write would leave
    // the old one to be read, and the size checks would pass on it.
    std::remove(out.c_str());
    // Error output is merged with the exit status, so the text equals "0\n" only if djpeg
    // succeeded and also printed no warning.
    const std::string status = jpegtest::run("djpeg -ppm -outfile '" + out + "' '" + path + "' 2>&1; echo $?");
    EXPECT_EQ(status, "0\n");
    return fftest::readBytes(out);
}

TEST(JpegWriter, ScanDecodesLikeLibjpegTurbosOwnEncoding) {
    quarn::testing::ScratchDirectory scratch;
    struct Case {
        int quality;  // 0: no quality part
        int used;
    };
    // Without a quality part the writer uses 75, and 150, which is beyond the scale, falls back to
    // 75 as well. 100 and 40 are used as given.
    for (const Case c : {Case{0, 75}, Case{150, 75}, Case{100, 100}, Case{40, 40}}) {
        SCOPED_TRACE(c.quality);
        CImageBuffer buffer(0);
        fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
        if (c.quality != 0) {
            ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_JPEG_QUALITY, VREX::CResourceValue(c.quality)), ERR_OK);
        }
        const Bytes ours = writeMemory(buffer);
        const jpegtest::Decoded decoded = jpegtest::decode(ours);
        ASSERT_TRUE(decoded.ok);
        // Pixels are compared rather than bytes, because the writer's file also carries EXIF.
        // Equal pixels still require the same quantisation and the same chroma subsampling as
        // libjpeg-turbo's encoding at the expected quality.
        EXPECT_EQ(decoded.pixels, jpegtest::decode(jpegtest::encode(visualPixels(), kWidth, kHeight, c.used)).pixels);
        // Mode 13 embeds no FFF; djpeg decodes the file.
        const std::string dump = dumpOf(ours, scratch);
        EXPECT_TRUE(jpegtest::linesStarting(dump, "chunk ").empty());
        EXPECT_TRUE(jpegtest::linesStarting(dump, "error").empty()) << dump;
        const std::string path = writeFile(buffer, scratch);
        // The file form and the memory form have to produce the same bytes for the same buffer.
        EXPECT_EQ(fftest::readBytes(path), ours);
        const Bytes ppm = djpeg(path, scratch);
        const std::string header = "P6\n160 120\n255\n";
        // For 160 x 120 that is 15 header bytes plus 57600 sample bytes, 57615 in all. The size is
        // asserted first because the next line takes a range as long as the header from the
        // result.
        ASSERT_EQ(ppm.size(), header.size() + kWidth * kHeight * 3);
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
    }
}

TEST(JpegWriter, ExifFollowsTheTables) {
    quarn::testing::ScratchDirectory scratch;
    // The version string is shared by the whole class, not held per buffer, and ends up as entry
    // 305 with its zero: 14 characters give the count 15. It has to be put back at the end of the
    // test.
    CImageBuffer::SetVersionString("calvora-test-7");
    CImageBuffer buffer(0);
    const _exif_data_t exif = fullExif();
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, &exif);
    const std::string dump = dumpOf(writeMemory(buffer), scratch);
    EXPECT_TRUE(jpegtest::linesStarting(dump, "error").empty()) << dump;
    // Collects the entries of one IFD in file order and cuts off "entry", the name and two spaces.
    // For ifd0 that is 7 + 4 = 11 characters, which leaves tag, type, count and value.
    auto entries = [&dump](const std::string& ifd) {
        std::vector<std::string> found;
        for (const std::string& line : jpegtest::linesStarting(dump, "entry " + ifd + " ")) {
            found.push_back(line.substr(7 + ifd.size()));
        }
        return found;
    };
    // The counts of text entries include the terminating zero, so "VREX Systems AB" with 15
    // characters counts 16. The dump shows blanks as underscores. Comparing whole lists fixes the
    // order of the entries as well as their values.
    const std::vector<std::string> ifd0 = {
        "271 2 16 VREX_Systems_AB", "272 2 11 VREX_T-640", "274 3 1 6", "282 5 1 72/1", "283 5 1 72/1", "296 3 1 2",
        "305 2 15 calvora-test-7", "270 2 12 roof_survey", "306 2 20 2023:05:06_07:08:09", "531 3 1 1"};
    std::vector<std::string> found0 = entries("ifd0");
    ASSERT_EQ(found0.size(), 12u) << dump;
    EXPECT_EQ(std::vector<std::string>(found0.begin(), found0.begin() + 10), ifd0);
    // 34665 and 34853 hold the offsets of the Exif and GPS IFDs. The offsets move with the length
    // of the data before them, so just tag, type and count are compared.
    EXPECT_EQ(found0[10].substr(0, 10), "34665 4 1 ");
    EXPECT_EQ(found0[11].substr(0, 10), "34853 4 1 ");
    const std::vector<std::string> exifIfd = {"33434 5 1 10/50", "36864 7 4 30323230", "36867 2 20 2023:05:06_07:08:09",
                                              "36868 2 20 2023:05:06_07:08:09", "37121 7 4 01020300",
                                              "37382 5 1 350/100", "37386 5 1 188/10"};
    std::vector<std::string> foundExif = entries("exif");
    // Guards the indexing below: seven fixed entries, the maker note, the comment and six more
    // make 15. The last comparison runs to the end of the list, so a sixteenth entry would fail
    // there.
    ASSERT_GE(foundExif.size(), 15u) << dump;
    EXPECT_EQ(std::vector<std::string>(foundExif.begin(), foundExif.begin() + 7), exifIfd);
    // Entry 37500 is the maker note. Its value is a nested IFD, checked separately through the
    // "maker" lines.
    EXPECT_EQ(foundExif[7].substr(0, 8), "37500 7 ");
    // XPComment: the units and their zero, little-endian.
    EXPECT_EQ(foundExif[8], "40092 1 12 4800e4006c006c003a260000");
    // The sizes in 40962 and 40963 are those of the picture written, since fullExif sets no such
    // fields.
    EXPECT_EQ(std::vector<std::string>(foundExif.begin() + 9, foundExif.end()),
              (std::vector<std::string>{"40960 7 4 30313030", "40961 3 1 1", "40962 3 1 160", "40963 3 1 120",
                                        "41988 5 1 20/10", std::string("42016 2 33 ") + kUnique}));
    // Shows how signs are stored: the stitch position -3 and the rotation -1500 wrap around 2^32
    // in unsigned types, while the pans in entries 16 and 17 have the signed type 9.
    EXPECT_EQ(entries("maker"),
              (std::vector<std::string>{"1 5 1 310/1", "2 5 1 280/1", "3 5 1 95/100", "4 5 1 245/1", "5 5 1 423/1",
                                        "6 5 1 253/1", std::string("7 2 33 ") + kGroup, std::string("8 2 33 ") + kSite,
                                        "9 7 3 070000", "10 4 1 1", "11 4 1 2", "12 4 1 4294967293", "13 4 1 5",
                                        "14 4 1 1", "15 5 1 2500/1000", "16 9 1 -12", "17 9 1 34", "18 9 1 1",
                                        "19 5 1 4294965796/1000", "274 3 1 6"}));
    // Shows the conversions of the GPS fields: the altitude 123.45 becomes 12345/100, the
    // direction 271.25 becomes 27125/100, and the precision value 1.5 becomes 150/100.
    EXPECT_EQ(entries("gps"),
              (std::vector<std::string>{"0 1 4 02020000", "1 2 2 N", "2 5 3 59/1,30000/1000,0/1", "3 2 2 E",
                                        "4 5 3 18/1,15000/1000,0/1", "5 1 1 01", "6 5 1 12345/100",
                                        "7 5 3 12/1,34/1,56/1", "8 2 3 09", "9 2 2 A", "11 5 1 150/100",
                                        "18 2 7 WGS-84", "16 2 2 T", "17 5 1 27125/100"}));
    // IFD1 with the thumbnail: its rationals 90 and 98 bytes after its start, the JPEG at 106.
    const std::vector<std::string> ifd1 = jpegtest::linesStarting(dump, "ifd ifd1 ");
    ASSERT_EQ(ifd1.size(), 1u);
    // "ifd ifd1 " is 9 characters long, and stoul stops at the blank behind the number, so this
    // takes the start offset alone.
    const unsigned start = static_cast<unsigned>(std::stoul(ifd1[0].substr(9)));
    EXPECT_EQ(ifd1[0], "ifd ifd1 " + std::to_string(start) + " 7 0");
    // The distance of 90 follows from the IFD layout: 2 bytes of entry count, 7 entries of 12
    // bytes and 4 bytes for the next IFD's offset. The first 8-byte rational puts the second at
    // 98, and that one puts the JPEG at 106.
    EXPECT_EQ(jpegtest::linesStarting(dump, "place ifd1 282 ")[0], "place ifd1 282 " + std::to_string(start + 90));
    EXPECT_EQ(jpegtest::linesStarting(dump, "place ifd1 283 ")[0], "place ifd1 283 " + std::to_string(start + 98));
    // Compares the prefix up to the offset and leaves out what follows it on the line.
    EXPECT_EQ(jpegtest::linesStarting(dump, "thumbnail ")[0].substr(0, 10 + std::to_string(start + 106).size()),
              "thumbnail " + std::to_string(start + 106));
    // Restores the shared version string, because the Pillow test expects "Common_fileformat" as
    // the software name.
    CImageBuffer::SetVersionString("Common_fileformat");
}

TEST(JpegWriter, ConditionalEntriesAreLeftOut) {
    quarn::testing::ScratchDirectory scratch;
    _exif_data_t exif{};
    std::strcpy(exif.model, "abc");  // with its zero: 4 bytes, inline
    // With -1 here and the other maker fields zero or empty, the writer leaves out the whole maker
    // note, as checked below.
    exif.stitchSeqId = -1;
    exif.gps.valid = 0;
    CImageBuffer buffer(0);
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, &exif);
    const std::string dump = dumpOf(writeMemory(buffer), scratch);
    // An IFD entry has four bytes of its own for a value. "abc" with its zero just fits and is
    // stored there; one character more moves the text to an offset.
    EXPECT_EQ(jpegtest::linesStarting(dump, "place ifd0 272 ")[0], "place ifd0 272 inline");
    EXPECT_TRUE(jpegtest::linesStarting(dump, "ifd gps").empty());
    // The pointer has to go together with the GPS IFD, or readers would follow an offset to
    // nothing.
    EXPECT_TRUE(jpegtest::linesStarting(dump, "entry ifd0 34853 ").empty());
    EXPECT_TRUE(jpegtest::linesStarting(dump, "entry ifd0 306 ").empty());
    // An exposure time of 0 would become a rational with the denominator 0, so the entry is left
    // out.
    EXPECT_TRUE(jpegtest::linesStarting(dump, "entry exif 33434 ").empty());
    EXPECT_TRUE(jpegtest::linesStarting(dump, "entry exif 40092 ").empty());
    EXPECT_TRUE(jpegtest::linesStarting(dump, "entry maker").empty()) << dump;
    // "abcd" with its zero takes 5 bytes, which exceeds the inline space and is also odd, so this
    // record serves the padding checks below too.
    std::strcpy(exif.model, "abcd");
    CImageBuffer longer(0);
    fillVisual(longer, VREX::FILEFORMAT_JPEG_NO_IR, &exif);
    EXPECT_NE(jpegtest::linesStarting(dumpOf(writeMemory(longer), scratch), "place ifd0 272 ")[0],
              "place ifd0 272 inline");
    // Behind a value of odd length, its pad byte is 0xFF, as the block is filled before writing.
    const std::string longerDump = dumpOf(writeMemory(longer), scratch);
    EXPECT_EQ(jpegtest::linesStarting(longerDump, "pad ifd0 272 "), std::vector<std::string>{"pad ifd0 272 ff"});
    for (const std::string& pad : jpegtest::linesStarting(longerDump, "pad ")) {
        EXPECT_EQ(pad.substr(pad.size() - 3), " ff") << pad;
    }
    // Without an EXIF part the record is empty with the model "VREX".
    CImageBuffer bare(0);
    fillVisual(bare, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
    EXPECT_EQ(jpegtest::linesStarting(dumpOf(writeMemory(bare), scratch), "entry ifd0 272 ")[0],
              "entry ifd0 272 2 5 VREX");
}

TEST(JpegWriter, PillowReadsOurExif) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    const _exif_data_t exif = fullExif();
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, &exif);
    // The results come back as a map, and at() throws for a key that Pillow did not report, so a
    // missing field fails the test instead of comparing as empty.
    const std::map<std::string, std::string> read = jpegtest::keyValues(jpegtest::pillow("read", writeFile(buffer, scratch)));
    EXPECT_EQ(read.at("size"), "160x120");
    EXPECT_EQ(read.at("make"), "VREX_Systems_AB");
    EXPECT_EQ(read.at("model"), "VREX_T-640");
    EXPECT_EQ(read.at("software"), "Common_fileformat");
    EXPECT_EQ(read.at("orientation"), "6");
    EXPECT_EQ(read.at("datetime"), "2023:05:06_07:08:09");
    EXPECT_EQ(read.at("exif-ifd"), "yes");
    EXPECT_EQ(read.at("exposure"), "10/50");
    EXPECT_EQ(read.at("unique-id"), kUnique);
    EXPECT_EQ(read.at("gps"), "yes");
    // Pillow gets the same three rationals as the table test: 59.5 degrees as 59 degrees and
    // 30000/1000 minutes.
    EXPECT_EQ(read.at("latitude"), "59/1 30000/1000 0/1");
    EXPECT_EQ(read.at("time"), "12/1 34/1 56/1");
    EXPECT_EQ(read.at("thumbnail"), "80x60 RGB");  // 60 rows, width by the aspect
}

// --- the embedded FFF and round trips ----------------------------------------------------------------

// A buffer of a radiometric mode: visual image, EXIF, infrared pixels (stored as PNG or
// JPEG-LS), basic data and a text record of `textBytes`.
void fillRadiometric(CImageBuffer& buffer, VREX::FILEFORMAT_T mode, unsigned short irSubtag, std::size_t textBytes) {
    // The ASSERT in this helper ends the helper alone. A failed compression is reported, but the
    // calling test goes on with a buffer that lacks the records.
    const _exif_data_t exif = fullExif();
    fillVisual(buffer, mode, &exif);
    Bytes ir = jpegtest::picture(80, 60, fftest::infraredPixels(80, 60, 2), 2);
    if (irSubtag == FFF_PIXELS_SUBTAG_JPEGLS) {
        unsigned char* compressed = nullptr;
        // The length works both ways: the size of the uncompressed record going in, the size of
        // the compressed one coming out. It is therefore set before the call and used for the copy
        // after it.
        unsigned length = static_cast<unsigned>(ir.size());
        ASSERT_EQ(VREX::CJPEGLScompress().CompressPixels(&compressed, &length, ir.data(), 80, 60, buffer, false), 0u);
        ir.assign(compressed, compressed + length);
        delete[] compressed;
    }
    jpegtest::addRecord(buffer, FFF_TAG_PIXELS, ir, 101, irSubtag);
    // Added after the pixels, and the tests rely on that order when they take records[0] as pixels
    // and records[1] as basic data.
    jpegtest::addRecord(buffer, FFF_TAG_BASIC_DATA, sitest::patternBytes(2476, 4), 116);
    if (textBytes != 0) {
        jpegtest::addRecord(buffer, FFF_TAG_TEXT_COMMENT, sitest::patternBytes(textBytes, 5));
    }
}

// Compares field by field instead of the whole struct, because a record read from a file also
// carries the file offsets of its ids and stitch flag, which a record made by fullExif leaves at
// zero.
void expectSameExif(const _exif_data_t& a, const _exif_data_t& b) {
    EXPECT_STREQ(a.model, b.model);
    EXPECT_STREQ(a.dateTime, b.dateTime);
    EXPECT_EQ(a.lensValue, b.lensValue);
    EXPECT_EQ(a.subjectDistance, b.subjectDistance);
    // The comment consists of 16-bit units, so a string comparison would stop at the first zero
    // byte, right behind the 'H'. Comparing the full array also covers the zeros behind the text.
    EXPECT_EQ(0, std::memcmp(a.comment, b.comment, sizeof(a.comment)));
    EXPECT_STREQ(a.imageDescription, b.imageDescription);
    EXPECT_EQ(a.exposureTime, b.exposureTime);  // the field at 1612
    EXPECT_EQ(a.focalLength, b.focalLength);
    EXPECT_EQ(a.digitalZoomRatio, b.digitalZoomRatio);
    EXPECT_EQ(a.makerValue1, b.makerValue1);
    EXPECT_EQ(a.makerValue2, b.makerValue2);
    EXPECT_EQ(a.emissivity, b.emissivity);
    EXPECT_EQ(a.makerValue5, b.makerValue5);
    EXPECT_EQ(a.makerValue6, b.makerValue6);
    EXPECT_STREQ(a.imageUniqueId, b.imageUniqueId);
    EXPECT_STREQ(a.groupId, b.groupId);
    EXPECT_STREQ(a.siteId, b.siteId);
    EXPECT_EQ(a.imageKind, b.imageKind);
    EXPECT_EQ(a.gps.valid, b.gps.valid);
    EXPECT_STREQ(a.gps.latitudeRef, b.gps.latitudeRef);
    EXPECT_STREQ(a.gps.longitudeRef, b.gps.longitudeRef);
    EXPECT_EQ(a.gps.altitudeRef, b.gps.altitudeRef);
    // The angle is rebuilt from degrees and thousandths of a minute: 59 + 30000/1000/60 gives
    // 59.5. The comparison allows the last few bits to differ.
    EXPECT_DOUBLE_EQ(a.gps.latitude, b.gps.latitude);
    EXPECT_DOUBLE_EQ(a.gps.longitude, b.gps.longitude);
    EXPECT_FLOAT_EQ(a.gps.altitude, b.gps.altitude);
    EXPECT_EQ(a.gps.timeStamp, b.gps.timeStamp);
    EXPECT_STREQ(a.gps.satellites, b.gps.satellites);
    EXPECT_STREQ(a.gps.status, b.gps.status);
    EXPECT_FLOAT_EQ(a.gps.dop, b.gps.dop);
    EXPECT_STREQ(a.gps.mapDatum, b.gps.mapDatum);
    EXPECT_STREQ(a.gps.imgDirectionRef, b.gps.imgDirectionRef);
    EXPECT_DOUBLE_EQ(a.gps.imgDirection, b.gps.imgDirection);
    EXPECT_EQ(a.stitchX, b.stitchX);
    EXPECT_EQ(a.stitchY, b.stitchY);
    EXPECT_EQ(a.stitchSeqId, b.stitchSeqId);
    EXPECT_EQ(a.stitchLast, b.stitchLast);
    EXPECT_EQ(a.zoom, b.zoom);
    EXPECT_EQ(a.zoomPanX, b.zoomPanX);
    EXPECT_EQ(a.zoomPanY, b.zoomPanY);
    // Proves that the wrapped numerator 4294965796 is read back as -1500.
    EXPECT_EQ(a.zoomRotate, b.zoomRotate);
    EXPECT_EQ(a.zoomActive, b.zoomActive);
    EXPECT_EQ(a.orientation, b.orientation);
}

TEST(JpegWriter, SaveAndOpenKeepRecordsAndExif) {
    quarn::testing::ScratchDirectory scratch;
    struct Case {
        const char* name;
        VREX::FILEFORMAT_T mode;
        unsigned short irSubtag;
        VREX::FILEFORMAT_T readMode;
    };
    // The last column is the mode the reader has to report. It depends on how the infrared pixels
    // are stored in the file, not on a setting of the reading buffer.
    const Case cases[] = {{"infrared as PNG", VREX::FILEFORMAT_JPEG_PNG, 1, VREX::FILEFORMAT_JPEG_PNG},
                          {"infrared as JPEG-LS", VREX::FILEFORMAT_JPEG, FFF_PIXELS_SUBTAG_JPEGLS, VREX::FILEFORMAT_JPEG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(0);
        fillRadiometric(buffer, c.mode, c.irSubtag, 0);
        const std::string path = writeFile(buffer, scratch);
        CImageBuffer back(kWriterAll);
        // Both cases start from the same mode, so the differing results checked below come from
        // the file's content.
        back.SetFileModeFromRead(VREX::FILEFORMAT_JPEG);
        ASSERT_EQ(CJPEGfileFormat().ReadFile(back, path.c_str(), 0), ERR_OK);
        EXPECT_EQ(back.GetFileMode(), c.readMode);
        const std::vector<fftest::Record> records = fftest::recordsOf(back);
        ASSERT_EQ(records.size(), 2u);
        // The pixels come back as the uncompressed two-byte record in both cases, which shows that
        // the JPEG-LS path loses nothing and undoes its compression on reading.
        EXPECT_EQ(records[0].bytes, jpegtest::picture(80, 60, fftest::infraredPixels(80, 60, 2), 2));
        EXPECT_EQ(records[1].bytes, sitest::patternBytes(2476, 4));
        expectSameExif(jpegtest::exifOf(back), fullExif());
        // The reader's record: the file offsets of the ids and of the stitch flag.
        const _exif_data_t x = jpegtest::exifOf(back);
        const Bytes file = fftest::readBytes(path);
        // An id and its zero take 33 bytes. Checking that they lie inside the file comes before
        // the iterators below are formed from the offset.
        ASSERT_LT(x.imageUniqueIdOffset + 33, file.size());
        EXPECT_EQ(std::string(file.begin() + static_cast<long>(x.imageUniqueIdOffset),
                              file.begin() + static_cast<long>(x.imageUniqueIdOffset) + 32),
                  kUnique);
        // The offset leads to the byte that holds the flag, the same byte that an in-place patch
        // rewrites later.
        EXPECT_EQ(file[x.stitchLastOffset], 1);
        // The visual image decoded as libjpeg-turbo decodes it; the thumbnail 80 x 60.
        const Bytes visual = jpegtest::partBytes(back, CImageBuffer::PART_VISUAL_IMAGE);
        // The part starts with a 32-byte picture header, and the pixels follow it.
        EXPECT_EQ(Bytes(visual.begin() + 32, visual.end()), jpegtest::decode(file).pixels);
        const jpegtest::Geometry thumbnail = jpegtest::geometryOf(jpegtest::partBytes(back, CImageBuffer::PART_THUMBNAIL));
        EXPECT_EQ(thumbnail.width, 80u);
        EXPECT_EQ(thumbnail.height, 60u);
        EXPECT_EQ(djpeg(path, scratch).size(), 15u + kWidth * kHeight * 3);
    }
}

// The FFF bytes of a JPEG's "VREX" segments, in file order.
Bytes joinedChunks(const Bytes& jpeg) {
    Bytes joined;
    // Starts behind the two bytes of the SOI marker, at the first segment.
    std::size_t pos = 2;
    // Stops at the start-of-scan marker 0xDA. Entropy-coded data follows that segment, and it can
    // no longer be walked by segment lengths.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        // The length is big-endian and counts its own two bytes but not the marker, so the next
        // segment starts at pos + 2 + length.
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        // EXIF uses the same marker 0xE1, so the name has to be tested as well; five bytes include
        // its zero. A length above 10 means there is data behind the 2 length bytes and the 8-byte
        // chunk header.
        if (jpeg[pos + 1] == 0xE1 && length > 10 && std::memcmp(&jpeg[pos + 4], "VREX", 5) == 0) {
            // The data starts 12 bytes into the segment: 2 of marker, 2 of length and 8 of chunk
            // header.
            joined.insert(joined.end(), jpeg.begin() + static_cast<long>(pos + 12),
                          jpeg.begin() + static_cast<long>(pos + 2 + length));
        }
        pos += 2 + length;
    }
    return joined;
}

TEST(JpegWriter, EmbeddedFffIsCutIntoChunks) {
    quarn::testing::ScratchDirectory scratch;
    // FFF images are multiples of 4 bytes: exactly one chunk, one chunk and 4 bytes, two chunks.
    // The last-index byte is the FFF size / 65524, rounded down: the chunk count at exact
    // multiples.
    struct Case {
        // A segment's 16-bit length allows 65535 bytes including itself. Less its 2 bytes and the
        // 8-byte chunk header, 65525 remain, and 65524 is the largest multiple of 4 that fits.
        std::size_t fffSize;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {65524, {"chunk 0 1 65524 1"}},
        {65528, {"chunk 0 1 65524 1", "chunk 1 1 4 1"}},
        {131048, {"chunk 0 2 65524 1", "chunk 1 2 65524 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fffSize);
        CImageBuffer buffer(0);
        const _exif_data_t exif = fullExif();
        fillVisual(buffer, VREX::FILEFORMAT_JPEG, &exif);
        // Header and index take 512 bytes.
        jpegtest::addRecord(buffer, FFF_TAG_TEXT_COMMENT, sitest::patternBytes(c.fffSize - 512, 6));
        // The text record takes up all of the FFF behind header and index, so its length of
        // fffSize - 512 sets the total exactly: 65012 bytes of text give 65524.
        const Bytes jpeg = writeMemory(buffer);
        EXPECT_EQ(jpegtest::linesStarting(dumpOf(jpeg, scratch), "chunk "), c.chunks);
        // The chunks joined are the FFF writer's image of the buffer, byte for byte.
        char* fff = nullptr;
        unsigned fffSize = 0;
        ASSERT_EQ(VREX::CFFFfileFormat().WriteFile(buffer, &fff, fffSize), ERR_OK);
        const Bytes expected(fff, fff + fffSize);
        delete[] fff;
        EXPECT_EQ(expected.size(), c.fffSize);
        // The sizes in the dump show where the cuts fall; this shows that no byte is lost,
        // repeated or moved at a cut.
        EXPECT_EQ(joinedChunks(jpeg), expected);
        CImageBuffer back(CImageBuffer::READ_FFF_PARTS);
        ASSERT_EQ(CJPEGfileFormat().ReadFile(back, reinterpret_cast<const char*>(jpeg.data()),
                                             static_cast<unsigned>(jpeg.size()), 0),
                  ERR_OK);
        ASSERT_EQ(fftest::recordsOf(back).size(), 1u);
        // Our reader has to join the chunks again as well, including the case where the last-index
        // byte equals the chunk count.
        EXPECT_EQ(fftest::recordsOf(back)[0].bytes, sitest::patternBytes(c.fffSize - 512, 6));
    }
}

TEST(JpegWriter, CoefficientCopyDecodesToIdenticalPixels) {
    CImageBuffer buffer(0);
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
    // A quality other than the default 75 makes a hidden decode and re-encode show up as changed
    // pixels.
    ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_JPEG_QUALITY, VREX::CResourceValue(60)), ERR_OK);
    const Bytes original = writeMemory(buffer);
    CImageBuffer kept(CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_THUMBNAIL | CImageBuffer::READ_EXIF);
    // With these properties the reader keeps the DCT coefficients instead of decoding. The checks
    // after the read confirm it: both coefficient parts are there and the visual image part is
    // empty.
    jpegtest::setRect(kept, CImageBuffer::PART_VISUAL_IMAGE, 0, 0, false, false, true);
    jpegtest::setRect(kept, CImageBuffer::PART_THUMBNAIL, 0, 0, false, false, true);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(kept, reinterpret_cast<const char*>(original.data()),
                                         static_cast<unsigned>(original.size()), 0),
              ERR_OK);
    EXPECT_FALSE(jpegtest::partBytes(kept, CImageBuffer::PART_JPEG_COEFFICIENTS).empty());
    EXPECT_FALSE(jpegtest::partBytes(kept, CImageBuffer::PART_THUMBNAIL_COEFFICIENTS).empty());
    EXPECT_TRUE(jpegtest::partBytes(kept, CImageBuffer::PART_VISUAL_IMAGE).empty());
    // Set after reading so that the copy is written in the same mode as the original, whatever
    // mode the read left behind.
    kept.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    // Twice: the kept objects serve more than one write.
    for (int round = 0; round < 2; ++round) {
        const Bytes copy = writeMemory(kept);
        ASSERT_FALSE(copy.empty());
        // Decoding both files gives the same pixels only if the coefficients and quantisation
        // tables went over unchanged. The files themselves are not compared byte for byte.
        EXPECT_EQ(jpegtest::decode(copy).pixels, jpegtest::decode(original).pixels);
        CImageBuffer thumbs(CImageBuffer::READ_THUMBNAIL);
        CImageBuffer originalThumbs(CImageBuffer::READ_THUMBNAIL);
        // Both thumbnails are decoded by the same reader, so a difference between them could come
        // only from the files.
        ASSERT_EQ(CJPEGfileFormat().ReadFile(thumbs, reinterpret_cast<const char*>(copy.data()),
                                             static_cast<unsigned>(copy.size()), 0),
                  ERR_OK);
        ASSERT_EQ(CJPEGfileFormat().ReadFile(originalThumbs, reinterpret_cast<const char*>(original.data()),
                                             static_cast<unsigned>(original.size()), 0),
                  ERR_OK);
        EXPECT_EQ(jpegtest::partBytes(thumbs, CImageBuffer::PART_THUMBNAIL),
                  jpegtest::partBytes(originalThumbs, CImageBuffer::PART_THUMBNAIL));
    }
    // Each coefficient part is the 8-byte address of its decompression object, revision 90.
    VREX::CResourceValue* value = nullptr;
    ASSERT_EQ(kept.GetPartValue(CImageBuffer::PART_THUMBNAIL_COEFFICIENTS, &value), ERR_OK);
    EXPECT_EQ(value->GetSize(), 8u);
    EXPECT_EQ(value->GetRevision(), 90u);
    // The raw coefficients: a copy of the object and 64 coefficients per block.
    ASSERT_EQ(kept.GetPartValue(CImageBuffer::PART_JPEG_COEFFICIENTS, &value), ERR_OK);
    EXPECT_EQ(value->GetSize(), 8u);
    EXPECT_EQ(value->GetRevision(), 90u);
    char* object = nullptr;
    unsigned length = 0;
    unsigned revision = 0;
    ASSERT_EQ(value->GetTransparent(&object, length, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
    ASSERT_EQ(length, sizeof(jpeg_decompress_struct*));
    jpeg_decompress_struct* cinfo = nullptr;
    // The part holds the address as plain bytes, so it is copied out rather than read through a
    // cast pointer, which would need suitable alignment. The object is merely borrowed here and
    // not destroyed.
    std::memcpy(&cinfo, object, sizeof(cinfo));
    ASSERT_NE(cinfo, nullptr);
    ASSERT_EQ(cinfo->image_width, 160u);
    ASSERT_EQ(cinfo->image_height, 120u);
    char* raw = nullptr;
    unsigned size = 0;
    ASSERT_EQ(CJPEGfileFormat::GetRawDCT(cinfo, &raw, size), ERR_OK);
    // GetRawDCT allocates the block and leaves it to the caller, who frees it with delete[].
    const std::unique_ptr<char[]> owned(raw);
    // 160 x 120 with 2 x 2 luma subsampling: 20 x 15 luma blocks, 10 x 8 for each chroma.
    EXPECT_EQ(size, sizeof(jpeg_decompress_struct) + (20 * 15 + 2 * 10 * 8) * 128u);
    // The raw block begins with a copy of this libjpeg struct, so its size is part of the format.
    // A libjpeg built with another layout would fail here.
    EXPECT_EQ(sizeof(jpeg_decompress_struct), 632u);
}

// The JPEG body a PART_PRECOMPRESSED_IMAGE holds: a JPEG without SOI, its JFIF APP0 and EOI.
Bytes bodyOf(const Bytes& jpeg) {
    std::size_t from = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        // The APP0 length at bytes 4 and 5 counts itself, so the next segment starts at 4 +
        // length. The usual JFIF segment of 16 bytes gives 20.
        from = 4 + ((jpeg[4] << 8) | jpeg[5]);
    }
    return Bytes(jpeg.begin() + static_cast<long>(from), jpeg.end() - 2);
}

TEST(JpegWriter, PrecompressedBodyIsPassedThroughVerbatim) {
    quarn::testing::ScratchDirectory scratch;
    // The reference is made at quality 90, so a writer that re-encoded the body at its default of
    // 75 would not match it.
    const Bytes made = jpegtest::encode(visualPixels(), kWidth, kHeight, 90);
    const Bytes body = bodyOf(made);
    CImageBuffer buffer(0);
    buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    const _exif_data_t exif = fullExif();
    jpegtest::addPart(buffer, CImageBuffer::PART_EXIF, exifBytes(exif), 102);
    // The body follows the usual picture header, from which the writer learns the size that the
    // body's own frame has to agree with.
    jpegtest::addPart(buffer, CImageBuffer::PART_PRECOMPRESSED_IMAGE, jpegtest::picture(kWidth, kHeight, body));
    const std::string path = writeFile(buffer, scratch);
    const Bytes ours = fftest::readBytes(path);
    // The body is in the file as it was, and djpeg and libjpeg-turbo decode the same pixels.
    EXPECT_NE(std::search(ours.begin(), ours.end(), body.begin(), body.end()), ours.end());
    EXPECT_EQ(djpeg(path, scratch).size(), 15u + kWidth * kHeight * 3);
    EXPECT_EQ(jpegtest::decode(ours).pixels, jpegtest::decode(made).pixels);
    // The EXIF size entry is filled in although no pixels were decoded.
    EXPECT_EQ(jpegtest::linesStarting(dumpOf(ours, scratch), "entry exif 40962 ")[0], "entry exif 40962 3 1 160");

    // Bodies that break the contract are refused before anything is written.
    Bytes withEnd = body;
    // 0xFF 0xD9 is the end marker. The writer adds its own, so a body must come without one.
    withEnd.insert(withEnd.end(), {0xFF, 0xD9});
    // The body's frame says 80 x 60 while the picture header put before it below says 160 x 120.
    const Bytes otherSize = bodyOf(jpegtest::encode(jpegtest::scene(80, 60), 80, 60));
    Bytes grey(kWidth * kHeight, 100);
    const Bytes oneComponent = bodyOf(jpegtest::encode(grey, kWidth, kHeight, 75, {}, 1, JCS_GRAYSCALE));
    const struct {
        const char* name;
        Bytes record;
    } refused[] = {
        {"whole JPEG", jpegtest::picture(kWidth, kHeight, made)},
        {"with its end", jpegtest::picture(kWidth, kHeight, withEnd)},
        {"another size", jpegtest::picture(kWidth, kHeight, otherSize)},
        {"one component", jpegtest::picture(kWidth, kHeight, oneComponent)},
        {"no scan", jpegtest::picture(kWidth, kHeight, Bytes(body.begin(), body.begin() + 20))},
        {"pixel size 2", jpegtest::picture(kWidth, kHeight, body, 2)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        CImageBuffer bad(0);
        bad.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
        jpegtest::addPart(bad, CImageBuffer::PART_PRECOMPRESSED_IMAGE, c.record);
        const std::string target = scratch / "refused.jpg";
        // The target does not exist beforehand, so OVERWRITE_NEVER raises no objection and the
        // status comes from the body. A file left by one case would make the next return
        // ERR_DUPLICATE_FILENAME.
        EXPECT_EQ(CJPEGfileFormat().WriteFile(bad, target.c_str(), VREX::OVERWRITE_NEVER), ERR_BAD_DATA);
        EXPECT_FALSE(std::ifstream(target).good());
    }
}

TEST(JpegWriter, RefusesWhatItCannotWrite) {
    _exif_data_t exif = fullExif();
    const Bytes visual = jpegtest::picture(kWidth, kHeight, visualPixels());
    struct Case {
        const char* name;
        // Each case fills a fresh buffer through its own function. The lambdas capture the locals
        // above by reference and run within this test, while those are still alive.
        std::function<void(CImageBuffer&)> fill;
        unsigned status;
    };
    const Case cases[] = {
        {"no image", [](CImageBuffer&) {}, ERR_BAD_DATA},
        {"visual one byte short",
         [&](CImageBuffer& b) {
             // The header still promises 160 x 120 pixels of 3 bytes, so the record is one byte
             // shorter than it claims.
             jpegtest::addPart(b, CImageBuffer::PART_VISUAL_IMAGE, Bytes(visual.begin(), visual.end() - 1));
         },
         ERR_BAD_DATA},
        {"visual of 16-bit pixels",
         [&](CImageBuffer& b) {
             jpegtest::addPart(b, CImageBuffer::PART_VISUAL_IMAGE,
                               jpegtest::picture(kWidth, kHeight, Bytes(kWidth * kHeight * 2, 1), 2));
         },
         ERR_BAD_DATA},
        {"EXIF record of 2959 bytes",
         [&](CImageBuffer& b) {
             jpegtest::addPart(b, CImageBuffer::PART_VISUAL_IMAGE, visual);
             jpegtest::addPart(b, CImageBuffer::PART_EXIF, Bytes(2959, 0));
         },
         ERR_BAD_DATA},
        {"coefficients not made by the reader",
         [&](CImageBuffer& b) { jpegtest::addPart(b, CImageBuffer::PART_JPEG_COEFFICIENTS, Bytes(8, 0)); },
         ERR_BAD_DATA},
        {"EXIF too long for a segment even without thumbnail",
         [&](CImageBuffer& b) {
             jpegtest::addPart(b, CImageBuffer::PART_VISUAL_IMAGE, visual);
             jpegtest::addPart(b, CImageBuffer::PART_EXIF, exifBytes(exif));
             // The text goes into the software entry. 70000 bytes exceed the 65535 that a segment
             // length can express, so dropping the thumbnail cannot help.
             CImageBuffer::SetVersionString(std::string(70000, 'v').c_str());
         },
         ERR_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(0);
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
        c.fill(buffer);
        char* data = nullptr;
        unsigned size = 0;
        EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, &data, size), c.status);
        EXPECT_EQ(data, nullptr);
        // Runs after each case because one of them changes the shared version string, which would
        // otherwise spill into later cases and tests.
        CImageBuffer::SetVersionString("Common_fileformat");
    }
}

TEST(JpegWriter, OversizedExifIsWrittenWithoutItsThumbnail) {
    quarn::testing::ScratchDirectory scratch;
    // A noisy 400-row thumbnail does not fit a segment beside the record.
    const unsigned w = 800;
    const unsigned h = 600;
    Bytes noise(w * h * 3);
    // A fixed start value makes the noise the same on each run. Noise barely compresses, which is
    // what makes the thumbnail too large.
    std::uint32_t state = 99;
    for (unsigned char& b : noise) {
        state = state * 1103515245u + 12345u;
        // Takes the top eight bits, as the low bits of such a generator repeat after short
        // periods.
        b = static_cast<unsigned char>(state >> 24);
    }
    CImageBuffer buffer(0);
    buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    jpegtest::addPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(w, h, noise));
    // Asks for a thumbnail of 400 rows in place of the usual 60, about 533 x 400 for this picture.
    jpegtest::setRect(buffer, CImageBuffer::PART_THUMBNAIL, 1, 400);
    const std::string dump = dumpOf(writeMemory(buffer), scratch);
    // The last four characters are compared, because the start offset before them varies. IFD1
    // stays in the file with 5 entries instead of the 7 it has when a thumbnail is written.
    EXPECT_EQ(jpegtest::linesStarting(dump, "ifd ifd1 ")[0].substr(jpegtest::linesStarting(dump, "ifd ifd1 ")[0].size() - 4),
              " 5 0");
    EXPECT_TRUE(jpegtest::linesStarting(dump, "thumbnail").empty());
}

// A picture more than 60 times taller than wide still gets its 60-row thumbnail, one column wide:
// a thumbnail of width 0 would fail the whole save.
TEST(JpegWriter, TallNarrowPictureGetsAThumbnailOneColumnWide) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    // Scaling to 60 rows gives a width of 2 * 60 / 150 = 0.8, which an integer division turns into
    // 0. The writer has to raise it to 1.
    jpegtest::addPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(2, 150, jpegtest::scene(2, 150, 5)));
    const std::string path = writeFile(buffer, scratch);
    CImageBuffer back(kWriterAll);
    back.SetFileModeFromRead(VREX::FILEFORMAT_JPEG);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(back, path.c_str(), 0), ERR_OK);
    const jpegtest::Geometry thumbnail = jpegtest::geometryOf(jpegtest::partBytes(back, CImageBuffer::PART_THUMBNAIL));
    EXPECT_EQ(thumbnail.width, 1u);
    EXPECT_EQ(thumbnail.height, 60u);
}

// --- overwrite rules and the in-place patch -----------------------------------------------------------

TEST(JpegWriter, OverwriteRulesKeepTheOldFileOnFailure) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "kept.jpg";
    const Bytes old = {1, 2, 3, 4};
    fftest::writeBytes(path, old);
    CImageBuffer good(0);
    fillVisual(good, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
    CImageBuffer bad(0);
    bad.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    // Forty bytes cannot hold a header and the pixels of a picture, so the write fails after the
    // target name has been accepted.
    jpegtest::addPart(bad, CImageBuffer::PART_VISUAL_IMAGE, Bytes(40, 1));
    EXPECT_EQ(CJPEGfileFormat().WriteFile(good, path.c_str(), VREX::OVERWRITE_NEVER), ERR_DUPLICATE_FILENAME);
    EXPECT_EQ(CJPEGfileFormat().WriteFile(bad, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_BAD_DATA);
    // Covers both refusals above: neither the forbidden overwrite nor the failed replacement has
    // touched the old bytes.
    EXPECT_EQ(fftest::readBytes(path), old);
    EXPECT_EQ(CJPEGfileFormat().WriteFile(good, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    EXPECT_EQ(fftest::readBytes(path), writeMemory(good));
    // An update with an image replaces the whole file; the file must exist.
    const std::string missing = scratch / "missing.jpg";
    EXPECT_EQ(CJPEGfileFormat().WriteFile(good, missing.c_str(), VREX::OVERWRITE_UPDATE), ERR_CANT_OPEN_FILE_FOR_WRITING);
    // With an image in the buffer, OVERWRITE_APPEND adds nothing to the end. The comparison below
    // shows a file that equals a fresh write.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(good, path.c_str(), VREX::OVERWRITE_APPEND), ERR_OK);
    EXPECT_EQ(fftest::readBytes(path), writeMemory(good));
}

// A write's steps run in order and the first failure is its result: opening the target, the EXIF
// record, the buffer as FFF, the image sources. A target the write made is not left behind.
TEST(JpegWriter, StepsRunInOrderAndTheFirstFailureIsTheResult) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "kept.jpg";
    const Bytes old = {1, 2, 3, 4};
    fftest::writeBytes(path, old);
    const Bytes visual = jpegtest::picture(kWidth, kHeight, visualPixels());
    const Bytes shortVisual(visual.begin(), visual.end() - 1);
    CImageBuffer bad(0);
    bad.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    jpegtest::addPart(bad, CImageBuffer::PART_VISUAL_IMAGE, shortVisual);
    const std::string missing = scratch / "missing.jpg";
    // The picture is bad too, yet the answer concerns the file name, which shows that the target
    // is opened before the image is looked at.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(bad, path.c_str(), VREX::OVERWRITE_NEVER), ERR_DUPLICATE_FILENAME);
    EXPECT_EQ(CJPEGfileFormat().WriteFile(bad, missing.c_str(), VREX::OVERWRITE_UPDATE),
              ERR_CANT_OPEN_FILE_FOR_WRITING);
    EXPECT_EQ(fftest::readBytes(path), old);
    const std::string fresh = scratch / "fresh.jpg";
    // Here the target can be opened, so the bad picture decides the result, and the file just
    // created has to be removed again.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(bad, fresh.c_str(), VREX::OVERWRITE_NEVER), ERR_BAD_DATA);
    EXPECT_FALSE(std::ifstream(fresh).good());

    // An FFF that cannot be written (a tag beyond the index's 16 bits) beside a picture one byte
    // short: the FFF's status; with an EXIF record of the wrong size too: the record's.
    CImageBuffer both(0);
    // A mode that embeds the FFF is needed, since with FILEFORMAT_JPEG_NO_IR the faulty tag would
    // not be written at all.
    both.SetFileModeFromRead(VREX::FILEFORMAT_JPEG);
    jpegtest::addPart(both, CImageBuffer::PART_VISUAL_IMAGE, shortVisual);
    const unsigned char text[] = {1, 2, 3};
    // 0x10000 is 65536, one more than 16 bits can hold. The buffer accepts the tag, and the
    // failure comes when the FFF index is written.
    ASSERT_EQ(both.AddPart(static_cast<FFF_TAG_MAIN_T>(0x10000), 1, text, sizeof(text), 100,
                           VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    EXPECT_TRUE(writeMemory(both, ERR_BAD_PARAMETER).empty());
    EXPECT_EQ(CJPEGfileFormat().WriteFile(both, fresh.c_str(), VREX::OVERWRITE_REPLACE), ERR_BAD_PARAMETER);
    EXPECT_FALSE(std::ifstream(fresh).good());
    // Adds a third fault to the same buffer. The status changes to ERR_BAD_DATA, so the EXIF
    // record is checked before the FFF.
    jpegtest::addPart(both, CImageBuffer::PART_EXIF, Bytes(2959, 0));
    EXPECT_TRUE(writeMemory(both, ERR_BAD_DATA).empty());
}

// Writes a file with the full record and reads its record back (with the file offsets).
_exif_data_t writtenRecord(const std::string& path) {
    CImageBuffer buffer(0);
    const _exif_data_t exif = fullExif();
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, &exif);
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    CImageBuffer back(CImageBuffer::READ_EXIF);
    // The record is read from the file and not from memory, because a read from memory sets no
    // offsets and the patch needs them.
    EXPECT_EQ(CJPEGfileFormat().ReadFile(back, path.c_str(), 0), ERR_OK);
    return jpegtest::exifOf(back);
}

// Updates a file with a buffer that holds an EXIF part and no image. That combination makes the
// writer patch bytes in place, whereas an update with an image replaces the file.
unsigned patch(const std::string& path, const _exif_data_t& record) {
    CImageBuffer ids(0);
    ids.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
    jpegtest::addPart(ids, CImageBuffer::PART_EXIF, exifBytes(record), 102);
    return CJPEGfileFormat().WriteFile(ids, path.c_str(), VREX::OVERWRITE_UPDATE);
}

TEST(JpegWriter, UpdateWithoutImagePatchesIdsInPlace) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "patched.jpg";
    _exif_data_t record = writtenRecord(path);
    const Bytes before = fftest::readBytes(path);
    std::strcpy(record.imageUniqueId, "FFFFFFFFEEEEEEEEDDDDDDDDCCCCCCCC");
    std::strcpy(record.groupId, "00000000000000000000000000000000");
    std::strcpy(record.siteId, "not an id");  // left as it is
    record.stitchLast = 0;
    ASSERT_EQ(patch(path, record), ERR_OK);
    const Bytes after = fftest::readBytes(path);
    // Asserted before the loop, which indexes both arrays with one counter.
    ASSERT_EQ(after.size(), before.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        changed += after[i] != before[i];
    }
    // At most two ids of 32 digits and the one flag byte may differ. It is an upper bound because
    // a new digit can equal the old one.
    EXPECT_LE(changed, 32u + 32 + 1);
    CImageBuffer back(CImageBuffer::READ_EXIF);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(back, path.c_str(), 0), ERR_OK);
    const _exif_data_t x = jpegtest::exifOf(back);
    EXPECT_STREQ(x.imageUniqueId, "FFFFFFFFEEEEEEEEDDDDDDDDCCCCCCCC");
    EXPECT_STREQ(x.groupId, "00000000000000000000000000000000");
    EXPECT_STREQ(x.siteId, kSite);
    EXPECT_EQ(x.stitchLast, 0);
    EXPECT_EQ(jpegtest::decode(after).pixels, jpegtest::decode(before).pixels);
}

TEST(JpegWriter, FailedPatchVerificationLeavesTheFileAlone) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "guarded.jpg";
    const _exif_data_t record = writtenRecord(path);
    const Bytes original = fftest::readBytes(path);
    struct Case {
        const char* name;
        // Gets the file's bytes and the record to be patched in, so a case can damage either the
        // place an offset points to or the offset itself.
        std::function<void(Bytes&, _exif_data_t&)> spoil;
        unsigned status;
    };
    const Case cases[] = {
        {"id no longer hexadecimal", [](Bytes& f, _exif_data_t& r) { f[r.siteIdOffset + 5] = 'x'; }, ERR_BAD_DATA},
        {"id without its zero", [](Bytes& f, _exif_data_t& r) { f[r.groupIdOffset + 32] = '0'; }, ERR_BAD_DATA},
        {"stitch flag of 2", [](Bytes& f, _exif_data_t& r) { f[r.stitchLastOffset] = 2; }, ERR_BAD_DATA},
        {"stitch flag in decimal text", [](Bytes& f, _exif_data_t& r) { f[r.stitchLastOffset] = '1'; }, ERR_BAD_DATA},
        {"offset past the end", [](Bytes& f, _exif_data_t& r) { r.imageUniqueIdOffset = f.size() - 10; },
         ERR_FILE_TRUNCATED},
        {"offset beyond what a file can seek", [](Bytes&, _exif_data_t& r) { r.siteIdOffset = ~0ull; }, ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = original;
        _exif_data_t changed = record;
        // A valid new id and a changed flag go along in each case. If the writer patched them
        // before finding the spoiled place, the file would differ afterwards.
        std::strcpy(changed.imageUniqueId, "99999999999999999999999999999999");
        changed.stitchLast = 0;
        c.spoil(file, changed);
        fftest::writeBytes(path, file);
        EXPECT_EQ(patch(path, changed), c.status);
        // Compares with the spoiled file, not the original: a failed check must leave even the
        // damaged byte as it was.
        EXPECT_EQ(fftest::readBytes(path), file);
    }
    // A record read from memory has no offsets: nothing is patched.
    fftest::writeBytes(path, original);
    CImageBuffer fromMemory(CImageBuffer::READ_EXIF);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(fromMemory, reinterpret_cast<const char*>(original.data()),
                                         static_cast<unsigned>(original.size()), 0),
              ERR_OK);
    _exif_data_t unplaced = jpegtest::exifOf(fromMemory);
    std::strcpy(unplaced.imageUniqueId, "99999999999999999999999999999999");
    // Returns ERR_OK although the id differs: without offsets there is no place to patch, and this
    // is not treated as a failure.
    EXPECT_EQ(patch(path, unplaced), ERR_OK);
    EXPECT_EQ(fftest::readBytes(path), original);
    // An update of a file that is not there, or with no EXIF part, cannot patch.
    EXPECT_EQ(patch(scratch / "absent.jpg", record), ERR_CANT_OPEN_FILE_FOR_WRITING);
    CImageBuffer empty(0);
    // With neither image nor EXIF part there is nothing to write or patch, and the existing file
    // does not change that.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(empty, path.c_str(), VREX::OVERWRITE_UPDATE), ERR_BAD_DATA);
}

TEST(JpegWriter, MemoryFormsUseAndGrowTheCallersArray) {
    CImageBuffer buffer(0);
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
    const Bytes alone = writeMemory(buffer);
    // 32 bytes of the caller's, then room for 100: the array grows and the 32 bytes stay.
    char* data = new char[132];
    std::memset(data, 0x5A, 32);
    // The size is the array's capacity going in and the end of the written data coming out,
    // including the 32 bytes in front.
    unsigned size = 132;
    ASSERT_EQ(CJPEGfileFormat().WriteFile(buffer, &data, size, 32), ERR_OK);
    // Ownership is taken after the call, because growing replaces the array and the pointer from
    // before would be stale.
    const std::unique_ptr<char[]> owned(data);
    ASSERT_EQ(size, 32 + alone.size());
    EXPECT_EQ(std::string(data, data + 32), std::string(32, 0x5A));
    EXPECT_EQ(Bytes(data + 32, data + size), alone);
    // An array smaller than its offset is refused.
    char* tiny = new char[8];
    unsigned tinySize = 8;
    // An offset of 32 lies beyond the 8 bytes given. The array stays the caller's after the
    // refusal and is freed here.
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, &tiny, tinySize, 32), ERR_BAD_PARAMETER);
    delete[] tiny;
}

// No pointer to hand the array back through, and no file to patch, are refused before anything
// is written.
TEST(JpegWriter, NullTargetsAreRefused) {
    CImageBuffer buffer(0);
    fillVisual(buffer, VREX::FILEFORMAT_JPEG_NO_IR, nullptr);
    unsigned size = 7;
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, nullptr, size), ERR_BAD_POINTER);
    EXPECT_EQ(CJPEGfileFormat().WriteFile(buffer, nullptr, size, 32), ERR_BAD_POINTER);
    // Shows that both memory forms return before they touch the size.
    EXPECT_EQ(size, 7u);
    // A reader that holds the id offsets of the file it read.
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "ids.jpg";
    // Called for the file it leaves behind; the returned record is not needed.
    writtenRecord(path);
    CJPEGfileFormat reader;
    CImageBuffer back(CImageBuffer::READ_EXIF);
    ASSERT_EQ(reader.ReadFile(back, path.c_str(), 0), ERR_OK);
    // The same object that read the file is asked to patch, so it has offsets to work with and the
    // null path is the reason for the refusal.
    EXPECT_EQ(reader.PatchEXIFData(nullptr), ERR_BAD_POINTER);
}

// --- the JPEG pixel compressor -----------------------------------------------------------------

TEST(JpegCompress, VisualRecordsRoundTripWithTheirExif) {
    const Bytes record = jpegtest::picture(kWidth, kHeight, visualPixels());
    CImageBuffer buffer(0);
    _exif_data_t exif{};
    exif.zoom = 2000;
    exif.zoomPanX = 40;
    exif.zoomPanY = -20;
    exif.stitchSeqId = -1;
    // The codec takes the EXIF for the visual record from this part and writes it into the JPEG it
    // makes.
    jpegtest::addPart(buffer, CImageBuffer::PART_EMBEDDED_EXIF, exifBytes(exif), 102);
    VREX::CJPEGcompress codec;
    unsigned char* compressed = nullptr;
    unsigned length = static_cast<unsigned>(record.size());
    ASSERT_EQ(codec.CompressPixels(&compressed, &length, record.data(), kWidth, kHeight, buffer, false), ERR_OK);
    const Bytes stored(compressed, compressed + length);
    delete[] compressed;
    // A compressed record keeps its 32-byte picture header unchanged, and the JPEG follows it.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 32), Bytes(record.begin(), record.begin() + 32));
    EXPECT_EQ(jpegtest::decode(Bytes(stored.begin() + 32, stored.end())).pixels,
              jpegtest::decode(jpegtest::encode(visualPixels(), kWidth, kHeight)).pixels);

    // Decoded at half size: the EXIF comes back as the embedded EXIF, with the placement.
    CImageBuffer target(CImageBuffer::READ_FFF_PARTS);
    VREX::CImageBuffer::PIXEL_PROPERTIES_T half;
    // The corners are inclusive, so 0 to 79 and 0 to 59 ask for 80 x 60.
    half.rect.Set(0, 0, kWidth / 2 - 1, kHeight / 2 - 1);
    ASSERT_EQ(target.SetDesiredPixelProperties(FFF_TAG_VISUAL_PIXELS, half), ERR_OK);
    unsigned char* pixels = nullptr;
    length = static_cast<unsigned>(stored.size());
    ASSERT_EQ(codec.DecompressPixels(&pixels, &length, stored.data(), target), ERR_OK);
    const std::unique_ptr<unsigned char[]> owned(pixels);
    // 32 + 80 * 60 * 3 = 14432 bytes: the header and the reduced pixels.
    EXPECT_EQ(length, 32u + (kWidth / 2) * (kHeight / 2) * 3);
    _exif_data_t embedded{};
    const Bytes embeddedBytes = jpegtest::partBytes(target, CImageBuffer::PART_EMBEDDED_EXIF);
    ASSERT_EQ(embeddedBytes.size(), sizeof(embedded));
    std::memcpy(&embedded, embeddedBytes.data(), sizeof(embedded));
    EXPECT_EQ(embedded.zoom, 2000u);
    // The embedded record keeps its pan in full-size pixels. The scale of 0.5 is reported
    // separately, so whoever needs the pan in reduced pixels has to apply it.
    EXPECT_EQ(embedded.zoomPanX, 40);
    EXPECT_DOUBLE_EQ(jpegtest::rescaleOf(target).scale, 0.5);

    // The radiometric JPEG of that FFF takes the zoom from the embedded EXIF, pans scaled.
    CImageBuffer outer(0);
    fillVisual(outer, static_cast<VREX::FILEFORMAT_T>(VREX::FILEFORMAT_JPEG_VISUAL_PREVIEW), nullptr);
    jpegtest::addRecord(outer, FFF_TAG_VISUAL_PIXELS, stored, 100, FFF_PIXELS_SUBTAG_JPEG);
    const Bytes jpeg = writeMemory(outer);
    CImageBuffer back(kWriterAll);
    VREX::CImageBuffer::PIXEL_PROPERTIES_T halfAgain = half;
    ASSERT_EQ(back.SetDesiredPixelProperties(FFF_TAG_VISUAL_PIXELS, halfAgain), ERR_OK);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(back, reinterpret_cast<const char*>(jpeg.data()),
                                         static_cast<unsigned>(jpeg.size()), 0),
              ERR_OK);
    const _exif_data_t x = jpegtest::exifOf(back);
    EXPECT_EQ(x.zoom, 2000u);
    // The pan is now given in reduced pixels: 40 * 0.5 = 20, and -20 * 0.5 = -10 for the other
    // direction. The zoom is a ratio and stays at 2000.
    EXPECT_EQ(x.zoomPanX, 20);
    EXPECT_EQ(x.zoomPanY, -10);

    // Records that are not 3-byte pixels are refused.
    const Bytes ir = jpegtest::picture(8, 8, Bytes(128, 1), 2);
    length = static_cast<unsigned>(ir.size());
    EXPECT_EQ(codec.CompressPixels(&compressed, &length, ir.data(), 8, 8, buffer, false), ERR_BAD_DATA);
    // The variable still held the address from the first compression, so null shows that the codec
    // clears its output on a refusal.
    EXPECT_EQ(compressed, nullptr);
}

// A record with no bytes behind its header is handed to the reader like any other, so the answer
// is the reader's; records too short for a header and missing pointers are refused, nothing made.
TEST(JpegCompress, RecordsReachTheReaderWholeAndShortOnesAreRefused) {
    const Bytes record = jpegtest::picture(8, 8, Bytes(8 * 8 * 3, 90));
    const Bytes header(record.begin(), record.begin() + 32);
    CImageBuffer scratch(0x4A);
    // Asks the reader itself what it makes of zero bytes, so the first case compares against that
    // answer instead of a fixed status.
    const unsigned readerStatus = CJPEGfileFormat().ReadFile(scratch, reinterpret_cast<const char*>(record.data()), 0, 0);
    // Without a failing status here the first case would not be testing a refusal.
    ASSERT_NE(readerStatus, ERR_OK);

    VREX::CJPEGcompress codec;
    CImageBuffer buffer(0);
    struct Case {
        const char* name;
        std::function<unsigned(unsigned char**, unsigned*)> call;
        unsigned status;
    };
    const Case cases[] = {
        {"header alone, decompressed",
         [&](unsigned char** out, unsigned* length) {
             *length = 32;
             // A length of 32 covers the header and leaves zero bytes for the JPEG behind it.
             return codec.DecompressPixels(out, length, header.data(), buffer);
         },
         readerStatus},
        {"shorter than a header, decompressed",
         [&](unsigned char** out, unsigned* length) {
             *length = 31;
             // One byte less than a header: refused by the codec itself, with its own status
             // instead of the reader's.
             return codec.DecompressPixels(out, length, header.data(), buffer);
         },
         ERR_BAD_DATA},
        {"no record, decompressed",
         [&](unsigned char** out, unsigned* length) {
             *length = 100;
             return codec.DecompressPixels(out, length, nullptr, buffer);
         },
         ERR_BAD_DATA},
        {"no length, decompressed",
         [&](unsigned char** out, unsigned*) { return codec.DecompressPixels(out, nullptr, record.data(), buffer); },
         ERR_BAD_POINTER},
        {"no output, decompressed",
         [&](unsigned char**, unsigned* length) {
             *length = static_cast<unsigned>(record.size());
             return codec.DecompressPixels(nullptr, length, record.data(), buffer);
         },
         ERR_BAD_POINTER},
        {"shorter than a header, compressed",
         [&](unsigned char** out, unsigned* length) {
             *length = 31;
             return codec.CompressPixels(out, length, header.data(), 8, 8, buffer, false);
         },
         ERR_BAD_DATA},
        {"precompressed body too long for the growing output",
         [&](unsigned char** out, unsigned* length) {
             *length = 0x80000000u;  // only the header is ever read before the refusal
             // The final true marks the body as already compressed, so it would be copied. The
             // claimed 2 GB exceed what the output can grow to, and the refusal comes before the
             // copy, which matters as just 32 bytes are really there.
             return codec.CompressPixels(out, length, header.data(), 8, 8, buffer, true);
         },
         ERR_OUT_OF_RANGE},
        {"no length, compressed",
         [&](unsigned char** out, unsigned*) {
             return codec.CompressPixels(out, nullptr, record.data(), 8, 8, buffer, false);
         },
         ERR_BAD_POINTER},
        {"no output, compressed",
         [&](unsigned char**, unsigned* length) {
             *length = static_cast<unsigned>(record.size());
             return codec.CompressPixels(nullptr, length, record.data(), 8, 8, buffer, false);
         },
         ERR_BAD_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as null in each round. The check after the call then shows that a refused record
        // leaves no array behind for the caller to free.
        unsigned char* out = nullptr;
        unsigned length = 0;
        EXPECT_EQ(c.call(&out, &length), c.status);
        EXPECT_EQ(out, nullptr);
    }
}

}  // namespace
