// The first live road of the SDK, from a program outside the library: find the emulated cameras,
// connect the generic one, read a few settings through its remote control, stream frames into a
// pipeline of the program's own that writes each frame into a thermal image, read temperatures
// from the last frame's image, colour it with the built-in palette over the frame's own range and
// save it as radiometric JPEG. It uses the public model only: cameras, streams, thermal images
// and a colorizer on the CPU.
//
//   calvora-live-sample [--frames N] [--out FOLDER]
//
// N frames are taken (30 unless given). The picture goes into FOLDER, by default a new folder
// under the system's temporary folder. A failure prints one line on standard error and ends
// with status 1 (status 2 for a malformed command line).

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Object.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/FormatMuxFilter.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/FileFormat.h"
#include "core/image/ImageProcessing.h"
#include "core/image/ThermalImage.h"
#include "core/image/palettes/PaletteManager.h"
#include "core/live/Camera.h"
#include "core/live/discovery/CameraScanner.h"
#include "core/live/discovery/ScannerFactory.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/Palette.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/streaming/CameraSourcePolicy.h"
#include "core/live/streaming/Stream.h"

namespace {

namespace fs = std::filesystem;
namespace live = quarn::live;
using quarn::Point;
using quarn::image::TemperatureUnit;
using quarn::image::ThermalImage;
using quarn::image::ThermalValue;

constexpr int kDefaultFrames = 30;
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

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// The line for a file or folder the program cannot make: "cannot <action> <path>: <reason>", the
// reason in lower case as the rest of the line ("Permission denied" reads "permission denied").
SampleError cannot(const std::string& action, const std::string& path, std::string reason) {
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1]))) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return SampleError("cannot " + action + " " + path + ": " + reason);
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

// --- Step 3 and 4: stream into a thermal image, through a sink of the program's own -----------

// Takes the frames that the stream's thermal image received: keeps the ids of the first
// `wanted` frames and wakes the main thread when they are all there. A frame delivered again
// (the source repeats its last frame when no new one came) is counted once.
class FrameSink : public quarn::filterChain::GenericFilter {
public:
    explicit FrameSink(int wanted) : wanted_(wanted) {
        setName("LiveSampleSink");
        setType(quarn::filterChain::FilterType::sink);
        if (addInputPin("input", this, {}, {}, quarn::filterChain::DataType::frameObject) == nullptr) {
            throw SampleError("cannot make the sink's input");
        }
    }

    const char* getDescription() const override { return "Counts the live frames"; }
    void release() override { delete this; }

    bool complete() const {
        std::scoped_lock lock(mutex_);
        return static_cast<int>(ids_.size()) >= wanted_;
    }
    bool waitForFrames(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [this] { return static_cast<int>(ids_.size()) >= wanted_; });
    }
    // The frame ids, in arrival order.
    std::vector<std::uint64_t> ids() const {
        std::scoped_lock lock(mutex_);
        return ids_;
    }

protected:
    quarn::filterChain::FilterResult updateImpl(const quarn::filterChain::Object& frame,
                                                const quarn::filterChain::InputPin&) override {
        std::scoped_lock lock(mutex_);
        if (static_cast<int>(ids_.size()) >= wanted_ || (!ids_.empty() && ids_.back() == frame.getFrameIndex())) {
            return {};
        }
        ids_.push_back(frame.getFrameIndex());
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
};

