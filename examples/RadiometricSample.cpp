// The first road through the radiometric file path of the SDK, from a program outside the
// library: make a radiometric image (or take one from a file), save it as a radiometric JPEG and
// as FFF, open the saved file again, measure it, colour it with the built-in palette and save
// the picture as PNG.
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureRecalc.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

namespace fs = std::filesystem;
using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;
// Read flags of an image buffer that opens radiometric files: FFF records, the main picture, EXIF.
constexpr unsigned int kReadFlags = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE |
                                    CImageBuffer::READ_EXIF;
constexpr unsigned int kPixelRevision = 100;
constexpr unsigned int kExifRevision = 102;
constexpr int kJpegQuality = 100;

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

// The last failure the older library logged (its system log goes nowhere unless a receiver is
// installed): it tells what lies behind a status.
std::string& lastLoggedFailure() {
    static std::string line;
    return line;
}

void keepLoggedFailure(unsigned level, const char* line) {
    if (level <= 2) {
        lastLoggedFailure() = line;
    }
}

// Fails the step when the older library reports a status other than success.
void check(unsigned int status, const std::string& what) {
    if (status != ERR_OK) {
        const char* text = LookupErrText(status);
        std::string message = what + ": " + (text != nullptr ? text : "error") + format(" (0x%08X)", status);
        if (!lastLoggedFailure().empty()) {
            message += "; " + lastLoggedFailure();
        }
        throw SampleError(message);
    }
    lastLoggedFailure().clear();
}

double celsius(double kelvin) {
    return kelvin - CTemperature::kCelsiusOffset;
}

double kelvin(double celsius) {
    return celsius + CTemperature::kCelsiusOffset;
}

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
constexpr float kEmissivity = 0.92f;
constexpr float kDistance = 3.5f;       // metres
constexpr double kReflectedC = 22.0;
constexpr double kAtmosphereC = 18.0;
constexpr float kHumidity = 0.45f;
constexpr char kCamera[] = "Calvora sample";

double temperatureC(int x, int y) {
    if (y >= kStripTop && y <= kStripBottom) {
        return kStripLeftC + kStripStepC * x;
    }
    const int dx = x - kDiscX;
    const int dy = y - kDiscY;
    return dx * dx + dy * dy <= kDiscRadius * kDiscRadius ? kDiscC : kBackgroundC;
}
}  // namespace scene

// --- One radiometric image --------------------------------------------------------------------

// A standalone system image and the image buffer it was read from.
class RadiometricImage {
public:
    RadiometricImage() : mBuffer(kReadFlags), mContainer(nullptr) {
        check(mContainer.InitStandalone(), "cannot set up a system image");
    }

    CSystemImage& image() { return mContainer.GetCurrentSysimg(); }
    CBasicImageData& basic() { return *image().GetBasicImageData(); }
    CMeasureConv& conv() { return *basic().GetMeasureConv(); }
    CMeasureData& measurements() { return *image().GetMeasureData(); }
    CImageBuffer& buffer() { return mBuffer; }
    CSystemImageContainer& container() { return mContainer; }

    // The infrared pixel record (header and pixels); null when the image holds none.
    const GEOMETRIC_INFO_T* infrared(std::uint32_t& size) {
        const unsigned char* record = image().GetPixelData()->GetDataBlock(size);
        const auto* header = reinterpret_cast<const GEOMETRIC_INFO_T*>(record);
        if (header == nullptr || header->pixelSize != 2 || header->imageWidth == 0 || header->imageHeight == 0) {
            return nullptr;
        }
        return header;
    }
    int width() {
        std::uint32_t size = 0;
        return infrared(size)->imageWidth;
    }
    int height() {
        std::uint32_t size = 0;
        return infrared(size)->imageHeight;
    }
    std::uint16_t pixel(int x, int y) {
        std::uint32_t size = 0;
        const GEOMETRIC_INFO_T* header = infrared(size);
        const auto* pixels = reinterpret_cast<const std::uint16_t*>(header + 1);
        return pixels[static_cast<std::size_t>(y) * header->imageWidth + x];
    }

private:
    CImageBuffer mBuffer;
    CSystemImageContainer mContainer;
};

