#pragma once
// The storage side of the simulated network camera: its volume and folders, its store service
// with a store behaviour, and its palette resources.
//
// The camera's file system is a local folder served by a real transfer peer: an SFTP camera
// names its files by their absolute local paths (its storage root begins with "/"); an FTP
// camera names them with backslashes below the FTP root ("\temp\x.jpg" is <root>/temp/x.jpg).
//
// The store behaviour: after a write of ".image.services.store.bgStoreNow", the fixture's
// reaction thread writes the JPEG bytes to the file named in ".image.services.store.filenameW"
// (and, for an infrared and visual pair, the visual bytes to the file named in
// ".image.services.store.comboVisualFilenameW"), sets ".image.services.store.completeStatus" to
// "<path>:<result>" and sets ".image.services.store.stage.end" to false and then true. The
// camera stores a pair when its store format is "IR+visual_combo", or when it saves
// simultaneously ("$ON") on the infrared channel.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/live/restree/ResourceValue.h"
#include "tests/core/live/network/SimulatedNetworkCamera.h"

namespace quarn::testing::network {

// The local folder behind the camera's file system and how the camera names paths in it.
struct CameraDisk {
    std::string localRoot;
    bool backslash = false;

    // The camera's path of a folder or file given relative to the root ("temp/x.jpg").
    std::string cameraPath(std::string const& relative) const {
        if (!backslash) return localRoot + "/" + relative;
        std::string path = "\\" + relative;
        for (auto& c : path) {
            if (c == '/') c = '\\';
        }
        return path;
    }

    // The local file behind a camera path.
    std::string localPath(std::string const& cameraPath) const {
        if (!backslash) return cameraPath;
        std::string path = cameraPath;
        if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
        for (auto& c : path) {
            if (c == '\\') c = '/';
        }
        return localRoot + (path.empty() || path.front() != '/' ? "/" : "") + path;
    }
};

// A wide text value, as the store service's file names and status are held (ASCII texts).
inline VREX::CResourceValue wideText(std::string const& text) {
    std::wstring const wide(text.begin(), text.end());
    return VREX::CResourceValue(wide.c_str());
}

inline std::string simulatedText(live::remote::ResourceValue const& value) {
    if (holds_alternative<live::remote::Ascii>(value)) return get<live::remote::Ascii>(value).value;
    if (holds_alternative<live::remote::Unicode>(value)) return get<live::remote::Unicode>(value).value;
    return {};
}

// The writes the camera received, in order, without the subscriptions.
inline std::vector<std::string> journalWrites(SimulatedNetworkCamera const& camera) {
    std::vector<std::string> writes;
    for (auto const& entry : camera.journal()) {
        if (entry.rfind("subscribe ", 0) != 0) writes.push_back(entry);
    }
    return writes;
}

// The volume "mmc" with its image base <root>/images and active folder 100, the temporary folder
// <root>/temp, the binary folder <root>/bin, the file counter at 41, the infrared channel
// without simultaneous saving, and an idle store service. The local folders are made.
inline std::vector<SimulatedResource> storageResources(CameraDisk const& disk) {
    for (char const* folder : {"images/100", "temp", "bin/etc"}) {
        std::filesystem::create_directories(disk.localRoot + "/" + folder);
    }
    return {
        {".services.store.volume", VREX::CResourceValue("mmc")},
        {".services.volumes.mmc.path", VREX::CResourceValue(disk.cameraPath("images").c_str())},
        {".services.volumes.mmc.directory", VREX::CResourceValue("100")},
        {".services.volumes.mmc.volumeRoot", VREX::CResourceValue(disk.cameraPath("").c_str())},
        {".appl.paths.temp", VREX::CResourceValue(disk.cameraPath("temp").c_str())},
        {".appl.paths.binary", VREX::CResourceValue(disk.cameraPath("bin").c_str())},
        {".services.store.fileCount", VREX::CResourceValue(41)},
        {".image.state.channel", VREX::CResourceValue("IR")},
        {".ui.userSettings.simultaneousSave", VREX::CResourceValue("$OFF")},
        {".image.services.store.format", VREX::CResourceValue("JPEG")},
        {".image.services.store.overwrite", VREX::CResourceValue(false)},
        {".image.services.store.filenameW", wideText("")},
        {".image.services.store.comboVisualFilenameW", wideText("")},
        {".image.services.store.completeStatus", wideText("")},
        {".image.services.store.commit", VREX::CResourceValue(false)},
        {".image.services.store.bgStoreNow", VREX::CResourceValue(false)},
        {".image.services.store.createIIG", VREX::CResourceValue("")},
        {".image.services.store.stage.end", VREX::CResourceValue(false)},
        {".rtp.caps.config.jls.streaming.enabled", VREX::CResourceValue(true)},
    };
}

// The palette settings: capabilities for iron, blackHot and whiteHot (arctic reads false, the
// other names are missing), and the current palette file iron.pal, not reversed.
inline std::vector<SimulatedResource> paletteResources(CameraDisk const& disk) {
    return {
        {".ui.caps.config.ui.image.palettes.enabled", VREX::CResourceValue(true)},
        {".ui.caps.config.ui.image.palettes.arctic", VREX::CResourceValue(false)},
        {".ui.caps.config.ui.image.palettes.iron", VREX::CResourceValue(true)},
        {".ui.caps.config.ui.image.palettes.blackHot", VREX::CResourceValue(true)},
        {".ui.caps.config.ui.image.palettes.whiteHot", VREX::CResourceValue(true)},
        {".image.sysimg.palette.readFile", VREX::CResourceValue(disk.cameraPath("bin/etc/iron.pal").c_str())},
        {".image.sysimg.palette.paletteData.reversed", VREX::CResourceValue(0)},
    };
}

// The resources without the ones at the given paths, and with the given ones replaced.
inline std::vector<SimulatedResource> withResources(std::vector<SimulatedResource> resources,
                                                    std::vector<std::string> const& missing,
                                                    std::vector<SimulatedResource> const& replaced = {}) {
    std::vector<SimulatedResource> kept;
    for (auto& resource : resources) {
        bool dropped = false;
        for (auto const& path : missing) dropped = dropped || resource.path == path;
        for (auto const& other : replaced) dropped = dropped || resource.path == other.path;
        if (!dropped) kept.push_back(std::move(resource));
    }
    for (auto const& other : replaced) kept.push_back(other);
    return kept;
}

// The camera's store behaviour (see above), with the result it reports and a count of stores.
class SimulatedStore {
public:
    SimulatedStore(SimulatedNetworkCamera& camera, CameraDisk disk, std::vector<char> thermalBytes,
                   std::vector<char> visualBytes)
        : state_(std::make_shared<State>()) {
        state_->disk = std::move(disk);
        state_->thermal = std::move(thermalBytes);
        state_->visual = std::move(visualBytes);
        camera.react(".image.services.store.bgStoreNow",
                     [&camera, state = state_](live::remote::ResourceValue const&) { store(camera, *state); });
    }

