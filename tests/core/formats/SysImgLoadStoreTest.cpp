// Loading and storing through the system image adapter: refused and failed loads, file modes,
// records carried through open and save, the EXIF record of a JPEG and its orientation.

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/FormatError.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CGpsData.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::formats::alpha {
namespace {

using formatstest::Bytes;
using VREX::CImageBuffer;

using formatstest::kFrameWidth;
using formatstest::kFrameHeight;

using formatstest::view;

// The image held in a file's bytes, read by the project's readers.
struct ReadBack {
    std::unique_ptr<CImageBuffer> buffer = std::make_unique<CImageBuffer>(0x4A);
    unsigned int status = 0;

    // The input bytes are copied to a new[] block, because the readers get a plain pointer rather
    // than the const vector. After ReadBuffer the block is deleted for every detected format but
    // FFF; an FFF block is left with the image buffer and must not be freed here.
    explicit ReadBack(std::vector<char> const& bytes) {
        // Modes 0 to 30 are switched on before the read, so status speaks for the bytes themselves
        // and not for a format left disabled in this buffer.
        for (unsigned int mode = 0; mode <= 30; ++mode) buffer->AllowFormat(static_cast<VREX::FILEFORMAT_T>(mode), true);
        char* copy = new char[bytes.size()];
        std::memcpy(copy, bytes.data(), bytes.size());
        unsigned int detection = 0;
        // Detection has to run before ReadBuffer, while the copy is still owned here, since its
        // answer decides who frees the block.
        bool const fff = VREX::CFileFormat::GetFileFormat(copy, static_cast<unsigned int>(bytes.size()), detection) ==
                         VREX::FILEFORMAT_FFF;
        status = buffer->ReadBuffer(copy, static_cast<unsigned int>(bytes.size()), 0);
        if (!fff) delete[] copy;
    }
    std::vector<sitest::Record> records() const { return sitest::recordsOf(*buffer); }
    // Returns an all-zero record when the image has no EXIF part, so a caller that compares fields
    // fails on the value and does not crash.
    EXIF_DATA_T exif() const {
        EXIF_DATA_T record{};
        VREX::CResourceValue* value = nullptr;
        if (buffer->GetPartValue(CImageBuffer::PART_EXIF, &value) == 0 && value != nullptr) {
            std::vector<unsigned char> const bytes = sitest::bytesOf(*value);
            // The smaller of the two sizes is copied: a shorter part leaves the tail of the record
            // zero and a longer one is cut, so neither side is overrun.
            std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        }
        return record;
    }
};

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. A failed store is therefore recorded and the caller still receives whatever the
// vector holds.
std::vector<char> stored(SysImg const& image, image::FileFormat format) {
    std::vector<char> bytes;
    EXPECT_FALSE(image.storeImage(bytes, format));
    return bytes;
}

// Every case starts from a fresh image that already holds a good frame, runs one load that must
// fail, and then compares state and part count with what they were. A load that replaced anything
// before it was sure to succeed would show up here.
TEST(SysImgLoad, RefusedAndFailedLoadsLeaveThePreviousImage) {
    testing::ScratchDirectory const scratch;
    Bytes const frame = formatstest::liveFrame(kFrameWidth, kFrameHeight, 1);
    Bytes const garbage(100, 0x11);
    struct Case {
        char const* name;
        std::function<std::error_code(SysImg&)> load;
        std::error_code expected;
    };
    // This reader hands over a valid frame, so when the PNG and AFF cases are refused the cause
    // can only be the format argument. The new[] block is not freed here, as in the FFF branch of
    // ReadBack.
    auto const succeedingReader = [&frame](CImageBuffer& buffer) {
        char* copy = new char[frame.size()];
        std::memcpy(copy, frame.data(), frame.size());
        return buffer.ReadBuffer(copy, static_cast<unsigned int>(frame.size()), 0);
    };
    // A frame without visual pixels of its own.
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    FUSION_DATA_T const fusion = quarn::fff::createDefaultFusionData(basic);
    Bytes const irOnly = formatstest::assemble(
        {{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 2)},
         {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)},
         {0x2A, 1, 102, formatstest::bytesOf(&fusion, sizeof fusion)}},
        false);
    auto const irOnlyReader = [&irOnly](CImageBuffer& buffer) {
        char* copy = new char[irOnly.size()];
        std::memcpy(copy, irOnly.data(), irOnly.size());
        return buffer.ReadBuffer(copy, static_cast<unsigned int>(irOnly.size()), 0);
    };
    Case const cases[] = {
        {"PNG", [&](SysImg& image) { return image.loadImage(succeedingReader, VREX::FILEFORMAT_PNG, true); },
         make_error_code(errc::invalidFileFormat)},
        {"AFF", [&](SysImg& image) { return image.loadImage(succeedingReader, VREX::FILEFORMAT_AFF, true); },
         make_error_code(errc::invalidFileFormat)},
        {"missing file", [&](SysImg& image) { return image.loadImage(scratch / "none.fff", false); },
         make_error_code(ERR_CANT_OPEN_FILE_FOR_READING)},
        {"not an image", [&](SysImg& image) { return image.loadImage(view(garbage), true); },
         make_error_code(ERR_UNSUPPORTED)},
        {"too short", [&](SysImg& image) { return image.loadImage(view(Bytes(10, 0)), true); },
         make_error_code(ERR_FILE_TRUNCATED)},
        // The reader counts bytes in 32 bits: a larger span would be read as its low part only
        // (here: the frame alone, past which nothing is touched).
        {"over 4 GiB", [&](SysImg& image) {
             return image.loadImage(span<std::uint8_t const>(frame.data(), (std::size_t{1} << 32) + frame.size()),
                                    true);
         },
         make_error_code(ERR_OUT_OF_RANGE)},
        {"reader fails", [](SysImg& image) {
             // The reader's own status has to come out as the load's error code, unchanged.
             return image.loadImage([](CImageBuffer&) { return ERR_BAD_DATA; }, VREX::FILEFORMAT_FFF, true);
         },
         make_error_code(ERR_BAD_DATA)},
        // The file reads, but its visual picture is no pixel record: the load fails when the
        // picture is taken over, after the new image was read.
        {"visual picture refused", [&](SysImg& image) {
             return image.loadImage(
                 [&](CImageBuffer& buffer) {
                     std::uint32_t const status = irOnlyReader(buffer);
                     // Passing on a failed read of the frame itself keeps it apart from the
                     // refusal under test, unless it happens to be the same code.
                     if (status != ERR_OK) return status;
                     // The vector dies when the lambda returns while the part must outlive it,
                     // hence COPY_TYPE_COPY in the call below.
                     Bytes const notARecord(64, 0x5A);
                     return buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, notARecord.data(),
                                           static_cast<unsigned int>(notARecord.size()), 0,
                                           VREX::CResourceValue::COPY_TYPE_COPY, nullptr,
                                           CImageBuffer::WRITE_HINT_NONE);
                 },
                 VREX::FILEFORMAT_FFF, true);
         },
         make_error_code(ERR_BAD_DATA)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        // Without a successful first load there would be no earlier image to lose, and the
        // comparisons below would hold trivially.
        ASSERT_FALSE(image.loadImage(view(frame), true));
        formatstest::ImageState const before = formatstest::stateOf(image);
        // The part count is compared on its own as well, so a part added to or dropped from the
        // image buffer is noticed even if the compared state does not reflect it.
        unsigned int const parts = image.getImageBuffer().GetNumParts();
        EXPECT_EQ(c.load(image), c.expected);
        EXPECT_TRUE(formatstest::stateOf(image) == before);
        EXPECT_EQ(image.getImageBuffer().GetNumParts(), parts);
    }
}

