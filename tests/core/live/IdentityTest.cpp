/*
 * Checks how Identity and the records inside it compare, print and get built from an address.
 * Equality is tested by changing one field at a time in a copy of a filled-in camera, so a failing
 * row points at the field responsible. Printing is compared with complete literal strings, which
 * fixes field order, spacing and the treatment of fields without a value. The same camera helper
 * feeds the equality and the text tests, so a changed value in it also changes an expected string.
 */
#include "core/live/Identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace quarn::live {
namespace {

// Starts from fromIpAddress because that call fills the optional ipSettings; the two writes
// through the arrow below need it to hold a value. The host target set here is an optional field
// that fromIpAddress leaves empty.
Identity networkCamera() {
    Identity identity = Identity::fromIpAddress("10.0.0.7");
    identity.deviceId = "cam-7";
    identity.ipSettings->hosttarget = "cam-7.local";
    identity.ipSettings->macAddress = "00:11:22:33:44:55";
    return identity;
}

TEST(IdentityEquality, ComparesInterfaceTypeDeviceIdAndAddressOnly) {
    // One row makes one change to a copy and states whether the copy still equals the original.
    struct Case {
        char const* change;
        std::function<void(Identity&)> apply;
        bool equal;
    };
    // The first row is the control: with no change the two must be equal, otherwise the rows
    // expecting true would prove nothing. "Cam-7" against "cam-7" shows that device ids are
    // compared with regard to case.
    Case const cases[] = {
        {"nothing", [](Identity&) {}, true},
        {"usb settings", [](Identity& i) { i.usbSettings.emplace().first = "x"; }, true},
        {"host target", [](Identity& i) { i.ipSettings->hosttarget.reset(); }, true},
        {"mac address", [](Identity& i) { i.ipSettings->macAddress = "ff"; }, true},
        {"gateway", [](Identity& i) { i.ipSettings->defaultGateway = "10.0.0.1"; }, true},
        {"mask", [](Identity& i) { i.ipSettings->subnetMask = "255.0.0.0"; }, true},
        {"flags", [](Identity& i) { i.ipSettings->isDhcpEnabled = i.ipSettings->isValid = false; }, true},
        {"adapter", [](Identity& i) { i.ipSettings->adapterInfo.name = "wlan0"; }, true},
        {"interface", [](Identity& i) { i.communicationInterface = CommunicationInterface::emulator; }, false},
        {"camera type", [](Identity& i) { i.cameraType = CameraType::kestro; }, false},
        {"device id case", [](Identity& i) { i.deviceId = "Cam-7"; }, false},
        {"address", [](Identity& i) { i.ipSettings->ipAddress = "10.0.0.8"; }, false},
        {"no ip settings", [](Identity& i) { i.ipSettings.reset(); }, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.change);
        // Both objects are made anew for each row, so a change such as ipSettings.reset() cannot
        // reach the next row.
        Identity const original = networkCamera();
        Identity changed = original;
        c.apply(changed);
        EXPECT_EQ(changed == original, c.equal);
        // The comparison is repeated with the sides swapped, since a one-sided check of an
        // optional could give different answers by direction.
        EXPECT_EQ(original == changed, c.equal);
        EXPECT_EQ(changed != original, !c.equal);
    }

    // With ipSettings empty on both sides the comparison must not read an address, and two such
    // identities are equal. An engaged usbSettings on one side changes nothing.
    Identity withoutSettings;
    withoutSettings.communicationInterface = CommunicationInterface::lightning;
    withoutSettings.deviceId = "serial";
    Identity other = withoutSettings;
    other.usbSettings.emplace();
    EXPECT_TRUE(withoutSettings == other);

    IpSettings a;
    a.ipAddress = "1.2.3.4";
    IpSettings b;
    b.ipAddress = "1.2.3.4";
    b.isValid = true;
    b.hosttarget = "h";
    EXPECT_TRUE(a == b);
    b.ipAddress = "1.2.3.40";
    EXPECT_TRUE(a != b);
}

TEST(IdentityText, PrintsEveryRecordInItsOwnForm) {
    // Formats through operator<<, which lets one lambda serve enums and records alike.
    auto text = [](auto const& value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    struct Case {
        std::string printed;
        std::string expected;
    };
    CameraInformation described;
    described.modelName = "E8";
    described.date = "2024-01-02";
    described.resolution = {320, 240};
    described.hwType = "rev2";
    // An enum value without a name prints its number, as 0, 3 and -1 do here. Fields print in an
    // order of their own: AdapterInfo is initialised with the name first but prints it last. An
    // empty modelName is left out entirely, while an empty date still prints its label.
    Case const cases[] = {
        {text(CommunicationInterface::usbHsi), "CommunicationInterface::usbHsi"},
        {text(CommunicationInterface::custom), "CommunicationInterface::custom"},
        {text(CommunicationInterface{}), "unknown CommunicationInterface 0"},
        {text(static_cast<CommunicationInterface>(3)), "unknown CommunicationInterface 3"},
        {text(CameraType::kestro), "CameraType::kestro"},
        {text(static_cast<CameraType>(-1)), "unknown CameraType -1"},
        {text(AdapterInfo{"eth0", true, "aa", "10.0.0.2", "255.255.255.0"}),
         "AdapterInfo { ipAddress:10.0.0.2 isWireless:true macAddress:aa subnetmask:255.255.255.0 name:eth0 }"},
        {text(networkCamera()),
         "Identity { deviceId:cam-7 communicationInterface:CommunicationInterface::network "
         "cameraType:CameraType::generic ipSettings:IpSettings { macAddress:00:11:22:33:44:55 ipAddress:10.0.0.7 "
         "isValid:true defaultGateway: subnetMask: isDhcpEnabled:false adapterInfo:AdapterInfo { ipAddress: "
         "isWireless:false macAddress: subnetmask: name: } hosttarget:cam-7.local } }"},
        {text(CameraInformation{}),
         "CameraInformation { name:Unknown displayName:Unknown description:Unknown serialNumber:Unknown "
         "osImageKitName:Unknown swCombinationVersion:Unknown confKitName:Unknown article:Unknown date: "
         "resolution.width:0 resolution.height:0 firmwareRevision:Unknown hwType:Unknown }"},
        {text(described),
         "CameraInformation { modelName: E8 name:Unknown displayName:Unknown description:Unknown "
         "serialNumber:Unknown osImageKitName:Unknown swCombinationVersion:Unknown confKitName:Unknown "
         "article:Unknown date:2024-01-02 resolution.width:320 resolution.height:240 firmwareRevision:Unknown "
         "hwType:rev2 }"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.printed, c.expected);
    }

    // to_string and the stream operator must give identical text for the nested records as well as
    // for the whole.
    Identity const identity = networkCamera();
    EXPECT_EQ(to_string(identity), text(identity));
    EXPECT_EQ(to_string(*identity.ipSettings), text(*identity.ipSettings));
    EXPECT_EQ(to_string(identity.ipSettings->adapterInfo), text(identity.ipSettings->adapterInfo));
    EXPECT_EQ(to_string(CommunicationInterface::lightning), "CommunicationInterface::lightning");
    EXPECT_EQ(to_string(CameraType::generic), "CameraType::generic");
}

TEST(IdentityFromIpAddress, MakesAValidNetworkIdentityWithoutCheckingTheText) {
    // The empty string is accepted like a real address: it is stored unchanged and isValid still
    // becomes true, so that flag says nothing about the text.
    for (char const* address : {"192.168.1.20", ""}) {
        SCOPED_TRACE(address);
        Identity const identity = Identity::fromIpAddress(address);
        EXPECT_EQ(identity.communicationInterface, CommunicationInterface::network);
        EXPECT_EQ(identity.cameraType, CameraType::generic);
        EXPECT_EQ(identity.deviceId, "?");
        ASSERT_TRUE(identity.ipSettings.has_value());
        EXPECT_EQ(identity.ipSettings->ipAddress, address);
        EXPECT_TRUE(identity.ipSettings->isValid);
        EXPECT_FALSE(identity.ipSettings->hosttarget.has_value());
        EXPECT_FALSE(identity.usbSettings.has_value());
        // The address is spliced in between two fixed parts, so for the empty string "ipAddress:"
        // is followed directly by the space. The text ends after adapterInfo because an absent
        // host target prints no label.
        EXPECT_EQ(to_string(identity),
                  std::string("Identity { deviceId:? communicationInterface:CommunicationInterface::network "
                              "cameraType:CameraType::generic ipSettings:IpSettings { macAddress: ipAddress:") +
                      address +
                      " isValid:true defaultGateway: subnetMask: isDhcpEnabled:false adapterInfo:AdapterInfo "
                      "{ ipAddress: isWireless:false macAddress: subnetmask: name: } } }");
    }
}

}  // namespace
}  // namespace quarn::live
