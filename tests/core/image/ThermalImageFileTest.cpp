// Thermal image files: opening from a path, bytes and a stream, the radiometric-file test
// against fixtures built by python3 from the layouts alone, the file-name rules, the refusals
// and the sequence player.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/image/ImageParameters.h"
#include "core/image/ThermalImageFile.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/playback/ThermalSequencePlayer.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/JpegAlone.h"
#include "tests/support/JpegScans.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

using testing::thrownMessage;
using Bytes = std::vector<std::uint8_t>;

// The range constructor converts each char to an unsigned byte modulo 256, so a byte that a signed
// char holds as -1 arrives as 0xFF and the bit patterns of the saved image are kept.
Bytes fileBytesOf(std::vector<char> const& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Opening for output truncates a file that is already there, which KeepsTheFileNameRules needs in
// order to replace ramp.fff under the same path. The stream is flushed and closed when it goes out
// of scope, so the caller can open the file as soon as this returns.
void writeFileBytes(std::string const& path, Bytes const& bytes) {
    std::ofstream out(path, std::ios::binary);
    // For an empty vector the count is 0 and nothing is written, but the file has been created by
    // then. The "empty" case and the "taken" file of the save checks depend on that.
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads through buffer iterators, since formatted extraction would skip bytes that happen to be
// whitespace, such as 0x20 or 0x0A. The empty braces are the end-of-stream iterator. A file that
// cannot be opened has nothing to read and gives an empty vector.
Bytes readFileBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 64 x 48 ramp image with a spot and a box, saved by the project's writer.
struct SavedRamp {
    // expectSameImage reads the point {63, 47}, the last pixel of this size, so a smaller ramp
    // would put that point outside the image.
    static constexpr int width = 64;
    static constexpr int height = 48;

    // The settings are made before the image is saved, so the bytes carry them and expectSameImage
    // can tell a complete load from one that brings back the pixels alone. Made after the save,
    // they would exist in the source image only and the comparison would fail.
    explicit SavedRamp(FileFormat format) : image(imagetest::rampImage(width, height)) {
        image.getThermalParameters()->setEmissivity(0.9);
        image.getMeasurements()->addSpot(10, 12);
        image.getMeasurements()->addRectangle(Rectangle{4, 4, 20, 10}, true, true);
        bytes = fileBytesOf(imagetest::saved(image, format));
    }

    ThermalImage image;
    Bytes bytes;
};

// The loaded image shows the source's temperatures, parameters and measurements.
void expectSameImage(ThermalImage const& loaded, ThermalImage const& source) {
    // The sizes are asserted before any point is read. A failed ASSERT returns from this helper
    // but not from the test that called it, which goes on with its next statement.
    ASSERT_EQ(loaded.getWidth(), source.getWidth());
    ASSERT_EQ(loaded.getHeight(), source.getHeight());
    for (Point const point : {Point{0, 0}, Point{32, 24}, Point{63, 47}, Point{17, 5}}) {
        // Temperatures must come back as exactly equal doubles, while the emissivity below is
        // allowed the few units in the last place of EXPECT_DOUBLE_EQ, as 0.9 has no exact binary
        // form.
        EXPECT_EQ(loaded.getValueAt(point).value, source.getValueAt(point).value);
    }
    EXPECT_DOUBLE_EQ(loaded.getThermalParameters()->getEmissivity(), source.getThermalParameters()->getEmissivity());
    auto const spots = loaded.getMeasurements()->getAllSpots();
    // Guards the spots[0] reads below: with no spot loaded they would index an empty list.
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0]->getPosition(), (Point{10, 12}));
    // The spot's value is compared with the source pixel under it, so the loaded spot has to be
    // measured on the loaded pixels as well as stand at the right place.
    EXPECT_EQ(spots[0]->getValue().value, source.getValueAt(Point{10, 12}).value);
    EXPECT_EQ(loaded.getMeasurements()->getAllRectangles().size(), 1u);
}

