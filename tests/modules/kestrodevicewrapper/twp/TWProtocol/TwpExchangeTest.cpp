// The whole exchange: a phone device and a sled device back to back, their byte runs cut at
// seeded random points (1, 7, 1,024 and 64,000 bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpLogCapture.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

namespace {

using twptest::BackToBack;
using twptest::Bytes;
using twptest::LogCapture;
using twptest::PhonePeer;

// Fills a buffer with the low 8 bits of successive mt19937 draws. The C++ standard fixes that
// generator's output, so the same size and seed give the same bytes on each run and platform, and
// a mismatch in a transfer test can be repeated. Tests with two files pass different seeds, so
// content delivered under the wrong path would not compare equal.
Bytes patterned(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// Reads a whole file from the sled, answering each piece with the next readFile.
Bytes readWholeFile(BackToBack& link, const std::string& path, int* readRequests) {
    // Only the address of this variable matters: it goes out with the open request and must come
    // back unchanged in the open status and in each file response. Its value is not read.
    int context = 0;
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(link.phone.device(), path.c_str(), TWPROTOCOL_FILE_OPEN_MODE_READ,
                                                      &context),
              0);
    link.pump();
    EXPECT_EQ(link.phone.openStatuses_.size(), 1u);
    // The function returns a value, so the ASSERT macros of GoogleTest, which return void, cannot
    // be used here. The EXPECT above records the failure and this return keeps back() from being
    // called on an empty vector.
    if (link.phone.openStatuses_.empty()) return {};
    // The expectation of exactly one status means that a caller reading a second file on the same
    // link has to clear openStatuses_ first.
    const int32_t descriptor = link.phone.openStatuses_.back().descriptor;
    EXPECT_GT(descriptor, 0);
    EXPECT_EQ(link.phone.openStatuses_.back().context, &context);
    Bytes content;
    bool ended = false;
    // Drives the read loop from inside the callback: a positive length appends the piece and asks
    // for the next one, while zero (end of file) or a negative status stops the loop. The lambda
    // captures locals by reference, so it may stay installed only until this function returns.
    link.phone.onFileResponse_ = [&](const PhonePeer::FileResponse& response) {
        EXPECT_EQ(response.context, &context);
        if (response.lengthOrStatus > 0) {
            content.insert(content.end(), response.data.begin(), response.data.end());
            ++*readRequests;
            EXPECT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(link.phone.device(), descriptor), 0);
        } else {
            ended = true;
        }
    };
    // Counts the opening request, which the callback cannot count. For a file of exactly 131,072
    // bytes the total becomes 2: this one, and the one sent after the full first piece, which is
    // answered with 0.
    ++*readRequests;
    EXPECT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(link.phone.device(), descriptor), 0);
    // This single pump has to carry the whole file, because the follow-up reads are enqueued by
    // the callback while it runs. If the chain of requests breaks, ended stays false and the next
    // check fails.
    link.pump();
    EXPECT_TRUE(ended);
    // Uninstalls the lambda before content, ended and descriptor go out of scope; a later file
    // response would otherwise write through dangling references. The checks above are EXPECTs, so
    // a failed one still reaches this line.
    link.phone.onFileResponse_ = nullptr;
    return content;
}

TEST(TwpExchange, LinkUpSendsOneSledInformationWithTheOperatingModeLast) {
    // Created before the link is raised, because the sled reports on its information pairs while
    // connect() runs.
    LogCapture log;
    BackToBack link(11);
    // Both switches make the sled offer a pair that must not be sent: its own operatingMode key,
    // and thermalWidth with a number where a string is required. The expected ten pairs therefore
    // contain neither, and each leaves its warning in the log.
    link.sled.offerOwnOperatingMode_ = true;
    link.sled.offerNumberPair_ = true;
    link.connect();
    // The counter goes up once for each write and not once for each packet, so one packet adds 2.
    // The other tests rely on the same step when they compare with writes + 2.
    EXPECT_EQ(link.sledWrites_, 2u);  // one packet: header and payload
    ASSERT_EQ(link.phone.information_.size(), 1u);
    EXPECT_EQ(link.phone.information_[0].mode, TWPROTOCOL_SLED_MODE_FACTORY);
    ASSERT_EQ(link.phone.information_[0].pairs.size(), 10u);
    EXPECT_EQ(link.phone.information_[0].pairs[0].first, "serialNumberBoard");
    EXPECT_EQ(link.phone.information_[0].pairs[9].second.text, "abcdef");
    EXPECT_EQ(log.count("SLED: WARNING: received operatingMode key for sledInformation! Ignoring..."), 1u);
    EXPECT_EQ(log.count("SLED: WARNING: received version info with non string value with key 'thermalWidth'"), 1u);
    EXPECT_EQ(log.count("SLED: WARNING: Not freeing non-string value for key 'thermalWidth'"), 1u);
    EXPECT_EQ(link.failedParses_, 0);
}

TEST(TwpExchange, SledInformationOnTheWireEndsWithOperatingMode) {
    twptest::Bytes wire;
    // A sled without a phone: its outgoing bytes are collected here, and the returned length tells
    // the library that the whole run was taken.
    twptest::SledPeer sled([&wire](const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType) {
        wire.insert(wire.end(), bytes, bytes + length);
        return static_cast<int32_t>(length);
    });
    sled.information_ = {{"versionBoard", "3"}};
    sled.mode_ = TWPROTOCOL_SLED_MODE_UPDATER;
    // Raising the link writes the sled information before the call returns, so wire can be
    // examined right away without a pump.
    ASSERT_EQ(TWProtocol_sled_parser_setCommunicationLinkStatus(sled.device(), 1), 0);
    // Cuts the 16 bytes in front of the JSON text and the single byte behind it, so the comparison
    // covers the text alone, including the order of its keys.
    const std::string json(wire.begin() + 16, wire.end() - 1);
    EXPECT_EQ(json, "{\"type\":\"sledInformation\",\"data\":{\"versionBoard\":\"3\",\"operatingMode\":\"updater\"}}");
}

// The sled information's checks report and go on: the pairs that were kept are sent with the
// operating mode whatever the checks found, so the phone learns that the accessory is there and
// takes firmware upgrade requests. Only pairs announced without an array stop it.
TEST(TwpExchange, SledInformationIsSentEvenWhenItsChecksFail) {
    // One way for the sled information to be flawed. An empty reportedCount leaves the peer's pair
    // count without an override, report is the check expected to fail exactly once, and
    // pairsReceived is what the phone must still be given beside the operating mode.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> information;
        bool ownOperatingMode;
        bool numberPair;
        std::optional<int32_t> reportedCount;
        TWProtocolSledOperatingMode mode;
        const char* report;
        size_t pairsReceived;
    };
    // Each row is built to trip one particular check. The third row offers two pairs, so the check
    // on retrieved pairs passes, but both are skipped and the check on kept pairs fails with 0.
    // The last row keeps one pair, so both counts pass and only the mode is reported.
    const Case cases[] = {
        {"no pairs", {}, false, false, std::nullopt, TWPROTOCOL_SLED_MODE_FACTORY,
         "ASSERTION FAILED: numberOfRetrievedPairs > 0", 0},
        {"a negative count", {}, false, false, -1, TWPROTOCOL_SLED_MODE_FACTORY,
         "ASSERTION FAILED: numberOfRetrievedPairs > 0", 0},
        {"only pairs that are skipped", {}, true, true, std::nullopt, TWPROTOCOL_SLED_MODE_UPDATER,
         "ASSERTION FAILED: numberOfKeptPairs > 0", 0},
        {"the mode INVALID", {{"versionBoard", "3"}}, false, false, std::nullopt, TWPROTOCOL_SLED_MODE_INVALID,
         "ASSERTION FAILED: currentOperatingMode != TWPROTOCOL_SLED_MODE_INVALID", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BackToBack link(23);
        link.sled.information_ = c.information;
        link.sled.offerOwnOperatingMode_ = c.ownOperatingMode;
        link.sled.offerNumberPair_ = c.numberPair;
        link.sled.reportedPairCount_ = c.reportedCount;
        link.sled.mode_ = c.mode;
        link.connect();
        EXPECT_EQ(log.count(c.report), 1u);
        ASSERT_EQ(link.phone.information_.size(), 1u);
        EXPECT_EQ(link.phone.information_[0].mode, c.mode);
        EXPECT_EQ(link.phone.information_[0].pairs.size(), c.pairsReceived);
        // The phone refuses an upgrade until it has taken in the sled information, as the link
        // loss test shows with -1. A result of 0 therefore proves that the flawed information was
        // accepted and not just delivered to the callback.
        EXPECT_EQ(link.phone.requestUpgrade("/firmware.bin"), 0);
    }
    // The one case that stops the information: two pairs are announced but no array comes with
    // them. Nothing may reach the phone then, not even the operating mode.
    LogCapture log;
    BackToBack link(24);
    link.sled.withholdPairArray_ = true;
    link.sled.reportedPairCount_ = 2;
    link.connect();
    EXPECT_EQ(log.count("ASSERTION FAILED: retrievedPairs != NULL"), 1u);
    EXPECT_TRUE(link.phone.information_.empty());
}

