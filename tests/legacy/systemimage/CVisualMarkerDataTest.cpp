// The visual and infrared marker parts: markers made from the configuration, records read and
// written (checked against python3's struct), the rescale mapping, setters, the kept record,
// malformed records, and the marker nodes of a published image.

#include "legacy/systemimage/CVisualMarkerData.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CResVMarker.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

using Image = CSystemImage;
using Bytes = std::vector<unsigned char>;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CVrexRect;

constexpr auto kMarkerNoLock = CSystemImagePart::LOCK_NOTIFY_NONE;
// Given to a setter, this leaves that one value as it is: SetPos(51, kKeep) moves x and keeps y.
constexpr unsigned int kKeep = CVisualMarker::kKeep;

// The record of the entries (a python list of (kind, id, data, label, rgb) tuples), made by
// python3's struct.
Bytes oracle(const std::string& entries, bool big = false) {
    // The entries are pasted into the program as Python source, so they must be a valid list
    // expression with Python quoting. The oracle builds its bytes independently of the C++ writer,
    // so an error shared by the C++ reader and writer still shows.
    const std::string program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_SYSTEMIMAGE_TEST_DIR +
                                "/oracles')\nfrom marker_oracle import record\nsys.stdout.write(record(" + entries +
                                (big ? ", big=True" : "") + ").hex())\n";
    // The record travels as hex text, which carries zero bytes and line ends through the standard
    // output unchanged.
    return sitest::fromHex(sitest::runPython(program));
}

// The edges are inclusive, so a width of 640 gives right = 639. The setter tests rely on this: x =
// 639 is still inside and 640 is not.
CVrexRect rect(int width, int height) {
    CVrexRect r;
    r.Set(0, 0, width - 1, height - 1);
    return r;
}

// The counts belong to the class, not to one part, and outlive a test. Each fixture therefore sets
// them again, and a changed count shows only in a part initialised afterwards.
void setCounts(std::uint16_t spots, std::uint16_t arrows, std::uint16_t boxes) {
    CVisualMarkerData::SetNumFun(VMARKER_SPOT, spots);
    CVisualMarkerData::SetNumFun(VMARKER_ARROW, arrows);
    CVisualMarkerData::SetNumFun(VMARKER_BOX, boxes);
}

// A marker part of 640 x 480 with two spots, one arrow and one box, in a standalone image (for
// the distribution counts).
class Markers : public ::testing::Test {
protected:
    // A fatal failure in here, also one inside init(), makes googletest skip the test body, so the
    // tests may use part without checking it.
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        image().SetDistrState(Image::DISTR_STATE_RECALLED);
        setCounts(2, 1, 1);
        init(rect(640, 480), rect(640, 480));
    }
    // Replaces the part, so pointers and references to the markers of the former one end here. The
    // ratio of r1 to r2 gives the rescale factor: 640 x 480 over 320 x 240 gives 2.0, equal
    // rectangles give no scaling. Called from a test body, a failed assertion leaves only this
    // function.
    void init(const CVrexRect& r1, const CVrexRect& r2) {
        part = std::make_unique<CVisualMarkerData>();
        ASSERT_EQ(part->Init(Image::SYSIMG_VISUAL_MARKERS, nullptr, 0, "visualMarkers", r1, r2, &image(), &container,
                             Image::SYSIMG_TYPE_MAIN),
                  ERR_OK);
    }
    Image& image() { return container.GetCurrentSysimg(); }

    // The revision goes with the value and not in the bytes, so a test can offer the same record
    // under a revision that is refused.
    unsigned int insert(const Bytes& bytes, unsigned int revision = 256) {
        CResourceValue value = sitest::transparentValue(bytes, revision);
        return part->InsertDataBlock(value, kMarkerNoLock);
    }
    // The status comes back through the reference, so a test that compares the returned bytes
    // checks status in a later statement. The revision is that of the record handed out: the
    // inserted one's while the kept record stands, 256 for a record the part writes itself.
    Bytes extract(unsigned int& status, unsigned int* revision = nullptr) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        status = part->ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE);
        if (revision != nullptr) {
            *revision = value.GetRevision();
        }
        return sitest::bytesOf(value);
    }
    // Ids start at 1. An inactive marker is returned too, which is why active is not looked at.
    // The function returns a reference, so it can't use the ASSERT macros; pass only ids within
    // the configured count.
    CVSpot& spot(unsigned int id) {
        bool active = false;
        CVSpot* s = part->GetVSpot(id, active);
        EXPECT_NE(s, nullptr);
        return *s;
    }
    std::pair<int, int> spotAt(unsigned int id) {
        std::uint16_t x = 0, y = 0;
        spot(id).GetPos(x, y);
        return {x, y};
    }

    CSystemImageContainer container{nullptr};
    // Declared after the container, so it is destroyed first: Init gave the part pointers to the
    // container and to its image.
    std::unique_ptr<CVisualMarkerData> part;
};