TEST(ThermalImageFile, OpensFilesOfEitherKindFromAPathBytesAndAStream) {
    testing::ScratchDirectory folder;
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        SavedRamp const ramp(format);
        std::string const path = folder / (format == FileFormat::fff ? "ramp.fff" : "ramp.jpg");
        writeFileBytes(path, ramp.bytes);

        ThermalImageFile fromPath(path);
        expectSameImage(fromPath, ramp.image);
        // getFileName() gives a C string; wrapping it in std::string compares the characters
        // rather than two pointers.
        EXPECT_EQ(std::string(fromPath.getFileName()), path);

        ThermalImageFile fromBytes(quarn::span<std::uint8_t const>(ramp.bytes.data(), ramp.bytes.size()));
        expectSameImage(fromBytes, ramp.image);
        // EXPECT_STREQ tells a null pointer from "", so this also fixes that an image without a
        // file has an empty name and not a null one.
        EXPECT_STREQ(fromBytes.getFileName(), "");

        std::istringstream stream(std::string(ramp.bytes.begin(), ramp.bytes.end()));
        ThermalImageFile fromStream(stream);
        expectSameImage(fromStream, ramp.image);
        EXPECT_STREQ(fromStream.getFileName(), "");
        // A file with a single image still has a player, as a sequence of one.
        EXPECT_EQ(fromStream.getThermalSequencePlayer().count(), 1u);

        EXPECT_TRUE(ThermalImageFile::isThermalImage(path));
    }
}

TEST(ThermalImageFile, KeepsTheFileNameRules) {
    testing::ScratchDirectory folder;
    SavedRamp const ramp(FileFormat::fff);
    std::string const path = folder / "ramp.fff";
    writeFileBytes(path, ramp.bytes);
    // Loaded while the disk still holds the original ramp; the block below then replaces the file
    // behind this object's back.
    ThermalImageFile file(path);

    // The same path again does not load: a changed file on disk is not seen.
    std::uint16_t const before = file.getPixels()[0];
    {
        // The replacement is a complete, valid file that differs by 100 in the first pixel. An
        // unchanged pixel after the second open therefore means that nothing was read, and not
        // that the read failed.
        ThermalImage changed = imagetest::rampImage(SavedRamp::width, SavedRamp::height);
        changed.getPixels()[0] = static_cast<std::uint16_t>(before + 100);
        writeFileBytes(path, fileBytesOf(imagetest::saved(changed, FileFormat::fff)));
    }
    file.open(path);
    EXPECT_EQ(file.getPixels()[0], before);

    // A failed open from a path keeps the name; a load from bytes clears it, also when it fails.
    EXPECT_THROW(file.open(folder / "missing.fff"), std::system_error);
    EXPECT_EQ(std::string(file.getFileName()), path);
    Bytes const junk{1, 2, 3, 4, 5};
    // The type of the exception is left open here because the name is what counts; the types and
    // texts of refusals are checked in the tables further down.
    EXPECT_ANY_THROW(file.open(quarn::span<std::uint8_t const>(junk.data(), junk.size())));
    EXPECT_STREQ(file.getFileName(), "");
    // An image is loaded now but has no name, so both save() overloads below are refused for the
    // lack of a path and not for the lack of an image.
    file.open(quarn::span<std::uint8_t const>(ramp.bytes.data(), ramp.bytes.size()));
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { file.save(FileFormat::fff); }),
              "[void quarn::image::ThermalImageFile::save(const quarn::image::FileFormat) const]: "
              "Image  was not opened from a file path");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { file.save(filterChain::CPUBuffer(4, 4, filterChain::PixelType::u8c3), FileFormat::fff); }),
              "[void quarn::image::ThermalImageFile::save(const quarn::filterChain::Buffer &, const "
              "quarn::image::FileFormat) const]: Image was not opened from a file path");
}