TEST(TwpExchange, BatteryUpdatesReachThePhoneAndInvalidOnesAreRefused) {
    BackToBack link(12);
    link.connect();
    TWProtocolSledDevice* sled = link.sled.device();
    // A successful send gives a positive result, a refused one gives -1. Nothing reaches the
    // phone's vectors until the pump further down.
    EXPECT_GT(TWProtocol_sled_sendBatteryVoltageUpdate(sled, 3.9f, 62), 0);
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingStateUpdate(sled, TWPROTOCOL_BATTERY_STATE_CHARGING_SMARTPHONE_FAULT_HEAT), 0);
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingCurrentUpdate(sled, 450), 0);
    // Starts after the valid updates, so the counts below cover the refused ones alone.
    LogCapture log;
    EXPECT_EQ(TWProtocol_sled_sendBatteryVoltageUpdate(sled, -1.0f, 0), -1);
    EXPECT_EQ(TWProtocol_sled_sendBatteryChargingStateUpdate(sled, TWPROTOCOL_BATTERY_STATE_INVALID), -1);
    EXPECT_EQ(TWProtocol_sled_sendBatteryChargingCurrentUpdate(sled, -5), -1);
    EXPECT_EQ(log.count("SLED: Attempted to send an invalid battery charging state! Doing nothing"), 1u);
    EXPECT_EQ(log.count("SLED: Attempted to send an invalid battery charging current! Doing nothing"), 1u);
    // Pumping only after the refusals makes the vectors prove them: had a refused update been
    // written, it would arrive here as a second entry and break the expected size of one.
    link.pump();
    ASSERT_EQ(link.phone.voltages_.size(), 1u);
    // EXPECT_FLOAT_EQ accepts a difference of up to four units in the last place, which leaves
    // room for rounding on the way from the sled's float to the phone's.
    EXPECT_FLOAT_EQ(link.phone.voltages_[0].first, 3.9f);
    EXPECT_EQ(link.phone.voltages_[0].second, 62);
    EXPECT_EQ(link.phone.chargingStates_,
              std::vector<TWProtocolBatteryChargingState>{TWPROTOCOL_BATTERY_STATE_CHARGING_SMARTPHONE_FAULT_HEAT});
    EXPECT_EQ(link.phone.chargingCurrents_, std::vector<int32_t>{450});
}

TEST(TwpExchange, SetOptionRoundTripsNumbersBooleansAndStrings) {
    BackToBack link(13);
    link.connect();
    // One option for each value type. The string holds a comma, a space and a two-byte UTF-8
    // character (C3 A9), so a transfer that splits, trims or re-encodes text would change it.
    const TWProtocolMixedTypeKeyValuePair options[] = {
        TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("gain", 2.5),
        TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("doFFC", 1),
        TWProtocol_GetMixedTypeKeyValuePairWithStringValue("uvcCtrl", "brightness,7 \xC3\xA9")};
    // All three requests are queued before the first pump, so the sled and the phone must also
    // keep their order while the byte runs are cut at random points.
    for (const auto& option : options) EXPECT_GT(TWProtocol_phone_enqueueOptionChangeRequest(link.phone.device(), &option), 0);
    link.pump();
    ASSERT_EQ(link.sled.optionsSet_.size(), 3u);
    ASSERT_EQ(link.phone.options_.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(options[i].key);
        // The same expected value is compared twice: with what the sled was told to set, and with
        // what its status reported back to the phone.
        const twptest::Value sent = twptest::Value::of(options[i].valueContainer);
        EXPECT_EQ(link.sled.optionsSet_[i].first, options[i].key);
        EXPECT_EQ(link.sled.optionsSet_[i].second, sent);
        EXPECT_EQ(link.phone.options_[i].first, options[i].key);
        EXPECT_EQ(link.phone.options_[i].second, sent);
    }
    // The boolean was made from the integer 1, so this pins its type on return: it must not come
    // back as the number 1.
    EXPECT_EQ(link.phone.options_[1].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN);
}

TEST(TwpExchange, ReadsFilesPieceByPiece) {
    BackToBack link(14);
    // The first size equals the sled's read buffer, so the end of the file cannot be seen from a
    // short piece and needs one more, empty answer. The second gives two full pieces and a rest:
    // 131,072 + 131,072 + 37,857 = 300,001.
    link.sled.files_["/exact"] = patterned(131072, 1);
    link.sled.files_["/calibration.zip"] = patterned(300001, 2);
    link.connect();
    int reads = 0;
    EXPECT_EQ(readWholeFile(link, "/exact", &reads), link.sled.files_["/exact"]);
    EXPECT_EQ(reads, 2);  // one answered with 131,072 bytes, one with the empty end of file
    ASSERT_EQ(link.phone.fileResponses_.size(), 2u);
    EXPECT_EQ(link.phone.fileResponses_[1].lengthOrStatus, 0);
    // The phone sent no close request, so this one call shows that the sled closes a file by
    // itself once its end has been reported.
    EXPECT_EQ(link.sled.closerCalls_, 1);

    // readWholeFile expects exactly one open status and counts upwards from the value it is given,
    // so both are reset before the second file.
    link.phone.openStatuses_.clear();
    reads = 0;
    EXPECT_EQ(readWholeFile(link, "/calibration.zip", &reads), link.sled.files_["/calibration.zip"]);
    // Three requests are answered with data and the fourth with the end of the file.
    EXPECT_EQ(reads, 4);
    EXPECT_TRUE(link.sled.open_.empty());
    EXPECT_EQ(link.failedParses_, 0);
}

