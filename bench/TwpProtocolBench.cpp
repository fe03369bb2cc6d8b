// The accessory packet protocol's hot paths against their anchors:
// - frame reception: 100 frames of the simulated accessory's size (39,852-byte thermal part,
//   70,000-byte visual part, six metadata pairs) fed to a phone device in 64,000-byte and in
//   1,024-byte pieces, through to the frame callback, against memcpy of the same bytes in the
//   same pieces;
// - zcrc32 over 1 MiB against zlib's crc32;
// - the six-pair frame metadata written and read back against RapidJSON writing and parsing the
//   same object.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolPhoneFunctions.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times three parts of the protocol code, each as a pair of library work and plain anchor.
// frameStream() lets the library's own writer produce the wire bytes once, and both frame
// benchmarks cut that stream into pieces of the size given by their argument. TwpBenchPhone pushes
// the pieces through a phone device and counts the frames that reach its callback, so a run that
// loses frames is reported as an error instead of a good time. The CRC pair is checked in the same
// spirit, against zlib's result.
constexpr size_t kThermalLength = 39852;
constexpr size_t kVisualLength = 70000;
constexpr int kFrames = 100;

// The fixed seed makes the bytes repeatable, so the two CRC benchmarks, which pass the same size
// and seed, hash identical data.
Bytes twpBenchRandomBytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}


// The wire bytes of 100 frames, as the sled side writes them.
const Bytes& frameStream() {
    // The lambda runs on the first call only; later calls share the finished stream by reference.
    static const Bytes stream = [] {
        Bytes wire;
        TWProtocolAggregateParserState writer{};
        TWProtocolParserResetState(&writer);
        // A lambda without captures converts to a plain function pointer, so the target vector has
        // to come in through owner, which is the &wire passed to the write call below. Returning
        // the full length reports all bytes as taken.
        writer.outgoingBufferWriteCallbackFunction = [](void* owner, const uint8_t* bytes, size_t length,
                                                        TWProtocolPacketProtocolType) {
            auto& out = *static_cast<Bytes*>(owner);
            out.insert(out.end(), bytes, bytes + length);
            return static_cast<int32_t>(length);
        };
        const twptest::SampleFrame frame(kThermalLength, kVisualLength, 1);
        for (int i = 0; i < kFrames; ++i) {
            TWProtocol_framePacketParser_writeFrameToOutputBuffer(&wire, frame.thermal.data(), frame.thermal.size(),
                                                                  frame.visual.data(), frame.visual.size(), frame.list,
                                                                  &writer);
        }
        return wire;
    }();
    return stream;
}

// A phone device with the link up whose frame callback counts frames.
class TwpBenchPhone {
public:
    // The device gets the address of frames_ as its owner pointer, and the frame callback
    // increments the counter through it.
    TwpBenchPhone() : device_(TWProtocol_phone_create(&frames_)) {
        // Drops whatever the phone sends but reports it as written, as there is no sled to answer.
        TWProtocol_phone_parser_setOutgoingBufferCallback(
            device_, [](void*, const uint8_t*, size_t length, TWProtocolPacketProtocolType) { return static_cast<int32_t>(length); });
        // A frame counts only if it arrives with six metadata pairs, so lost metadata shows up as
        // a lost frame too.
        TWProtocol_phone_setFrameReceivedCallback(
            device_, [](void* owner, const uint8_t* thermal, uint64_t, const uint8_t*, uint64_t,
                        const TWProtocolMixedTypeKeyValuePair* metadata, uint64_t count) {
                benchmark::DoNotOptimize(thermal);
                benchmark::DoNotOptimize(metadata);
                *static_cast<int64_t*>(owner) += count == 6 ? 1 : 0;
            });
        TWProtocol_phone_setSledInformationHandlerCallback(
            device_, [](void*, TWProtocolSledOperatingMode, const TWProtocolMixedTypeKeyValuePair*, size_t) {});
        TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(device_, [](void*, float, int32_t) {});
        TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(device_, [](void*, TWProtocolBatteryChargingState) {});
        // Comes last, so that the handlers are in place before the link is up. The destructor
        // takes the link down before it destroys the device.
        TWProtocol_phone_parser_setCommunicationLinkStatus(device_, 1);
    }
    ~TwpBenchPhone() {
        TWProtocol_phone_parser_setCommunicationLinkStatus(device_, 0);
        TWProtocol_phone_destroy(device_);
    }
    // A copy would hold the same device, destroy it a second time, and leave the callback counting
    // in the first object's frames_.
    TwpBenchPhone(const TwpBenchPhone&) = delete;
    TwpBenchPhone& operator=(const TwpBenchPhone&) = delete;

