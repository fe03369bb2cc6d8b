// The export filter and the buffer files, checked by readers that are not ours: OpenCV's
// decoders, and bufferfiles.py for MAT and mio files.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/filterchain/filters/ExportFilter.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quarn::testing::ScratchDirectory;
using test::RecordingFilter;

// What bufferfiles.py printed for the arguments.
std::string runOracle(std::string const& arguments) {
    // The string is run by the shell, which splits it at blanks: "mat /tmp/x/frame.mat" reaches
    // the script as a mode and a path. Paths passed here must therefore hold no blanks or
    // characters special to the shell.
    std::string const command =
        std::string("python3 ") + CALVORA_FILTERCHAIN_TEST_DIR + "/data/bufferfiles.py " + arguments;
    // The deleter closes the pipe with pclose, which also waits for the script, on each way out.
    // It is not called for a null pointer. The exit status is dropped, so a script that fails
    // shows up only as text that differs from what the test expects.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) {
        ADD_FAILURE() << "python3 cannot be started";
        return {};
    }
    std::string output;
    char chunk[4096];
    // The chunk is not null-terminated, so append is given the count n. A count of 0 ends the
    // loop, at the end of the output or on a read error.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) output.append(chunk, n);
    return output;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Tests that depend
// on the difference have to ask for the file's existence themselves.
std::vector<std::uint8_t> fileBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A buffer of the type whose bytes follow a seeded pattern (no two rows alike).
CPUBuffer patternBuffer(int width, int height, PixelType type, std::uint64_t frameIndex = 1, int seed = 1) {
    // Equal arguments give equal pixels, so a test can build the expected image again instead of
    // keeping the original. Different seeds tell images apart, and the frame index makes a buffer
    // a new frame for the export filter.
    CPUBuffer buffer(width, height, type);
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u;
    int const rowBytes = width * buffer.getBytesPerPixel();
    for (int y = 0; y < height; ++y) {
        // Each row is addressed on its own because the stride may exceed rowBytes. The padding
        // after a row is left as it is, so comparisons must skip it.
        std::uint8_t* row = buffer.getData(0, y);
        for (int i = 0; i < rowBytes; ++i) {
            // A linear congruential step in unsigned arithmetic, where wrapping is well defined.
            // The byte is taken from bits 16 to 23 because the lowest bits of such a generator
            // repeat after very few steps.
            state = state * 1103515245u + 12345u;
            row[i] = static_cast<std::uint8_t>(state >> 16);
        }
        // Arbitrary bytes could form NaN or infinity, so the row is overwritten with eighths,
        // which a float holds exactly. For x = 1, y = 2 and seed 1 the value is (7 + 26 + 1) / 8 =
        // 4.25; the largest possible is 124.875.
        if (type == PixelType::f32c1) {  // finite floats only
            auto* values = reinterpret_cast<float*>(row);
            for (int x = 0; x < width; ++x) values[x] = static_cast<float>((x * 7 + y * 13 + seed) % 1000) / 8.0f;
        }
    }
    buffer.setFrameIndex(frameIndex);
    buffer.updateTimeStamp();
    return buffer;
}

// The buffer's rows, packed.
std::vector<std::uint8_t> packedRows(Buffer const& buffer) {
    std::size_t const rowBytes = static_cast<std::size_t>(buffer.width) * buffer.getBytesPerPixel();
    std::vector<std::uint8_t> bytes(rowBytes * buffer.height);
    // Copying row by row drops the padding. A 10 x 2 buffer of u8c3 has a stride of 32 but gives 2
    // * 30 = 60 bytes.
    for (int y = 0; y < buffer.height; ++y) std::memcpy(bytes.data() + rowBytes * y, buffer.getData(0, y), rowBytes);
    return bytes;
}

std::uint32_t crcOf(std::vector<std::uint8_t> const& bytes) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// An export filter with a recorder behind it.
struct ExportSetup {
    // The member initialisers below have already made the filter and the recorder when this body
    // runs. The connection has to be in place before the first receive, or there would be no
    // output to deliver to.
    explicit ExportSetup(std::string const& directory, char const* name = "frame") {
        filter->setFilePath(directory);
        filter->setFileName(name);
        EXPECT_TRUE(dynamic_cast<OutputPin&>(*filter->getPin("output")).connect(*downstream.input));
    }
    // Hands the buffer to the input pin, as a connected filter upstream would, so the pin's own
    // checks run before the export. The cast to a reference throws if the pin is of another kind.
    FilterResult receive(Buffer const& buffer) { return dynamic_cast<InputPin&>(*filter->getPin("input")).receive(buffer); }
    std::unique_ptr<ExportFilter, FilterRelease> filter = test::make<ExportFilter>();
    RecordingFilter downstream;
};