// --- Step 1: make the scene -------------------------------------------------------------------

void placeFunctions(RadiometricImage& image, int width, int height, bool keepActive);

std::unique_ptr<RadiometricImage> makeScene() {
    auto made = std::make_unique<RadiometricImage>();
    CBasicImageData& basic = made->basic();
    GEOMETRIC_INFO_T& geometry = *basic.GetGeometricInfo();
    geometry.pixelSize = 2;
    geometry.imageWidth = scene::kWidth;
    geometry.imageHeight = scene::kHeight;
    geometry.firstValidX = 0;
    geometry.firstValidY = 0;
    geometry.lastValidX = scene::kWidth - 1;
    geometry.lastValidY = scene::kHeight - 1;
    OBJECT_PAR_T& object = *basic.GetObjectParameters();
    object.emissivity = scene::kEmissivity;
    object.objectDistance = scene::kDistance;
    object.ambTemp = static_cast<float>(kelvin(scene::kReflectedC));
    object.atmTemp = static_cast<float>(kelvin(scene::kAtmosphereC));
    object.relHum = scene::kHumidity;
    std::snprintf(basic.GetCalibInfo()->cameraName, sizeof basic.GetCalibInfo()->cameraName, "%s", scene::kCamera);
    basic.GetImageInfo()->imageTime = static_cast<std::uint32_t>(std::time(nullptr));
    // The converter follows the new object parameters.
    basic.RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                          CSystemImagePart::LOCK_NOTIFY_NONE);

    // The raw counts of the scene's temperatures, through the inverse of the conversion.
    std::vector<unsigned char> record(sizeof(GEOMETRIC_INFO_T) + std::size_t{scene::kWidth} * scene::kHeight * 2);
    GEOMETRIC_INFO_T header = geometry;
    std::memcpy(record.data(), &header, sizeof header);
    CMeasureConv& conv = made->conv();
    std::uint16_t lowest = 0xFFFF;
    std::uint16_t highest = 0;
    for (int y = 0; y < scene::kHeight; ++y) {
        for (int x = 0; x < scene::kWidth; ++x) {
            const std::uint16_t count = conv.TempToImg(kelvin(scene::temperatureC(x, y)));
            std::memcpy(&record[sizeof header + (std::size_t{scene::kWidth} * y + x) * 2], &count, 2);
            lowest = std::min(lowest, count);
            highest = std::max(highest, count);
        }
    }
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    check(value.Set(reinterpret_cast<const char*>(record.data()), static_cast<unsigned int>(record.size()),
                    CResourceValue::COPY_TYPE_COPY, kPixelRevision),
          "cannot hold the scene's pixels");
    CPixelData& pixels = *made->image().GetPixelData();
    check(pixels.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), "cannot store the scene's pixels");
    pixels.UpdateInsertCount();
    // The image's own extremes (the EXIF record of a radiometric JPEG carries them).
    BASIC_IMAGE_EXTRA_INFO_T& extra = *made->image().GetBasicImageExtraInfo()->GetExtraInfo();
    extra.imgLow = lowest;
    extra.imgHigh = highest;
    check(basic.UpdateImgLow(CBasicImageData::LATCH_TYPE_RAW), "cannot set the image's lowest signal");
    check(basic.UpdateImgHigh(CBasicImageData::LATCH_TYPE_RAW), "cannot set the image's highest signal");

    // The colour scale, set as temperatures.
    check(basic.UpdateHighT(kelvin(scene::kScaleHighC), CSystemImagePart::LOCK_NOTIFY_NONE), "cannot set the scale");
    check(basic.UpdateLowT(kelvin(scene::kScaleLowC), CSystemImagePart::LOCK_NOTIFY_NONE), "cannot set the scale");

    placeFunctions(*made, scene::kWidth, scene::kHeight, false);
    return made;
}

