/*
 * Keeps the settings of the CRFN normalization filter and exposes them by index and by name
 * through one parameter table. Two of them are calibration texts, each stored beside its parsed
 * form, and the setters replace text and parsed form together, after parsing has succeeded. The
 * remaining settings are plain values that mark the filter dirty only when they change. Reads of a
 * calibration text that is still empty are stopped before they reach the table. Pins and table are
 * set up in the constructor, while buffers and parsed data live in a private Impl object.
 */
#include "core/filterchain/cpu/CPUCRFNNormalizationFilter.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/WrappedObject.h"
#include "core/filterchain/cpu/CRFNCalibrationText.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"

namespace quarn::filterChain {

namespace {

constexpr char const* crfnInternalCalibrationName = "internalCalibrationParam";
constexpr char const* crfnExternalCalibrationName = "externalCalibrationParam";

// A CPUBuffer is given back through release(), so a plain unique_ptr with delete would be wrong
// here. unique_ptr calls its deleter only for a non-null pointer, which is why there is no null
// test.
struct CrfnBufferRelease {
    void operator()(CPUBuffer* buffer) const noexcept { buffer->release(); }
};
using CrfnOwnedBuffer = std::unique_ptr<CPUBuffer, CrfnBufferRelease>;

struct CrfnFramesRelease {
    void operator()(emxArray_real32_T* array) const noexcept { emxDestroyArray_real32_T(array); }
};
struct CrfnCellsRelease {
    void operator()(uas_crfn::emxArray_cell_wrap_0* array) const noexcept { uas_crfn::freeCellArray(array); }
};

// The text of a calibration parameter (up to its first NUL); std::invalid_argument with
// refusal when it holds nothing.
std::string crfnCalibrationText(Parameter const& parameter, char const* refusal) {
    // Runs before any member is touched, so a refused parameter leaves the earlier calibration in
    // force. The returned string is a copy and does not depend on the parameter's memory
    // afterwards.
    if (parameter.getAsPointer() == nullptr || parameter.getSize() < 1) throw std::invalid_argument(refusal);
    return std::string(calibrationTextOf(parameter.getAsPointer(), parameter.getSize()));
}

// Shared by the scalar setters. Writing the value already held, say 0.3f over 0.3f, leaves the
// dirty flag alone. Both arguments deduce T, so member and value must have exactly the same type.
template <typename T>
void crfnStore(T& member, T value, Filter& filter) {
    if (member == value) return;  // a NaN never equals: it always counts as a change
    member = value;
    filter.setDirty(true);
}

}  // namespace

// The two WrappedObject members take the addresses of vectors in this same object. The vectors are
// declared before them, and the object has to stay where it was built, which holding it by
// unique_ptr ensures.
struct CPUCRFNNormalizationFilter::Impl {
    std::string internalCalibration;
    std::string externalCalibration;
    // Parsed form of externalCalibration; setExternalCalibration replaces both together.
    std::vector<RegistrationParameters> registrations;
    std::vector<CrfnOwnedBuffer> collectedFrames;
    std::vector<std::vector<char>> encodedInputFrames;
    std::vector<std::vector<char>> encodedOutputFrames;
    WrappedObject<std::vector<std::vector<char>>*> encodedOutput{&encodedOutputFrames};
    std::vector<CPUBuffer*> outputBuffers;  // owned: given back through release()
    WrappedObject<std::vector<CPUBuffer*>*> bufferOutput{&outputBuffers};
    std::unique_ptr<emxArray_real32_T, CrfnFramesRelease> frames;
    std::unique_ptr<uas_crfn::emxArray_cell_wrap_0, CrfnCellsRelease> registrationCells;
    // Parsed form of internalCalibration, value-initialised until the first text is accepted.
    uas_crfn::struct0_T lens{};
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();

    ~Impl() {
        // The vector holds raw pointers and would drop them without giving the buffers back. The
        // destructor body runs before the members are destroyed, so the list is still intact here.
        for (CPUBuffer* buffer : outputBuffers) buffer->release();
    }
};

Filter* CPUCRFNNormalizationFilter::create() { return new CPUCRFNNormalizationFilter(); }

CPUCRFNNormalizationFilter::CPUCRFNNormalizationFilter() : Impl_(std::make_unique<Impl>()) {
    setName("CRFNNormalizationFilter");
    auto const pixelTypes = EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1;
    auto const dataTypes = EnumFlags<DataType>(DataType::fff) | DataType::jpeg;
    InputPin* input = addInputPin("input", this, DeviceType::cpu, pixelTypes, dataTypes);
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, pixelTypes, dataTypes);
    // Both pins are declared with the same pixel and data types, so whatever the input accepts
    // also fits the output when it is forwarded.
    input->forwardOnInactiveFilterTo(output);

