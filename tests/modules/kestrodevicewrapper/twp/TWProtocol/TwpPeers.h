/*
 * The two peers wrap the library's C devices: each passes its own address as the owner, and the
 * static callbacks turn that pointer back into the object. A packet written by one device goes
 * through its peer's sink into a queue of BackToBack, and pump() takes it out in pieces and hands
 * them to the other device's parser. Callbacks run inside that parse call, and whatever they write
 * lands in the queues and is carried by the same pump(). Tests therefore set the public knobs
 * first, issue requests on the phone, pump, and then read the recorded vectors and counters.
 */
#pragma once
// A phone device and a sled device of the accessory protocol, wired back to back in one thread:
// each side's outgoing bytes queue up per channel and are fed to the other side in pieces cut at
// seeded random points, as the accessory sessions deliver them. The phone records every callback;
// the sled keeps small files in memory. Shared by the tests, the fuzz targets, the seed corpus
// and the benchmarks.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolPhoneFunctions.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolSledFunctions.h"

namespace twptest {

using Bytes = std::vector<uint8_t>;

// Returns the text with its terminating zero in memory from malloc, as a C interface can release
// it. Whoever ends up owning the copy has to use free, not delete.
inline char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A value of a pair, held by the test.
struct Value {
    // Only the field that matches the type is filled by of(); the others keep these defaults,
    // which is what lets operator== compare every field without looking at the type first.
    TWProtocolMixedValueType type = TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
    double number = 0;
    bool boolean = false;
    bool isNull = false;
    std::string text;

    // Copies the content out of the container, so the result stays valid after the container and
    // its string are gone.
    static Value of(const TWProtocolMixedTypeValueContainer& container) {
        Value value;
        value.type = container.valueType;
        switch (container.valueType) {
            case TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER:
                value.number = container.value.asNumber;
                break;
            case TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN:
                value.boolean = container.value.asBoolean != 0;
                break;
            // Every type other than number and boolean is read as a string. A null string sets
            // isNull and leaves the text empty, so null and "" remain distinguishable in a
            // comparison.
            default:
                value.isNull = container.value.asString == nullptr;
                if (!value.isNull) value.text = container.value.asString;
                break;
        }
        return value;
    }

    // Numbers are compared exactly, without a tolerance, so an expected value has to be the very
    // double that should arrive; 301.25, for one, has an exact binary form.
    bool operator==(const Value& other) const {
        return type == other.type && number == other.number && boolean == other.boolean && isNull == other.isNull &&
               text == other.text;
    }
};

using Pairs = std::vector<std::pair<std::string, Value>>;

// Makes a deep copy in the original order and keeps duplicate keys, as the result is a vector and
// not a map. With a count of 0 the pointer is not read. Each key must be a valid string.
inline Pairs pairsOf(const TWProtocolMixedTypeKeyValuePair* pairs, size_t count) {
    Pairs result;
    for (size_t i = 0; i < count; ++i) result.emplace_back(pairs[i].key, Value::of(pairs[i].valueContainer));
    return result;
}

// One piece of bytes as it was fed to a side.
struct Piece {
    TWProtocolPacketProtocolType channel;
    Bytes bytes;
};

// ---------------------------------------------------------------------------------------------
// The sled: in-memory files, options echoed back, a firmware upgrade and reboots recorded.
class SledPeer {
public:
    using Sink = std::function<int32_t(const uint8_t*, size_t, TWProtocolPacketProtocolType)>;