    // The hexadecimal result the next stores report ("0" by default).
    void reportResult(std::string result) {
        std::scoped_lock lock(state_->mutex);
        state_->result = std::move(result);
    }
    int stores() const { return state_->stores.load(); }

private:
    struct State {
        CameraDisk disk;
        std::vector<char> thermal;
        std::vector<char> visual;
        std::mutex mutex;
        std::string result = "0";  // guarded by mutex
        std::atomic<int> stores{0};
    };

    static void writeLocalFile(std::string const& path, std::vector<char> const& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static void store(SimulatedNetworkCamera& camera, State& state) {
        std::string const path = simulatedText(camera.read(".image.services.store.filenameW"));
        std::string const format = simulatedText(camera.read(".image.services.store.format"));
        bool const simultaneous =
            simulatedText(camera.read(".ui.userSettings.simultaneousSave")).find("$ON") != std::string::npos;
        bool const infrared = simulatedText(camera.read(".image.state.channel")) == "IR";
        writeLocalFile(state.disk.localPath(path), state.thermal);
        if (format == "IR+visual_combo" || (simultaneous && infrared)) {
            std::string const visual = simulatedText(camera.read(".image.services.store.comboVisualFilenameW"));
            writeLocalFile(state.disk.localPath(visual), state.visual);
        }
        std::string result;
        {
            std::scoped_lock lock(state.mutex);
            result = state.result;
        }
        ++state.stores;
        camera.write(".image.services.store.completeStatus", wideText(path + ":" + result));
        camera.write(".image.services.store.stage.end", VREX::CResourceValue(false));
        camera.write(".image.services.store.stage.end", VREX::CResourceValue(true));
    }

    std::shared_ptr<State> state_;
};

}  // namespace quarn::testing::network
