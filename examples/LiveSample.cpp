// The first live road of the SDK, from a program outside the library: find the emulated cameras,
// connect the generic one, read a few settings through its remote control, stream frames into a
// pipeline of the program's own, open the last frame as a radiometric image, read temperatures
// from it, colour it with the built-in palette and save it as radiometric JPEG.
//
//   calvora-live-sample [--frames N] [--out FOLDER]
//
// N frames are taken (30 unless given). The picture goes into FOLDER, by default a new folder
// under the system's temporary folder. A failure prints one line on standard error and ends
// with status 1 (status 2 for a malformed command line).

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Pipeline.h"
#include "core/live/Camera.h"
#include "core/live/discovery/CameraScanner.h"
#include "core/live/discovery/ScannerFactory.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/Palette.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/streaming/Stream.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

namespace fs = std::filesystem;
namespace live = quarn::live;
using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr int kDefaultFrames = 30;
constexpr unsigned int kReadFlags = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE |
                                    CImageBuffer::READ_EXIF;
constexpr unsigned int kExifRevision = 102;
constexpr int kJpegQuality = 100;
// How long the program waits for its frames before it gives up.
constexpr std::chrono::seconds kFrameWait{60};

// One line for the user: what went wrong.
class SampleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last failure the older library logged: it tells what lies behind a status.
std::string& lastLoggedFailure() {
    static std::string line;
    return line;
}

void keepLoggedFailure(unsigned level, const char* line) {
    if (level <= 2) {
        lastLoggedFailure() = line;
    }
}

void check(unsigned int status, const std::string& what) {
    if (status != ERR_OK) {
        const char* text = LookupErrText(status);
        char code[16];
        std::snprintf(code, sizeof code, " (0x%08X)", status);
        std::string message = what + ": " + (text != nullptr ? text : "error") + code;
        if (!lastLoggedFailure().empty()) {
            message += "; " + lastLoggedFailure();
        }
        throw SampleError(message);
    }
    lastLoggedFailure().clear();
}

void check(const std::error_code& error, const std::string& what) {
    if (error) {
        throw SampleError(what + ": " + error.message() + " (" + error.category().name() + " " +
                          std::to_string(error.value()) + ")");
    }
}

// A value of the remote control, or a failure naming the setting.
template <typename T>
T read(const live::remote::Property<T>& property, const std::string& what) {
    quarn::Result<T> result = property.getSync();
    check(result.error(), "cannot read the " + what);
    return result.value();
}

double celsius(double kelvin) {
    return kelvin - CTemperature::kCelsiusOffset;
}

// --- Step 1: discovery ------------------------------------------------------------------------

std::vector<live::discovery::DiscoveredCamera> discover() {
    std::unique_ptr<live::discovery::CameraScanner> scanner =
        live::discovery::ScannerFactory::instance().create(live::CommunicationInterface::emulator);
    if (!scanner) {
        throw SampleError("no scanner for emulated cameras");
    }
    std::vector<live::discovery::DiscoveredCamera> found;
    std::error_code failure;
    check(scanner->scan([&found](const live::discovery::DiscoveredCamera& camera) { found.push_back(camera); },
                        [&failure](live::CommunicationInterface, std::error_code error) { failure = error; }, {}, {}),
          "cannot scan for emulated cameras");
    scanner->poll();  // the emulator's scanner reports here, on this thread
    check(failure, "discovery failed");
    for (const auto& camera : found) {
        std::printf("found: %s, device id \"%s\", %s\n", camera.name.c_str(), camera.identity.deviceId.c_str(),
                    live::to_string(camera.identity.cameraType).c_str());
    }
    return found;
}

// --- Step 2: connect and read the remote control ----------------------------------------------

const char* stateText(live::remote::CameraState state) {
    switch (state) {
        case live::remote::CameraState::ready:
            return "ready";
        case live::remote::CameraState::notReady:
            return "not ready";
        default:
            return "unknown";
    }
}

