// The road a user's settings take in a published image: the functions and the grid come up
// with what the registry keeps for them, a restored measurement set gets its functions'
// settings back and hands them to the active functions, script parameters live in "paramIn"
// and travel in the 0x21 record, inactive functions publish "U", and a box publishes its
// free-form state and mask.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureSets.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/support/SysLogCapture.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using mtest::kMain;

// Node paths are formed by appending to this prefix, hence the trailing dot: kFuncs +
// "spot.1.label" names the label of spot 1. The registry texts below keep the same path with
// "registry." in front of it.
const std::string kFuncs = "image.sysimgInstances.main.measureFuncs.";
const std::string kSets = "image.sysimgInstances.main.measureSets.";
// A value node as a client's reload makes it: persistent, read by all, written and deleted by
// its owner.
constexpr unsigned int kClientValueAttr = 0x1011B;

// A published image whose tree may hold ".rsc" text (a registry of an earlier run) before the
// image is set up.
struct SavedImage : sitest::PublishedImage {
    // Takes the ".rsc" text as a null-terminated string, because its length is measured with
    // strlen; a null pointer gives an image that starts without a registry of its own. The text is
    // read during construction, so a caller may pass the c_str() of a local string.
    explicit SavedImage(const char* saved = nullptr) {
        // The reload has to come before init(): the measurement functions pick up their kept
        // settings while init() builds the pool, so text loaded afterwards would have no effect
        // until a function syncs again.
        if (saved != nullptr) {
            CResource* top = tree.OpenRoot();
            EXPECT_EQ(tree.ReloadMemory(top, saved, static_cast<unsigned>(std::strlen(saved)), 0,
                                        VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                                        VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
                      ERR_OK);
            top->Close();
        }
        EXPECT_EQ(init(), ERR_OK);
    }

    CMeasureData& Data() { return *container->GetMeasureData(kMain); }
    // Hands out an opened node, which the caller closes or passes on to a Subscribed. A missing
    // node is reported here but still returned as null, so a test that dereferences the result
    // itself asserts on it first.
    CResource* Open(const std::string& path) {
        CResource* node = open(path);
        EXPECT_NE(node, nullptr) << path;
        return node;
    }
    // Reports a failed read as a test failure and still returns the value, so one bad path does
    // not end the test. The status starts as ERR_OK and is overwritten by read().
    CResourceValue Read(const std::string& path) {
        unsigned status = ERR_OK;
        CResourceValue value = read(path, status);
        EXPECT_EQ(status, ERR_OK) << path;
        return value;
    }
    // Returns the status unchecked, unlike Read(), so that each test decides whether a refused
    // write ends it.
    unsigned Write(const std::string& path, const CResourceValue& value) { return write(path, value); }
    // Gives the image a frame buffer (and geometry) of w x h pixels.
    void Frame(int w, int h) {
        GEOMETRIC_INFO_T& g = *container->GetBasicImageData(kMain)->GetGeometricInfo();
        g.imageWidth = static_cast<std::uint16_t>(w);
        g.imageHeight = static_cast<std::uint16_t>(h);
        // The last valid coordinates are inclusive, so they are one less than the size: Frame(8,
        // 6) gives columns 0 to 7 and rows 0 to 5. The frame rectangle below uses the same
        // inclusive corners, and the two have to agree.
        g.lastValidX = static_cast<std::uint16_t>(w - 1);
        g.lastValidY = static_cast<std::uint16_t>(h - 1);
        VREX::CVrexRect frame;
        frame.Set(0, 0, w - 1, h - 1);
        Data().SetFramebufRect(frame);
    }
};

// Copies the label into a std::wstring so that EXPECT_EQ compares the characters and not the
// addresses of two strings.
std::wstring Label(const CMarkerBase& m) {
    return m.GetLabel();
}

// What an earlier run left in the registry: one function of each kind, the grid, and a spot
// whose settings are of the wrong kind or out of range.
const char kRegistry[] =
    "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
    "registry.image.sysimgInstances.main entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.gridCols int32 2\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.gridRows int32 2\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.gridMask transp 1\r\n# TR 09\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.active bool true\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.label unicode \"hot spot\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.calcMask int32 514\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.parMask int32 1\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.emissivity double 0.5\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.isReference bool true\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.2.referenceTemp double 300.5\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.active text \"true\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.label unicode \"\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.referenceType text \"valueT\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.parMask int32 1024\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.emissivity double 2.0\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.spot.3.referenceTemp double nan\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mbox entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mbox.3 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mbox.3.prioRes text \"min\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mbox.3.usesGrid bool true\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mcircle entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mcircle.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mcircle.2.prioRes text \"avg\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mcircle.2.referenceType int32 6\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mline entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mline.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mline.2.prioRes text \"value\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mpolyline entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mpolyline.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mpolyline.2.points transp 12\r\n"
    "# TR 010002000300040005000600\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.mpolyline.2.curPos int32 4\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.type text \"interval\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.attr text \"solid\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.color text \"ycbcr\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.colorY int32 100\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.colorCr int32 120\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.isotherm.2.highT double 310.0\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.reftemp entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.reftemp.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.reftemp.2.refT double 305.25\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff.2.type0 text \"mbox\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff.2.id0 int32 3\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff.2.res0 text \"max\"\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.diff.2.id1 int32 2\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.script entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.script.2 entry\r\n"
    "registry.image.sysimgInstances.main.measureFuncs.script.2.label unicode \"ratio\"\r\n";

// Loads kRegistry before the image exists and then reads the settings back through the getters of
// each kind of function. No SyncContent() is called here, so whatever differs from the defaults
// arrived while the pool was built.
TEST(SavedSettings, ThePoolComesUpWithWhatTheRegistryKeeps) {
    SavedImage image(kRegistry);
    CMeasureData& data = image.Data();
    bool active = false;

    CMSpot& spot = *data.GetMSpot(2, active);
    EXPECT_TRUE(spot.IsActive());
    EXPECT_EQ(Label(spot), L"hot spot");
    // The registry keeps the mask in decimal: 514 is 512 + 2, which is 0x202.
    EXPECT_EQ(spot.GetCalcMask(), 0x202);
    EXPECT_EQ(spot.GetLocalParamMask(), 0x1);
    EXPECT_FLOAT_EQ(spot.GetLocalEmissivity(), 0.5f);
    EXPECT_TRUE(spot.IsReference());
    // Starts at 0 K so that the 300.5 K expected below cannot be left over from the variable
    // itself.
    CTemperature reference(0.0);
    spot.GetReferenceTemp(reference);
    EXPECT_DOUBLE_EQ(static_cast<double>(reference), 300.5);

    // Settings of the wrong kind or out of range leave the pool's own.
    CMSpot& other = *data.GetMSpot(3, active);
    // Spot 3 keeps "active" as the text "true" and not as a bool. The value is not converted, so
    // the spot stays inactive.
    EXPECT_FALSE(other.IsActive());
    // An empty label counts as no label: the spot goes on showing its own number.
    EXPECT_EQ(Label(other), L"3");
    EXPECT_EQ(other.GetReferenceType(), MFR_VALUE);
    // The kept mask of 1024 is refused as a whole and the default mask stays in force; it is not
    // cut down to the bits that are known.
    EXPECT_EQ(other.GetLocalParamMask(), CMeasureFunc::kLocalDefault);
    // An emissivity is a fraction of at most 1, so the kept 2.0 is not taken over.
    EXPECT_NE(other.GetLocalEmissivity(), 2.0f);
    other.GetReferenceTemp(reference);
    EXPECT_TRUE(std::isnan(static_cast<double>(reference)));  // taken as it is

    CMBox& box = *data.GetMBox(3, active);
    EXPECT_EQ(box.GetPrioFunc(), MFR_MIN);
    EXPECT_TRUE(box.UsesGrid());
    EXPECT_EQ(data.GetMCircle(2, active)->GetPrioFunc(), MFR_AVG);
    // This setting is kept as the number 6 while prioRes of the same circle is kept as the word
    // "avg"; both come back as MFR_AVG.
    EXPECT_EQ(data.GetMCircle(2, active)->GetReferenceType(), MFR_AVG);
    EXPECT_EQ(data.GetMLine(2, active)->GetPrioFunc(), MFR_VALUE);

    const CMPolyLine& polyline = *data.GetMPolyLine(2, active);
    // A point takes four bytes, so the 12 kept bytes make 3 points. The last four, 05 00 06 00,
    // are x and y as 16-bit values with the low byte first: 5 and 6. The assertion stops the test
    // before an index beyond the chain is used.
    ASSERT_EQ(polyline.GetNumPoints(), 3);
    EXPECT_EQ(polyline.GetPoints()[2].x, 5);
    EXPECT_EQ(polyline.GetPoints()[2].y, 6);
    EXPECT_EQ(polyline.GetCursor(), 4u);

    CMIsotherm& isotherm = *data.GetMIsotherm(2, active);
    EXPECT_EQ(isotherm.GetType(), MF_ISO_INTERVAL);
    EXPECT_EQ(isotherm.GetAttr(), MF_ISO_ATTR_SOLID);
    EXPECT_EQ(isotherm.GetColor(), MF_ISO_COL_YCBCR);
    YCBCR_T colour{};
    // Outputs that are not wanted are passed as null; just the colour is filled in here.
    isotherm.GetIsoData(nullptr, nullptr, nullptr, nullptr, &colour);
    EXPECT_EQ(colour.Y, 100);
    EXPECT_EQ(colour.Cb, 16);  // not kept: the isotherm's own
    EXPECT_EQ(colour.Cr, 120);
    // The registry keeps highT but no lowT for this isotherm, so of the two limit flags just the
    // high one may be set. The mask hides the other change flags, which the kept type and colour
    // may have raised.
    EXPECT_EQ(isotherm.GetChangedMode() & (CMIsotherm::kHighTemp | CMIsotherm::kLowTemp), CMIsotherm::kHighTemp);

    EXPECT_DOUBLE_EQ(static_cast<double>(data.GetMRef(2, active)->GetResult()), 305.25);

    MFUNC_TYPE_T type{};
    unsigned int id = 0;
    MFRidEnum kind{};
    const CMDiff& diff = *data.GetMDiff(2, active);
    // GetTerm() writes through its three reference parameters, so the same variables serve both
    // terms and each has to be checked before the next call.
    diff.GetTerm(0, type, id, kind);
    EXPECT_EQ(type, MFUNC_BOX);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(kind, MFR_MAX);
    diff.GetTerm(1, type, id, kind);
    EXPECT_EQ(type, MFUNC_REFTEMP);  // the default term's type stays
    // The registry keeps id1 alone for the second term. The id is replaced on its own, without a
    // type or result beside it.
    EXPECT_EQ(id, 2u);

    EXPECT_EQ(Label(*data.GetMScript(2, active)), L"ratio");

    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    data.GetGridDim(cols, rows);
    EXPECT_EQ(cols, 2);
    EXPECT_EQ(rows, 2);
    unsigned char* mask = nullptr;
    unsigned int length = 0;
    // GetGridMask() hands over an array that the caller owns and releases with delete[], as done
    // at the end of the test. The mask of the 2 x 2 grid comes back as the one byte that was kept.
    data.GetGridMask(&mask, length);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(mask[0], 0x09);
    delete[] mask;
}

// Runs in two stages: the image is built first, without a frame, and the positions are read again
// by SyncContent() once Frame() has given it a size. Each function finds its own settings below
// the root path it is handed.
TEST(SavedSettings, PositionsAreTakenWhenTheyFitTheImage) {
    // The standalone image has no frame buffer while its pool is built, so a function takes a
    // saved position when it reads its settings again in an image of a size.
    const char saved[] =
        "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
        "registry.image.sysimgInstances.main entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.1.x int32 7\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.1.y int32 5\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.2 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.2.x int32 8\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.spot.2.y int32 1\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1.x int32 2\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1.y int32 1\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1.width int32 3\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1.height int32 2\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mbox.1.freeFormMask transp 1\r\n# TR 2d\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mcircle entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mcircle.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mcircle.1.x int32 3\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mcircle.1.y int32 3\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mcircle.1.radius int32 2\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1.x1 int32 1\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1.y1 int32 1\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1.x2 int32 6\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1.y2 int32 4\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mline.1.curPos int32 3\r\n";
    SavedImage image(saved);
    // Must come before the SyncContent() calls, since a position is checked against the frame. In
    // 8 x 6 pixels x may be 0 to 7 and y 0 to 5.
    image.Frame(8, 6);
    CMeasureData& data = image.Data();
    bool active = false;
    const CResourcePath registry("registry");
    CMSpot& spot = *data.GetMSpot(1, active);
    CMSpot& outside = *data.GetMSpot(2, active);
    CMBox& box = *data.GetMBox(1, active);
    CMCircle& circle = *data.GetMCircle(1, active);
    CMLine& line = *data.GetMLine(1, active);
    // The element type is spelled out because the five pointers have different classes, from which
    // the compiler could not deduce a common one.
    for (CMeasureFunc* f : std::initializer_list<CMeasureFunc*>{&spot, &outside, &box, &circle, &line}) {
        EXPECT_EQ(f->SyncContent(registry), ERR_OK);
    }
    int x = 0;
    int y = 0;
    // (7, 5) is the last pixel of the frame, so this also covers the inclusive right and bottom
    // edges.
    spot.GetPos(x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 5);
    outside.GetPos(x, y);  // x 8 lies right of the frame: the spot stays
    // Spot 2 keeps x 8 and y 1. Although y would fit, it is not taken alone: a position is
    // accepted or refused as a pair.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    int w = 0;
    int h = 0;
    // With width 3 and height 2 the box covers columns 2 to 4 and rows 1 to 2, well inside the
    // frame.
    box.GetPos(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{2, 1, 3, 2}));
    // The kept mask belongs to the box of 3 x 2 = 6 pixels, which one byte can hold, so mask and
    // size agree and the form is valid.
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_VALID);
    int r = 0;
    // A circle at (3, 3) with radius 2 reaches from 1 to 5 on both axes, so it just touches row 5,
    // the last one of the frame.
    circle.GetPos(x, y, r);
    EXPECT_EQ((std::vector<int>{x, y, r}), (std::vector<int>{3, 3, 2}));
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    // The cursor comes back unsigned and is cast to int so that it can be compared in one vector
    // with the coordinates.
    line.GetPos(x, y, x2, y2, cursor);
    EXPECT_EQ((std::vector<int>{x, y, x2, y2, static_cast<int>(cursor)}), (std::vector<int>{1, 1, 6, 4, 3}));
}