// A marker class that adds one virtual operation of its own: it takes the first slot behind the
// marker's.
struct MarkerSlotProbe : CVSpot {
    using CVSpot::CVSpot;
    // A virtual function that overrides nothing gets a new slot behind those of the base class, so
    // its position tells where the base's slots end.
    virtual int FirstOwnOperation() { return 0; }
};

// The markers' virtual operations end with AllocCopy: nothing follows it.
TEST(VisualMarkerSlots, AllocCopyIsTheLastVirtualOperation) {
    using quarn::test::virtualSlot;
    // If a virtual operation were added to the marker behind AllocCopy, the probe would move on by
    // one and the difference would become 2.
    EXPECT_EQ(virtualSlot(&MarkerSlotProbe::FirstOwnOperation), virtualSlot(&CVSpot::AllocCopy) + 1);
    // An override keeps the slot of the operation it overrides, so the same number in all three
    // classes shows that callers holding a base pointer reach each kind's own copy operation.
    EXPECT_EQ(virtualSlot(&CVBox::AllocCopy), virtualSlot(&CVSpot::AllocCopy));
    EXPECT_EQ(virtualSlot(&CVArrow::AllocCopy), virtualSlot(&CVSpot::AllocCopy));
}

// Init gives every configured marker a position, and its number as label, but leaves it inactive.
// Positions can therefore be read at once, while there is nothing to write into a record yet.
TEST_F(Markers, InitMakesInactiveNumberedMarkersAlongTheDiagonal) {
    // 640 x 480, two spots: step 160 x 120 from the centre.
    EXPECT_EQ(spotAt(1), std::make_pair(320, 240));
    // The expected steps fit size / (count + 2): 640 / 4 = 160 and 480 / 4 = 120 here, 700 / 7 =
    // 100 for the five spots below. The second spot lies one step before the centre.
    EXPECT_EQ(spotAt(2), std::make_pair(160, 120));
    // Starts as true so that the false checked below must have been written by the call.
    bool active = true;
    const CVArrow* arrow = part->GetVArrow(1, active);
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(active);
    std::uint16_t x1, y1, x2, y2;
    bool end1, end2;
    arrow->GetPos(x1, y1, x2, y2, end1, end2);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, end1, end2}), std::vector<int>({320, 240, 480, 360, 1, 0}));
    int x, y, w, h;
    part->GetVBox(1, active)->GetPos(x, y, w, h);
    // The box covers the middle third of the frame in both directions; 640 / 3 is cut to 213.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({213, 160, 213, 160}));
    EXPECT_STREQ(spot(2).GetLabel(), L"2");
    // An id above the count and a kind that does not exist both answer with a null pointer rather
    // than an error code.
    EXPECT_EQ(part->GetVSpot(3, active), nullptr);
    EXPECT_EQ(part->GetVMarker(4, 1, active), nullptr);
    // Five spots: the centre, centre - step, centre + step, centre - 2 steps, centre + 2 steps.
    setCounts(5, 0, 0);
    init(rect(700, 700), rect(700, 700));
    const std::pair<int, int> expected[] = {{350, 350}, {250, 250}, {450, 450}, {150, 150}, {550, 550}};
    for (unsigned int id = 1; id <= 5; ++id) {
        EXPECT_EQ(spotAt(id), expected[id - 1]) << id;
    }
    unsigned int status = 0;
    extract(status);
    EXPECT_EQ(status, ERR_NOT_FOUND);  // every marker inactive
}

