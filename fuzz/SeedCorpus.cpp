// Writes the seed corpus of every fuzz target from the tests' sample generators, one file per
// sample: SeedCorpus <corpus folder> (the repository keeps its output in fuzz/corpus).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <charls/charls.h>

#include "fuzz/CameraFrameFuzzInput.h"
#include "fuzz/QueueServerFuzzSession.h"
#include "fuzz/TwpFrameDecodeFuzzInput.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/fileformats/CPNGfileFormat.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/ExifData.h"
#include "core/fff/FFFSimulator.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h"
#include "tests/core/fff/CameraFrameSamples.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/core/utilities/MioSamples.h"
#include "tests/legacy/platform/FMQRequestSamples.h"
#include "tests/legacy/resourcetree/WireSamples.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpFuzzSeeds.h"

namespace {

// Numbers the files by position in the range, so a rerun overwrites sample-00, sample-01 and so
// on, while a higher number left by an earlier, longer run stays in the folder. Each sample must
// offer data() and size() over one-byte elements, because size() is passed on as the byte count;
// byte vectors and std::string both fit.
template <typename Samples>
void writeSamples(const std::filesystem::path& folder, const Samples& samples) {
    // Creates missing parent folders too, accepts a folder that already exists, and throws when it
    // can't create one, which ends the program.
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const auto& sample : samples) {
        char name[32];
        // The width of two is a minimum: n = 7 gives sample-07 and n = 100 gives sample-100, which
        // still fits the 32 bytes.
        std::snprintf(name, sizeof name, "sample-%02d", n++);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next sample opens its own. Binary mode keeps newline bytes
        // unchanged on each platform.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
    }
    std::printf("%s: %d samples\n", folder.string().c_str(), n);
}

// Each converter's frame layout around one usable camera image, and a compressed frame of each
// kind of JPEG-LS stream the decoder accepts.
std::vector<std::vector<std::uint8_t>> cameraFrameSamples() {
    using fuzzing::CameraConverter;
    using fuzzing::encodeCameraFrameInput;
    constexpr int w = 8, h = 6;
    const ffftest::Bytes pixels = ffftest::samplePixels(w, h);
    // The second entry starts where the first ends, 128 + 2476 = 2604, and the last argument is
    // the sum of the two lengths, 2500. Change these numbers together.
    const ffftest::Bytes camera = ffftest::cameraImage({{0x20, 128, 2476}, {0x2B, 2604, 24}}, 2476 + 24);
    const ffftest::Bytes stream = ffftest::encodeJpegLs(pixels, w, h, 16);
    ffftest::Bytes samples12 = pixels;
    // Clears the top four bits of each 16-bit sample, whose high byte sits at the odd index:
    // 0xABCD is stored as CD AB and becomes CD 0B, or 0x0BCD. No value then exceeds 4095, the
    // limit of the 12-bit encoding below.
    for (std::size_t i = 1; i < samples12.size(); i += 2) samples12[i] &= 0x0F;
    // The 16-bit stream is used twice, once kept compressed and once decompressed, so both
    // converters see the same frame; the 12-bit stream goes through decompression only.
    return {encodeCameraFrameInput(CameraConverter::fcam, w, h, ffftest::fcamFrame(pixels, camera)),
            encodeCameraFrameInput(CameraConverter::uncompressed, w, h, ffftest::uncompressedFrame(pixels, camera)),
            encodeCameraFrameInput(CameraConverter::keepCompressed, w, h, ffftest::compressedFrame(stream, camera)),
            encodeCameraFrameInput(CameraConverter::decompress, w, h, ffftest::compressedFrame(stream, camera)),
            encodeCameraFrameInput(CameraConverter::decompress, w, h,
                                   ffftest::compressedFrame(ffftest::encodeJpegLs(samples12, w, h, 12), camera))};
}

using Bytes = std::vector<unsigned char>;
using VREX::CImageBuffer;