// Builds a registry text with a points block of the given length for each case and looks at the
// chain of the polyline afterwards. A block shorter than one point or longer than the maximum is
// refused whole, while odd bytes behind the last whole point are dropped.
TEST(SavedSettings, APolylineTakesOnlyABlockOfWholePointsThatARecordCanHold) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool taken;
    };
    // At four bytes a point, 3 bytes hold no point and 9 hold two with one byte left over. The
    // last two cases sit on either side of the limit, so a block that is too long must not be
    // shortened to fit.
    const Case cases[] = {{"three bytes", 3, false},
                          {"two points and a byte", 9, true},
                          {"the most points", CMPolyLine::kMaxPoints * 4, true},
                          {"one point too many", (CMPolyLine::kMaxPoints + 1) * 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string saved =
            "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
            "registry.image.sysimgInstances.main entry\r\n"
            "registry.image.sysimgInstances.main.measureFuncs entry\r\n"
            "registry.image.sysimgInstances.main.measureFuncs.mpolyline entry\r\n"
            "registry.image.sysimgInstances.main.measureFuncs.mpolyline.1 entry\r\n"
            "registry.image.sysimgInstances.main.measureFuncs.mpolyline.1.points transp " +
            std::to_string(c.bytes) + "\r\n";
        // The block is written as dump lines of up to 32 bytes with two hex digits each; 9 bytes
        // give one line of 18 digits. The total of the digits has to match the length announced
        // after "transp".
        for (std::size_t at = 0; at < c.bytes; at += 32) {
            // Filling with the digit 1 makes every byte 0x11, so each coordinate reads 0x1111 in
            // whichever order its two bytes are taken. The template argument is needed because 32
            // is an int and the other operand a size_t.
            saved += "# TR " + std::string(2 * std::min<std::size_t>(32, c.bytes - at), '1') + "\r\n";
        }
        // Each case gets an image of its own, as the registry text is read while the image is
        // built.
        SavedImage image(saved.c_str());
        bool active = false;
        const CMPolyLine& polyline = *image.Data().GetMPolyLine(1, active);
        EXPECT_EQ(polyline.GetPoints().size(), c.taken ? c.bytes / 4 : 2u);  // the pool's chain has two
        // For 9 bytes the expected size is 2, the same as that of the untouched chain. The
        // coordinate is what tells a block that was taken from one that was refused.
        if (c.taken) {
            EXPECT_EQ(polyline.GetPoints()[0].x, 0x1111);
        }
    }
}

