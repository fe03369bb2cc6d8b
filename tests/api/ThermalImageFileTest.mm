// Public image files: the empty file object, opening (missing, empty and already open paths),
// saving back, radiometric JPEG saves that reopen with their temperatures, and saves with an
// overlay picture or a view snapshot whose pixels djpeg finds as the visible picture, and the
// refused overlays and display settings.

#import "api/VREXDisplaySettings.h"
#import "api/VREXThermalImage.h"
#import "api/VREXThermalImageFile.h"
#import "api/platform/UIImage.h"
#import "api/platform/UIView.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/ThermalImageFixture.h"
#import "tests/api/support/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/Enumerations.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImageFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::testing {
namespace {

using ThermalImageFileTest = ApiTest;

NSString* imageFilePath(std::string const& path) { return [NSString stringWithUTF8String:path.c_str()]; }

// djpeg's decode of the visible picture: width, height and RGB bytes (empty when it fails).
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

DecodedPicture decodeWithDjpeg(std::string const& path, ScratchDirectory const& scratch) {
    std::string const out = scratch / "visible.ppm";
    std::string const command = "djpeg -ppm -outfile '" + out + "' '" + path + "'";
    DecodedPicture picture;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return picture;
    }
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(picture.rgb.size(), static_cast<std::size_t>(picture.width) * picture.height * 3);
    return picture;
}

// An overlay picture whose left half is (200, 40, 10) and right half (20, 90, 230), in R, G, B.
UIImage* twoColourOverlay(int width, int height) {
    NSMutableData* bytes = [NSMutableData dataWithLength:static_cast<NSUInteger>(width) * height * 4];
    auto* pixels = static_cast<unsigned char*>([bytes mutableBytes]);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
            bool const left = x < width / 2;
            pixel[0] = left ? 200 : 20;
            pixel[1] = left ? 40 : 90;
            pixel[2] = left ? 10 : 230;
        }
    }
    return [[[UIImage alloc] initWithRGBXData:bytes width:width height:height bytesPerRow:width * 4] autorelease];
}

void expectTwoColourPicture(DecodedPicture const& picture, int width, int height) {
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    auto const at = [&](int x, int y) { return &picture.rgb[(static_cast<std::size_t>(y) * width + x) * 3]; };
    unsigned char const* left = at(width / 4, height / 2);
    unsigned char const* right = at(3 * width / 4, height / 2);
    EXPECT_NEAR(left[0], 200, 12);
    EXPECT_NEAR(left[1], 40, 12);
    EXPECT_NEAR(left[2], 10, 12);
    EXPECT_NEAR(right[0], 20, 12);
    EXPECT_NEAR(right[1], 90, 12);
    EXPECT_NEAR(right[2], 230, 12);
}

TEST_F(ThermalImageFileTest, AnEmptyFileObjectHasNoPathAndCannotBeSaved) {
    VREXThermalImageFile* file = [[[VREXThermalImageFile alloc] init] autorelease];
    ASSERT_NE(file, nil);
    EXPECT_EQ(utf8Text([file getAbsolutePath]), "");
    EXPECT_EQ(utf8Text([file getFileName]), "");
    NSError* error = nil;
    EXPECT_FALSE([file save:&error]);
    ASSERT_NE(error, nil);
    EXPECT_NE(utf8Text([error localizedDescription]).find("Image  was not opened from a file path"), std::string::npos)
        << utf8Text([error localizedDescription]);
    EXPECT_EQ([file open:@"/nonexistent/image.jpg"], -1);
    auto& log = quarn::filterChain::test::LogCapture::instance();
    log.take();
    EXPECT_EQ([file open:@""], -1);
    EXPECT_EQ([file open:nil], -1);
    using Line = quarn::filterChain::test::LogLine;
    EXPECT_EQ(log.take(), (std::vector<Line>{{"error", "VREXThermalImageFile open: The fileName is empty"},
                                             {"error", "VREXThermalImageFile open: The fileName is null"}}));
    EXPECT_FALSE([file isThermalImage:@"/nonexistent/image.jpg"]);
    EXPECT_EQ(utf8Text([file getAbsolutePath]), "");
}