// With all counts at zero there is no marker to take the entry, yet the record is accepted and
// kept whole, so that extracting gives back the same bytes and the same revision. SetInvalid drops
// it.
TEST_F(Markers, WithoutConfiguredMarkersARecordChangesNothingAndComesBack) {
    setCounts(0, 0, 0);
    init(rect(640, 480), rect(640, 480));
    EXPECT_EQ(part->GetMarkerList()->GetMarkerList(), nullptr);
    unsigned int status = 0;
    extract(status);
    EXPECT_EQ(status, ERR_NOT_FOUND);
    const Bytes record = oracle("[(1, 1, (5, 6), 'a', (1, 2, 3))]");
    ASSERT_EQ(insert(record, 300), ERR_OK);
    unsigned int revision = 0;
    EXPECT_EQ(extract(status, &revision), record);
    EXPECT_EQ(revision, 300u);
    part->SetInvalid();
    extract(status);
    EXPECT_EQ(status, ERR_NOT_FOUND);

    // A part that was never initialised has no marker list: sizes and records are refused.
    part = std::make_unique<CVisualMarkerData>();
    // Starts at 1 so that the 0 expected below shows that the call resets the size even though it
    // fails.
    unsigned int size = 1;
    bool present = false;
    EXPECT_EQ(part->GetDataBlockInfo(revision, size, present), ERR_BAD_DATA);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(insert(record), ERR_BAD_DATA);
    extract(status);
    EXPECT_EQ(status, ERR_NOT_FOUND);
}

// Each kind counts its own entries: the first box entry goes to box 1 although it is the fourth
// entry and carries id 4. If ids were used, the third entry with id 1 would put the first spot at
// (1, 1), and id 9 would match no marker.
TEST_F(Markers, EntriesUpdateTheMarkersOfTheirKindInRecordOrder) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian block" : "little-endian block");
        // Three spot entries for two spots: the third is ignored; ids in the record are not used.
        const Bytes record = oracle(
            "[(1, 9, (50, 100), 'first', (10, 20, 30)), (1, 9, (60, 70), '', None), (1, 1, (1, 1), 'x', None),"
            " (3, 4, (5, 6, 7, 8), 'box', (1, 2, 3))]",
            big);
        ASSERT_EQ(insert(record), ERR_OK);
        bool active = false;
        ASSERT_NE(part->GetVSpot(1, active), nullptr);
        EXPECT_TRUE(active);
        EXPECT_EQ(spotAt(1), std::make_pair(50, 100));
        EXPECT_STREQ(spot(1).GetLabel(), L"first");
        std::uint8_t r, g, b;
        spot(1).GetColor(r, g, b);
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({10, 20, 30}));
        EXPECT_EQ(spotAt(2), std::make_pair(60, 70));
        spot(2).GetColor(r, g, b);
        // A missing colour record sets black and does not leave the earlier colour; in the same
        // way an empty label replaces the number given by Init.
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 0}));  // no colour record
        EXPECT_STREQ(spot(2).GetLabel(), L"");
        part->GetVArrow(1, active);
        // A record describes the complete set of active markers, so one that it does not mention
        // is inactive after the insert.
        EXPECT_FALSE(active);  // not in the record
        int x, y, w, h;
        part->GetVBox(1, active)->GetPos(x, y, w, h);
        EXPECT_TRUE(active);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({5, 6, 7, 8}));
    }
}

