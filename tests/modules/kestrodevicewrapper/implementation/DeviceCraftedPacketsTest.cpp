// A device fed packets of the sled side made in the test, through processDataReceivedFromDevice
// as a connector would: sled information and its frame settings, option answers of every type,
// malformed frames, and the sled's last words before its link goes down.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace {

using dwtest::booleanPair;
using dwtest::Bytes;
using dwtest::numberPair;
using dwtest::RecordingDelegate;
using dwtest::textPair;
using TWPDeviceWrapper::Device;
using TWPDeviceWrapper::TransportProtocolType;

// A device with the link up, a recording delegate and a transport spy; the test plays the sled.
struct CraftedSled {
    // The delegate and the spy are in place before the link is reported up, so neither misses what
    // the device does on that change.
    CraftedSled() {
        device.addCallbackDelegate(&delegate);
        dwtest::addTransportDelegateAndWait(device, spy);
        device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
    }
    // Members are destroyed in reverse order of declaration, so the spy and the delegate go before
    // the device. They are taken off it here, while they still exist, so that it keeps no pointer
    // to a destroyed object.
    ~CraftedSled() {
        device.transportCommunicator().removeCallbackDelegate(&spy);
        device.removeCallbackDelegate(&delegate);
    }

    // In pieces of 1,024 bytes, as the simulated accessory sends.
    void feed(const Bytes& wire, TransportProtocolType::Value channel) {
        auto& transport = device.transportCommunicator();
        // The last piece carries the remainder: 2,500 bytes go in as 1,024, 1,024 and 452. An
        // empty wire feeds nothing.
        for (size_t at = 0; at < wire.size(); at += 1024) {
            transport.processDataReceivedFromDevice(wire.data() + at, std::min<size_t>(1024, wire.size() - at),
                                                    transport.getProtocolChannel(channel));
        }
    }
    // The extra pairs follow the two fixed ones. The call waits for the connect callback, so the
    // settings are in force when a test sends its next packet.
    void sendInformation(std::vector<TWProtocolMixedTypeKeyValuePair> extra) {
        std::vector<TWProtocolMixedTypeKeyValuePair> pairs = {textPair("serialNumberBoard", "SN-1"),
                                                              textPair("operatingMode", "operational")};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        // Taken before the packet is fed: a count read afterwards could already include the new
        // callback, and the wait would then be for one connection too many.
        const size_t connections = delegate.countOf("connect");
        feed(writer.config("sledInformation", pairs), TransportProtocolType::config);
        EXPECT_TRUE(delegate.waitForCount("connect", connections + 1));
    }

    Device device;
    RecordingDelegate delegate;
    dwtest::TransportSpy spy;
    dwtest::SledPacketWriter writer;
};

// The mask keeps the low 14 bits, so the words lie between 0 and 16,383. The standard fixes the
// sequence of mt19937, so a seed gives the same frame on every run.
Bytes sensorFrame(size_t width, size_t height, bool bigEndian, uint32_t seed) {
    std::vector<uint16_t> sensor(width * height);
    std::mt19937 random(seed);
    for (auto& word : sensor) word = static_cast<uint16_t>(random() & 0x3FFF);
    return dwtest::rawThermalFrame(sensor, width, height, bigEndian, Bytes(492, 0));
}

