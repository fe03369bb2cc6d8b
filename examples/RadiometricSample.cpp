// The first road through the radiometric file path of the SDK, from a program outside the
// library: make a radiometric image (or take one from a file), save it as a radiometric JPEG and
// as FFF, open the saved file again, measure it, colour it with the built-in palette and save
// the picture as PNG. It uses the public image model only: thermal images and files, their
// parameters and measurements, palettes and a colorizer on the CPU.
//
//   calvora-sample [--out FOLDER] [--pixel X,Y] [FILE]
//
// Without FILE the program makes a 640 x 480 scene of known temperatures; with FILE it opens
// that radiometric file (FFF or radiometric JPEG) instead. The files go into FOLDER, by default
// a new folder under the system's temporary folder. A failure prints one line on standard error
// and ends with status 1 (status 2 for a malformed command line).

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/formats/BasicData.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/Scale.h"
#include "core/image/ThermalImage.h"
#include "core/image/ThermalImageFile.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/palettes/PaletteManager.h"

namespace {

namespace fs = std::filesystem;
using quarn::Point;
using quarn::image::TemperatureUnit;
using quarn::image::ThermalImage;
using quarn::image::ThermalImageFile;
using quarn::image::ThermalValue;

// One line for the user: what went wrong.
class SampleError : public std::runtime_error {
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

ThermalValue celsius(double value) { return ThermalValue(value, TemperatureUnit::celsius); }

// --- The scene --------------------------------------------------------------------------------

// A background with a warm disc and a strip whose temperature rises from left to right, seen
// through stated object parameters.
namespace scene {
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kBackgroundC = 20.0;
constexpr double kDiscC = 60.0;
constexpr int kDiscX = 320;
constexpr int kDiscY = 240;
constexpr int kDiscRadius = 80;
constexpr int kStripTop = 400;
constexpr int kStripBottom = 459;
constexpr double kStripLeftC = 10.0;    // at column 0
constexpr double kStripStepC = 0.125;   // per column
constexpr double kScaleLowC = 10.0;     // the colour scale
constexpr double kScaleHighC = 70.0;
constexpr double kEmissivity = 0.92;
constexpr double kDistance = 3.5;       // metres
constexpr double kReflectedC = 22.0;
constexpr double kAtmosphereC = 18.0;
constexpr double kHumidityPercent = 45.0;
constexpr char kCamera[] = "Calvora sample";
// The detector's offset against the calibration, which puts room temperatures mid-range.
constexpr quarn::AdjustParameters kAdjust{-23000, 1.0f};

double temperatureC(int x, int y) {
    if (y >= kStripTop && y <= kStripBottom) {
        return kStripLeftC + kStripStepC * x;
    }
    const int dx = x - kDiscX;
    const int dy = y - kDiscY;
    return dx * dx + dy * dy <= kDiscRadius * kDiscRadius ? kDiscC : kBackgroundC;
}
}  // namespace scene

// --- Step 1: make the scene -------------------------------------------------------------------

void placeTools(ThermalImage& image);

ThermalImage makeScene() {
    ThermalImage image;
    image.create(quarn::Size{scene::kWidth, scene::kHeight});
    image.setTemperatureUnit(TemperatureUnit::celsius);
    quarn::image::ImageParameters& parameters = *image.getThermalParameters();
    parameters.setAdjustParameters(scene::kAdjust);
    parameters.setEmissivity(scene::kEmissivity);
    parameters.setObjectDistance(scene::kDistance);
    parameters.setReflectedTemperature(celsius(scene::kReflectedC));
    parameters.setAtmosphericTemperature(celsius(scene::kAtmosphereC));
    parameters.setRelativeHumidity(scene::kHumidityPercent);
    quarn::image::CameraInformation camera = image.getCameraInformation().value_or(quarn::image::CameraInformation{});
    camera.modelName = scene::kCamera;
    image.setCameraInformation(camera);

    // The raw counts of the scene's temperatures, through the inverse of the conversion.
    const quarn::formats::BasicData& basic = image.getBasicDataRef();
    std::vector<std::uint16_t> counts(std::size_t{scene::kWidth} * scene::kHeight);
    for (int y = 0; y < scene::kHeight; ++y) {
        for (int x = 0; x < scene::kWidth; ++x) {
            counts[std::size_t{scene::kWidth} * y + x] =
                static_cast<std::uint16_t>(basic.tempToImage(celsius(scene::temperatureC(x, y))));
        }
    }
    image.getImageProcessing()->setIrPixelData(quarn::filterChain::CPUBufferView(
        reinterpret_cast<const std::uint8_t*>(counts.data()), scene::kWidth * 2, scene::kWidth, scene::kHeight,
        quarn::filterChain::PixelType::u16c1));
    image.getScale()->setScale(celsius(scene::kScaleLowC), celsius(scene::kScaleHighC));
    placeTools(image);
    return image;
}

// --- Step 2: open a radiometric file ----------------------------------------------------------

ThermalImageFile open(const fs::path& path) {
    const std::string name = path.string();
    if (!fs::exists(path)) {
        throw SampleError("cannot open " + name + ": no such file");
    }
    if (!fs::is_regular_file(path)) {
        throw SampleError("cannot open " + name + ": not a file");
    }
    try {
        ThermalImageFile file(name);
        file.setTemperatureUnit(TemperatureUnit::celsius);
        return file;
    } catch (const std::exception& error) {
        throw SampleError(std::string("cannot open ") + name + ": " + error.what());
    }
}

// --- Step 3: measure --------------------------------------------------------------------------

// Box 1 over the middle half of the image and spot 1 at its centre, unless the image has its
// own.
void placeTools(ThermalImage& image) {
    quarn::image::measurements::Measurements& tools = *image.getMeasurements();
    const int width = image.getWidth();
    const int height = image.getHeight();
    if (tools.findRectangle(1) == nullptr) {
        tools.addRectangle(width / 4, height / 4, width / 2, height / 2, true, true).setAvgCalc(true);
    }
    if (tools.findSpot(1) == nullptr) {
        tools.addSpot(width / 2, height / 2);
    }
}

// --- Step 4: report ---------------------------------------------------------------------------

std::string temperatureText(const ThermalValue& value) {
    return value.state != 0 ? format("%.2f °C", value.value) : std::string("no value");
}

std::string positionText(Point point) { return format("(%d, %d)", point.x, point.y); }

void report(ThermalImage& image, const fs::path& path, std::optional<std::pair<int, int>> chosen) {
    const int width = image.getWidth();
    const int height = image.getHeight();
    const auto camera = image.getCameraInformation();
    std::printf("opened %s: %d x %d infrared pixels, camera \"%s\"\n", path.c_str(), width, height,
                camera ? camera->modelName.c_str() : "");
    const quarn::image::ImageParameters& parameters = *image.getThermalParameters();
    std::printf("object parameters: emissivity %.2f, distance %.2f m, reflected %.2f °C, atmosphere %.2f °C, "
                "humidity %.0f %%\n",
                parameters.getEmissivity(), parameters.getObjectDistance(),
                parameters.getReflectedTemperature().value, parameters.getAtmosphericTemperature().value,
                parameters.getRelativeHumidity());

    const Point centre{width / 2, height / 2};
    std::printf("centre %s: %s\n", positionText(centre).c_str(), temperatureText(image.getValueAt(centre)).c_str());
    const auto [px, py] = chosen.value_or(std::pair<int, int>{std::min(240, width - 1), std::min(430, height - 1)});
    if (px < 0 || py < 0 || px >= width || py >= height) {
        throw SampleError(format("pixel (%d, %d) lies outside the %d x %d image", px, py, width, height));
    }
    std::printf("pixel (%d, %d): %s\n", px, py, temperatureText(image.getValueAt(Point{px, py})).c_str());

    quarn::image::measurements::Measurements& tools = *image.getMeasurements();
    if (const auto* spot = tools.findSpot(1)) {
        std::printf("spot 1 at %s: %s\n", positionText(spot->getPosition()).c_str(),
                    temperatureText(spot->getValue()).c_str());
    }
    if (const auto* box = tools.findRectangle(1)) {
        std::printf("box 1 at %s %d x %d: min %s at %s, max %s at %s, average %s\n",
                    positionText(box->getPosition()).c_str(), box->getWidth(), box->getHeight(),
                    temperatureText(box->getMinValue()).c_str(), positionText(box->getMinMarkerPosition()).c_str(),
                    temperatureText(box->getMaxValue()).c_str(), positionText(box->getMaxMarkerPosition()).c_str(),
                    temperatureText(box->getAvgValue()).c_str());
    }
}

// --- Step 5: colour and save the picture ------------------------------------------------------

void colour(ThermalImage& image, const fs::path& path) {
    // The built-in palette, whatever palette the file brought.
    constexpr char kPalette[] = "default";
    const quarn::image::palettes::Palette* palette = quarn::image::palettes::PaletteManager::getPaletteByName(kPalette);
    if (palette == nullptr) {
        throw SampleError(std::string("no built-in palette \"") + kPalette + "\"");
    }
    image.setPalette(*palette);
    // Colours spread evenly over the temperatures of the scale.
    image.setColorDistribution(quarn::ColorDistribution::temperatureLinear);
    quarn::image::ThermalImageColorizer colorizer(image, quarn::filterChain::DeviceType::cpu);
    colorizer.colorizeFilter->setOutputColorSpace(quarn::ColorSpaceType::bgr);
    const quarn::filterChain::Buffer* picture = colorizer.render(false);
    if (picture == nullptr || !colorizer.lastRange) {
        throw SampleError("cannot colour the image");
    }
    const quarn::image::SignalRange range = *colorizer.lastRange;
    std::printf("coloured with palette \"%s\" from %s to %s (signal %d to %d)\n", kPalette,
                temperatureText(image.getValueFromSignal(range.low)).c_str(),
                temperatureText(image.getValueFromSignal(range.high)).c_str(), range.low, range.high);
    try {
        quarn::filterChain::save(path.string(), *picture, quarn::filterChain::ImageFileFormat::png);
    } catch (const std::exception& error) {
        throw SampleError("cannot write " + path.string() + ": " + error.what());
    }
    std::printf("saved PNG: %s (%d x %d)\n", path.c_str(), picture->width, picture->height);
}

// --- The command line -------------------------------------------------------------------------

struct Options {
    bool help = false;
    std::optional<fs::path> input;
    std::optional<fs::path> folder;
    std::optional<std::pair<int, int>> pixel;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr char kUsage[] = "usage: calvora-sample [--out FOLDER] [--pixel X,Y] [FILE]";

Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" || argument == "--pixel") {
            if (i + 1 >= argc) {
                throw UsageError(argument + " needs a value; " + kUsage);
            }
            const std::string value = argv[++i];
            if (argument == "--out") {
                options.folder = value;
                continue;
            }
            int x = 0;
            int y = 0;
            char end = 0;
            if (std::sscanf(value.c_str(), "%d,%d%c", &x, &y, &end) != 2) {
                throw UsageError("--pixel takes X,Y; " + std::string(kUsage));
            }
            options.pixel = std::pair<int, int>{x, y};
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (!argument.empty() && argument[0] == '-') {
            throw UsageError("unknown option " + argument + "; " + kUsage);
        } else if (options.input) {
            throw UsageError(std::string("one file at most; ") + kUsage);
        } else {
            options.input = argument;
        }
    }
    return options;
}

// The given folder (made when missing), or a new folder under the system's temporary folder.
fs::path outputFolder(const std::optional<fs::path>& given) {
    if (given) {
        std::error_code error;
        fs::create_directories(*given, error);
        if (error || !fs::is_directory(*given)) {
            throw SampleError("cannot make the folder " + given->string());
        }
        return *given;
    }
    std::string pattern = (fs::temp_directory_path() / "calvora-sample-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw SampleError("cannot make a folder under " + fs::temp_directory_path().string());
    }
    return pattern;
}

// Whether two paths name one file: the same canonical path, or (both existing) the same file
// reached through links.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error)) {
        return true;
    }
    const fs::path first = fs::weakly_canonical(a, error);
    const fs::path second = fs::weakly_canonical(b, error);
    return !error && first == second;
}