// Once a marker differs from what was read, the inserted bytes no longer stand and the part writes
// a record from its markers. The arrow came without a colour and now gets an explicit black one.
TEST_F(Markers, AMovedMarkerGivesThePartsOwnRecord) {
    ASSERT_EQ(insert(oracle("[(1, 1, (50, 100), 'Ab', (200, 100, 50)), (2, 1, (1, 2, 30, 40, 1, 0), 'arrow', None),"
                            " (3, 1, (10, 20, 30, 40), 'boxes', (9, 9, 9))]")),
              ERR_OK);
    EXPECT_EQ(spot(1).SetPos(51, kKeep), ERR_OK);
    bool active = false;
    ASSERT_EQ(part->GetVBox(1, active)->SetPos(kKeep, kKeep, 31, kKeep), ERR_OK);
    part->GetVBox(1, active)->SetLabel(L"boxes6");
    unsigned int status = 0;
    unsigned int revision = 0;
    const Bytes written = extract(status, &revision);
    ASSERT_EQ(status, ERR_OK);
    EXPECT_EQ(revision, 256u);
    EXPECT_EQ(written, oracle("[(1, 1, (51, 100), 'Ab', (200, 100, 50)), (2, 1, (1, 2, 30, 40, 1, 0), 'arrow', (0, 0, 0)),"
                              " (3, 1, (10, 20, 31, 40), 'boxes6', (9, 9, 9))]"));
    // A label of 5 characters takes 24 bytes, one of 6 takes 32 (GetDataBlockInfo counts them).
    unsigned int size = 0;
    bool present = false;
    // The announced size must equal the number of bytes written. The label sizes fit 4 bytes per
    // character, terminator included, rounded up to 8: "Ab" takes 12, so 16; "arrow" takes 24;
    // "boxes6" takes 28, so 32. The sum is 8 + 44 + 60 + 64 = 176.
    ASSERT_EQ(part->GetDataBlockInfo(revision, size, present), ERR_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(size, written.size());
    EXPECT_EQ(size, 8u + (16 + 4 + 16 + 8) + (16 + 12 + 24 + 8) + (16 + 8 + 32 + 8));
}

TEST_F(Markers, TheKeptRecordStandsUntilAMarkerChanges) {
    // The third entry, of an unknown kind, is passed over.
    Bytes record = oracle("[(1, 1, (50, 100), 'a', (1, 2, 3)), (3, 1, (1, 2, 3, 4), '', (0, 0, 0)),"
                          " (1, 2, (5, 6), '', None)]");
    // The header takes 8 bytes. The spot entry takes 16 + 4 + 8 + 8 = 36 and the box entry 16 + 8
    // + 8 + 8 = 40, so the third entry starts at byte 84 and its kind is at byte 94.
    const std::size_t third = 8 + 36 + 40;
    record[third + 10] = 7;
    ASSERT_EQ(insert(record, 257), ERR_OK);
    unsigned int status = 0;
    unsigned int revision = 0;
    EXPECT_EQ(extract(status, &revision), record);
    EXPECT_EQ(revision, 257u);
    // A change makes the part write its own record; changing back lets the kept one stand again.
    ASSERT_EQ(spot(1).SetPos(51, kKeep), ERR_OK);
    EXPECT_NE(extract(status), record);
    ASSERT_EQ(spot(1).SetPos(50, kKeep), ERR_OK);
    EXPECT_EQ(extract(status), record);
    // Pop and SetInvalid drop it.
    ASSERT_EQ(part->Push(), ERR_OK);
    // Pop restores the markers but not the kept bytes. What comes out next is the part's own
    // record, without the entry of unknown kind and with revision 256 instead of 257.
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(extract(status, &revision).size(), 8u + 36 + 40);
    EXPECT_EQ(revision, 256u);
    ASSERT_EQ(insert(record, 257), ERR_OK);
    part->SetInvalid();
    extract(status);
    EXPECT_EQ(status, ERR_NOT_FOUND);
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);  // pushed once, popped once
}

// Pop needs an earlier Push, and each Push serves one Pop. The copy holds the active state along
// with the position and lies apart from the current markers, so SetInvalid in between does not
// touch it.
TEST_F(Markers, PushKeepsACopyThatPopRestores) {
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    ASSERT_EQ(insert(oracle("[(1, 1, (50, 100), 'a', (1, 2, 3))]")), ERR_OK);
    ASSERT_EQ(part->Push(), ERR_OK);
    ASSERT_EQ(spot(1).SetPos(7, 8), ERR_OK);
    part->SetInvalid();
    ASSERT_EQ(part->Pop(), ERR_OK);
    bool active = false;
    ASSERT_NE(part->GetVSpot(1, active), nullptr);
    EXPECT_TRUE(active);
    EXPECT_EQ(spotAt(1), std::make_pair(50, 100));
}