TEST(ThermalImageFile, MovesTakeTheImageTheNameAndThePlayerOver) {
    testing::ScratchDirectory folder;
    SavedRamp const ramp(FileFormat::jpeg);
    std::string const path = folder / "ramp.jpg";
    writeFileBytes(path, ramp.bytes);
    ThermalImageFile first(path);
    ThermalImageFile moved(std::move(first));
    EXPECT_EQ(std::string(moved.getFileName()), path);
    expectSameImage(moved, ramp.image);
    // A default-constructed target, so the assignment has to bring over the image, the name and
    // the player, none of which the target had from a file.
    ThermalImageFile assigned;
    assigned = std::move(moved);
    expectSameImage(assigned, ramp.image);
    // The player is used after two moves, so it has to work on the object that holds the image
    // now. The JPEG has one image, hence index 0.
    assigned.getThermalSequencePlayer().first();
    EXPECT_EQ(assigned.getThermalSequencePlayer().getSelectedIndex(), 0u);
    EXPECT_EQ(std::string(assigned.getFileName()), path);
}

// A JPEG without radiometric data, encoded by libjpeg alone.
Bytes plainJpegBytes() {
    // 16 x 8 pixels of three samples make 384 bytes, all of one value. The job below keeps a
    // pointer to them, so the vector has to live until the encoding is done.
    std::vector<unsigned char> const pixels(16 * 8 * 3, 128);
    testing::jpegalone::EncodeJob job{pixels.data(), 16, 8, 3, JCS_RGB, 90, nullptr, 0, nullptr, 0};
    // EXPECT and not ASSERT, because ASSERT contains a plain return and does not compile in a
    // function that returns a value.
    EXPECT_TRUE(testing::jpegalone::encodeRaw(&job));
    Bytes bytes(job.out, job.out + job.size);
    // The output buffer belongs to the caller and is released with free(). The copy into the
    // vector must come first, or it would read freed memory.
    std::free(job.out);
    return bytes;
}

// The first bytes of a PNG file: signature and header chunk, no radiometric data.
Bytes pngBytes() {
    Bytes bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes const header{0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 4, 8, 0, 0, 0, 0, 0x8d, 0x64, 0x1a, 0x4e};
    bytes.insert(bytes.end(), header.begin(), header.end());
    return bytes;
}