    // The members declared above device_, sink_ among them, are already built when the device is
    // created with this object as its owner, so a callback can use them from the start.
    explicit SledPeer(Sink sink) : sink_(std::move(sink)), device_(TWProtocol_sled_create(this)) {
        TWProtocol_sled_parser_setOutgoingBufferCallback(device_, &SledPeer::outgoing);
        TWProtocol_sled_setSledInformationRetrieverCallback(device_, &SledPeer::information);
        TWProtocol_sled_setCurrentOperatingModeRetrieverCallback(device_, &SledPeer::operatingMode);
        TWProtocol_sled_setFileOpenerCallback(device_, &SledPeer::openFile);
        TWProtocol_sled_setFileCloserCallback(device_, &SledPeer::closeFile);
        TWProtocol_sled_setFileReaderCallback(device_, &SledPeer::readFile);
        TWProtocol_sled_setFileWriterCallback(device_, &SledPeer::writeFile);
        TWProtocol_sled_setFreeFilesystemSpaceRetrieverCallback(device_, &SledPeer::freeSpace);
        TWPRotocol_sled_setFirmwareUpgradeStarterCallback(device_, &SledPeer::startUpgrade);
        TWProtocol_sled_setRebootFunctionRetrieverCallback(device_, &SledPeer::rebooter);
        TWProtocol_sled_setSetOptionCallback(device_, &SledPeer::setOption);
    }
    // Takes the link down before the device is destroyed. Both calls stand in the destructor's
    // body, where the members are still alive for a callback that either call might make.
    ~SledPeer() {
        TWProtocol_sled_parser_setCommunicationLinkStatus(device_, 0);
        TWProtocol_sled_destroy(device_);
    }
    // The device holds the address of this object as its owner, so a copy would share a device
    // whose callbacks still reach the first object, and both would destroy it.
    SledPeer(const SledPeer&) = delete;
    SledPeer& operator=(const SledPeer&) = delete;

    TWProtocolSledDevice* device() { return device_; }

    // What the information retriever hands out: string pairs, plus optional extras.
    std::vector<std::pair<std::string, std::string>> information_ = {
        {"serialNumberBoard", "SB-1"},        {"partNumberBoard", "PB-2"},
        {"versionBoard", "3"},                {"serialNumberCorelet", "SC-4"},
        {"versionCorelet", "5"},              {"versionTallowinFactoryESW", "6"},
        {"versionTallowinOperationalESW", "7"}, {"versionTallowinUpdaterESW", "8"},
        {"versionTallowinAPI", "9"},          {"gitRevision", "abcdef"}};
    // Adds an "operatingMode" pair whose text is fixed at "updater", whatever mode_ holds, so that
    // a test can tell the two sources apart.
    bool offerOwnOperatingMode_ = false;
    bool offerNumberPair_ = false;
    // The count the retriever returns in place of the number of pairs it hands out, and whether
    // it hands out no array at all.
    std::optional<int32_t> reportedPairCount_;
    // Takes precedence over the pairs and both extras: the retriever then gives a null array with
    // reportedPairCount_, or with 0 when that is not set.
    bool withholdPairArray_ = false;
    TWProtocolSledOperatingMode mode_ = TWPROTOCOL_SLED_MODE_FACTORY;

    // Contents by path. They outlive the descriptors, so a test can fill a file before a transfer
    // and inspect it after the close.
    std::map<std::string, Bytes> files_;
    struct OpenFile {
        std::string path;
        TWProtocolFileOpenMode mode;
        size_t position = 0;
    };
    // Keyed by descriptor. Two opens of one path get separate entries with separate positions but
    // share the same content in files_.
    std::map<int32_t, OpenFile> open_;
    // Only counts up, so a closed descriptor is not handed out again and a late read or write on
    // it gets -9.
    int32_t nextDescriptor_ = 3;
    // 16 shifted left by 20 is 16777216 bytes, or 16 MiB. Writing to files_ does not reduce it; a
    // test that wants a full disk sets it directly.
    uint64_t freeSpace_ = 16u << 20;
    // Added to what the reader reports it read (a reader that claims more than it was given).
    int32_t readOverclaim_ = 0;
    // This and the two counters below go up on entry to their callbacks, so calls that fail or
    // name an unknown descriptor are counted as well.
    int openerCalls_ = 0;
    int closerCalls_ = 0;
    int writerCalls_ = 0;
    size_t writtenBytes_ = 0;

    // Returned as it is by the upgrade starter, which records the path in either case.
    int32_t upgradeStartResult_ = 0;
    std::vector<std::string> upgradePaths_;
    std::vector<TWProtocolSledOperatingMode> reboots_;
    // The value packetsSent_ had when the reboot function ran, which shows what had already gone
    // out by then.
    size_t packetsSentBeforeReboot_ = 0;
    size_t packetsSent_ = 0;  // outgoing header writes
    std::vector<std::pair<std::string, Value>> optionsSet_;

private:
    static SledPeer& self(void* owner) { return *static_cast<SledPeer*>(owner); }