TEST_F(Markers, TheRescaleMappingPlacesMarkersAndWritesThemBack) {
    init(rect(640, 480), rect(320, 240));
    EXPECT_TRUE(part->IsRescaleActive());
    EXPECT_DOUBLE_EQ(part->GetRescaleFactor(), 2.0);
    ASSERT_EQ(insert(oracle("[(1, 1, (50, 100), '', (0, 0, 0)), (2, 1, (100, 100, 200, 150, 0, 1), '', (0, 0, 0)),"
                            " (3, 1, (10, 20, 30, 40), '', (0, 0, 0))]")),
              ERR_OK);
    // Factors that are not finite and positive are refused; other parts' factors are ignored.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(part->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, bad, 0, 0), ERR_BAD_PARAMETER) << bad;
    }
    // ERR_OK means here that the call was none of this part's business: the spot checked next is
    // still where the record put it.
    EXPECT_EQ(part->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 3.0, 1, 1), ERR_OK);
    EXPECT_EQ(spotAt(1), std::make_pair(50, 100));
    ASSERT_EQ(part->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, 2.0, 10, 20), ERR_OK);
    // A point is multiplied and then shifted: 50 * 2 + 10 = 110 and 100 * 2 + 20 = 220.
    EXPECT_EQ(spotAt(1), std::make_pair(110, 220));
    bool active = false;
    int x, y, w, h;
    part->GetVBox(1, active)->GetPos(x, y, w, h);
    // The box corner maps like a point, 10 * 2 + 10 = 30 and 20 * 2 + 20 = 60. Width and height
    // are only multiplied, 30 to 60 and 40 to 80, since an offset does not change a size.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({30, 60, 60, 80}));
    unsigned int status = 0;
    // Writing applies the inverse, (110 - 10) / 2 = 50, so the mapping must not leak into the
    // record.
    EXPECT_EQ(extract(status), oracle("[(1, 1, (50, 100), '', (0, 0, 0)), (2, 1, (100, 100, 200, 150, 0, 1), '', (0, 0, 0)),"
                                      " (3, 1, (10, 20, 30, 40), '', (0, 0, 0))]"));
    // Moved outside the valid area (x below the offset), the spot is left out; an arrow with one
    // end outside is written with that end clamped to the border (x at W - ox = 630).
    ASSERT_EQ(spot(1).SetPos(5, kKeep), ERR_OK);
    ASSERT_EQ(part->GetVArrow(1, active)->SetPos(kKeep, kKeep, 639, kKeep, kKeep, kKeep), ERR_OK);
    // The clamped end goes back through the inverse mapping: (630 - 10) / 2 = 310. The markers in
    // the image keep their positions; only the record is limited.
    EXPECT_EQ(extract(status), oracle("[(2, 1, (100, 100, 310, 150, 0, 1), '', (0, 0, 0)),"
                                      " (3, 1, (10, 20, 30, 40), '', (0, 0, 0))]"));
    // With every active marker outside, the record is its header alone.
    part->GetVArrow(1, active)->SetActive(false);
    part->GetVBox(1, active)->SetActive(false);
    // The spot is still active, merely outside, so the answer is ERR_OK with an empty list. With
    // no active marker at all it would be ERR_NOT_FOUND. Bytes 2 and 4 hold the header size 8 and
    // the entry head size 16.
    EXPECT_EQ(extract(status), Bytes({1, 0, 8, 0, 16, 0, 0, 0}));
    EXPECT_EQ(status, ERR_OK);
}