// A picture record: geometric header and width x height pixels of pixelSize bytes.
Bytes picture(unsigned pixelSize, unsigned width, unsigned height, unsigned seed) {
    // Pixels start at byte 32. Widening width to size_t first keeps the product from being
    // computed in unsigned int. picture(3, 40, 30, 3) takes 32 + 3600 = 3632 bytes.
    Bytes bytes(32 + std::size_t{width} * height * pixelSize);
    // Nine 16-bit fields fill 18 of the 32 header bytes and the other 14 stay zero. The last valid
    // column and row are inclusive, so 40 x 30 gives 39 and 29; width and height must be at least
    // 1, or these wrap to 65535.
    const std::uint16_t header[] = {static_cast<std::uint16_t>(pixelSize), static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), 0, 0, 0,
                                    static_cast<std::uint16_t>(width - 1), 0, static_cast<std::uint16_t>(height - 1)};
    std::memcpy(bytes.data(), header, sizeof(header));
    for (std::size_t i = 32; i < bytes.size(); ++i) {
        // A fixed pattern, so each run writes the same bytes. With seed 3, offset 0 gives 40,
        // offset 7 gives 43, and offset 504 gives 216 + 40 = 256, which the cast wraps to 0.
        bytes[i] = static_cast<unsigned char>(((i - 32) * seed) / 7 + 40);
    }
    return bytes;
}

// Asks for a copy because callers pass temporaries such as picture(...), which are gone once the
// calling statement ends.
void add(CImageBuffer& buffer, CImageBuffer::PART_TYPE_T type, const Bytes& bytes) {
    buffer.AddPart(type, bytes.data(), static_cast<unsigned>(bytes.size()), 0, VREX::CResourceValue::COPY_TYPE_COPY,
                   nullptr, CImageBuffer::WRITE_HINT_NONE);
}