TEST(ExportFilter, MatRecordOfA640By480ImageInColumnMajorOrder) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    CPUBuffer const buffer = patternBuffer(640, 480, PixelType::u16c1);
    ASSERT_TRUE(isSuccess(setup.receive(buffer)));
    // The recorder keeps addresses, so this proves that the very same buffer was passed on and not
    // a copy.
    EXPECT_THAT(setup.downstream.received, ElementsAre(&buffer));
    // The header of a level 4 MAT record is five 32-bit integers, 20 bytes. The name "image" with
    // its terminating null adds 6 and the pixels 614400, which makes 614426 bytes.
    EXPECT_EQ(fileBytes(scratch / "frame.mat").size(), 20u + 6u + 640u * 480u * 2u);
    // The slash binds tighter than the plus, so the path is joined first and the mode put in front
    // of it. The size alone would not catch a transposed image; the checksum over packed rows
    // does, because it depends on the order of the pixels.
    EXPECT_EQ(runOracle("mat " + scratch / "frame.mat"),
              "record 40 480 640 0 6 image " + std::to_string(crcOf(packedRows(buffer))) + "\n");
}

TEST(ExportFilter, MatAppendingAddsOneVariablePerFrameAndEachTypeHasItsCode) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    setup.filter->setAppendData(true);
    setup.filter->setUseFileNamePrefix(true);  // no counter in the name while appending
    std::vector<CPUBuffer> buffers;
    buffers.push_back(patternBuffer(5, 3, PixelType::u16c1, 1));
    buffers.push_back(patternBuffer(4, 2, PixelType::u8c1, 2));
    buffers.push_back(patternBuffer(3, 7, PixelType::f32c1, 3));
    std::string expected;
    // One type code per buffer, in the order they were added: u16c1, u8c1, f32c1. The three sizes
    // differ too, so a record that took its shape from a neighbour would be noticed.
    int const codes[] = {40, 50, 10};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        ASSERT_TRUE(isSuccess(setup.receive(buffers[i])));
        // The name length is 10 because "image0000" has nine characters and a terminating null.
        // The fixed "000" in front of the index holds for indices below ten.
        expected += "record " + std::to_string(codes[i]) + " " + std::to_string(buffers[i].height) + " " +
                    std::to_string(buffers[i].width) + " 0 10 image000" + std::to_string(i) + " " +
                    std::to_string(crcOf(packedRows(buffers[i]))) + "\n";
    }
    EXPECT_EQ(runOracle("mat " + scratch / "frame.mat"), expected);
}

