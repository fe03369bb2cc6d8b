#pragma once

// The accessory bridge's tests run the whole accessory protocol for real: the simulated Kestro
// accessory served on Unix-domain sockets (one per channel) and a phone-side Device wired to a
// connector the way the Kestro engine wires it. The connector's three data callbacks feed the
// device's channels; the device's outbound bytes leave through sendConfiguration and sendFileIo,
// and its frame requests through startFrameStream. Device events are recorded and can be read
// from any thread. Plain C++, so that Objective-C++ tests can include it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::live {
class Connector;
}

namespace quarn::testing {

enum class AccessoryChannel { configuration, fileIo, frame };

// A simulated accessory serving its channels on Unix-domain sockets.
class AccessoryEndpoints {
public:
    virtual ~AccessoryEndpoints() = default;
    // The socket path of the accessory's channel.
    virtual std::string endpointPath(AccessoryChannel channel) const = 0;
    // The accessory closes every channel's stream, as when it is unplugged.
    virtual void closeAccessoryStreams() = 0;
};

class AccessoryBridgeHarness final : public AccessoryEndpoints {
public:
    // Starts the simulated accessory and the device, and wires the device to the connector
    // (its callbacks are replaced). The connector must outlive the harness.
    explicit AccessoryBridgeHarness(quarn::live::Connector& connector);
    ~AccessoryBridgeHarness() override;
    AccessoryBridgeHarness(AccessoryBridgeHarness const&) = delete;
    AccessoryBridgeHarness& operator=(AccessoryBridgeHarness const&) = delete;

    std::string endpointPath(AccessoryChannel channel) const override;

    // The accessory's side.
    void closeAccessoryStream(AccessoryChannel channel);
    void closeAccessoryStreams() override;
    void setAccessoryReading(bool reading);
    void storeAccessoryFile(std::string const& name, std::vector<uint8_t> const& bytes);

    // The device's side. Report the link up before connecting the connector: bytes that reach the
    // device before its link is up are not for it.
    void reportLinkUp();
    // After the connector disconnects: the device drops what it holds of unfinished packets.
    void reportLinkDown();
    void startFrameCapture();
    void setOptions(std::string const& option);
    // Reads the accessory's file in 512-byte reads; blocks until the device has answered, so never
    // on the main thread. A negative result code ends the read and is kept in `result`.
    std::vector<uint8_t> readAccessoryFile(std::string const& name, int& result);

    // Recorded events, thread-safe.
    std::size_t connectCount() const;
    std::string firstSledApiVersion() const;
    std::size_t frameCount() const;
    std::size_t firstFrameWidth() const;
    // The option answers as "name=value", in order.
    std::vector<std::string> optionAnswers() const;
    std::size_t optionAnswerCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same device and simulated accessory joined by the simulation's in-process link instead of
// sockets and sessions (the reference for round trips).
class InProcessAccessoryLink final {
public:
    // Returns once the device has met the accessory.
    InProcessAccessoryLink();
    ~InProcessAccessoryLink();
    InProcessAccessoryLink(InProcessAccessoryLink const&) = delete;
    InProcessAccessoryLink& operator=(InProcessAccessoryLink const&) = delete;

    // Sends the option and waits for its answer; false when none came within the hang guard.
    bool optionRoundTrip(std::string const& option);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The frame channel's bytes of `frames` frames of the simulated accessory, packet after packet.
std::vector<uint8_t> simulatedFrameStreamBytes(std::size_t frames);

}  // namespace quarn::testing