// Chosen over the overload above by the type of the second argument: an FFF tag, which also needs
// a subtag, instead of a part type.
void add(CImageBuffer& buffer, FFF_TAG_MAIN_T tag, unsigned short subtag, const Bytes& bytes) {
    buffer.AddPart(tag, subtag, bytes.data(), static_cast<unsigned>(bytes.size()), 100,
                   VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

// An EXIF record with ids, GPS, stitch and zoom values.
Bytes exifRecord() {
    // Starts zeroed, so a field not assigned below is written as zero.
    _exif_data_t x{};
    std::strcpy(x.model, "seed");
    std::strcpy(x.dateTime, "2024:01:02 03:04:05");
    x.exposureTime = 40;
    x.emissivity = 95;
    // This id and the next are 32 characters each, so their fields must hold at least 33 bytes
    // with the terminator that strcpy adds.
    std::strcpy(x.imageUniqueId, "0123456789ABCDEF0123456789ABCDEF");
    std::strcpy(x.groupId, "FEDCBA9876543210FEDCBA9876543210");
    x.gps.valid = 1;
    x.gps.latitude = 59.5;
    x.gps.longitude = 18.25;
    x.gps.timeStamp = 123456;
    x.stitchSeqId = 2;
    x.zoom = 1500;
    x.orientation = 1;
    // The sample is the struct's own memory, so its layout and byte order are those of the build
    // that runs this program.
    const auto* p = reinterpret_cast<const unsigned char*>(&x);
    return Bytes(p, p + sizeof(x));
}

// Takes the format as an rvalue so callers can pass a temporary writer. A failed write gives an
// empty result, which the callers still keep as a sample of zero bytes. The writer's array is
// released here in either case, as delete[] accepts null.
Bytes written(const CImageBuffer& buffer, VREX::CFileFormat&& format) {
    char* data = nullptr;
    unsigned size = 0;
    Bytes bytes;
    if (format.WriteFile(buffer, &data, size) == 0) {
        bytes.assign(data, data + size);
    }
    delete[] data;
    return bytes;
}

// JPEGs of our writer: radiometric with EXIF, a thumbnail and the FFF (infrared as PNG, visual
// pixels as a JPEG record), and a plain one; a JPEG-LS file of 16-bit grey.
std::vector<Bytes> jpegSamples() {
    std::vector<Bytes> samples;
    // One thumbnail request serves the three JPEG buffers below; each buffer has its own block, so
    // no parts carry over from one sample to the next.
    CImageBuffer::PIXEL_PROPERTIES_T thumbnail;
    thumbnail.rect.Set(0, 0, 0, 7);
    {
        CImageBuffer buffer(0);
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_PNG);
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_THUMBNAIL, thumbnail);
        add(buffer, CImageBuffer::PART_VISUAL_IMAGE, picture(3, 40, 30, 3));
        add(buffer, CImageBuffer::PART_EXIF, exifRecord());
        add(buffer, FFF_TAG_PIXELS, 1, picture(2, 16, 12, 5));
        add(buffer, FFF_TAG_TEXT_COMMENT, 1, Bytes(24, 'c'));
        samples.push_back(written(buffer, VREX::CJPEGfileFormat()));
    }
    {
        const Bytes visual = picture(3, 16, 8, 9);
        unsigned char* record = nullptr;
        // Goes in as the size of the whole record, header included (32 + 16 x 8 x 3 = 416), and is
        // read afterwards as the length of the compressed record.
        unsigned length = static_cast<unsigned>(visual.size());
        CImageBuffer scratch(CImageBuffer::kScratchFlags);
        VREX::CJPEGcompress().CompressPixels(&record, &length, visual.data(), 16, 8, scratch, false);
        CImageBuffer buffer(0);
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_VISUAL_PREVIEW);
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_THUMBNAIL, thumbnail);
        add(buffer, CImageBuffer::PART_VISUAL_IMAGE, picture(3, 24, 16, 7));
        // Without a compressed record the visual-pixels part is left out, and the JPEG is still
        // written with its preview picture.
        if (record != nullptr) {
            add(buffer, FFF_TAG_VISUAL_PIXELS, 5, Bytes(record, record + length));
        }
        delete[] record;
        samples.push_back(written(buffer, VREX::CJPEGfileFormat()));
    }
    {
        CImageBuffer buffer(0);
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_THUMBNAIL, thumbnail);
        add(buffer, CImageBuffer::PART_VISUAL_IMAGE, picture(3, 24, 16, 11));
        samples.push_back(written(buffer, VREX::CJPEGfileFormat()));
    }
    {
        const Bytes grey = picture(2, 12, 8, 13);
        charls::jpegls_encoder encoder;
        // Width, height, bits per sample and component count. They must agree with picture(2, 12,
        // 8, 13), whose 12 x 8 pixels of two bytes make 192 bytes.
        encoder.frame_info({12, 8, 16, 1});
        Bytes stream(encoder.estimated_destination_size());
        encoder.destination(stream);
        // The encoder takes bare pixels, so the 32 header bytes are skipped. The stream was sized
        // by estimate and is cut here to the count encode returns; otherwise unused bytes would
        // trail the file.
        stream.resize(encoder.encode(grey.data() + 32, grey.size() - 32));
        samples.push_back(stream);
    }
    return samples;
}

