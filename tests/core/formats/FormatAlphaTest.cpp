// The alpha format and its frame: files, buffers and live frames opened through the factory's
// default kind, navigation, the burst, saves (checked by the python3 FFF generator,
// independently of the C++ reader) and the frame's pixel data.

#include "core/formats/alpha/Format_Alpha.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/FormatError.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/PixelDataInternal.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"
#include "tests/support/JpegAlone.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::formats::alpha {
namespace {

using formatstest::Bytes;
using filterChain::CPUBuffer;
using filterChain::CPUBufferView;
using filterChain::PixelType;

// The tests cast the result to Format_Alpha with an unchecked static_cast to reach getSysImg, so
// the factory's default kind has to stay Format_Alpha.
std::unique_ptr<Format> makeFormat() { return FormatFactory::instance().createDefault(); }

// The stream is a temporary: it truncates a file that already exists and is closed at the end of
// the statement, so the bytes are written out before the caller opens the path. One test relies on
// the truncation to restore a damaged file.
void writeFile(std::string const& path, Bytes const& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A record of an FFF file as the generator found it, with its bytes.
struct FileRecord {
    unsigned tag, subtag, revision;
    Bytes bytes;
};

// The records of the first image of a file our writer made, listed by the generator's check
// (which must find nothing wrong) and read from the file at the offsets it gives.
std::vector<FileRecord> checkedRecords(std::string const& path) {
    fftest::CheckResult const checked = fftest::checkWithGenerator(path);
    // The message is built only when the expectation fails, which is when errors has a first
    // element to show. The expectation is not fatal, so the records are still collected
    // afterwards.
    EXPECT_TRUE(checked.errors.empty()) << checked.errors.front();
    std::vector<FileRecord> records;
    if (checked.images.empty()) return records;
    Bytes const file = fftest::readBytes(path);
    for (auto const& slot : checked.images[0].records) {
        records.push_back({slot.tag, slot.subtag, slot.revision,
                           Bytes(file.begin() + slot.offset, file.begin() + slot.offset + slot.size)});
    }
    return records;
}

// The payload takes part in the comparison, so a record with the same tag, subtag and revision but
// one different byte counts as changed in changedTags.
bool operator==(FileRecord const& lhs, FileRecord const& rhs) {
    return lhs.tag == rhs.tag && lhs.subtag == rhs.subtag && lhs.revision == rhs.revision && lhs.bytes == rhs.bytes;
}

// emplace keeps the first record of a tag and drops later ones, so changedTags compares one record
// per tag even where a file repeats a tag.
std::map<unsigned, FileRecord> byTag(std::vector<FileRecord> const& records) {
    std::map<unsigned, FileRecord> tags;
    for (FileRecord const& record : records) tags.emplace(record.tag, record);
    return tags;
}

// The tags whose records differ (or exist on one side only).
std::vector<unsigned> changedTags(std::vector<FileRecord> const& before, std::vector<FileRecord> const& after) {
    // The first pass finds records that vanished or differ, the second those that are new, each in
    // ascending tag order. With old tags 0x01 and 0x20 and new tags 0x20 (other bytes) and 0x30,
    // the first pass gives 0x01 and 0x20, the second adds 0x30.
    std::map<unsigned, FileRecord> const old = byTag(before);
    std::map<unsigned, FileRecord> const now = byTag(after);
    std::vector<unsigned> changed;
    for (auto const& [tag, record] : old) {
        auto const found = now.find(tag);
        if (found == now.end() || !(found->second == record)) changed.push_back(tag);
    }
    for (auto const& [tag, record] : now) {
        if (old.count(tag) == 0) changed.push_back(tag);
    }
    return changed;
}

// --- Open, save, open ---------------------------------------------------------------------------

struct SampleFile {
    std::string name;
    std::string path;
    std::uint64_t count;
    int width;
    int height;
    bool radiometric;  // its basic data holds a calibration (the generator's is a byte pattern)
    bool ownWriter;    // written by the project's FFF writer
    std::vector<fftest::Expected> records;  // of its first image, as far as they are known
};

// Reduces whole records to the size and checksum form the generator's fixtures use, so
// expectRecordsKept can treat files of either origin alike.
std::vector<fftest::Expected> expectedOf(std::vector<FileRecord> const& records) {
    std::vector<fftest::Expected> expected;
    for (FileRecord const& record : records) {
        expected.push_back({record.tag, static_cast<std::uint16_t>(record.subtag), record.revision,
                            static_cast<std::uint32_t>(record.bytes.size()), fftest::crcOf(record.bytes)});
    }
    return expected;
}

// Every record of the source comes back with its tag, subtag and revision, and with its bytes
// where the source was written by our own writer (opaque records always). A generator image's
// records of other byte order come back in host order, and its pattern-filled basic data gives
// the IR geometry its fields. A save adds the records of the parts every system image holds:
// the palette, GPS and gimbal records.
void expectRecordsKept(SampleFile const& sample, std::vector<FileRecord> const& saved) {
    // The built and live samples come with an empty list, so for them only the pixel and
    // round-trip checks of the calling test apply.
    if (sample.records.empty()) return;
    std::map<unsigned, fftest::Expected> old;
    for (fftest::Expected const& record : sample.records) old.emplace(record.tag, record);
    for (auto const& [tag, record] : old) {
        // The map above holds the first source record of each tag, and find_if stops at the first
        // saved one, so a repeated tag is compared first against first.
        auto const found = std::find_if(saved.begin(), saved.end(), [&](FileRecord const& r) { return r.tag == tag; });
        if (found == saved.end()) {
            // A missing record is reported without ending the loop, and the continue keeps the
            // checks below from dereferencing the end iterator.
            ADD_FAILURE() << "record of tag " << tag << " missing";
            continue;
        }
        EXPECT_EQ(found->subtag, record.subtag) << "tag " << tag;
        EXPECT_EQ(found->revision, record.revision) << "tag " << tag;
        if (sample.ownWriter || tag == 0x23) {
            EXPECT_EQ(found->bytes.size(), record.size) << "tag " << tag;
            EXPECT_EQ(fftest::crcOf(found->bytes), record.crc) << "tag " << tag;
        }
    }
    for (FileRecord const& record : saved) {
        if (old.count(record.tag) != 0) continue;
        // 0x20 is the basic data record. It is allowed here because a source without one gains it
        // on its first save; a source that had it was already skipped by the line above.
        EXPECT_TRUE(record.tag == 0x22 || record.tag == 0x2B || record.tag == 0x34 || record.tag == 0x20)
            << "new record of tag " << record.tag;
    }
}

// The project's sample files: the generator's FFF images and images of the project's writers.
std::vector<SampleFile> sampleFiles(testing::ScratchDirectory const& scratch) {
    // The two flags in each entry are radiometric and ownWriter, in that order. The generator's
    // images have neither, which turns off the JPEG part of the round trip and most of the byte
    // comparison. The paths added below point into the scratch directory, so it must outlive the
    // returned list.
    std::vector<SampleFile> samples = {
        {"generator, big-endian", fftest::fixture("big").path, 1, 8, 6, false, false, fftest::fixture("big").records},
        {"generator, little-endian", fftest::fixture("little").path, 1, 8, 6, false, false,
         fftest::fixture("little").records},
        {"generator, three appended images", fftest::fixture("sequence-100").path, 3, 6, 4, false, false,
         fftest::fixture("sequence-100").records},
    };
    std::string const built = scratch / "built.fff";
    writeFile(built, formatstest::builtFrame(40, 30, 3));
    samples.push_back({"live-frame builder", built, 1, 40, 30, true, false, {}});
    std::string const live = scratch / "live-big.fff";
    writeFile(live, formatstest::liveFrame(32, 24, 5, true));
    samples.push_back({"live frame, big-endian", live, 1, 32, 24, true, false, {}});
    std::string const empty = scratch / "empty.fff";
    {
        // The inner scope destroys the format before the saved file is examined. The checks are
        // EXPECT ones because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        auto format = makeFormat();
        EXPECT_FALSE(format->loadNOP(Size{20, 10}, Size{20, 10}));
        EXPECT_FALSE(format->getFrame()->save(empty.c_str(), image::FileFormat::fff));
    }
    // The expected records are taken from the saved file itself, so opening and saving this sample
    // again has to reproduce each of them with the same size and checksum.
    samples.push_back({"empty image", empty, 1, 20, 10, true, true, expectedOf(checkedRecords(empty))});
    return samples;
}

TEST(FormatAlphaRegression, EverySampleComesThroughOpenSaveOpenAndASecondCycleChangesNothing) {
    testing::ScratchDirectory const scratch;
    for (SampleFile const& sample : sampleFiles(scratch)) {
        SCOPED_TRACE(sample.name);
        auto format = makeFormat();
        // Loads and saves return an error code that converts to true on failure, so ASSERT_FALSE
        // here means success. A fatal failure ends the whole test, and the samples after it are
        // not tried.
        ASSERT_FALSE(format->open(sample.path.c_str()));
        EXPECT_EQ(format->getCount(), sample.count);
        Frame const* frame = format->getFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->getPixeldata()->width(), sample.width);
        EXPECT_EQ(frame->getPixeldata()->height(), sample.height);
        EXPECT_EQ(frame->getBasicData()->getTemperatureUnit(), image::TemperatureUnit::kelvin);

        // The output names are the same for every sample, so each pass writes over the files of
        // the one before; they must be read before the next sample starts.
        std::string const first = scratch / "first.fff";
        ASSERT_FALSE(frame->save(first.c_str(), image::FileFormat::fff));
        std::vector<FileRecord> const saved = checkedRecords(first);
        expectRecordsKept(sample, saved);
        // These counts are the reference for everything that follows: the reopened FFF file, the
        // JPEG made from it and the JPEG made from that one must all give the same values.
        std::vector<std::uint16_t> const counts = formatstest::countsOf(
            static_cast<Format_Alpha&>(*format).getSysImg());

        auto reopened = makeFormat();
        ASSERT_FALSE(reopened->open(first.c_str()));
        EXPECT_EQ(formatstest::countsOf(static_cast<Format_Alpha&>(*reopened).getSysImg()), counts);
        std::string const second = scratch / "second.fff";
        ASSERT_FALSE(reopened->getFrame()->save(second.c_str(), image::FileFormat::fff));
        // A source without basic data gets it on the first save (with the IR image's geometry);
        // a second cycle changes nothing.
        EXPECT_EQ(fftest::readBytes(second), fftest::readBytes(first));

        // Both JPEG forms of a save hold the same file, and it opens to the same pixels.
        if (!sample.radiometric) continue;
        std::vector<char> inMemory;
        std::error_code const jpegSaved = reopened->getFrame()->saveTo(inMemory, image::FileFormat::jpeg);
        ASSERT_FALSE(jpegSaved) << jpegSaved.message();
        std::string const jpeg = scratch / "first.jpg";
        ASSERT_FALSE(reopened->getFrame()->save(jpeg.c_str(), image::FileFormat::jpeg));
        Bytes const jpegFile = fftest::readBytes(jpeg);
        // Both outputs come from the same unchanged frame, so the in-memory and on-disk paths can
        // be compared byte for byte.
        EXPECT_EQ(Bytes(inMemory.begin(), inMemory.end()), jpegFile);
        auto fromJpeg = makeFormat();
        ASSERT_FALSE(fromJpeg->openBuffer(formatstest::view(inMemory)));
        EXPECT_EQ(formatstest::countsOf(static_cast<Format_Alpha&>(*fromJpeg).getSysImg()), counts);
        std::vector<char> again;
        ASSERT_FALSE(fromJpeg->getFrame()->saveTo(again, image::FileFormat::jpeg));
        auto fromJpegAgain = makeFormat();
        ASSERT_FALSE(fromJpegAgain->openBuffer(formatstest::view(again)));
        // The colour picture is encoded again by every save; the radiometric data is not.
        EXPECT_EQ(formatstest::countsOf(static_cast<Format_Alpha&>(*fromJpegAgain).getSysImg()), counts);
        // Here the first JPEG generation is compared with the second, not with the FFF source: the
        // basic data must stay the same from one JPEG save to the next.
        EXPECT_EQ(formatstest::stateOf(static_cast<Format_Alpha&>(*fromJpegAgain).getSysImg()).basic,
                  formatstest::stateOf(static_cast<Format_Alpha&>(*fromJpeg).getSysImg()).basic);
    }
}

TEST(FormatAlphaRegression, ChangingOneValueChangesOnlyTheRecordThatHoldsIt) {
    testing::ScratchDirectory const scratch;
    std::string const source = scratch / "source.fff";
    writeFile(source, formatstest::builtFrame(32, 24, 1));
    auto format = makeFormat();
    ASSERT_FALSE(format->open(source.c_str()));
    std::string const unchanged = scratch / "unchanged.fff";
    // The baseline is a fresh save, not the source file, because a save may add records of its own
    // and changedTags would list those as changed too.
    ASSERT_FALSE(format->getFrame()->save(unchanged.c_str(), image::FileFormat::fff));
    std::vector<FileRecord> const before = checkedRecords(unchanged);

    format->getFrame()->getBasicData()->setEmissivity(0.5);
    std::string const changed = scratch / "emissivity.fff";
    ASSERT_FALSE(format->getFrame()->save(changed.c_str(), image::FileFormat::fff));
    // Comparing the complete list of tags checks both directions: the emissivity must reach record
    // 0x20, and no other record may move with it.
    EXPECT_EQ(changedTags(before, checkedRecords(changed)), (std::vector<unsigned>{0x20}));
}

// --- Navigation -----------------------------------------------------------------------------------

TEST(FormatAlpha, NavigationInAThreeImageFile) {
    auto format = makeFormat();
    ASSERT_FALSE(format->open(fftest::fixture("sequence-100").path.c_str()));
    ASSERT_EQ(format->getCount(), 3u);
    // The pointer is fetched once and used throughout, so every later check through it also
    // depends on navigation refilling the same Frame object.
    Frame* const frame = format->getFrame();
    // A unit other than the kelvin a freshly opened image has is chosen before moving on, so the
    // check after next can tell a setting that was kept from one that was reset.
    frame->getBasicData()->setTemperatureUnit(image::TemperatureUnit::fahrenheit);

    EXPECT_TRUE(format->next());
    EXPECT_EQ(format->getFrame(), frame) << "the frame is rebuilt in place";
    EXPECT_EQ(frame->getBasicData()->getTemperatureUnit(), image::TemperatureUnit::fahrenheit);
    EXPECT_EQ(frame->getFrameId().frameIndex, 1u);
    EXPECT_TRUE(format->next());
    // With three images the indices run from 0 to 2. The third call finds no index 3, returns
    // false and leaves the selection at 2.
    EXPECT_FALSE(format->next());
    EXPECT_EQ(format->getSelectedIndex(), 2u);

    // The index alone would read 2 whether or not last reloaded the image. The frame id settles
    // it, since rebuilding the frame gives it a new one.
    filterChain::FrameId const atLast = frame->getFrameId();
    format->last();
    EXPECT_EQ(frame->getFrameId(), atLast) << "last at the last index does nothing";
    EXPECT_TRUE(format->previous());
    EXPECT_EQ(format->getSelectedIndex(), 1u);
    format->first();
    EXPECT_EQ(format->getSelectedIndex(), 0u);
    EXPECT_FALSE(format->previous());
    format->setSelectedIndex(2);
    EXPECT_EQ(format->getSelectedIndex(), 2u);
    // The exception is caught by hand because its text is checked as well. Index 3 is the first
    // one past the end of three images, and the selection must still be 2 after the throw.
    try {
        format->setSelectedIndex(3);
        FAIL() << "no exception";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "setSelectedIndex: value outside of sequence");
    }
    EXPECT_EQ(format->getSelectedIndex(), 2u);
    EXPECT_EQ(format->getFrame(), frame);
}