TEST_F(Markers, SettersTakeValuesInsideTheFrameAndReportChanges) {
    bool active = false;
    CVArrow& arrow = *part->GetVArrow(1, active);
    CVBox& box = *part->GetVBox(1, active);
    struct Case {
        const char* name;
        unsigned int status;
        unsigned int actual;
    };
    // The setters run while this table is built, from top to bottom, and the loop below only
    // compares results. The order matters: "same x" needs the line before it. For the box, 426 +
    // 213 = 639 still fits the frame and 427 + 213 = 640 does not. SetPos(640, 3) refuses x but
    // stores y, and its status is that of y.
    const Case cases[] = {
        {"spot x on the right edge", ERR_OK, spot(1).SetPos(639, kKeep)},
        {"spot same x", ERR_NO_CHANGE, spot(1).SetPos(639, kKeep)},
        {"spot y below the frame", ERR_OUT_OF_RANGE, spot(1).SetPos(kKeep, 480)},
        {"spot: the last value decides", ERR_OK, spot(1).SetPos(640, 3)},
        {"spot nothing given", ERR_NO_CHANGE, spot(1).SetPos(kKeep, kKeep)},
        {"arrow heads", ERR_OK, arrow.SetPos(kKeep, kKeep, kKeep, kKeep, 0, 5)},
        {"arrow x2 outside", ERR_OUT_OF_RANGE, arrow.SetPos(kKeep, kKeep, 700, kKeep, kKeep, kKeep)},
        {"box width 0", ERR_OUT_OF_RANGE, box.SetPos(kKeep, kKeep, 0, kKeep)},
        {"box x keeps the width inside", ERR_OUT_OF_RANGE, box.SetPos(427, kKeep, kKeep, kKeep)},
        {"box x", ERR_OK, box.SetPos(426, kKeep, kKeep, kKeep)},
        {"box height", ERR_OK, box.SetPos(kKeep, kKeep, kKeep, 10)},
        {"colour", ERR_OK, spot(1).SetColor(1, kKeep, 255)},
        {"colour unchanged", ERR_NO_CHANGE, spot(1).SetColor(1, kKeep, kKeep)},
        {"colour above 255", ERR_OUT_OF_RANGE, spot(1).SetColor(kKeep, 256, kKeep)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.status) << c.name;
    }
    // The final positions show that refused values left nothing behind: x is still 639 after the
    // refused 640, and the box kept its width of 213 after the refused 0.
    EXPECT_EQ(spotAt(1), std::make_pair(639, 3));
    int x, y, w, h;
    box.GetPos(x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({426, 160, 213, 10}));
}

TEST_F(Markers, MalformedRecordsAreReadOnlyInsideTheBlock) {
    const Bytes good = oracle("[(1, 1, (50, 100), 'label', (1, 2, 3)), (3, 1, (1, 2, 3, 4), 'b', (4, 5, 6))]");
    // Overwrites one 16-bit field, low byte first, because the record it copies is little-endian.
    const auto with = [&good](std::size_t offset, std::uint16_t value) {
        Bytes b = good;
        b[offset] = static_cast<unsigned char>(value);
        b[offset + 1] = static_cast<unsigned char>(value >> 8);
        return b;
    };
    // Keeps the first size bytes; size must not exceed the length of the good record.
    const auto cut = [&good](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    // The start of the first entry. Offsets added to it reach the fields of the entry head: +0
    // entry size, +2 revision, +4 data size, +6 label size, +8 extension offset, +10 kind. The
    // name hides the fixture's spot() in this test.
    const std::size_t spot = 8;  // the spot entry: 16 + 4 + 24 + 8 bytes
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned int revision;
        unsigned int status;
        bool spotActive;
    };
    // Only an unfit revision or a block shorter than the header refuses the record as a whole; 256
    // is the lowest revision accepted and 512 the first one above the range. Later damage costs
    // only what can't be read: with 2 of the 4 position bytes the spot is not taken, while a cut
    // label or colour leaves it active.
    const Case cases[] = {
        {"empty", {}, 256, ERR_BAD_DATA, false},
        {"revision 255", good, 255, ERR_BAD_DATA, false},
        {"revision 512", good, 512, ERR_BAD_DATA, false},
        {"shorter than the head", cut(6), 256, ERR_BAD_DATA, false},
        {"head only", cut(8), 256, ERR_OK, false},
        {"entry head cut", cut(8 + 13), 256, ERR_OK, false},
        {"position cut", cut(8 + 18), 256, ERR_OK, false},
        {"label cut", cut(8 + 30), 256, ERR_OK, true},
        {"colour cut", cut(8 + 46), 256, ERR_OK, true},
        {"entry size past the end", with(spot, 0xFFF0), 256, ERR_OK, true},
        {"entry size 1", with(spot, 1), 256, ERR_OK, true},
        {"label size past the end", with(spot + 6, 0xFFF8), 256, ERR_OK, true},
        {"extension offset past the end", with(spot + 8, 0xFFF0), 256, ERR_OK, true},
        {"data size past the end", with(spot + 4, 0xFFF0), 256, ERR_OK, true},  // no label
        {"data size 0", with(spot + 4, 0), 256, ERR_OK, true},
        {"head size 0", with(2, 0), 256, ERR_OK, false},
        {"head size 200", with(2, 200), 256, ERR_OK, true},
        {"entry head size 0", with(4, 0), 256, ERR_OK, true},
        {"entry revision 0x200", with(spot + 2, 0x200), 256, ERR_OK, false},
        {"kind 0", with(spot + 10, 0), 256, ERR_OK, false},
        {"kind 4", with(spot + 10, 4), 256, ERR_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the good record and thus from an active spot. This makes a
        // refused record, which leaves the spot active, distinguishable from an accepted one that
        // holds no usable spot.
        ASSERT_EQ(insert(good), ERR_OK);
        EXPECT_EQ(insert(c.bytes, c.revision), c.status);
        bool active = false;
        part->GetVSpot(1, active);
        // spotActive counts only for accepted records. After a refusal the markers of the good
        // record must still be there, whatever the table says.
        EXPECT_EQ(active, c.status == ERR_OK ? c.spotActive : true);
        unsigned int status = 0;
        extract(status);  // writing back what was read stays inside the record
    }
    // An extension list that runs in a circle ends at the block end.
    Bytes loop = good;
    // The colour record starts at 8 + 16 + 4 + 24 = 52 and its size field at 54. With size 4 the
    // reader moves on by only 4 bytes at a time, so the test also shows that the walk comes to an
    // end.
    loop[spot + 16 + 4 + 24 + 2] = 4;  // extSize 4: each next record starts inside the one before
    EXPECT_EQ(insert(loop), ERR_OK);
}

// --- Nodes of a published image -------------------------------------------------------------

class TreeMarkers : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the image is initialised, because the markers are made from the counts at
        // that time.
        setCounts(1, 1, 1);
        ASSERT_EQ(published.init(), ERR_OK);
    }

    CVisualMarkerData& markers() {
        return *published.container->GetMarkerData(Image::SYSIMG_TYPE_MAIN, Image::SYSIMG_IR_MARKERS);
    }
    static std::string at(const std::string& field) { return sitest::kPublishedImage + "irMarkers." + field; }
    unsigned int write(const std::string& field, const CResourceValue& value) { return published.write(at(field), value); }
    CResourceValue read(const std::string& field, unsigned int& status) { return published.read(at(field), status); }

    sitest::PublishedImage published;
};

