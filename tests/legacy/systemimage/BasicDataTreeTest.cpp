// The basic image data part in a server tree: camera texts and temperature sensors taken from
// the tree, the alternative-transmission caches, notifications of the changed sub-records and
// limits, and the reactions to subscription messages.

#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "tests/legacy/systemimage/PublishedImage.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
// The trailing dot lets a test append a node name directly, as in kBasic + "extraInfo.lowP".
const std::string kBasic = sitest::kPublishedImage + "basicImgData.";

// Loads ".rsc" text below the root of a tree.
void Load(VREX::CServerResourceTree& tree, const char* text) {
    // The root is opened for this call and closed again below. A failed ASSERT returns from Load
    // only, not from the test that called it.
    CResource* root = tree.OpenRoot();
    ASSERT_EQ(tree.ReloadMemory(root, text, std::strlen(text), 0, VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                                VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    root->Close();
}

// The part belongs to the published image, so the reference is good only as long as that image
// lives. The pointer is not checked here; the tests call this after init() has succeeded.
CBasicImageData& Basic(sitest::PublishedImage& published) {
    return *published.image().GetBasicImageData();
}

// The nodes are loaded before init(), and nothing is triggered afterwards, so the expectations
// show what the part picks up from a tree that is already filled.
TEST(BasicDataTree, CameraTextsAndTemperatureSensorsComeFromTheTree) {
    sitest::PublishedImage published;
    Load(published.tree,
         "version entry\r\nversion.product entry\r\n"
         "version.product.name text \"A camera name that is longer than thirty-one\"\r\n"
         "version.product.article text \"T198547\"\r\nversion.product.serial text \"49012345\"\r\n"
         "version.sw entry\r\nversion.sw.AppCore entry\r\n"
         "version.sw.AppCore.major int32 3\r\nversion.sw.AppCore.minor int32 7\r\n"
         "calib entry\r\ncalib.general entry\r\ncalib.general.date text \"2026-11-30T08:00\"\r\n"
         "system entry\r\nsystem.tempsens entry\r\n"
         "system.tempsens.housing double 301.5\r\n"
         "system.tempsens.label text \"not a sensor\"\r\n"
         "system.tempsens.outdoorSensorNameLong double 299.0\r\n");
    ASSERT_EQ(published.init(), ERR_OK);
    const CALIB_INFO_T& info = *Basic(published).GetCalibInfo();
    EXPECT_STREQ(info.cameraName, "A camera name that is longer th");  // 31 characters
    EXPECT_STREQ(info.cameraArtn, "T198547");
    EXPECT_STREQ(info.cameraSn, "49012345");
    EXPECT_STREQ(info.cameraProgver, "3.0.7");  // the absent "intermediate" counts 0
    // The node holds "2026-11-30T08:00"; only the date in front of the "T" is kept.
    EXPECT_STREQ(info.arcDate, "2026-11-30");
    // The text node "label" lies between the two double nodes but takes no slot: "housing" is
    // sensor 0, the outdoor sensor is sensor 1, and the empty name at 2 ends the list.
    const EXTENDED_IMAGEINFO_T& sensors = Basic(published).GetBasicImageData()->ExtendedImageInfo;
    EXPECT_STREQ(sensors.tempSensor[0].name, "housing");
    EXPECT_STREQ(sensors.tempSensor[1].name, "outdoorSensorNa");  // 15 characters
    EXPECT_STREQ(sensors.tempSensor[2].name, "");
}

// The program version stays empty here instead of becoming "0.0.0". A missing number counts as 0
// only when other parts of the version are present, as in the test above.
TEST(BasicDataTree, WithoutTreeNodesTheRecordKeepsItsDefaults) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    const CALIB_INFO_T& info = *Basic(published).GetCalibInfo();
    EXPECT_STREQ(info.cameraName, "");
    EXPECT_STREQ(info.cameraProgver, "");
    EXPECT_STREQ(Basic(published).GetBasicImageData()->ExtendedImageInfo.tempSensor[0].name, "");
}

// Reads the effective transmission through the tree, as a client would, and not from the record. A
// bad status is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value.
double Transmission(sitest::PublishedImage& published) {
    unsigned int status = 0;
    const CResourceValue value = published.read(kBasic + "objectParams.extOptTransm", status);
    EXPECT_EQ(status, ERR_OK);
    return value.GetDouble();
}

// Walks through the states in order: value written while inactive, activated, value written while
// active, deactivated. Each step relies on the one before, so the writes cannot be reordered.
TEST(BasicDataTree, TheAlternativeTransmissionReachesTheRecordOnlyWhileActive) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    const std::string value = kBasic + "objectParams.extOptTransmAltVal";
    const std::string active = kBasic + "objectParams.extOptTransmAltActive";
    ASSERT_EQ(published.write(value, CResourceValue(0.5)), ERR_OK);
    EXPECT_DOUBLE_EQ(Transmission(published), 1.0);  // inactive: only kept
    ASSERT_EQ(published.write(active, CResourceValue(true)), ERR_OK);
    EXPECT_DOUBLE_EQ(Transmission(published), 0.5);  // activated: copied
    ASSERT_EQ(published.write(value, CResourceValue(0.25)), ERR_OK);
    EXPECT_DOUBLE_EQ(Transmission(published), 0.25);  // active: passed on
    // The same number must have arrived in the record itself, where the field is a float. 0.25 has
    // an exact float form, so nothing is lost on the way from the double node.
    EXPECT_FLOAT_EQ(Basic(published).GetObjectParameters()->extOptTransm, 0.25f);
    ASSERT_EQ(published.write(active, CResourceValue(false)), ERR_OK);
    EXPECT_DOUBLE_EQ(Transmission(published), 1.0);  // deactivated: reset
    unsigned int status = 0;
    // Deactivating resets only the effective transmission to 1.0. The alternative value keeps the
    // last number written, 0.25.
    EXPECT_DOUBLE_EQ(published.read(value, status).GetDouble(), 0.25);
}