// --- Step 2: save as radiometric JPEG and as FFF ----------------------------------------------

// The EXIF record of a new radiometric JPEG, filled by every part that contributes to it (the
// JPEG meta part gives the image a new unique id).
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
            check(status, format("cannot fill the EXIF record (part %u)", index));
        }
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&exif);
    return std::vector<unsigned char>(bytes, bytes + sizeof exif);
}

// The infrared image coloured through the image's palette and scale: a picture record
// (header and 3-byte video-range YCbCr pixels, the form the JPEG and PNG writers take).
std::vector<unsigned char> pictureOf(RadiometricImage& image) {
    std::uint32_t size = 0;
    const GEOMETRIC_INFO_T* infrared = image.infrared(size);
    CImageColorizer colorizer(&image.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, false);
    std::vector<unsigned char> picture;
    check(colorizer.Convert(reinterpret_cast<const unsigned char*>(infrared), size, nullptr, 0, nullptr, 0, picture),
          "cannot colour the image");
    return picture;
}

void save(RadiometricImage& image, const fs::path& path, VREX::FILEFORMAT_T mode) {
    CImageBuffer out(kReadFlags);
    check(out.AllowFormat(mode, true), "cannot allow the file format");
    check(out.SetFileMode(mode), "cannot choose the file format");
    if (mode == VREX::FILEFORMAT_JPEG) {
        const std::vector<unsigned char> exif = exifOf(image.image());
        check(out.AddPart(CImageBuffer::PART_EXIF, exif.data(), static_cast<unsigned int>(exif.size()), kExifRevision,
                          CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              "cannot add the EXIF record");
        check(out.AddPart(CImageBuffer::PART_JPEG_QUALITY, CResourceValue(kJpegQuality)), "cannot set the quality");
    }
    check(image.image().ExtractToBuffer(out, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE),
          "cannot collect the image's records");
    if (mode == VREX::FILEFORMAT_JPEG) {
        const std::vector<unsigned char> picture = pictureOf(image);
        check(out.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()),
                          0, CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              "cannot add the picture");
    }
    check(out.WriteFile(path.c_str(), VREX::OVERWRITE_REPLACE), "cannot write " + path.string());
}

// --- Step 3: open a radiometric file ----------------------------------------------------------

std::unique_ptr<RadiometricImage> open(const fs::path& path) {
    auto opened = std::make_unique<RadiometricImage>();
    const std::string name = path.string();
    if (!fs::exists(path)) {
        throw SampleError("cannot open " + name + ": no such file");
    }
    if (!fs::is_regular_file(path)) {
        throw SampleError("cannot open " + name + ": not a file");
    }
    check(opened->buffer().ReadFile(name.c_str(), 0), "cannot read " + name);
    check(opened->container().RecallBuffer(opened->buffer(), kMain, false), "cannot take the records of " + name);
    std::uint32_t size = 0;
    const GEOMETRIC_INFO_T* infrared = opened->infrared(size);
    if (infrared == nullptr) {
        throw SampleError(name + ": not a radiometric image (it holds no infrared pixels)");
    }
    // A file without basic image data (or with another size in it) is measured over its pixels.
    GEOMETRIC_INFO_T& geometry = *opened->basic().GetGeometricInfo();
    if (geometry.imageWidth != infrared->imageWidth || geometry.imageHeight != infrared->imageHeight) {
        geometry = *infrared;
        geometry.lastValidX = static_cast<std::uint16_t>(infrared->imageWidth - 1);
        geometry.lastValidY = static_cast<std::uint16_t>(infrared->imageHeight - 1);
    }
    return opened;
}

// --- Step 4: measure --------------------------------------------------------------------------