TEST_F(TreeMarkers, EveryMarkerFieldIsANodeThatReadsAndWritesTheMarker) {
    const char* fields[] = {"spot.1.x",       "spot.1.y",     "spot.1.active", "spot.1.label",  "spot.1.colorR",
                            "spot.1.colorG",  "spot.1.colorB", "arrow.1.x1",   "arrow.1.y1",    "arrow.1.x2",
                            "arrow.1.y2",     "arrow.1.end1", "arrow.1.end2",  "arrow.1.label", "box.1.x",
                            "box.1.y",        "box.1.width",  "box.1.height",  "box.1.colorB"};
    for (const char* field : fields) {
        unsigned int status = 0;
        read(field, status);
        EXPECT_EQ(status, ERR_OK) << field;
    }
    // The standalone frame rectangle is a single pixel: every coordinate but 0 is out of range.
    const CVrexRect& frame = markers().GetRect();
    struct Case {
        const char* path;
        CResourceValue value;
        unsigned int status;
    };
    // The values are written one after another to the same image, so the last accepted one stays:
    // the three refused writes after colorG = 200 must leave 200 in place, which is read back
    // below.
    const Case cases[] = {
        {"spot.1.active", CResourceValue(true), ERR_OK},
        {"spot.1.label", CResourceValue(L"hot spot"), ERR_OK},
        {"spot.1.colorG", CResourceValue(200), ERR_OK},
        {"spot.1.colorG", CResourceValue(256), ERR_OUT_OF_RANGE},
        {"spot.1.colorG", CResourceValue(-1), ERR_OUT_OF_RANGE},
        {"spot.1.colorG", CResourceValue(100000), ERR_OUT_OF_RANGE},  // not the setters' keep value
        {"spot.1.x", CResourceValue(frame.right + 1), ERR_OUT_OF_RANGE},
        {"arrow.1.end2", CResourceValue(true), ERR_OK},
        {"box.1.width", CResourceValue(0), ERR_OUT_OF_RANGE},
    };
    const std::uint32_t changes = markers().GetChangeCounter();
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.path, c.value), c.status) << c.path;
    }
    // Four of the writes succeed: active, label, colorG = 200 and end2. A refused write must not
    // count as a change.
    EXPECT_EQ(markers().GetChangeCounter(), changes + 4);
    EXPECT_EQ(write("spot.1.label", CResourceValue(L"hot spot")), ERR_OK);  // the label always stores
    EXPECT_EQ(markers().GetChangeCounter(), changes + 5);
    bool active = false;
    const CVSpot* spot = markers().GetVSpot(1, active);
    EXPECT_TRUE(active);
    EXPECT_STREQ(spot->GetLabel(), L"hot spot");
    std::uint8_t r, g, b;
    spot->GetColor(r, g, b);
    EXPECT_EQ(g, 200);
    unsigned int status = 0;
    EXPECT_TRUE(read("arrow.1.end2", status).GetBool());
    EXPECT_EQ(read("spot.1.colorG", status).GetInt(), 200);
    EXPECT_STREQ(read("spot.1.label", status).GetUnicode(), L"hot spot");

    // A record read from a file shows in the nodes.
    const Bytes record = oracle("[(1, 1, (0, 0), 'from file', (7, 8, 9))]");
    CResourceValue value = sitest::transparentValue(record, 256);
    ASSERT_EQ(markers().InsertDataBlock(value, kMarkerNoLock), ERR_OK);
    // The nodes hold no copy of their own: the record went into the part and not through the tree,
    // and the next read already shows its label and colour.
    EXPECT_STREQ(read("spot.1.label", status).GetUnicode(), L"from file");
    EXPECT_EQ(read("spot.1.colorB", status).GetInt(), 9);
    EXPECT_FALSE(read("box.1.active", status).GetBool());
}

