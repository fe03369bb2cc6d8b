#include "core/formats/alpha/Format_Alpha.h"

#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
#include "core/formats/Frame.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/BasicImageData.h"
#include "core/formats/alpha/FusiondataInternal.h"
#include "core/formats/alpha/IsothermDataInternal.h"
#include "core/formats/alpha/MeasurementInternal.h"
#include "core/formats/alpha/PaletteDataInternal.h"
#include "core/formats/alpha/PixelDataInternal.h"
#include "core/formats/alpha/RootDirectory.h"
#include "core/formats/alpha/detail/OverlayBlock.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/formats/alpha/systemimage.h"
#include "core/utilities/Logger.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CExtSensor.h"
#include "legacy/systemimage/CExternalSensorData.h"

namespace quarn::formats::alpha {

namespace {

using quarn::ColorSpaceType;
using filterChain::PixelType;
using VREX::CImageBuffer;

constexpr int kFrameRateEntry = 33;
constexpr auto kGrainliftFrameTag = static_cast<FFF_TAG_MAIN_T>(0x15);

// One external meter's reading as the frame reports it.
gaugebond::SensorPoll sensorPollOf(CEGeneral const& reading) {
    gaugebond::SensorPoll poll;
    gaugebond::DeviceInfo& device = poll.deviceInfo;
    device.protocolVersion = reading.GetProtocolVer();
    MFUNC_TYPE_T functionType = MFUNC_NONE;
    std::uint32_t functionId = 0;
    reading.GetMeasFunc(functionType, functionId);
    device.meterType = static_cast<std::uint8_t>(functionType);
    device.channelCount = 1;
    device.modelName = reading.GetSensorName();
    device.serialNumber = std::to_string(reading.GetSensorId());

    gaugebond::Channel channel;
    channel.quantity = reading.GetQuantity();
    channel.auxInfo = reading.GetAuxInfo();
    channel.measure = reading.GetMeasInfo();
    VREX::CResourceValue value;
    reading.GetValue(value);
    channel.value = value.GetDouble();
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    reading.GetTime(seconds, milliseconds);
    channel.timeStamp = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
                        std::chrono::milliseconds(milliseconds);
    channel.precision = reading.GetValuePrec();
    channel.isDifference = reading.GetIsDiff();
    channel.isValueValid = reading.GetValueValid();
    channel.reservedFlag = true;
    if (device.protocolVersion >= 2) {
        channel.unitPrefix = reading.GetUnitPrefix();
        channel.index = static_cast<std::int32_t>(reading.GetChannelIndex());
    }
    poll.channels.push_back(std::move(channel));
    return poll;
}

// The frame of the alpha format: one data object of each kind over the format's adapter.
class FrameAlpha final : public Frame {
public:
    FrameAlpha(filterChain::FrameId const& frameId, SysImg& image)
        : image_(image),
          pixels_(image, frameId),
          palette_(image),
          isotherms_(image),
          basic_(image, palette_, isotherms_),
          measurement_(image, basic_),
          fusion_(FusiondataInternal::create(image, frameId)) {
        setFrameId(frameId);
    }

    Measurement* getMeasurement() override { return &measurement_; }
    Measurement const* getMeasurement() const override { return &measurement_; }
    Pixeldata* getPixeldata() override { return &pixels_; }
    Pixeldata const* getPixeldata() const override { return &pixels_; }
    Palettedata* getPalettedata() override { return &palette_; }
    Palettedata const* getPalettedata() const override { return &palette_; }
    BasicData* getBasicData() override { return &basic_; }
    BasicData const* getBasicData() const override { return &basic_; }
    Fusiondata* getFusionData() override { return fusion_ ? &*fusion_ : nullptr; }
    Fusiondata const* getFusionData() const override { return fusion_ ? &*fusion_ : nullptr; }
    Isotherms* getIsotherms() override { return &isotherms_; }
    Isotherms const* getIsotherms() const override { return &isotherms_; }

    std::vector<gaugebond::SensorPoll> getExtSensors() const override {
        std::vector<gaugebond::SensorPoll> polls;
        CExternalSensorData const* data = image_.getExternalSensorData();
        CMarkerBaseList const* list = data != nullptr ? data->GetExtSensorList() : nullptr;
        if (list == nullptr) return polls;
        for (CMarkerBase const* marker = list->GetMarkerList(); marker != nullptr; marker = marker->GetNext()) {
            if (dynamic_cast<CExtSensor const*>(marker) == nullptr) break;
            if (!marker->IsActive() || marker->FuncType() != ES_TYPE_GENERAL) continue;
            // A marker of the general type is a general reading; one that is not throws std::bad_cast.
            polls.push_back(sensorPollOf(dynamic_cast<CEGeneral const&>(*marker)));
        }
        return polls;
    }

