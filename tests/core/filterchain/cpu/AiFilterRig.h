#pragma once

// What the neural-network filter tests share: a filter made by the factory whose output goes
// to a sink that keeps a copy of every AiMetadata delivered (the filter reuses one object),
// models written by the tests into a scratch directory, and colour frames.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/OnnxModelWriter.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain::test {

// Keeps a copy of each metadata object it receives, in place or not.
class MetadataCopySink : public GenericFilter {
public:
    MetadataCopySink() : input(addInputPin("input", this, {}, {}, {})) { setName("metadata sink"); }
    char const* getDescription() const override { return "A filter that copies the metadata it receives"; }
    void release() override { delete this; }

    InputPin* input;
    std::vector<AiMetadata> received;

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override { return keep(object); }
    FilterResult updateInlineImpl(Object& object, InputPin const&) override { return keep(object); }

private:
    FilterResult keep(Object const& object) {
        auto const* metadata = dynamic_cast<AiMetadata const*>(&object);
        EXPECT_NE(metadata, nullptr);
        if (metadata != nullptr) received.push_back(*metadata);
        return {};
    }
};

template <typename F>
struct AiFilterRig {
    explicit AiFilterRig(char const* key) : filter(makeCpuFilter<F>(key)), sink(std::make_unique<MetadataCopySink>()) {
        if (!filter) return;
        auto* out = dynamic_cast<OutputPin*>(filter->getPin("output"));
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            EXPECT_TRUE(out->connect(*sink->input));
        }
    }

    // Runs the object through "input"; the metadata delivered by this run, or null.
    AiMetadata const* run(Object const& object) {
        std::size_t const before = sink->received.size();
        last = dynamic_cast<InputPin*>(filter->getPin("input"))->receive(object);
        return sink->received.size() == before ? nullptr : &sink->received.back();
    }

    // Writes the model bytes to a file of the scratch directory; its path.
    std::string writeFile(std::string const& name, std::string const& bytes) {
        std::string const path = scratch.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    quarn::testing::ScratchDirectory scratch;
    std::unique_ptr<F, FilterRelease> filter;
    std::unique_ptr<MetadataCopySink> sink;
    FilterResult last;
};

// The boxes of a metadata object; fails the test when it holds none.
inline AiDetectionBoxes const& boxesOf(AiMetadata const& metadata) {
    EXPECT_EQ(metadata.results.index(), 2u);
    static AiDetectionBoxes const none;
    return metadata.results.index() == 2 ? quarn::get<AiDetectionBoxes>(metadata.results) : none;
}

// A u8c3 frame of noise in the colour space, seeded by the frame index.
inline CPUBuffer colourFrameOf(int width, int height, ColorSpaceType colorSpace, std::uint64_t frameIndex = 1) {
    return bufferOf(randomMat(height, width, CV_8UC3, 7 + frameIndex), frameIndex, colorSpace);
}

// A pin widened to u8c1, u16c1, u8c4 and f32c1 lets such frames in, marked rgb; the colour
// networks read three bytes a pixel, so each is refused with errc 2 and nothing is delivered.
template <typename F>
void expectOnlyU8c3OnAWidenedPin(AiFilterRig<F>& rig) {
    auto* input = dynamic_cast<InputPin*>(rig.filter->getPin("input"));
    ASSERT_NE(input, nullptr);
    input->setPixelTypes(input->getPixelTypes() | PixelType::u8c1 | PixelType::u16c1 | PixelType::u8c4 | PixelType::f32c1);
    for (int type : {CV_8UC1, CV_16UC1, CV_8UC4, CV_32FC1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(rig.run(bufferOf(randomMat(16, 16, type, 5), 1, ColorSpaceType::rgb)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
}

}  // namespace quarn::filterChain::test