// Radiometric files as the library writes them from a system image: 16 x 12 counts with a spot
// and a box of the image's own, saved as FFF and as radiometric JPEG (the whole road's seeds).
std::vector<Bytes> roadSamples() {
    std::vector<Bytes> samples;
    CSystemImageContainer container(nullptr);
    // On failure the list stays empty, so the target's folder is created without samples and the
    // other corpora are still written.
    if (container.InitStandalone() != ERR_OK) {
        return samples;
    }
    CSystemImage& image = container.GetCurrentSysimg();
    // These five values repeat the header that picture(2, 16, 12, 5) builds below: a pixel size of
    // 2, 16 x 12, and last valid indexes 15 and 11. Change both together.
    GEOMETRIC_INFO_T& geometry = *image.GetBasicImageData()->GetGeometricInfo();
    geometry.pixelSize = 2;
    geometry.imageWidth = 16;
    geometry.imageHeight = 12;
    geometry.lastValidX = 15;
    geometry.lastValidY = 11;
    const Bytes ir = picture(2, 16, 12, 5);
    VREX::CResourceValue pixels(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    pixels.Set(reinterpret_cast<const char*>(ir.data()), static_cast<unsigned>(ir.size()),
               VREX::CResourceValue::COPY_TYPE_COPY, 100);
    image.GetPixelData()->InsertDataBlock(pixels, CSystemImagePart::LOCK_NOTIFY_NONE);
    CMeasureData& measurements = *image.GetMeasureData();
    VREX::CVrexRect frame;
    // The corners are inclusive, matching lastValidX and lastValidY, so the spot at (8, 6) lies
    // inside the frame.
    frame.Set(0, 0, 15, 11);
    measurements.SetFramebufRect(frame);
    bool active = false;
    if (CMSpot* spot = measurements.GetMSpot(1, active); spot != nullptr) {
        spot->SetActive(true);
        spot->SetPos(8, 6);
    }
    if (CMBox* box = measurements.GetMBox(1, active); box != nullptr) {
        box->SetActive(true);
        box->SetPos(2, 2, 8, 6);
    }
    // Saves the same image once per format, each into a fresh buffer, so the two files carry the
    // same counts and measurements.
    for (const VREX::FILEFORMAT_T mode : {VREX::FILEFORMAT_FFF, VREX::FILEFORMAT_JPEG}) {
        CImageBuffer out(0);
        out.AllowFormat(mode, true);
        out.SetFileMode(mode);
        image.ExtractToBuffer(out, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE);
        // Extraction asks for the infrared side only, so the JPEG gets its visual picture here, at
        // the same 16 x 12 size, before the buffer is written.
        if (mode == VREX::FILEFORMAT_JPEG) {
            add(out, CImageBuffer::PART_VISUAL_IMAGE, picture(3, 16, 12, 9));
        }
        char* data = nullptr;
        unsigned size = 0;
        // Unlike written(), a failed format is skipped here instead of kept as an empty sample.
        // The array is still released below in each pass.
        if (out.WriteBuffer(&data, size) == ERR_OK && data != nullptr) {
            samples.emplace_back(data, data + size);
        }
        delete[] data;
    }
    return samples;
}

// Live frames: the project's builder and simulator, and frames of the four records laid out in
// both byte orders with raw and JPEG-LS infrared pixels.
std::vector<Bytes> liveFrameSamples() {
    quarn::fff::FFFSimulator simulator;
    simulator.create(16, 12);
    simulator.updateNextFrame();
    // The span only views the frame, so its bytes are copied into a sample below while the
    // simulator is still alive.
    const quarn::span<std::uint8_t const> simulated = simulator.getFFFData();
    return {Bytes(simulated.begin(), simulated.end()), formatstest::builtFrame(16, 12, 1),
            formatstest::liveFrame(16, 12, 2), formatstest::liveFrame(16, 12, 3, true),
            formatstest::liveFrame(16, 12, 4, false, true), formatstest::liveFrame(16, 12, 5, true, true)};
}

// A single 24 x 16 colour picture is the only part, and no file mode is set, unlike for the JPEG
// samples.
std::vector<Bytes> pngSamples() {
    CImageBuffer buffer(0);
    add(buffer, CImageBuffer::PART_VISUAL_IMAGE, picture(3, 24, 16, 3));
    return {written(buffer, VREX::CPNGfileFormat())};
}

// Stored frames of the simulated accessory with the metadata it sends, with the sled's settings
// alone, with a key given twice and with sizes that do not fit the thermal part.
std::vector<std::vector<std::uint8_t>> frameDecodeSamples() {
    using fuzzing::FrameDecodeValueType;
    // The first number indexes kFrameDecodeKeys: 1 is thermalWidth, 2 is thermalHeight, 5 is
    // bigEndianThermal. A boolean travels in the number field, so 0 means false, and the text
    // pointer is read only for text pairs. Keep a list to eight pairs at most, since the reader
    // takes the count modulo 9.
    const std::vector<fuzzing::FrameDecodeSeedPair> simulated = {{7, FrameDecodeValueType::text, 0, "OFF"},
                                                                 {6, FrameDecodeValueType::text, 0, "FFC_VALID_RAD"},
                                                                 {0, FrameDecodeValueType::number, 300.5, nullptr},
                                                                 {1, FrameDecodeValueType::number, 160, nullptr},
                                                                 {2, FrameDecodeValueType::number, 120, nullptr},
                                                                 {5, FrameDecodeValueType::boolean, 0, nullptr}};
    // Key 6, ffcState, comes twice with different texts, and the width of 70000 is above 65535,
    // the largest value the 16-bit settings width can hold.
    const std::vector<fuzzing::FrameDecodeSeedPair> twice = {{6, FrameDecodeValueType::text, 0, "FFC_DESIRED"},
                                                             {6, FrameDecodeValueType::text, 0, "FFC_BAD"},
                                                             {3, FrameDecodeValueType::number, 7000, nullptr},
                                                             {4, FrameDecodeValueType::number, 123456, nullptr},
                                                             {1, FrameDecodeValueType::number, 70000, nullptr}};
    std::vector<std::vector<std::uint8_t>> samples;
    for (const size_t index : {0, 19}) {
        const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(index);
        // The settings say 80 x 60 and big-endian, while the pairs say 160 x 120 and
        // little-endian, so the two sources disagree on each point. Only the first 1200 bytes of
        // the stored visual part are used.
        samples.push_back(fuzzing::encodeFrameDecodeInput(80, 60, true, simulated, stored.visual, 1200, stored.thermal,
                                                          stored.thermalLength));
    }
    const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(39);
    // With no pairs, the settings are the only source of the frame size in this input; the visual
    // part is empty.
    samples.push_back(
        fuzzing::encodeFrameDecodeInput(160, 120, false, {}, stored.visual, 0, stored.thermal, stored.thermalLength));
    samples.push_back(
        fuzzing::encodeFrameDecodeInput(160, 120, false, twice, stored.visual, 64, stored.thermal, stored.thermalLength));
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    // Stops before anything is written, with exit code 2 to set a usage error apart from success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    writeSamples(root / "ResourceFrameFuzz", VREX::wiretest::ValidWireSamples());
    writeSamples(root / "MioFuzz", quarn::testing::validMioSamples());
    {
        // The client samples are built for this session's id and key, so the session lives until
        // they are written and ends with the block.
        fuzzing::QueueServerFuzzSession session;
        writeSamples(root / "QueueServerFuzz", fmqtest::clientSessionSamples(session.id(), session.key()));
    }
    writeSamples(root / "CameraFrameFuzz", cameraFrameSamples());
    const std::string text = ffftest::sampleCalibrationText();
    // Wrapped in a one-element vector because writeSamples iterates over samples; given the bare
    // string, it would iterate over characters.
    writeSamples(root / "CalibrationTextFuzz", std::vector<std::string>{text});
    writeSamples(root / "JpegReaderFuzz", jpegSamples());
    writeSamples(root / "PngReaderFuzz", pngSamples());
    writeSamples(root / "FileRoadFuzz", roadSamples());
    {
        // The exchange is built once and split by side, so each parser's corpus holds the messages
        // of one side.
        const twptest::ExchangeSeeds exchange = twptest::exchangeSeeds();
        writeSamples(root / "TwpPhoneParserFuzz", exchange.phone);
        writeSamples(root / "TwpSledParserFuzz", exchange.sled);
        writeSamples(root / "TwpJsonFuzz", twptest::jsonSeeds());
    }
    writeSamples(root / "LoadFffFastFuzz", liveFrameSamples());
    writeSamples(root / "TwpFrameDecodeFuzz", frameDecodeSamples());
    // A case camera's query result, case id and active case, as the network camera tests' camera
    // answers them.
    writeSamples(root / "CaseRangeTextsFuzz",
                 std::vector<std::string>{"3: 5 7 9", "ds1_ap2_fi3_le4", ".calib.ccase.7"});
    return 0;
}
