/*
 * Holds the settings of row and column noise suppression and learns its two spectra from video,
 * leaving the suppression itself to the implementation. The constructor creates the pins, fills
 * both tables and registers the settings by name. generatePSDs() takes one frame per call and
 * feeds a GeneratePSD kept between calls; once that reports ready, the estimate is written back by
 * parameter name and so runs through the ordinary setters. Both PSD setters meet in replacePsd(),
 * which copies the table, resets the filter and turns useDefaultPsd off.
 */
#include "core/filterchain/interfaces/denoise/TemporalRowColumnNoiseSuppressionFilter.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "core/filterchain/interfaces/detail/AlignedFloats.h"

namespace quarn::filterChain {
namespace {

// The getters in the header build their spans with a literal 64, so this count and theirs must
// change together.
constexpr std::size_t kRowColumnPsdValues = 64;

}  // namespace

// clang-format off
float const psdDunvarCol320[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    24.1128f, 20.6281f, 28.9318f, 29.0332f, 41.2936f, 41.3844f, 41.3352f, 41.2697f,
    37.0969f, 23.7643f, 33.4044f, 33.0095f, 47.276f, 47.3265f, 47.2835f, 46.923f,
    35.9447f, 23.6874f, 33.182f, 32.957f, 47.7585f, 47.7775f, 47.6895f, 47.3572f,
    43.5854f, 27.6446f, 39.7304f, 39.0633f, 54.0357f, 54.1088f, 54.0708f, 53.7252f,
    43.5492f, 27.6996f, 39.4896f, 38.886f, 53.9798f, 53.9714f, 53.8363f, 53.5617f,
    43.753f, 27.5917f, 39.0089f, 38.6354f, 54.4869f, 54.484f, 54.3719f, 54.0957f,
    41.3873f, 26.783f, 38.3006f, 38.004f, 54.324f, 54.2031f, 54.1361f, 53.9998f,
};

// Row-major like the column table: entry (r, c) is at index 8 * r + c, so (6, 0) is index 48,
// 184.7036. The first eight entries are zero in both tables.
float const psdDunvarRow320[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    81.6228f, 50.7337f, 68.9782f, 70.3395f, 85.3766f, 90.1634f, 89.4353f, 89.6118f,
    140.7247f, 67.3252f, 98.1227f, 97.8199f, 127.1101f, 127.3587f, 127.963f, 129.046f,
    141.0312f, 72.4722f, 105.0833f, 105.2374f, 131.7875f, 131.5893f, 131.8957f, 132.6582f,
    180.392f, 95.7754f, 131.2493f, 127.5031f, 175.9612f, 177.1429f, 175.8121f, 177.4792f,
    180.6596f, 101.5434f, 134.1535f, 133.1308f, 179.1478f, 179.4082f, 178.0534f, 180.1422f,
    184.7036f, 102.8944f, 132.8393f, 131.8377f, 172.2008f, 173.8565f, 173.346f, 177.3506f,
    180.2325f, 109.1994f, 136.1297f, 135.2415f, 176.3986f, 181.0348f, 179.2447f, 183.7812f,
};
// clang-format on

char const* TemporalRowColumnNoiseSuppressionFilter::getInterfaceName() {
    return "TemporalRowColumnNoiseSuppressionFilter";
}

TemporalRowColumnNoiseSuppressionFilter::TemporalRowColumnNoiseSuppressionFilter(EnumFlags<DeviceType> deviceTypes,
                                                                                 EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    // The defaults pass through the setters; the PSD setters turn useDefaultPsd off.
    setPSDScaleFactor(2.5f);
    // These calls also give both tables their memory. getPSDCol() and getPSDRow() return 64 values
    // without testing the pointer, so the tables must be filled before a getter runs. The member
    // useDefaultPsd_ starts as true and is false from here on.
    setPSDCol(psdDunvarCol320);
    setPSDRow(psdDunvarRow320);

    using Self = TemporalRowColumnNoiseSuppressionFilter;
    // The order of these calls is the index order documented in the header; inserting one in the
    // middle would shift the later indices. generatePSDs() relies on the names "psdScaleFactor",
    // "psdRow" and "psdCol".
    auto& registry = getParameterRegistry();
    registry.registerParameter("psdScaleFactor", this, &Self::getPSDScaleFactor, &Self::setPSDScaleFactor);
    registry.registerParameter("psdCol", this, &Self::getPSDCol, &Self::setPSDCol);
    registry.registerParameter("psdRow", this, &Self::getPSDRow, &Self::setPSDRow);
    registry.registerParameter("generatePSDs", this, &Self::getGeneratePSDs, &Self::setGeneratePSDs);
    registry.registerParameter("noFramesToCollect", this, &Self::getNoFramesToCollectForPSDGeneration,
                               &Self::setNoFramesToCollectForPSDGeneration);
    registry.registerParameter("useDefaultPsd", this, &Self::getUseDefaultPSDs, &Self::setUseDefaultPSDs);
}

// Defined here because the header only forward-declares GeneratePSD, and destroying the unique_ptr
// to it needs the complete type.
TemporalRowColumnNoiseSuppressionFilter::~TemporalRowColumnNoiseSuppressionFilter() = default;

char const* TemporalRowColumnNoiseSuppressionFilter::getDescription() const {
    return "A filter that calculates row and column sums of the image";
}

void TemporalRowColumnNoiseSuppressionFilter::generatePSDs(Buffer const& frame, bool& ready) {
    // The generator refuses every frame of a size other than its collection's, so a frame
    // size change would fail each later frame for good: a new size starts a new collection.
    if (psdGenerator && (frame.width != psdGeneratorWidth_ || frame.height != psdGeneratorHeight_)) {
        psdGenerator.reset();
    }
    if (!psdGenerator) {
        // Kept only once it takes the count: a refused count then fails every step alike,
        // instead of a kept generator learning from its default count.
        auto generator = std::make_unique<GeneratePSD>();
        generator->setNumPSDFrames(getNoFramesToCollectForPSDGeneration());
        psdGenerator = std::move(generator);
        // The size is recorded only along with a kept generator, so the comparison above always
        // refers to the collection under way.
        psdGeneratorWidth_ = frame.width;
        psdGeneratorHeight_ = frame.height;
    }
    CPUBuffer copy;
    copy.assign(frame);
    PSDs psds;
    // Gives all four sigmas a defined value before the call; only sigmaCol is read afterwards.
    psds.sigmaFpn = psds.sigmaRnd = psds.sigmaRow = psds.sigmaCol = 1.0f;
    // If this throws, the generator stays, and the next frame of the same size goes to the same
    // collection.
    psdGenerator->generatePSDsWithRowCol(copy, psds, ready);
    if (!ready) return;
    // A single scale serves both tables, and it is taken from sigmaCol.
    setParameter(Parameter("psdScaleFactor", psds.sigmaCol));
    // fromBlob() takes a size in bytes: 64 floats are 256 bytes. Writing the tables through their
    // setters also turns useDefaultPsd off, so the learned spectra take effect.
    setParameter(Parameter::fromBlob("psdRow", psds.psdRow, sizeof psds.psdRow));
    setParameter(Parameter::fromBlob("psdCol", psds.psdCol, sizeof psds.psdCol));
    if (getGeneratePSDs()) setGeneratePSDs(false);
    // Ends the collection: the next call creates a new generator and reads the frame count again.
    psdGenerator.reset();
    reset();
}

void TemporalRowColumnNoiseSuppressionFilter::setPSDScaleFactor(float psdScaleFactor) {
    if (updateParameter(psdScaleFactor_, psdScaleFactor)) reset();
}

// Only stores the flag. Turning it off does not drop a collection under way, and generatePSDs()
// does not test it on entry.
void TemporalRowColumnNoiseSuppressionFilter::setGeneratePSDs(bool generatePSDs) {
    updateParameter(generatePSDs_, generatePSDs);
}

void TemporalRowColumnNoiseSuppressionFilter::setNoFramesToCollectForPSDGeneration(int noFramesToCollect) {
    updateParameter(noFramesToCollect_, noFramesToCollect);
}

// Leaves both tables as they are, so turning the flag off again brings back the spectra last
// stored.
void TemporalRowColumnNoiseSuppressionFilter::setUseDefaultPSDs(bool useDefaultPsd) {
    updateParameter(useDefaultPsd_, useDefaultPsd);
}

void TemporalRowColumnNoiseSuppressionFilter::setPSDCol(quarn::span<float const> psd) { replacePsd(psdCol_, psd); }

void TemporalRowColumnNoiseSuppressionFilter::setPSDRow(quarn::span<float const> psd) { replacePsd(psdRow_, psd); }

void TemporalRowColumnNoiseSuppressionFilter::replacePsd(detail::AlignedFloats& table, quarn::span<float const> psd) {
    if (psd.data() == nullptr || psd.empty()) return;
    // Copying 64 values from a shorter span would read past its end.
    if (psd.size() < kRowColumnPsdValues) throw std::invalid_argument("The PSD must hold 64 values");
    // The copy is complete before the old block is released, so a failed allocation keeps the old
    // table, and a span over that same table is a valid source. Spans obtained earlier from the
    // getter dangle afterwards.
    table = detail::copyToAlignedFloats(psd.data(), kRowColumnPsdValues);
    reset();
    setUseDefaultPSDs(false);
    setDirty(true);
}

}  // namespace quarn::filterChain