// Syncs four polylines of one image again, each with a different state of its "points" node, and
// compares both the log and the chain. A polyline that cannot take its points still returns
// ERR_OK, so the log line is the one sign of it.
TEST(SavedSettings, APolylineLogsThePointsItCannotTakeAndKeepsItsChain) {
    const char saved[] =
        "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
        "registry.image.sysimgInstances.main entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.1.points int32 7\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.2 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.2.curPos int32 1\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.3 entry\r\n"
        "registry.image.sysimgInstances.main.measureFuncs.mpolyline.3.points transp 8\r\n"
        "# TR 0100020003000400\r\n";
    SavedImage image(saved);
    // Both texts stop before the error code, so the test fixes the wording and the step that
    // failed but not the number behind it.
    const std::string open = "CMPolyLine::SyncContent() - Failed to open 'points' resource with error code 0x";
    const std::string get = "CMPolyLine::SyncContent() - Failed to get points, error: 0x";
    struct Case {
        const char* name;
        unsigned int id;
        const std::string* logged;  // the start of the one line logged at level 3; none when null
        std::size_t points;
    };
    // The int32 node of polyline 1 can be opened but does not yield a block, so the second message
    // is due. Polylines 2 and 4 have no "points" node to open, whether or not a folder is kept for
    // them, and log the first one.
    const Case cases[] = {
        {"points of another kind", 1, &get, 2},
        {"settings kept without points", 2, &open, 2},
        {"whole points", 3, nullptr, 2},
        {"nothing kept for the polyline", 4, &open, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool active = false;
        CMPolyLine& polyline = *image.Data().GetMPolyLine(c.id, active);
        // Made after the image and anew for each case, so that neither the messages of building
        // the pool nor those of the case before are counted.
        quarn::testing::SysLogCapture log;
        EXPECT_EQ(polyline.SyncContent(CResourcePath("registry")), ERR_OK);
        std::vector<quarn::testing::SysLogLine> lines;
        // Other parts of the program may log during the sync as well; just the lines that name
        // CMPolyLine are compared.
        for (const auto& line : quarn::testing::SysLogCapture::lines()) {
            if (line.text.find("CMPolyLine") != std::string::npos) {
                lines.push_back(line);
            }
        }
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            // An assertion and not an expectation, because the next two lines index the first
            // element.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 3u);
            // A search backwards from position 0 can match at the very start alone, so this is a
            // test for a prefix.
            EXPECT_EQ(lines[0].text.rfind(*c.logged, 0), 0u) << lines[0].text;
        }
        EXPECT_EQ(polyline.GetPoints().size(), c.points);
    }
    bool active = false;
    // Two points were kept and the pool's chain has two as well, so the sizes compared above would
    // not show whether the block was used. The y of the second point, from the bytes 04 00, does.
    EXPECT_EQ(image.Data().GetMPolyLine(3, active)->GetPoints()[1].y, 4);

    // A polyline outside a published image keeps nothing in a tree and logs nothing.
    quarn::testing::SysLogCapture log;
    CMPolyLine lone;
    EXPECT_EQ(lone.SyncContent(CResourcePath("registry")), ERR_OK);
    EXPECT_EQ(quarn::testing::SysLogCapture::count("CMPolyLine"), 0);
}