TEST(DeviceCraftedPackets, SledInformationSetsTheFrameDefaultsFromItsTexts) {
    CraftedSled sled;
    // The sizes travel as texts, and "160px" has to count as 160: the digits at the start are used
    // and the rest is ignored.
    sled.sendInformation({textPair("thermalWidth", "160px"), textPair("thermalHeight", "120"),
                          textPair("bigEndianThermal", "false")});
    const auto information = sled.delegate.read([](const RecordingDelegate& d) { return d.connections_.back(); });
    EXPECT_EQ(information.serialNumberBoard, "SN-1");
    EXPECT_EQ(information.operatingMode, TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL);
    // Only the text 0 clears the big-endian flag: "false" keeps it.
    const Bytes raw = sensorFrame(160, 120, true, 3);
    // Without metadata the frame says nothing of its sizes or byte order, so a correct decode
    // shows that the values from the sled information were used.
    sled.feed(dwtest::SledPacketWriter::frameWithoutMetadata(raw, Bytes(2000, 1)), TransportProtocolType::frame);
    ASSERT_TRUE(sled.delegate.waitForCount("frame", 1));
    sled.delegate.read([&](const RecordingDelegate& d) {
        // Width and height change places on delivery: 160 by 120 sensor words arrive as an image
        // 120 wide and 160 high.
        EXPECT_EQ(d.frames_[0].width, 120u);
        EXPECT_EQ(d.frames_[0].height, 160u);
        EXPECT_EQ(d.frames_[0].pixels, dwtest::plainThermalDecode(raw.data(), 160, 120, true));
    });
}

TEST(DeviceCraftedPackets, OptionAnswersReachTheirCallbacksWhenTheirTypeFits) {
    CraftedSled sled;
    dwtest::LogRecorder log;
    struct Case {
        TWProtocolMixedTypeKeyValuePair value;
        const char* option;
        std::pair<std::string, std::string> callback;  // empty: no callback
    };
    // For uvcCtrl a positive value goes with 1 and its low 16 bits read as signed: 40000 - 65536 =
    // -25536, and 3e9, clamped to 2147483647, gives -1. A negative value goes with 0 and is passed
    // whole. The uvcCtrl, autoFFC and gainMode answers of an unfitting type give a warning instead
    // of a callback, while palette shows that an option without a callback of its own reaches the
    // debug one as text, whatever the type.
    const Case cases[] = {
        {numberPair("value", 40000), "uvcCtrl", {"uvc", "1,-25536"}},
        {numberPair("value", -5), "uvcCtrl", {"uvc", "0,-5"}},
        // Numbers without a 32-bit value are clamped to the nearest end rather than converted
        // as they are, which is undefined.
        {numberPair("value", 3e9), "uvcCtrl", {"uvc", "1,-1"}},
        {numberPair("value", -3e9), "uvcCtrl", {"uvc", "0,-2147483648"}},
        {booleanPair("value", true), "autoFFC", {"autoFFC", "1"}},
        {numberPair("value", 1), "autoFFC", {}},
        {textPair("value", "1"), "gainMode", {}},
        {booleanPair("value", true), "uvcCtrl", {}},
        {numberPair("value", 2.5), "palette", {"debug", "2.5"}},
        {booleanPair("value", false), "palette", {"debug", "false"}},
        {textPair("value", "iron"), "palette", {"debug", "iron"}},
    };
    size_t callbacks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + std::string(" ") + c.callback.second);
        // The log keeps the warnings of earlier cases, so a refused answer is recognised by one
        // warning more than before.
        const size_t warnings = log.count("Ignoring the status of option");
        sled.feed(sled.writer.config("setOptionStatus", {textPair("option", c.option), c.value}),
                  TransportProtocolType::config);
        // A refused answer has no callback to wait for. Its warning is the sign that the device
        // has dealt with it, so the next case starts with nothing pending.
        if (c.callback.first.empty()) {
            EXPECT_TRUE(dwtest::eventually([&] { return log.count("Ignoring the status of option") == warnings + 1; }));
            continue;
        }
        ASSERT_TRUE(sled.delegate.waitForCount("option", ++callbacks));
        EXPECT_EQ(sled.delegate.read([](const RecordingDelegate& d) { return d.options_.back(); }), c.callback);
    }
    // Catches a refused answer that was reported as well as warned about. The last case is a
    // delivered one, so the answers before it have been handled by now.
    EXPECT_EQ(sled.delegate.countOf("option"), callbacks);
}