TEST(FormatAlpha, AFileTruncatedAfterOpenLeavesIndexFrameAndImageAsTheyWere) {
    testing::ScratchDirectory const scratch;
    std::string const path = scratch / "three.fff";
    // The complete bytes are kept in memory so that the file can be damaged and later restored
    // under the same path.
    Bytes const whole = fftest::readBytes(fftest::fixture("sequence-100").path);
    writeFile(path, whole);
    auto format = makeFormat();
    ASSERT_FALSE(format->open(path.c_str()));
    ASSERT_EQ(format->getCount(), 3u);
    Frame const* const frame = format->getFrame();
    filterChain::FrameId const id = frame->getFrameId();
    auto& image = static_cast<Format_Alpha&>(*format).getSysImg();
    std::vector<std::uint16_t> const counts = formatstest::countsOf(image);

    // Forty bytes cannot hold the images counted at open, so loading another one fails from here
    // on. next reports that with false, while last and setSelectedIndex throw. previous would
    // return false at index 0 in any case.
    std::filesystem::resize_file(path, 40);
    EXPECT_FALSE(format->next());
    EXPECT_FALSE(format->previous());
    EXPECT_THROW(format->last(), std::system_error);
    EXPECT_THROW(format->setSelectedIndex(1), std::system_error);
    EXPECT_EQ(format->getSelectedIndex(), 0u);
    EXPECT_EQ(format->getFrame(), frame);
    EXPECT_EQ(frame->getFrameId(), id);
    EXPECT_EQ(formatstest::countsOf(image), counts);

    // A failed open keeps the path, index and count: once the file is whole, navigation works.
    EXPECT_TRUE(format->open((scratch / "missing.fff").c_str()));
    EXPECT_EQ(format->getCount(), 3u);
    writeFile(path, whole);
    // Success here shows which path was kept: the format reads the restored three-image file, not
    // the missing one it was last asked to open, and goes on from index 0 to 1.
    EXPECT_TRUE(format->next());
    EXPECT_EQ(format->getSelectedIndex(), 1u);
}

