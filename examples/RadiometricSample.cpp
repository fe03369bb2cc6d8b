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
// a new folder under the system's temporary folder. A failure prints one line on standard error,
// "calvora-sample: cannot <do what> <which file>: <why>", and ends with status 1; a malformed
// command line, or a pixel outside the image, ends with status 2 before anything is written.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A malformed command line, or a pixel outside the image: status 2.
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

// The line for a file the program cannot use: "cannot <action> <path>: <reason>", the reason in
// lower case as the rest of the line ("No such file or directory" reads "no such file or
// directory", "JPEG lib error" stays).
SampleError cannot(const std::string& action, const std::string& path, std::string reason) {
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1]))) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return SampleError("cannot " + action + " " + path + ": " + reason);
}

// The library's texts name the file and say what is wrong with it ("Failed to open the image: " +
// path + ": file truncated (not an image file)", "This is not an IR image: " + path). The
// sample's line names the file once: it keeps what is wrong.
std::string reasonAfter(const std::exception& error, const std::string& path) {
    std::string text = error.what();
    const std::string named = path + ": ";
    const std::string::size_type at = text.find(named);
    if (at != std::string::npos) {
        text.erase(0, at + named.size());
    } else if (text.size() > named.size() && text.compare(text.size() - path.size() - 2, std::string::npos,
                                                          ": " + path) == 0) {
        text.erase(text.size() - path.size() - 2);
    }
    return text;
}

ThermalImageFile open(const fs::path& path) {
    const std::string name = path.string();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        throw cannot("open", name, error.message());
    }
    if (fs::is_directory(status)) {
        throw cannot("open", name, "is a directory");
    }
    if (!fs::is_regular_file(status)) {
        throw cannot("open", name, "not a regular file");
    }
    try {
        ThermalImageFile file(name);
        file.setTemperatureUnit(TemperatureUnit::celsius);
        return file;
    } catch (const std::exception& failure) {
        throw cannot("open", name, reasonAfter(failure, name));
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

// The pixel to read in an image of that size: the chosen one, which must lie in the image, or
// (240, 430), inside the strip of the scene.
std::pair<int, int> pixelIn(int width, int height, std::optional<std::pair<int, int>> chosen) {
    const auto [x, y] = chosen.value_or(std::pair<int, int>{std::min(240, width - 1), std::min(430, height - 1)});
    if (x >= width || y >= height) {
        throw UsageError(format("pixel (%d, %d) lies outside the %d x %d image", x, y, width, height));
    }
    return {x, y};
}

void report(ThermalImage& image, const fs::path& path, std::pair<int, int> pixel) {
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
    const auto [px, py] = pixel;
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

// Why no file can be written at the path, as the system says it; the library's text when the
// system shows no reason.
std::string unwritableReason(const fs::path& path, const std::string& otherwise) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return "is a directory";
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK) != 0 || (fs::exists(path, error) && ::access(path.c_str(), W_OK) != 0)) {
        return std::strerror(errno);
    }
    return otherwise;
}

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
        throw cannot("write", path.string(), unwritableReason(path, error.what()));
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
            if (std::sscanf(value.c_str(), "%d,%d%c", &x, &y, &end) != 2 || x < 0 || y < 0) {
                throw UsageError("--pixel takes X,Y, two whole numbers from 0; " + std::string(kUsage));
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
    std::string pattern = (fs::temp_directory_path() / "calvora-sample-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw cannot("make a folder under", fs::temp_directory_path().string(), std::strerror(errno));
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

// Saves the image as a radiometric file and says so.
void saveRadiometric(const ThermalImage& image, const fs::path& path, quarn::image::FileFormat format,
                     const char* kind) {
    try {
        image.saveAs(path.string(), format);
    } catch (const std::exception& error) {
        throw cannot("write", path.string(), reasonAfter(error, path.string()));
    }
    std::printf("saved %s: %s\n", kind, path.c_str());
}

int run(const Options& options) {
    if (options.input) {
        // The file first: the pixel is checked against its size before anything is written.
        const fs::path opened = *options.input;
        ThermalImageFile image = open(opened);
        const std::pair<int, int> pixel = pixelIn(image.getWidth(), image.getHeight(), options.pixel);
        const fs::path folder = outputFolder(options.folder);
        const fs::path picture = folder / (opened.stem().string() + ".png");
        // The picture never replaces the file it is made from.
        if (sameFile(picture, opened)) {
            throw cannot("write", picture.string(),
                         "it would replace the input " + opened.string() + "; choose another --out folder");
        }
        placeTools(image);
        report(image, opened, pixel);
        colour(image, picture);
        return 0;
    }

    // The scene's size is known: a pixel outside it is refused before anything is made.
    const std::pair<int, int> pixel = pixelIn(scene::kWidth, scene::kHeight, options.pixel);
    const fs::path folder = outputFolder(options.folder);
    const fs::path opened = folder / "scene.jpg";
    {
        const ThermalImage made = makeScene();
        std::printf("made %d x %d scene: background %.2f °C, disc %.2f °C at (%d, %d) radius %d, strip %.2f to "
                    "%.2f °C in rows %d to %d\n",
                    scene::kWidth, scene::kHeight, scene::kBackgroundC, scene::kDiscC, scene::kDiscX, scene::kDiscY,
                    scene::kDiscRadius, scene::kStripLeftC,
                    scene::kStripLeftC + scene::kStripStepC * (scene::kWidth - 1),
                    scene::kStripTop, scene::kStripBottom);
        saveRadiometric(made, opened, quarn::image::FileFormat::jpeg, "radiometric JPEG");
        saveRadiometric(made, folder / "scene.fff", quarn::image::FileFormat::fff, "FFF");
    }
    ThermalImageFile image = open(opened);
    placeTools(image);
    report(image, opened, pixel);
    colour(image, folder / "scene.png");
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
    } catch (const UsageError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "calvora-sample: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "calvora-sample: %s\n", error.what());
        return 1;
    }
}