void describe(live::Camera& camera) {
    const live::remote::RemoteControl* remote = camera.getRemoteControl();
    if (remote == nullptr) {
        throw SampleError("the camera has no remote control");
    }
    const live::CameraInformation info = read(remote->cameraInformation(), "camera information");
    std::printf("camera information: model \"%s\", name \"%s\", serial number \"%s\", resolution %d x %d\n",
                info.modelName ? info.modelName->c_str() : "", info.name.c_str(), info.serialNumber.c_str(),
                info.resolution.width, info.resolution.height);
    std::printf("camera state: %s\n", stateText(read(remote->cameraState(), "camera state")));
    if (remote->getBattery() == nullptr || remote->getPalette() == nullptr) {
        throw SampleError("the camera has no battery or palette service");
    }
    std::printf("battery: %d %%\n", read(remote->getBattery()->percentage(), "battery percentage"));
    std::printf("palette: %s\n", read(remote->getPalette()->currentPalette(), "current palette").name.c_str());
}

// --- Step 3 and 4: stream into a sink of the program's own ------------------------------------

// Takes FFF frames from the camera's source filter: keeps the bytes of the last one of the
// first `wanted` frames and wakes the main thread when they are all there.
class FrameSink : public quarn::filterChain::GenericFilter {
public:
    explicit FrameSink(int wanted) : wanted_(wanted) {
        setName("LiveSampleSink");
        setType(quarn::filterChain::FilterType::sink);
        if (addInputPin("input", this, {}, {}, quarn::filterChain::DataType::fff) == nullptr) {
            throw SampleError("cannot make the sink's input");
        }
    }

    const char* getDescription() const override { return "Keeps the last live frame"; }
    void release() override { delete this; }

    // The frame ids, in arrival order, and the last frame's bytes, once all frames came.
    bool waitForFrames(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [this] { return static_cast<int>(ids_.size()) >= wanted_; });
    }
    std::vector<std::uint64_t> ids() const {
        std::scoped_lock lock(mutex_);
        return ids_;
    }
    std::vector<std::uint8_t> lastFrame() const {
        std::scoped_lock lock(mutex_);
        return last_;
    }

protected:
    quarn::filterChain::FilterResult updateImpl(const quarn::filterChain::Object& object,
                                                const quarn::filterChain::InputPin&) override {
        const auto* frame = dynamic_cast<const quarn::filterChain::BinaryDataObject*>(&object);
        if (frame == nullptr) {
            return {};
        }
        std::scoped_lock lock(mutex_);
        if (static_cast<int>(ids_.size()) >= wanted_) {
            return {};
        }
        ids_.push_back(frame->getFrameIndex());
        const quarn::span<const std::uint8_t> bytes = frame->getBytes();
        last_.assign(bytes.begin(), bytes.end());
        if (static_cast<int>(ids_.size()) == wanted_) {
            arrived_.notify_all();
        }
        return {};
    }

private:
    const int wanted_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::uint64_t> ids_;  // guarded by mutex_
    std::vector<std::uint8_t> last_;  // guarded by mutex_
};

std::vector<std::uint8_t> stream(live::Camera& camera, int frames) {
    live::streaming::Stream* thermal = camera.getDefaultThermalStream();
    if (thermal == nullptr) {
        throw SampleError("the camera has no thermal stream");
    }
    FrameSink sink(frames);
    quarn::filterChain::GenericPipeline pipeline("live sample");
    pipeline.addFilter(thermal->getSourceFilter());
    pipeline.addFilter(&sink);
    pipeline.connect(thermal->getSourceFilter(), &sink);

    // The pipeline runs on the stream's thread, once per frame.
    std::mutex failureMutex;
    std::string failure;
    check(thermal->start(
              [&] {
                  const quarn::filterChain::FilterResult result = pipeline.updateFromSource();
                  if (!quarn::filterChain::isSuccess(result)) {
                      std::scoped_lock lock(failureMutex);
                      failure = result.code.message();
                  }
              },
              [&](std::error_code error) {
                  std::scoped_lock lock(failureMutex);
                  failure = error.message();
              }),
          "cannot start the stream");
    const bool complete = sink.waitForFrames(kFrameWait);
    thermal->stop();
    {
        std::scoped_lock lock(failureMutex);
        if (!failure.empty()) {
            throw SampleError("the stream failed: " + failure);
        }
    }
    const std::vector<std::uint64_t> ids = sink.ids();
    if (!complete) {
        throw SampleError("only " + std::to_string(ids.size()) + " of " + std::to_string(frames) + " frames came");
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::printf("frame %zu: id %llu\n", i + 1, static_cast<unsigned long long>(ids[i]));
    }
    std::printf("received %zu frames\n", ids.size());
    return sink.lastFrame();
}