// The same jpeg request gives two file modes: the image loaded with a visual size is written as
// fusion JPEG, the one without as plain JPEG. The mode is taken from the bytes read back, not from
// the image that wrote them.
TEST(SysImgStore, ChoosesTheFileModeAndRefusesOtherFormats) {
    SysImg fusion;
    ASSERT_FALSE(fusion.loadNOP(Size{kFrameWidth, kFrameHeight}, Size{kFrameWidth * 2, kFrameHeight * 2}));
    SysImg plain;
    ASSERT_FALSE(plain.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    struct Case {
        char const* name;
        // Held by reference, so the images declared above must outlive the table.
        SysImg const& image;
        image::FileFormat format;
        VREX::FILEFORMAT_T mode;
    };
    Case const cases[] = {
        {"FFF", plain, image::FileFormat::fff, VREX::FILEFORMAT_FFF},
        {"JPEG", plain, image::FileFormat::jpeg, VREX::FILEFORMAT_JPEG},
        {"fusion JPEG", fusion, image::FileFormat::jpeg, VREX::FILEFORMAT_JPEG_FUSION_JPG},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack const back(stored(c.image, c.format));
        // ASSERT, because the file mode says nothing about the stored bytes if they could not be
        // read.
        ASSERT_EQ(back.status, 0u);
        EXPECT_EQ(back.buffer->GetFileMode(), c.mode);
    }
    // One known byte in the target shows that a refused store neither clears the vector nor
    // appends to it.
    std::vector<char> untouched{'x'};
    EXPECT_THROW(plain.storeImage(untouched, static_cast<image::FileFormat>(2)), std::invalid_argument);
    EXPECT_EQ(untouched, std::vector<char>{'x'});
}

TEST(SysImgStore, FailuresLeaveTheTargetAloneAndAnEmptyPathNeedsAFile) {
    testing::ScratchDirectory const scratch;
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    // No file was read: an empty path names nothing. An unknown format is refused first.
    EXPECT_EQ(image.storeImage(std::string(), nullptr, image::FileFormat::fff), make_error_code(ERR_BAD_PARAMETER));
    // The path is empty here too, which alone gives ERR_BAD_PARAMETER. That this call throws shows
    // that the format is checked before the path.
    EXPECT_THROW(image.storeImage(std::string(), nullptr, static_cast<image::FileFormat>(2)), std::invalid_argument);
    // The folder does not exist and the store is not expected to create it; the failure comes back
    // as an error code, not as an exception.
    EXPECT_EQ(image.storeImage(scratch / "missing/dir/x.fff", nullptr, image::FileFormat::fff),
              make_error_code(ERR_CANT_OPEN_FILE_FOR_WRITING));
    // The writer callable always returns this code, and storeImage has to pass it through as it
    // is.
    std::error_code const failure = make_error_code(ERR_NO_DISK_SPACE);
    EXPECT_EQ(image.storeImage([failure](CImageBuffer&) { return failure; }, nullptr, image::FileFormat::jpeg), failure);

    // Read from a file, an empty path writes that file again.
    ASSERT_FALSE(image.storeImage(scratch / "a.fff", nullptr, image::FileFormat::fff));
    // Loading from disk is what ties the image to a path; the empty path used two lines below
    // refers to this file.
    ASSERT_FALSE(image.loadImage(scratch / "a.fff", false));
    // 0.5 is exact in binary, so the value read back can be compared with == and needs no
    // tolerance.
    image.setEmissivity(0.5f);
    ASSERT_FALSE(image.storeImage(std::string(), nullptr, image::FileFormat::fff));
    // A second image reads the file from disk, so the changed emissivity can only have come from
    // the rewritten file and not from memory.
    SysImg again;
    ASSERT_FALSE(again.loadImage(scratch / "a.fff", false));
    EXPECT_EQ(again.getSystemImage().GetBasicImageData()->GetObjectParameters()->emissivity, 0.5f);
    // Opening for reading never creates a file, so a good stream would mean that one of the stores
    // above had written a file of this name.
    std::ifstream const left(scratch / "%3C%3Ememory%3E");
    EXPECT_FALSE(left.good());
}

// Two records with tag 0x15 and one with tag 0x5B are added to an infrared and to a visual-only
// frame. They must come out of a load and a save with the same bytes, in the same order and in the
// same number.
TEST(SysImgStore, CarriesRecordsThatNoPartTakesThroughOpenAndSave) {
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    Bytes const burst1 = formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 11);
    Bytes const burst2 = formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 12);
    Bytes const unknown = sitest::patternBytes(77, 3);
    struct Case {
        char const* name;
        std::vector<formatstest::FrameRecord> pixels;
    };
    Case const cases[] = {
        {"infrared", {{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 1)}}},
        {"visual only", {{0x0E, 2, 100, formatstest::visualRecord(kFrameWidth, kFrameHeight, 1)}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<formatstest::FrameRecord> records = c.pixels;
        records.push_back({0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)});
        records.push_back({0x15, 2, 101, burst1});
        records.push_back({0x15, 2, 101, burst2});
        // The 77 bytes are a pattern, so a record that is cut, padded or replaced by zeros differs
        // from the original.
        records.push_back({0x5B, 1, 100, unknown});
        Bytes const file = formatstest::assemble(records, true);
        std::vector<char> saved(file.begin(), file.end());
        // The second round loads what the first one saved. A record that is written twice, or kept
        // on the first save but lost on the next, fails in this round.
        for (int round = 0; round < 2; ++round) {
            SysImg image;
            ASSERT_FALSE(image.loadImage(view(saved), true));
            // The flag follows from the pixel record: 1 for a file with only tag 0x0E, 0 for one
            // with tag 0x01.
            EXPECT_EQ(image.getSystemImage().GetBasicImageData()->GetDistrData()->visualImage,
                      c.pixels[0].tag == 0x0E ? 1 : 0);
            saved = stored(image, image::FileFormat::fff);
            ReadBack const back(saved);
            ASSERT_EQ(back.status, 0u);
            std::vector<sitest::Record> const written = back.records();
            // Collected in file order and compared as a whole below, so swapped, missing or
            // doubled records all fail.
            std::vector<Bytes> bursts;
            int unknowns = 0;
            bool irWritten = false;
            for (sitest::Record const& record : written) {
                if (record.tag == 0x15) bursts.emplace_back(record.bytes.begin(), record.bytes.end());
                if (record.tag == 0x5B) {
                    ++unknowns;
                    EXPECT_EQ(Bytes(record.bytes.begin(), record.bytes.end()), unknown);
                }
                irWritten |= record.tag == 0x01;
            }
            EXPECT_EQ(bursts, (std::vector<Bytes>{burst1, burst2}));
            EXPECT_EQ(unknowns, 1);
            // This works in both directions: the infrared record must be kept, and a visual-only
            // file must not gain one on saving.
            EXPECT_EQ(irWritten, c.pixels[0].tag == 0x01);
        }
    }
}