TEST(BasicDataTree, TheTransmissionCachesStartFromTheRegistry) {
    sitest::PublishedImage published;
    // Below "registry.image.sysimgInstances.main" the names repeat those of the part's own nodes,
    // "basicImgData.objectParams" and so on. The entries must be there before init() runs.
    Load(published.tree,
         "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
         "registry.image.sysimgInstances.main entry\r\nregistry.image.sysimgInstances.main.basicImgData entry\r\n"
         "registry.image.sysimgInstances.main.basicImgData.objectParams entry\r\n"
         "registry.image.sysimgInstances.main.basicImgData.objectParams.extOptTransmAltVal double 0.75\r\n"
         "registry.image.sysimgInstances.main.basicImgData.objectParams.extOptTransmAltActive bool true\r\n");
    ASSERT_EQ(published.init(), ERR_OK);
    unsigned int status = 0;
    EXPECT_DOUBLE_EQ(published.read(kBasic + "objectParams.extOptTransmAltVal", status).GetDouble(), 0.75);
    EXPECT_TRUE(published.read(kBasic + "objectParams.extOptTransmAltActive", status).GetBool());
    // No node was written in this test, so a start value that is already active is applied by
    // init() itself, without a write to the active flag.
    EXPECT_DOUBLE_EQ(Transmission(published), 0.75);
}

// A queue subscribed to a node of the published image.
struct Subscriber {
    Subscriber(sitest::PublishedImage& published, const std::string& path, const wchar_t* name)
        : queue(name), node(published.open(path)) {
        EXPECT_EQ(queue.status(), ERR_OK);
        EXPECT_NE(node, nullptr) << path;
        EXPECT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 42, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    ~Subscriber() {
        // The subscription is removed with the queue id and the number 42 it was added with. The
        // members are destroyed after this body, so the queue still exists while the subscription
        // is taken down.
        node->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 42, nullptr);
        node->Close();
    }
    // Draining empties the queue, so each call counts only the messages since the previous call.
    std::size_t Received() { return queue.Drain().size(); }

    servertree_test::TestQueue queue;
    CResource* node;
};