// --- Step 5: the last frame as a radiometric image --------------------------------------------

class LiveImage {
public:
    explicit LiveImage(const std::vector<std::uint8_t>& frame) : mBuffer(kReadFlags), mContainer(nullptr) {
        check(mContainer.InitStandalone(), "cannot set up a system image");
        if (frame.empty() || frame.size() > std::numeric_limits<unsigned int>::max()) {
            throw SampleError("the last frame is empty or too large");
        }
        // The reader takes FFF bytes over; they must come from new[].
        auto* bytes = new char[frame.size()];
        std::memcpy(bytes, frame.data(), frame.size());
        check(mBuffer.ReadBuffer(bytes, static_cast<unsigned int>(frame.size()), 0), "cannot read the frame");
        check(mContainer.RecallBuffer(mBuffer, CSystemImage::SYSIMG_TYPE_MAIN, false),
              "cannot take the frame's records");
        std::uint32_t size = 0;
        const unsigned char* record = image().GetPixelData()->GetDataBlock(size);
        const auto* header = reinterpret_cast<const GEOMETRIC_INFO_T*>(record);
        if (header == nullptr || size < sizeof(GEOMETRIC_INFO_T) || header->pixelSize != 2 ||
            header->imageWidth == 0 || header->imageHeight == 0 ||
            size < sizeof(GEOMETRIC_INFO_T) + std::size_t{header->imageWidth} * header->imageHeight * 2) {
            throw SampleError("the frame holds no infrared pixels");
        }
        mInfrared = header;
        mInfraredSize = size;
    }

    CSystemImage& image() { return mContainer.GetCurrentSysimg(); }
    CMeasureConv& conv() { return *image().GetBasicImageData()->GetMeasureConv(); }
    int width() const { return mInfrared->imageWidth; }
    int height() const { return mInfrared->imageHeight; }
    std::uint16_t pixel(int x, int y) const {
        const auto* pixels = reinterpret_cast<const std::uint16_t*>(mInfrared + 1);
        return pixels[static_cast<std::size_t>(y) * mInfrared->imageWidth + x];
    }
    const GEOMETRIC_INFO_T* infrared() const { return mInfrared; }
    std::uint32_t infraredSize() const { return mInfraredSize; }

private:
    CImageBuffer mBuffer;
    CSystemImageContainer mContainer;
    const GEOMETRIC_INFO_T* mInfrared = nullptr;
    std::uint32_t mInfraredSize = 0;
};

std::string temperatureText(double kelvin) {
    if (kelvin <= 0.0) {
        return "no value";  // a signal without a temperature
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f °C", celsius(kelvin));
    return text;
}

void report(LiveImage& image) {
    const int cx = image.width() / 2;
    const int cy = image.height() / 2;
    CMeasureConv& conv = image.conv();
    std::printf("last frame: %d x %d infrared pixels\n", image.width(), image.height());
    std::printf("centre (%d, %d): %s\n", cx, cy, temperatureText(conv.ImgToDblTemp(image.pixel(cx, cy), nullptr)).c_str());
    // The first pixel in row order that holds the lowest and the highest signal.
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) < image.pixel(minX, minY)) minX = x, minY = y;
            if (image.pixel(x, y) > image.pixel(maxX, maxY)) maxX = x, maxY = y;
        }
    }
    std::printf("minimum: %s at (%d, %d)\n", temperatureText(conv.ImgToDblTemp(image.pixel(minX, minY), nullptr)).c_str(),
                minX, minY);
    std::printf("maximum: %s at (%d, %d)\n", temperatureText(conv.ImgToDblTemp(image.pixel(maxX, maxY), nullptr)).c_str(),
                maxX, maxY);
}

// --- Step 6: colour and save as radiometric JPEG ----------------------------------------------

std::vector<unsigned char> exifOf(CSystemImage& image) {
    _exif_data_t exif{};
    for (unsigned int index = 0; index < CSystemImage::kNumParts; ++index) {
        CSystemImagePart* part = image.GetPart(static_cast<CSystemImage::SYSIMG_PART_NAME_T>(index));
        if (part == nullptr) {
            continue;
        }
        const unsigned int status =
            part->GenerateEXIF(exif, CSystemImage::EXTRACT_0X04, CSystemImage::EXTRACT_STATE_NONE);
        // Parts without EXIF entries answer "unsupported"; results without functions "not found".
        if (status != ERR_UNSUPPORTED && status != ERR_NOT_FOUND) {
            check(status, "cannot fill the EXIF record (part " + std::to_string(index) + ")");
        }
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&exif);
    return std::vector<unsigned char>(bytes, bytes + sizeof exif);
}