TEST(DeviceCraftedPackets, MalformedFramesAreDroppedAndTheNextGoodFrameArrives) {
    CraftedSled sled;
    dwtest::LogRecorder log;
    const Bytes visual(3000, 9);
    const Bytes good = sensorFrame(160, 120, false, 1);
    const std::vector<TWProtocolMixedTypeKeyValuePair> goodMetadata = {
        numberPair("thermalWidth", 160), numberPair("thermalHeight", 120), booleanPair("bigEndianThermal", false)};
    // A case that is not delivered has no check: the loop calls it for delivered frames alone, as
    // calling an empty std::function throws.
    struct Case {
        const char* name;
        Bytes thermal;
        std::vector<TWProtocolMixedTypeKeyValuePair> metadata;
        bool delivered;
        std::function<void(const dwtest::SeenFrame&)> check;
    };
    const Bytes bigEndian = sensorFrame(160, 120, true, 2);
    // This test sends no sled information, so a frame without metadata is read with the device's
    // initial settings: 80 by 60, big-endian.
    const Bytes defaults = sensorFrame(80, 60, true, 4);
    // 160 by 120 words need 38,400 bytes, so the first case, with 20,000, falls short. Where
    // ffcState comes twice, the first value is the one kept.
    const Case cases[] = {
        {"thermal part shorter than its sizes", Bytes(20000, 1), goodMetadata, false, nullptr},
        {"width of 70,000", good, {numberPair("thermalWidth", 70000), numberPair("thermalHeight", 120)}, false, nullptr},
        {"height of 0 gives an empty image", good, {numberPair("thermalWidth", 160), numberPair("thermalHeight", 0)}, true,
         [](const dwtest::SeenFrame& frame) {
             // The delivered width comes from the sensor's height, so a height of 0 shows up here
             // as a width of 0.
             EXPECT_EQ(frame.width, 0u);
             EXPECT_TRUE(frame.pixels.empty());
         }},
        {"big-endian words", bigEndian,
         {numberPair("thermalWidth", 160), numberPair("thermalHeight", 120), booleanPair("bigEndianThermal", true)}, true,
         [&](const dwtest::SeenFrame& frame) {
             EXPECT_EQ(frame.pixels, dwtest::plainThermalDecode(bigEndian.data(), 160, 120, true));
         }},
        {"ffcState twice", good,
         {numberPair("thermalWidth", 160), numberPair("thermalHeight", 120), booleanPair("bigEndianThermal", false),
          textPair("ffcState", "FFC_VALID_IMG"), textPair("ffcState", "FFC_PROGRESS")},
         true, [](const dwtest::SeenFrame& frame) { EXPECT_EQ(frame.ffcState, TWPDeviceWrapper::FFCState::VALID_IMG); }},
        {"no metadata takes the sled's settings", defaults, {}, true,
         [&](const dwtest::SeenFrame& frame) {
             EXPECT_EQ(frame.width, 60u);
             EXPECT_EQ(frame.height, 80u);
             EXPECT_EQ(frame.pixels, dwtest::plainThermalDecode(defaults.data(), 80, 60, true));
             // The value a frame carries when no metadata gives a shutter temperature.
             EXPECT_EQ(frame.shutterTemperature, -1.0f);
         }},
    };
    size_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sled.feed(c.metadata.empty() ? dwtest::SledPacketWriter::frameWithoutMetadata(c.thermal, visual)
                                     : sled.writer.frame(c.thermal, visual, c.metadata),
                  TransportProtocolType::frame);
        if (c.delivered) {
            ASSERT_TRUE(sled.delegate.waitForCount("frame", ++frames));
            sled.delegate.read([&](const RecordingDelegate& d) { c.check(d.frames_.back()); });
        }
        // A good frame follows each case, dropped or not: its arrival shows that the bad one
        // neither stopped the loop nor left bytes behind that would spoil the next packet.
        sled.feed(sled.writer.frame(good, visual, goodMetadata), TransportProtocolType::frame);
        ASSERT_TRUE(sled.delegate.waitForCount("frame", ++frames));
        EXPECT_EQ(sled.delegate.read([](const RecordingDelegate& d) { return d.frames_.back().width; }), 120u);
    }
    // One message for each of the two cases marked as not delivered.
    EXPECT_EQ(log.count("Dropping a frame of"), 2u);
}