// A value written a second time: a marker setter that finds its value already there changes
// nothing and tells nobody; the label is stored and told every time.
TEST_F(TreeMarkers, ASecondWriteOfTheSameValueTellsOnlyWhenTheFieldAlwaysStores) {
    struct Case {
        const char* path;
        CResourceValue value;
        std::uint32_t changes;  // of the second write
        std::size_t told;       // of the second write
    };
    const Case cases[] = {
        {"spot.1.label", CResourceValue(L"hot spot"), 1, 1},
        {"spot.1.colorG", CResourceValue(200), 0, 0},
        {"spot.1.active", CResourceValue(true), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        servertree_test::Subscribed subscriber(published.open(at(c.path)), L"tmrepeat");
        ASSERT_EQ(write(c.path, c.value), ERR_OK);
        // Told() reports what arrived since the previous call, so this check also clears the
        // count. With a running total, the colour would give 1 and not the 0 expected after its
        // second write.
        EXPECT_EQ(subscriber.Told(), 1u);
        const std::uint32_t before = markers().GetChangeCounter();
        ASSERT_EQ(write(c.path, c.value), ERR_OK);
        EXPECT_EQ(markers().GetChangeCounter(), before + c.changes);
        EXPECT_EQ(subscriber.Told(), c.told);
    }
}

// The binding names spot 9 while the fixture configures one spot. The node itself exists, since
// AddNode succeeded, and it looks up its marker when it is asked, so both reading and writing
// answer ERR_NOT_FOUND.
TEST_F(TreeMarkers, ANodeWhoseMarkerIsGoneAnswersNotFound) {
    CResource* group = published.open(at("spot"));
    ASSERT_NE(group, nullptr);
    SysimgPartBinding part;
    part.container = published.container.get();
    part.type = Image::SYSIMG_TYPE_MAIN;
    part.part = Image::SYSIMG_IR_MARKERS;
    part.lock = true;
    auto* orphan = new CResVMarkerActive(CResourcePath("orphan"), CResVMarkerBase::Binding{part, VMARKER_SPOT, 9});
    // AddNode takes the server side's resource type, whereas open() hands out the general one.
    ASSERT_EQ(CSystemImagePart::AddNode(dynamic_cast<VREX::CServerResource*>(group), orphan), ERR_OK);
    group->Close();
    unsigned int status = 0;
    read("spot.orphan", status);
    EXPECT_EQ(status, ERR_NOT_FOUND);
    EXPECT_EQ(write("spot.orphan", CResourceValue(true)), ERR_NOT_FOUND);
}

}  // namespace
