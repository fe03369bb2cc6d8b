/*
 * Runs a scripted session between two linked peers and turns the traffic recorded on the link into
 * fuzz inputs. exchangeSeeds() builds a link, hands it to runSeedExchange() and then encodes what
 * the link holds for each side. The script alternates between queuing requests and pumping the
 * link, because later steps use results of earlier ones, such as file descriptors. jsonSeeds()
 * stands apart: it returns fixed JSON texts and needs no link.
 */
#pragma once
// Seeds of the accessory protocol's fuzz targets, taken from a whole exchange of a phone and a
// sled back to back: what each side was fed, as the targets' input encodes it.

#include <string>
#include <vector>

#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

namespace twptest {

// Entries at the same index in both lists come from the same exchange, one for each direction.
struct ExchangeSeeds {
    std::vector<Bytes> phone;
    std::vector<Bytes> sled;
};

// One exchange with the files the fuzz targets' devices use: sled information, battery updates,
// options, a file read and a file written, a firmware upgrade, a reboot and frames.
inline void runSeedExchange(BackToBack& link) {
    // Switched on before connect(), so that the connection phase falls within the recording too.
    link.recordPieces_ = true;
    link.sled.files_["/calibration.zip"] = Bytes(2000, 0x5A);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    TWProtocolSledDevice* sled = link.sled.device();
    TWProtocol_phone_enqueueOpenFileRequest(phone, "/calibration.zip", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr);
    TWProtocol_phone_enqueueOpenFileRequest(phone, "/upload.bin", TWPROTOCOL_FILE_OPEN_MODE_WRITE, nullptr);
    // The open requests have to be answered before the loop below, which takes its descriptors
    // from the phone's open statuses.
    link.pump();
    for (const auto& status : link.phone.openStatuses_) {
        if (status.mode == TWPROTOCOL_FILE_OPEN_MODE_READ) {
            for (int i = 0; i < 3; ++i) TWProtocol_phone_enqueueReadFromFileRequest(phone, status.descriptor);
        } else {
            const Bytes data(3000, 0x33);
            TWProtocol_phone_enqueueWriteToFileRequest(phone, status.descriptor, data.data(), data.size());
            TWProtocol_phone_enqueueCloseFileRequest(phone, status.descriptor);
        }
    }
    // One option for each value type: number, boolean and string.
    const TWProtocolMixedTypeKeyValuePair options[] = {TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("gain", 2),
                                                       TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("doFFC", 1),
                                                       TWProtocol_GetMixedTypeKeyValuePairWithStringValue("uvcCtrl", "a,1")};
    for (const auto& option : options) TWProtocol_phone_enqueueOptionChangeRequest(phone, &option);
    link.phone.requestUpgrade("/firmware.bin");
    // Carries the file, option and upgrade requests across before the sled starts to report
    // upgrade progress.
    link.pump();
    TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(sled, "flashing", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO);
    TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(sled, "done", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS);
    TWProtocol_sled_sendBatteryVoltageUpdate(sled, 3.9f, 62);
    TWProtocol_sled_sendBatteryChargingStateUpdate(sled, TWPROTOCOL_BATTERY_STATE_NO_CHARGING);
    TWProtocol_sled_sendBatteryChargingCurrentUpdate(sled, 300);
    // Lives until the function returns, so its buffers outlast the pump that follows the enqueue.
    const SampleFrame frame(9840, 300, 1);
    TWProtocol_sled_enqueueImageFrame(sled, frame.thermal.data(), frame.thermal.size(), frame.visual.data(),
                                      frame.visual.size(), frame.list);
    link.phone.requestReboot(TWPROTOCOL_SLED_MODE_UPDATER);
    link.pump();
}

inline ExchangeSeeds exchangeSeeds() {
    ExchangeSeeds seeds;
    // Each list of cuts gets a fresh link, so recordings don't mix; two lists give two seeds per
    // side.
    for (const auto& cuts : {std::vector<size_t>{1024, 64000}, std::vector<size_t>{7, 1024}}) {
        BackToBack link(5, cuts);
        runSeedExchange(link);
        seeds.phone.push_back(encodeFuzzInput(link.fedToPhone_));
        seeds.sled.push_back(encodeFuzzInput(link.fedToSled_));
    }
    return seeds;
}

inline std::vector<std::string> jsonSeeds() {
    return {"{\"type\":\"closeFile\",\"data\":{\"streamIdentifier\":3}}",
            "{\"type\":\"setOption\",\"data\":{\"option\":\"doFFC\",\"value\":true}}",
            "{\"shutterState\":\"OFF\",\"ffcState\":\"FFC_VALID_RAD\",\"shutterTemperature\":301.25,\"thermalWidth\":160,"
            "\"thermalHeight\":120,\"bigEndianThermal\":false}",
            "{\"path\":\"/a\\u00C3\\u00A9\\t\\\"\\\\\\/\",\"z\":null,\"o\":{\"in\":[1,2]},\"n\":-1e+20}"};
}

}  // namespace twptest