// Follows settings from the registry into the set "kept", from there by "copyToActive" onto the
// active functions, and then through two measurement passes to the published values. The second
// pass follows SysimgTypeChanged(), so it depends on the nodes being bound again.
TEST(SavedSettings, ARestoredSetGetsItsSettingsBackAndHandsThemToTheActiveFunctions) {
    const char saved[] =
        "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
        "registry.image.sysimgInstances.main entry\r\n"
        "registry.image.sysimgInstances.main.measureSets entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.gridCols int32 3\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.spot entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.spot.3 entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.spot.3.active bool true\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.spot.3.label unicode \"kept\"\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.reftemp entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.reftemp.1 entry\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.reftemp.1.active bool true\r\n"
        "registry.image.sysimgInstances.main.measureSets.sets.kept.reftemp.1.refT double 280.5\r\n";
    SavedImage image(saved);
    // GetSystemImagePart() returns the general part type, so the cast relies on
    // SYSIMG_MEASURE_SETS naming a CMeasureSets.
    auto* sets = static_cast<CMeasureSets*>(
        image.container->GetSystemImagePart(kMain, CSystemImage::SYSIMG_MEASURE_SETS));
    // The path is the name of the set as it stands below "measureSets.sets" in the registry,
    // without any prefix.
    CMeasureData* set = sets->GetSet(CResourcePath("kept"));
    ASSERT_NE(set, nullptr);
    bool active = false;
    EXPECT_TRUE(set->GetMSpot(3, active)->IsActive());
    EXPECT_EQ(Label(*set->GetMSpot(3, active)), L"kept");
    EXPECT_DOUBLE_EQ(static_cast<double>(set->GetMRef(1, active)->GetResult()), 280.5);
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    set->GetGridDim(cols, rows);
    // The set keeps gridCols alone, so the number of rows is not compared.
    EXPECT_EQ(cols, 3);

    // Copied onto the active functions, the settings arrive and the functions keep publishing
    // into their own nodes.
    ASSERT_EQ(image.Write(kSets + "copyToActive", CResourceValue("kept")), ERR_OK);
    // The record numbers the functions of a kind from 1: the set's only active spot, its
    // spot 3, arrives as spot 1.
    CMeasureData& data = image.Data();
    CMSpot& spot = *data.GetMSpot(1, active);
    EXPECT_TRUE(active);
    EXPECT_EQ(Label(spot), L"kept");
    EXPECT_STREQ(image.Read(kFuncs + "spot.1.label").GetUnicode(), L"kept");
    ASSERT_NE(spot.GetResource(), nullptr);
    // The image needs a size before it is measured: 8 x 6 makes 48 pixels, the length of the
    // buffer below.
    image.Frame(8, 6);
    // A plane of one value makes the result independent of where the spot lies and how many pixels
    // it reads.
    std::vector<unsigned short> pixels(8 * 6, 20000);
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    // One pass takes three steps in this order: PreCalc() works on the pixel buffer, FinalCalc()
    // completes the result and CommitResult() publishes it. The node is read after the last step.
    spot.PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data.GetMFuncList());
    spot.FinalCalc(basic->GetMeasureConv(), data.GetMFuncList());
    ASSERT_EQ(spot.CommitResult(false), ERR_OK);
    EXPECT_EQ(image.Read(kFuncs + "spot.1.valueS").GetInt(), 20000);
    EXPECT_EQ(data.SysimgTypeChanged(), ERR_OK);  // the functions bind their nodes again
    // A new value shows whether the node is still being written: had the binding been lost, valueS
    // would go on reading 20000.
    pixels.assign(pixels.size(), 21000);
    spot.PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data.GetMFuncList());
    spot.FinalCalc(basic->GetMeasureConv(), data.GetMFuncList());
    ASSERT_EQ(spot.CommitResult(false), ERR_OK);
    EXPECT_EQ(image.Read(kFuncs + "spot.1.valueS").GetInt(), 21000);
}