// Streams until `frames` frames have been written into the live source's thermal image, then
// stops: the image holds the last of them.
void stream(live::streaming::Stream& thermal, live::streaming::CameraSourcePolicy& source, int frames) {
    FrameSink sink(frames);
    quarn::filterChain::GenericPipeline pipeline("live sample");
    // The stream's source filter and the filter that writes each frame into the image.
    quarn::filterChain::FormatMuxFilter& mux = source.setupMuxFilter(pipeline, quarn::filterChain::DeviceType::cpu);
    pipeline.addFilter(&sink);
    pipeline.connect(&mux, &sink);

    // The pipeline runs on the stream's thread, once per frame, until the sink has them all.
    std::mutex failureMutex;
    std::string failure;
    check(thermal.start(
              [&] {
                  if (sink.complete()) {
                      return;
                  }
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
    thermal.stop();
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
    std::printf("received %zu frame%s\n", ids.size(), ids.size() == 1 ? "" : "s");
}

// --- Step 5: temperatures of the last frame ---------------------------------------------------

std::string temperatureText(const ThermalValue& value) {
    return value.state != 0 ? format("%.2f °C", value.value) : std::string("no value");
}

void report(ThermalImage& image) {
    image.setTemperatureUnit(TemperatureUnit::celsius);
    const quarn::image::imageProcessing::ImageProcessing* raw = image.getImageProcessing();
    if (raw == nullptr || image.getWidth() <= 0 || image.getHeight() <= 0) {
        throw SampleError("the last frame holds no infrared pixels");
    }
    const int width = image.getWidth();
    const int height = image.getHeight();
    std::printf("last frame: %d x %d infrared pixels\n", width, height);
    const Point centre{width / 2, height / 2};
    std::printf("centre (%d, %d): %s\n", centre.x, centre.y, temperatureText(image.getValueAt(centre)).c_str());

    // The first pixel in row order that holds the lowest and the highest signal.
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(raw->getPixels());
    const auto signal = [&](int x, int y) {
        return reinterpret_cast<const std::uint16_t*>(pixels + static_cast<std::size_t>(y) * raw->stride())[x];
    };
    Point coldest{0, 0};
    Point hottest{0, 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (signal(x, y) < signal(coldest.x, coldest.y)) coldest = Point{x, y};
            if (signal(x, y) > signal(hottest.x, hottest.y)) hottest = Point{x, y};
        }
    }
    std::printf("minimum: %s at (%d, %d)\n", temperatureText(image.getValueAt(coldest)).c_str(), coldest.x, coldest.y);
    std::printf("maximum: %s at (%d, %d)\n", temperatureText(image.getValueAt(hottest)).c_str(), hottest.x, hottest.y);
}

// --- Step 6: colour and save as radiometric JPEG ----------------------------------------------

void save(ThermalImage& image, const fs::path& path) {
    // The built-in palette, spread evenly over the temperatures of the frame's own range.
    constexpr char kPalette[] = "default";
    const quarn::image::palettes::Palette* palette = quarn::image::palettes::PaletteManager::getPaletteByName(kPalette);
    if (palette == nullptr) {
        throw SampleError(std::string("no built-in palette \"") + kPalette + "\"");
    }
    image.setPalette(*palette);
    image.setColorDistribution(quarn::ColorDistribution::temperatureLinear);
    quarn::image::ThermalImageColorizer colorizer(image, quarn::filterChain::DeviceType::cpu);
    colorizer.colorizeFilter->setAutoScale(true);
    // The picture of a radiometric JPEG is full-range YCbCr.
    colorizer.colorizeFilter->setOutputColorSpace(quarn::ColorSpaceType::ycbcrJfif);
    const quarn::filterChain::Buffer* picture = colorizer.render(false);
    if (picture == nullptr || !colorizer.lastRange) {
        throw SampleError("cannot colour the frame");
    }
    const quarn::image::SignalRange range = *colorizer.lastRange;
    std::printf("coloured with palette \"%s\" from %s to %s (signal %d to %d)\n", kPalette,
                temperatureText(image.getValueFromSignal(range.low)).c_str(),
                temperatureText(image.getValueFromSignal(range.high)).c_str(), range.low, range.high);
    try {
        image.saveAs(path.string(), *picture, quarn::image::FileFormat::jpeg);
    } catch (const std::exception& error) {
        // The library's text names the file, then what is wrong with it: the line names it once.
        const std::string text = error.what();
        const std::string::size_type at = text.find(path.string() + ": ");
        throw cannot("write", path.string(),
                     at == std::string::npos ? text : text.substr(at + path.string().size() + 2));
    }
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

// The given folder (made when missing), or a new folder under the system's temporary folder.
fs::path outputFolder(const std::optional<fs::path>& given) {
    if (given) {
        std::error_code error;
        if (fs::exists(*given, error) && !fs::is_directory(*given, error)) {
            error = std::make_error_code(std::errc::file_exists);
        } else {
            fs::create_directories(*given, error);
        }
        if (error) {
            throw cannot("make the folder", given->string(), error.message());
        }
        return *given;
    }
    std::string pattern = (fs::temp_directory_path() / "calvora-live-sample-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw cannot("make a folder under", fs::temp_directory_path().string(), std::strerror(errno));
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

    live::streaming::Stream* thermal = camera.getDefaultThermalStream();
    if (thermal == nullptr) {
        throw SampleError("the camera has no thermal stream");
    }
    {
        // The thermal image of the stream's frames, built for the stream's geometry; it refers
        // to the stream, so it goes before the camera disconnects.
        live::streaming::CameraSourcePolicy source(*thermal);
        stream(*thermal, source, options.frames);
        {
            std::scoped_lock lock(lostMutex);
            check(lost, "the camera was lost");
        }
        ThermalImage& image = source.getImage();
        report(image);
        save(image, folder / "live.jpg");
    }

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
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "calvora-live-sample: %s\n", error.what());
        return 1;
    }
}