int run(const Options& options) {
    const fs::path folder = outputFolder(options.folder);
    fs::path opened;
    std::string stem;
    if (options.input) {
        opened = *options.input;
        stem = opened.stem().string();
        // The picture never replaces the file it is made from.
        if (const fs::path picture = folder / (stem + ".png"); sameFile(picture, opened)) {
            throw SampleError("the picture " + picture.string() + " would replace the input " + opened.string() +
                              "; choose another --out folder");
        }
    } else {
        const ThermalImage made = makeScene();
        std::printf("made %d x %d scene: background %.2f °C, disc %.2f °C at (%d, %d) radius %d, strip %.2f to "
                    "%.2f °C in rows %d to %d\n",
                    scene::kWidth, scene::kHeight, scene::kBackgroundC, scene::kDiscC, scene::kDiscX, scene::kDiscY,
                    scene::kDiscRadius, scene::kStripLeftC,
                    scene::kStripLeftC + scene::kStripStepC * (scene::kWidth - 1),
                    scene::kStripTop, scene::kStripBottom);
        stem = "scene";
        opened = folder / "scene.jpg";
        made.saveAs(opened.string(), quarn::image::FileFormat::jpeg);
        std::printf("saved radiometric JPEG: %s\n", opened.c_str());
        const fs::path fff = folder / "scene.fff";
        made.saveAs(fff.string(), quarn::image::FileFormat::fff);
        std::printf("saved FFF: %s\n", fff.c_str());
    }
    ThermalImageFile image = open(opened);
    placeTools(image);
    report(image, opened, options.pixel);
    colour(image, folder / (stem + ".png"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "calvora-sample: %s\n", error.what());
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
        std::fprintf(stderr, "calvora-sample: %s\n", error.what());
        return 1;
    }
}