// Sets both limits in the program, then syncs with a registry that keeps just the high one. The
// result must be the kept 310 K above and the program's own 290 K below.
TEST(SavedSettings, AKeptLimitOfAnIsothermLeavesItsOtherLimit) {
    SavedImage image(kRegistry);  // isotherm 2 keeps a high limit of 310 K only
    image.Frame(8, 6);
    CMeasureData& data = image.Data();
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    bool active = false;
    CMIsotherm& isotherm = *data.GetMIsotherm(2, active);
    // The KEEP values leave type, attribute and colour as they are, so this call changes the two
    // limits alone: 320 K high and 290 K low.
    isotherm.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, 320.0f, 290.0f, false);
    // A pass between setting and syncing lets the limits of 320 K and 290 K take effect first, so
    // that the sync meets settled limits and not a pending change. An isotherm is calculated here
    // without a pixel buffer.
    isotherm.PreCalc(basic, basic->GetMeasureConv(), nullptr, data.GetMFuncList());
    ASSERT_EQ(isotherm.SyncContent(CResourcePath("registry")), ERR_OK);
    // The synced limit shows in the results after another pass.
    isotherm.PreCalc(basic, basic->GetMeasureConv(), nullptr, data.GetMFuncList());
    CTemperature high(0.0);
    CTemperature low(0.0);
    // For an isotherm MFR_MAX reads the high limit and MFR_MIN the low one.
    isotherm.GetResult(MFR_MAX, high);
    isotherm.GetResult(MFR_MIN, low);
    EXPECT_NEAR(high.Value(CTemperature::TEMP_UNIT_KELVIN), 310.0, 1e-3);
    EXPECT_NEAR(low.Value(CTemperature::TEMP_UNIT_KELVIN), 290.0, 1e-3);
}