// A buffer or live frame that fails to load leaves the image of the file in place, and with it
// the file's path and the selected index, so navigation in the file goes on.
TEST(FormatAlpha, AFailedLoadOfABufferOrLiveFrameKeepsTheFileIndexAndPath) {
    auto format = makeFormat();
    ASSERT_FALSE(format->open(fftest::fixture("sequence-100").path.c_str()));
    // Moving to index 1 first makes a lost selection visible; at index 0 a reset could not be told
    // from a kept position.
    ASSERT_TRUE(format->next());
    Frame const* const frame = format->getFrame();
    filterChain::FrameId const id = frame->getFrameId();

    Bytes const notAnImage{1, 2, 3};
    Bytes shortRecord = formatstest::rawIrRecord(16, 12, 1);
    // Cutting 8 bytes removes the room of four 16-bit counts, while the basic data still describes
    // 16 x 12 pixels. The frame is otherwise put together normally, so it fails later than the
    // three junk bytes do.
    shortRecord.resize(shortRecord.size() - 8);
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(16, 12);
    Bytes const shortFrame = formatstest::assemble(
        {{0x01, 2, 101, shortRecord}, {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}});
    struct Case {
        char const* name;
        std::function<std::error_code()> load;
    };
    // The lambdas capture by reference and build their views only when called, so the format and
    // both byte vectors have to live until the loop is done.
    Case const cases[] = {
        {"openBuffer", [&] { return format->openBuffer(formatstest::view(notAnImage)); }},
        {"loadFffFast", [&] { return format->loadFffFast(formatstest::view(shortFrame), filterChain::toFrameIdNow(7)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.load());
        EXPECT_EQ(format->getSelectedIndex(), 1u);
        EXPECT_EQ(format->getCount(), 3u);
        EXPECT_EQ(format->getFrame(), frame);
        EXPECT_EQ(frame->getFrameId(), id);
    }
    // The step to index 2 needs the file's path, so it shows that neither failed load replaced the
    // path.
    EXPECT_TRUE(format->next());
    EXPECT_EQ(format->getSelectedIndex(), 2u);
    EXPECT_TRUE(format->previous());
    EXPECT_EQ(frame->getFrameId().frameIndex, 1u);
}

// A live frame whose fusion record the fusion part refuses fails after its IR pixels, visual
// pixels and basic data went in: the adapter holds the frame, so the index, count, path and
// frame follow it. Navigation then stays on the frame instead of reloading the file's next
// image, and the frame's objects (the fusion data among them) are those of the new image.
TEST(FormatAlpha, ALoadThatFailsAfterTheImageChangedLeavesIndexPathAndFrameOnTheNewImage) {
    auto format = makeFormat();
    ASSERT_FALSE(format->open(fftest::fixture("sequence-100").path.c_str()));
    ASSERT_TRUE(format->next());
    Frame* const frame = format->getFrame();
    auto& image = static_cast<Format_Alpha&>(*format).getSysImg();
    // The old width must differ from 32, or the width check after the load could pass on the old
    // image.
    ASSERT_NE(frame->getPixeldata()->width(), 32);

    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(32, 24);
    // Only zoomFactor departs from the defaults made for this 32 x 24 image; the other fusion
    // fields agree with the basic data beside them.
    FUSION_DATA_T fusion = quarn::fff::createDefaultFusionData(basic);
    fusion.zoomFactor = 2.5f;
    Bytes const refused = formatstest::assemble({{0x01, 2, 101, formatstest::rawIrRecord(32, 24, 3)},
                                                 {0x0E, 0, 100, formatstest::visualRecord(32, 24, 3)},
                                                 {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)},
                                                 {0x2A, 1, 103, formatstest::bytesOf(&fusion, sizeof fusion)}});
    ASSERT_TRUE(format->loadFffFast(formatstest::view(refused), filterChain::toFrameIdNow(42)));
    // Everything below depends on this: had the adapter kept the file's image, the index and count
    // should have stayed at 1 and 3, as in the test before.
    ASSERT_EQ(formatstest::countsOf(image), formatstest::irCounts(32, 24, 3)) << "the adapter took the frame";

    // The index falls from 1 to 0 and the count from 3 to 1, because a live frame is a sequence of
    // a single image.
    EXPECT_EQ(format->getSelectedIndex(), 0u);
    EXPECT_EQ(format->getCount(), 1u);
    EXPECT_EQ(format->getFrame(), frame);
    EXPECT_EQ(frame->getFrameId().frameIndex, 42u);
    EXPECT_EQ(frame->getPixeldata()->width(), 32);
    // This does not say whether fusion data exists after the failed load, only that the frame and
    // the adapter agree about it.
    EXPECT_EQ(frame->getFusionData() != nullptr, image.isImageFusion());
    EXPECT_FALSE(format->next()) << "the file's next image is not loaded over the frame";
    EXPECT_EQ(formatstest::countsOf(image), formatstest::irCounts(32, 24, 3));
}

// A file that reads but counts no images (junk after its one image, where the next image would
// begin) answers noFrames, and the frame is rebuilt over what was read under a new id, so it is
// not taken for the image it showed before.
TEST(FormatAlpha, AFileThatCountsNoImagesIsRefusedWithTheFrameRebuiltOverIt) {
    testing::ScratchDirectory const scratch;
    std::string const path = scratch / "trailing.fff";
    Bytes bytes = fftest::readBytes(fftest::fixture("little").path);
    // The 64 extra bytes stand where another image would begin, so the first image itself stays
    // readable.
    bytes.insert(bytes.end(), 64, 0xA5);
    writeFile(path, bytes);

    auto format = makeFormat();
    EXPECT_EQ(format->open(path.c_str()), make_error_code(errc::noFrames));
    EXPECT_TRUE(format->isImageLoaded());
    ASSERT_NE(format->getFrame(), nullptr);
    EXPECT_EQ(format->getFrame()->getPixeldata()->width(), 8);
    // With a count of 0 there is no last image and nothing after the first: navigation stays put.
    EXPECT_FALSE(format->next());
    EXPECT_NO_THROW(format->last());
    EXPECT_EQ(format->getSelectedIndex(), 0u);

    // Loading a 10 x 6 image in between gives the second open something to replace: the width must
    // go from 10 to 8 and the id must change, while the Frame object stays the same.
    ASSERT_FALSE(format->loadNOP(Size{10, 6}, {}));
    Frame const* const frame = format->getFrame();
    filterChain::FrameId const id = frame->getFrameId();
    EXPECT_EQ(format->open(path.c_str()), make_error_code(errc::noFrames));
    EXPECT_EQ(format->getFrame(), frame);
    EXPECT_NE(frame->getFrameId(), id);
    EXPECT_EQ(frame->getPixeldata()->width(), 8);
}

TEST(FormatAlpha, LoadsOfEveryKindAndTheOperationsThatDoNothing) {
    auto format = makeFormat();
    EXPECT_FALSE(format->isImageLoaded());
    // There is no frame until a load has brought in an image, and the failed openBuffer that
    // follows does not change that; callers must load before they use the pointer.
    EXPECT_EQ(format->getFrame(), nullptr);
    EXPECT_TRUE(format->openBuffer(formatstest::view(Bytes{1, 2, 3})));
    EXPECT_FALSE(format->isImageLoaded());

    Bytes const live = formatstest::liveFrame(32, 24, 2);
    ASSERT_FALSE(format->loadFffFast(formatstest::view(live), filterChain::toFrameIdNow(42)));
    EXPECT_TRUE(format->isImageLoaded());
    EXPECT_TRUE(format->isIR());
    Frame* const frame = format->getFrame();
    EXPECT_EQ(frame->getFrameId().frameIndex, 42u);
    EXPECT_EQ(format->getCount(), 1u);
    EXPECT_FALSE(format->next());
    ASSERT_NE(frame->getFusionData(), nullptr);

    // A rotation or flip of value 0 must leave the id alone, which shows that the frame was not
    // rebuilt. Rotation value 1 gives a new id in the same Frame and swaps the sides, from 32 x 24
    // to 24 x 32.
    filterChain::FrameId const id = frame->getFrameId();
    format->rotateImage(static_cast<RotationAngle>(0));
    format->flipImage(static_cast<FlipType>(0));
    EXPECT_EQ(frame->getFrameId(), id);
    format->rotateImage(static_cast<RotationAngle>(1));
    EXPECT_EQ(format->getFrame(), frame);
    EXPECT_NE(frame->getFrameId(), id);
    EXPECT_EQ(frame->getPixeldata()->width(), 24);
    EXPECT_EQ(frame->getPixeldata()->height(), 32);

    format->setFrameRate(30.0);
    EXPECT_EQ(format->getFrameRate(), 30.0);

    // An image without visual pixels has no fusion data; the other objects are always there.
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(16, 12);
    // The previous image had fusion data, and this one has no visual record, so the same Frame
    // object has to drop that part while it refills the others.
    Bytes const irOnly = formatstest::assemble({{0x01, 2, 101, formatstest::rawIrRecord(16, 12, 1)},
                                                {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}});
    ASSERT_FALSE(format->openBuffer(formatstest::view(irOnly)));
    EXPECT_EQ(format->getFrame(), frame);
    EXPECT_EQ(frame->getFusionData(), nullptr);
    EXPECT_NE(frame->getBasicData(), nullptr);
    EXPECT_NE(frame->getMeasurement(), nullptr);
    EXPECT_NE(frame->getPalettedata(), nullptr);
    EXPECT_NE(frame->getIsotherms(), nullptr);
}

// --- Burst ------------------------------------------------------------------------------------------

TEST(FormatAlpha, TheBurstIsTheMainImageAndTheGrainliftRecordsOfItsSize) {
    constexpr int kWidth = 16;
    constexpr int kHeight = 12;
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kWidth, kHeight);
    std::vector<formatstest::FrameRecord> records = {
        {0x01, 2, 101, formatstest::rawIrRecord(kWidth, kHeight, 0)},
        {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)},
    };
    // Four records of the right size get the seeds 100 to 400, and a short one follows the second.
    // The expected count is therefore 1 main image + 4 = 5, not 6.
    for (int seed = 1; seed <= 4; ++seed) {
        records.push_back({0x15, 2, 101, formatstest::rawIrRecord(kWidth, kHeight, seed * 100)});
        if (seed == 2) {
            Bytes shortRecord = formatstest::rawIrRecord(kWidth, kHeight, 999);
            // Two bytes are one 16-bit count, the smallest shortfall possible. Its place in the
            // middle also checks that the records after it are still found.
            shortRecord.resize(shortRecord.size() - 2);
            records.push_back({0x15, 2, 101, shortRecord});
        }
    }
    Bytes const file = formatstest::assemble(records);
    auto format = makeFormat();
    ASSERT_FALSE(format->openBuffer(formatstest::view(file)));
    EXPECT_EQ(format->sr_getCount(), 5u);

    std::vector<std::uint16_t> firsts;
    // Each call hands over a Pixeldata that the loop owns and frees, and a null pointer marks the
    // end. The check after the loop asks once more, since sr_next must keep answering null there.
    for (std::unique_ptr<Pixeldata> pixels = format->sr_first(); pixels; pixels = format->sr_next()) {
        ASSERT_EQ(pixels->width(), kWidth);
        ASSERT_EQ(pixels->height(), kHeight);
        firsts.push_back(pixels->getPixeldata()[0]);
    }
    std::vector<std::uint16_t> expected;
    // The first count of each image stands for the whole image, so comparing the lists checks the
    // order as well: main image first, then the records as they lie in the file.
    for (int seed : {0, 100, 200, 300, 400}) expected.push_back(formatstest::irCounts(kWidth, kHeight, seed)[0]);
    EXPECT_EQ(firsts, expected);
    EXPECT_EQ(format->sr_next(), nullptr);
}

