/*
 * Builds and runs two chains of image filters, one for 16-bit thermal frames and one for JPEG
 * frames. setupPipeline comes first: for a new device it replaces Impl and makes the filters, then
 * it joins them for the camera type. A frame enters through irEntry or dcEntry, passes the
 * connected filters and is read from that chain's sink; a null entry marks an unconnected chain,
 * which a run refuses. The state sits in Impl and goes with it on a device change, the lens map
 * included, so loadLcf belongs after the set-up.
 */
#include "core/live/kestro/KestroPipeline.h"

#include <utility>

#include <fmt/format.h>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/filters/IdentityFilter.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/interfaces/correction/DeadPixelMapFilter.h"
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"
#include "core/filterchain/interfaces/denoise/TemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/interfaces/denoise/VBM4DDenoiseFilter.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"
#include "core/filterchain/interfaces/superresolution/IbpFilter.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "core/filterchain/interfaces/superresolution/VideoSuperresolutionFilter.h"
#include "core/image/DetectorMap.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

namespace fc = quarn::filterChain;
using fc::DeviceType;

// These two names serve both the availability check and the creation, so the check asks the maker
// for the same filters that createPipeline will ask for.
constexpr char kDenoiseInterface[] = "VBM4DDenoiseFilter";
constexpr char kJpegInterface[] = "JpegDecompressionFilter";

// Owning pointer that ends a filter or pipeline through FilterRelease instead of plain delete.
template <typename T>
using Owned = std::unique_ptr<T, fc::FilterRelease>;

// The device of every filter of both chains for the pipelines' device, in creation order.
struct KestroFilterDevices {
    // Also the device of the conversion back to 16 bits, the resize and the rotation.
    DeviceType pipelines;
    DeviceType trilateral;      // the CPU on OpenGL ES without float textures
    DeviceType backProjection;  // always the CPU on OpenGL ES
};

// Keeps the placement rule in one place for missingFilters and createPipeline; if the two
// differed, a device could pass the check and still fail the set-up. For example, gpuOpengl
// without float textures gives {gpuOpengl, cpu, cpu}, gpuOpengl with them gives {gpuOpengl,
// gpuOpengl, cpu}, and gpuOpencl gives gpuOpencl three times.
KestroFilterDevices kestroFilterDevices(DeviceType device, bool floatTextures) {
    DeviceType const trilateral = device == DeviceType::gpuOpengl && !floatTextures ? DeviceType::cpu : device;
    DeviceType const backProjection = device == DeviceType::gpuOpengl ? DeviceType::cpu : device;
    return {device, trilateral, backProjection};
}

// Asked only on OpenGL ES, so that CPU pipelines never start the graphics stack.
bool kestroFloatTextures(DeviceType device) {
    // The short circuit answers true for the other devices, where the value has no effect because
    // kestroFilterDevices looks at it for gpuOpengl alone.
    return device != DeviceType::gpuOpengl || fc::HardwareConfiguration::instance().isOpenGLESTextureFloatSupported();
}

// Supplies the device part of the texts that missingFilters returns; a value outside the three
// cases reads "device".
char const* kestroDeviceName(DeviceType device) {
    switch (device) {
        case DeviceType::cpu: return "cpu";
        case DeviceType::gpuOpengl: return "gpuOpengl";
        case DeviceType::gpuOpencl: return "gpuOpencl";
        default: return "device";
    }
}

void logKestroPipelineError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }

}  // namespace