// A reader that reports more bytes than the sled's 131,072-byte buffer holds has failed: the file
// ends with -1 and nothing past the buffer is sent.
TEST(TwpExchange, AReaderThatClaimsMoreThanItsBufferEndsTheFile) {
    BackToBack link(19);
    link.sled.files_["/ten"] = patterned(10, 3);
    // Added to the 10 bytes the file really holds, this makes the reader report 131,073, one more
    // than the buffer. It is the smallest claim that has to be refused.
    link.sled.readOverclaim_ = 131073 - 10;
    link.connect();
    LogCapture log;
    int reads = 0;
    // The -1 response is not positive, so the helper takes it as the end of the file and returns
    // without a single byte of content.
    EXPECT_TRUE(readWholeFile(link, "/ten", &reads).empty());
    ASSERT_EQ(link.phone.fileResponses_.size(), 1u);
    EXPECT_EQ(link.phone.fileResponses_[0].lengthOrStatus, -1);
    EXPECT_EQ(link.sled.closerCalls_, 1);
    EXPECT_EQ(log.count("ASSERTION FAILED: bytesRead <= static_cast<int32_t>(TWPROTOCOL_SLED_READ_CHUNK_LENGTH)"), 1u);
}

TEST(TwpExchange, OpenFailuresAndLocalRefusals) {
    BackToBack link(15);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    // The sled's opener refuses a missing file; the phone reports the status and forgets the path.
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/missing", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), 0);
    // A second open of the same path while the first is pending is refused locally.
    const size_t writes = link.phoneWrites_;
    // Nothing has been pumped yet, so the first open is still unanswered. The unchanged write
    // count shows that the refusal came from the phone's own record of the path and not from the
    // sled.
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/missing", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), -3);
    EXPECT_EQ(link.phoneWrites_, writes);
    link.pump();
    ASSERT_EQ(link.phone.openStatuses_.size(), 1u);
    EXPECT_EQ(link.phone.openStatuses_[0].descriptor, -2);
    EXPECT_EQ(link.phone.openStatuses_[0].path, "/missing");
    // Accepted again, since the failed status removed the pending entry. Had the path been kept,
    // this call would give -3 like the one above.
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/missing", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), 0);

    // Descriptor 42 was not handed out by any open, so reading, writing and closing are each
    // refused with -2 before anything is written. The null data pointer with length 0 makes no
    // difference to that result.
    EXPECT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(phone, 42), -2);
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, 42, nullptr, 0), -2);
    EXPECT_EQ(TWProtocol_phone_enqueueCloseFileRequest(phone, 42), -2);
    EXPECT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_INVALID), -1);
    EXPECT_EQ(link.phoneWrites_, writes + 2);  // only the second open went out
}

TEST(TwpExchange, WritesFilesAndEndsWithFileClosed) {
    BackToBack link(16);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/upload.bin", TWPROTOCOL_FILE_OPEN_MODE_WRITE, nullptr), 0);
    link.pump();
    ASSERT_EQ(link.phone.openStatuses_.size(), 1u);
    const int32_t descriptor = link.phone.openStatuses_[0].descriptor;
    EXPECT_EQ(link.phone.openStatuses_[0].mode, TWPROTOCOL_FILE_OPEN_MODE_WRITE);
    const Bytes data = patterned(2000, 5);
    // The result is the number of bytes taken over, here the full piece. The two pieces and the
    // close are queued without a pump in between, so the sled has to work through them in order or
    // the stored file would differ from data.
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, descriptor, data.data(), 1000), 1000);
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, descriptor, data.data() + 1000, 1000), 1000);
    EXPECT_EQ(TWProtocol_phone_enqueueCloseFileRequest(phone, descriptor), 0);
    link.pump();
    EXPECT_EQ(link.sled.writerCalls_, 2);
    EXPECT_EQ(link.sled.closerCalls_, 1);
    EXPECT_EQ(link.sled.files_["/upload.bin"], data);
    // The writes themselves bring no response to the phone. The single one comes from the close
    // and carries 0, the same value that ends a read.
    ASSERT_EQ(link.phone.fileResponses_.size(), 1u);
    EXPECT_EQ(link.phone.fileResponses_[0].lengthOrStatus, 0);
    EXPECT_EQ(link.phone.fileResponses_[0].descriptor, descriptor);
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, descriptor, data.data(), 1), -2);  // forgotten
}

TEST(TwpExchange, WriteBeyondFreeSpaceEndsInMinus28AndLongWritesAreCut) {
    BackToBack link(17);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    // Two files are opened so that one can fail while the other stays open, which the check of
    // open_ at the end depends on.
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/big", TWPROTOCOL_FILE_OPEN_MODE_WRITE, nullptr), 0);
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/full", TWPROTOCOL_FILE_OPEN_MODE_WRITE, nullptr), 0);
    link.pump();
    ASSERT_EQ(link.phone.openStatuses_.size(), 2u);
    const Bytes data = patterned(3000000, 6);
    const size_t writes = link.phoneWrites_;
    // One write request carries at most 1,048,576 bytes. Of the 3,000,000 offered, the call takes
    // that many and returns the number, so a caller with more data has to send the rest in further
    // calls.
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, link.phone.openStatuses_[0].descriptor, data.data(),
                                                         data.size()),
              1048576);
    EXPECT_EQ(link.phoneWrites_, writes + 2);  // one packet: header and payload
    link.pump();
    EXPECT_EQ(link.sled.writtenBytes_, 1048576u);

    // Leaves room for one byte less than the next write needs. It is set only now, so that the
    // large write above is not affected.
    link.sled.freeSpace_ = 999;
    // The phone still reports 1000, because the result only says that the request was written. The
    // sled's failure arrives after the pump as a file response, so a caller must not take this
    // number as proof that the data was stored.
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, link.phone.openStatuses_[1].descriptor, data.data(), 1000),
              1000);
    link.pump();
    ASSERT_EQ(link.phone.fileResponses_.size(), 1u);
    EXPECT_EQ(link.phone.fileResponses_[0].lengthOrStatus, -28);
    EXPECT_EQ(link.sled.open_.size(), 1u);  // the full file was closed
    EXPECT_EQ(link.failedParses_, 0);
}

TEST(TwpExchange, FirmwareUpgradeStatusesFollowTheUpgrade) {
    BackToBack link(18);
    link.connect();
    int context = 0;
    ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin", &context), 0);
    EXPECT_EQ(link.phone.requestUpgrade("/firmware.bin"), -1);  // one at a time
    link.pump();
    ASSERT_EQ(link.sled.upgradePaths_, std::vector<std::string>{"/firmware.bin"});
    TWProtocolSledDevice* sled = link.sled.device();
    // Both statuses are sent before the pump. An INFO status leaves the upgrade running, while the
    // SUCCESS status ends it on the sled as soon as it is sent.
    EXPECT_GT(TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(sled, "flashing", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO), 0);
    EXPECT_GT(TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(sled, "done", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS), 0);
    LogCapture log;
    // Refused although the phone has not yet seen the success, because the sled decides from its
    // own state. The expected size of 2 after the pump confirms that this message was not written.
    EXPECT_EQ(TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(sled, "again", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO), -1);
    EXPECT_EQ(log.count("SLED: Attempted to send a firmware upgrade status update when there is no firmware upgrade in progress!"),
              1u);
    link.pump();
    ASSERT_EQ(link.phone.upgrades_.size(), 2u);
    EXPECT_EQ(link.phone.upgrades_[0].message, "flashing");
    EXPECT_EQ(link.phone.upgrades_[0].type, TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO);
    EXPECT_EQ(link.phone.upgrades_[1].type, TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS);
    EXPECT_EQ(link.phone.upgrades_[1].context, &context);
    // After success a new upgrade is accepted; in operational mode the sled refuses it.
    link.sled.mode_ = TWPROTOCOL_SLED_MODE_OPERATIONAL;
    // The phone is not told about the mode change, so it accepts the request locally. The refusal
    // is made by the sled while the pump runs and comes back as an ordinary FAILURE status.
    ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin"), 0);
    link.pump();
    ASSERT_EQ(link.phone.upgrades_.size(), 3u);
    EXPECT_EQ(link.phone.upgrades_[2].message, "Sled not in upgrade or factory mode!");
    EXPECT_EQ(link.phone.upgrades_[2].type, TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE);
}

