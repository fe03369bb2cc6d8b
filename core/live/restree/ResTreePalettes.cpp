/*
 * Translates between the camera's view of a palette, a file path plus a reversed flag, and a
 * RemotePalette with a name. Reading the current palette derives the name from both parts;
 * selecting one writes back its file reference and flag. The available palettes are built in one
 * of two directions: from capability names to file paths, or from files found on the camera to
 * names. Either way each entry carries the file reference that a later selection needs.
 */
#include "core/live/restree/ResTreePalettes.h"

#include <exception>
#include <utility>

#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"
#include "core/live/import/Importer.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/PaletteNames.h"
#include "core/live/restree/ResTreeStorage.h"
#include "core/utilities/Paths.h"
#include "core/utilities/Url.h"

namespace quarn::live::remote {

namespace {

// The capability names a camera may offer, in the order they are listed.
constexpr char const* paletteCapabilityNames[] = {"arctic", "blackHot", "iron", "lava",
                                                  "rainbow", "rainbowHighContrast", "whiteHot"};
// Holds its own dot, so it is appended directly to the joined path.
constexpr char const* paletteDefaultExtension = ".pal";
char const* paletteFileExtensions[] = {".PAL"};

// The file name of a path the camera reports (the current palette file) without folder and
// extension; either separator of a backslash camera ends the folder.
std::string paletteFileStem(std::string const& cameraPath) {
    // Separators are unified before the split, since the folder is cut off at a slash:
    // \a\b\iron.pal becomes /a/b/iron.pal, then iron.pal, then iron.
    auto const format = filesystem::guessPathFormatFrom(cameraPath, filesystem::PathFormat::slash);
    std::string const unixPath = filesystem::toUnixSeparators(filesystem::toPath(std::string(cameraPath)), format);
    return filesystem::toUtf8(filesystem::removeFileExtension(filesystem::splitPath(unixPath).second));
}

// The camera's binary folder, or the fall-back when it cannot be read or is empty.
std::string binaryFolderOr(ResTreeRemoteControlBase& control, char const* fallback) {
    quarn::optional<std::string> const binary =
        toOptional(ResTreeTextProperty<Ascii>(control, ".appl.paths.binary").getSync());
    if (!binary.has_value() || binary.value().empty()) return fallback;
    return binary.value();
}

// The inverted flag and the file both come from the name alone; the camera is not asked whether
// the file exists. With the folder /VREX/usr/etc/ and a file called f the path is
// /VREX/usr/etc/f.pal.
RemotePalette toRemotePalette(import::FolderReference const& folder, std::string const& name) {
    auto const [file, inverted] = palette::nameToFile(name);
    std::string path = joinPaths(folder.path, file) + paletteDefaultExtension;
    return RemotePalette{name, inverted, import::FileReference{folder.location, std::move(path)}};
}

// A listed file's path is the searched folder's, which ends in "/", followed by the file's
// name, so the name is what follows the last "/".
RemotePalette toRemotePaletteFtp(import::FileReference const& reference) {
    std::string const stem = filesystem::toUtf8(
        filesystem::removeFileExtension(filesystem::splitPath(filesystem::toPath(std::string(reference.path))).second));
    // A directory listing says nothing about reversal, so these entries are always not inverted.
    // The reference is kept as listed, so selecting the entry uses the very path that was found.
    return RemotePalette{palette::fileToName(stem, false), false, reference};
}

}  // namespace

// ---- The current palette ----

ResTreePropertyCurrentPalette::ResTreePropertyCurrentPalette(ResTreeRemoteControlBase& control)
    : ResTreeAdapter(control), paletteFile_(control, ".image.sysimg.palette.readFile"),
      reversed_(control, ".image.sysimg.palette.paletteData.reversed") {}

void ResTreePropertyCurrentPalette::get(std::function<void(RemotePalette)> const& onValue,
                                        std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        std::string const path = paletteFile_.getSync().value();
        // The flag is an int resource: any value but 0 counts as inverted, while set writes
        // exactly 1 or 0.
        bool const inverted = reversed_.getSync().value() != 0;
        // The flag takes part in the name as well, so the same file can be reported under another
        // name when it is reversed.
        return RemotePalette{palette::fileToName(paletteFileStem(path), inverted), inverted,
                             import::FileReference{import::Location::root, path}};
    });
}

