// The snapshot sequences of the storage service: set up the camera's store service (format,
// file names, counter), trigger the store, wait for the status to name the file, and for the
// local and memory snapshots import the files the camera stored in its temporary folder.

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/live/CameraEngine.h"
#include "core/live/import/Importer.h"
#include "core/live/remote/ChannelType.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ResTreeStorage.h"
#include "core/live/restree/detail/StoreStatus.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/Paths.h"

namespace quarn::live::remote {

namespace {

// Whether a camera switch text reads as on.
bool isTruthyString(std::string const& text) { return text.find("$ON") != std::string::npos; }

// The infrared file's name prefix of a channel; no channel counts as infrared.
char const* snapshotPrefixOf(quarn::optional<ChannelType> const& channel) {
    // Without a known channel the infrared prefix is used; setupStoreFormatSync still keeps such a
    // channel apart, because it must not write a format derived from it.
    if (!channel.has_value()) return "IR_";
    switch (channel.value()) {
    case ChannelType::visual: return "DC_";
    // This prefix has no underscore, so the number follows at once: count 42 gives VREX0042.jpg,
    // while the infrared one gives IR_0042.jpg.
    case ChannelType::fusion: return "VREX";
    default: return "IR_";
    }
}

// Four digits is a minimum width, not a limit: 7 becomes 0007 and 12345 stays 12345, so large
// counters still give distinct names.
std::string numberedSnapshotName(std::string const& prefix, int count) {
    return fmt::format("{}{:04}{}", prefix, count, ".jpg");
}

// The base of local snapshot names: local date and time with milliseconds,
// e.g. 20240131_235959_007.
std::string localSnapshotStamp() {
    // The clock is read once and both parts are derived from that value; two reads could fall on
    // either side of a second and pair the wrong milliseconds with it.
    auto const now = std::chrono::system_clock::now();
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    auto const seconds = std::chrono::system_clock::time_point(std::chrono::seconds(micros / 1000000));
    // Whole milliseconds minus those of the full seconds leaves 0 to 999. For 1706745599007123
    // microseconds this is 1706745599007 - 1706745599000 = 7, which the format pads to 007.
    long long const milliseconds = micros / 1000 - (micros / 1000000) * 1000;
    return fmt::format("{}_{:03}", dateTime::formatFileTimestamp(dateTime::toLocalTm(seconds)), milliseconds);
}

// Blocks until the import has ended and throws if it failed, so callers can go on as if the local
// file is there. A file already at localPath is replaced.
void importSnapshotTo(import::Importer& importer, import::FileReference const& file, std::string const& localPath) {
    throwOnError(importer.importFileAs(file, localPath, import::CollisionOption::overwrite, {}).get());
}

// Blocks like importSnapshotTo, but hands the content back in memory instead of writing a local
// file.
std::vector<std::uint8_t> importSnapshotBytes(import::Importer& importer, import::FileReference const& file) {
    return importer.importFile(file, import::ProgressCallback{}).get().value();
}

}  // namespace

// Chooses the file format from the camera's current channel and tells the later steps which name
// prefix to use and whether the store yields an infrared and visual pair. It writes to the camera,
// so the callers hold snapshotMutex_ around it and the store that follows.
ResTreeStorage::StoreFormat ResTreeStorage::setupStoreFormatSync() {
    // A failed read of the channel ends the snapshot here by exception. A channel that was read
    // but not recognised gives an empty optional and takes the else branch below.
    quarn::optional<ChannelType> const channel =
        parseChannelType(ResTreeTextProperty<Ascii>(control_, ".image.state.channel").getSync().value());
    StoreFormat format;
    format.prefix = snapshotPrefixOf(channel);

    TransformedProperty<bool, ResTreeTextProperty<Ascii, Subscriptions::notSubscribable, Access::readOnly>,
                        Subscriptions::notSubscribable, Access::readOnly>
        simultaneousSave(isTruthyString, control_, ".ui.userSettings.simultaneousSave");
    // This switch is optional: if it cannot be read it counts as off, and the snapshot continues
    // with a single image.
    Result<bool> simultaneousRead = simultaneousSave.getSync();
    bool const simultaneous = !simultaneousRead.error() && simultaneousRead.value();

    if (channel.has_value()) {
        // The cast relies on FileFormat being numbered one ahead of ChannelType for each channel.
        // Adding or reordering values in either enumeration breaks this mapping without a compile
        // error.
        auto const chosen = static_cast<FileFormat>(static_cast<std::int32_t>(channel.value()) + 1);
        logResult(fileFormat_.setSync(chosen), "fileFormat_.setSync(format): ");
        // A pair is made only from the infrared channel with the switch on. With the visual or
        // fusion channel the switch has no effect, and one file is stored.
        format.combo = simultaneous && channel.value() == ChannelType::ir;
    } else {
        // With no recognised channel the camera's own format is kept, except that a combo format
        // is replaced by jpeg when the simultaneous switch is off.
        std::string const current = fileFormat_.text().getSync().value();
        if (current.find("combo") != std::string::npos && !simultaneous) {
            logResult(fileFormat_.setSync(FileFormat::jpeg), "fileFormat_.setSync(FileFormat::jpeg): ");
        }
        // Even if the camera's format stays a combo one, no visual file is named or fetched in
        // this branch, since the steps after this go by this flag alone.
        format.combo = false;
    }
    return format;
}

// Reserves the next file number or numbers on the camera and writes the target paths. The first
// part of the result is the full infrared path, to be passed to performSnapshotSync; the second
// holds the names relative to the location, for the caller of the command.
std::pair<std::string, Storage::StoredFile> ResTreeStorage::setupStoreFilenameSync(LocationReference const& location,
                                                                                  StoreFormat const& format) {
    ResTreeProperty<int> fileCount(control_, ".services.store.fileCount");
    if (format.combo) {
        logResult(ResTreeTextProperty<Ascii>(control_, ".image.services.store.createIIG").setSync("COMBO"),
                  "createIig.setSync: ");
    }
    int const current = fileCount.getSync().value();
    // The counter is a 32-bit number: one without room for the numbers of this store (two for
    // a pair) is refused before it is written, instead of overflowing.
    if (current > std::numeric_limits<int>::max() - (format.combo ? 2 : 1)) {
        // With the counter at 2147483646 a single image still fits and gets 2147483647, but a pair
        // would need one more and is refused.
        throw std::system_error(std::make_error_code(std::errc::value_too_large),
                                "The camera's file counter has no room for another file");
    }
    // The camera's counter holds the last number used, so a store starts one above it: 41 leads to
    // IR_0042.jpg.
    int count = current + 1;
    // The counter is written before the store is triggered. A store that fails afterwards
    // therefore leaves a gap in the numbers instead of having its name used again.
    logResult(fileCount.setSync(count), "storeFileCount.setSync: ");
    std::string const name = numberedSnapshotName(format.prefix, count);
    std::string const full = joinPaths(location.path, name);
    logResult(storePath_.setSync(full), "storePath_.setSync: ");
    // The reference keeps the location and the bare name apart, whereas the camera was given the
    // two joined as one path.
    StoredFile image{{location.location, name}, {}};

    if (format.combo) {
        // Replaces the single-image format that setupStoreFormatSync wrote for the infrared
        // channel.
        logResult(fileFormat_.setSync(FileFormat::irVisualCombo), "snapshotFormat_.setSync: ");
        ++count;
        logResult(fileCount.setSync(count), "storeFileCount.setSync: ");
        // The visual image takes a number of its own, so the halves of a pair differ in both
        // prefix and number: after 41 they are IR_0042.jpg and DC_0043.jpg.
        std::string const visualName = numberedSnapshotName("DC_", count);
        logResult(storePathComboVisual_.setSync(joinPaths(location.path, visualName)),
                  "storePathComboVisual_.setSync: ");
        image.visualImage = import::FileReference{location.location, visualName};
    }
    return {full, std::move(image)};
}

// Triggers a store whose format and paths are already set, then waits for its outcome. The
// returned code is the camera's own result for the file, or timed_out if the status did not name
// the path in time.
std::error_code ResTreeStorage::performSnapshotSync(std::string const& path) {
    // The old status must go first. Temporary snapshots use the same path each time, so a status
    // left from the previous one would match at once and pass for the new file.
    logResult(completeStatus_.setSync(""), "Reset completeStatus: ");
    logResult(storeCommit_.executeSync(), "storeCommit_.executeSync: ");
    logResult(bgStoreNow_.executeSync(), "bgStoreNow_.executeSync: ");
    return detail::waitForFile(completeStatus_, path);
}

// Stores into fixed file names in the camera's temporary folder, leaving the file counter alone.
// The names are reused by the next call, so the caller must keep snapshotMutex_ locked until it
// has imported the files.
Storage::StoredFile ResTreeStorage::performTemporarySnapshotSync(StoreFormat const& format) {
    std::string const temp = tempPath_.getSync().value();
    std::string const irPath = joinPaths(temp, "sdk-snapshot-ir.bin");
    std::string const visualPath = joinPaths(temp, "sdk-snapshot-dc.bin");
    // A refused path is an error here, because the import afterwards reads from exactly this path
    // and could otherwise pick up an older file.
    throwOnError(storePath_.setSync(irPath));
    if (format.combo) throwOnError(storePathComboVisual_.setSync(visualPath));

    // The fixed names normally exist from an earlier snapshot, so overwriting has to be on. The
    // setting belongs to the camera, and its former value is kept to be put back.
    bool const previous = storeOverwrite_.getSync().value();
    throwOnError(storeOverwrite_.setSync(true));
    std::error_code const result = performSnapshotSync(irPath);
    // The setting is restored before the result is checked, so a failed store does not leave
    // overwriting switched on.
    if (!previous) logResult(storeOverwrite_.setSync(false), "Reset override flag");
    throwOnError(result);

    // The path is already complete, so it is given relative to the root rather than to the
    // temporary location.
    StoredFile stored{{import::Location::root, irPath}, {}};
    if (format.combo) stored.visualImage = import::FileReference{import::Location::root, visualPath};
    return stored;
}

import::Importer& cameraImporterOf(ResTreeRemoteControlBase& control) {
    import::Importer* importer = control.getCamera().getImporter();
    // A null importer means the camera has no import support; it becomes an exception here so that
    // callers can work with a reference.
    if (importer == nullptr) {
        detail::logRemoteError("This camera does not support import");
        throw std::system_error(std::make_error_code(std::errc::operation_not_supported));
    }
    return *importer;
}

import::Importer& ResTreeStorage::getImporter() { return cameraImporterOf(control_); }

// Stores on the camera only and imports nothing; the result names the files relative to the
// requested location.
void ResTreeCommandSnapshotTo::execute(std::function<void(Storage::StoredFile)> const& onResult,
                                       std::function<void(std::error_code)> const& onError, import::Location location) {
    asyncBlock<Storage::StoredFile>(storage_.control_, onResult, onError, [this, location] {
        // The whole sequence is one critical section: format, counter, paths and status are single
        // settings on the camera, and a second snapshot in between would change them under this
        // one.
        std::scoped_lock lock(storage_.snapshotMutex_);
        std::string const base = storage_.pathTo(location).getSync().value();
        ResTreeStorage::StoreFormat const format = storage_.setupStoreFormatSync();
        auto [full, image] = storage_.setupStoreFilenameSync({location, base}, format);
        // The image reference was built before the store, so it is returned only once the camera
        // has confirmed the file.
        throwOnError(storage_.performSnapshotSync(full));
        return image;
    });
}

// Stores to the camera's temporary folder, then copies the files into the folder under names made
// from the local time.
void ResTreeCommandSnapshotToLocal::execute(std::function<void(BasicStoredImage<std::string>)> const& onResult,
                                            std::function<void(std::error_code)> const& onError, std::string folder) {
    asyncBlock<BasicStoredImage<std::string>>(storage_.control_, onResult, onError, [this, folder] {
        import::Importer& importer = storage_.getImporter();
        // The importer is fetched before this lock and before any camera setting is written, so a
        // camera without import support fails with nothing changed. The lock then covers the
        // imports too, because the temporary names are shared.
        std::scoped_lock lock(storage_.snapshotMutex_);
        ResTreeStorage::StoreFormat const format = storage_.setupStoreFormatSync();
        std::string const stamp = localSnapshotStamp();
        Storage::StoredFile const stored = storage_.performTemporarySnapshotSync(format);

        BasicStoredImage<std::string> local;
        // Prefix and stamp give for example IR_20240131_235959_007.jpg. A pair comes only from the
        // infrared channel, so its DC_ partner with the same stamp cannot have the same name.
        local.thermalImage = filesystem::join(folder, format.prefix + stamp + ".jpg");
        importSnapshotTo(importer, stored.thermalImage, local.thermalImage);
        if (stored.visualImage.has_value()) {
            std::string visualLocal = filesystem::join(folder, "DC_" + stamp + ".jpg");
            importSnapshotTo(importer, stored.visualImage.value(), visualLocal);
            local.visualImage = std::move(visualLocal);
        }
        return local;
    });
}

// Works like the local folder snapshot, except that the caller supplies the complete target names.
void ResTreeCommandSnapshotToLocalFile::execute(std::function<void(BasicStoredImage<std::string>)> const& onResult,
                                                std::function<void(std::error_code)> const& onError,
                                                BasicStoredImage<std::string> targets) {
    asyncBlock<BasicStoredImage<std::string>>(storage_.control_, onResult, onError, [this, targets] {
        import::Importer& importer = storage_.getImporter();
        std::scoped_lock lock(storage_.snapshotMutex_);
        ResTreeStorage::StoreFormat const format = storage_.setupStoreFormatSync();
        Storage::StoredFile const stored = storage_.performTemporarySnapshotSync(format);

        // Starts with the infrared target only; the visual one is added after its import, so the
        // result lists just the files that were written.
        BasicStoredImage<std::string> written{targets.thermalImage, {}};
        importSnapshotTo(importer, stored.thermalImage, targets.thermalImage);
        if (stored.visualImage.has_value()) {
            // A pair without a visual target is refused once the infrared file is written: that
            // file stays, the visual one is not fetched.
            if (!targets.visualImage.has_value()) {
                detail::logRemoteError("Missing visual filename");
                throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Missing visual filename");
            }
            // A visual target given for a store that made no pair is ignored, and the result then
            // has no visual image.
            importSnapshotTo(importer, stored.visualImage.value(), targets.visualImage.value());
            written.visualImage = targets.visualImage;
        }
        return written;
    });
}

// Takes the same route over the temporary folder, but returns the contents of the files and
// creates none locally.
void ResTreeCommandSnapshotToMemory::execute(
    std::function<void(BasicStoredImage<std::vector<std::uint8_t>>)> const& onResult,
    std::function<void(std::error_code)> const& onError) {
    asyncBlock<BasicStoredImage<std::vector<std::uint8_t>>>(storage_.control_, onResult, onError, [this] {
        import::Importer& importer = storage_.getImporter();
        // Held until both files are read, since the next snapshot overwrites them on the camera.
        std::scoped_lock lock(storage_.snapshotMutex_);
        ResTreeStorage::StoreFormat const format = storage_.setupStoreFormatSync();
        Storage::StoredFile const stored = storage_.performTemporarySnapshotSync(format);

        BasicStoredImage<std::vector<std::uint8_t>> bytes;
        bytes.thermalImage = importSnapshotBytes(importer, stored.thermalImage);
        if (stored.visualImage.has_value()) {
            bytes.visualImage = importSnapshotBytes(importer, stored.visualImage.value());
        }
        return bytes;
    });
}

}  // namespace quarn::live::remote
