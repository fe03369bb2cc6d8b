#pragma once

// The storage service of a network camera over its resource tree: where the camera keeps its
// files (volume, image base, active folder, volume root, temporary folder and file-system
// root), transfer requests for camera paths, the image the camera stored last with
// notifications of new ones, and snapshots into a camera folder, a local folder, given local
// files or memory.
//
// Every resource access goes through a property or command bound to one fixed path; the
// service has no connection, timer or thread of its own. Path reads, the stored-image read and
// the snapshots run their bodies on threads of their own (asyncBlock), counted by the remote
// control, and call back there. The temporary folder is read once per service and then
// answered from memory.
//
// A store is awaited by polling the camera's store status (NetworkCameraSettings: interval
// and number of attempts). The status names the stored file, a colon and the camera's result
// in hexadecimal (one to eight digits; any other result text is no proof of a store and
// counts as a failed one, "VREX internal" bad data); a status without a colon names a stored
// file without a result.
//
// Snapshots of one service run one at a time: each holds the service's snapshot lock for its
// whole sequence. A store that the camera starts by itself is not under that lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/import/Request.h"
#include "core/live/import/FileReference.h"
#include "core/live/remote/Storage.h"
#include "core/live/remote/TransformedProperty.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/CachedProperty.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreePropertyFileFormat.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "quarn/tools/optional"

namespace quarn::live::import {
class Importer;
}

namespace quarn::live::remote {

class ResTreeStorage;

// The importer of the camera engine that owns the remote control; without one, logs "This
// camera does not support import" and throws std::system_error std::errc::operation_not_supported.
import::Importer& cameraImporterOf(ResTreeRemoteControlBase& control);

// The camera's storage volume (".services.store.volume"); the volume "-1" or an empty one is
// "remote" noStorageDevice. Read-only, not subscribable.
class ResTreePropertyStorageVolume : public ResTreeAdapter<std::string> {
public:
    explicit ResTreePropertyStorageVolume(ResTreeRemoteControlBase& control);

    using Property<std::string>::get;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    ResTreeTextProperty<Ascii> text_;
};

// The base folder of the images on the current volume.
class ImageBasePathProperty : public ResTreeAdapter<std::string> {
public:
    using ResTreeAdapter<std::string>::ResTreeAdapter;

    using Property<std::string>::get;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

    // The base folder of the volume, blocking; a failed read throws std::system_error.
    std::string getForVolumeSync(std::string const& volume) const;
};

// The active image folder: the base folder joined with the volume's relative directory. The
// directory is read first and the base folder only once it has been read.
class ActivePathProperty : public ResTreeAdapter<std::string> {
public:
    using ResTreeAdapter<std::string>::ResTreeAdapter;

    using Property<std::string>::get;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
};

// The root folder of the volume; on a camera without ".volumeRoot", the base folder up to and
// including its first backslash (the whole base folder when it has none).
class StorageBasePathProperty : public ResTreeAdapter<std::string> {
public:
    using ResTreeAdapter<std::string>::ResTreeAdapter;

    using Property<std::string>::get;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

    std::string getRootForOlderCameraSync(std::string const& volume) const;
};

// The transfer request that the camera engine makes for a camera path, on the caller's thread.
class MakeRequestCommand : public Command<quarn::import::Request(std::string)> {
public:
    explicit MakeRequestCommand(ResTreeRemoteControlBase& control) : control_(control) {}

    bool isAvailable() const override { return true; }
    using Command<quarn::import::Request(std::string)>::execute;
    void execute(std::function<void(quarn::import::Request)> const& onResult,
                 std::function<void(std::error_code)> const& onError, std::string path) override;

private:
    ResTreeRemoteControlBase& control_;
};

// The image the camera stored last, as full camera paths (location root). A subscription
// follows ".image.services.store.stage.end": each true value reads the stored image and passes
// it on, on the reading thread, unless the same image was passed on less than a second before.
class ResTreePropertyStoredImage
    : public ResTreeAdapter<Storage::StoredFile, Subscriptions::subscribable, Access::readOnly> {
public:
    explicit ResTreePropertyStoredImage(ResTreeStorage& storage);

    using Property<Storage::StoredFile>::get;
    void get(std::function<void(Storage::StoredFile)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    std::error_code subscribe(std::function<void(Storage::StoredFile)> const& onChanged) const override;
    void unsubscribe() const override;

private:

    // The visual companion's path when the store format is a combination; nothing otherwise or
    // when anything fails on the way.
    quarn::optional<std::string> getVisualFilename() const;
    // True when the image equals the one passed on less than a second ago; otherwise it
    // becomes the one passed on.
    bool checkDuplicate(Storage::StoredFile const& image) const;

    ResTreeStorage& storage_;
    ResTreeProperty<bool> stageEnd_;
    mutable std::mutex mutex_;
    mutable std::chrono::steady_clock::time_point lastTime_{};  // guarded by mutex_
    mutable Storage::StoredFile lastImage_{};                   // guarded by mutex_
};

// The four snapshot commands; each body runs on a thread of its own.
class ResTreeCommandSnapshotTo : public Command<Storage::StoredFile(import::Location)> {
public:
    explicit ResTreeCommandSnapshotTo(ResTreeStorage& storage) : storage_(storage) {}
    bool isAvailable() const override { return true; }
    using Command<Storage::StoredFile(import::Location)>::execute;
    void execute(std::function<void(Storage::StoredFile)> const& onResult,
                 std::function<void(std::error_code)> const& onError, import::Location location) override;

private:
    ResTreeStorage& storage_;
};

class ResTreeCommandSnapshotToLocal : public Command<BasicStoredImage<std::string>(std::string)> {
public:
    explicit ResTreeCommandSnapshotToLocal(ResTreeStorage& storage) : storage_(storage) {}
    bool isAvailable() const override { return true; }
    using Command<BasicStoredImage<std::string>(std::string)>::execute;
    void execute(std::function<void(BasicStoredImage<std::string>)> const& onResult,
                 std::function<void(std::error_code)> const& onError, std::string folder) override;

private:
    ResTreeStorage& storage_;
};

class ResTreeCommandSnapshotToLocalFile
    : public Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)> {
public:
    explicit ResTreeCommandSnapshotToLocalFile(ResTreeStorage& storage) : storage_(storage) {}
    bool isAvailable() const override { return true; }
    using Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>::execute;
    void execute(std::function<void(BasicStoredImage<std::string>)> const& onResult,
                 std::function<void(std::error_code)> const& onError, BasicStoredImage<std::string> targets) override;

private:
    ResTreeStorage& storage_;
};

class ResTreeCommandSnapshotToMemory : public Command<BasicStoredImage<std::vector<std::uint8_t>>()> {
public:
    explicit ResTreeCommandSnapshotToMemory(ResTreeStorage& storage) : storage_(storage) {}
    bool isAvailable() const override { return true; }
    using Command<BasicStoredImage<std::vector<std::uint8_t>>()>::execute;
    void execute(std::function<void(BasicStoredImage<std::vector<std::uint8_t>>)> const& onResult,
                 std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeStorage& storage_;
};

class ResTreeStorage : public Storage {
public:
    // What the next store writes: an infrared and visual pair or one image, and the prefix of
    // the infrared file's name.
    struct StoreFormat {
        bool combo = false;
        std::string prefix;
    };
    // A location with its folder on the camera.
    struct LocationReference {
        import::Location location = import::Location::active;
        std::string path;
    };

