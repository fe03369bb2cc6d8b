/*
 * Each rig builds its own filter, loads the flight's lens and flight records into it and joins its
 * output pin to a recording sink. Frames then go in one at a time through the input pin, and the
 * sink's last received object tells what came out. That object carries either raw buffers or
 * encoded files, and the two readers tell them apart by type. The free functions turn both forms
 * into tightly packed 16-bit pixels, so results of the two roads can be compared directly.
 */
#pragma once

// A survey-flight normalization filter set up for a synthetic flight, with its output recorded,
// and the helpers that feed it frames as buffers or radiometric JPEG files and read back what
// it delivers.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/WrappedObject.h"
#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/image/FileFormat.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/CrfnSyntheticFlight.h"

namespace quarn::filterChain::crfntest {

using CrfnBatchFilter = std::unique_ptr<CPUCRFNNormalizationFilter, FilterRelease>;
using CrfnBufferList = WrappedObject<std::vector<CPUBuffer*>*>;
using CrfnFileList = WrappedObject<std::vector<std::vector<char>>*>;

inline uas_crfn::test::SyntheticFlightOptions crfnSmallFlight() { return uas_crfn::test::smallFlightLeg(); }

// A filter set up for a synthetic flight, its output recorded.
class CrfnBatchRig {
public:
    // The flight is kept by reference and read again at each feedFrame, so it must outlive the
    // rig.
    explicit CrfnBatchRig(uas_crfn::test::SyntheticFlight const& flight) : flight_(flight) {
        filter->setParameter(Parameter("internalCalibrationParam", flight.lensText()));
        filter->setParameter(Parameter("externalCalibrationParam", flight.flightText()));
        filter->setParameter(Parameter("initialFlightHeight", static_cast<float>(flight.options().height)));
        filter->setParameter(Parameter("doDemixing", false));
        input = dynamic_cast<InputPin*>(filter->getPin("input"));
        EXPECT_TRUE(dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*sink->input));
    }

    FilterResult feed(Object const& object) { return filter->update(object, *input); }

    // Frame k as a row-major buffer: u16c1, f32c1, or f32c1 with padded rows.
    enum class Kind { u16, f32, paddedF32 };
    // The shift applies to the single-precision kinds only; u16 ignores it. With a shift of -2000,
    // a pixel of 1500 is fed as -500.
    FilterResult feedFrame(int k, Kind kind, float shift = 0.0f) {
        int const w = flight_.cols();
        int const h = flight_.rows();
        if (kind == Kind::u16) {
            // The vector ends with this call, so the pointer handed over is good only while feed
            // runs.
            std::vector<std::uint16_t> pixels = flight_.rowMajorU16(k);
            CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), w * 2, w, h, PixelType::u16c1);
            return feed(buffer);
        }
        // The 16-bit values as singles, so that every kind carries the same numbers.
        std::vector<std::uint16_t> const rounded = flight_.rowMajorU16(k);
        int const pitch = kind == Kind::paddedF32 ? w + 7 : w;
        // Every element starts at -1, and the loop overwrites only the first w of each row. Padded
        // rows thus keep seven elements of -1, which would show up in the results if the stride
        // were ignored.
        std::vector<float> pixels(static_cast<std::size_t>(pitch) * h, -1.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[y * pitch + x] = rounded[y * w + x] + shift;
        // The stride is in bytes: 80 columns padded to 87 give 348.
        CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), pitch * 4, w, h, PixelType::f32c1);
        return feed(buffer);
    }

    // The buffers of the last delivery (empty when the last delivery carried files).
    std::vector<CPUBuffer*> lastBuffers() const {
        // Calling back() on an empty vector is undefined, so this case must leave first.
        if (sink->received.empty()) return {};
        auto const* list = dynamic_cast<CrfnBufferList const*>(sink->received.back());
        // Only the pointers are copied, not the pixels. An empty result can mean no delivery, a
        // delivery of files or an empty list; deliveries() separates the first from the others.
        return list != nullptr ? *list->get() : std::vector<CPUBuffer*>{};
    }
    // Unlike lastBuffers, this copies the contents, so the files stay valid whatever the filter
    // does next.
    std::vector<std::vector<char>> lastFiles() const {
        if (sink->received.empty()) return {};
        auto const* list = dynamic_cast<CrfnFileList const*>(sink->received.back());
        return list != nullptr ? *list->get() : std::vector<std::vector<char>>{};
    }
    // Also counts deliveries of empty lists, such as those made while a batch is still being
    // collected.
    std::size_t deliveries() const { return sink->received.size(); }

    CrfnBatchFilter filter{new CPUCRFNNormalizationFilter()};
    // Declared after the filter, so it is destroyed before it.
    std::unique_ptr<test::RecordingFilter, FilterRelease> sink = test::make<test::RecordingFilter>();
    InputPin* input = nullptr;