void save(LiveImage& image, const fs::path& path) {
    check(image.image().GetPaletteData()->SetDefault(), "cannot choose the built-in palette");
    CImageColorizer colorizer(&image.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, false);
    std::vector<unsigned char> picture;
    check(colorizer.Convert(reinterpret_cast<const unsigned char*>(image.infrared()), image.infraredSize(), nullptr, 0,
                            nullptr, 0, picture),
          "cannot colour the frame");

    CImageBuffer out(kReadFlags);
    check(out.AllowFormat(VREX::FILEFORMAT_JPEG, true), "cannot allow the file format");
    check(out.SetFileMode(VREX::FILEFORMAT_JPEG), "cannot choose the file format");
    const std::vector<unsigned char> exif = exifOf(image.image());
    check(out.AddPart(CImageBuffer::PART_EXIF, exif.data(), static_cast<unsigned int>(exif.size()), kExifRevision,
                      CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
          "cannot add the EXIF record");
    check(out.AddPart(CImageBuffer::PART_JPEG_QUALITY, CResourceValue(kJpegQuality)), "cannot set the quality");
    check(image.image().ExtractToBuffer(out, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE),
          "cannot collect the frame's records");
    check(out.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()), 0,
                      CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
          "cannot add the picture");
    check(out.WriteFile(path.c_str(), VREX::OVERWRITE_REPLACE), "cannot write " + path.string());
    std::printf("saved radiometric JPEG: %s\n", path.c_str());
}

// --- The command line -------------------------------------------------------------------------

struct Options {
    bool help = false;
    int frames = kDefaultFrames;
    std::optional<fs::path> folder;
};

constexpr char kUsage[] = "usage: calvora-live-sample [--frames N] [--out FOLDER]";

Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" || argument == "--frames") {
            if (i + 1 >= argc) {
                throw UsageError(argument + " needs a value; " + kUsage);
            }
            const std::string value = argv[++i];
            if (argument == "--out") {
                options.folder = value;
                continue;
            }
            char* end = nullptr;
            errno = 0;
            const long frames = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || frames < 1 || frames > 100000) {
                throw UsageError("--frames takes a number from 1 to 100000; " + std::string(kUsage));
            }
            options.frames = static_cast<int>(frames);
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown argument " + argument + "; " + kUsage);
        }
    }
    return options;
}

fs::path outputFolder(const std::optional<fs::path>& given) {
    if (given) {
        std::error_code error;
        fs::create_directories(*given, error);
        if (error || !fs::is_directory(*given)) {
            throw SampleError("cannot make the folder " + given->string());
        }
        return *given;
    }
    std::string pattern = (fs::temp_directory_path() / "calvora-live-sample-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw SampleError("cannot make a folder under " + fs::temp_directory_path().string());
    }
    return pattern;
}

int run(const Options& options) {
    const fs::path folder = outputFolder(options.folder);
    const std::vector<live::discovery::DiscoveredCamera> found = discover();
    const live::Identity* generic = nullptr;
    for (const auto& camera : found) {
        if (camera.identity.cameraType == live::CameraType::generic) {
            generic = &camera.identity;
        }
    }
    if (generic == nullptr) {
        throw SampleError("no generic emulated camera was found");
    }

    live::Camera camera;
    std::mutex lostMutex;
    std::error_code lost;
    check(camera.connect(
              *generic,
              [&](std::error_code error) {
                  std::scoped_lock lock(lostMutex);
                  lost = error;
              },
              {}),
          "cannot connect " + generic->deviceId);
    std::printf("connected: %s\n", generic->deviceId.c_str());
    describe(camera);

    const std::vector<std::uint8_t> last = stream(camera, options.frames);
    {
        std::scoped_lock lock(lostMutex);
        check(lost, "the camera was lost");
    }
    LiveImage image(last);
    report(image);
    save(image, folder / "live.jpg");

    camera.disconnect();
    std::printf("disconnected\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "calvora-live-sample: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    InstallDoPrint(&keepLoggedFailure);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "calvora-live-sample: %s\n", error.what());
        return 1;
    }
}