// Uses only the file reference and the inverted flag; the palette's name is never looked at, so a
// wrong name does not prevent the selection.
void ResTreePropertyCurrentPalette::set(RemotePalette const& palette, std::function<void()> const& onSuccess,
                                        std::function<void(std::error_code)> const& onError) {
    writeAsync(palette, onSuccess, onError, [this](RemotePalette const& chosen) -> std::error_code {
        if (chosen.fileReference.path.empty()) return make_error_code(live::errc::unsupportedPalette);
        // The reference's path is relative to its location, so the location's base folder is read
        // from the storage first and put in front.
        std::string const base = remote().getStorageRef().pathTo(chosen.fileReference.location).getSync().value();
        // Leaving on an error here keeps the flag untouched when the file was not accepted. If
        // only the flag write fails, the new file stays selected with the old flag.
        throwOnError(paletteFile_.setSync(joinPaths(base, chosen.fileReference.path)));
        throwOnError(reversed_.setSync(chosen.isInverted ? 1 : 0));
        return {};
    });
}

// ---- The available palettes ----

void ResTreePropertyAvailablePalettes::get(std::function<void(std::vector<RemotePalette>)> const& onValue,
                                           std::function<void(std::error_code)> const& onError) const {
    // The callbacks are captured by copy because the work runs on another thread, where the
    // caller's references may already be gone.
    detail::startCounted(remote(), [this, onValue, onError] {
        // The value callback runs inside the same guard as the listing: what it throws (an
        // empty one is a bad call) reaches onError like any other failure.
        try {
            // Only the outcome of this read matters, not its value: a camera answering false is
            // still listed by capabilities. Just operation_not_supported leads to the file search;
            // any other error is the answer, so a passing failure is not mistaken for a camera
            // without capabilities.
            Result<bool> probe = ResTreeProperty<bool>(remote(), ".ui.caps.config.ui.image.palettes.enabled").getSync();
            std::vector<RemotePalette> palettes;
            if (!probe.error()) {
                palettes = listByCapabilities();
            } else if (probe.error() == std::errc::operation_not_supported) {
                palettes = listByFiles();
            } else {
                if (onError) onError(probe.error());
                return;
            }
            onValue(std::move(palettes));
        } catch (std::system_error const& failure) {
            if (onError) onError(failure.code());
        } catch (...) {
            if (onError) onError(make_error_code(live::errc::internalError));
        }
    });
}

std::vector<RemotePalette> ResTreePropertyAvailablePalettes::listByCapabilities() const {
    import::FolderReference const folder{import::Location::root,
                                         joinPaths(binaryFolderOr(remote(), "/VREX/usr/"), "etc/")};
    std::vector<RemotePalette> palettes;
    for (char const* name : paletteCapabilityNames) {
        // A name whose read fails is treated like one that is not offered, so a single missing
        // capability shortens the list instead of ending it.
        Result<bool> offered =
            ResTreeProperty<bool>(remote(), std::string(".ui.caps.config.ui.image.palettes.") + name).getSync();
        if (!offered.error() && offered.value()) palettes.push_back(toRemotePalette(folder, name));
    }
    return palettes;
}

std::vector<RemotePalette> ResTreePropertyAvailablePalettes::listByFiles() const {
    std::vector<std::string> folders{joinPaths(binaryFolderOr(remote(), "/VREX/usr"), "etc/")};
    // The request is made only to see its URL: with SFTP the binary folder's etc/ is searched
    // alone, otherwise the two flash folders follow it.
    if (!isSftpUrl(remote().makeRequest("/").url)) {
        folders.emplace_back("/FlashFS/system/");
        folders.emplace_back("/FlashBFS/system/");
    }
    import::Importer& importer = cameraImporterOf(remote());

    std::vector<import::FileReference> found;
    for (auto const& folder : folders) {
        std::vector<import::FileInfo> const files =
            importer.listFiles(import::FolderReference{import::Location::root, folder}, import::ListFlags{})
                .get()
                .value();
        for (auto const& file : files) {
            if (!filesystem::hasExtension(file.reference.path, paletteFileExtensions)) continue;
            // The first find wins, so the list follows the folder order and a reference met again
            // is skipped. Equal file names in different folders are different references:
            // /FlashFS/system/a.PAL and /FlashBFS/system/a.PAL both stay.
            bool known = false;
            for (auto const& reference : found) known = known || reference == file.reference;
            if (!known) found.push_back(file.reference);
        }
    }
    std::vector<RemotePalette> palettes;
    palettes.reserve(found.size());
    for (auto const& reference : found) palettes.push_back(toRemotePaletteFtp(reference));
    return palettes;
}

}  // namespace quarn::live::remote