    ParameterTable::Entry internalText;
    internalText.name = crfnInternalCalibrationName;
    // Both text entries are written out by hand because their setters take the whole Parameter,
    // pointer and size, instead of a converted value.
    internalText.get = [this] { return Parameter(crfnInternalCalibrationName, Impl_->internalCalibration); };
    internalText.set = [this](Parameter const& parameter) { setInternalCalibration(parameter); };
    ParameterTable::Entry externalText;
    externalText.name = crfnExternalCalibrationName;
    externalText.get = [this] { return Parameter(crfnExternalCalibrationName, Impl_->externalCalibration); };
    externalText.set = [this](Parameter const& parameter) { setExternalCalibration(parameter); };
    using Self = CPUCRFNNormalizationFilter;
    // The order matters: calibrationTextEmpty() relies on the internal text being entry 0 and the
    // external text entry 1. New entries belong after these two.
    setParameterTable(ParameterTable({
        std::move(internalText),
        std::move(externalText),
        ParameterTable::entry("noFramesToCollect", this, &Self::getNoFramesToCollect, &Self::setNoFramesToCollect),
        ParameterTable::entry("undistort", this, &Self::getUndistort, &Self::setUndistort),
        ParameterTable::entry("doDemixing", this, &Self::getDoDemixing, &Self::setDoDemixing),
        ParameterTable::entry("minOverlap", this, &Self::getMinOverlap, &Self::setMinOverlap),
        ParameterTable::entry("nonSeqPercent", this, &Self::getNonSeqPercent, &Self::setNonSeqPercent),
        ParameterTable::entry("initialFlightHeight", this, &Self::getInitialFlightHeight,
                              &Self::setInitialFlightHeight),
    }));
}

CPUCRFNNormalizationFilter::~CPUCRFNNormalizationFilter() = default;

char const* CPUCRFNNormalizationFilter::getDescription() const {
    return "A filter that performs CRFN normalization of input images";
}

void CPUCRFNNormalizationFilter::release() { delete this; }

bool CPUCRFNNormalizationFilter::calibrationTextEmpty(int index) const {
    if (index == 0) return Impl_->internalCalibration.empty();
    if (index == 1) return Impl_->externalCalibration.empty();
    // Scalars have no empty state. An index outside the table also ends here and is left to the
    // base class to handle.
    return false;
}

void CPUCRFNNormalizationFilter::getParameter(int index, Parameter& parameter) const {
    // With no text set the call returns without touching the caller's parameter. The overload by
    // name follows the same rule, and the two must stay in step.
    if (calibrationTextEmpty(index)) return;
    ParameterTableFilter::getParameter(index, parameter);
}

void CPUCRFNNormalizationFilter::getParameter(char const* name, Parameter& parameter) const {
    // The null test comes first because strcmp must not be given a null pointer; a null name goes
    // on to the base class.
    if (name != nullptr && ((std::strcmp(name, crfnInternalCalibrationName) == 0 && calibrationTextEmpty(0)) ||
                            (std::strcmp(name, crfnExternalCalibrationName) == 0 && calibrationTextEmpty(1)))) {
        return;
    }
    ParameterTableFilter::getParameter(name, parameter);
}

void CPUCRFNNormalizationFilter::setNoFramesToCollect(int value) { crfnStore(noFramesToCollect_, value, *this); }
void CPUCRFNNormalizationFilter::setUndistort(bool value) { crfnStore(undistort_, value, *this); }
void CPUCRFNNormalizationFilter::setDoDemixing(bool value) { crfnStore(doDemixing_, value, *this); }
void CPUCRFNNormalizationFilter::setMinOverlap(float value) { crfnStore(minOverlap_, value, *this); }
void CPUCRFNNormalizationFilter::setNonSeqPercent(float value) { crfnStore(nonSeqPercent_, value, *this); }
void CPUCRFNNormalizationFilter::setInitialFlightHeight(float value) {
    crfnStore(initialFlightHeight_, value, *this);
}

void CPUCRFNNormalizationFilter::setInternalCalibration(Parameter const& parameter) {
    std::string text = crfnCalibrationText(
        parameter,
        "Failed to set the lensDistortionParams, input is null or param size differs from CRFNLensDistortionParams");
    // Parsing works on a copy of the current lens values, so an exception thrown on the way leaves
    // text and lens as they were. There is no comparison with the old text: setting the same one
    // again still marks the filter dirty.
    uas_crfn::struct0_T lens = Impl_->lens;
    parseLensCalibration(text, lens);
    Impl_->internalCalibration = std::move(text);
    Impl_->lens = lens;
    setDirty(true);
}

void CPUCRFNNormalizationFilter::setExternalCalibration(Parameter const& parameter) {
    std::string text = crfnCalibrationText(parameter,
                                           "Failed to set the registrationParams, input is null or param size isn't "
                                           "an even multiple of CRFNRegistrationParams");
    // Parsed before the first assignment for the same reason as the lens calibration: text,
    // records and frame count change together or not at all.
    std::vector<RegistrationParameters> records = parseRegistrationRecords(text);
    Impl_->externalCalibration = std::move(text);
    Impl_->registrations = std::move(records);
    // The batch length follows the records, so 12 records set it to 12 and override an earlier
    // setNoFramesToCollect(). A later call of that setter overrides it in turn. The size is read
    // from the member because records has been moved from.
    noFramesToCollect_ = static_cast<int>(Impl_->registrations.size());
    setDirty(true);
}

FilterResult CPUCRFNNormalizationFilter::updateImpl(Object const&, InputPin const&) {
    // Collecting a batch and running the normalization core come with the batch driver.
    return reportFailure(errc::notImplemented);
}

}  // namespace quarn::filterChain