TEST(ExportFilter, FailedExportsDeliverNothingAndAreTriedAgain) {
    ScratchDirectory scratch;
    std::string const existing = scratch / "frame.mat";
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before an export starts. The colour cases aim at this same path and must leave its four
    // bytes alone.
    std::ofstream(existing) << "kept";
    struct Case {
        char const* name;
        std::string directory;
        PixelType type;
        errc expected;
    };
    Case const cases[] = {
        {"colour MAT", scratch.path(), PixelType::u8c3, errc::invalidInput},
        {"four channels MAT", scratch.path(), PixelType::u8c4, errc::invalidInput},
        {"MAT in a missing folder", scratch / "missing", PixelType::u16c1, errc::executionFailed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSetup setup(c.directory);
        setup.filter->setUseFileNamePrefix(false);
        CPUBuffer const buffer = patternBuffer(4, 4, c.type);
        // The second attempt sends the same buffer. Had the failure been recorded as an export,
        // the filter would take the buffer as already written and report success.
        for (int attempt = 0; attempt < 2; ++attempt) {
            FilterResult const result = setup.receive(buffer);
            EXPECT_EQ(result.code, make_error_code(c.expected));
            EXPECT_EQ(result.filter, setup.filter.get());
            EXPECT_TRUE(setup.filter->isDirty());
        }
        EXPECT_THAT(setup.downstream.received, IsEmpty());
        EXPECT_EQ(setup.filter->getFullPath(""), c.directory + "/frame");
    }
    EXPECT_EQ(fileBytes(existing), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));

    // For an image format the missing folder comes back as the system's own error code, while the
    // MAT case above gives executionFailed.
    ExportSetup image(scratch / "missing");
    image.filter->setExportType(ImageFileFormat::png);
    FilterResult const written = image.receive(patternBuffer(4, 4, PixelType::u8c1));
    EXPECT_EQ(written.code, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_THAT(image.downstream.received, IsEmpty());

    // A buffer that cannot be read is never written, with the pixels of the frame before it or
    // with none, and is not counted as exported.
    for (auto [type, extension] : {std::pair{ImageFileFormat::png, ""}, std::pair{ImageFileFormat::mio, ".mio"}}) {
        SCOPED_TRACE(extension);
        ExportSetup unreadable(scratch.path(), "picture");
        unreadable.filter->setExportType(type);
        // A good frame goes first, so that the filter has earlier pixels it could wrongly write
        // again for the unreadable buffer.
        ASSERT_TRUE(isSuccess(unreadable.receive(patternBuffer(2, 2, PixelType::u8c1))));
        std::string const path = unreadable.filter->getFullPath(extension);
        // With the first file gone, a file found at this path later can only come from the
        // unreadable buffer.
        ASSERT_TRUE(std::filesystem::remove(path));
        test::InertBuffer const inert(2, 2, 2, PixelType::u8c1);
        EXPECT_EQ(unreadable.receive(inert).code, make_error_code(errc::executionFailed));
        EXPECT_FALSE(std::filesystem::exists(path));
        // The one entry is the first frame. That buffer was a temporary and no longer exists, so
        // only the count may be looked at, not the recorded pointer.
        EXPECT_EQ(unreadable.downstream.received.size(), 1u);
    }
}

// The extension is taken by value.
static_assert(std::is_same_v<decltype(&ExportFilter::getFullPath), std::string (ExportFilter::*)(std::string) const>);

TEST(ExportFilter, ImagesAreNamedWithTheCounterAndCarryNoExtension) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    setup.filter->setExportType(ImageFileFormat::png);
    setup.filter->setUseFileNamePrefix(true);
    std::vector<CPUBuffer> buffers;
    for (std::uint64_t i = 1; i <= 8; ++i) buffers.push_back(patternBuffer(6, 4, PixelType::u16c1, i));
    // Seven frames take the numbers 0000 to 0006, so the path asked for next ends in 0007.
    // getFullPath names the file the next export will write, not the last one written.
    for (std::size_t i = 0; i < 7; ++i) ASSERT_TRUE(isSuccess(setup.receive(buffers[i])));
    EXPECT_EQ(setup.filter->getFullPath(""), scratch / "frame0007");
    ASSERT_TRUE(isSuccess(setup.receive(buffers[7])));
    // imread recognises the format from the content, so the missing extension does not matter.
    // IMREAD_UNCHANGED keeps the 16-bit depth, which the default mode would reduce to 8 bits.
    cv::Mat const decoded = cv::imread(scratch / "frame0007", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC1);
    // The second matrix wraps the buffer's memory and needs its stride to find the rows. The
    // infinity norm is the largest difference of a single pixel, so 0 means that all of them are
    // equal.
    EXPECT_EQ(cv::norm(decoded, cv::Mat(4, 6, CV_16UC1, buffers[7].getData(), buffers[7].stride), cv::NORM_INF), 0);

    // Appending takes the counter out of the name although the prefix option is still on, because
    // all frames go to one file.
    setup.filter->setAppendData(true);
    EXPECT_EQ(setup.filter->getFullPath(".png"), scratch / "frame.png");
    // With an empty directory no slash is put in front, so the path stays relative instead of
    // pointing at the root.
    ExportSetup bare("");
    bare.filter->setFileName("x");
    EXPECT_EQ(bare.filter->getFullPath(".mio"), "x.mio");
}

TEST(ExportFilter, ABufferIsWrittenOnceUnlessAParameterChanges) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    setup.filter->setExportType(ImageFileFormat::tiff);
    CPUBuffer const buffer = patternBuffer(4, 4, PixelType::u8c1);
    ASSERT_TRUE(isSuccess(setup.receive(buffer)));
    // Deleting the file makes a second write visible: if it is still absent after the next
    // receive, the filter skipped the export.
    std::filesystem::remove(scratch / "frame");
    ASSERT_TRUE(isSuccess(setup.receive(buffer)));
    EXPECT_FALSE(std::filesystem::exists(scratch / "frame"));
    // Skipping the export does not skip the delivery; the buffer went downstream both times.
    EXPECT_EQ(setup.downstream.received.size(), 2u);
    // A changed parameter makes the filter dirty again, so the same buffer with the same frame
    // index is exported once more.
    setup.filter->setParameter(Parameter("numBuffers", 5));
    ASSERT_TRUE(isSuccess(setup.receive(buffer)));
    EXPECT_TRUE(std::filesystem::exists(scratch / "frame"));
}