    static int32_t outgoing(void* owner, const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType type) {
        SledPeer& sled = self(owner);
        // Counted before the sink answers, so a write that the sink refuses is included here.
        ++sled.packetsSent_;
        return sled.sink_(bytes, length, type);
    }
    static int32_t information(void* owner, TWProtocolMixedTypeKeyValuePair** pairs) {
        SledPeer& sled = self(owner);
        if (sled.withholdPairArray_) {
            *pairs = nullptr;
            return sled.reportedPairCount_.value_or(0);
        }
        std::vector<TWProtocolMixedTypeKeyValuePair> list;
        for (const auto& [key, text] : sled.information_) {
            // The value is a fresh malloc copy for each call, so releasing one answer does not
            // touch information_ or a later answer.
            list.push_back(TWProtocol_GetMixedTypeKeyValuePairWithStringValue(key.c_str(), copyText(text)));
        }
        if (sled.offerOwnOperatingMode_) {
            list.push_back(TWProtocol_GetMixedTypeKeyValuePairWithStringValue("operatingMode", copyText("updater")));
        }
        if (sled.offerNumberPair_) list.push_back(TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", 160));
        *pairs = static_cast<TWProtocolMixedTypeKeyValuePair*>(std::malloc(list.size() * sizeof list[0]));
        std::copy(list.begin(), list.end(), *pairs);
        // The array holds what was built, ten pairs by default and twelve with both extras;
        // reportedPairCount_ changes only the number returned, not the array.
        return sled.reportedPairCount_.value_or(static_cast<int32_t>(list.size()));
    }
    static TWProtocolSledOperatingMode operatingMode(void* owner) { return self(owner).mode_; }
    static int32_t openFile(void* owner, const char* path, TWProtocolFileOpenMode mode) {
        SledPeer& sled = self(owner);
        ++sled.openerCalls_;
        // Reading needs an existing file; a missing one gives -2 and uses up no descriptor.
        if (mode == TWPROTOCOL_FILE_OPEN_MODE_READ && sled.files_.count(path) == 0) return -2;
        // Opening for writing creates the path or empties what it held, so a second upload
        // replaces the first instead of extending it.
        if (mode == TWPROTOCOL_FILE_OPEN_MODE_WRITE) sled.files_[path].clear();
        const int32_t descriptor = sled.nextDescriptor_++;
        sled.open_[descriptor] = {path, mode, 0};
        return descriptor;
    }
    static void closeFile(void* owner, int32_t descriptor) {
        SledPeer& sled = self(owner);
        ++sled.closerCalls_;
        sled.open_.erase(descriptor);
    }
    static int32_t readFile(void* owner, int32_t descriptor, uint8_t* buffer, uint64_t size) {
        SledPeer& sled = self(owner);
        auto open = sled.open_.find(descriptor);
        if (open == sled.open_.end()) return -9;
        const Bytes& file = sled.files_[open->second.path];
        // Reads up to what is left after the position. A 10-byte file read 4 bytes at a time gives
        // 4, 4, 2 and then 0, which marks the end.
        const size_t n = std::min<size_t>(size, file.size() - open->second.position);
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (n > 0) std::memcpy(buffer, file.data() + open->second.position, n);
        open->second.position += n;
        // The position has moved by the true count. With readOverclaim_ at 5, a read that copied 4
        // bytes reports 9, and the next one still starts 4 bytes further on.
        return static_cast<int32_t>(n) + sled.readOverclaim_;
    }
    static int32_t writeFile(void* owner, int32_t descriptor, const uint8_t* data, uint64_t length) {
        SledPeer& sled = self(owner);
        ++sled.writerCalls_;
        auto open = sled.open_.find(descriptor);
        if (open == sled.open_.end()) return -9;
        Bytes& file = sled.files_[open->second.path];
        // Data is appended in order of arrival; the position in OpenFile is not used for writing.
        file.insert(file.end(), data, data + length);
        sled.writtenBytes_ += length;
        return static_cast<int32_t>(length);
    }
    static uint64_t freeSpace(void* owner, int32_t) { return self(owner).freeSpace_; }
    static int32_t startUpgrade(void* owner, const char* path) {
        SledPeer& sled = self(owner);
        sled.upgradePaths_.push_back(path);
        return sled.upgradeStartResult_;
    }
    static void reboot(void* owner) {
        SledPeer& sled = self(owner);
        sled.packetsSentBeforeReboot_ = sled.packetsSent_;
    }
    static TWProtocolSledRebootFunction rebooter(void* owner, TWProtocolSledOperatingMode mode) {
        // Modes beyond the factory mode get no reboot function and leave no record, which stands
        // for a mode the sled cannot enter.
        if (mode > TWPROTOCOL_SLED_MODE_FACTORY) return nullptr;
        // Recorded when the function is asked for, before it runs. Whether it ran shows in
        // packetsSentBeforeReboot_.
        self(owner).reboots_.push_back(mode);
        return &SledPeer::reboot;
    }
    static TWProtocolMixedTypeValueContainer setOption(void* owner, const char* name,
                                                       const TWProtocolMixedTypeValueContainer* value) {
        self(owner).optionsSet_.emplace_back(name, Value::of(*value));
        TWProtocolMixedTypeValueContainer result = *value;
        // The assignment above copies only the string pointer. The answer gets its own text, so
        // that releasing it cannot release the caller's value too.
        if (result.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING) result.value.asString = copyText(value->value.asString);
        return result;
    }

    Sink sink_;
    TWProtocolSledDevice* device_;
};

// ---------------------------------------------------------------------------------------------
// The phone: every callback recorded.
class PhonePeer {
public:
    using Sink = SledPeer::Sink;