TEST(TwpExchange, FirmwareStatusOfUnknownTypeIsRefused) {
    BackToBack link(19);
    link.connect();
    ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin"), 0);
    link.pump();
    LogCapture log;
    const size_t writes = link.sledWrites_;
    // The value 3 is cast in because it belongs to no type the library accepts. The call must give
    // -1, write nothing and report the number.
    EXPECT_EQ(TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(link.sled.device(), "odd",
                                                              static_cast<TWProtocolFirmwareUpgradeStatusUpdateType>(3)),
              -1);
    EXPECT_EQ(link.sledWrites_, writes);
    const auto reports = log.with("SLED: Attempted to send a firmware upgrade status update with invalid type 3! Doing nothing");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 3);
    // A refused status must not end the upgrade: the flag stays set, so the owner can still send a
    // valid status afterwards.
    EXPECT_EQ(link.sled.device()->aggregateParserState.firmwareUpgradeInProgress, 1);
}

// The phone logs an upgrade status with its type before anything else, whether or not an upgrade
// is pending; an unknown type name is reported after that line, when the status is taken up.
TEST(TwpExchange, UpgradeStatusIsLoggedWithItsTypeFirst) {
    // Pairs a line that must be logged with a fragment that must appear in a later entry. logLine
    // is compared as a whole message, followedBy only as a part of one.
    struct Case {
        bool upgradePending;
        const char* typeName;
        const char* logLine;
        const char* followedBy;
    };
    // The unknown name is logged as type 1 before the failed name check is reported, and the
    // status still reaches the callback because an upgrade is pending. The second status has a
    // valid name but no upgrade to belong to, so it is logged and not delivered.
    const Case cases[] = {
        {true, "bogus", "PHONE: received firmware update with message 'm' and type 1", "ASSERTION FAILED: nameIsKnown"},
        {false, "success", "PHONE: received firmware update with message 'm' and type 0",
         "even though there is no upgrade currently in progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        BackToBack link(22);
        link.connect();
        if (c.upgradePending) {
            ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin"), 0);
            link.pump();
        }
        LogCapture log;
        std::vector<TWProtocolMixedTypeKeyValuePair> pairs = {
            TWProtocol_GetMixedTypeKeyValuePairWithStringValue("message", "m"),
            TWProtocol_GetMixedTypeKeyValuePairWithStringValue("type", c.typeName)};
        TWProtocolParsedConfigPacket packet{"upgradeFirmwareStatus", pairs.data(), pairs.size()};
        // Hands the packet straight to the phone's handler, so no pump is needed. The packet only
        // points into pairs, which therefore has to outlive this call.
        TWProtocol_phone_parser_handleParsedConfigPacket(link.phone.device(), &packet);
        std::vector<std::string> messages;
        for (const auto& entry : log.all()) messages.push_back(entry.message);
        // Both searches run over the same vector, which makes the difference of their positions
        // the order in which the entries were logged.
        const auto line = std::find(messages.begin(), messages.end(), c.logLine);
        ASSERT_NE(line, messages.end());
        const auto after = std::find_if(messages.begin(), messages.end(),
                                        [&](const std::string& m) { return m.find(c.followedBy) != std::string::npos; });
        ASSERT_NE(after, messages.end());
        EXPECT_LT(line - messages.begin(), after - messages.begin());
        EXPECT_EQ(link.phone.upgrades_.size(), c.upgradePending ? 1u : 0u);
    }
}

TEST(TwpExchange, RebootStatusLeavesBeforeTheRebootRuns) {
    BackToBack link(20);
    link.connect();
    int context = 0;
    ASSERT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_FACTORY, &context), 0);
    EXPECT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_FACTORY), -1);  // one at a time
    // Read before the pump, because the sled handles the request, answers it and runs the reboot
    // within that one call.
    const size_t sentBefore = link.sled.packetsSent_;
    link.pump();
    ASSERT_EQ(link.sled.reboots_, std::vector<TWProtocolSledOperatingMode>{TWPROTOCOL_SLED_MODE_FACTORY});
    EXPECT_EQ(link.sled.packetsSentBeforeReboot_, sentBefore + 2);  // rebootStatus was written first
    ASSERT_EQ(link.phone.reboots_.size(), 1u);
    EXPECT_EQ(link.phone.reboots_[0].requested, TWPROTOCOL_SLED_MODE_FACTORY);
    EXPECT_EQ(link.phone.reboots_[0].resulting, TWPROTOCOL_SLED_MODE_FACTORY);
    EXPECT_EQ(link.phone.reboots_[0].context, &context);

    // A rebootStatus with no reboot pending is dropped with its report.
    LogCapture log;
    TWProtocolMixedTypeKeyValuePair mode = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("operatingMode", "updater");
    // The writer takes no length for the pairs, so the null pointer at the end of the list marks
    // where they stop.
    TWProtocolMixedTypeKeyValuePair* list[] = {&mode, nullptr};
    // Writes the packet through the sled's own parser state, with its userData as the owner, so it
    // travels over the link like a real status although no reboot was asked for.
    TWProtocol_configPacketParser_writePacketToOutputBuffer(link.sled.device()->userData, "rebootStatus", list,
                                                            &link.sled.device()->aggregateParserState);
    link.pump();
    const auto dropped = log.with("Received reboot status packet with rebootMode \"updater\" even though there is reboot in progress");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, 3);
    EXPECT_EQ(link.phone.reboots_.size(), 1u);
}

// Requests that cannot be written fail and leave nothing pending; a reboot request gives 1 (its
// refusals give -1).
TEST(TwpExchange, RequestsThatCannotBeWrittenFail) {
    BackToBack link(21);
    link.connect();
    // Set after connect(), since the link has to be up for the requests to get as far as the
    // failing write.
    link.phoneOutgoingFails_ = true;
    TWProtocolPhoneDevice* phone = link.phone.device();
    EXPECT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_UPDATER), 1);
    // The flag has to be cleared again after the failed write. If it stayed set, later reboot
    // requests would be turned away as a second one at a time.
    EXPECT_EQ(phone->aggregateParserState.rebootInProgress, 0);
    // A failed write and a refusal both give -1 here, so the flag checked next is what shows that
    // no upgrade was left pending.
    EXPECT_EQ(link.phone.requestUpgrade("/firmware.bin"), -1);
    EXPECT_EQ(phone->aggregateParserState.firmwareUpgradeInProgress, 0);
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/a", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), -1);
    // The path must be gone from the map as well, or a repeated open would be refused with -3 as
    // still pending.
    EXPECT_EQ(TWProtocol_FileDescriptorMap_hasEntryWithPath("/a", phone->fileDescriptorInformationMap), 0);
    const TWProtocolMixedTypeKeyValuePair option = TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("autoFFC", 0);
    EXPECT_EQ(TWProtocol_phone_enqueueOptionChangeRequest(phone, &option), -1);
}