// Activates a difference and the reference it uses, commits a valid result for each and then
// switches the function off. The published state must go from "=" to "U" without a new commit.
TEST(SavedSettings, DeactivatedDifferenceAndReferenceFunctionsReadUndefined) {
    SavedImage image;
    CMeasureData& data = image.Data();
    bool active = false;
    CMDiff& diff = *data.GetMDiff(1, active);
    CMRef& ref = *data.GetMRef(1, active);
    ASSERT_EQ(image.Write(kFuncs + "reftemp.1.active", CResourceValue(true)), ERR_OK);
    ASSERT_EQ(image.Write(kFuncs + "diff.1.active", CResourceValue(true)), ERR_OK);
    diff.SetTerm(0, MFUNC_REFTEMP, 1, MFR_VALUE);  // reference 1 minus itself: a valid 0 K
    // Holds the function by reference, so the calls in the loop act on the functions of the image
    // and not on copies.
    struct Case {
        const char* function;
        CMeasureFunc& f;
    };
    // The difference comes first on purpose: its term reads reference 1, which the second case
    // deactivates.
    for (const Case& c : {Case{"diff.1.", diff}, Case{"reftemp.1.", ref}}) {
        SCOPED_TRACE(c.function);
        servertree_test::Subscribed state(image.Open(kFuncs + c.function + "valueValid"), L"ssvalid");
        // Neither function needs pixels or a converter here, so PreCalc() is left out and the
        // converter is null.
        c.f.FinalCalc(nullptr, data.GetMFuncList());
        ASSERT_EQ(c.f.CommitResult(true), ERR_OK);
        EXPECT_STREQ(image.Read(kFuncs + c.function + "valueValid").GetUnicode(), L"=");
        // Told() returns the number of notifications since it was last called and starts again
        // from zero; the check further down relies on that.
        EXPECT_EQ(state.Told(), 1u);
        // Deactivated, the function's state reads "U"; as for a spot, that write calls no
        // subscriber (a subscriber sees it when it reads the state).
        ASSERT_EQ(image.Write(kFuncs + c.function + "active", CResourceValue(false)), ERR_OK);
        EXPECT_STREQ(image.Read(kFuncs + c.function + "valueValid").GetUnicode(), L"U");
        EXPECT_EQ(state.Told(), 0u);
    }
}