TEST(ExportFilter, TheCounterRunsFromZeroToOneThousandAndStartsAgain) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    setup.filter->setExportType(ImageFileFormat::mio);
    setup.filter->setUseFileNamePrefix(true);
    CPUBuffer buffer = patternBuffer(1, 1, PixelType::u8c1);
    // This sends 1002 frames. Frame i gets the number i up to 1000, then i = 1001 goes back to
    // 0000, which leaves 0001 as the next number.
    for (int i = 0; i <= 1001; ++i) {
        // The same buffer is used throughout, so it needs a new index each time; otherwise the
        // filter would take it as already written and the counter would stand still.
        buffer.setFrameIndex(static_cast<std::uint64_t>(i) + 1);
        ASSERT_TRUE(isSuccess(setup.receive(buffer)));
    }
    EXPECT_TRUE(std::filesystem::exists(scratch / "frame1000.mio"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "frame1001.mio"));
    EXPECT_EQ(setup.filter->getFullPath(""), scratch / "frame0001");  // 0000 was written twice
}

TEST(ExportFilter, MioFilesHoldPackedRowsWhateverTheStride) {
    ScratchDirectory scratch;
    struct Case { PixelType type; int elementType; int channels; };
    // The three 8-bit types share element type 0 and differ only in the channel count, so both
    // numbers have to be right for a reader to recover the pixel type.
    Case const cases[] = {{PixelType::u8c1, 0, 1}, {PixelType::u8c3, 0, 3}, {PixelType::u8c4, 0, 4},
                          {PixelType::u16c1, 2, 1}, {PixelType::f32c1, 11, 1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ExportSetup setup(scratch.path(), "matrix");
        setup.filter->setExportType(ImageFileFormat::mio);
        // At ten pixels a u8c3 row is 30 bytes with a stride of 32, so padding that slipped into
        // the file would change both the size and the checksum.
        CPUBuffer const buffer = patternBuffer(10, 2, c.type);
        ASSERT_TRUE(isSuccess(setup.receive(buffer)));
        auto const packed = packedRows(buffer);
        // For u8c3 the expected line is "mio 0 1 3 2 10 60" and the checksum: height comes before
        // width, and the byte count is 2 * 10 * 3.
        EXPECT_EQ(runOracle("mio " + scratch / "matrix.mio"),
                  "mio " + std::to_string(c.elementType) + " 1 " + std::to_string(c.channels) + " 2 10 " +
                      std::to_string(packed.size()) + " " + std::to_string(crcOf(packed)) + "\n");
    }
}

// Changes the working directory for the scope.
class WorkingDirectory {
public:
    // The old directory is read in the initialiser, before the body changes it. The working
    // directory belongs to the whole process, so it has to be put back for the tests that follow.
    explicit WorkingDirectory(std::string const& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(ExportFilter, WithAllDefaultsTheFileIsDotMatInTheWorkingDirectory) {
    ScratchDirectory scratch;
    // Declared after the scratch directory and so destroyed before it: the process has left the
    // folder by the time the scratch object goes away.
    WorkingDirectory const inside(scratch.path());
    // ExportSetup is not used here because it sets a directory and a name, and this test needs
    // both at their defaults.
    auto filter = test::make<ExportFilter>();
    EXPECT_EQ(filter->getFullPath(".mat"), ".mat");
    CPUBuffer const first = patternBuffer(3, 2, PixelType::u8c1, 1);
    CPUBuffer const second = patternBuffer(2, 2, PixelType::u8c1, 2, 9);
    RecordingFilter downstream;
    ASSERT_TRUE(dynamic_cast<OutputPin&>(*filter->getPin("output")).connect(*downstream.input));
    for (auto const* buffer : {&first, &second}) {
        ASSERT_TRUE(isSuccess(dynamic_cast<InputPin&>(*filter->getPin("input")).receive(*buffer)));
    }
    // A single record, with the size and checksum of the second buffer, shows that without
    // appending each frame replaces the file. Otherwise the 3 x 2 record of the first would come
    // before it.
    EXPECT_EQ(runOracle("mat " + scratch / ".mat"),
              "record 50 2 2 0 6 image " + std::to_string(crcOf(packedRows(second))) + "\n");
}

TEST(ExportFilter, RefusalsAndTheInactiveTap) {
    ScratchDirectory scratch;
    ExportSetup setup(scratch.path());
    setup.filter->setExportType(static_cast<ImageFileFormat>(5));
    EXPECT_EQ(setup.receive(patternBuffer(2, 2, PixelType::u8c1)).code, make_error_code(errc::invalidParameter));
    setup.filter->setExportType(ImageFileFormat::mio);
    EXPECT_EQ(setup.receive(patternBuffer(2, 2, PixelType::s16c1)).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(setup.receive(CPUBuffer()).code, make_error_code(errc::invalidInput));
    // Not a buffer at all: the refusal has to come from the type of the object, before width or
    // pixels are asked for.
    Object notABuffer;
    EXPECT_EQ(dynamic_cast<InputPin&>(*setup.filter->getPin("input")).receive(notABuffer).code,
              make_error_code(errc::invalidInput));
    // A pin widened to types a mio file has no layout for still refuses them for mio: written
    // as single bytes they would make a wrong file, counted as exported.
    auto& input = dynamic_cast<InputPin&>(*setup.filter->getPin("input"));
    // Widening the pin lets these types past its own check, so the refusals below have to come
    // from the export itself.
    input.setPixelTypes(input.getPixelTypes() | PixelType::s16c1 | PixelType::u16c2 | PixelType::f32c4);
    for (PixelType type : {PixelType::s16c1, PixelType::u16c2, PixelType::f32c4}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(setup.receive(patternBuffer(2, 2, type)).code, make_error_code(errc::invalidInput));
    }
    // Checked once for all the refusals above: none of them delivered anything or left a file, not
    // even an empty one.
    EXPECT_THAT(setup.downstream.received, IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

    // An inactive filter passes the buffer on unchanged and writes nothing, so the folder is still
    // empty afterwards.
    setup.filter->setActive(false);
    CPUBuffer const passed = patternBuffer(2, 2, PixelType::u8c1);
    EXPECT_TRUE(isSuccess(setup.receive(passed)));
    EXPECT_THAT(setup.downstream.received, ElementsAre(&passed));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

    // With its pins removed through the filter base, the tap answers as an unconnected output.
    setup.filter->removePins();
    // The filter no longer has an input pin to receive through, so update is called directly with
    // a pin that belongs to no filter.
    InputPin const stray("input", nullptr, {}, PixelType::u8c1, {});
    EXPECT_EQ(setup.filter->update(passed, stray).code, make_error_code(errc::outputPinDisconnected));
    EXPECT_THAT(setup.downstream.received, ElementsAre(&passed));
}


// The shape and type are compared first because packed bytes alone do not tell a 2 x 3 image from
// a 3 x 2 one. Padding, frame identity and colour space are left out of the comparison.
bool samePixels(Buffer const& a, Buffer const& b) {
    return a.width == b.width && a.height == b.height && a.pixelType == b.pixelType && packedRows(a) == packedRows(b);
}

TEST(BufferFiles, SaveAndLoadRoundTripEveryTypeEachFormatHolds) {
    ScratchDirectory scratch;
    // The extension is what save adds to the path it is given: nothing for images, ".mio" for mio
    // files. JPEG is not among the cases because its loss would break an exact comparison.
    struct Case { ImageFileFormat format; char const* extension; std::vector<PixelType> types; };
    Case const cases[] = {
        {ImageFileFormat::png, "", {PixelType::u8c1, PixelType::u8c3, PixelType::u8c4, PixelType::u16c1}},
        {ImageFileFormat::tiff, "", {PixelType::u8c1, PixelType::u8c3, PixelType::u8c4, PixelType::u16c1, PixelType::f32c1}},
        {ImageFileFormat::mio, ".mio", {PixelType::u8c1, PixelType::u8c3, PixelType::u8c4, PixelType::u16c1, PixelType::f32c1}},
    };
    int seed = 0;
    for (auto const& c : cases) {
        for (PixelType type : c.types) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " type " + std::to_string(static_cast<int>(type)));
            // The seed also numbers the file, so each case has its own path and pattern, and a
            // stale file cannot pass for the one just saved.
            std::string const path = scratch / ("image" + std::to_string(++seed));
            CPUBuffer const original = patternBuffer(13, 5, type, 1, seed);  // rows padded in memory
            save(path, original, c.format);
            CPUBuffer const loaded = load(path + c.extension);
            EXPECT_TRUE(samePixels(loaded, original));
        }
    }
}

TEST(BufferFiles, LoadKeepsChannelsAndDepthWhileDecodeBufferGivesGray) {
    // Four different channel values, so that a swapped channel or a lost alpha shows in the first
    // four bytes of the loaded image.
    cv::Mat bgra(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", bgra, png));
    ScratchDirectory scratch;
    std::ofstream(scratch / "alpha.png", std::ios::binary).write(reinterpret_cast<char const*>(png.data()),
                                                                 static_cast<std::streamsize>(png.size()));
    CPUBuffer const loaded = load(scratch / "alpha.png");
    ASSERT_EQ(loaded.pixelType, PixelType::u8c4);
    EXPECT_THAT(std::vector<std::uint8_t>(loaded.getData(), loaded.getData() + 4), ElementsAre(10, 20, 30, 40));

    cv::Mat rgb(3, 4, CV_8UC3, cv::Scalar(0, 255, 0));
    ASSERT_TRUE(cv::imencode(".png", rgb, png));
    EXPECT_EQ(decodeBuffer(png).pixelType, PixelType::u8c1);
    // 40000 fits neither 8 bits nor a signed 16-bit number, so a reduced depth or a wrong sign
    // would change the value read back.
    cv::Mat deep(2, 2, CV_16UC1, cv::Scalar(40000));
    ASSERT_TRUE(cv::imencode(".png", deep, png));
    CPUBuffer const gray16 = decodeBuffer(png);
    EXPECT_EQ(gray16.pixelType, PixelType::u16c1);
    EXPECT_EQ(*reinterpret_cast<std::uint16_t const*>(gray16.getData()), 40000);

    // OpenCV can store signed 16-bit pixels in a TIFF, but load refuses them rather than returning
    // another type. The message is the one for mio files even though this file is an image.
    cv::Mat signedImage(2, 2, CV_16SC1, cv::Scalar(-5));
    std::vector<std::uint8_t> tiff;
    ASSERT_TRUE(cv::imencode(".tiff", signedImage, tiff));
    std::ofstream(scratch / "signed.tiff", std::ios::binary).write(reinterpret_cast<char const*>(tiff.data()),
                                                                   static_cast<std::streamsize>(tiff.size()));
    try {
        (void)load(scratch / "signed.tiff");
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Not a mio file");
    }
    EXPECT_THROW(decodeBuffer(std::vector<std::uint8_t>{1, 2, 3}), std::runtime_error);
}

TEST(BufferFiles, EncodedBytesAreReadByOpenCv) {
    CPUBuffer const buffer = patternBuffer(8, 6, PixelType::u8c3);
    // The matrix takes rows before columns and wraps the buffer without copying. Its constructor
    // wants a non-const pointer, hence the cast; the pixels are only read.
    cv::Mat const expected(6, 8, CV_8UC3, const_cast<std::uint8_t*>(buffer.getData()), buffer.stride);
    for (ImageFileFormat format : {ImageFileFormat::png, ImageFileFormat::tiff, ImageFileFormat::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        std::vector<std::uint8_t> bytes;
        encodeBuffer(buffer, bytes, format);
        cv::Mat const decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.size(), expected.size());
        // JPEG is lossy, so its pixels cannot be compared exactly. The size and the two bytes that
        // start every JPEG stream are checked instead.
        if (format == ImageFileFormat::jpeg) {
            EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 2), ElementsAre(0xFF, 0xD8));
        } else {
            EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0);
        }
    }
    std::vector<std::uint8_t> bytes;
    for (ImageFileFormat format : {ImageFileFormat::mio, ImageFileFormat::mat}) {
        try {
            encodeBuffer(buffer, bytes, format);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), "Unsupported encoding");
        }
    }
}