TEST(TwpExchange, LinkLossCompletesEveryPendingOperation) {
    BackToBack link(22);
    link.sled.files_["/open-for-read"] = patterned(10, 7);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    // Four separate variables, so that each completion can be matched by address to the request
    // that started it.
    int readContext = 0, pendingContext = 0, upgradeContext = 0, rebootContext = 0;
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/open-for-read", TWPROTOCOL_FILE_OPEN_MODE_READ, &readContext), 0);
    link.pump();
    ASSERT_EQ(link.phone.openStatuses_.size(), 1u);
    const int32_t descriptor = link.phone.openStatuses_[0].descriptor;
    // This open, the upgrade and the reboot are queued and not pumped, so they are unanswered when
    // the link goes down. The first file was pumped and is really open, which gives both kinds of
    // file entry.
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/pending", TWPROTOCOL_FILE_OPEN_MODE_WRITE, &pendingContext), 0);
    ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin", &upgradeContext), 0);
    ASSERT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_UPDATER, &rebootContext), 0);

    LogCapture log;
    // The callbacks run inside this call, so the results can be checked at once. The open file
    // ends with a file response of -3, the unanswered open with an open status of -4, the upgrade
    // with a FAILURE message and the reboot with the mode INVALID.
    ASSERT_EQ(TWProtocol_phone_parser_setCommunicationLinkStatus(phone, 0), 0);
    ASSERT_EQ(link.phone.fileResponses_.size(), 1u);
    EXPECT_EQ(link.phone.fileResponses_[0].lengthOrStatus, -3);
    EXPECT_EQ(link.phone.fileResponses_[0].descriptor, descriptor);
    EXPECT_EQ(link.phone.fileResponses_[0].context, &readContext);
    ASSERT_EQ(link.phone.openStatuses_.size(), 2u);
    EXPECT_EQ(link.phone.openStatuses_[1].descriptor, -4);
    EXPECT_EQ(link.phone.openStatuses_[1].path, "/pending");
    EXPECT_EQ(link.phone.openStatuses_[1].mode, TWPROTOCOL_FILE_OPEN_MODE_WRITE);
    EXPECT_EQ(link.phone.openStatuses_[1].context, &pendingContext);
    ASSERT_EQ(link.phone.upgrades_.size(), 1u);
    EXPECT_EQ(link.phone.upgrades_[0].message, "Communication link lost before upgrade could complete");
    EXPECT_EQ(link.phone.upgrades_[0].type, TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE);
    EXPECT_EQ(link.phone.upgrades_[0].context, &upgradeContext);
    ASSERT_EQ(link.phone.reboots_.size(), 1u);
    EXPECT_EQ(link.phone.reboots_[0].requested, TWPROTOCOL_SLED_MODE_UPDATER);
    EXPECT_EQ(link.phone.reboots_[0].resulting, TWPROTOCOL_SLED_MODE_INVALID);
    EXPECT_EQ(link.phone.reboots_[0].context, &rebootContext);
    // The phone gives up its descriptor map together with the link, so a descriptor from before
    // the loss is of no use afterwards.
    EXPECT_EQ(phone->fileDescriptorInformationMap, nullptr);

    // Requests while the link is down are refused with their codes.
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/a", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), -4);
    EXPECT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(phone, descriptor), -3);
    EXPECT_EQ(TWProtocol_phone_enqueueWriteToFileRequest(phone, descriptor, nullptr, 0), -3);
    EXPECT_EQ(TWProtocol_phone_enqueueCloseFileRequest(phone, descriptor), -3);
    EXPECT_EQ(link.phone.requestUpgrade("/firmware.bin"), -1);
    EXPECT_EQ(link.phone.requestReboot(TWPROTOCOL_SLED_MODE_UPDATER), -1);
    EXPECT_EQ(TWProtocol_phone_parser_parseIncomingBuffer(phone, reinterpret_cast<const uint8_t*>("x"), 1, 0), -1);
    // Setting the state the link already has succeeds with 0 but only logs. The callbacks are not
    // fired a second time.
    EXPECT_EQ(TWProtocol_phone_parser_setCommunicationLinkStatus(phone, 0), 0);
    EXPECT_EQ(log.count("PHONE: Attempt to set communication link status to current value of DOWN! Doing nothing"), 1u);

    // The sled closes what it had open when its link goes down.
    EXPECT_EQ(link.sled.open_.size(), 1u);
    ASSERT_EQ(TWProtocol_sled_parser_setCommunicationLinkStatus(link.sled.device(), 0), 0);
    EXPECT_TRUE(link.sled.open_.empty());
    // After the link returns, an upgrade waits for a new sled information.
    ASSERT_EQ(TWProtocol_phone_parser_setCommunicationLinkStatus(phone, 1), 0);
    // Raising the link does not bring back the earlier information. Nothing has been pumped since,
    // so the phone has none for the new link and gives -1.
    EXPECT_EQ(link.phone.requestUpgrade("/firmware.bin"), -1);
}

TEST(TwpExchange, CorruptFileDataEndsTheReadWithMinus5) {
    BackToBack link(23);
    link.sled.files_["/f"] = patterned(10, 8);
    link.connect();
    TWProtocolPhoneDevice* phone = link.phone.device();
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/f", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), 0);
    link.pump();
    const int32_t descriptor = link.phone.openStatuses_.at(0).descriptor;
    // A file packet whose payload CRC is wrong, written by hand.
    Bytes wire;
    // Appends a value with its lowest byte first: 0x5510 becomes 10 55 00 00.
    auto word = [&wire](uint32_t value) {
        for (int i = 0; i < 4; ++i) wire.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    word(0x5510);
    word(1);
    word(3);
    word(static_cast<uint32_t>(descriptor));
    // Stands where the payload's CRC belongs and does not match the three bytes appended below, so
    // the packet fails on its data.
    word(0x12345678);
    // The argument is worked out before word() appends anything, so the CRC covers exactly the
    // five words written so far, 20 bytes. It has to be right: the test is about bad data behind a
    // valid header.
    word(zcrc32(0, wire.data(), 20));
    wire.insert(wire.end(), {1, 2, 3});
    const size_t writes = link.phoneWrites_;
    LogCapture log;
    // The whole packet is consumed in spite of the bad CRC: six words of 4 bytes and 3 bytes of
    // data make 27.
    ASSERT_EQ(TWProtocol_phone_parser_parseIncomingBuffer(phone, wire.data(), wire.size(), 1), 27);
    ASSERT_EQ(link.phone.fileResponses_.size(), 1u);
    EXPECT_EQ(link.phone.fileResponses_[0].lengthOrStatus, -5);
    EXPECT_EQ(link.phoneWrites_, writes + 2);  // closeFile went out
    EXPECT_EQ(log.count("PHONE: CRC check fail for stream"), 1u);
    // The phone has already forgotten the descriptor, although its closeFile has not reached the
    // sled yet. The pump below delivers it and the sled closes its side.
    EXPECT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(phone, descriptor), -2);
    link.pump();
    EXPECT_TRUE(link.sled.open_.empty());
}

TEST(TwpExchange, UnrequestedOpenStatusReachesNoCallback) {
    BackToBack link(24);
    link.connect();
    LogCapture log;
    // The status is complete, with a path, a positive descriptor and a mode, so the only reason to
    // drop it is that the phone holds no pending open for "/never".
    TWProtocolMixedTypeKeyValuePair pairs[] = {TWProtocol_GetMixedTypeKeyValuePairWithStringValue("path", "/never"),
                                               TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", 5),
                                               TWProtocol_GetMixedTypeKeyValuePairWithStringValue("mode", "r")};
    TWProtocolMixedTypeKeyValuePair* list[] = {&pairs[0], &pairs[1], &pairs[2], nullptr};
    TWProtocol_configPacketParser_writePacketToOutputBuffer(link.sled.device()->userData, "openFileStatus", list,
                                                            &link.sled.device()->aggregateParserState);
    link.pump();
    EXPECT_TRUE(link.phone.openStatuses_.empty());
    EXPECT_EQ(log.count("PHONE: Unable to update descriptor to 5 for path '/never'! NOT FIRING CALLBACK!"), 1u);
}