TEST_F(ThermalImageFileTest, ASavedRadiometricJpegReopensWithItsTemperatures) {
    ScratchDirectory scratch;
    std::string const path = scratch / "saved.jpg";
    AttachedThermalImage attached;
    NSError* error = nil;
    ASSERT_TRUE([attached.wrapper saveAs:imageFilePath(path) error:&error]) << utf8Text([error localizedDescription]);

    VREXThermalImageFile* file = [[[VREXThermalImageFile alloc] init] autorelease];
    EXPECT_TRUE([file isThermalImage:imageFilePath(path)]);
    ASSERT_EQ([file open:imageFilePath(path)], 0);
    EXPECT_EQ(utf8Text([file getAbsolutePath]), path);
    EXPECT_EQ(utf8Text([file getFileName]), "saved.jpg");
    ASSERT_EQ([file getWidth], AttachedThermalImage::width);
    // One raw count is the rounding the file keeps.
    double const count = std::fabs(attached.core.getValueFromSignal(24001).value - attached.core.getValueFromSignal(24000).value);
    for (CGPoint const point : {CGPoint{0, 0}, CGPoint{32, 24}, CGPoint{63, 47}}) {
        EXPECT_NEAR([[file getValueAt:point error:nullptr] value],
                    [[attached.wrapper getValueAt:point error:nullptr] value], count);
    }
    ASSERT_NE([file getImage], nil);

    // The file's colorizer keeps the scale at the span each render used.
    VREXScale* scale = [file getScale];
    [scale setAutoAdjustEnabled:![scale isAutoAdjustEnabled]];
    auto const& range = [file ownedColorizer]->lastRange;
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ([[scale getRangeMin] value], [file thermalImageFile]->getValueFromSignal(range->low).value);
    EXPECT_EQ([[scale getRangeMax] value], [file thermalImageFile]->getValueFromSignal(range->high).value);

    // Opening the open path again reads nothing but rebuilds the collection.
    ASSERT_NE(([[file Measurements] addSpot:CGPoint{3, 3} error:nullptr]), nil);
    VREXMeasurementCollection* before = [file Measurements];
    EXPECT_EQ([file open:imageFilePath(path)], 0);
    EXPECT_NE([file Measurements], before);
    EXPECT_EQ([[[file Measurements] getAllSpots] count], 1u);
    EXPECT_TRUE([file save:&error]) << utf8Text([error localizedDescription]);
    EXPECT_EQ([file open:@"/nonexistent/other.jpg"], -1);
    EXPECT_EQ(utf8Text([file getAbsolutePath]), path);
}

// Two radiometric JPEGs of the ramp image, and a file object with the first one open.
class ThermalImageFileReopenTest : public ThermalImageFileTest {
protected:
    void SetUp() override {
        ThermalImageFileTest::SetUp();
        AttachedThermalImage attached;
        NSError* error = nil;
        for (std::string const& path : {first, second}) {
            ASSERT_TRUE([attached.wrapper saveAs:imageFilePath(path) error:&error])
                << utf8Text([error localizedDescription]);
        }
        file = [[VREXThermalImageFile alloc] init];
        ASSERT_EQ([file open:imageFilePath(first)], 0);
    }
    void TearDown() override {
        [file release];
        ThermalImageFileTest::TearDown();
    }

    ScratchDirectory scratch;
    std::string const first = scratch / "first.jpg";
    std::string const second = scratch / "second.jpg";
    VREXThermalImageFile* file = nil;
};

// Opening another file makes the core free its collection and build a new one: what was handed
// out before must reach neither.
TEST_F(ThermalImageFileReopenTest, ACollectionAndItsShapesFromBeforeAnOpenAnswerAsEmpty) {
    NSError* error = nil;
    // The file lets go of its collection object when it opens: the test keeps it.
    VREXMeasurementCollection* before = [[[file Measurements] retain] autorelease];
    VREXMeasurementSpot* spot = [before addSpot:CGPoint{3, 3} error:nullptr];
    ASSERT_NE(spot, nil);
    ASSERT_EQ([file open:imageFilePath(second)], 0);

    EXPECT_FALSE([spot isListed]);
    EXPECT_EQ([spot getPosition].x, 0.0);
    EXPECT_FALSE(([spot setPosition:CGPoint{4, 4} error:&error]));
    EXPECT_EQ(utf8Text([error localizedDescription]), "Measurement not found");
    EXPECT_EQ([[before getAllSpots] count], 0u);
    EXPECT_EQ(([before addSpot:CGPoint{5, 5} error:&error]), nil);
    EXPECT_EQ(utf8Text([error localizedDescription]), "No image attached");
    // A spot of the new collection, under the old one's id, is not the old wrapper's to remove.
    VREXMeasurementCollection* after = [file Measurements];
    ASSERT_NE(([after addSpot:CGPoint{3, 3} error:nullptr]), nil);
    error = nil;
    EXPECT_FALSE([after remove:spot error:&error]);
    EXPECT_EQ(error, nil);
    EXPECT_EQ([[after getAllSpots] count], 1u);
}

