#pragma once

// The camera's own image storage: snapshots stored on the camera, copied to local files or
// into memory, the snapshot file format, the camera's folders and transfer requests for
// them, and the image stored last.

#include <cstdint>
#include <string>
#include <vector>

#include "core/import/Request.h"
#include "core/live/import/FileReference.h"
#include "core/live/remote/Property.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

// One stored image: the thermal image and, when the camera stored one with it, the visual
// image taken at the same moment.
template <typename T>
struct BasicStoredImage {
    T thermalImage;
    quarn::optional<T> visualImage;
};

// The format in which the camera stores snapshots.
enum class FileFormat : std::int32_t {
    // What a network camera's format text reads as when no format has that text, so that a
    // format this SDK does not know is still a value and not a failed read. It has no text of
    // its own: writing it is refused.
    unknown = 0,
    jpeg = 1,
    jpegVisual = 2,
    jpegFusionPng = 3,
    irVisualCombo = 4,
};

// Every accessor returns an object that the storage owns and that stays valid, the same
// object on every call, as long as the storage. An operation that a camera cannot perform
// gives a property or command that is not available.
class Storage {
public:
    using StoredFile = BasicStoredImage<import::FileReference>;

    // snapshotTo() with the location active, as a command without arguments. Every call
    // looks up snapshotTo() again, so it reaches the most derived storage's command.
    class SnapshotToActive : public Command<StoredFile()> {
    public:
        explicit SnapshotToActive(Storage& storage) : storage_(storage) {}
        ~SnapshotToActive() override {}

        bool isAvailable() const override { return storage_.snapshotTo().isAvailable(); }

        using Command<StoredFile()>::execute;
        void execute(std::function<void(StoredFile)> const& onSuccess,
                     std::function<void(std::error_code)> const& onError) override {
            storage_.snapshotTo().execute(onSuccess, onError, import::Location::active);
        }

    private:
        Storage& storage_;
    };

    Storage() : snapshotToActive_(*this) {}
    // The snapshot command is bound to this very object.
    Storage(Storage const&) = delete;
    Storage& operator=(Storage const&) = delete;
    virtual ~Storage() = default;

    virtual Command<BasicStoredImage<std::string>(std::string)>& snapshotToLocal() = 0;
    virtual Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& snapshotToLocalFile() = 0;
    virtual Command<BasicStoredImage<std::vector<std::uint8_t>>()>& snapshotToMemory() = 0;
    virtual Property<FileFormat>& fileFormat() = 0;
    virtual Property<quarn::import::Request> const& imagesStorage() const = 0;
    virtual Property<StoredFile> const& lastStoredImage() const = 0;
    virtual Property<quarn::import::Request> const& basePathStorage() const = 0;
    // The camera's path of the location; std::invalid_argument "Invalid location" for a
    // value that is none of the five locations.
    virtual Property<std::string> const& pathTo(import::Location location) const = 0;
    virtual Command<quarn::import::Request(std::string)>& makeRequest() = 0;
    virtual Command<StoredFile(import::Location)>& snapshotTo() = 0;

    Command<StoredFile()>& snapshot() { return snapshotToActive_; }

protected:
    // The index (0 to 4) of a location, for implementations of pathTo; logs and throws
    // std::invalid_argument "Invalid location" for any other value.
    static std::size_t locationIndex(import::Location location);

private:
    SnapshotToActive snapshotToActive_;
};

}  // namespace quarn::live::remote