    // A null path is refused: taken as an empty one, it would write over the file the image
    // was read from.
    std::error_code save(char const* path, image::FileFormat format) const override {
        if (path == nullptr) return make_error_code(ERR_BAD_PARAMETER);
        return image_.storeImage(path, nullptr, format);
    }

    std::error_code save(char const* path, filterChain::Buffer const& overlay, image::FileFormat format) const override {
        if (path == nullptr) return make_error_code(ERR_BAD_PARAMETER);
        return image_.storeImage(path, detail::overlayBlock(overlay), format);
    }

    std::error_code saveTo(std::ostream& stream, image::FileFormat format) const override {
        std::vector<char> bytes;
        if (std::error_code const error = saveTo(bytes, format)) return error;
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A stream that refused the bytes is a failed save, not a success.
        if (!stream) return std::make_error_code(std::errc::io_error);
        return {};
    }

    std::error_code saveTo(std::vector<char>& bytes, image::FileFormat format) const override {
        return image_.storeImage(bytes, format);
    }

private:
    SysImg& image_;
    PixelDataInternal pixels_;
    PaletteDataInternal palette_;
    IsothermDataInternal isotherms_;
    BasicImageData basic_;
    MeasurementInternal measurement_;
    quarn::optional<FusiondataInternal> fusion_;
};

// The pixel block of one burst record when it holds an image of the current IR size.
quarn::optional<std::vector<std::uint8_t>> burstBlock(CImageBuffer::PART_T const& part, int width, int height) {
    unsigned int size = 0;
    std::uint8_t const* bytes = part.value != nullptr ? detail::partBytes(*part.value, size) : nullptr;
    if (bytes == nullptr) return {};
    tagVREXFILEINDEX index{};
    index.tag = static_cast<std::uint16_t>(part.tag);
    index.subtag = part.subtag;
    index.dataSize = size;
    Result<DecompressedPixels> pixels = decompressIrPixels(index, span<std::uint8_t const>(bytes, size));
    if (pixels.error()) return {};
    span<std::uint8_t const> const block = pixels.value().block();
    GEOMETRIC_INFO_T geometry{};
    std::memcpy(&geometry, block.data(), sizeof geometry);
    std::size_t const expected = sizeof geometry + static_cast<std::size_t>(width) * height * 2;
    if (geometry.imageWidth != width || geometry.imageHeight != height || geometry.pixelSize != 2 ||
        block.size() != expected) {
        return {};
    }
    return std::vector<std::uint8_t>(block.begin(), block.end());
}

}  // namespace

struct Format_Alpha::Impl_ {
    std::uint64_t selectedIndex = 0;
    std::uint64_t count = 1;
    SysImg image;
    std::optional<FrameAlpha> frame;  // in place: its address stays for the life of the format
    std::string path;
    bool loaded = false;
    // The burst being walked: the pixel blocks of its frames and the next one to hand out.
    std::vector<std::vector<std::uint8_t>> burst;
    std::size_t burstNext = 0;

    // Builds the frame again in the same storage, keeping the user's units.
    void loadNewFrame(filterChain::FrameId const& frameId) {
        if (!frame) {
            frame.emplace(frameId, image);
            return;
        }
        BasicData const& basic = *frame->getBasicData();
        image::TemperatureUnit const temperatureUnit = basic.getTemperatureUnit();
        image::DistanceUnit const distanceUnit = basic.getDistanceUnit();
        frame.emplace(frameId, image);
        frame->getBasicData()->setTemperatureUnit(temperatureUnit);
        frame->getBasicData()->setDistanceUnit(distanceUnit);
    }

    // Whether a load that answered `error` left the adapter on the new image: it succeeded, or
    // it failed after the adapter began taking the new image's records (taken: the adapter's
    // count before the load). Index, count, path and frame then follow the new image, also on
    // failure: left on the previous one they would pass the new image off as the old, and
    // navigation would load the old file's images over it.
    bool tookNewImage(std::error_code const& error, std::uint64_t taken) const {
        return !error || image.getImagesTaken() != taken;
    }

    // Loads image `index` of the file and builds its frame. A reload refused with the image as
    // it was changes nothing: a frame rebuilt over the previous image under the new index would
    // show one image as another. A failed reload is reported (next/previous false,
    // first/last/setSelectedIndex throw); the index moves only when the adapter took the image.
    std::error_code reload(std::uint64_t index) {
        std::uint64_t const taken = image.getImagesTaken();
        std::error_code const error = image.loadImage(path, index);
        if (!tookNewImage(error, taken)) return error;
        selectedIndex = index;
        loadNewFrame(filterChain::toFrameIdNow(index));
        return error;
    }