// The scale, fusion settings, object parameters and palette manager point into objects the core
// frees when another file opens: afterwards they answer as for a missing image.
TEST_F(ThermalImageFileReopenTest, ViewsFromBeforeAnOpenAnswerAsWithoutAnImage) {
    VREXScale* scale = [file getScale];
    VREXFusion* fusion = [file getFusion];
    VREXImageParameters* parameters = [file getImageParameters];
    // The file lets go of its palette manager when it opens: the test keeps it.
    VREXPaletteManager* palettes = [[[file PaletteManager] retain] autorelease];
    ASSERT_NE(scale, nil);
    ASSERT_NE(fusion, nil);
    ASSERT_NE(parameters, nil);
    ASSERT_NE([palettes fromImage], nil);
    [fusion setVantix:40.0];
    [parameters setEmissivity:0.5f];
    ASSERT_EQ([fusion getVantix], 40.0);
    ASSERT_EQ([parameters emissivity], 0.5f);
    ASSERT_EQ([file open:imageFilePath(second)], 0);

    filterChain::test::LogCapture::instance().take();
    [scale setRangeWithMin:[[[VREXThermalValue alloc] initWithValue:290 andUnit:2] autorelease]
                    andMax:[[[VREXThermalValue alloc] initWithValue:330 andUnit:2] autorelease]];
    EXPECT_EQ([scale getRangeMax], nil);
    EXPECT_FALSE([scale isAutoAdjustEnabled]);
    [scale setAutoAdjustEnabled:YES];
    EXPECT_EQ([scale getImage], nil);
    EXPECT_EQ([scale getFixedFullRangeScaleImage], nil);
    EXPECT_EQ([fusion fusion], nullptr);
    [fusion setVantix:60.0];
    EXPECT_EQ([fusion getVantix], 0.0);
    EXPECT_EQ([parameters objp], nullptr);
    [parameters setEmissivity:0.7f];
    EXPECT_EQ([parameters emissivity], 0.0f);
    // A refused temperature read answers no value, not a reading of 0 K.
    EXPECT_EQ([parameters reflectedTemperature], nil);
    EXPECT_EQ([parameters atmosphericTemperature], nil);
    EXPECT_EQ([parameters externalOpticsTemperature], nil);
    EXPECT_EQ([palettes thermalImage], nullptr);
    EXPECT_EQ([palettes fromImage], nil);
    EXPECT_EQ([palettes open:[NSURL fileURLWithPath:@"/nonexistent.pal"]], nil);
    EXPECT_NE([palettes iron], nil);
    auto const lines = filterChain::test::LogCapture::instance().take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        filterChain::test::LogLine{"error", "VREXFusion setVantix: No image attached"}),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        filterChain::test::LogLine{"error", "VREXImageParameters emissivity: No image attached"}),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        filterChain::test::LogLine{"error",
                                                   "VREXImageParameters externalOpticsTemperature: No image attached"}),
              lines.end());

    // The second file's own views are untouched by what the stale ones were asked.
    EXPECT_NE([[file getFusion] getVantix], 60.0);
    EXPECT_NE([[file getImageParameters] emissivity], 0.7f);
}

TEST_F(ThermalImageFileTest, AnOverlayPictureBecomesTheVisiblePictureInItsColours) {
    ScratchDirectory scratch;
    AttachedThermalImage attached;
    constexpr int width = 40;
    constexpr int height = 30;
    std::string const path = scratch / "overlay.jpg";
    NSError* error = nil;
    ASSERT_TRUE([attached.wrapper saveAs:imageFilePath(path) imageWithOverlay:twoColourOverlay(width, height) error:&error])
        << utf8Text([error localizedDescription]);
    expectTwoColourPicture(decodeWithDjpeg(path, scratch), width, height);

    UIView* view = [[[UIView alloc] initWithFrame:CGRect{{5, 5}, {width, height}}] autorelease];
    [[view layer] setContents:twoColourOverlay(width / 2, height / 2)];
    std::string const viewPath = scratch / "view.jpg";
    ASSERT_TRUE([attached.wrapper saveAs:imageFilePath(viewPath) imageViewWithOverlay:view error:&error]);
    expectTwoColourPicture(decodeWithDjpeg(viewPath, scratch), width, height);

    EXPECT_FALSE([attached.wrapper saveAs:imageFilePath(scratch / "none.jpg") imageWithOverlay:nil error:&error]);
    EXPECT_NE(error, nil);
}

// A core file that counts its releases.
class CountedImageFile final : public image::ThermalImageFile {
public:
    explicit CountedImageFile(int& released) : released_(released) {}
    ~CountedImageFile() override { ++released_; }

private:
    int& released_;
};

