// The first live road from end to end: the emulator found by discovery, connected through the
// camera object, 120 frames streamed through a pipeline into a sink, and each frame opened by
// the FFF reader from memory; temperatures of chosen pixels are checked against the python3
// conversion oracle, which reads the frame's own records independently of the C++ code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/live/Camera.h"
#include "core/live/discovery/CameraScanner.h"
#include "core/live/discovery/ScannerFactory.h"
#include "tests/core/live/support/LiveFrameOracles.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live {
namespace {

constexpr std::size_t kEndToEndFrames = 120;

// The last infrared row that differs from the ramp under the band: the band's lowest row.
int bandBottomRow(livetest::OpenedLiveFrame& frame, std::vector<std::uint16_t> const& ramp) {
    int bottom = -1;
    for (int y = 0; y < static_cast<int>(ramp.size()); ++y) {
        if (frame.count(0, y) != ramp[static_cast<std::size_t>(y)]) bottom = y;
    }
    return bottom;
}

TEST(EmulatedEndToEndTest, DiscoveredEmulatorStreamsFramesThatConvertAsTheOracleDoes) {
    // Discovery: the emulator's scanner reports its cameras inside poll.
    auto scanner = discovery::ScannerFactory::instance().create(CommunicationInterface::emulator);
    ASSERT_NE(scanner, nullptr);
    std::vector<discovery::DiscoveredCamera> found;
    ASSERT_FALSE(scanner->scan([&](discovery::DiscoveredCamera const& camera) { found.push_back(camera); },
                               [](CommunicationInterface, std::error_code error) { ADD_FAILURE() << error.message(); },
                               {}, {}));
    scanner->poll();
    Identity const* generic = nullptr;
    for (auto const& camera : found) {
        if (camera.identity.cameraType == CameraType::generic) generic = &camera.identity;
    }
    ASSERT_NE(generic, nullptr);

    Camera camera(*generic, [](std::error_code error) { ADD_FAILURE() << "disconnected: " << error.message(); }, {});
    ASSERT_TRUE(camera.isConnected());
    streaming::Stream* stream = camera.getDefaultThermalStream();
    ASSERT_NE(stream, nullptr);
    stream->setFrameRate(1000.0);

    // The frames' bytes, copied on the frame thread while the sink holds them.
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> frames;
    livetest::LiveFrameRig rig(*stream);
    rig.sink.onFrame = [&](span<std::uint8_t const> bytes, filterChain::FrameId) {
        std::scoped_lock lock(mutex);
        if (frames.size() < kEndToEndFrames) frames.emplace_back(bytes.begin(), bytes.end());
    };
    ASSERT_FALSE(rig.start());
    ASSERT_TRUE(testing::eventually([&] { return rig.sink.count() >= kEndToEndFrames; }));
    stream->stop();
    auto ids = rig.sink.ids();
    ids.resize(kEndToEndFrames);
    EXPECT_TRUE(livetest::LiveFrameRig::consecutive(ids));

    // Every frame opens as a 320 x 240 radiometric image.
    std::vector<std::unique_ptr<livetest::OpenedLiveFrame>> opened;
    for (auto const& bytes : frames) {
        opened.push_back(std::make_unique<livetest::OpenedLiveFrame>(bytes));
        ASSERT_EQ(opened.back()->status(), ERR_OK) << "frame " << opened.size() - 1;
        GEOMETRIC_INFO_T const* infrared = opened.back()->infrared();
        ASSERT_NE(infrared, nullptr);
        EXPECT_EQ(infrared->imageWidth, 320);
        EXPECT_EQ(infrared->imageHeight, 240);
        EXPECT_EQ(infrared->pixelSize, 2);
    }

    // The ramp under the band: each row's most frequent count over the frames (the band covers
    // a row in a fifth of them at most).
    std::vector<std::uint16_t> ramp(240);
    for (int y = 0; y < 240; ++y) {
        std::map<std::uint16_t, int> seen;
        for (auto& frame : opened) ++seen[frame->count(0, y)];
        int most = 0;
        for (auto const& [count, times] : seen) {
            if (times > most) most = times, ramp[static_cast<std::size_t>(y)] = count;
        }
    }
    // The band moves down one row per frame (it enters the picture from the top, so the first
    // frame may show none of it yet).
    int const firstBottom = bandBottomRow(*opened.front(), ramp);
    for (std::size_t i = 1; i < opened.size(); ++i) {
        ASSERT_EQ(bandBottomRow(*opened[i], ramp), firstBottom + static_cast<int>(i)) << "frame " << i;
    }

    // Temperatures of chosen pixels, the band's among them, against the oracle.
    testing::ScratchDirectory const scratch;
    for (std::size_t const index : {std::size_t{0}, kEndToEndFrames / 2, kEndToEndFrames - 1}) {
        SCOPED_TRACE(::testing::Message() << "frame " << index);
        std::string const path = scratch / ("frame" + std::to_string(index) + ".fff");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(frames[index].data()), static_cast<std::streamsize>(frames[index].size()));
        int const band = std::max(firstBottom + static_cast<int>(index), 0);
        std::vector<std::pair<int, int>> const pixels = {
            {0, 0}, {160, 120}, {319, 239}, {77, band}, {200, std::max(band - 5, 0)}};
        auto const answers = livetest::liveOraclePixels(path, pixels);
        ASSERT_EQ(answers.size(), pixels.size());
        for (auto const& answer : answers) {
            SCOPED_TRACE(::testing::Message() << "pixel " << answer.x << ", " << answer.y);
            EXPECT_EQ(answer.count, opened[index]->count(answer.x, answer.y));
            double const kelvin = opened[index]->kelvin(answer.x, answer.y);
            EXPECT_GT(kelvin, 200.0);
            EXPECT_LE(std::abs(kelvin - answer.kelvin), 1e-9 * answer.kelvin) << kelvin << " vs " << answer.kelvin;
        }
    }
}

}  // namespace
}  // namespace quarn::live