// Box 1 over the middle half of the image and spot 1 at its centre; with keepActive, a function
// that is active already (a file's own) stays as it is. The measurement frame buffer is the
// whole infrared image.
void placeFunctions(RadiometricImage& image, int width, int height, bool keepActive) {
    VREX::CVrexRect frame;
    frame.Set(0, 0, width - 1, height - 1);
    check(image.measurements().SetFramebufRect(frame), "cannot set the measurement frame");
    bool active = false;
    if (CMBox* box = image.measurements().GetMBox(1, active); box != nullptr && !(keepActive && active)) {
        box->SetActive(true);
        const unsigned int status = box->SetPos(width / 4, height / 4, width / 2, height / 2);
        if (status != ERR_NO_CHANGE) {
            check(status, "cannot place the box");
        }
    }
    if (CMSpot* spot = image.measurements().GetMSpot(1, active); spot != nullptr && !(keepActive && active)) {
        spot->SetActive(true);
        const unsigned int status = spot->SetPos(width / 2, height / 2);
        if (status != ERR_NO_CHANGE) {
            check(status, "cannot place the spot");
        }
    }
}

void measure(RadiometricImage& image) {
    placeFunctions(image, image.width(), image.height(), true);
    CMeasureData& data = image.measurements();
    // An image marked approximate gives approximate results.
    const bool approximate = (image.basic().GetDistrData()->errStatus & 0x40) != 0;
    data.SetMFROverride(approximate ? MFR_STATE_APPROX : MFR_STATE_UNDEF);
    data.UpdateInsertCount();
    CMeasureRecalc(&image.image()).Recalc(true);
}

// --- Step 5: report ---------------------------------------------------------------------------

// The converter answers 0 K where a signal has no temperature (no calibration, say).
std::string temperatureText(double kelvinValue) {
    return kelvinValue > 0.0 ? format("%.2f °C", celsius(kelvinValue)) : std::string("no value");
}

std::string resultText(const CMeasureFunc& function, MFRidEnum kind) {
    CTemperature value(0.0);
    const MFR_RES_STATE_T state = function.GetResult(kind, value);
    if (state == MFR_STATE_UNDEF || state == MFR_STATE_OUTSIDE || state == MFR_STATE_ERROR) {
        return "no result";
    }
    return temperatureText(value);
}

// An extreme of an area with the position where it lies.
std::string extremeText(const CMeasureFunc& function, MFRidEnum kind, MFRidEnum position) {
    const std::string value = resultText(function, kind);
    int x = 0;
    int y = 0;
    if (value == "no result" || function.GetMxMnPos(position, x, y) != 1) {
        return value;
    }
    return value + format(" at (%d, %d)", x, y);
}

void report(RadiometricImage& image, const fs::path& path, std::optional<std::pair<int, int>> chosen) {
    const int width = image.width();
    const int height = image.height();
    std::printf("opened %s: %d x %d infrared pixels, camera \"%.32s\"\n", path.c_str(), width, height,
                image.basic().GetCalibInfo()->cameraName);
    const OBJECT_PAR_T& object = *image.basic().GetObjectParameters();
    std::printf("object parameters: emissivity %.2f, distance %.2f m, reflected %.2f °C, atmosphere %.2f °C, "
                "humidity %.0f %%\n",
                object.emissivity, object.objectDistance, celsius(object.ambTemp), celsius(object.atmTemp),
                object.relHum * 100.0);

    CMeasureConv& conv = image.conv();
    const int cx = width / 2;
    const int cy = height / 2;
    std::printf("centre (%d, %d): %s\n", cx, cy,
                temperatureText(conv.ImgToDblTemp(image.pixel(cx, cy), nullptr)).c_str());
    const auto [px, py] = chosen.value_or(std::pair<int, int>{std::min(240, width - 1), std::min(430, height - 1)});
    if (px < 0 || py < 0 || px >= width || py >= height) {
        throw SampleError(format("pixel (%d, %d) lies outside the %d x %d image", px, py, width, height));
    }
    std::printf("pixel (%d, %d): %s\n", px, py,
                temperatureText(conv.ImgToDblTemp(image.pixel(px, py), nullptr)).c_str());

    bool active = false;
    if (const CMSpot* spot = image.measurements().GetMSpot(1, active); spot != nullptr && active) {
        int x = 0;
        int y = 0;
        spot->GetPos(x, y);
        std::printf("spot 1 at (%d, %d): %s\n", x, y, resultText(*spot, MFR_VALUE).c_str());
    }
    if (const CMBox* box = image.measurements().GetMBox(1, active); box != nullptr && active) {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        box->GetPos(x, y, w, h);
        std::printf("box 1 at (%d, %d) %d x %d: min %s, max %s, average %s\n", x, y, w, h,
                    extremeText(*box, MFR_MIN, MFR_MINPOS).c_str(), extremeText(*box, MFR_MAX, MFR_MAXPOS).c_str(),
                    resultText(*box, MFR_AVG).c_str());
    }
}