    // As in SledPeer, sink_ and the recording vectors are declared before device_ and so exist
    // before the device can call back.
    explicit PhonePeer(Sink sink) : sink_(std::move(sink)), device_(TWProtocol_phone_create(this)) {
        TWProtocol_phone_parser_setOutgoingBufferCallback(device_, &PhonePeer::outgoing);
        TWProtocol_phone_setFrameReceivedCallback(device_, &PhonePeer::frame);
        TWProtocol_phone_setSledInformationHandlerCallback(device_, &PhonePeer::information);
        TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(device_, &PhonePeer::voltage);
        TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(device_, &PhonePeer::chargingState);
        TWProtocol_phone_setBatteryChargingCurrentUpdateHandlerCallback(device_, &PhonePeer::chargingCurrent);
        TWProtocol_phone_setOptionStatusHandlerCallback(device_, &PhonePeer::option);
        TWProtocol_phone_setFileOpenResponseCallback(device_, &PhonePeer::openStatus);
        TWProtocol_phone_setFileRequestResponseCallback(device_, &PhonePeer::fileResponse);
    }
    ~PhonePeer() {
        TWProtocol_phone_parser_setCommunicationLinkStatus(device_, 0);
        TWProtocol_phone_destroy(device_);
    }
    PhonePeer(const PhonePeer&) = delete;
    PhonePeer& operator=(const PhonePeer&) = delete;

    TWProtocolPhoneDevice* device() { return device_; }

    // The context is passed on untouched and recorded with the status, so a test can use its
    // address to match answers to requests.
    int32_t requestUpgrade(const char* path, void* context = nullptr) {
        return TWProtocol_phone_enqueueFirmwareUpgradeRequest(device_, path, context, &PhonePeer::upgradeStatus);
    }
    int32_t requestReboot(TWProtocolSledOperatingMode mode, void* context = nullptr) {
        return TWProtocol_phone_enqueueRebootRequest(device_, mode, context, &PhonePeer::rebootStatus);
    }

    struct Frame {
        Bytes thermal;
        Bytes visual;
        Pairs metadata;
    };
    struct Information {
        TWProtocolSledOperatingMode mode;
        Pairs pairs;
    };
    struct OpenStatus {
        int32_t descriptor;
        std::string path;
        TWProtocolFileOpenMode mode;
        void* context;
    };
    struct FileResponse {
        int32_t lengthOrStatus;
        int32_t descriptor;
        Bytes data;
        void* context;
    };
    struct UpgradeStatus {
        std::string message;
        TWProtocolFirmwareUpgradeStatusUpdateType type;
        void* context;
    };
    struct RebootStatus {
        TWProtocolSledOperatingMode requested;
        TWProtocolSledOperatingMode resulting;
        void* context;
    };