// --- Pixel data -------------------------------------------------------------------------------------

TEST(FormatAlphaPixels, SameSizeReplacesTheImageAnotherScaleIsAGrainliftResult) {
    auto format = makeFormat();
    Bytes const live = formatstest::liveFrame(32, 24, 2);
    ASSERT_FALSE(format->openBuffer(formatstest::view(live)));
    Pixeldata& pixels = *format->getFrame()->getPixeldata();
    // The stride is in bytes: 32 pixels of 2 bytes each make 64.
    EXPECT_EQ(pixels.stride(), 64);

    std::vector<std::uint16_t> values(32 * 24, 1234);
    // The view only points at the vector's memory, so values must stay alive and unresized while
    // the view is in use, which lasts until the refusal check at the end of the test.
    CPUBufferView same(reinterpret_cast<std::uint8_t const*>(values.data()), 64, 32, 24, PixelType::u16c1);
    same.setFrameId(filterChain::toFrameIdNow(7));
    ASSERT_FALSE(pixels.setPixelData(same));
    EXPECT_EQ(pixels.getPixeldata()[100], 1234);
    EXPECT_EQ(pixels.getFrameId().frameIndex, 7u);
    // The id is read in two ways because the view handed out carries its own copy, which must
    // follow the new pixels too.
    EXPECT_EQ(pixels.getPixelData().getFrameId().frameIndex, 7u);

    // Both sides double, from 32 x 24 to 64 x 48, so the scale is 2 in each direction; 64 pixels
    // of 2 bytes give the stride of 128.
    std::vector<std::uint16_t> twice(64 * 48, 777);
    ASSERT_FALSE(pixels.setPixelData(
        CPUBufferView(reinterpret_cast<std::uint8_t const*>(twice.data()), 128, 64, 48, PixelType::u16c1)));
    EXPECT_EQ(pixels.width(), 64);
    EXPECT_EQ(pixels.height(), 48);

    // Sides that do not scale alike: the width's scale moves the tools, the view's pixels are taken.
    std::vector<std::uint16_t> skewed(128 * 48, 1);
    // Measured against the 64 x 48 image set just before, the width scales by 2 and the height by
    // 1.
    CPUBufferView skewedView(reinterpret_cast<std::uint8_t const*>(skewed.data()), 256, 128, 48, PixelType::u16c1);
    skewedView.setFrameId(filterChain::toFrameIdNow(9));
    EXPECT_FALSE(pixels.setPixelData(skewedView));
    EXPECT_EQ(pixels.width(), 128);
    EXPECT_EQ(pixels.height(), 48);
    EXPECT_EQ(pixels.getFrameId().frameIndex, 9u);

    // Without an IR image there is nothing to scale from (the scale is not finite), and the view
    // is empty; the view's frame id is taken all the same.
    SysImg empty;
    // The pixel data is built directly on an adapter without an image, because a format gives out
    // no frame before its first load. It starts with id 0, so the 7 read at the end can only come
    // from the refused view.
    PixelDataInternal none(empty, filterChain::toFrameIdNow(0));
    filterChain::CPUBufferView const view = none.getPixelData();
    EXPECT_EQ(view.width, 0);
    EXPECT_EQ(view.height, 0);
    EXPECT_EQ(view.stride, 0);
    EXPECT_EQ(none.getPixeldata(), nullptr);
    EXPECT_EQ(none.setPixelData(same), make_error_code(errc::invalidPixelData));
    EXPECT_EQ(none.getFrameId().frameIndex, 7u);
}