// --- Step 6: colour and save the picture ------------------------------------------------------

void colour(RadiometricImage& image, const fs::path& path) {
    // The built-in palette, whatever palette the file brought.
    check(image.image().GetPaletteData()->SetDefault(), "cannot choose the built-in palette");
    // Level and span come from the file: their sum can pass the range of int.
    const PRES_PAR_T& presentation = *image.basic().GetPresentParameters();
    const std::int64_t low = std::int64_t{presentation.level} - presentation.span / 2;
    const std::int64_t high = std::int64_t{presentation.level} + presentation.span / 2;
    const auto signal = [](std::int64_t value) { return static_cast<long>(std::clamp<std::int64_t>(value, 0, 65535)); };
    CMeasureConv& conv = image.conv();
    std::printf("coloured with palette \"%s\" from %s to %s (signal %lld to %lld)\n",
                image.image().GetPaletteData()->GetPaletteData()->description,
                temperatureText(conv.ImgToDblTemp(signal(low), nullptr)).c_str(),
                temperatureText(conv.ImgToDblTemp(signal(high), nullptr)).c_str(), static_cast<long long>(low),
                static_cast<long long>(high));

    const std::vector<unsigned char> picture = pictureOf(image);
    CImageBuffer out(kReadFlags);
    check(out.AllowFormat(VREX::FILEFORMAT_PNG_NO_IR, true), "cannot allow PNG");
    check(out.SetFileMode(VREX::FILEFORMAT_PNG_NO_IR), "cannot choose PNG");
    check(out.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()), 0,
                      CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
          "cannot add the picture");
    check(out.WriteFile(path.c_str(), VREX::OVERWRITE_REPLACE), "cannot write " + path.string());
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, picture.data(), sizeof header);
    std::printf("saved PNG: %s (%d x %d)\n", path.c_str(), header.imageWidth, header.imageHeight);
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
        const std::unique_ptr<RadiometricImage> made = makeScene();
        std::printf("made %d x %d scene: background %.2f °C, disc %.2f °C at (%d, %d) radius %d, strip %.2f to "
                    "%.2f °C in rows %d to %d\n",
                    scene::kWidth, scene::kHeight, scene::kBackgroundC, scene::kDiscC, scene::kDiscX, scene::kDiscY,
                    scene::kDiscRadius, scene::kStripLeftC,
                    scene::kStripLeftC + scene::kStripStepC * (scene::kWidth - 1),
                    scene::kStripTop, scene::kStripBottom);
        stem = "scene";
        opened = folder / "scene.jpg";
        measure(*made);  // the saved files carry the results too
        save(*made, opened, VREX::FILEFORMAT_JPEG);
        std::printf("saved radiometric JPEG: %s\n", opened.c_str());
        const fs::path fff = folder / "scene.fff";
        save(*made, fff, VREX::FILEFORMAT_FFF);
        std::printf("saved FFF: %s\n", fff.c_str());
    }
    const std::unique_ptr<RadiometricImage> image = open(opened);
    measure(*image);
    report(*image, opened, options.pixel);
    colour(*image, folder / (stem + ".png"));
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
    InstallDoPrint(&keepLoggedFailure);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "calvora-sample: %s\n", error.what());
        return 1;
    }
}