TEST(TwpExchange, FramesArriveWholeWithTheirMetadata) {
    BackToBack link(25);
    link.connect();
    // The second frame has no visual part. Sending it between two full ones shows that an empty
    // part does not shift the boundaries of the frame that follows.
    const twptest::SampleFrame first(39852, 70000, 1), second(9840, 0, 2);
    for (const twptest::SampleFrame* frame : {&first, &second, &first}) {
        // The result is the size of the whole packet. For the first frame that is 28 + 39,852 +
        // 70,000 + 142 = 110,022 bytes, for the second 28 + 9,840 + 0 + 142 = 10,010.
        EXPECT_EQ(TWProtocol_sled_enqueueImageFrame(link.sled.device(), frame->thermal.data(), frame->thermal.size(),
                                                    frame->visual.data(), frame->visual.size(), frame->list),
                  static_cast<int32_t>(28 + frame->thermal.size() + frame->visual.size() + 142));
    }
    link.pump();
    ASSERT_EQ(link.phone.frames_.size(), 3u);
    EXPECT_EQ(link.phone.frames_[0].thermal, first.thermal);
    EXPECT_EQ(link.phone.frames_[0].visual, first.visual);
    EXPECT_EQ(link.phone.frames_[1].thermal, second.thermal);
    EXPECT_TRUE(link.phone.frames_[1].visual.empty());
    // Taken from the last frame, so its pairs also show that the two frames before it were
    // consumed to their exact end.
    const twptest::Pairs& metadata = link.phone.frames_[2].metadata;
    ASSERT_EQ(metadata.size(), 6u);
    EXPECT_EQ(metadata[0].second.text, "OFF");
    EXPECT_EQ(metadata[2].second.number, 301.25);
    EXPECT_EQ(metadata[3].second.number, 160);
    EXPECT_FALSE(metadata[5].second.boolean);
    // A frame that reaches the sled is dropped with its report.
    LogCapture log;
    const TWProtocolAggregateParserState& sledState = link.sled.device()->aggregateParserState;
    twptest::Bytes wire;
    // A copy of the sled's state, so that replacing the write callback does not redirect the
    // output of the sled itself.
    TWProtocolAggregateParserState writer = sledState;
    // The callback is a plain function pointer, so the lambda cannot capture wire. It reaches the
    // buffer through the owner argument, which is the &wire given to the writer below.
    writer.outgoingBufferWriteCallbackFunction = [](void* owner, const uint8_t* bytes, size_t length,
                                                    TWProtocolPacketProtocolType) {
        auto& out = *static_cast<twptest::Bytes*>(owner);
        out.insert(out.end(), bytes, bytes + length);
        return static_cast<int32_t>(length);
    };
    TWProtocol_framePacketParser_writeFrameToOutputBuffer(&wire, second.thermal.data(), second.thermal.size(),
                                                          second.visual.data(), 0, second.list, &writer);
    // A frame is complete and well formed but goes the wrong way. The sled still consumes each
    // byte of it and returns the full size, so the parser stays in step for what follows.
    EXPECT_EQ(TWProtocol_sled_parser_parseIncomingBuffer(link.sled.device(), wire.data(), wire.size(), 2),
              static_cast<int32_t>(wire.size()));
    EXPECT_EQ(log.count("Received a frame packet from the phone!?!"), 1u);
}

TEST(TwpExchange, VersionNegotiation) {
    BackToBack link(26);
    link.connect();
    ASSERT_EQ(link.phone.information_.size(), 1u);
    LogCapture log;
    TWProtocol_sled_debug_setPacketProtocolVersion(link.sled.device(), 2);
    // Positive, because the result only tells that the packet was written. Whether the phone
    // accepts its version shows after the pump.
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingCurrentUpdate(link.sled.device(), 5), 0);
    link.pump();
    // The phone answered version 2 with protocolMismatch; the sled adopted 1 and sent its
    // information again, which the phone accepted. The update in version 2 was discarded.
    EXPECT_EQ(log.count("Sending protocol mismatch packet!"), 1u);
    EXPECT_EQ(log.count("Received a config packet with protocol version 2, expected version 1! Discarding packet"), 1u);
    EXPECT_EQ(link.sled.device()->aggregateParserState.configParserState.protocolVersion, 1u);
    EXPECT_EQ(link.phone.information_.size(), 2u);
    EXPECT_TRUE(link.phone.chargingCurrents_.empty());
    EXPECT_EQ(link.failedParses_, 0);
    // Now both speak 1 again.
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingCurrentUpdate(link.sled.device(), 6), 0);
    link.pump();
    EXPECT_EQ(link.phone.chargingCurrents_, std::vector<int32_t>{6});
}

// A setter given a null callback reports it and stores it: the callback is then missing, and the
// packet that would call it is reported and reaches no one.
TEST(TwpProtocolChecks, SettersStoreWhatTheyAreGivenAfterTheReport) {
    BackToBack link(25);
    link.connect();
    LogCapture log;
    const TWProtocolMixedTypeKeyValuePair option = TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("autoFFC", 1);
    // Replaces a callback that was set, which is why the report below and the silence afterwards
    // can be told apart from a device that was not set up.
    TWProtocol_phone_setOptionStatusHandlerCallback(link.phone.device(), nullptr);
    EXPECT_EQ(log.count("ASSERTION FAILED: optionStatusCallback != NULL"), 1u);
    ASSERT_GE(TWProtocol_phone_enqueueOptionChangeRequest(link.phone.device(), &option), 0);
    link.pump();
    // The sled carried the option out; only the status on its way back found no receiver on the
    // phone.
    EXPECT_EQ(link.sled.optionsSet_.size(), 1u);
    EXPECT_TRUE(link.phone.options_.empty());
    EXPECT_EQ(log.count("ASSERTION FAILED: phoneDevice->storedOptionStatusCallback != NULL"), 1u);

    TWProtocol_sled_setSetOptionCallback(link.sled.device(), nullptr);
    EXPECT_EQ(log.count("ASSERTION FAILED: setOptionFunction != NULL"), 1u);
    ASSERT_GE(TWProtocol_phone_enqueueOptionChangeRequest(link.phone.device(), &option), 0);
    link.pump();
    // Still 1: the second request was written and reached the sled, but there was no callback left
    // to hand it to.
    EXPECT_EQ(link.sled.optionsSet_.size(), 1u);
    EXPECT_EQ(log.count("ASSERTION FAILED: sledDevice->storedSetOptionCallback != NULL"), 1u);
}

// An empty firmware path is reported and still requested: the sled is asked, and answers.
TEST(TwpProtocolChecks, AnEmptyFirmwarePathIsReportedAndStillRequested) {
    BackToBack link(26);
    link.connect();
    LogCapture log;
    EXPECT_EQ(link.phone.requestUpgrade(""), 0);
    EXPECT_EQ(log.count("ASSERTION FAILED: strlen(filePath) > 0"), 1u);
    EXPECT_EQ(link.phone.device()->aggregateParserState.firmwareUpgradeInProgress, 1);
    link.pump();
    EXPECT_EQ(link.sled.upgradePaths_, std::vector<std::string>{""});
}

// Taking the sled's link down closes every entry left in its map, one whose descriptor is not
// valid included, after the check reports it.
TEST(TwpProtocolChecks, SledCleanupClosesEveryEntryLeftInItsMap) {
    BackToBack link(27);
    link.sled.files_["/a"] = {1, 2, 3};
    link.connect();
    ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(link.phone.device(), "/a", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), 0);
    link.pump();
    ASSERT_EQ(link.sled.open_.size(), 1u);
    TWProtocolSledDevice* sled = link.sled.device();
    // Puts a path into the map directly, without an open behind it, so this entry has no valid
    // descriptor. Cleanup then meets one real file and one such entry.
    ASSERT_EQ(TWProtocol_FileDescriptorMap_addPathWithModeAndContext("/pending", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr,
                                                                     sled->fileDescriptorInformationMap),
              0);
    LogCapture log;
    const int closed = link.sled.closerCalls_;
    ASSERT_EQ(TWProtocol_sled_parser_setCommunicationLinkStatus(sled, 0), 0);
    // Counted from just before the link goes down: one call for "/a" and one for the entry without
    // a valid descriptor.
    EXPECT_EQ(link.sled.closerCalls_, closed + 2);
    EXPECT_TRUE(link.sled.open_.empty());
    EXPECT_EQ(log.count("ASSERTION FAILED: fileDescriptorIsValid"), 1u);
}