    // When false, frames are still counted in frameCount_ but not copied, which keeps long runs
    // from piling up memory.
    bool keepFrames_ = true;
    size_t frameCount_ = 0;
    std::vector<Frame> frames_;
    std::vector<Information> information_;
    std::vector<std::pair<float, int32_t>> voltages_;
    std::vector<TWProtocolBatteryChargingState> chargingStates_;
    std::vector<int32_t> chargingCurrents_;
    std::vector<std::pair<std::string, Value>> options_;
    std::vector<OpenStatus> openStatuses_;
    std::vector<FileResponse> fileResponses_;
    std::vector<UpgradeStatus> upgrades_;
    std::vector<RebootStatus> reboots_;
    // Called from the file response callback, for tests that answer data with requests.
    std::function<void(const FileResponse&)> onFileResponse_;

private:
    static PhonePeer& self(void* owner) { return *static_cast<PhonePeer*>(owner); }

    static int32_t outgoing(void* owner, const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType type) {
        return self(owner).sink_(bytes, length, type);
    }
    static void frame(void* owner, const uint8_t* thermal, uint64_t thermalLength, const uint8_t* visual,
                      uint64_t visualLength, const TWProtocolMixedTypeKeyValuePair* metadata, uint64_t count) {
        PhonePeer& phone = self(owner);
        ++phone.frameCount_;
        if (!phone.keepFrames_) return;
        phone.frames_.push_back({Bytes(thermal, thermal + thermalLength), Bytes(visual, visual + visualLength),
                                 pairsOf(metadata, static_cast<size_t>(count))});
    }
    static void information(void* owner, TWProtocolSledOperatingMode mode, const TWProtocolMixedTypeKeyValuePair* pairs,
                            size_t count) {
        self(owner).information_.push_back({mode, pairsOf(pairs, count)});
    }
    static void voltage(void* owner, float volts, int32_t percentage) {
        self(owner).voltages_.emplace_back(volts, percentage);
    }
    static void chargingState(void* owner, TWProtocolBatteryChargingState state) {
        self(owner).chargingStates_.push_back(state);
    }
    static void chargingCurrent(void* owner, int32_t current) { self(owner).chargingCurrents_.push_back(current); }
    static void option(void* owner, const char* name, const TWProtocolMixedTypeValueContainer* value) {
        self(owner).options_.emplace_back(name, Value::of(*value));
    }
    static void openStatus(void* owner, int32_t descriptor, const char* path, TWProtocolFileOpenMode mode, void* context) {
        self(owner).openStatuses_.push_back({descriptor, path, mode, context});
    }
    static void fileResponse(void* owner, int32_t lengthOrStatus, int32_t descriptor, const uint8_t* data, void* context) {
        PhonePeer& phone = self(owner);
        FileResponse response{lengthOrStatus, descriptor, {}, context};
        // A positive value is the length of the data, while zero and negative values carry none.
        // The data stays empty for those, and they are never used as a size.
        if (data != nullptr && lengthOrStatus > 0) response.data.assign(data, data + lengthOrStatus);
        // Stored before the hook runs, so the hook already finds the response in fileResponses_.
        // The reference it gets points into that vector and may dangle once another response is
        // added, so it must not be kept.
        phone.fileResponses_.push_back(response);
        if (phone.onFileResponse_) phone.onFileResponse_(phone.fileResponses_.back());
    }
    static void upgradeStatus(void* owner, const char* message, TWProtocolFirmwareUpgradeStatusUpdateType type,
                              void* context) {
        self(owner).upgrades_.push_back({message, type, context});
    }
    static void rebootStatus(void* owner, TWProtocolSledOperatingMode requested, TWProtocolSledOperatingMode resulting,
                             void* context) {
        self(owner).reboots_.push_back({requested, resulting, context});
    }