// A file without basic data is saved with basic data of its own, carrying the IR image's
// geometry: its first byte (the low byte of the pixel size) tells a reader the record's byte
// order, so the object parameters read back as they were and a second cycle writes the same file.
TEST(SysImgStore, AFileWithoutBasicDataKeepsItsObjectParametersOverTwoCycles) {
    Bytes const file = formatstest::assemble({{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 1)}},
                                             true);
    SysImg source;
    ASSERT_FALSE(source.loadImage(view(std::vector<char>(file.begin(), file.end())), false));
    // A copy, not a reference, so the later comparison uses the values as they were before the
    // image was stored.
    OBJECT_PAR_T const parameters = *source.getSystemImage().GetBasicImageData()->GetObjectParameters();
    // The file holds no object parameters, so 0.95 is the value the load filled in by itself.
    EXPECT_EQ(parameters.emissivity, 0.95f);
    std::vector<char> const first = stored(source, image::FileFormat::fff);

    SysImg reopened;
    ASSERT_FALSE(reopened.loadImage(view(first), false));
    CBasicImageData& basic = *reopened.getSystemImage().GetBasicImageData();
    // The whole structure is compared byte for byte, which also covers parameters that no line
    // here names.
    EXPECT_EQ(std::memcmp(basic.GetObjectParameters(), &parameters, sizeof parameters), 0);
    GEOMETRIC_INFO_T const& geometry = *basic.GetGeometricInfo();
    // Two bytes for each pixel, matching the 16-bit counts of the infrared record.
    EXPECT_EQ(geometry.pixelSize, 2);
    EXPECT_EQ(geometry.imageWidth, kFrameWidth);
    EXPECT_EQ(geometry.imageHeight, kFrameHeight);
    EXPECT_EQ(stored(reopened, image::FileFormat::fff), first);
}