TEST(BasicDataTree, ChangesWithLockModeOneTellTheSubscribersOfWhatChanged) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    // The subscribers are declared after the published image and so are destroyed before it, while
    // their nodes can still be closed.
    Subscriber low(published, kBasic + "extraInfo.lowP", L"bdtlow");
    Subscriber imgHigh(published, kBasic + "extraInfo.imgHighT", L"bdtimg");
    Subscriber emissivity(published, kBasic + "objectParams.emissivity", L"bdtemi");
    CBasicImageData& basic = Basic(published);

    EXPECT_EQ(basic.UpdateLow(900, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(low.Received(), 0u);  // no lock, no notice
    // 901 differs from the 900 set before, so this call is a real change and the lock mode is what
    // sets the two calls apart.
    EXPECT_EQ(basic.UpdateLow(901, CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(low.Received(), 1u);
    EXPECT_EQ(imgHigh.Received(), 0u);
    // Called without a lock mode, the update does notify.
    EXPECT_EQ(basic.UpdateImgHigh(CBasicImageData::LATCH_TYPE_RAW), ERR_OK);
    EXPECT_EQ(imgHigh.Received(), 1u);

    // An insert notifies the folders whose bytes changed, and only those. (A record whose first
    // byte is 0 reads as big-endian: the geometry gives it a pixel size.)
    basic.GetGeometricInfo()->pixelSize = 2;
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // The bytes are taken out and put back unchanged, so the insert finds no difference and the
    // emissivity subscriber must hear nothing.
    ASSERT_EQ(basic.ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE), ERR_OK);
    ASSERT_EQ(basic.InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(emissivity.Received(), 0u);
    basic.GetObjectParameters()->emissivity = 0.5f;
    ASSERT_EQ(basic.ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE), ERR_OK);
    // The extracted value still holds 0.5 while the record now says 0.95, so the insert changes
    // the field back to 0.5. Writing through the getter sends no message itself: the single
    // message counted below comes from the insert.
    basic.GetObjectParameters()->emissivity = 0.95f;
    ASSERT_EQ(basic.InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(emissivity.Received(), 1u);
    EXPECT_FLOAT_EQ(basic.GetObjectParameters()->emissivity, 0.5f);
}

// A node notification carrying an int32 or a double.
template <typename T>
VREX::CResource::SubscrMsg Message(unsigned int param, T number) {
    VREX::CResource::SubscrMsg message{};
    message.param = param;
    // Whatever is not a double is labelled int32, so T has to be int or double. A literal such as
    // 1200 gives int, and 320.0 gives double.
    message.valueType = std::is_same_v<T, double> ? VREX::CResourceValue::VALUE_TYPE_DOUBLE
                                                  : VREX::CResourceValue::VALUE_TYPE_INT32;
    std::memcpy(message.data, &number, sizeof number);
    return message;
}

// A message is matched to its setter by its distance from GetFirstMsgParam(): 1 is the level, 12
// the high temperature and 19 the latch mode.
TEST(BasicDataTree, MessagesOfFollowedNodesReachTheirSetters) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CBasicImageData& basic = Basic(published);
    const unsigned int first = basic.GetFirstMsgParam();
    // This is a reference to the live record, so the checks further down see what each update
    // wrote.
    const BASIC_IMAGE_EXTRA_INFO_T& e = *published.image().GetBasicImageExtraInfo()->GetExtraInfo();

    auto level = Message(first + 1, 1200);
    EXPECT_EQ(basic.Update(&level, false), ERR_UNSUPPORTED);  // not acted upon
    EXPECT_EQ(basic.GetPresentParameters()->level, 1000);
    EXPECT_EQ(basic.Update(&level, true), ERR_OK);
    EXPECT_EQ(basic.GetPresentParameters()->level, 1200);

    auto high = Message(first + 12, 320.0);
    EXPECT_EQ(basic.Update(&high, true), ERR_OK);
    EXPECT_DOUBLE_EQ(e.highT, 320.0);

    // The latch mode and the parameter folders recompute the limits from level and span.
    basic.GetPresentParameters()->span = 400;
    auto latch = Message(first + 19, 0);
    EXPECT_EQ(basic.Update(&latch, true), ERR_OK);
    EXPECT_EQ(e.high - e.low, 400);

    // One parameter above the followed range and one just below it. Both are refused even with the
    // second argument true, which let the messages above through.
    for (unsigned int param : {first + 23, first - 1}) {
        SCOPED_TRACE(param);
        auto other = Message(param, 5);
        EXPECT_EQ(basic.Update(&other, true), ERR_UNSUPPORTED);
    }
}

}  // namespace