    // After a load of a buffer or a live frame that the adapter took: one image, no path.
    void tookSingleImage(filterChain::FrameId const& frameId) {
        path.clear();
        selectedIndex = 0;
        count = 1;
        // Loaded also after a failure: the adapter holds the new image and a frame is built over
        // it; the flag left as it was (unset when nothing was loaded before) would call that
        // image missing.
        loaded = true;
        loadNewFrame(frameId);
    }

    void reloadOrThrow(std::uint64_t index) {
        if (std::error_code const error = reload(index)) throw std::system_error(error);
    }

    // The blocks of the burst: the main IR record, then every Grainlift record of its size. The
    // blocks are copied out before any is taken, because taking one replaces the adapter's IR
    // record; a record of another size would be read past its end as the IR size, so it is
    // skipped, and a compressed one is decoded rather than read as raw pixels.
    std::vector<std::vector<std::uint8_t>> collectBurst() const {
        std::vector<std::vector<std::uint8_t>> blocks;
        GEOMETRIC_INFO_T const* geometry = image.getGeometricInfo();
        if (geometry == nullptr) return blocks;
        int const width = geometry->imageWidth;
        int const height = geometry->imageHeight;
        CImageBuffer const& buffer = image.getImageBuffer();
        CImageBuffer::PART_T* previous = nullptr;
        for (unsigned int i = 0;; ++i) {
            CImageBuffer::PART_T const* part = buffer.GetPartByIndex(i, &previous);
            if (part == nullptr) break;
            if (part->type != CImageBuffer::PART_FFF) continue;
            bool const main = part->tag == FFF_TAG_PIXELS;
            if (!main && part->tag != kGrainliftFrameTag) continue;
            quarn::optional<std::vector<std::uint8_t>> block = burstBlock(*part, width, height);
            if (!block) {
                if (!main) {
                    getLogger()->logWrite(LogLevel::warn,
                                          "Grainlift frame record does not match the IR image; skipped");
                }
                continue;
            }
            if (main) {
                blocks.insert(blocks.begin(), std::move(*block));
            } else {
                blocks.push_back(std::move(*block));
            }
        }
        return blocks;
    }