// Takes one parameter, gain = 5, through the stations in turn: the client's node, the parameter
// text of the script, the record, and the tree of a second image. It ends with the calls that must
// keep the parameters and the one that removes them.
TEST(SavedSettings, AClientsScriptParametersReachTheFunctionAndTheRecord) {
    SavedImage image;
    CMeasureData& data = image.Data();
    bool active = false;
    CMScript& script = *data.GetMScript(1, active);
    script.SetActive(true);
    // A client adds a parameter below "paramIn".
    auto* in = dynamic_cast<VREX::CServerResource*>(image.Open(kFuncs + "script.1.paramIn"));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->AddChild(new VREX::CServerResource(CResourcePath("gain"), CResourceValue(5), kClientValueAttr), nullptr),
              ERR_OK);
    in->Close();
    CText parameters;
    ASSERT_EQ(script.GetScriptParameters(parameters), ERR_OK);
    // Names in the text are relative to "paramIn": the node appears as "gain" without the path of
    // the script in front.
    EXPECT_NE(std::string(parameters.AsChar()).find("gain int32 5"), std::string::npos) << parameters.AsChar();
    EXPECT_EQ(std::string(parameters.AsChar()).find('#'), std::string::npos);  // no comment lines

    // The record carries it, and a second image that reads the record has it in "paramIn".
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(data.ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE), ERR_OK);
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // With COPY_TYPE_REFERENCE the pointer leads into the record's own buffer. It is not freed
    // here, and it is valid only while the record lives unchanged.
    ASSERT_EQ(record.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
    // The block is searched with its explicit size, as it need not end with a null character.
    EXPECT_NE(std::string(bytes, size).find("gain int32 5"), std::string::npos);
    // The second image has a tree of its own, so whatever it shows below can have come through the
    // record alone.
    SavedImage second;
    ASSERT_EQ(second.Data().InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(second.Read(kFuncs + "script.1.paramIn.gain").GetInt(), 5);
    EXPECT_TRUE(second.Data().GetMScript(1, active)->IsActive());

    // Setting the script keeps the parameters; cleaning empties both folders.
    EXPECT_EQ(script.SetScript(CText("main() {}")), ERR_UNSUPPORTED);  // no engine
    EXPECT_EQ(image.Read(kFuncs + "script.1.paramIn.gain").GetInt(), 5);
    auto* out = dynamic_cast<VREX::CServerResource*>(image.Open(kFuncs + "script.1.paramOut"));
    ASSERT_NE(out, nullptr);
    // Gives "paramOut" a child too, since CleanParameters() could not be seen to empty a folder
    // that was empty before.
    ASSERT_EQ(out->AddChild(new VREX::CServerResource(CResourcePath("ratio"), CResourceValue(0.5), kClientValueAttr), nullptr),
              ERR_OK);
    EXPECT_EQ(script.CleanParameters(), ERR_OK);
    // Counted through the handle opened before the cleaning: the folder node itself stays in the
    // tree and loses just its children.
    EXPECT_EQ(out->GetChildCount(), 0u);
    out->Close();
    CResource* emptied = image.Open(kFuncs + "script.1.paramIn");
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(emptied->GetChildCount(), 0u);
    emptied->Close();
}

// Feeds several parameter texts to the same script one after another. The nodes are checked after
// the last one, so they also show that a refused or empty text leaves the earlier parameters
// alone.
TEST(SavedSettings, ScriptParameterTextMakesNodesOnlyBelowParamIn) {
    SavedImage image;
    bool active = false;
    CMScript& script = *image.Data().GetMScript(2, active);
    struct Case {
        const char* text;
        unsigned status;
    };
    // In the first text the entry "limits" comes before "limits.low", its child. The second is
    // refused for its kind of node and the third for a name whose leading dots would lead out of
    // "paramIn".
    const Case cases[] = {
        {"offset double 1.5\r\nlimits entry\r\nlimits.low int32 3\r\n", ERR_OK},
        {"other chainload \"/etc/passwd\"\r\n", ERR_BAD_DATA},
        {"..registry.x int32 1\r\n", ERR_BAD_DATA},
        {"", ERR_OK},  // changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(script.SetScriptParameters(CText(c.text)), c.status);
    }
    EXPECT_DOUBLE_EQ(image.Read(kFuncs + "script.2.paramIn.offset").GetDouble(), 1.5);
    EXPECT_EQ(image.Read(kFuncs + "script.2.paramIn.limits.low").GetInt(), 3);
    CResource* in = image.Open(kFuncs + "script.2.paramIn");
    ASSERT_NE(in, nullptr);
    // The two children are "offset" and "limits"; "low" lies one level deeper and does not count.
    // A node left behind by a refused text would raise the number.
    EXPECT_EQ(in->GetChildCount(), 2u);
    // A script file that cannot be read changes nothing: the parameters stay.
    EXPECT_EQ(script.SetScriptFile(CText("/no/such/script.p")), ERR_BAD_DATA);
    EXPECT_EQ(in->GetChildCount(), 2u);
    in->Close();
}

// Watches both nodes through a life of the form: set, resized with the box, cleared, refused for
// its length and set again after the nodes were bound anew. The length of a mask is checked
// against the current size of the box, so the SetPos() calls decide which masks fit.
TEST(SavedSettings, ABoxPublishesItsFreeFormStateAndMask) {
    SavedImage image;
    image.Frame(8, 6);
    bool active = false;
    CMBox& box = *image.Data().GetMBox(1, active);
    ASSERT_EQ(box.SetPos(0, 0, 4, 2), ERR_OK);
    servertree_test::Subscribed state(image.Open(kFuncs + "mbox.1.freeFormState"), L"ssstate");
    servertree_test::Subscribed mask(image.Open(kFuncs + "mbox.1.freeFormMask"), L"ssmask");
    // At one bit a pixel, the 4 x 2 box needs 8 bits, which is exactly this one byte.
    const unsigned char chequer[] = {0x5A};  // 4 x 2: 0 1 0 1 / 1 0 1 0
    ASSERT_EQ(box.SetFreeFormMask(chequer, 1), ERR_OK);
    EXPECT_EQ(state.Told(), 2u);  // "formChanging", then "valid"
    EXPECT_STREQ(image.Read(kFuncs + "mbox.1.freeFormState").GetAscii(), "valid");
    // Resized with the box, the map is published in the new size.
    ASSERT_EQ(box.SetPos(0, 0, 8, 4), ERR_OK);
    EXPECT_GE(mask.Told(), 1u);
    const CResourceValue published = image.Read(kFuncs + "mbox.1.freeFormMask");
    // 32 pixels at a bit each make 4 bytes, against the single byte that was set for the smaller
    // box.
    EXPECT_EQ(published.GetSize(), 4u);  // 8 x 4 pixels
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_VALID);
    // Called for its side effect: it discards what was told during the resize, so that the next
    // count covers the clearing alone.
    state.Told();
    ASSERT_EQ(box.SetFreeFormCommand(CMBox::FREE_FORM_CMD_CLEAR), ERR_OK);
    EXPECT_EQ(state.Told(), 2u);
    EXPECT_STREQ(image.Read(kFuncs + "mbox.1.freeFormState").GetAscii(), "invalid");
    EXPECT_EQ(box.SysimgTypeChanged(), ERR_OK);
    // The box is still 8 x 4 and needs 4 bytes, so a mask of one byte is refused.
    ASSERT_EQ(box.SetFreeFormMask(chequer, 1), ERR_BAD_DATA);  // too short for 8 x 4
    // Back at 4 x 2 the one-byte mask fits again. The count is reset afterwards, as resizing may
    // tell the subscriber too.
    ASSERT_EQ(box.SetPos(0, 0, 4, 2), ERR_OK);
    state.Told();
    ASSERT_EQ(box.SetFreeFormMask(chequer, 1), ERR_OK);
    EXPECT_EQ(state.Told(), 2u);  // told through the nodes bound again
}