TEST(SysImgStore, FillsTheExifRecordFromTheParts) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    CBasicImageData& basic = *image.getSystemImage().GetBasicImageData();
    // Twelve characters and the terminating zero make 13 bytes, the count that the dump is
    // searched for further down.
    std::strcpy(basic.GetCalibInfo()->cameraName, "Calvora EXIF");
    basic.GetImageInfo()->imageTime = 1700000000;
    GPS_DATA_T& gps = *image.getSystemImage().GetGpsData()->GetGpsData();
    gps.dataValid = 1;
    gps.latitude = 57.25;
    // The sign and the reference letter contradict each other on purpose. The EXIF record is
    // expected to follow the sign: -11.5 with "E" becomes 11.5 with "W".
    gps.longitude = -11.5;
    // Two bytes copy the letter together with its terminating zero.
    std::memcpy(gps.latitudeRef, "N", 2);
    std::memcpy(gps.longitudeRef, "E", 2);

    std::vector<char> const first = stored(image, image::FileFormat::jpeg);
    ReadBack const back(first);
    ASSERT_EQ(back.status, 0u);
    EXIF_DATA_T const exif = back.exif();
    EXPECT_STREQ(exif.model, "Calvora EXIF");
    std::time_t const captured = 1700000000;
    // The expected text is computed with the machine's own time zone, since the EXIF date is
    // written in local time; a fixed string would pass in one zone only.
    std::tm local{};
    localtime_r(&captured, &local);
    char expectedDate[32];
    std::strftime(expectedDate, sizeof expectedDate, "%Y:%m:%d %H:%M:%S", &local);
    EXPECT_STREQ(exif.dateTime, expectedDate);
    // 57.25 and 11.5 have exact binary forms and the test expects them to survive the way through
    // the file without rounding.
    EXPECT_EQ(exif.gps.latitude, 57.25);
    EXPECT_EQ(exif.gps.longitude, 11.5);
    EXPECT_STREQ(exif.gps.longitudeRef, "W");

    // The independent dump finds the camera name and a GPS directory.
    testing::ScratchDirectory const scratch;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(scratch / "exif.jpg", std::ios::binary).write(first.data(), static_cast<std::streamsize>(first.size()));
    std::string const dump = sitest::runPython(
        "import runpy, sys\nsys.argv = ['jpeggen.py', 'dump', '" + scratch / "exif.jpg" +
        "']\nrunpy.run_path('" CALVORA_SOURCE_DIR "/tests/legacy/fileformats/jpeggen.py', run_name='__main__')\n");
    // In TIFF terms this is tag 272 (the camera model), type 2 (ASCII) and 13 bytes; the dump
    // shows the space in the name as an underscore.
    EXPECT_NE(dump.find("entry ifd0 272 2 13 Calvora_EXIF"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ifd gps"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("error"), std::string::npos) << dump;

    // A loaded JPEG saved unchanged gives the same EXIF values.
    SysImg reopened;
    ASSERT_FALSE(reopened.loadImage(view(first), true));
    ReadBack const again(stored(reopened, image::FileFormat::jpeg));
    EXIF_DATA_T const second = again.exif();
    EXPECT_STREQ(second.model, exif.model);
    EXPECT_STREQ(second.dateTime, exif.dateTime);
    // The identifier must be carried over from the loaded file; one newly made on the second save
    // would differ.
    EXPECT_STREQ(second.imageUniqueId, exif.imageUniqueId);
    EXPECT_EQ(second.gps.latitude, exif.gps.latitude);
    EXPECT_EQ(second.gps.longitude, exif.gps.longitude);
    EXPECT_EQ(second.emissivity, exif.emissivity);
    EXPECT_EQ(second.orientation, exif.orientation);
}

TEST(SysImgLoad, TurnsAJpegByItsExifOrientation) {
    Bytes const frame = formatstest::liveFrame(kFrameWidth, kFrameHeight, 4);
    struct Case {
        std::uint16_t tilt;  // the camera's tilt, which the JPEG writer turns into the orientation
        std::uint16_t orientation;
        // The source pixel of the turned image's pixel (x, y).
        std::function<std::uint16_t(std::vector<std::uint16_t> const&, int, int)> pixel;
    };
    // With orientation 6 the turned image's top left pixel is the source's bottom left one (row
    // kFrameHeight - 1, column 0), a clockwise quarter turn. With 8 it is the source's top right
    // one (row 0, column kFrameWidth - 1), a counter-clockwise turn.
    Case const cases[] = {
        {270, 6, [](auto const& counts, int x, int y) { return counts[std::size_t(kFrameHeight - 1 - x) * kFrameWidth + y]; }},
        {90, 8, [](auto const& counts, int x, int y) { return counts[std::size_t(x) * kFrameWidth + (kFrameWidth - 1 - y)]; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.orientation);
        SysImg source;
        ASSERT_FALSE(source.loadFffFast(view(frame)));
        // Taken before the JPEG is made, so these are the counts in the unturned layout that the
        // table's functions index.
        std::vector<std::uint16_t> const counts = formatstest::countsOf(source);
        source.getSystemImage().GetBasicImageData()->GetImageInfo()->tiltDeg = c.tilt;
        std::vector<char> const jpeg = stored(source, image::FileFormat::jpeg);
        // If the writer chose another orientation, the pixel comparison below would be measuring
        // the wrong turn, so the test stops here.
        ASSERT_EQ(ReadBack(jpeg).exif().orientation, c.orientation);

        SysImg image;
        ASSERT_FALSE(image.loadImage(view(jpeg), true));
        GEOMETRIC_INFO_T const* geometry = image.getGeometricInfo();
        ASSERT_NE(geometry, nullptr);
        // A quarter turn swaps the sides, so the width is now the old height and the other way
        // round.
        EXPECT_EQ(geometry->imageWidth, kFrameHeight);
        EXPECT_EQ(geometry->imageHeight, kFrameWidth);
        std::vector<std::uint16_t> const turned = formatstest::countsOf(image);
        // The loops run over the turned image: kFrameWidth rows of kFrameHeight pixels. ASSERT
        // stops at the first wrong pixel and does not report every one.
        for (int y = 0; y < kFrameWidth; ++y) {
            for (int x = 0; x < kFrameHeight; ++x) {
                ASSERT_EQ(turned[std::size_t(y) * kFrameHeight + x], c.pixel(counts, x, y)) << x << "," << y;
            }
        }
        VREX::CResourceValue* exif = nullptr;
        ASSERT_EQ(image.getImageBuffer().GetPartValue(CImageBuffer::PART_EXIF, &exif), 0u);
        std::vector<unsigned char> const record = sitest::bytesOf(*exif);
        EXIF_DATA_T loaded{};
        std::memcpy(&loaded, record.data(), sizeof loaded);
        // Once the pixels are turned, the record has to say upright and give the swapped size; a
        // kept 6 or 8 would make the next reader turn them again.
        EXPECT_EQ(loaded.orientation, 1);
        EXPECT_EQ(loaded.imageWidth, static_cast<std::uint32_t>(kFrameHeight));
        EXPECT_EQ(loaded.imageHeight, static_cast<std::uint32_t>(kFrameWidth));

        // Saved again, the upright image is not turned a second time.
        std::vector<char> const again = stored(image, image::FileFormat::jpeg);
        EXPECT_EQ(ReadBack(again).exif().orientation, 1);
        SysImg reopened;
        ASSERT_FALSE(reopened.loadImage(view(again), true));
        EXPECT_EQ(formatstest::countsOf(reopened), turned);
    }
}

TEST(SysImgStore, JpegOfTheVisualImage) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    // The single byte shows that the call leaves the target alone when the image has no visual
    // picture.
    std::vector<char> bytes{'k'};
    EXPECT_EQ(image.getJpegCompressedVisualPixelData(bytes), make_error_code(ERR_NOT_FOUND));
    EXPECT_EQ(bytes, std::vector<char>{'k'});
    // The same object is loaded again, now with a frame that has a visual picture, so the call
    // that failed above must succeed.
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 2))));
    ASSERT_FALSE(image.getJpegCompressedVisualPixelData(bytes));
    ASSERT_GT(bytes.size(), 4u);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    unsigned int status = 0;
    EXPECT_EQ(VREX::CFileFormat::GetFileFormat(bytes.data(), static_cast<unsigned int>(bytes.size()), status),
              VREX::FILEFORMAT_JPEG);
}

}  // namespace
}  // namespace quarn::formats::alpha