    Sink sink_;
    TWProtocolPhoneDevice* device_;
};

// ---------------------------------------------------------------------------------------------
// The two sides back to back. Bytes queue per direction and channel; pump() feeds them to the
// other side in pieces whose sizes are drawn (seeded) from the cut sizes, until nothing is left.
class BackToBack {
public:
    // The same seed, cut sizes and calls give the same sequence of cuts, so a failure can be
    // repeated. The list must not be empty, as its size is a divisor, and it needs a size above 0
    // or pump() would never drain a queue.
    explicit BackToBack(uint32_t seed = 1, std::vector<size_t> cutSizes = {1, 7, 1024, 64000})
        : random_(seed),
          cutSizes_(std::move(cutSizes)),
          phone([this](const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType type) {
              return queue(toSled_, phoneWrites_, bytes, length, type);
          }),
          sled([this](const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType type) {
              return queue(toPhone_, sledWrites_, bytes, length, type);
          }) {}

    // Link up on both sides, as the accessory sessions open, and the sled's information delivered.
    void connect() {
        TWProtocol_phone_parser_setCommunicationLinkStatus(phone.device(), 1);
        TWProtocol_sled_parser_setCommunicationLinkStatus(sled.device(), 1);
        pump();
    }

    // Each round takes at most one piece from each of the six queues, so channels and directions
    // interleave. Order is kept within one channel and direction, but not between channels.
    // Replies queued during a round keep the loop going; it ends after a round in which every
    // queue was found empty.
    void pump() {
        bool moved = true;
        while (moved) {
            moved = false;
            for (uint32_t channel = 0; channel < 3; ++channel) {
                // The |= evaluates feedOne() each time, whereas a || would skip the remaining
                // queues once something had moved.
                moved |= feedOne(toSled_[channel], channel, false);
                moved |= feedOne(toPhone_[channel], channel, true);
            }
        }
    }

    // The pieces each side was fed, in order (for the fuzz targets' seeds).
    std::vector<Piece> fedToPhone_;
    std::vector<Piece> fedToSled_;
    // Config packets each side wrote (counted by header writes).
    size_t phoneWrites_ = 0;
    size_t sledWrites_ = 0;
    // Counts pieces for which a parser returned a negative result. A test with well-formed traffic
    // can expect 0 here.
    int failedParses_ = 0;
    bool recordPieces_ = false;
    // When set, the phone's outgoing callback refuses everything.
    bool phoneOutgoingFails_ = false;

private:
    int32_t queue(std::array<std::deque<uint8_t>, 3>& queues, size_t& writes, const uint8_t* bytes, size_t length,
                  TWProtocolPacketProtocolType type) {
        // Both sinks share this function, so the direction is recognised by the address of the
        // queue array. The refusal comes before the count and the insertion and leaves no trace in
        // either.
        if (&queues == &toSled_ && phoneOutgoingFails_) return -1;
        // There are only three queues per direction, so a higher type would index past the array.
        if (type > 2) return -1;
        // Goes up once for each accepted call, whatever its channel or length.
        ++writes;
        queues[type].insert(queues[type].end(), bytes, bytes + length);
        return static_cast<int32_t>(length);
    }