// The box publishes its state as the maker of "freeFormState": the node stays read-only to the
// tree's users meanwhile and keeps its attribute word (an application's own bits included), and
// the state is published whichever user's thread changes the map.
TEST(SavedSettings, TheFreeFormStateIsPublishedWithoutLendingTheRightToWriteIt) {
    SavedImage image;
    image.Frame(8, 6);
    bool active = false;
    CMBox& box = *image.Data().GetMBox(1, active);
    ASSERT_EQ(box.SetPos(0, 0, 4, 2), ERR_OK);
    CResource* node = image.Open(kFuncs + "mbox.1.freeFormState");
    ASSERT_NE(node, nullptr);
    // A write from outside is refused even though the value itself is one the box publishes. This
    // fixes the starting point: the node is read-only to users before the box writes it.
    EXPECT_EQ(node->Set(CResourceValue("valid"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_UNSUPPORTED);
    servertree_test::Subscribed state(image.Open(kFuncs + "mbox.1.freeFormState"), L"ssrights");
    // Every write clears the node's "holds its default" bit; the rest of the word must stay.
    constexpr unsigned kWord = ~CResource::RES_ATTR_DEFAULT;
    // The word as made, without the default bit, serves as the reference for the cases and is also
    // the base onto which the last one adds the owner's right to write.
    const unsigned made = node->GetAttr() & kWord;
    // One combination of the attribute word on the node and the user whose thread changes the map.
    struct Case {
        const char* name;
        unsigned attr;
        unsigned short user;
    };
    const Case cases[] = {{"as made, on root's thread", made, 0},
                          {"as made, on another user's thread", made, 7},
                          {"made writable for its owner", made | CResource::RES_ATTR_OWNER_SET, 0}};
    const unsigned char chequer[] = {0x5A};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning replaces the whole word, so each case starts from exactly its own attributes,
        // whatever the case before left.
        ASSERT_EQ(node->SetAttr(c.attr, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr), ERR_OK);
        {
            // The thread acts as the given user until the end of this block; the node is examined
            // after that, as the test's own user again.
            servertree_test::AsUser user(c.user, 3);
            ASSERT_EQ(box.SetFreeFormMask(chequer, 1), ERR_OK);
            // Clearing returns the box to a state without a form, so every case runs through the
            // same four changes.
            ASSERT_EQ(box.SetFreeFormCommand(CMBox::FREE_FORM_CMD_CLEAR), ERR_OK);
        }
        EXPECT_EQ(state.Told(), 4u);  // "formChanging", "valid", "formChanging", "invalid"
        // The word must come back as it was set, in both directions: a right to write must not
        // stay behind after publishing, and in the last case the right the owner already had must
        // not be taken away.
        EXPECT_EQ(node->GetAttr() & kWord, c.attr);
    }
    node->Close();
}

}  // namespace