TEST(FormatAlphaPixels, AnImageWithoutBasicDataSignalsNoUnderflowOrOverflow) {
    SysImg bare;
    // This confirms the precondition: an adapter that has loaded nothing has no basic data, and
    // both signal values are then 0.
    ASSERT_FALSE(bare.hasBasicData());
    EXPECT_EQ(bare.getUnderflow(), 0);
    EXPECT_EQ(bare.getOverflow(), 0);
}

// --- Saves --------------------------------------------------------------------------------------------

template <typename Exception>
std::string messageOfCall(std::function<void()> const& call) {
    // Only the exception type named by the caller is caught; another type passes through and gtest
    // reports it as a failure of the test. The text for a call that does not throw differs from
    // every expected message, so a missing exception fails the comparison.
    try {
        call();
    } catch (Exception const& error) {
        return error.what();
    }
    return "no exception";
}

TEST(FormatAlphaSave, OverlaysOfOtherTypesAndColourSpacesAreRefusedWithTheirTexts) {
    auto format = makeFormat();
    ASSERT_FALSE(format->loadNOP(Size{8, 8}, Size{8, 8}));
    testing::ScratchDirectory const scratch;
    std::string const path = scratch / "overlay.jpg";
    Frame const& frame = *format->getFrame();

    CPUBuffer grey(8, 8, PixelType::u16c1);
    // Each overlay has one fault only. This one has an accepted colour space, so the pixel type
    // must be the cause; the next has an accepted pixel type, so the colour space must be. Both
    // match the 8 x 8 image in size.
    grey.colorSpace = ColorSpaceType::bgr;
    EXPECT_EQ(messageOfCall<std::invalid_argument>([&] { frame.save(path.c_str(), grey, image::FileFormat::jpeg); }),
              "Overlay format u16c1 is unsupported, available types are [u8c3, u8c4]");
    CPUBuffer hsv(8, 8, PixelType::u8c3);
    hsv.colorSpace = ColorSpaceType::hsv;
    EXPECT_EQ(messageOfCall<std::invalid_argument>([&] { frame.save(path.c_str(), hsv, image::FileFormat::jpeg); }),
              "Overlay color space hsv is unsupported, available types are [bgr, bgra, ycbcrJfif]");
    // Both refusals have to come before the output is opened, since not even an empty file may be
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FormatAlphaSave, ABgrOverlayBecomesTheColourImageOfTheJpeg) {
    constexpr int kSide = 32;
    auto format = makeFormat();
    Bytes const live = formatstest::liveFrame(kSide, kSide, 2);
    ASSERT_FALSE(format->openBuffer(formatstest::view(live)));
    for (PixelType type : {PixelType::u8c3, PixelType::u8c4}) {
        SCOPED_TRACE(type == PixelType::u8c3 ? "bgr" : "bgra");
        CPUBuffer overlay(kSide, kSide, type);
        overlay.colorSpace = type == PixelType::u8c3 ? ColorSpaceType::bgr : ColorSpaceType::bgra;
        int const channels = type == PixelType::u8c3 ? 3 : 4;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // Rows are stepped by the buffer's stride and not by width times channels, since
                // rows may be padded. Within a row, pixel 2 starts at byte 6 with three channels
                // and at byte 8 with four.
                std::uint8_t* pixel = overlay.getData() + y * overlay.stride + x * channels;
                pixel[0] = 0;    // blue
                pixel[1] = 0;    // green
                pixel[2] = 255;  // red
                // JPEG stores no alpha, so this value must leave no trace: the four-channel
                // overlay has to decode to the same red as the three-channel one.
                if (channels == 4) pixel[3] = 17;
            }
        }
        testing::ScratchDirectory const scratch;
        std::string const path = scratch / "overlay.jpg";
        ASSERT_FALSE(format->getFrame()->save(path.c_str(), overlay, image::FileFormat::jpeg));

        // libjpeg-turbo alone decodes the main image to red, and to the full-range YCbCr
        // value of red, within JPEG error.
        Bytes const file = fftest::readBytes(path);
        RGB_T const red{255, 0, 0};
        YCBCR_T expected{};
        // The expected YCbCr value comes from the library's full-range conversion, the range JFIF
        // uses, so it can be compared with what the decoder gives when asked for YCbCr.
        ConvertRGBtoYCBCR(&red, &expected, COLOR_SPACE_YCBCR_FULL);
        struct Decoded {
            J_COLOR_SPACE space;
            std::uint8_t first, second, third;
        };
        for (Decoded const& decoded : {Decoded{JCS_RGB, 255, 0, 0}, Decoded{JCS_YCbCr, expected.Y, expected.Cb,
                                                                             expected.Cr}}) {
            testing::jpegalone::DecodeJob job{file.data(), file.size(), 1, decoded.space, nullptr, 0, 0, 0};
            ASSERT_TRUE(testing::jpegalone::decodeRaw(&job));
            // The decoder's output buffer is released with free, not delete. Ownership is taken
            // before the next ASSERT, which would otherwise leave the test without releasing it.
            std::unique_ptr<unsigned char, decltype(&std::free)> const pixels(job.out, &std::free);
            ASSERT_EQ(job.width, unsigned{kSide});
            // The output is tightly packed with 3 bytes per pixel, so row 16, column 16 of the 32
            // x 32 image starts at byte (16 * 32 + 16) * 3 = 1584.
            unsigned char const* centre = job.out + (kSide / 2 * kSide + kSide / 2) * 3;
            EXPECT_NEAR(centre[0], decoded.first, 3);
            EXPECT_NEAR(centre[1], decoded.second, 3);
            EXPECT_NEAR(centre[2], decoded.third, 3);
        }
    }
}