TEST(BufferFiles, MalformedMioTablesAreRefusedBeforeAnythingIsRead) {
    ScratchDirectory scratch;
    // The script writes its broken files into the scratch folder and prints three words for each,
    // the last being the path. Reading by words needs names and paths without blanks.
    std::istringstream lines(runOracle("malformed " + scratch.path()));
    std::string word, name, path;
    int cases = 0;
    while (lines >> word >> name >> path) {
        SCOPED_TRACE(name);
        ++cases;
        CPUBuffer buffer;
        try {
            load(path, buffer);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Not a mio file");
        }
        // A refused file must leave the caller's buffer as it was, here empty, and not half
        // filled.
        EXPECT_TRUE(buffer.isEmpty());
    }
    // Without this count the test would pass with no case run if the script printed nothing.
    EXPECT_EQ(cases, 11);
    try {
        (void)load(scratch / "absent.png");
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

TEST(BufferFiles, SequencesReadTheirIndicesInOrderAndKeepWhatWasReadBeforeAFailure) {
    ScratchDirectory scratch;
    // The name pads the index to four digits: 3 becomes "frame0003.png", while 12345 has five and
    // stays whole. The index is also the seed, so the pixels tell which file was read.
    for (int index : {3, 4, 5, 12345}) {
        CPUBuffer const buffer = patternBuffer(2, 1, PixelType::u8c1, 1, index);
        save(scratch / ("frame" + std::string(index < 1000 ? "000" : "") + std::to_string(index) + ".png"), buffer,
             ImageFileFormat::png);
    }
    std::vector<CPUBuffer> loaded;
    // Both ends of the range are included, so 3 to 5 gives three buffers.
    load(scratch.path(), "frame", ".png", 3, 5, loaded);
    ASSERT_EQ(loaded.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(samePixels(loaded[i], patternBuffer(2, 1, PixelType::u8c1, 1, 3 + i)));
    // Loading appends to the vector instead of replacing it, so the count goes from 3 to 4.
    load(scratch.path(), "frame", ".png", 12345, 12345, loaded);
    EXPECT_EQ(loaded.size(), 4u);
    // A first index above the last is an empty range: nothing is read and nothing is thrown.
    load(scratch.path(), "frame", ".png", 5, 3, loaded);
    EXPECT_EQ(loaded.size(), 4u);
    // Index 5 is read and appended before 6 turns out to be missing, and it stays in the vector
    // after the exception: 4 + 1 = 5.
    EXPECT_THROW(load(scratch.path(), "frame", ".png", 5, 6, loaded), std::system_error);
    EXPECT_EQ(loaded.size(), 5u);
}

TEST(BufferFiles, RawPixelFiles) {
    ScratchDirectory scratch;
    // 24 bytes are exactly 4 * 3 pixels of two bytes each. The cases below are measured against
    // this size.
    std::vector<std::uint8_t> bytes(24);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    std::ofstream(scratch / "raw", std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), 24);
    CPUBuffer const loaded = loadPixelData(scratch / "raw", 4, 3, PixelType::u16c1);
    EXPECT_EQ(packedRows(loaded), bytes);

    struct Case { char const* name; int width; int height; PixelType type; char const* message; };
    // A width of -4 with a height of -3 multiplies to 24, the true file size, so the width's sign
    // needs its own check. The last case needs 65536 * 65536 * 16 = 2^36 bytes, which a 32-bit
    // product would turn into 0.
    Case const cases[] = {
        {"size differs", 4, 4, PixelType::u16c1, "Data size doesn't match"},
        {"negative height", 4, -3, PixelType::u16c1, "Data size doesn't match"},
        {"no pixel size", 4, 3, PixelType::undefined, "Unsupported pixel type"},
        {"zero width", 0, 3, PixelType::u16c1, "Unsupported pixel type"},
        {"negative width", -4, -3, PixelType::u16c1, "Unsupported pixel type"},
        {"beyond 32 bits", 65536, 65536, PixelType::f32c4, "Data size doesn't match"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)loadPixelData(scratch / "raw", c.width, c.height, c.type);
            ADD_FAILURE() << "no exception";
        } catch (std::exception const& error) {
            // The cases may throw different exception types, so the common base is caught and only
            // the message compared.
            EXPECT_STREQ(error.what(), c.message);
        }
    }

    CPUBuffer const colour = patternBuffer(10, 2, PixelType::u8c3);
    // Makes sure that there is padding to leave out: 30 bytes of pixels in a row of 32.
    ASSERT_EQ(colour.stride, 32);
    savePixelData(scratch / "colour", colour);
    EXPECT_EQ(fileBytes(scratch / "colour"), packedRows(colour));
    savePixelData(scratch / "empty", CPUBuffer());
    EXPECT_TRUE(fileBytes(scratch / "empty").empty());
}

TEST(BufferFiles, PathsToWriteAreChecked) {
    ScratchDirectory scratch;
    CPUBuffer const buffer = patternBuffer(2, 2, PixelType::u8c1);
    struct Case { std::string path; std::string message; };
    Case const cases[] = {
        {"", "The fileName is empty"},
        {scratch.path() + "/", "No file name specified - \"" + scratch.path() + "/\" is a directory path"},
        {scratch / "missing/x.png", "Directory " + scratch / "missing" + " doesn't exist"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Both writers have to refuse a bad path with the same type and message. The lambdas refer
        // to c and run within this iteration.
        for (auto const& write : std::vector<std::function<void()>>{
                 [&] { save(c.path, buffer, ImageFileFormat::png); }, [&] { savePixelData(c.path, buffer); }}) {
            try {
                write();
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& error) {
                EXPECT_EQ(error.what(), c.message);
            }
        }
    }
    try {
        // Called directly, save reports a colour image for MAT as a runtime_error that names the
        // path, whereas the export filter answers invalidInput.
        save(scratch / "colour", patternBuffer(2, 2, PixelType::u8c3), ImageFileFormat::mat);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(error.what(), "Failed to save the image:" + scratch / "colour");
    }
    EXPECT_THROW((void)load(""), std::invalid_argument);
}

// A file right below the root is written there (directory "/"), never into the working
// directory under its bare name.
TEST(BufferFiles, AFileRightBelowTheRootIsNotWrittenIntoTheWorkingDirectory) {
    ScratchDirectory scratch;
    std::filesystem::path const before = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    // The process id keeps test runs that go on at the same time from touching each other's file
    // in the root.
    std::string const name = "calvora-buffer-file-" + std::to_string(::getpid()) + ".png";
    try {
        save("/" + name, patternBuffer(2, 2, PixelType::u8c1), ImageFileFormat::png);
    } catch (std::runtime_error const&) {
        // The process may not write into the root; the place it tried is what matters here.
    }
    bool const inWorkingDirectory = std::filesystem::exists(scratch / name);
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that was never created, or may not
    // be removed, does not end the test here.
    std::filesystem::remove("/" + name, ignored);
    // The working directory is restored before the expectation and before the scratch folder goes
    // away.
    std::filesystem::current_path(before);
    EXPECT_FALSE(inWorkingDirectory);
}

// A host view of pixels that could not be downloaded is refused: no view of unwritten memory.
TEST(BufferFiles, AHostViewOfABufferThatCannotBeDownloadedIsRefused) {
    // A 3 x 2 device buffer whose pixels are neither reachable from the host nor downloadable.
    test::InertBuffer const buffer(3, 2, 3, PixelType::u8c1);
    // The form without a scratch buffer reports failure as an empty optional, while the two forms
    // below throw.
    EXPECT_FALSE(asCpuBuffer(buffer).has_value());
    CPUBuffer scratch;
    try {
        (void)asCpuBuffer(buffer, scratch);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Failed to download the data from the buffer");
    }
    int calls = 0;
    EXPECT_THROW(withCpuBuffer(buffer, [&](CPUBufferView const&) { ++calls; }), std::runtime_error);
    // The callback must not run at all: it would be handed a view of pixels that were never filled
    // in.
    EXPECT_EQ(calls, 0);
}

TEST(BufferFiles, HostViewsOfHostBuffersShareTheirMemory) {
    CPUBuffer buffer = patternBuffer(5, 4, PixelType::u16c1, 7);
    buffer.colorSpace = ColorSpaceType::gray;
    auto const view = asCpuBuffer(buffer);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->getData(), buffer.getData());
    EXPECT_EQ(view->stride, buffer.stride);
    EXPECT_EQ(view->getFrameId(), buffer.getFrameId());
    EXPECT_EQ(view->colorSpace, ColorSpaceType::gray);
    CPUBuffer scratch;
    CPUBufferView const scratchView = asCpuBuffer(buffer, scratch);
    EXPECT_EQ(scratchView.getData(), buffer.getData());
    // Host memory needs no copy, so the scratch buffer stays empty.
    EXPECT_TRUE(scratch.isEmpty());

    int calls = 0;
    withCpuBuffer(buffer, [&](CPUBufferView const& seen) {
        ++calls;
        EXPECT_EQ(seen.getData(), buffer.getData());
    });
    EXPECT_EQ(calls, 1);
    // An empty std::function throws when it is called, and that exception reaches the caller
    // unchanged.
    EXPECT_THROW(withCpuBuffer(buffer, {}), std::bad_function_call);
}

// An empty buffer still goes through the scratch: it takes the empty shape, the colour space
// and the frame identity, and the view is of the scratch.
TEST(BufferFiles, TheScratchOfAnEmptyBufferTakesItsShapeAndIdentity) {
    CPUBuffer empty;
    empty.colorSpace = ColorSpaceType::gray;
    empty.setFrameIndex(42);
    // The scratch starts with pixels and a frame index of 7, so that anything left over from its
    // earlier use would be seen below.
    CPUBuffer scratch = patternBuffer(2, 2, PixelType::u8c1, 7);
    CPUBufferView const view = asCpuBuffer(empty, scratch);
    EXPECT_TRUE(scratch.isEmpty());
    EXPECT_EQ(scratch.colorSpace, ColorSpaceType::gray);
    EXPECT_EQ(scratch.getFrameId(), empty.getFrameId());
    EXPECT_TRUE(view.isEmpty());
    EXPECT_EQ(view.getData(), scratch.getData());
    EXPECT_EQ(view.getFrameId(), empty.getFrameId());
}

}  // namespace
}  // namespace quarn::filterChain
