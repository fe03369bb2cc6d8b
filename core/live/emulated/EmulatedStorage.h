#pragma once

// The emulated camera's storage. Its folders are fixed texts under "/fs/user_space"; a
// snapshot to the active folder only invents the names of a stored image (a thermal file
// named after the local time in whole seconds, and a visual file of one fixed name,
// "DC_20200615_153510.jpg") and records them as the last stored image, without writing
// anything. Transfer requests point at the emulator's fake
// SFTP host, emulator::url_base, which nothing connects to. Snapshots to the phone and to
// memory, and the temporary folder, are not offered.

#include <string>
#include <vector>

#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Storage.h"
#include "core/live/remote/TransformedProperty.h"

namespace quarn::live {

namespace emulator {
// "sftp://" and the fake host (a documentation address), without user, port or path.
extern char const url_base[];
}  // namespace emulator

namespace remote {

class EmulatedStorage : public Storage {
public:
    EmulatedStorage();

    Command<BasicStoredImage<std::string>(std::string)>& snapshotToLocal() override;
    Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& snapshotToLocalFile() override;
    Command<BasicStoredImage<std::vector<std::uint8_t>>()>& snapshotToMemory() override;
    // Always irVisualCombo; read-only.
    Property<FileFormat>& fileFormat() override;
    // Requests for the active folder and for the storage root.
    Property<quarn::import::Request> const& imagesStorage() const override;
    Property<StoredFile> const& lastStoredImage() const override;
    Property<quarn::import::Request> const& basePathStorage() const override;
    Property<std::string> const& pathTo(import::Location location) const override;
    Command<quarn::import::Request(std::string)>& makeRequest() override;
    // Snapshots only to the active folder; any other location fails with
    // std::errc::operation_not_supported and records nothing.
    Command<StoredFile(import::Location)>& snapshotTo() override;

    Result<StoredFile> triggerSnapshot(import::Location location);
    // A request for url_base followed by the path, with a '/' put in front of a path that
    // does not begin with one; an empty path gives url_base alone.
    static quarn::import::Request makeRequestImpl(std::string path);

private:
    using RequestOverPath = TransformedProperty<quarn::import::Request, Property<std::string> const&,
                                                Subscriptions::subscribable, Access::readOnly>;

    LocalCommand<StoredFile(import::Location)> snapshotTo_;
    NullCommand<BasicStoredImage<std::string>(std::string)> snapshotToLocal_;
    NullCommand<BasicStoredImage<std::string>(BasicStoredImage<std::string>)> snapshotToLocalFile_;
    NullCommand<BasicStoredImage<std::vector<std::uint8_t>>()> snapshotToMemory_;
    GeneratorProperty<FileFormat> fileFormat_;
    LocalProperty<StoredFile> lastStoredImage_;
    GeneratorProperty<std::string> pathToActive_;
    GeneratorProperty<std::string> pathToimageBase_;
    GeneratorProperty<std::string> pathToStorageBase_;
    GeneratorProperty<std::string> pathToRoot_;
    NullProperty<std::string> pathToTemp_;
    RequestOverPath imagesStorage_;
    RequestOverPath basePathStorage_;
    LocalCommand<quarn::import::Request(std::string)> makeRequest_;
};

}  // namespace remote
}  // namespace quarn::live