TEST(TwpExchange, MissingRequiredCallbackGivesTheExactReportAndNoCrash) {
    LogCapture log;
    // Created without a peer, so no callback is set, and the test has to destroy the device
    // itself.
    TWProtocolPhoneDevice* phone = TWProtocol_phone_create(nullptr);
    ASSERT_NE(phone, nullptr);
    const uint8_t byte = 0;
    TWProtocol_phone_parser_parseIncomingBuffer(phone, &byte, 1, 0);
    // The phone reports the missing callback and still raises the link. The sled further down
    // behaves differently and refuses with -1.
    EXPECT_EQ(TWProtocol_phone_parser_setCommunicationLinkStatus(phone, 1), 0);
    EXPECT_EQ(phone->aggregateParserState.communicationLinkStatus, 1);
    EXPECT_EQ(TWProtocol_phone_parser_setCommunicationLinkStatus(phone, 0), 0);
    const auto reports = log.with("phoneDevice->storedFrameReceiverCallback != NULL");
    // One report for each of the three calls above: parsing a byte, raising the link and taking it
    // down.
    ASSERT_EQ(reports.size(), 3u);
    // The line number in the report is looked up from the check's own text, so moving the check
    // does not break the test, while rewording it does. The assertion that follows stops the test
    // if the text was not found.
    const int32_t line = twptest::lineOfText("TWProtocolPhoneFunctions", "TWP_CHECK(phoneDevice->storedFrameReceiverCallback != NULL)");
    ASSERT_GT(line, 0);
    EXPECT_EQ(reports[0].level, 4);
    EXPECT_EQ(reports[0].file, "TWProtocol");
    EXPECT_EQ(reports[0].function, "TWProtocolAssert");
    EXPECT_EQ(reports[0].message, "ASSERTION FAILED: phoneDevice->storedFrameReceiverCallback != NULL on line " +
                                      std::to_string(line) +
                                      " of TWProtocolPhoneFunctions in assertAllRequiredPhoneCallbacksArePresent");
    EXPECT_EQ(phone->aggregateParserState.communicationLinkStatus, 0);
    TWProtocol_phone_destroy(phone);

    TWProtocolSledDevice* sled = TWProtocol_sled_create(nullptr);
    EXPECT_EQ(TWProtocol_sled_parser_setCommunicationLinkStatus(sled, 1), -1);
    EXPECT_EQ(TWProtocol_sled_sendBatteryChargingCurrentUpdate(sled, 1), -1);
    // One report from the refused link-up and one from the refused battery update.
    EXPECT_EQ(log.count("ASSERTION FAILED: sledDevice->storedFileReaderCallback != NULL"), 2u);
    TWProtocol_sled_destroy(sled);
}

// Without its four required callbacks the phone still takes the link up, asks for files and
// hands on what needs no missing callback; frames, sled information and battery updates are
// dropped.
TEST(TwpExchange, MissingRequiredCallbacksDropOnlyThePacketsThatNeedThem) {
    BackToBack link(31);
    TWProtocolPhoneDevice* phone = link.phone.device();
    LogCapture log;
    // The callbacks are removed before connect(), so the sled information sent at link-up already
    // meets a missing one.
    TWProtocol_phone_setFrameReceivedCallback(phone, nullptr);
    TWProtocol_phone_setSledInformationHandlerCallback(phone, nullptr);
    TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(phone, nullptr);
    TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(phone, nullptr);
    link.connect();
    EXPECT_EQ(phone->aggregateParserState.communicationLinkStatus, 1);
    // The phone notes that the information arrived even though there was no callback to give it
    // to.
    EXPECT_EQ(phone->aggregateParserState.sledInformationReceived, 1);
    TWProtocolSledDevice* sled = link.sled.device();
    EXPECT_GT(TWProtocol_sled_sendBatteryVoltageUpdate(sled, 3.9f, 62), 0);
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingStateUpdate(sled, TWPROTOCOL_BATTERY_STATE_CHARGING_SMARTPHONE_FAULT_HEAT), 0);
    EXPECT_GT(TWProtocol_sled_sendBatteryChargingCurrentUpdate(sled, 450), 0);
    const twptest::SampleFrame frame(9840, 0, 2);
    EXPECT_GT(TWProtocol_sled_enqueueImageFrame(sled, frame.thermal.data(), frame.thermal.size(), frame.visual.data(),
                                                frame.visual.size(), frame.list),
              0);
    EXPECT_EQ(TWProtocol_phone_enqueueOpenFileRequest(phone, "/a", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr), 0);
    link.pump();
    EXPECT_EQ(link.phone.chargingCurrents_, std::vector<int32_t>{450});
    // No file "/a" was set up on the sled. What counts is that an answer came back and reached its
    // callback, not whether the open succeeded.
    EXPECT_EQ(link.phone.openStatuses_.size(), 1u);
    EXPECT_TRUE(link.phone.frames_.empty());
    EXPECT_TRUE(link.phone.information_.empty());
    EXPECT_TRUE(link.phone.voltages_.empty());
    EXPECT_TRUE(link.phone.chargingStates_.empty());
    // At least one, because the check is repeated at several steps and their number is not what is
    // tested here.
    EXPECT_GE(log.count("ASSERTION FAILED: phoneDevice->storedFrameReceiverCallback != NULL"), 1u);
}

