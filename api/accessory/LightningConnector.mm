#import "api/accessory/LightningConnector.h"

#import "api/accessory/VREXTallowinCommunicationSessionManager.h"
#import "api/accessory/VREXTallowinEACommunicationSessionRetriever.h"

namespace quarn::live {

LightningConnector::LightningConnector() = default;

LightningConnector::~LightningConnector() {
    // The session manager reads its connector on the main thread: never leave it pointing here.
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager disconnectSessionsOf:this];
    }
}

std::error_code LightningConnector::connect(Identity const&) {
    {
        std::scoped_lock lock(mutex_);
        lossReportable_ = true;
    }
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager connectSessions:[VREXTallowinEACommunicationSessionRetriever sharedInstance]
                                                    andCallbacks:this];
    }
    return {};
}

void LightningConnector::disconnect() {
    {
        std::scoped_lock lock(mutex_);
        lossReportable_ = false;
    }
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager disconnectSessions];
    }
}

void LightningConnector::setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) {
    std::scoped_lock lock(mutex_);
    onDisconnected_ = onDisconnected;
}

void LightningConnector::setOnFrameDataReceived(PacketCallback callback) {
    std::scoped_lock lock(mutex_);
    onFrameData_ = std::move(callback);
}

void LightningConnector::setOnFileIoReceived(PacketCallback callback) {
    std::scoped_lock lock(mutex_);
    onFileIo_ = std::move(callback);
}

void LightningConnector::setOnConfigurationReceived(PacketCallback callback) {
    std::scoped_lock lock(mutex_);
    onConfiguration_ = std::move(callback);
}

void LightningConnector::sendFileIo(span<unsigned char const> packet) {
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager sendFileIo:packet.data() withLength:packet.size()];
    }
}

void LightningConnector::sendConfiguration(span<unsigned char const> packet) {
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager sendConfiguration:packet.data() withLength:packet.size()];
    }
}

void LightningConnector::startFrameStream(bool on) {
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager frameCaptureIsEnabledChangedTo:on ? YES : NO];
    }
}

}  // namespace quarn::live