// Members are destroyed in reverse order of declaration, so the two pipelines, which were given
// raw pointers to the filters, go before the filters themselves. Keep the pipelines declared after
// the filters.
struct KestroPipeline::Impl {
    Owned<fc::IdentityFilter> identity;
    Owned<fc::DeadPixelMapFilter> deadPixelMap;
    Owned<fc::ReplaceDeadPixelsFilter> replaceDeadPixels;
    fc::FilterPtr unusedIrSlot;
    Owned<fc::LensCorrectionFilter> lensCorrection;
    Owned<fc::ConversionFilter> toFloat;
    Owned<fc::TemporalRowColumnNoiseSuppressionFilter> rowColumnNoise;
    Owned<fc::VBM4DDenoiseFilter> denoise;
    Owned<fc::VideoSuperresolutionFilter> superResolution;
    Owned<fc::IbpFilter> backProjection;
    Owned<fc::TrilateralFilter> trilateral;
    Owned<fc::ConversionFilter> toUshort;
    Owned<fc::ResizeFilter> resize;
    Owned<fc::BufferSinkFilter> irSink;
    fc::FilterPtr unusedDcSlot;
    // Held through the general filter interface, so its settings go in as named parameters and its
    // input pin is looked up by name.
    fc::FilterPtr jpeg;
    // Null when toConversionType finds no conversion between the decoder's device and the
    // pipelines' device; the decoder is then joined straight to the rotation.
    Owned<fc::BufferConversionFilter> bufferConversion;
    Owned<fc::RotateFilter> rotate;
    Owned<fc::BufferSinkFilter> dcSink;
    Owned<fc::Pipeline> irPipeline;
    Owned<fc::Pipeline> dcPipeline;
    // Not owned here. Cleared before a chain is rebuilt and set once its shaders have compiled, so
    // a non-null entry means that the rebuild got at least that far.
    fc::InputPin* irEntry = nullptr;
    fc::InputPin* dcEntry = nullptr;
    // Switches the row and column noise filter and the video denoiser together, at the next
    // connect.
    bool denoiseActive = true;
    bool superResolutionActive = true;
    // The value undefined means that no set-up has succeeded yet or that the last one failed; it
    // differs from any real device, so the next set-up rebuilds.
    DeviceType deviceType = DeviceType::undefined;
};

namespace {

// Gives a null pointer for an empty maker, for a maker that returns nothing and for a filter that
// does not implement T. Ownership moves to the result after the cast has succeeded; until then the
// local pointer still owns the filter and frees one of the wrong type.
template <typename T>
Owned<T> makeKestroFilter(KestroPipeline::FilterMaker const& maker, DeviceType device, char const* interfaceName) {
    fc::FilterPtr made = maker ? maker(device, interfaceName) : fc::FilterPtr();
    // A cast of a null pointer is null again, so the one test below covers both a missing filter
    // and one of another type.
    auto* typed = dynamic_cast<T*>(made.get());
    if (typed == nullptr) return {};
    (void)made.release();
    return Owned<T>(typed);
}

// Leaves an existing filter and its settings untouched. When the maker has none the member stays
// null, which goes unreported here and shows when connecting adds the filter to its pipeline.
template <typename T>
void makeKestroFilterOnce(Owned<T>& member, KestroPipeline::FilterMaker const& maker, DeviceType device) {
    if (!member) member = makeKestroFilter<T>(maker, device, T::getInterfaceName());
}

}  // namespace

KestroPipeline::KestroPipeline()
    : KestroPipeline([](DeviceType device, char const* interfaceName) {
          return fc::FilterFactory::instance().create(device, interfaceName, nullptr);
      }) {}