// A report made on the way through a step names the library function whose step it is, on both
// sides, as the logging callback receives it and as a failed check's report writes it, whichever
// internal helper carries the step out.
TEST(TwpExchange, ReportsNameTheFunctionOfTheirStep) {
    const std::string phoneConfig = "TWProtocol_phone_parser_handleParsedConfigPacket";
    const std::string sledConfig = "TWProtocol_sled_parser_handleParsedConfigPacket";
    const std::string sledLink = "TWProtocol_sled_parser_setCommunicationLinkStatus";
    // A configuration packet handed to a side's handler as the parser hands it over.
    const auto hand = [](void (*handler)(void*, const TWProtocolParsedConfigPacket*), void* device, const char* type,
                         std::vector<TWProtocolMixedTypeKeyValuePair> pairs) {
        TWProtocolParsedConfigPacket packet{type, pairs.data(), pairs.size()};
        handler(device, &packet);
    };
    const auto text = [](const char* key, const char* value) {
        return TWProtocol_GetMixedTypeKeyValuePairWithStringValue(key, value);
    };
    const auto number = [](const char* key, double value) {
        return TWProtocol_GetMixedTypeKeyValuePairWithNumberValue(key, value);
    };
    // Joins a fragment of a log message with the function that the entry must name.
    struct Expectation {
        std::string report;
        std::string function;
    };
    struct Case {
        // The function beforeLinkUp is called for each case, and calling an empty std::function
        // throws, so cases without a setup pass none. Only step may be left empty.
        const char* name;
        std::function<void(BackToBack&)> beforeLinkUp;
        std::function<void(BackToBack&)> step;  // none: the reports of raising the link count
        std::vector<Expectation> expected;
    };
    const auto none = [](BackToBack&) {};
    const std::vector<Case> cases = {
        {"sled information, both sides",
         [](BackToBack& link) { link.sled.offerOwnOperatingMode_ = true; }, nullptr,
         {{"SLED: WARNING: received operatingMode key for sledInformation! Ignoring...", sledLink},
          {"SLED: About to free value for key 'versionBoard'", sledLink},
          {"PHONE: Sending valid sledInformation packet to callback...", phoneConfig}}},
        {"sled information again after a mismatch", none,
         [](BackToBack& link) { TWProtocol_sled_parser_handleProtocolMismatch(link.sled.device(), 1, nullptr); },
         {{"SLED: About to free value for key 'versionBoard'", "TWProtocol_sled_parser_handleProtocolMismatch"}}},
        {"an upgrade status sent by the owner and received", none,
         [](BackToBack& link) {
             // An ASSERT in one of these lambdas leaves the lambda alone; the loop that called it
             // goes on to check the reports.
             ASSERT_EQ(link.phone.requestUpgrade("/firmware.bin"), 0);
             link.pump();
             ASSERT_GE(TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(link.sled.device(), "step one",
                                                                      TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO),
                       0);
             link.pump();
         },
         {{"SLED: sending firmware upgrade status packet with MESSAGE=\"step one\"",
           "TWProtocol_sled_sendFirmwareUpgradeStatusUpdate"},
          {"PHONE: received firmware update with message 'step one'", phoneConfig}}},
        {"an upgrade the sled refuses", [](BackToBack& link) { link.sled.mode_ = TWPROTOCOL_SLED_MODE_OPERATIONAL; },
         [&](BackToBack& link) {
             hand(&TWProtocol_sled_parser_handleParsedConfigPacket, link.sled.device(), "upgradeFirmware",
                  {text("path", "/firmware.bin")});
         },
         {{"SLED: sending firmware upgrade status packet with MESSAGE=\"Sled not in upgrade or factory mode!\"",
           sledConfig}}},
        {"phone: keys of the wrong type", none,
         [&](BackToBack& link) {
             // The operating mode comes as a number where text is required. A key with the wrong
             // type counts as not found, which is what the report says.
             hand(&TWProtocol_phone_parser_handleParsedConfigPacket, link.phone.device(), "rebootStatus",
                  {number("operatingMode", 1)});
         },
         {{"required keys not found for \"rebootStatus\" config packet!", phoneConfig}}},
        {"phone: sled information with a number", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_phone_parser_handleParsedConfigPacket, link.phone.device(), "sledInformation",
                  {text("operatingMode", "factory"), number("versionBoard", 3)});
         },
         {{"PHONE: ERROR: not all sledInformation packet values are strings! Ignoring packet...", phoneConfig}}},
        {"phone: an upgrade status without an upgrade", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_phone_parser_handleParsedConfigPacket, link.phone.device(), "upgradeFirmwareStatus",
                  {text("message", "late"), text("type", "info")});
         },
         {{"PHONE: received firmware update with message 'late'", phoneConfig},
          {"even though there is no upgrade currently in progress", phoneConfig}}},
        {"phone: an open status nobody asked for", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_phone_parser_handleParsedConfigPacket, link.phone.device(), "openFileStatus",
                  {number("streamIdentifier", 5), text("path", "/nowhere"), text("mode", "r")});
         },
         {{"PHONE: Unable to update descriptor to 5 for path '/nowhere'!", phoneConfig}}},
        {"phone: fileClosed for an unknown descriptor", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_phone_parser_handleParsedConfigPacket, link.phone.device(), "fileClosed",
                  {number("streamIdentifier", 77), number("status", 0)});
         },
         {{"PHONE: Unable to retrieve file context for fd=77, not firing callback!", phoneConfig},
          {"PHONE: Unable to remove file descriptor information from list for fd=77. Info not found!", phoneConfig}}},
        {"sled: keys of the wrong type", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_sled_parser_handleParsedConfigPacket, link.sled.device(), "closeFile",
                  {text("streamIdentifier", "x")});
         },
         {{"required keys not found for \"closeFile\" config packet!", sledConfig}}},
        {"sled: closeFile for an unknown descriptor", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_sled_parser_handleParsedConfigPacket, link.sled.device(), "closeFile",
                  {number("streamIdentifier", 77)});
         },
         {{"SLED: Couldn't find fd info for fd=77, refusing to close file!", sledConfig}}},
        {"sled: an open in an unknown mode", none,
         [&](BackToBack& link) {
             // The mode "q" leads to two reports: the invalid mode itself, and then the open
             // status that is sent back with descriptor -1. Both have to name the handler.
             hand(&TWProtocol_sled_parser_handleParsedConfigPacket, link.sled.device(), "openFile",
                  {text("path", "/a.bin"), text("mode", "q")});
         },
         {{"SLED: Received invalid mode string for file open packet 'q'", sledConfig},
          {"SLED: sending file open status packet with path='/a.bin' and FD=-1", sledConfig}}},
        {"sled: an option", none,
         [&](BackToBack& link) {
             hand(&TWProtocol_sled_parser_handleParsedConfigPacket, link.sled.device(), "setOption",
                  {text("option", "gain"), number("value", 2)});
         },
         {{"SLED: sending firmware set option status packet with OPTIONNAME=\"gain\"", sledConfig}}},
        {"sled: a reader that claims too much", [](BackToBack& link) { link.sled.readOverclaim_ = 1 << 20; },
         [&](BackToBack& link) {
             link.sled.files_["/r.bin"] = Bytes(10, 1);
             int context = 0;
             ASSERT_EQ(TWProtocol_phone_enqueueOpenFileRequest(link.phone.device(), "/r.bin",
                                                               TWPROTOCOL_FILE_OPEN_MODE_READ, &context),
                       0);
             link.pump();
             ASSERT_EQ(link.phone.openStatuses_.size(), 1u);
             ASSERT_EQ(TWProtocol_phone_enqueueReadFromFileRequest(link.phone.device(),
                                                                   link.phone.openStatuses_[0].descriptor),
                       0);
             link.pump();
         },
         {{"ASSERTION FAILED: bytesRead <= static_cast<int32_t>(TWPROTOCOL_SLED_READ_CHUNK_LENGTH)", sledConfig}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Each case gets a fresh pair of devices, so a pending upgrade or a changed mode does not
        // carry over into the next one.
        BackToBack link(31);
        c.beforeLinkUp(link);
        link.connect();
        if (c.step) {
            // Drops the reports of the link-up, so only those of the step are looked at. A case
            // without a step keeps them, because they are what it checks.
            log.clear();
            c.step(link);
        }
        for (const Expectation& e : c.expected) {
            SCOPED_TRACE(e.report);
            const auto entries = log.with(e.report);
            ASSERT_FALSE(entries.empty());
            // Checks each entry that contains the text and not just the first, so a second one
            // that names an internal helper would be noticed.
            for (const auto& entry : entries) {
                // Searching backwards from position 0 can only match at the start, so this asks
                // whether the message begins with the prefix.
                if (entry.message.rfind("ASSERTION FAILED: ", 0) == 0) {
                    // The check's report carries the assertion's own name; its text names the function.
                    EXPECT_EQ(entry.function, "TWProtocolAssert");
                    const std::string ending = " in " + e.function;
                    // Without this check a message shorter than the ending would make the unsigned
                    // subtraction below wrap around, and substr would throw.
                    ASSERT_GE(entry.message.size(), ending.size());
                    EXPECT_EQ(entry.message.substr(entry.message.size() - ending.size()), ending);
                } else {
                    EXPECT_EQ(entry.function, e.function);
                }
            }
        }
    }
}

}  // namespace
