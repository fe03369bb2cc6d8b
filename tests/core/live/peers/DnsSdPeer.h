#pragma once

// The DNS-SD side of the discovery tests: cameras published on the private Avahi daemon that
// tests/core/live/peers/dnssd-namespace.sh starts (CTest runs the DnsSd... suites inside it),
// and avahi-browse as the oracle of what the daemon announces. Each camera is two Avahi
// programs (its host name with an address, and its service), stopped by their process ids
// when the object goes.

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::testing {

// Whether this process runs beside the private daemon.
inline bool insideDnsSdNamespace() { return std::getenv("CALVORA_DNSSD_NAMESPACE") != nullptr; }

constexpr char const* dnsSdCameraServiceType = "_vrex-ircam._tcp";

class PublishedCamera {
public:
    // Host "cam-<number>.local" at address, service "Cam <number>" on port 22136 with the TXT
    // entries (SN and sslport by default).
    PublishedCamera(int number, std::string const& address, std::vector<std::string> txt = {})
        : serviceName_("Cam " + std::to_string(number)), hostName_("cam-" + std::to_string(number) + ".local") {
        if (txt.empty()) {
            txt = {"SN=" + std::to_string(1000 + number), "sslport=9100"};
        }
        host_ = std::make_unique<quarn::import::testing::ChildProcess>(
            std::vector<std::string>{"avahi-publish-address", "-R", hostName_, address}, folder_ / "address.log");
        std::vector<std::string> service = {"avahi-publish-service", "-H", hostName_, serviceName_,
                                            dnsSdCameraServiceType, "22136"};
        service.insert(service.end(), txt.begin(), txt.end());
        service_ = std::make_unique<quarn::import::testing::ChildProcess>(service, folder_ / "service.log");
    }

    // Service "Cam <number>" on the host of another camera; no host of its own.
    PublishedCamera(int number, PublishedCamera const& hostOwner)
        : serviceName_("Cam " + std::to_string(number)), hostName_(hostOwner.hostName()) {
        service_ = std::make_unique<quarn::import::testing::ChildProcess>(
            std::vector<std::string>{"avahi-publish-service", "-H", hostName_, serviceName_, dnsSdCameraServiceType,
                                     "22136"},
            folder_ / "service.log");
    }

    std::string const& serviceName() const { return serviceName_; }
    std::string const& hostName() const { return hostName_; }

    // Takes the service (and its host) off the network.
    void withdraw() {
        service_.reset();
        host_.reset();
    }

private:
    quarn::testing::ScratchDirectory folder_;
    std::string serviceName_;
    std::string hostName_;
    std::unique_ptr<quarn::import::testing::ChildProcess> host_;
    std::unique_ptr<quarn::import::testing::ChildProcess> service_;
};

// One resolved line of avahi-browse -rpt.
struct BrowsedService {
    std::string serviceName;
    std::string hostName;
    std::string address;
};

// avahi-browse's parsable form escapes bytes as a backslash and three decimal digits.
inline std::string unescapeAvahiBrowse(std::string const& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// What the daemon announces of the camera service type, resolved.
inline std::vector<BrowsedService> browseResolvedCameras() {
    auto const result = quarn::import::testing::runProgram({"avahi-browse", "-rpt", dnsSdCameraServiceType});
    std::vector<BrowsedService> services;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ';')) {
            fields.push_back(field);
        }
        if (fields.size() >= 8 && fields[0] == "=") {
            services.push_back({unescapeAvahiBrowse(fields[3]), fields[6], fields[7]});
        }
    }
    return services;
}

}  // namespace quarn::live::testing
