/*
 * Answers storage calls from constant texts, with the last stored image as the one value that
 * changes here. The snapshotTo command runs triggerSnapshot, which records the invented names in
 * lastStoredImage_ and then returns them. The two storage properties pass a path property's text
 * through makeRequestImpl, which the makeRequest command also uses.
 */
#include "core/live/emulated/EmulatedStorage.h"

#include <chrono>

#include "core/utilities/DateTime.h"

namespace quarn::live {

namespace emulator {
// A const array at namespace scope would be local to this file; the extern declaration in the
// header makes it visible elsewhere. It has no trailing slash, since makeRequestImpl supplies one.
char const url_base[] = "sftp://192.0.2.1";
}  // namespace emulator

namespace remote {

namespace {

constexpr char kEmulatedImageFolder[] = "/fs/user_space/images/DCIM";

// Gives the path lambdas the return type std::string instead of char const*.
std::string constantText(char const* text) { return text; }

}  // namespace

// Members are built in the order the header declares them, not the order written here: the path
// properties must stay declared ahead of imagesStorage_ and basePathStorage_, which are built over
// references to them. The snapshot lambda holds this, so it must not run once the object is gone.
EmulatedStorage::EmulatedStorage()
    : snapshotTo_([this](import::Location location) { return triggerSnapshot(location); }),
      fileFormat_([] { return FileFormat::irVisualCombo; }),
      lastStoredImage_(StoredFile{import::FileReference{import::Location::active, ""}, {}}),
      pathToActive_([] { return constantText("/fs/user_space/images/DCIM/workfolder1"); }),
      pathToimageBase_([] { return constantText(kEmulatedImageFolder); }),
      pathToStorageBase_([] { return constantText("/fs/user_space"); }),
      pathToRoot_([] { return constantText("/"); }),
      imagesStorage_(&EmulatedStorage::makeRequestImpl, static_cast<Property<std::string> const&>(pathToActive_)),
      basePathStorage_(&EmulatedStorage::makeRequestImpl,
                       static_cast<Property<std::string> const&>(pathToStorageBase_)),
      makeRequest_([](std::string path) { return Result<quarn::import::Request>(makeRequestImpl(std::move(path))); }) {}

Command<BasicStoredImage<std::string>(std::string)>& EmulatedStorage::snapshotToLocal() { return snapshotToLocal_; }
Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& EmulatedStorage::snapshotToLocalFile() {
    return snapshotToLocalFile_;
}
Command<BasicStoredImage<std::vector<std::uint8_t>>()>& EmulatedStorage::snapshotToMemory() {
    return snapshotToMemory_;
}
Property<FileFormat>& EmulatedStorage::fileFormat() { return fileFormat_; }
Property<quarn::import::Request> const& EmulatedStorage::imagesStorage() const { return imagesStorage_; }
Property<Storage::StoredFile> const& EmulatedStorage::lastStoredImage() const { return lastStoredImage_; }
Property<quarn::import::Request> const& EmulatedStorage::basePathStorage() const { return basePathStorage_; }
Command<quarn::import::Request(std::string)>& EmulatedStorage::makeRequest() { return makeRequest_; }
Command<Storage::StoredFile(import::Location)>& EmulatedStorage::snapshotTo() { return snapshotTo_; }

// Any index other than 0 to 3 falls to pathToTemp_, so a location added later would be answered as
// not offered until it gets a case.
Property<std::string> const& EmulatedStorage::pathTo(import::Location location) const {
    switch (locationIndex(location)) {
        case 0: return pathToActive_;
        case 1: return pathToimageBase_;
        case 2: return pathToStorageBase_;
        case 3: return pathToRoot_;
        default: return pathToTemp_;
    }
}

Result<Storage::StoredFile> EmulatedStorage::triggerSnapshot(import::Location location) {
    if (location != import::Location::active) {
        return Result<StoredFile>(std::make_error_code(std::errc::operation_not_supported));
    }
    // Cut to whole seconds, so two snapshots within the same second get the same thermal file
    // name.
    auto const now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string const stamp = dateTime::formatFileTimestamp(dateTime::toLocalTm(now));
    // The thermal file is named after the time stamp; the visual file's name is one fixed text.
    std::string const folder = std::string(kEmulatedImageFolder) + "/";
    StoredFile const stored{import::FileReference{import::Location::root, folder + "VREX_" + stamp + ".jpg"},
                            import::FileReference{import::Location::root, folder + "DC_20200615_153510.jpg"}};
    // Waits for the set to finish, so that the new image is recorded before the caller gets the
    // result.
    lastStoredImage_.set(stored).wait();
    return Result<StoredFile>(stored);
}

quarn::import::Request EmulatedStorage::makeRequestImpl(std::string path) {
    // The empty check comes first because front() on an empty string is undefined. "a/b.jpg"
    // becomes "/a/b.jpg", while a path already starting with a slash is kept as it is.
    if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
    quarn::import::Request request;
    request.url = std::string(emulator::url_base) + path;
    return request;
}

}  // namespace remote
}  // namespace quarn::live
