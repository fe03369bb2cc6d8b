// The road of one accessory frame from the engine's frame report to the stream's image, with
// frames that the test hands the engine itself (the accessory's frame stream stays closed).

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/kestro/CameraFilesZip.h"
#include "core/live/kestro/KestroStream.h"
#include "tests/core/live/kestro/KestroTestSupport.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/support/Eventually.h"
#include "tests/support/JpegAlone.h"

namespace quarn::kestrotest {
namespace {

using TWPDeviceWrapper::ShutterState;

// A hang guard only: the CPU chain builds a frame in well under a second on an idle machine.
constexpr std::chrono::seconds kFrameRoadDeadline{120};

Bytes frameRoadJpeg() {
    int const width = 64;
    int const height = 48;
    std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3), 128);
    quarn::testing::jpegalone::EncodeJob job{rgb.data(), width, height, 3, JCS_RGB, 90, nullptr, 0, nullptr, 0};
    EXPECT_TRUE(quarn::testing::jpegalone::encodeRaw(&job));
    Bytes jpeg(job.out, job.out + job.size);
    std::free(job.out);
    return jpeg;
}

// A frame of a 160 x 120 sensor in its raw layout (two 164-byte line packets per sensor row,
// then the 492-byte telemetry whose word at byte 44 counts the frames).
std::unique_ptr<TWPDeviceWrapper::Frame> frameRoadFrame(std::uint32_t counter, Bytes const& jpeg, ShutterState::Value shutter) {
    std::vector<std::uint8_t> raw(2 * 120 * 164 + 492, 0);
    for (size_t packet = 0; packet < 2 * 120; ++packet) {
        for (size_t i = 0; i < 80; ++i) {
            std::uint16_t const value = static_cast<std::uint16_t>(2000 + packet + 3 * i);
            std::memcpy(&raw[packet * 164 + 4 + 2 * i], &value, sizeof value);
        }
    }
    std::memcpy(&raw[2 * 120 * 164 + 44], &counter, sizeof counter);
    return std::make_unique<TWPDeviceWrapper::Frame>(raw.data(), raw.size(), 160, 120, false, jpeg.data(), jpeg.size(),
                                                     TWPDeviceWrapper::FFCState::VALID_RAD, shutter, 300.0f, 0, 0, false);
}

// The frame counter of a shown FFF image: the infrared record's geometric header (slot 0).
std::uint16_t frameRoadCounter(span<std::uint8_t const> fff) {
    std::uint32_t indexOffset = 0;
    std::uint32_t recordOffset = 0;
    std::uint16_t counter = 0;
    std::memcpy(&indexOffset, fff.data() + 24, sizeof indexOffset);
    std::memcpy(&recordOffset, fff.data() + indexOffset + 12, sizeof recordOffset);
    std::memcpy(&counter, fff.data() + recordOffset + 24, sizeof counter);
    return counter;
}

TEST(KestroFrameRoad, WithholdsSixImagesPerStartDropsWhatTheDeviceMarksAndBuildsTheNewestFrame) {
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len),
                        HostConnectorMode::frameless);
    live::KestroCamera& camera = *hosted.camera;
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*camera.getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    Bytes const jpeg = frameRoadJpeg();

    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::uint16_t> shown;  // guarded by mutex
    std::uint16_t holdAt = 0;          // guarded by mutex: the shown image that waits for release
    auto shownCounters = [&] {
        std::scoped_lock lock(mutex);
        return shown;
    };
    auto wasShown = [&](std::uint16_t counter) {
        auto const counters = shownCounters();
        return std::find(counters.begin(), counters.end(), counter) != counters.end();
    };
    live::livetest::LiveFrameRig rig(stream);
    rig.sink.onFrame = [&](span<std::uint8_t const> bytes, filterChain::FrameId) {
        std::unique_lock lock(mutex);
        shown.push_back(frameRoadCounter(bytes));
        released.wait(lock, [&] { return holdAt != shown.back(); });
    };
    std::uint32_t counter = 0;
    auto push = [&](ShutterState::Value shutter = ShutterState::ON) {
        camera.TWPDeviceDidReceiveFrame(*frameRoadFrame(++counter, jpeg, shutter));
    };
    auto pushAndWaitBuilt = [&](std::uint64_t built) {
        push();
        ASSERT_TRUE(quarn::testing::eventually([&] { return stream.imagesBuilt() == built; }, kFrameRoadDeadline));
    };

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        size_t const shownBefore = shownCounters().size();
        ASSERT_FALSE(rig.start());
        for (std::uint64_t built = 1; built <= 6; ++built) pushAndWaitBuilt(built);
        EXPECT_EQ(shownCounters().size(), shownBefore);  // the six are withheld
        pushAndWaitBuilt(7);
        ASSERT_TRUE(quarn::testing::eventually([&] { return wasShown(static_cast<std::uint16_t>(counter)); },
                                               kFrameRoadDeadline));
        if (start == 0) {
            // A repeated frame counter and a frame taken during a flat-field correction reach
            // nothing; the next frame is built.
            camera.TWPDeviceDidReceiveFrame(*frameRoadFrame(counter, jpeg, ShutterState::ON));
            push(ShutterState::FFC);
            pushAndWaitBuilt(8);
            ASSERT_TRUE(quarn::testing::eventually([&] { return wasShown(static_cast<std::uint16_t>(counter)); },
                                                   kFrameRoadDeadline));
            EXPECT_EQ(stream.imagesBuilt(), 8u);

            // After a gain-mode change the next five frames are dropped.
            ASSERT_FALSE(kestroRemoteOf(camera).getTemperatureRange()->selectedIndex().setSync(1));
            for (int dropped = 0; dropped < 5; ++dropped) push();
            pushAndWaitBuilt(9);
            ASSERT_TRUE(quarn::testing::eventually([&] { return wasShown(static_cast<std::uint16_t>(counter)); },
                                                   kFrameRoadDeadline));
            EXPECT_EQ(stream.imagesBuilt(), 9u);

            // Two frames while the stream's thread is busy: only the second is built.
            {
                std::scoped_lock lock(mutex);
                holdAt = static_cast<std::uint16_t>(counter + 1);
            }
            pushAndWaitBuilt(10);
            ASSERT_TRUE(quarn::testing::eventually([&] { return wasShown(holdAt); }, kFrameRoadDeadline));
            push();
            push();
            {
                std::scoped_lock lock(mutex);
                holdAt = 0;
            }
            released.notify_all();
            ASSERT_TRUE(quarn::testing::eventually([&] { return wasShown(static_cast<std::uint16_t>(counter)); },
                                                   kFrameRoadDeadline));
            EXPECT_FALSE(wasShown(static_cast<std::uint16_t>(counter - 1)));
            EXPECT_EQ(stream.imagesBuilt(), 11u);
        }
        stream.stop();
    }
}

}  // namespace
}  // namespace quarn::kestrotest