TEST(ThermalImageFile, RefusesBadSourcesWithTheirTexts) {
    testing::ScratchDirectory folder;
    SavedRamp const ramp(FileFormat::jpeg);
    // Half of a radiometric JPEG is expected to fail as a file that could not be opened
    // (std::system_error), unlike the whole plain JPEG, which is refused as not infrared
    // (std::invalid_argument).
    Bytes const truncated(ramp.bytes.begin(), ramp.bytes.begin() + static_cast<std::ptrdiff_t>(ramp.bytes.size() / 2));
    Bytes const plainJpeg = plainJpegBytes();
    Bytes const png = pngBytes();
    std::string const plainJpegPath = folder / "plain.jpg";
    std::string const pngPath = folder / "plain.png";
    std::string const truncatedPath = folder / "truncated.jpg";
    writeFileBytes(plainJpegPath, plainJpeg);
    writeFileBytes(pngPath, png);
    writeFileBytes(truncatedPath, truncated);
    // Plain JPEGs whose scans cannot make a whole picture: a 54 KB stream of 4096 x 4096 whose
    // one scan repeats 3,000 times, and a sequential stream of a scan a component cut after its
    // first.
    Bytes const repeatedScan = testing::jpegscans::flatBandRepeated(4096, 3000);
    std::vector<unsigned char> const colour(16 * 8 * 3, 128);
    std::string const cutScansPath = folder / "cut-scans.jpg";
    writeFileBytes(cutScansPath, testing::jpegscans::withFirstScans(
                                     testing::jpegscans::encodeWithScans(colour, 16, 8, 3,
                                                                         testing::jpegscans::scanPerComponent(3), false),
                                     1));

    struct Case {
        char const* name;
        std::function<void(ThermalImageFile&)> call;
        // Runs the call and returns the text of the exception it throws. Each row picks one of the
        // wrappers below and so states the expected exception type along with the text.
        std::function<std::string(std::function<void()> const&)> message;
        std::string text;  // the start of the message
    };
    // thrownMessage takes the exception type as a template argument, which a table row cannot
    // hold, so each of these lambdas fixes one type behind a common signature.
    auto const invalid = [](std::function<void()> const& call) { return thrownMessage<std::invalid_argument>(call); };
    auto const runtime = [](std::function<void()> const& call) { return thrownMessage<std::runtime_error>(call); };
    auto const system = [](std::function<void()> const& call) { return thrownMessage<std::system_error>(call); };
    // The span does not own its bytes. The vectors passed to it are locals of the test and outlive
    // the loop that runs the calls.
    auto const span = [](Bytes const& bytes) { return quarn::span<std::uint8_t const>(bytes.data(), bytes.size()); };
    Case const cases[] = {
        {"null path", [](ThermalImageFile& f) { f.open(static_cast<char const*>(nullptr)); }, invalid,
         "The fileName is null"},
        {"empty path", [](ThermalImageFile& f) { f.open(std::string()); }, invalid, "The fileName is empty"},
        {"null data", [](ThermalImageFile& f) { f.open(quarn::span<std::uint8_t const>()); }, invalid, "data is null"},
        {"empty stream",
         [](ThermalImageFile& f) {
             // This stream is in a good state and merely has no bytes, so it gets a different text
             // from the next case, whose stream has already failed.
             std::istringstream empty;
             f.open(empty);
         },
         invalid, "Stream is empty"},
        {"failed stream",
         [](ThermalImageFile& f) {
             // The ifstream constructor sets failbit when the file cannot be opened, so open()
             // receives a stream that failed before the first read.
             std::ifstream missing("/nonexistent/calvora/file");
             f.open(missing);
         },
         invalid, "Couldn't read from stream"},
        {"missing file", [&](ThermalImageFile& f) { f.open(folder / "missing.jpg"); }, system,
         "Failed to open the image: " + folder / "missing.jpg"},
        {"plain jpeg path", [&](ThermalImageFile& f) { f.open(plainJpegPath); }, invalid,
         "This is not an IR image: " + plainJpegPath},
        {"png path", [&](ThermalImageFile& f) { f.open(pngPath); }, system, "Failed to open the image: " + pngPath},
        {"plain jpeg bytes", [&](ThermalImageFile& f) { f.open(span(plainJpeg)); }, invalid, "This is not an IR image"},
        {"truncated radiometric jpeg", [&](ThermalImageFile& f) { f.open(truncatedPath); }, system,
         "Failed to open the image: " + truncatedPath},
        {"truncated bytes", [&](ThermalImageFile& f) { f.open(span(truncated)); }, system, "Failed to open the image"},
        {"jpeg bytes of a scan repeated", [&](ThermalImageFile& f) { f.open(span(repeatedScan)); }, system,
         "Failed to open the image"},
        {"jpeg path cut between its scans", [&](ThermalImageFile& f) { f.open(cutScansPath); }, system,
         "Failed to open the image: " + cutScansPath},
        {"save without a path", [](ThermalImageFile& f) { f.save(FileFormat::jpeg); },
         [](std::function<void()> const& call) { return thrownMessage<std::logic_error>(call); },
         "[void quarn::image::ThermalImageFile::save(const quarn::image::FileFormat) const]: Image  was not"},
        {"probe empty path", [](ThermalImageFile&) { ThermalImageFile::isThermalImage(std::string()); }, invalid,
         "The fileName is empty"},
        {"probe missing file", [&](ThermalImageFile&) { ThermalImageFile::isThermalImage(folder / "missing"); },
         runtime, "Unable to open file " + folder / "missing"},
        {"probe null data",
         [](ThermalImageFile&) { ThermalImageFile::isThermalImage(quarn::span<std::uint8_t const>()); }, invalid,
         "Input data is nullptr"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so no name or image is carried from one case to the next.
        // "save without a path" relies on this: its object has never opened anything.
        ThermalImageFile file;
        std::string const message = c.message([&] { c.call(file); });
        // Only the start is compared, because the text of a std::system_error goes on with the
        // code's message and the details. If the message is shorter than the expected text, substr
        // returns all of it and the comparison fails without throwing.
        EXPECT_EQ(message.substr(0, c.text.size()), c.text) << message;
    }
}

// A load that fails keeps the format's code and text, and says after them what is wrong with
// the file or the bytes; a save that fails names the file and the system's reason.
TEST(ThermalImageFile, SaysWhatIsWrongWithAFileItCannotOpenOrWrite) {
    testing::ScratchDirectory folder;
    Bytes const jpeg = SavedRamp(FileFormat::jpeg).bytes;
    Bytes const fff = SavedRamp(FileFormat::fff).bytes;
    // size must not be larger than bytes.size(), since an iterator past the end is undefined. The
    // cuts used below are 100 bytes, 40 bytes and half of the file.
    auto const head = [](Bytes const& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); };
    // What is put at the path before the open: a file with the case's bytes, a directory, or
    // nothing at all. Cases without a file skip the second half of the loop, which opens the same
    // bytes from memory.
    enum class Kind { file, directory, none };
    struct Case {
        char const* name;
        Kind kind;
        Bytes bytes;
        // The part in parentheses at the end of the message. For "empty" the whole text is "Failed
        // to open the image: ", the path, ": ", the code's message and then " (the file is
        // empty)".
        std::string detail;
        // Read from memory, an FFF record that runs past the end is skipped rather than refused, so
        // a file cut in its records opens without its IR part and is refused as not infrared.
        bool bytesLoseTheCutRecords = false;
    };
    Case const cases[] = {
        {"missing", Kind::none, {}, "No such file or directory"},
        {"folder", Kind::directory, {}, "is a directory"},
        {"empty", Kind::file, {}, "the file is empty"},
        {"short text", Kind::file, {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image file"},
        {"long text", Kind::file, Bytes(100, 'x'), "not an image file"},
        {"signature alone", Kind::file, {0x89, 'P', 'N', 'G'}, "the file ends early"},
        {"jpeg cut in its segments", Kind::file, head(jpeg, 100), "the JPEG data ends early"},
        {"jpeg start alone", Kind::file, {0xFF, 0xD8}, "the JPEG data ends early"},
        {"fff cut in its records", Kind::file, head(fff, fff.size() / 2), "the FFF data ends early", true},
        {"fff cut in its header", Kind::file, head(fff, 40), "the FFF data ends early"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the file name in the shared folder, so the names have to differ
        // from each other and be valid in a path.
        std::string const path = folder / c.name;
        if (c.kind == Kind::file) {
            writeFileBytes(path, c.bytes);
        } else if (c.kind == Kind::directory) {
            // The directory made for the case named "folder" stays in place, and the save checks
            // at the end use it as their first target. Renaming the case without that target would
            // let the save succeed there.
            ASSERT_TRUE(std::filesystem::create_directory(path));
        }
        try {
            ThermalImageFile file(path);
            ADD_FAILURE() << "opened";
        } catch (std::system_error const& error) {
            // The code's own message is taken from the caught error, since its wording belongs to
            // the system; the text around it and the order of the parts are compared exactly.
            EXPECT_EQ(std::string(error.what()),
                      "Failed to open the image: " + path + ": " + error.code().message() + " (" + c.detail + ")");
        }
        // An empty vector has no bytes to hand over, and a span without data is a different
        // refusal, covered by the "null data" case of the test above.
        if (c.kind != Kind::file || c.bytes.empty()) continue;
        if (c.bytesLoseTheCutRecords) {
            // EXPECT_THROW checks the type but does not show the text, so the inner handler
            // compares the text and throws the same exception on for the macro to see.
            EXPECT_THROW(
                {
                    try {
                        ThermalImageFile file(quarn::span<std::uint8_t const>(c.bytes.data(), c.bytes.size()));
                    } catch (std::invalid_argument const& error) {
                        EXPECT_STREQ(error.what(), "This is not an IR image");
                        throw;
                    }
                },
                std::invalid_argument);
            // This case has had its check: its std::invalid_argument would not be caught by the
            // std::system_error handler below.
            continue;
        }
        try {
            ThermalImageFile file(quarn::span<std::uint8_t const>(c.bytes.data(), c.bytes.size()));
            ADD_FAILURE() << "opened from bytes";
        } catch (std::system_error const& error) {
            // From memory there is no path to name, so the message goes straight from the lead
            // text to the code's message; the detail is the same as for the file.
            EXPECT_EQ(std::string(error.what()), "Failed to open the image: " + error.code().message() + " (" +
                                                     c.detail + ")");
        }
    }

    // Saving: a folder in the file's place, a missing folder, a file in the folder's place.
    ThermalImageFile const image(quarn::span<std::uint8_t const>(fff.data(), fff.size()));
    std::string const taken = folder / "taken";
    // An ordinary empty file. The third target uses it as if it were a folder, which the system
    // refuses with "Not a directory".
    writeFileBytes(taken, {});
    std::pair<std::string, std::string> const targets[] = {
        {folder / "folder", "is a directory"},
        {folder / "nowhere/image.fff", "No such file or directory"},
        {taken + "/image.fff", "Not a directory"},
    };
    for (auto const& [target, reason] : targets) {
        SCOPED_TRACE(target);
        try {
            image.saveAs(target, FileFormat::fff);
            ADD_FAILURE() << "saved";
        } catch (std::system_error const& error) {
            // A failed save starts its message with the target path itself, without the lead text
            // that a failed open has.
            EXPECT_EQ(std::string(error.what()), target + ": " + error.code().message() + " (" + reason + ")");
        }
    }
}

// An ordinary photo, as OpenCV's encoder writes it, loads as a visual image alone: the open
// refuses it for what it is, whichever way it comes, and the format holds its picture.
TEST(ThermalImageFile, APlainPhotoLoadsAsVisualOnlyAndIsRefusedAsNotInfrared) {
    // cv::Mat takes rows before columns, so this is a picture 64 wide and 48 high, the same size
    // as the ramp.
    cv::Mat photo(48, 64, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<std::uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", photo, encoded));
    Bytes const bytes(encoded.begin(), encoded.end());
    testing::ScratchDirectory folder;
    std::string const path = folder / "photo.jpg";
    writeFileBytes(path, bytes);

    struct Case {
        char const* name;
        std::function<void(ThermalImageFile&)> open;
        std::string text;
    };
    Case const cases[] = {
        {"path", [&](ThermalImageFile& f) { f.open(path); }, "This is not an IR image: " + path},
        {"bytes", [&](ThermalImageFile& f) { f.open(quarn::span<std::uint8_t const>(bytes.data(), bytes.size())); },
         "This is not an IR image"},
        {"stream",
         [&](ThermalImageFile& f) {
             std::istringstream stream(std::string(bytes.begin(), bytes.end()));
             f.open(stream);
         },
         "This is not an IR image"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThermalImageFile file;
        // The whole message is compared here, not just its start: a std::invalid_argument has no
        // system text added, and only the path case may name a file.
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { c.open(file); }), c.text);
        EXPECT_STREQ(file.getFileName(), "");
    }

    // Refused after the format took the photo: the object no longer names the file it came
    // from, so save() cannot write the photo over it, and opening that file again loads it.
    SavedRamp const ramp(FileFormat::fff);
    std::string const rampPath = folder / "ramp.fff";
    writeFileBytes(rampPath, ramp.bytes);
    ThermalImageFile file(rampPath);
    EXPECT_THROW(file.open(path), std::invalid_argument);
    EXPECT_STREQ(file.getFileName(), "");
    EXPECT_THROW(file.save(FileFormat::fff), std::logic_error);
    // Comparing the bytes on disk shows that the refused save left the file alone, which the
    // exception by itself would not prove.
    EXPECT_EQ(readFileBytes(rampPath), ramp.bytes);
    // Opening the path that is already open does not load, as KeepsTheFileNameRules checks. The
    // refusal cleared the name, so this open has to read the file again.
    file.open(rampPath);
    expectSameImage(file, ramp.image);
    EXPECT_EQ(std::string(file.getFileName()), rampPath);

    // The format is used directly here, without ThermalImageFile, to show where the refusal comes
    // from: the format opens the photo without an error and holds a frame, but reports that it is
    // not infrared.
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    std::error_code const opened = format->open(path.c_str());
    // An error_code converts to true when it holds an error, so false means that the open worked.
    EXPECT_FALSE(opened) << opened.message();
    EXPECT_TRUE(format->isImageLoaded());
    EXPECT_NE(format->getFrame(), nullptr);
    EXPECT_FALSE(format->isIR());
}

// A file that reads but counts no images (another image with junk where a next image would
// begin) is refused after the format took it: the object no longer names the previous file, so save() cannot
// write the refused file's image over it, and opening the previous file again loads it.
TEST(ThermalImageFile, AFileThatCountsNoImagesLeavesThePreviousFileIntact) {
    testing::ScratchDirectory folder;
    SavedRamp const ramp(FileFormat::fff);
    std::string const rampPath = folder / "ramp.fff";
    writeFileBytes(rampPath, ramp.bytes);
    ThermalImage other = imagetest::rampImage(SavedRamp::width, SavedRamp::height);
    // expectSameImage reads the point {0, 0}, so if this image were still in the object after the
    // last open, the changed first pixel would show there.
    other.getPixels()[0] = static_cast<std::uint16_t>(other.getPixels()[0] + 100);
    Bytes trailing = fileBytesOf(imagetest::saved(other, FileFormat::fff));
    trailing.insert(trailing.end(), 64, 0xA5);
    std::string const trailingPath = folder / "trailing.fff";
    writeFileBytes(trailingPath, trailing);

    ThermalImageFile file(rampPath);
    // Refused with std::system_error, where the plain photo gave std::invalid_argument; the name
    // is cleared in both cases.
    EXPECT_THROW(file.open(trailingPath), std::system_error);
    EXPECT_STREQ(file.getFileName(), "");
    EXPECT_THROW(file.save(FileFormat::fff), std::logic_error);
    EXPECT_EQ(readFileBytes(rampPath), ramp.bytes);
    file.open(rampPath);
    expectSameImage(file, ramp.image);
    EXPECT_EQ(std::string(file.getFileName()), rampPath);
}

TEST(ThermalImageFile, SettingsObjectsTakenBeforeAFailedOpenStillAnswer) {
    SavedRamp const ramp(FileFormat::jpeg);
    ThermalImageFile file(quarn::span<std::uint8_t const>(ramp.bytes.data(), ramp.bytes.size()));
    // Raw pointers held across the failed opens. The test requires that a failed open neither
    // replaces the measurements object nor leaves these pointers dangling.
    measurements::Measurements* tools = file.getMeasurements();
    ImageParameters* parameters = file.getThermalParameters();
    isotherms::Isotherms* isotherms = file.getIsotherms();
    Bytes const plainJpeg = plainJpegBytes();
    Bytes const png = pngBytes();
    // The two sources fail differently: the plain JPEG is readable but not infrared, while the PNG
    // is refused as a file that cannot be opened.
    for (Bytes const* bytes : {&plainJpeg, &png}) {
        EXPECT_ANY_THROW(file.open(quarn::span<std::uint8_t const>(bytes->data(), bytes->size())));
        // The same objects; each reads the format's current frame or reports its part missing.
        EXPECT_EQ(file.getMeasurements(), tools);
        // Either an answer or a std::exception is accepted. What the calls must not do is touch
        // freed memory, which would crash or show under ASan.
        try {
            (void)tools->getAllSpots();
            (void)parameters->getEmissivity();
            (void)isotherms->size();
            (void)file.getValueAt(Point{0, 0});
        } catch (std::exception const&) {
        }
    }
}

// The fixtures of thermal_probe_fixtures.py, written into a scratch folder.
struct ProbeFixture {
    std::string name;
    bool expected;
    // Length of the shortest prefix that already answers true. It is used only when expected is
    // true.
    std::size_t shortest;
    Bytes bytes;
};

std::vector<ProbeFixture> probeFixtures(testing::ScratchDirectory const& folder) {
    std::string const command = std::string(CALVORA_PYTHON3) + " " + CALVORA_SOURCE_DIR +
                                "/tests/core/image/fixtures/thermal_probe_fixtures.py " + folder.path();
    // pclose is the deleter, so the pipe is closed on every way out of the function; unique_ptr
    // does not call it for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::vector<ProbeFixture> fixtures;
    // The empty list is not reported here; it fails the ASSERT_GE on the number of fixtures in the
    // test.
    if (pipe == nullptr) return fixtures;
    std::string listing;
    std::array<char, 4096> chunk{};
    // Collects the script's output up to the end of the pipe before any .bin file is read, so the
    // listing is complete first. fread returns 0 at the end, which stops the loop.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0;) listing.append(chunk.data(), n);
    std::istringstream lines(listing);
    ProbeFixture fixture;
    int expected = 0;
    // Three fields separated by whitespace for each fixture: a line "a 1 120" means that a.bin is
    // thermal and that its first 120 bytes are enough to tell. Names must not contain spaces, and
    // the loop ends at the first entry that does not parse.
    while (lines >> fixture.name >> expected >> fixture.shortest) {
        fixture.expected = expected != 0;
        fixture.bytes = readFileBytes(folder / (fixture.name + ".bin"));
        fixtures.push_back(fixture);
    }
    return fixtures;
}

// length must not exceed bytes.size(), because that many bytes are copied out of the vector.
bool probeExactBytes(Bytes const& bytes, std::size_t length) {
    // An allocation of exactly the prefix, so that a read past it shows under ASan.
    std::unique_ptr<std::uint8_t[]> const copy(new std::uint8_t[length]);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), copy.get());
    return ThermalImageFile::isThermalImage(quarn::span<std::uint8_t const>(copy.get(), length));
}

TEST(ThermalImageFileProbe, AnswersIndependentFixturesAndEveryTruncation) {
    testing::ScratchDirectory folder;
    std::vector<ProbeFixture> const fixtures = probeFixtures(folder);
    // Without this, a script that failed would give no fixtures, and the loop below would pass
    // without checking anything.
    ASSERT_GE(fixtures.size(), 10u);
    for (ProbeFixture const& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        EXPECT_EQ(probeExactBytes(fixture.bytes, fixture.bytes.size()), fixture.expected);
        std::istringstream stream(std::string(fixture.bytes.begin(), fixture.bytes.end()));
        EXPECT_EQ(ThermalImageFile::isThermalImage(stream), fixture.expected);
        EXPECT_EQ(ThermalImageFile::isThermalImage(folder / (fixture.name + ".bin")), fixture.expected);
        // Every prefix shorter than the shortest true one is false, never an exception.
        std::size_t const falseUpTo = fixture.expected ? fixture.shortest : fixture.bytes.size() + 1;
        // For a 200-byte thermal fixture with shortest 120 this probes the lengths 1 to 119; for a
        // 200-byte one that is not thermal the limit is 201, so 1 to 200 are probed, the whole
        // file included.
        for (std::size_t length = 1; length < std::min(falseUpTo, fixture.bytes.size() + 1); ++length) {
            ASSERT_FALSE(probeExactBytes(fixture.bytes, length)) << length;
        }
        if (fixture.expected) {
            // Together with the loop this fixes the boundary from both sides: one byte less
            // answers false, exactly this length answers true.
            EXPECT_TRUE(probeExactBytes(fixture.bytes, fixture.shortest));
        }
    }
}

TEST(ThermalImageFileProbe, AcceptsTheProjectsWritersAndAThrowingStream) {
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        SavedRamp const ramp(format);
        EXPECT_TRUE(ThermalImageFile::isThermalImage(quarn::span<std::uint8_t const>(ramp.bytes.data(), ramp.bytes.size())));
    }
    // A stream set to throw on failure gives false as well.
    std::istringstream stream(std::string("\xff\xd8\xff\xe1\x00", 5));
    // With this mask a read that runs past the five bytes throws std::ios_base::failure instead of
    // just setting a flag, so the probe has to turn that into its answer.
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    EXPECT_FALSE(ThermalImageFile::isThermalImage(stream));
}

}  // namespace
}  // namespace quarn::image