    // Cuts without regard to frame boundaries. The image parts of one frame come to 39,852 +
    // 70,000 = 109,852 bytes, more than a 64,000-byte piece, so the device must keep partial
    // frames between calls. The last piece may be shorter. piece must be above 0, or the loop
    // never advances.
    void feed(const Bytes& stream, size_t piece) {
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            TWProtocol_phone_parser_parseIncomingBuffer(device_, stream.data() + at, n, TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME);
        }
    }
    int64_t frames() const { return frames_; }

private:
    // Declared before device_ so that it is already zero when the constructor hands out its
    // address.
    int64_t frames_ = 0;
    TWProtocolPhoneDevice* device_;
};

void twpBenchFramesOurs(benchmark::State& state) {
    const Bytes& stream = frameStream();
    const auto piece = static_cast<size_t>(state.range(0));
    TwpBenchPhone phone;
    for (auto _ : state) phone.feed(stream, piece);
    // The phone lives through the whole run, so its count is a total: 5 iterations must give 500
    // frames.
    if (phone.frames() != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("frames lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The same bytes copied in the same pieces into a buffer the size of one frame's payload.
void twpBenchFramesAnchor(benchmark::State& state) {
    const Bytes& stream = frameStream();
    const auto piece = static_cast<size_t>(state.range(0));
    const size_t frameSize = stream.size() / kFrames;
    // offset stays below frameSize and n is at most piece, so a copy ends within frameSize + piece
    // and needs no split at the wrap.
    Bytes destination(frameSize + piece);
    for (auto _ : state) {
        size_t offset = 0;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            std::memcpy(destination.data() + offset, stream.data() + at, n);
            // Wraps to reuse one frame's worth of memory. With a frameSize of 110,000 and
            // 64,000-byte pieces, offset goes 0, 64,000, then 128,000 % 110,000 = 18,000.
            offset = (offset + n) % frameSize;
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void twpBenchCrcOurs(benchmark::State& state) {
    const Bytes bytes = twpBenchRandomBytes(1 << 20, 3);
    uint32_t value = 0;
    for (auto _ : state) {
        value = zcrc32(0, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(value);
    }
    // Done after the loop so that zlib's work is not timed. The input never changes, so checking
    // the last value is enough.
    if (value != static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())))) {
        state.SkipWithError("zcrc32 differs from zlib");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

void twpBenchCrcAnchor(benchmark::State& state) {
    const Bytes bytes = twpBenchRandomBytes(1 << 20, 3);
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

// One round trip per iteration: list to text, then text to a new list. The caller owns both
// results; the list goes back through the library's own function with its count, the text through
// free. Reading pairs[2] relies on the sample list having a number in third place.
void twpBenchJsonOurs(benchmark::State& state) {
    const twptest::SampleFrame frame(0, 0, 1);
    for (auto _ : state) {
        char* text = nullptr;
        TWProtocolParserGetJSONStringFromKeyValueList(frame.list, &text);
        TWProtocolMixedTypeKeyValuePair* pairs = nullptr;
        size_t count = 0;
        TWProtocolParserGetJSONKeyValueListFromString(text, &pairs, &count);
        benchmark::DoNotOptimize(pairs[2].valueContainer.value.asNumber);
        TWProtocolParserFreeDynamicJSONKeyValuePairList(&pairs, count);
        std::free(text);
    }
}

// The pairs are spelled out by hand, so a change to the sample list has to be repeated here for
// the two times to stay comparable. Buffer, writer and document are made anew in each iteration,
// which puts their allocations in the measured time.
void twpBenchJsonAnchor(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("shutterState");
        writer.String("OFF");
        writer.Key("ffcState");
        writer.String("FFC_VALID_RAD");
        writer.Key("shutterTemperature");
        writer.Double(301.25);
        writer.Key("thermalWidth");
        writer.Double(160);
        writer.Key("thermalHeight");
        writer.Double(120);
        writer.Key("bigEndianThermal");
        writer.Bool(false);
        writer.EndObject();
        rapidjson::Document document;
        document.Parse(buffer.GetString());
        benchmark::DoNotOptimize(document["shutterTemperature"].GetDouble());
    }
}

}  // namespace

// Arg arrives as state.range(0), the piece size. The number in the name is plain text and has to
// be kept in step with it.
BENCHMARK(twpBenchFramesOurs)->Name("TwpFrames64000/ours")->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(twpBenchFramesAnchor)->Name("TwpFrames64000/anchor")->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(twpBenchFramesOurs)->Name("TwpFrames1024/ours")->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(twpBenchFramesAnchor)->Name("TwpFrames1024/anchor")->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(twpBenchCrcOurs)->Name("TwpCrc1MiB/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(twpBenchCrcAnchor)->Name("TwpCrc1MiB/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(twpBenchJsonOurs)->Name("TwpMetadataJson/ours");
BENCHMARK(twpBenchJsonAnchor)->Name("TwpMetadataJson/anchor");