    bool feedOne(std::deque<uint8_t>& queue, uint32_t channel, bool toPhone) {
        if (queue.empty()) return false;
        // Drawn anew for each piece, and capped by what is queued: with 2000 bytes waiting and
        // 1024 drawn twice, the pieces are 1024 and 976 bytes.
        const size_t cut = cutSizes_[random_() % cutSizes_.size()];
        const size_t n = std::min(cut, queue.size());
        // A deque is not contiguous, so the bytes are copied into a vector that the parser can
        // read through one pointer. They leave the queue before the parse call, whose callbacks
        // may add to the queues.
        Bytes piece(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        if (recordPieces_) (toPhone ? fedToPhone_ : fedToSled_).push_back({channel, piece});
        const int32_t result = toPhone ? TWProtocol_phone_parser_parseIncomingBuffer(phone.device(), piece.data(), n, channel)
                                       : TWProtocol_sled_parser_parseIncomingBuffer(sled.device(), piece.data(), n, channel);
        // A failed piece is not put back; the next one follows it, as on a real stream.
        if (result < 0) ++failedParses_;
        return true;
    }

    std::array<std::deque<uint8_t>, 3> toSled_;
    std::array<std::deque<uint8_t>, 3> toPhone_;
    std::mt19937 random_;
    std::vector<size_t> cutSizes_;

public:
    // Declared after the queues, the generator and the counters, so the peers are built last and
    // destroyed first. Their sinks refer to those members, which must still exist when a
    // destructor takes the link down.
    PhonePeer phone;
    SledPeer sled;
};

// ---------------------------------------------------------------------------------------------
// The fuzz targets' input: records of one channel byte (taken modulo 3), a 16-bit little-endian
// length and that many bytes (fewer at the end of the input).
inline Bytes encodeFuzzInput(const std::vector<Piece>& pieces) {
    Bytes input;
    for (const Piece& piece : pieces) {
        // A piece longer than 65535 bytes is split over several records on the same channel: 70000
        // bytes become 65535 and 4465. The second half of the condition lets an empty piece
        // through once, so that it still yields a record of length 0.
        for (size_t done = 0; done < piece.bytes.size() || (done == 0 && piece.bytes.empty());) {
            const size_t n = std::min<size_t>(piece.bytes.size() - done, 0xFFFF);
            input.push_back(static_cast<uint8_t>(piece.channel));
            // Low byte first: 4465 is 0x1171 and is written as 71 11.
            input.push_back(static_cast<uint8_t>(n));
            input.push_back(static_cast<uint8_t>(n >> 8));
            input.insert(input.end(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(done),
                         piece.bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
            done += n;
            // For an empty piece done stays 0, so without this the loop condition would hold
            // forever.
            if (n == 0) break;
        }
    }
    return input;
}

// Accepts any input. The pointer passed to feed points into data and is good for the given length
// only; nothing is copied.
template <typename Feed>
void decodeFuzzInput(const uint8_t* data, size_t size, Feed&& feed) {
    size_t at = 0;
    // A record needs its three header bytes, so one or two left over at the end are ignored.
    while (at + 3 <= size) {
        const auto channel = static_cast<TWProtocolPacketProtocolType>(data[at] % 3);
        // The length is cut to what follows the header. For the input 02 05 00 AA BB the header
        // asks for 5 bytes, 2 are there, and feed gets channel 2 with AA BB.
        const size_t length = std::min<size_t>(data[at + 1] | static_cast<size_t>(data[at + 2]) << 8, size - at - 3);
        feed(channel, data + at + 3, length);
        at += 3 + length;
    }
}

// The simulated accessory's frame: a thermal part of `thermalLength` bytes, a visual part and
// the six metadata pairs.
struct SampleFrame {
    Bytes thermal;
    Bytes visual;
    TWProtocolMixedTypeKeyValuePair pairs[6];
    // The same pairs as pointers, closed by a null entry, which is why it has one place more than
    // pairs.
    TWProtocolMixedTypeKeyValuePair* list[7];

    // The content follows from the seed and the lengths alone, the visual bytes continuing the
    // sequence where the thermal ones stop. The width and height pairs stay at 160 and 120
    // whatever thermalLength is, so the caller picks a length to suit.
    SampleFrame(size_t thermalLength, size_t visualLength, uint32_t seed) : thermal(thermalLength), visual(visualLength) {
        std::mt19937 random(seed);
        for (auto& byte : thermal) byte = static_cast<uint8_t>(random());
        for (auto& byte : visual) byte = static_cast<uint8_t>(random());
        // The string values here are literals, unlike the malloc copies SledPeer hands out, so
        // they must not be freed.
        pairs[0] = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("shutterState", "OFF");
        pairs[1] = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("ffcState", "FFC_VALID_RAD");
        pairs[2] = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("shutterTemperature", 301.25);
        pairs[3] = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", 160);
        pairs[4] = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalHeight", 120);
        pairs[5] = TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("bigEndianThermal", 0);
        for (int i = 0; i < 6; ++i) list[i] = &pairs[i];
        list[6] = nullptr;
    }
    // The entries of list point into this object's own pairs; a copied list would still point into
    // the source and dangle once that was gone.
    SampleFrame(const SampleFrame&) = delete;
    SampleFrame& operator=(const SampleFrame&) = delete;
};

}  // namespace twptest