TEST(DeviceCraftedPackets, ADelegateThatThrowsLosesOneFrameAndTheLoopGoesOn) {
    CraftedSled sled;
    dwtest::LogRecorder log;
    bool thrown = false;
    sled.delegate.onFrame = [&](const TWPDeviceWrapper::Frame&) {
        if (!thrown) {
            // Set before the throw, so that the second frame passes.
            thrown = true;
            throw std::runtime_error("delegate failure");
        }
    };
    const Bytes raw = sensorFrame(80, 60, true, 5);
    const Bytes wire = dwtest::SledPacketWriter::frameWithoutMetadata(raw, Bytes(2000, 1));
    sled.feed(wire, TransportProtocolType::frame);
    sled.feed(wire, TransportProtocolType::frame);
    ASSERT_TRUE(sled.delegate.waitForCount("frame", 1));
    EXPECT_EQ(log.count("twpFrameReceived failed: delegate failure"), 1u);
    EXPECT_EQ(log.with("twpFrameReceived failed")[0].level, TWPDeviceWrapper::LogLevel::PANIC);
}

TEST(DeviceCraftedPackets, ADelegateAddedWhileConnectedGetsItsAnswerWhateverItThrows) {
    CraftedSled sled;
    sled.sendInformation({});
    dwtest::LogRecorder log;
    RecordingDelegate late;
    // An int is not a std::exception, so a handler for that type alone would let it through.
    late.onConnect = [](const TWPDeviceWrapper::DeviceInformation&) { throw 42; };
    // The addition waits for the device's answer, so it runs on a thread of its own and the test
    // can put a limit on the wait.
    auto adding = std::async(std::launch::async, [&] { sled.device.addCallbackDelegate(&late); });
    // A hang guard only: an unanswered addition waits for ever.
    ASSERT_EQ(adding.wait_for(quarn::testing::generousDeadline), std::future_status::ready);
    // Would rethrow an exception that had escaped from the addition, so it also shows that the 42
    // did not reach the caller.
    adding.get();
    EXPECT_EQ(log.count("A delegate raised an exception while it was brought up to date"), 1u);
    // The late delegate is destroyed before the sled, so it has to be taken off first.
    sled.device.removeCallbackDelegate(&late);
}

TEST(DeviceCraftedPackets, TheSledsLastWordsArriveBeforeItsLinkGoesDown) {
    CraftedSled sled;
    sled.sendInformation({});
    // rebootDevice blocks until the sled answers, and the test plays the sled, so the call needs
    // another thread.
    auto reboot = std::async(std::launch::async, [&] {
        return sled.device.rebootDevice(TWPDeviceWrapper::DeviceOperatingMode::UPGRADE);
    });
    // The answer may be fed only once the request has gone out; before that, nobody would be
    // waiting for it.
    ASSERT_TRUE(dwtest::eventually([&] { return sled.spy.configCount(R"("type":"reboot")") == 1; }));
    // The answer and the link down leave one after the other, as the accessory sends them.
    sled.feed(sled.writer.config("rebootStatus", {textPair("operatingMode", "updater")}), TransportProtocolType::config);
    sled.device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
    // The text "updater" comes back as UPGRADE. The link was reported down without waiting for the
    // answer to be handled, so this result shows that the answer was still taken first.
    EXPECT_EQ(reboot.get(), TWPDeviceWrapper::DeviceOperatingMode::UPGRADE);
    ASSERT_TRUE(sled.delegate.waitForCount("disconnect", 1));
}

}  // namespace