// Impl exists from construction on, so the methods can use it without a null test even before the
// first set-up.
KestroPipeline::KestroPipeline(FilterMaker maker) : maker_(std::move(maker)), Impl_(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header does
// not have.
KestroPipeline::~KestroPipeline() = default;

DeviceType KestroPipeline::getCurrentDeviceType() const { return Impl_->deviceType; }

// Asks the maker for each needed filter and drops the result at once, so the call costs one
// creation per entry. An empty result means that the maker returned something for each of them.
std::vector<std::string> KestroPipeline::missingFilters(FilterMaker const& maker, DeviceType device, bool floatTextures) {
    KestroFilterDevices const devices = kestroFilterDevices(device, floatTextures);
    struct Needed {
        char const* interfaceName;
        DeviceType device;
    };
    // The conversion filter is listed twice because the IR chain has two: to float on the CPU, and
    // back to 16 bits on the pipelines' device. For the CPU both entries are the same, so a maker
    // without it yields that text twice.
    Needed const needed[] = {
        {fc::IdentityFilter::getInterfaceName(), fc::GenericFilter::deviceType()},
        {fc::DeadPixelMapFilter::getInterfaceName(), DeviceType::cpu},
        {fc::ReplaceDeadPixelsFilter::getInterfaceName(), DeviceType::cpu},
        {fc::ConversionFilter::getInterfaceName(), DeviceType::cpu},
        {fc::TemporalRowColumnNoiseSuppressionFilter::getInterfaceName(), DeviceType::cpu},
        {kDenoiseInterface, DeviceType::cpu},
        {fc::VideoSuperresolutionFilter::getInterfaceName(), DeviceType::cpu},
        {fc::IbpFilter::getInterfaceName(), devices.backProjection},
        {fc::ConversionFilter::getInterfaceName(), devices.pipelines},
        {fc::ResizeFilter::getInterfaceName(), devices.pipelines},
        {fc::TrilateralFilter::getInterfaceName(), devices.trilateral},
        {fc::LensCorrectionFilter::getInterfaceName(), DeviceType::cpu},
        {fc::BufferSinkFilter::getInterfaceName(), fc::GenericFilter::deviceType()},
        {kJpegInterface, DeviceType::cpu},
        {fc::RotateFilter::getInterfaceName(), devices.pipelines},
    };
    std::vector<std::string> missing;
    for (Needed const& filter : needed) {
        // The device reported is the one the filter would run on. With gpuOpengl and no float
        // textures, a missing trilateral filter is listed with "(cpu)", not "(gpuOpengl)".
        if (!maker || !maker(filter.device, filter.interfaceName)) {
            missing.push_back(fmt::format("{} ({})", filter.interfaceName, kestroDeviceName(filter.device)));
        }
    }
    return missing;
}

// OpenGL ES wins when both would do, and the filters for OpenCL are tried after OpenGL ES has been
// ruled out. The CPU is the fallback and is returned without a check of its filters, so a filter
// missing there shows up in the set-up.
DeviceType KestroPipeline::choosePreferredDeviceType(FilterMaker const& maker, bool openGles3, bool openCl,
                                                     bool floatTextures) {
    if (openGles3 && missingFilters(maker, DeviceType::gpuOpengl, floatTextures).empty()) return DeviceType::gpuOpengl;
    if (openCl && missingFilters(maker, DeviceType::gpuOpencl, floatTextures).empty()) return DeviceType::gpuOpencl;
    return DeviceType::cpu;
}

// A device is preferred only when the factory can make both chains for it: a GPU whose filters
// are missing from the build would fail the set-up, so the stream could never start. The
// hardware does not change while the process runs, and the check makes every filter once, so
// it is decided once.
DeviceType KestroPipeline::getPreferredDeviceType() {
    // Initialising a function-local static is thread-safe: concurrent first callers wait for one
    // decision. If the initialiser throws, nothing is stored and the next call decides again.
    static DeviceType const preferred = [] {
        auto& hardware = fc::HardwareConfiguration::instance();
        auto const gles = hardware.getOpenGlesVersion();
        FilterMaker const maker = [](DeviceType device, char const* interfaceName) {
            return fc::FilterFactory::instance().create(device, interfaceName, nullptr);
        };
        // The version can be absent, which counts as no OpenGL ES 3. By the major number alone,
        // 3.1 passes and 2.0 does not.
        return choosePreferredDeviceType(maker, gles && gles->major >= 3, hardware.isOpenClSupported(),
                                         hardware.isOpenGLESTextureFloatSupported());
    }();
    return preferred;
}

// With an unchanged device the filters are kept and just the connections are rebuilt, so a change
// of camera type costs no new filters and leaves the lens filter's map and switch alone. With a
// new device everything in Impl is made afresh, and the lens correction is off until loadLcf is
// called again.
void KestroPipeline::setupPipeline(KestroType type, DeviceType device) {
    if (device != Impl_->deviceType) {
        Impl_ = std::make_unique<Impl>();
        // Set before createPipeline, which reads the device from Impl to place the filters.
        Impl_->deviceType = device;
        createPipeline();
    }
    try {
        connectFilters(type);
    } catch (...) {
        // A failed set-up leaves no device chosen, so the next start sets up (and fails) again
        // instead of reporting success for a stream that can yield no image.
        Impl_->deviceType = DeviceType::undefined;
        throw;
    }
}

// Makes what is still null and applies settings that do not depend on the camera type. A filter
// that cannot be made is skipped here, so each setting is guarded by a null test.
void KestroPipeline::createPipeline() {
    Impl& p = *Impl_;
    DeviceType const device = p.deviceType;
    KestroFilterDevices const devices = kestroFilterDevices(device, kestroFloatTextures(device));
    auto& pipelines = fc::PipelineFactory::instance();
    if (p.irPipeline) {
        p.irPipeline->clear();
    } else {
        p.irPipeline = pipelines.create(device, "IR pipeline");
    }
    makeKestroFilterOnce(p.identity, maker_, fc::GenericFilter::deviceType());
    makeKestroFilterOnce(p.deadPixelMap, maker_, DeviceType::cpu);
    makeKestroFilterOnce(p.replaceDeadPixels, maker_, DeviceType::cpu);
    if (!p.toFloat) {
        makeKestroFilterOnce(p.toFloat, maker_, DeviceType::cpu);
        // The IR chain starts with 16-bit pixels, while the filters joined after this one work on
        // its float output.
        if (p.toFloat) p.toFloat->setConversionType(ConversionType::ushortToFloat);
    }
    if (!p.rowColumnNoise) {
        makeKestroFilterOnce(p.rowColumnNoise, maker_, DeviceType::cpu);
        if (p.rowColumnNoise) {
            p.rowColumnNoise->setPSDScaleFactor(2.5f);
            p.rowColumnNoise->setInline(true);
        }
    }
    if (!p.denoise) {
        p.denoise = makeKestroFilter<fc::VBM4DDenoiseFilter>(maker_, DeviceType::cpu, kDenoiseInterface);
        if (p.denoise) {
            p.denoise->setParameter(fc::Parameter("enableSBNUC", false));
            p.denoise->setParameter(fc::Parameter("sigmaRow", 12.0f));
            p.denoise->setParameter(fc::Parameter("sigmaCol", 12.0f));
            p.denoise->setParameter(fc::Parameter::fromEnum("rowColDenoiseType", fc::VBM4DDenoiseFilter::RowColumnDenoiseType(3)));
            p.denoise->setInline(true);
        }
    }
    makeKestroFilterOnce(p.superResolution, maker_, DeviceType::cpu);
    makeKestroFilterOnce(p.backProjection, maker_, devices.backProjection);
    makeKestroFilterOnce(p.toUshort, maker_, device);
    makeKestroFilterOnce(p.resize, maker_, device);
    makeKestroFilterOnce(p.trilateral, maker_, devices.trilateral);
    if (!p.lensCorrection) {
        makeKestroFilterOnce(p.lensCorrection, maker_, DeviceType::cpu);
        // There is no map yet, so the correction starts switched off; loadLcf switches it on. The
        // filter is connected in either state, so loading a map later needs no new connection.
        if (p.lensCorrection) p.lensCorrection->setActive(false);
    }
    if (!p.irSink) {
        makeKestroFilterOnce(p.irSink, maker_, fc::GenericFilter::deviceType());
        if (p.irSink) p.irSink->setInline(true);
    }

    if (p.dcPipeline) {
        p.dcPipeline->clear();
    } else {
        p.dcPipeline = pipelines.create(device, "DC pipeline");
    }
    if (!p.jpeg) {
        // Calls the maker directly because no typed interface is needed; the test for an empty
        // maker therefore has to be repeated here.
        p.jpeg = maker_ ? maker_(DeviceType::cpu, kJpegInterface) : fc::FilterPtr();
        if (p.jpeg) {
            p.jpeg->setParameter(fc::Parameter("takeLocalCopy", true));
            p.jpeg->setParameter(fc::Parameter("isAsync", true));
            p.jpeg->setParameter(fc::Parameter("dctMethod", 2));
            p.jpeg->setParameter(fc::Parameter("numBuffers", 3));
        }
    }
    // Without a JPEG filter there is no device to convert from (its device would be read through
    // a null filter); connecting the DC chain then fails at the missing filter.
    if (!p.bufferConversion && p.jpeg) {
        // The source device is the one the decoder itself reports, not the one it was requested
        // for.
        if (auto const conversion = fc::BufferConversionFilter::toConversionType(p.jpeg->getDeviceType(), device)) {
            makeKestroFilterOnce(p.bufferConversion, maker_, fc::GenericFilter::deviceType());
            if (p.bufferConversion) p.bufferConversion->setConversionType(*conversion);
        }
    }
    makeKestroFilterOnce(p.rotate, maker_, device);
    if (!p.dcSink) {
        makeKestroFilterOnce(p.dcSink, maker_, fc::GenericFilter::deviceType());
        if (p.dcSink) p.dcSink->setInline(true);
    }
}

// The DC chain is connected after the IR chain has succeeded. When connectIrChain returns false,
// for another model or for shaders that do not compile, the DC chain keeps its former state: on a
// fresh Impl its entry is null, so getDC refuses as well.
void KestroPipeline::connectFilters(KestroType type) {
    if (!Impl_->irPipeline) return;
    if (!connectIrChain(type)) return;
    connectDcChain();
}

// Works in a fixed order: empty the pipeline, add the filters, compile the shaders, then create
// the entry, join the pins and apply the model's settings. Returns true when the chain is
// connected, and throws when a filter to be added is null.
bool KestroPipeline::connectIrChain(KestroType type) {
    Impl& p = *Impl_;
    fc::Pipeline& ir = *p.irPipeline;
    ir.clear();
    ir.removePins();
    // The old pin has just been removed from the pipeline. Clearing the pointer before anything
    // below can throw or return makes getImage refuse a half-built chain.
    p.irEntry = nullptr;
    bool const bySuperResolution = type == KestroType::seriesC || type == KestroType::seriesCLite;
    bool const byTrilateral = type == KestroType::seriesB || type == KestroType::seriesA;
    // Another model gets the filters every model shares, but no chain: nothing is connected and
    // the visual chain is left as it is.
    bool const knownModel = bySuperResolution || byTrilateral;

    // A filter the factory could not make is null here: adding it throws "Filter is nullptr" out
    // of the set-up, so the start that sets up reports the broken chain instead of streaming
    // nothing. Every member is added before anything is set on it.
    for (fc::Filter* filter : {static_cast<fc::Filter*>(p.identity.get()), static_cast<fc::Filter*>(p.deadPixelMap.get()),
                               static_cast<fc::Filter*>(p.replaceDeadPixels.get()),
                               static_cast<fc::Filter*>(p.lensCorrection.get()), static_cast<fc::Filter*>(p.toFloat.get())}) {
        // The order of adding is not the order of the data: the lens correction is added before
        // the conversion to float, but the connections below place it after the denoiser.
        ir.addFilter(filter);
    }
    ir.addFilter(p.rowColumnNoise.get());
    p.rowColumnNoise->setActive(p.denoiseActive);
    ir.addFilter(p.denoise.get());
    p.denoise->setActive(p.denoiseActive);
    // Set again at each connect, so a value changed through findFilter returns to these settings.
    p.denoise->setParameter(fc::Parameter("sigmaRow", 12.0f));
    p.denoise->setParameter(fc::Parameter("sigmaCol", 12.0f));
    p.denoise->setParameter(fc::Parameter::fromEnum("rowColDenoiseType", fc::VBM4DDenoiseFilter::RowColumnDenoiseType(3)));
    // No sink or entry has been set up at this point, so getImage logs and returns null for such a
    // model.
    if (!knownModel) return false;
    if (bySuperResolution) {
        for (fc::Filter* filter : {static_cast<fc::Filter*>(p.superResolution.get()),
                                   static_cast<fc::Filter*>(p.backProjection.get()),
                                   static_cast<fc::Filter*>(p.toUshort.get()), static_cast<fc::Filter*>(p.resize.get())}) {
            ir.addFilter(filter);
            // One flag governs the four filters of this branch; the trilateral branch does not
            // look at it.
            filter->setActive(p.superResolutionActive);
        }
    } else {
        ir.addFilter(p.trilateral.get());
        p.trilateral->setActive(true);
    }
    // The sink sits at the end of the pipeline as one of its filters, so it shares the
    // pipeline's lock and contexts like the filters before it.
    ir.addFilter(p.irSink.get());
    // A compile failure is not thrown: the entry stays null, setupPipeline returns normally, and
    // the failure appears when getImage refuses to run.
    if (!ir.compileShaders()) return false;

    p.irEntry = ir.addInputPin("input IR", p.identity->getInputPin());
    // The raw image is needed twice, to find the dead pixels and to replace them. The identity
    // filter gives the chain a single entry whose output can feed both.
    fc::connectSplit(ir, p.identity->getOutputPin(), p.deadPixelMap->getInputPin(), p.replaceDeadPixels->getInputPinIR());
    // The replacing filter has two inputs, image and map, so its pins are named explicitly; most
    // later links join whole filters.
    ir.connect(p.deadPixelMap->getOutputPin(), p.replaceDeadPixels->getInputPinDeadPixelMap());
    ir.connect(p.replaceDeadPixels->getOutputPin(), p.toFloat->getInputPin());
    ir.connect(p.toFloat.get(), p.rowColumnNoise.get());
    ir.connect(p.rowColumnNoise.get(), p.denoise.get());
    ir.connect(p.denoise.get(), p.lensCorrection.get());
    // Both branches start at the lens correction and end at the sink, so getImage reads its result
    // from the same place for all connected models.
    if (bySuperResolution) {
        ir.connect(p.lensCorrection.get(), p.superResolution.get());
        ir.connect(p.superResolution.get(), p.backProjection.get());
        ir.connect(p.backProjection.get(), p.toUshort.get());
        ir.connect(p.toUshort.get(), p.resize.get());
        ir.connect(p.resize.get(), p.irSink.get());

        p.denoise->setParameter(fc::Parameter("maxFrames", 8));
        p.denoise->setParameter(fc::Parameter("stepSize", 4));
        p.superResolution->setMaxFrames(4);
        p.superResolution->setStepSize(4);
        p.superResolution->setSearchWinSize(15.0f);
        p.superResolution->setSearchWinFactor(10.0f);
        p.backProjection->setKernelType(fc::IbpKernelType::kernel7x7);
        p.backProjection->setScaleFactor(1.0f);
        p.backProjection->setNumIterations(1);
        p.toUshort->setConversionType(ConversionType::floatToUshort);
        // Within this branch the other type can only be seriesCLite. An image 120 pixels wide at
        // the resize leaves it about 160 wide with 4/3 and about 320 wide with 8/3. The float
        // literals matter: the integer division 4 / 3 would give 1.
        float const scale = type == KestroType::seriesC ? 4.0f / 3.0f : 8.0f / 3.0f;
        p.resize->setScaleFactorX(scale);
        p.resize->setScaleFactorY(scale);
        p.resize->setInterpolation(InterpolationType::linear);
    } else {
        // This branch has neither the resize nor the conversion to 16 bits; the sink receives the
        // trilateral filter's output directly.
        ir.connect(p.lensCorrection.get(), p.trilateral.get());
        ir.connect(p.trilateral.get(), p.irSink.get());
        p.trilateral->setUseIterative(true);
        p.trilateral->setUseBilinear(false);
        // The other type in this branch is seriesA, which gets a single pass.
        p.trilateral->setNumIterations(type == KestroType::seriesB ? 2 : 1);
    }
    return true;
}

// Follows the same order as connectIrChain, but does not depend on the camera type.
void KestroPipeline::connectDcChain() {
    Impl& p = *Impl_;
    if (!p.dcPipeline) return;
    fc::Pipeline& dc = *p.dcPipeline;
    dc.clear();
    dc.removePins();
    // Cleared first for the same reason as irEntry: a failure below must leave getDC with nothing
    // to run.
    p.dcEntry = nullptr;
    // As in the IR chain, a missing filter throws out of the set-up when it is added.
    dc.addFilter(p.jpeg.get());
    p.jpeg->setActive(true);
    // The one filter of this chain that may be absent without an exception, so it is tested before
    // it is added.
    if (p.bufferConversion) {
        dc.addFilter(p.bufferConversion.get());
        p.bufferConversion->setActive(true);
    }
    dc.addFilter(p.rotate.get());
    p.rotate->setActive(true);
    // A quarter turn swaps the sides: a decoded image of 640 by 480 leaves as 480 by 640.
    p.rotate->setRotation(90.0f);
    // As in the IR chain, the sink is a filter of its pipeline.
    dc.addFilter(p.dcSink.get());
    if (!dc.compileShaders()) return;
    // The pin comes back as a general pin, and the cast turns it into the input pin that the
    // pipeline's entry needs.
    p.dcEntry = dc.addInputPin("input Visual", dynamic_cast<fc::InputPin*>(p.jpeg->getPin("input")));
    if (p.bufferConversion) {
        dc.connect(p.jpeg.get(), p.bufferConversion.get());
        dc.connect(p.bufferConversion.get(), p.rotate.get());
    } else {
        dc.connect(p.jpeg.get(), p.rotate.get());
    }
    dc.connect(p.rotate.get(), p.dcSink.get());
}

// Changes the lens filter's switch and map without touching the connections, so no new set-up is
// needed afterwards. Before the first set-up, or ahead of a device change, the map is lost with
// the Impl that the set-up replaces.
void KestroPipeline::loadLcf(span<std::uint8_t const> map) {
    Impl& p = *Impl_;
    image::DetectorMap detectorMap;
    // An empty map is recognised before any parsing. In both failing cases the correction is
    // switched off, so a map from an earlier call is not applied to the images that follow.
    if (map.empty() || !detectorMap.load(span<unsigned char const>(map.data(), map.size()))) {
        if (p.lensCorrection) p.lensCorrection->setActive(false);
        return;
    }
    if (!p.lensCorrection) makeKestroFilterOnce(p.lensCorrection, maker_, DeviceType::cpu);
    // A lens filter the factory cannot make takes no map (the map would go through a null filter).
    if (!p.lensCorrection) return;
    p.lensCorrection->setActive(true);
    p.lensCorrection->setLcfMap(detectorMap);
}

namespace {

// Shared by both chains: wraps the caller's bytes in a buffer, pushes it in at the entry and, once
// that call has returned success, hands out the sink's buffer. The caller does not own the result.
fc::Buffer const* runKestroChain(fc::InputPin* entry, fc::BufferSinkFilter* sink, std::uint8_t const* data,
                                 int strideBytes, int width, int height, fc::PixelType pixelType, char const* message) {
    fc::CPUBuffer buffer(data, strideBytes, width, height, pixelType);
    // The filters skip a frame id they have seen: every run is a new frame.
    buffer.updateTimeStamp();
    // Without its sink a connected chain has nowhere to leave its image: the run is refused
    // like one of an unconnected chain instead of reading through a null sink.
    if (entry == nullptr || sink == nullptr) {
        logKestroPipelineError(message);
        return nullptr;
    }
    // Null instead of the sink's buffer, which could still hold the image of an earlier run.
    // Unlike an unconnected chain, a failed run is not logged here.
    if (!fc::isSuccess(entry->receive(buffer))) return nullptr;
    return sink->getBuffer();
}

}  // namespace

// The stride counts bytes, not pixels: a frame 160 pixels wide without padding has a stride of
// 320.
fc::Buffer const* KestroPipeline::getImage(std::uint8_t const* pixels, int strideBytes, int width, int height) {
    return runKestroChain(Impl_->irEntry, Impl_->irSink.get(), pixels, strideBytes, width, height, fc::PixelType::u16c1,
                          "Kestro IR pipeline was not correctly initialized");
}

// The compressed data passes as a single row of 8-bit values, so a JPEG of 5000 bytes comes with
// stride 5000, width 5000 and height 1. The real image size comes out of the decoder.
fc::Buffer const* KestroPipeline::getDC(std::uint8_t const* jpeg, int strideBytes, int width, int height) {
    return runKestroChain(Impl_->dcEntry, Impl_->dcSink.get(), jpeg, strideBytes, width, height, fc::PixelType::u8c1,
                          "Kestro DC pipeline was not correctly initialized");
}

// Finds a filter whether or not the current camera type connects it: with seriesC the trilateral
// filter is still returned, since createPipeline makes the filters of both branches. The rotation
// of the DC chain can be found too. The pointer ends with the Impl, at the next device change.
fc::Filter* KestroPipeline::findFilter(char const* interfaceName) const {
    Impl const& p = *Impl_;
    // Copied into a string so that the comparisons below compare text and not addresses; the name
    // must not be null.
    std::string const name = interfaceName;
    if (name == "TrilateralFilter") return p.trilateral.get();
    if (name == "VideoSuperresolutionFilter") return p.superResolution.get();
    if (name == kDenoiseInterface) return p.denoise.get();
    if (name == "LensCorrectionFilter") return p.lensCorrection.get();
    if (name == "IbpFilter") return p.backProjection.get();
    if (name == "ResizeFilter") return p.resize.get();
    if (name == "RotateFilter") return p.rotate.get();
    // Also the answer for existing filters that are not listed above, such as the conversion
    // filter, whose name would fit two members.
    return nullptr;
}

}  // namespace quarn::live