private:
    uas_crfn::test::SyntheticFlight const& flight_;
};

// The buffer must hold 16-bit pixels; its type is not checked here.
inline std::vector<std::uint16_t> crfnPixels(CPUBuffer const& buffer) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < buffer.height; ++y) {
        // The stride counts bytes, so the offset is added before the cast. With a stride of 160,
        // row 2 starts at byte 320.
        auto const* row = reinterpret_cast<std::uint16_t const*>(buffer.getData() + static_cast<std::ptrdiff_t>(buffer.stride) * y);
        out.insert(out.end(), row, row + buffer.width);
    }
    return out;
}

inline std::vector<std::vector<std::uint16_t>> crfnAllPixels(std::vector<CPUBuffer*> const& buffers) {
    std::vector<std::vector<std::uint16_t>> out;
    // The pixels are copied in list order, so index k can be compared between batches.
    for (CPUBuffer const* buffer : buffers) out.push_back(crfnPixels(*buffer));
    return out;
}

// Frame k of the flight as a radiometric JPEG written by the system's own writer.
inline std::vector<std::uint8_t> crfnJpeg(uas_crfn::test::SyntheticFlight const& flight, int k) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    EXPECT_FALSE(format->loadNOP(Size{flight.cols(), flight.rows()}, {}));
    formats::Pixeldata* pixels = format->getFrame()->getPixeldata();
    std::vector<std::uint16_t> const values = flight.rowMajorU16(k);
    // Copied row by row because the frame's stride need not equal the packed row length of the
    // source.
    for (int y = 0; y < flight.rows(); ++y)
        std::memcpy(reinterpret_cast<std::uint8_t*>(pixels->getPixeldata()) + static_cast<std::ptrdiff_t>(pixels->stride()) * y,
                    values.data() + static_cast<std::ptrdiff_t>(flight.cols()) * y, sizeof(std::uint16_t) * flight.cols());
    std::vector<char> bytes;
    EXPECT_FALSE(format->getFrame()->saveTo(bytes, image::FileFormat::jpeg));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<std::uint16_t> crfnDecodedPixels(std::vector<char> const& file) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    std::vector<std::uint8_t> const bytes(file.begin(), file.end());
    // An error code converts to true on failure, so false means the file opened. ASSERT macros
    // need a void function, hence EXPECT here.
    EXPECT_FALSE(format->openBuffer(bytes));
    formats::Pixeldata const* pixels = format->getFrame()->getPixeldata();
    std::vector<std::uint16_t> out;
    // The size comes from the decoded file, so a wrong size shows as a different pixel count.
    for (int y = 0; y < pixels->height(); ++y) {
        auto const* row = reinterpret_cast<std::uint16_t const*>(
            reinterpret_cast<std::uint8_t const*>(pixels->getPixeldata()) + static_cast<std::ptrdiff_t>(pixels->stride()) * y);
        out.insert(out.end(), row, row + pixels->width());
    }
    return out;
}

}  // namespace quarn::filterChain::crfntest