// The file object takes ownership of the file and the colorizer it is given and releases the
// ones it held; the given file is the attached image, rendered by the colorizer given after it.
// Without a file, opening and saving are refused.
TEST_F(ThermalImageFileTest, GivenFilesAndColorizersAreOwnedAndAttached) {
    ScratchDirectory scratch;
    std::string const path = scratch / "given.jpg";
    {
        AttachedThermalImage attached;
        ASSERT_TRUE([attached.wrapper saveAs:imageFilePath(path) error:nullptr]);
    }
    int released = 0;
    VREXThermalImageFile* file = [[VREXThermalImageFile alloc] init];
    ASSERT_NE(file, nil);
    auto* first = new CountedImageFile(released);
    first->open(path);
    [file setThermalImageFile:first];
    EXPECT_EQ([file thermalImageFile], first);
    EXPECT_EQ([file thermalImage], first);
    EXPECT_EQ([file ownedColorizer], nullptr);
    EXPECT_EQ([file colorizer], nullptr);
    EXPECT_EQ([file getWidth], AttachedThermalImage::width);
    EXPECT_EQ([file getImage], nil);

    auto* colorizer = new image::DynamicColorizer(
        image::makeDynamicSourcePolicy<image::ThermalImageSourcePolicy>(*first), filterChain::DeviceType::cpu);
    [file setOwnedColorizer:colorizer];
    EXPECT_EQ([file ownedColorizer], colorizer);
    EXPECT_EQ([file colorizer], colorizer);
    UIImage* rendered = [file getImage];
    ASSERT_NE(rendered, nil);
    EXPECT_EQ([rendered width], AttachedThermalImage::width);

    auto* second = new CountedImageFile(released);
    [file setThermalImageFile:second];
    EXPECT_EQ(released, 1);
    EXPECT_EQ([file thermalImageFile], second);
    EXPECT_EQ([file ownedColorizer], nullptr);
    [file setThermalImageFile:nullptr];
    EXPECT_EQ(released, 2);
    EXPECT_EQ([file thermalImage], nullptr);
    EXPECT_EQ([file open:imageFilePath(path)], -1);
    NSError* error = nil;
    EXPECT_FALSE([file save:&error]);
    EXPECT_EQ(utf8Text([error localizedDescription]), "No image attached");
    EXPECT_EQ(utf8Text([file getAbsolutePath]), "");

    [file setThermalImageFile:new CountedImageFile(released)];
    [file release];
    EXPECT_EQ(released, 3);
}

// Refused arguments answer NO with their reason and touch neither the file nor the image: a
// missing overlay, one without pixels, one too large for a picture buffer (whose failed
// creation would otherwise have its pixels written through a null pointer), and missing
// display settings.
TEST_F(ThermalImageFileTest, RefusedOverlaysAndDisplaySettingsAnswerNoWithTheirReason) {
    ScratchDirectory scratch;
    AttachedThermalImage attached;
    VREXThermalImage* image = attached.wrapper;
    std::string const path = scratch / "refused.jpg";
    auto const overlayOfSize = [](NSInteger width, NSInteger height) {
        return [[[UIImage alloc] initWithRGBXData:[NSData data] width:width height:height bytesPerRow:width * 4]
            autorelease];
    };
    auto const savingOverlay = [&](UIImage* overlay) {
        return [&, overlay](NSError** error) {
            return [image saveAs:imageFilePath(path) imageWithOverlay:overlay error:error];
        };
    };
    struct Case {
        const char* name;
        std::function<BOOL(NSError**)> call;
        const char* reason;
    };
    Case const cases[] = {
        {"no overlay", savingOverlay(nil), "No overlay image given"},
        {"no width", savingOverlay(overlayOfSize(0, 10)), "Overlay image is empty"},
        {"negative height", savingOverlay(overlayOfSize(10, -3)), "Overlay image is empty"},
        {"too large for a buffer", savingOverlay(overlayOfSize(40000, 40000)), "Unable to create the overlay picture"},
        {"no display settings", [&](NSError** error) { return [image setDisplaySettings:nil error:error]; },
         "No display settings given"},
    };
    std::int32_t const zoomPanY = [[image getDisplaySettings] zoomPanY];
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NSError* error = nil;
        EXPECT_FALSE(c.call(&error));
        ASSERT_NE(error, nil);
        EXPECT_EQ(utf8Text([error localizedDescription]), c.reason);
        EXPECT_FALSE(std::ifstream(path).good());
    }
    EXPECT_EQ([[image getDisplaySettings] zoomPanY], zoomPanY);
}

}  // namespace
}  // namespace quarn::testing
