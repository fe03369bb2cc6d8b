/*
 * Finds out where the camera keeps its images and when a stored image is ready. The volume-based
 * paths start from the current volume and read the resources below it, so a camera without storage
 * fails them all at that first step. Completion is learned by polling one status text until it
 * names the expected file; the snapshot commands and the last stored image share that wait. The
 * service object owns the properties and commands, and they work on its shared camera settings
 * through references to it.
 */
#include "core/live/restree/ResTreeStorage.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/live/Errors.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/detail/StoreStatus.h"
#include "core/utilities/StringUtils.h"
#include "legacy/platform/ErrList.h"

namespace quarn::live::remote {

namespace {

// The volume name with which a camera says it has no storage device.
constexpr char const* noStorageVolumeString = "-1";

// Volume 2 and leaf path give .services.volumes.2.path.
std::string volumeResourcePath(std::string const& volume, char const* leaf) {
    return ".services.volumes." + volume + "." + leaf;
}

// The current volume, read on the calling thread; a failed read throws std::system_error.
std::string readVolumeSync(ResTreeRemoteControlBase& control) {
    // Going through the volume property, not the raw text, makes a missing storage device an error
    // here, so an unusable volume name never gets into a resource path.
    return ResTreePropertyStorageVolume(control).getSync().value();
}

std::string readStorageTextSync(ResTreeRemoteControlBase& control, std::string path) {
    return ResTreeTextProperty<Ascii>(control, std::move(path)).getSync().value();
}

// Two missing references are equal, a missing and a present one differ, and only two present ones
// are compared by value.
bool sameOptionalReference(quarn::optional<import::FileReference> const& lhs,
                   quarn::optional<import::FileReference> const& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !lhs.has_value() || lhs.value() == rhs.value();
}

}  // namespace

namespace detail {

// Splits a status of the form file:code, the code being hexadecimal. The file is set in each case,
// also when an error is returned, so that the caller can tell whether the result concerns its own
// file.
std::error_code parseStoreStatus(std::string const& status, std::string& file) {
    // The last colon is the separator, so a colon inside the path, such as after a drive letter,
    // stays part of the file name.
    std::size_t const colon = status.rfind(':');
    if (colon == std::string::npos) {
        // A status without a code names a file and reports no error, which counts as success.
        file = status;
        return {};
    }
    file = status.substr(0, colon);
    std::string const code = status.substr(colon + 1);
    // A result that is not one to eight hexadecimal digits (empty, garbled, or too long for the
    // 32-bit code) is no proof that the file was stored: it is a failure, not a success.
    bool const wellFormed = !code.empty() && code.size() <= 8 &&
                            code.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // The file name has been set by now, so waitForFile reports this failure at once if the name
    // matches instead of polling on.
    if (!wellFormed) return formats::alpha::make_error_code(ERR_BAD_DATA);
    // Eight hexadecimal digits at most reach FFFFFFFF, so the cast loses nothing. A code of 0
    // gives an error code that tests as no error; 1F gives value 31.
    return formats::alpha::make_error_code(static_cast<std::uint32_t>(std::stoul(code, nullptr, 16)));
}

// Polls on the calling thread until the status names the path, then returns the result that came
// with it. The comparison is exact, so the path must be spelled as it was written to the camera.
std::error_code waitForFile(Property<std::string> const& status, std::string const& path) {
    // The pace and the number of reads are settings whose defaults are 100 ms and 35 reads
    // (about 3.5 s): a camera that stores slowly can be given longer without a rebuild.
    NetworkCameraSettings const settings = NetworkCameraSettings::current();
    // The settings were copied before the loop, so a change made meanwhile applies to the next
    // wait only. With zero attempts the status is not read and the wait times out at once.
    for (unsigned attempt = 0; attempt < settings.storePollAttempts; ++attempt) {
        Result<std::string> read = status.getSync();
        // A failed read is not final: it uses up one attempt, and polling goes on.
        if (!read.error()) {
            std::string file;
            std::error_code const result = parseStoreStatus(read.value(), file);
            // An empty status or one naming another file means that this store has not been
            // reported yet; even an error code in it is ignored.
            if (file == path) return result;
        }
        // The pause comes on top of the time each read takes, so the real limit is somewhat longer
        // than attempts times interval.
        std::this_thread::sleep_for(settings.storePollInterval);
    }
    return std::make_error_code(std::errc::timed_out);
}

}  // namespace detail

// ---- Paths ----

ResTreePropertyStorageVolume::ResTreePropertyStorageVolume(ResTreeRemoteControlBase& control)
    : ResTreeAdapter<std::string>(control), text_(control, ".services.store.volume") {}

// Passes the volume name on only if there is a storage device; otherwise the caller gets
// noStorageDevice instead of a value.
void ResTreePropertyStorageVolume::get(std::function<void(std::string)> const& onValue,
                                       std::function<void(std::error_code)> const& onError) const {
    text_.get(
        [onValue, onError](std::string volume) {
            // Both an empty name and -1 mean that there is no device. An error callback is
            // optional, hence the check before it is called.
            if (volume.empty() || volume == noStorageVolumeString) {
                if (onError) onError(make_error_code(errc::noStorageDevice));
                return;
            }
            // What the value callback throws, or an empty one, reaches onError as well.
            live::wrapExceptions([&] { onValue(std::move(volume)); }, onError);
        },
        onError);
}

void ImageBasePathProperty::get(std::function<void(std::string)> const& onValue,
                                std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] { return getForVolumeSync(readVolumeSync(remote())); });
}