    // The next burst frame, put in the adapter's IR image.
    std::unique_ptr<Pixeldata> takeBurstFrame() {
        if (burstNext >= burst.size()) return nullptr;
        filterChain::FrameId const frameId = filterChain::toFrameIdNow(0);
        auto pixels = std::make_unique<PixelDataInternal>(image, frameId);
        std::vector<std::uint8_t> const& block = burst[burstNext++];
        GEOMETRIC_INFO_T geometry{};
        std::memcpy(&geometry, block.data(), sizeof geometry);
        filterChain::CPUBufferView view(block.data() + sizeof geometry, geometry.imageWidth * 2, geometry.imageWidth,
                                        geometry.imageHeight, PixelType::u16c1);
        view.setFrameId(frameId);
        if (std::error_code const error = pixels->setPixelData(view)) {
            getLogger()->logWrite(LogLevel::error, ("Grainlift frame not taken: " + error.message()).c_str());
        }
        return pixels;
    }
};

Format_Alpha::Format_Alpha() : impl_(std::make_unique<Impl_>()) {}

Format_Alpha::~Format_Alpha() = default;

void Format_Alpha::init(char const* path) { initRootDirectory(path != nullptr ? path : ""); }

Frame* Format_Alpha::getFrame() { return impl_->frame ? &*impl_->frame : nullptr; }

Frame const* Format_Alpha::getFrame() const { return impl_->frame ? &*impl_->frame : nullptr; }

SysImg& Format_Alpha::getSysImg() { return impl_->image; }

std::error_code Format_Alpha::open(char const* path) {
    std::string const file = path != nullptr ? path : "";
    std::uint64_t const taken = impl_->image.getImagesTaken();
    std::error_code const error = impl_->image.loadImage(file, true);
    if (!impl_->tookNewImage(error, taken)) return error;
    impl_->path = file;
    impl_->selectedIndex = 0;
    // Loaded also after a failure that took the new image, as in tookSingleImage.
    impl_->loaded = true;
    impl_->count = impl_->image.getImageBuffer().GetNoOfImages(CText(file.c_str()));
    // The frame is rebuilt also for a file that counts no images and is refused: the adapter
    // holds what was read, and the previous frame left in place would show it under the
    // previous image's id, so whoever skips an unchanged id would take it for that image.
    impl_->loadNewFrame(filterChain::toFrameIdNow(0));
    if (impl_->count == 0) return error ? error : make_error_code(errc::noFrames);
    return error;
}

std::error_code Format_Alpha::openBuffer(span<std::uint8_t const> bytes) {
    std::uint64_t const taken = impl_->image.getImagesTaken();
    std::error_code const error = impl_->image.loadImage(bytes, true);
    if (impl_->tookNewImage(error, taken)) impl_->tookSingleImage(filterChain::toFrameIdNow(0));
    return error;
}

std::error_code Format_Alpha::loadFffFast(span<std::uint8_t const> bytes, filterChain::FrameId frameId) {
    std::uint64_t const taken = impl_->image.getImagesTaken();
    std::error_code const error = impl_->image.loadFffFast(bytes);
    if (impl_->tookNewImage(error, taken)) impl_->tookSingleImage(frameId);
    return error;
}

bool Format_Alpha::isImageLoaded() const { return impl_->loaded; }

std::error_code Format_Alpha::loadNOP(Size irSize, quarn::optional<Size> visualSize) {
    if (std::error_code const error = impl_->image.loadNOP(irSize, visualSize)) return error;
    impl_->loaded = true;
    impl_->loadNewFrame(filterChain::toFrameIdNow(impl_->selectedIndex));
    return {};
}

std::error_code Format_Alpha::parseCalibrationData(span<std::uint8_t const> text) {
    if (std::error_code const error = impl_->image.parseCalibrationData(text)) return error;
    impl_->loaded = true;
    impl_->loadNewFrame(filterChain::toFrameIdNow(impl_->selectedIndex));
    return {};
}

void Format_Alpha::first() {
    if (impl_->selectedIndex != 0) impl_->reloadOrThrow(0);
}

// With no frames (an open that reported noFrames) there is nothing to move to: written as
// "index below count - 1" or "index not count - 1", the unsigned count - 1 would wrap, and an
// index past the sequence would be stored and reloaded.
bool Format_Alpha::next() {
    if (impl_->selectedIndex + 1 >= impl_->count) return false;
    return !impl_->reload(impl_->selectedIndex + 1);
}

bool Format_Alpha::previous() {
    if (impl_->selectedIndex == 0 || impl_->count == 0) return false;
    return !impl_->reload(impl_->selectedIndex - 1);
}

void Format_Alpha::last() {
    if (impl_->count == 0 || impl_->selectedIndex == impl_->count - 1) return;
    impl_->reloadOrThrow(impl_->count - 1);
}

std::uint64_t Format_Alpha::getSelectedIndex() const { return impl_->selectedIndex; }

void Format_Alpha::setSelectedIndex(std::uint64_t index) {
    if (index >= impl_->count) throw std::out_of_range("setSelectedIndex: value outside of sequence");
    impl_->reloadOrThrow(index);
}

std::uint64_t Format_Alpha::getCount() const { return impl_->count; }

std::unique_ptr<Pixeldata> Format_Alpha::sr_first() {
    impl_->burst = impl_->collectBurst();
    impl_->burstNext = 0;
    return impl_->takeBurstFrame();
}

std::unique_ptr<Pixeldata> Format_Alpha::sr_next() { return impl_->takeBurstFrame(); }

unsigned Format_Alpha::sr_getCount() { return static_cast<unsigned>(impl_->collectBurst().size()); }

std::error_code Format_Alpha::sr_setPixels(filterChain::CPUBufferView const& pixels, std::int32_t offsetX,
                                           std::int32_t offsetY, double angle, double scale) {
    return impl_->image.updateGrainlift(pixels, offsetX, offsetY, angle, scale);
}

bool Format_Alpha::isIR() const { return impl_->image.isImageIR(); }

void Format_Alpha::rotateImage(RotationAngle angle) {
    if (static_cast<int>(angle) == 0) return;
    impl_->image.rotateImage(angle);
    impl_->loadNewFrame(filterChain::toFrameIdNow(impl_->selectedIndex));
}

void Format_Alpha::flipImage(FlipType flip) {
    int const mirroring = static_cast<int>(flip);
    if (mirroring < 1 || mirroring > 3) return;
    impl_->image.flipImage(flip);
    impl_->loadNewFrame(filterChain::toFrameIdNow(impl_->selectedIndex));
}

double Format_Alpha::getFrameRate() const { return impl_->image.getNumericImageInfo(kFrameRateEntry); }

void Format_Alpha::setFrameRate(double rate) { impl_->image.setNumericImageInfo(kFrameRateEntry, rate); }

}  // namespace quarn::formats::alpha