    // Binds the members to their paths; reads and writes nothing.
    explicit ResTreeStorage(ResTreeRemoteControlBase& base);
    ~ResTreeStorage() override;

    Command<BasicStoredImage<std::string>(std::string)>& snapshotToLocal() override;
    Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& snapshotToLocalFile() override;
    Command<BasicStoredImage<std::vector<std::uint8_t>>()>& snapshotToMemory() override;
    Property<FileFormat>& fileFormat() override;
    Property<quarn::import::Request> const& imagesStorage() const override;
    Property<StoredFile> const& lastStoredImage() const override;
    Property<quarn::import::Request> const& basePathStorage() const override;
    Property<std::string> const& pathTo(import::Location location) const override;
    Command<quarn::import::Request(std::string)>& makeRequest() override;
    Command<StoredFile(import::Location)>& snapshotTo() override;

private:
    friend class ResTreePropertyStoredImage;
    friend class ResTreeCommandSnapshotTo;
    friend class ResTreeCommandSnapshotToLocal;
    friend class ResTreeCommandSnapshotToLocalFile;
    friend class ResTreeCommandSnapshotToMemory;

    using RequestOfPath = TransformedProperty<quarn::import::Request, Property<std::string> const&,
                                              Subscriptions::subscribable, Access::readOnly>;

    // The snapshot sequences' steps, each blocking until the camera has answered.
    StoreFormat setupStoreFormatSync();
    std::pair<std::string, StoredFile> setupStoreFilenameSync(LocationReference const& location,
                                                              StoreFormat const& format);
    std::error_code performSnapshotSync(std::string const& path);
    StoredFile performTemporarySnapshotSync(StoreFormat const& format);
    // The camera engine's importer; logs and throws generic operation_not_supported without one.
    import::Importer& getImporter();

    ResTreeRemoteControlBase& control_;
    ActivePathProperty activePath_;
    ImageBasePathProperty imageBasePath_;
    StorageBasePathProperty storageBasePath_;
    ResTreeTextProperty<Ascii> tempPathText_;
    CachedProperty<std::string> tempPath_;
    TransformedProperty<std::string, Property<std::string> const&, Subscriptions::subscribable, Access::readOnly>
        rootPath_;
    RequestOfPath imagesStorage_;
    RequestOfPath basePathStorage_;
    ResTreeCommand<void()> storeCommit_;
    ResTreeCommand<void()> bgStoreNow_;
    ResTreePropertyFileFormat fileFormat_;
    ResTreeProperty<bool> storeOverwrite_;
    ResTreeTextProperty<Unicode> storePath_;
    ResTreeTextProperty<Unicode> storePathComboVisual_;
    ResTreeTextProperty<Unicode> completeStatus_;
    MakeRequestCommand makeRequest_;
    ResTreePropertyStoredImage lastStoredImage_;
    ResTreeCommandSnapshotTo snapshotTo_;
    ResTreeCommandSnapshotToLocal snapshotToLocal_;
    ResTreeCommandSnapshotToLocalFile snapshotToLocalFile_;
    ResTreeCommandSnapshotToMemory snapshotToMemory_;
    // Held by each snapshot for its whole sequence. Unguarded, two snapshots at once would read
    // the same file counter, store under one file number (the second overwriting the first)
    // and both report success; they would also share the temporary import files and reset
    // each other's store status.
    std::mutex snapshotMutex_;
};

}  // namespace quarn::live::remote