// Takes the volume as a parameter so that callers which have already read it use the same one for
// all their paths.
std::string ImageBasePathProperty::getForVolumeSync(std::string const& volume) const {
    return readStorageTextSync(remote(), volumeResourcePath(volume, "path"));
}

// The folder for new images is the volume's image path joined with its current directory.
void ActivePathProperty::get(std::function<void(std::string)> const& onValue,
                             std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        // The volume is read once for both parts; reading it again for the base could mix two
        // volumes if it changed in between.
        std::string const volume = readVolumeSync(remote());
        std::string const directory = readStorageTextSync(remote(), volumeResourcePath(volume, "directory"));
        std::string const base = ImageBasePathProperty(remote()).getForVolumeSync(volume);
        return joinPaths(base, directory);
    });
}

// Asks for the root of the volume directly and falls back to deriving it from the image path where
// the camera does not offer that resource.
void StorageBasePathProperty::get(std::function<void(std::string)> const& onValue,
                                  std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        std::string const volume = readVolumeSync(remote());
        Result<std::string> root =
            ResTreeTextProperty<Ascii>(remote(), volumeResourcePath(volume, "volumeRoot")).getSync();
        if (std::error_code const failed = root.error()) {
            // Only operation_not_supported leads to the fallback. Any other error stays in the
            // result, and value() below throws it to reach onError.
            if (failed == std::errc::operation_not_supported) return getRootForOlderCameraSync(volume);
        }
        return std::move(root).value();
    });
}

// Derives the root from the image path by keeping everything up to and including the first
// backslash.
std::string StorageBasePathProperty::getRootForOlderCameraSync(std::string const& volume) const {
    std::string base = ImageBasePathProperty(remote()).getForVolumeSync(volume);
    std::size_t const backslash = base.find('\\');
    // For C:\images\a the backslash is at index 2 and erasing from 3 leaves C:\; a path that
    // starts with a backslash becomes that backslash alone. Without one the path is returned
    // whole.
    if (backslash != std::string::npos) base.erase(backslash + 1);
    return base;
}

// A request that cannot be made reaches onError, and so does an exception that onResult throws.
void MakeRequestCommand::execute(std::function<void(quarn::import::Request)> const& onResult,
                                 std::function<void(std::error_code)> const& onError, std::string path) {
    // The lambda refers to the parameter path and moves from it, so it must run at most once and
    // before execute returns.
    forwardToCallbacks<quarn::import::Request>(onResult, onError,
                                                [&] { return control_.makeRequest(std::move(path)); });
}

// ---- The stored image ----

ResTreePropertyStoredImage::ResTreePropertyStoredImage(ResTreeStorage& storage)
    : ResTreeAdapter(storage.control_), storage_(storage),
      stageEnd_(storage.control_, ".image.services.store.stage.end") {}

// Rebuilds the image from the camera's current store settings, so it also finds images whose store
// was not triggered by this program. The value is passed on only after the status has confirmed
// the file.
void ResTreePropertyStoredImage::get(std::function<void(Storage::StoredFile)> const& onValue,
                                     std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        std::string const name = storage_.storePath_.getSync().value();
        // An empty path means there is no image to report, and waiting for it could match an empty
        // status.
        if (name.empty()) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        quarn::optional<std::string> const visual = getVisualFilename();
        // For a pair the wait is for the visual file's name, otherwise for the single file. An
        // error code or a timeout ends the read.
        throwOnError(detail::waitForFile(storage_.completeStatus_, visual.has_value() ? visual.value() : name));
        Storage::StoredFile image{{import::Location::root, name}, {}};
        if (visual.has_value()) image.visualImage = import::FileReference{import::Location::root, visual.value()};
        return image;
    });
}

// The camera's event says only that a store stage ended, not which file it made, so each event
// starts a full read through get. The callbacks use this object, which must therefore outlive the
// subscription.
std::error_code ResTreePropertyStoredImage::subscribe(
    std::function<void(Storage::StoredFile)> const& onChanged) const {
    return stageEnd_.subscribe([this, onChanged](bool ended) {
        // The value also changes back to false, and only true marks a finished store.
        if (!ended) return;
        get(
            [this, onChanged](Storage::StoredFile image) {
                // Images repeated within a second are dropped here. A failed read is dropped too,
                // as the subscription has no way to report it.
                if (!checkDuplicate(image)) onChanged(std::move(image));
            },
            [](std::error_code) {});
    });
}

