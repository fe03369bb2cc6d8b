/*
 * Checks the behaviour that Storage adds on top of the operations a subclass supplies, using a
 * subclass that needs no camera. The subclass does not override snapshot(), so the base class has
 * to reach the snapshotTo() command of the subclass and pass it the active location. The first
 * test runs both routes side by side, once with a working command and once with a null one, and
 * compares the outcomes. The second test follows a location through the lookup in pathTo(),
 * including values outside the enumeration.
 */
#include "core/live/remote/Storage.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/live/Errors.h"
#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalCommand.h"

namespace quarn::live::remote {
namespace {

using import::FileReference;
using import::Location;

// A storage built from the in-process templates: the snapshot lands in the folder of the
// location asked for; temp has no folder.
class TestStorage : public Storage {
public:
    explicit TestStorage(bool snapshotsAvailable) {
        if (snapshotsAvailable) {
            // The result carries the requested location back, so a test can tell which location a
            // forwarding call passed on. Only root fails; returning the code turns into a Result
            // that holds an error.
            snapshotTo_ = std::make_unique<LocalCommand<StoredFile(Location)>>([](Location location) -> Result<StoredFile> {
                if (location == Location::root) return make_error_code(errc::noStorageDevice);
                return StoredFile{FileReference{location, "IR_0001.jpg"}, {}};
            });
        } else {
            // The null command reports itself as unavailable, and running it yields
            // propertyNotSupported, which the test expects from both routes.
            snapshotTo_ = std::make_unique<NullCommand<StoredFile(Location)>>();
        }
    }

    Command<BasicStoredImage<std::string>(std::string)>& snapshotToLocal() override { return toLocal_; }
    Command<BasicStoredImage<std::string>(BasicStoredImage<std::string>)>& snapshotToLocalFile() override {
        return toLocalFile_;
    }
    Command<BasicStoredImage<std::vector<std::uint8_t>>()>& snapshotToMemory() override { return toMemory_; }
    Property<FileFormat>& fileFormat() override { return fileFormat_; }
    Property<quarn::import::Request> const& imagesStorage() const override { return request_; }
    Property<StoredFile> const& lastStoredImage() const override { return lastStored_; }
    Property<quarn::import::Request> const& basePathStorage() const override { return request_; }
    // The array's operator[] checks no bounds, so locationIndex has to throw for an unknown
    // location before the lookup happens.
    Property<std::string> const& pathTo(Location location) const override { return *paths_[locationIndex(location)]; }
    Command<quarn::import::Request(std::string)>& makeRequest() override { return makeRequest_; }
    Command<StoredFile(Location)>& snapshotTo() override { return *snapshotTo_; }

private:
    NullCommand<BasicStoredImage<std::string>(std::string)> toLocal_;
    NullCommand<BasicStoredImage<std::string>(BasicStoredImage<std::string>)> toLocalFile_;
    NullCommand<BasicStoredImage<std::vector<std::uint8_t>>()> toMemory_;
    GeneratorProperty<FileFormat> fileFormat_{[] { return FileFormat::jpeg; }};
    NullProperty<quarn::import::Request> request_;
    LocalProperty<StoredFile> lastStored_;
    GeneratorProperty<std::string> active_{[] { return std::string("/images"); }};
    NullProperty<std::string> temp_;
    // Indexed by locationIndex, with temp last. The entries point at members of this same object,
    // so a copied table would still refer to the source object.
    std::array<Property<std::string> const*, 5> paths_{&active_, &active_, &active_, &active_, &temp_};
    NullCommand<quarn::import::Request(std::string)> makeRequest_;
    std::unique_ptr<Command<StoredFile(Location)>> snapshotTo_;
};

TEST(StorageInterface, SnapshotForwardsToSnapshotToActive) {
    for (bool available : {true, false}) {
        TestStorage storage(available);
        EXPECT_EQ(storage.snapshot().isAvailable(), storage.snapshotTo().isAvailable());
        // Two calls must give the same command object, not a fresh one per call.
        EXPECT_EQ(&storage.snapshot(), &storage.snapshot());
        auto const viaSnapshot = storage.snapshot().executeSync();
        auto const direct = storage.snapshotTo().executeSync(Location::active);
        EXPECT_EQ(viaSnapshot.error(), direct.error());
        if (available) {
            EXPECT_EQ(viaSnapshot.value().thermalImage.location, Location::active);
            EXPECT_EQ(viaSnapshot.value().thermalImage.path, "IR_0001.jpg");
            EXPECT_FALSE(viaSnapshot.value().visualImage.has_value());
        } else {
            // The value is not touched in this branch, since a failed result has none to read.
            EXPECT_EQ(viaSnapshot.error(), make_error_code(errc::propertyNotSupported));
        }
    }
    static_assert(!std::is_copy_constructible_v<Storage> && !std::is_move_constructible_v<Storage>);
}

TEST(StorageInterface, PathToKnowsExactlyTheFiveLocations) {
    TestStorage storage(true);
    EXPECT_EQ(&storage.pathTo(Location::active), &storage.pathTo(Location::active));
    EXPECT_EQ(storage.pathTo(Location::imageBase).getSync().value(), "/images");
    EXPECT_FALSE(storage.pathTo(Location::temp).isAvailable());
    // With five locations the valid indices are 0 to 4, so 5 is the first value past the end and
    // -1 the first below the start.
    for (int value : {5, -1}) {
        try {
            storage.pathTo(static_cast<Location>(value));
            ADD_FAILURE() << value;
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "Invalid location");
        }
    }
    // The const accessors give read access only.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(storage.pathTo(Location::root))>>);
    static_assert(std::is_const_v<std::remove_reference_t<decltype(storage.lastStoredImage())>>);
}

}  // namespace
}  // namespace quarn::live::remote