TEST(FormatAlphaSave, ANullPathIsRefusedAndTheFileReadIsNotWrittenOver) {
    testing::ScratchDirectory const scratch;
    std::string const source = scratch / "source.fff";
    Bytes const original = formatstest::builtFrame(32, 24, 1);
    writeFile(source, original);
    auto format = makeFormat();
    ASSERT_FALSE(format->open(source.c_str()));
    Frame& frame = *format->getFrame();
    // The change makes the image in memory differ from the file, so a save that fell back to the
    // path it was read from would show in the final comparison.
    frame.getBasicData()->setEmissivity(0.5);
    // The overlay has the image's size and an accepted type and colour space, which leaves the
    // null path as the only reason to refuse it.
    CPUBuffer overlay(32, 24, PixelType::u8c3);
    overlay.colorSpace = ColorSpaceType::bgr;
    EXPECT_EQ(frame.save(nullptr, image::FileFormat::fff), make_error_code(ERR_BAD_PARAMETER));
    EXPECT_EQ(frame.save(nullptr, overlay, image::FileFormat::jpeg), make_error_code(ERR_BAD_PARAMETER));
    EXPECT_EQ(fftest::readBytes(source), original);
}

// A stream buffer that refuses every byte.
class RefusingStreamBuffer : public std::streambuf {
protected:
    // Single characters reach a stream buffer through overflow and blocks through xsputn, so both
    // are overridden to fail however the writer sends its bytes.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(char const*, std::streamsize) override { return 0; }
};

TEST(FormatAlphaSave, AStreamGetsTheBytesOfTheVectorAndAFailingStreamIsAnError) {
    auto format = makeFormat();
    ASSERT_FALSE(format->loadNOP(Size{8, 6}, {}));
    std::vector<char> bytes;
    ASSERT_FALSE(format->getFrame()->saveTo(bytes, image::FileFormat::fff));
    std::ostringstream stream;
    ASSERT_FALSE(format->getFrame()->saveTo(stream, image::FileFormat::fff));
    // The vector and the stream are filled by two separate saves, so equality also requires that
    // saving an unchanged frame gives the same bytes each time.
    EXPECT_EQ(stream.str(), std::string(bytes.begin(), bytes.end()));

    RefusingStreamBuffer refusing;
    // The ostream only points to its buffer, so the buffer is declared first and is destroyed
    // after the stream. A refused write sets the stream's error state, which saveTo has to turn
    // into io_error.
    std::ostream failing(&refusing);
    EXPECT_EQ(format->getFrame()->saveTo(failing, image::FileFormat::fff), std::make_error_code(std::errc::io_error));
}

}  // namespace
}  // namespace quarn::formats::alpha