void ResTreePropertyStoredImage::unsubscribe() const { stageEnd_.unsubscribe(); }

// Gives the visual path only if the format is a combo one and a path is set. Any failure on the
// way counts as no visual image, so the infrared image can still be reported.
quarn::optional<std::string> ResTreePropertyStoredImage::getVisualFilename() const {
    try {
        // Lower case makes the search independent of how the camera spells the format.
        std::string const format = toLower(storage_.fileFormat_.text().getSync().value());
        if (format.find("combo") == std::string::npos) return {};
        std::string visual = storage_.storePathComboVisual_.getSync().value();
        if (visual.empty()) return {};
        return visual;
    } catch (...) {
        return {};
    }
}

// Tells whether the image equals the last one passed on less than a second ago, and otherwise
// records it as the new last one. The lock keeps the comparison and the update together when
// events arrive on several threads.
bool ResTreePropertyStoredImage::checkDuplicate(Storage::StoredFile const& image) const {
    std::scoped_lock lock(mutex_);
    // Read under the lock, so that the times of the images passed on never go backwards.
    auto const now = std::chrono::steady_clock::now();
    // Both halves must match: the same infrared file with another visual file, or with none, is a
    // new image.
    bool const same = image.thermalImage == lastImage_.thermalImage &&
                      sameOptionalReference(image.visualImage, lastImage_.visualImage);
    // A dropped image does not renew the time. With equal images at 0, 0.6 and 1.1 seconds, the
    // second is dropped and the third passes, because 1.1 seconds have gone by since the first.
    if (same && now - lastTime_ < std::chrono::seconds(1)) return true;
    lastTime_ = now;
    lastImage_ = image;
    return false;
}

// ---- The service ----

ResTreeStorage::ResTreeStorage(ResTreeRemoteControlBase& base)
    : control_(base), activePath_(base), imageBasePath_(base), storageBasePath_(base),
      tempPathText_(base, ".appl.paths.temp"), tempPath_(tempPathText_, nullptr),
      rootPath_([](std::string path) { return path.substr(0, 1); }, tempPath_),
      imagesStorage_([&base](std::string path) { return base.makeRequest(std::move(path)); }, activePath_),
      basePathStorage_([&base](std::string path) { return base.makeRequest(std::move(path)); }, storageBasePath_),
      storeCommit_(base, ".image.services.store.commit"), bgStoreNow_(base, ".image.services.store.bgStoreNow"),
      fileFormat_(base, ".image.services.store.format"), storeOverwrite_(base, ".image.services.store.overwrite"),
      storePath_(base, ".image.services.store.filenameW"),
      storePathComboVisual_(base, ".image.services.store.comboVisualFilenameW"),
      completeStatus_(base, ".image.services.store.completeStatus"), makeRequest_(base), lastStoredImage_(*this),
      snapshotTo_(*this), snapshotToLocal_(*this), snapshotToLocalFile_(*this), snapshotToMemory_(*this) {}

ResTreeStorage::~ResTreeStorage() = default;

// This accessor and those below return references to members, so what they return must not be used
// after the service is destroyed.
Command<BasicStoredImage<std::string>(std::string)>& ResTreeStorage::snapshotToLocal() { return snapshotToLocal_; }
Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& ResTreeStorage::snapshotToLocalFile() {
    return snapshotToLocalFile_;
}
Command<BasicStoredImage<std::vector<std::uint8_t>>()>& ResTreeStorage::snapshotToMemory() {
    return snapshotToMemory_;
}
Property<FileFormat>& ResTreeStorage::fileFormat() { return fileFormat_; }
Property<quarn::import::Request> const& ResTreeStorage::imagesStorage() const { return imagesStorage_; }
Property<Storage::StoredFile> const& ResTreeStorage::lastStoredImage() const { return lastStoredImage_; }
Property<quarn::import::Request> const& ResTreeStorage::basePathStorage() const { return basePathStorage_; }
Command<quarn::import::Request(std::string)>& ResTreeStorage::makeRequest() { return makeRequest_; }
Command<Storage::StoredFile(import::Location)>& ResTreeStorage::snapshotTo() { return snapshotTo_; }

// Translates a location into the property that reads its path; snapshotTo uses it to find the
// folder for the new file.
Property<std::string> const& ResTreeStorage::pathTo(import::Location location) const {
    // The case numbers must stay in step with locationIndex; a new location without a case of its
    // own ends up in the temporary folder.
    switch (locationIndex(location)) {
    case 0: return activePath_;
    case 1: return imageBasePath_;
    case 2: return storageBasePath_;
    // This property keeps only the first character of the temporary path, so \Temp gives a single
    // backslash; an empty path stays empty.
    case 3: return rootPath_;
    default: return tempPath_;
    }
}

}  // namespace quarn::live::remote
