/*
 * Exercises the infrared and visual pixel parts of a system image with records made of a 32-byte
 * geometry header followed by pixels. Most tests run inside a standalone container: a record goes
 * in through InsertDataBlock, lands in a frame-buffer node, and is read back through
 * ExtractDataBlock or straight from the node and compared byte by byte. Push and Pop save and
 * restore the held record, and the visual part may rescale or decode it on the way back. Tests
 * that need a chosen target rectangle or separate nodes wire a part by hand, without an image.
 */
#include "legacy/systemimage/CPixelData.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisualPixelData.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using sitest::bytesOf;
using Bytes = std::vector<unsigned char>;
using Image = CSystemImage;
using VREX::CResourceValue;

// Revision 100 is accepted by both pixel parts, so only tests of the revision check need to pass
// another.
CResourceValue pixelValueOf(const Bytes& bytes, unsigned int revision = 100) {
    return sitest::transparentValue(bytes, revision);
}

// A pixel record of host byte order: the header, then pixels from a seeded pattern.
Bytes pixelRecord(std::uint16_t width, std::uint16_t height, std::uint16_t pixelSize, unsigned int seed = 1) {
    // Fields not set here, such as stripeFields, stay 0. The valid rows run from 1 to height - 2,
    // so 6 rows give 1 to 4; a height of 1 wraps lastValidY to 65535.
    GEOMETRIC_INFO_T header{};
    header.pixelSize = pixelSize;
    header.imageWidth = width;
    header.imageHeight = height;
    header.lastValidX = static_cast<std::uint16_t>(width - 1);
    header.firstValidY = 1;
    header.lastValidY = static_cast<std::uint16_t>(height - 2);
    // The pattern fills the whole record and the header is then laid over its first 32 bytes. The
    // braces make the product a std::size_t: 640 x 480 x 2 gives 614,400 pixel bytes and a record
    // of 614,432.
    Bytes bytes = sitest::patternBytes(sizeof header + std::size_t{width} * height * pixelSize, seed);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Reads the node past the part's own checks, so a test can see what is stored even where
// ExtractDataBlock would refuse it. The status check is an EXPECT because a fatal ASSERT cannot be
// used in a function that returns a value.
Bytes heldBy(VREX::CServerResource& node) {
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(node.Get(value, nullptr), ERR_OK);
    return bytesOf(value);
}

// The content of an infrared node when there is no image: six bytes with the terminator, too few
// to hold a geometry header.
const Bytes kPlaceholder = {'e', 'm', 'p', 't', 'y', 0};

// A pixel part of its own over frame-buffer nodes of the test, without an image: the
// rectangle gives the target size, the alternative node is a separate one.
template <typename Part>
struct PixelLonePart {
    // The rectangle goes into both target fields, so the helper need not know which one Part
    // reads. With separateVisualNode, nodes2[0] is a node that a test can fill independently of
    // the first one. Init gets neither image nor container, which limits what the part can do: the
    // visual part then refuses inserts.
    explicit PixelLonePart(const VREX::CVrexRect& rect, bool separateVisualNode = false) {
        alternative.Open();
        visual.Open();
        frameBuffer.present = 1;
        frameBuffer.rect = rect;
        frameBuffer.rect3 = rect;
        frameBuffer.nodes[0] = &first;
        frameBuffer.nodes2[0] = separateVisualNode ? &visual : &alternative;
        part.Init(Image::SYSIMG_IR_PIXELS, nullptr, 0, frameBuffer, nullptr, nullptr, Image::SYSIMG_TYPE_MAIN);
    }
    // The part lets go of its nodes before they are closed.
    ~PixelLonePart() {
        part.Unload();
        alternative.Close();
        visual.Close();
    }

    // The order of these members matters. They are destroyed in reverse, so the part goes before
    // the nodes whose addresses it was given.
    CFrameBufferNode first;
    CFrameBufferNode alternative;
    CFrameBufferNode visual;
    Image::SYSIMG_FRAMEBUF_T frameBuffer;
    Part part;
};

// Gives each test a new standalone container and borrows its two pixel parts. The image owns them,
// so the pointers hold only while those parts are in its table; the test that replaces the visual
// part works through its own reference afterwards.
class PixelParts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        ir = image().GetPixelData();
        visual = image().GetVisualPixelData();
        ASSERT_TRUE(ir != nullptr && visual != nullptr);
    }

    Image& image() { return container.GetCurrentSysimg(); }

    unsigned int insert(CSystemImagePart& part, const Bytes& bytes, unsigned int revision = 100) {
        CResourceValue value = pixelValueOf(bytes, revision);
        return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    // A refused extract yields an empty vector, so comparing the result with a record makes sense
    // only with the default ERR_OK.
    Bytes extract(CSystemImagePart& part, unsigned int expectedStatus = ERR_OK) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), expectedStatus);
        return expectedStatus == ERR_OK ? bytesOf(value) : Bytes();
    }

    CSystemImageContainer container{nullptr};
    CPixelData* ir = nullptr;
    CVisualPixelData* visual = nullptr;
};

// With only the placeholder in the node there is no header to point at, so the geometry is null
// and an extract answers ERR_BAD_DATA instead of handing the placeholder out as a record.
TEST_F(PixelParts, TheFrameBuffersStartWithTheirPlaceholderAndGiveNoGeometry) {
    EXPECT_EQ(ir->GetGeometricInfo(), nullptr);
    EXPECT_EQ(visual->GetGeometricInfo(), nullptr);
    EXPECT_TRUE(extract(*ir, ERR_BAD_DATA).empty());
    EXPECT_TRUE(extract(*visual, ERR_BAD_DATA).empty());
    EXPECT_EQ(ir->Update(nullptr, false), ERR_UNSUPPORTED);
}

TEST_F(PixelParts, MalformedInfraredRecordsAreRefusedAndTheHeldRecordStays) {
    // A good record goes in first, so that the extract after each refusal can show that it is
    // still the one held.
    const Bytes held = pixelRecord(4, 3, 2, 9);
    ASSERT_EQ(insert(*ir, held), ERR_OK);
    // A record whose 32-bit size product wraps: 17173 x 62525 x 4 is 4 modulo 2^32.
    Bytes wrapping = pixelRecord(1, 1, 4);
    // The first three header fields are pixel size, width and height. 17173 x 62525 is 2^30 + 1
    // pixels, which times 4 is 2^32 + 4. A 32-bit product plus the header would come to 36,
    // exactly the length of this record, so only a wider calculation notices the mismatch.
    const std::uint16_t wraps[] = {4, 17173, 62525};
    std::memcpy(wrapping.data(), wraps, sizeof wraps);
    ASSERT_EQ(wrapping.size(), 36u);
    const Bytes full = pixelRecord(640, 480, 2);
    ASSERT_EQ(full.size(), 614432u);
    Bytes zeroPixelSize = pixelRecord(4, 3, 2);
    zeroPixelSize[0] = 0;
    zeroPixelSize[1] = 0;
    struct Case {
        const char* name;
        Bytes record;
        unsigned int revision;
    };
    // Each case spoils one thing. The two revision cases carry the intact 614,432-byte record, so
    // nothing but the revision can cause the refusal. The case named "header only" has 31 bytes,
    // one short of a full header.
    const Case cases[] = {
        {"614,431 bytes", Bytes(full.begin(), full.end() - 1), 100},
        {"614,433 bytes", [&] { Bytes b = full; b.push_back(0); return b; }(), 100},
        {"size product wrapping 32 bits", wrapping, 100},
        {"pixel size 0", zeroPixelSize, 100},
        {"header only", Bytes(full.begin(), full.begin() + 31), 100},
        {"empty", {}, 100},
        {"revision 99", full, 99},
        {"revision 200", full, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insert(*ir, c.record, c.revision), ERR_BAD_DATA);
        EXPECT_EQ(extract(*ir), held);
        EXPECT_EQ(insert(*visual, c.record, c.revision), ERR_BAD_DATA);  // the visual part checks alike
    }
    // The visual part also takes the revision of the JPEG reader's pictures (90), under the same
    // size check; the infrared part does not.
    const Bytes picture = pixelRecord(4, 3, 3, 7);
    // The picture is 32 + 4 x 3 x 3 = 68 bytes long. The infrared part refuses it whole, for its
    // revision; the visual part refuses it cut to 67 bytes and takes it whole.
    EXPECT_EQ(insert(*ir, picture, 90), ERR_BAD_DATA);
    EXPECT_EQ(insert(*visual, Bytes(picture.begin(), picture.end() - 1), 90), ERR_BAD_DATA);
    EXPECT_EQ(insert(*visual, picture, 90), ERR_OK);
    EXPECT_EQ(visual->GetGeometricInfo()->imageWidth, 4);
    EXPECT_EQ(insert(*ir, full), ERR_OK);
    EXPECT_EQ(ir->GetGeometricInfo()->imageWidth, 640);
}

TEST_F(PixelParts, ABigEndianRecordComesBackInHostOrderEveryPixelEqual) {
    // The oracle writes the same 64 x 48 record in both byte orders.
    std::string output = sitest::runPython(R"(
import struct
w, h = 64, 48
pixels = [(x * 977 + y * 131 + 7) % 65536 for y in range(h) for x in range(w)]
def record(order):
    header = struct.pack(order + '14HBBH', 2, w, h, 0, 0, 0, w - 1, 2, h - 3, 14, 7, 0, 1234, 3, 0, 0, 0)
    return header + struct.pack(order + '%dH' % len(pixels), *pixels)
print(record('>').hex(), record('<').hex())
)");
    // The script prints two hex strings with one space between them. Without the check for npos,
    // space + 1 would wrap to 0 and both records would be made from the same text.
    const auto space = output.find(' ');
    ASSERT_NE(space, std::string::npos);
    const Bytes bigEndian = sitest::fromHex(output.substr(0, space));
    const Bytes hostOrder = sitest::fromHex(output.substr(space + 1));
    ASSERT_EQ(bigEndian.size(), 32u + 64 * 48 * 2);
    // Stored big-endian, the pixel size 2 is the bytes 0 and 2, which a little-endian host reads
    // as 512.
    ASSERT_EQ(bigEndian[0], 0);  // pixelSize reads with a zero low byte

    VREX::CImageBuffer source(0);
    sitest::addRecord(source, {FFF_TAG_PIXELS, 1, 101, bigEndian});
    // The final false leaves the record in the source list, so the next line can show that the
    // swap worked on a copy.
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    EXPECT_EQ(sitest::recordsOf(source)[0].bytes, bigEndian);  // the caller's record is not changed
    ASSERT_NE(ir->GetGeometricInfo(), nullptr);
    EXPECT_EQ(ir->GetGeometricInfo()->imageWidth, 64);
    // 1234 is 0x04D2; left unswapped, the counter would read 0xD204, which is 53764.
    EXPECT_EQ(ir->GetGeometricInfo()->frameCtr, 1234);

    VREX::CImageBuffer saved(0);
    image().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    CResourceValue* written = nullptr;
    ASSERT_EQ(saved.GetPartValue(FFF_TAG_PIXELS, &written), ERR_OK);
    EXPECT_EQ(bytesOf(*written), hostOrder);
    EXPECT_EQ(written->GetRevision(), 101u);

    // Pixels of 4 bytes turn as 32-bit words, of 1 byte not at all.
    for (std::uint16_t pixelSize : {4, 1, 3}) {
        SCOPED_TRACE(pixelSize);
        const Bytes host = pixelRecord(3, 2, pixelSize, 5);
        Bytes swapped = host;
        // The header is sixteen 16-bit slots. The slot at offset 28 holds two single-byte fields,
        // which have no byte order, so it is left alone.
        for (std::size_t field = 0; field < 32; field += 2) {
            if (field != 28) {
                std::swap(swapped[field], swapped[field + 1]);
            }
        }
        if (pixelSize == 4) {
            // A 4-byte pixel is reversed as a whole, bytes 0 1 2 3 becoming 3 2 1 0. Turning it as
            // two 16-bit halves would give 1 0 3 2 instead. Pixels of 1 and 3 bytes keep their
            // order, so for those only the header differs.
            for (std::size_t word = 32; word < swapped.size(); word += 4) {
                std::swap(swapped[word], swapped[word + 3]);
                std::swap(swapped[word + 1], swapped[word + 2]);
            }
        }
        ASSERT_EQ(insert(*ir, swapped), ERR_OK);
        Bytes expected = host;
        std::memcpy(expected.data() + 28, host.data() + 28, 1);
        EXPECT_EQ(extract(*ir), expected);
    }
}

TEST_F(PixelParts, ExtractTakesTheBasicDatasStripesAndValidRowsIntoTheCopyOnly) {
    const Bytes record = pixelRecord(8, 6, 2);
    ASSERT_EQ(insert(*ir, record), ERR_OK);
    // This refers to the live header of the basic image data, so the assignments below change what
    // the next infrared extract reads, without another insert.
    GEOMETRIC_INFO_T& basic = *container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN)->GetGeometricInfo();
    basic.stripeFields = 0;
    basic.firstValidY = 0;
    basic.lastValidY = 5;
    EXPECT_EQ(extract(*ir), record);  // firstValidY 0 keeps the record's own rows

    // Non-zero values take the place of the record's own: its stripeFields of 0 becomes 3 and its
    // first valid row 1 becomes 2.
    basic.stripeFields = 3;
    basic.firstValidY = 2;
    basic.lastValidY = 4;
    const Bytes written = extract(*ir);
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, written.data(), sizeof header);
    EXPECT_EQ(header.stripeFields, 3);
    EXPECT_EQ(header.firstValidY, 2);
    EXPECT_EQ(header.lastValidY, 4);
    EXPECT_EQ(Bytes(written.begin() + 32, written.end()), Bytes(record.begin() + 32, record.end()));
    EXPECT_EQ(ir->GetGeometricInfo()->firstValidY, 1);  // the held record keeps its own
}

// The nodes of the pixel part take no image lock, so extracts may run at once: the amended copy
// belongs to the value it went to, and a later extract (here of a larger record) leaves it alone.
TEST_F(PixelParts, AnAmendedExtractKeepsItsBytesWhenThePartExtractsAgain) {
    GEOMETRIC_INFO_T& basic = *container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN)->GetGeometricInfo();
    // Non-zero geometry makes the extract amend the header, the case in which it needs a copy of
    // the record to write into.
    basic.stripeFields = 3;
    basic.firstValidY = 2;
    basic.lastValidY = 4;
    ASSERT_EQ(insert(*ir, pixelRecord(8, 6, 2, 1)), ERR_OK);
    CResourceValue first(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(ir->ExtractDataBlock(first, 0, Image::EXTRACT_STATE_NONE), ERR_OK);
    const Bytes firstBytes = bytesOf(first);

    // This record has 2,432 bytes against 128 for the first, so a buffer shared between extracts
    // would have to be overwritten or replaced while the first value still refers to it.
    ASSERT_EQ(insert(*ir, pixelRecord(40, 30, 2, 2)), ERR_OK);
    CResourceValue second(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(ir->ExtractDataBlock(second, 0, Image::EXTRACT_STATE_NONE), ERR_OK);
    EXPECT_EQ(second.GetSize(), 32u + 40 * 30 * 2);
    EXPECT_EQ(bytesOf(first), firstBytes);
}

// An extract holds its own bytes: a refill of the frame buffer, in place or into a larger
// buffer, leaves a value extracted before it as it was.
TEST_F(PixelParts, AnExtractKeepsItsBytesWhenTheHeldRecordIsRefilled) {
    struct Case {
        const char* name;
        CSystemImagePart* part;
        std::uint16_t pixelSize;
    };
    for (const Case& c : {Case{"infrared", ir, 2}, Case{"visual", visual, 3}}) {
        SCOPED_TRACE(c.name);
        // The seeds 1, 2 and 3 give every record different bytes, so an extract that shared memory
        // with the node would show the refill.
        const Bytes before = pixelRecord(40, 30, c.pixelSize, 1);
        ASSERT_EQ(insert(*c.part, before), ERR_OK);
        CResourceValue extracted(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(c.part->ExtractDataBlock(extracted, 0, Image::EXTRACT_STATE_NONE), ERR_OK);
        ASSERT_EQ(insert(*c.part, pixelRecord(40, 30, c.pixelSize, 2)), ERR_OK);  // in place
        EXPECT_EQ(bytesOf(extracted), before);
        ASSERT_EQ(insert(*c.part, pixelRecord(80, 60, c.pixelSize, 3)), ERR_OK);  // a new buffer
        EXPECT_EQ(bytesOf(extracted), before);
    }
}

TEST(PixelPart, ATargetRectangleRescalesOnlyARecordOfAnotherSize) {
    VREX::CVrexRect target;
    target.Set(0, 0, 7, 5);  // 8 x 6
    PixelLonePart<CPixelData> lone(target);
    const Bytes same = pixelRecord(8, 6, 2);
    CResourceValue value = pixelValueOf(same);
    ASSERT_EQ(lone.part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(heldBy(lone.first), same);
    EXPECT_EQ(lone.part.GetRescaleFactor(), 1.0);

    // 16 x 12 pixels make 416 bytes with the header; reduced to the 8 x 6 target the node holds
    // 128.
    const Bytes larger = pixelRecord(16, 12, 2);
    value = pixelValueOf(larger);
    ASSERT_EQ(lone.part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    const GEOMETRIC_INFO_T* geometry = lone.part.GetGeometricInfo();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->imageWidth, 8);
    EXPECT_EQ(geometry->imageHeight, 6);
    EXPECT_EQ(heldBy(lone.first).size(), 32u + 8 * 6 * 2);

    // An empty rectangle stores records as they come.
    PixelLonePart<CPixelData> unscaled{VREX::CVrexRect()};
    value = pixelValueOf(larger);
    ASSERT_EQ(unscaled.part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(heldBy(unscaled.first), larger);
}

TEST_F(PixelParts, PushPopAndANewImageWithoutPixels) {
    EXPECT_EQ(ir->Pop(), ERR_WRONG_STATE);
    const Bytes first = pixelRecord(4, 3, 2, 1);
    ASSERT_EQ(insert(*ir, first), ERR_OK);
    // The state is set before the push because a new distribution cycle ends the pushed state of a
    // part; in the other order there might be nothing left to pop.
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(ir->Push(), ERR_OK);
    ASSERT_EQ(insert(*ir, pixelRecord(4, 3, 2, 2)), ERR_OK);
    ASSERT_EQ(ir->Pop(), ERR_OK);
    EXPECT_EQ(extract(*ir), first);

    // A recalled image without pixels does not keep the last image's.
    VREX::CImageBuffer none(0);
    ASSERT_EQ(container.RecallBuffer(none, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    EXPECT_EQ(ir->GetGeometricInfo(), nullptr);
    EXPECT_EQ(heldBy(*container.GetFrameBuffers()[Image::SYSIMG_IR_PIXELS].nodes[0]), kPlaceholder);
    EXPECT_EQ(ir->Push(), ERR_BAD_DATA);  // nothing to save
}

// A push that finds no record (an image made invalid holds the placeholder) saves what it found:
// the pop that follows brings back the placeholder, no earlier image.
TEST_F(PixelParts, APopAfterAPushThatFoundNoRecordBringsBackNoEarlierImage) {
    for (CSystemImagePart* part : {static_cast<CSystemImagePart*>(ir), static_cast<CSystemImagePart*>(visual)}) {
        SCOPED_TRACE(part == ir ? "infrared" : "visual");
        const std::uint16_t size = part == ir ? 2 : 3;
        const Bytes first = pixelRecord(4, 3, size, 1);
        const Bytes later = pixelRecord(4, 3, size, 2);
        ASSERT_EQ(insert(*part, first), ERR_OK);
        image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
        ASSERT_EQ(part->Push(), ERR_OK);
        ASSERT_EQ(part->SetInvalid(), ERR_OK);
        // The refused push still replaces the saved copy. If it kept the first record, the pop
        // below would bring back an image from before the invalidation.
        EXPECT_EQ(part->Push(), ERR_BAD_DATA);
        ASSERT_EQ(insert(*part, later), ERR_OK);
        EXPECT_EQ(part->Pop(), ERR_OK);
        // Neither the first nor the later record may appear here: the pop succeeds, but what it
        // restores cannot be extracted.
        extract(*part, ERR_BAD_DATA);
        EXPECT_EQ(part->GetDataBlockBasePtr(), nullptr);
    }
}

TEST_F(PixelParts, RotateAndFlipTurnTheHeldRecord) {
    // 3 x 2 one-byte pixels a b c / d e f.
    Bytes record = pixelRecord(3, 2, 1);
    const Bytes pixels = {'a', 'b', 'c', 'd', 'e', 'f'};
    std::memcpy(record.data() + 32, pixels.data(), pixels.size());
    ASSERT_EQ(insert(*ir, record), ERR_OK);
    // The turn is clockwise: the left column a d, read from the bottom, becomes the top row d a,
    // and the picture is then 2 wide and 3 high.
    EXPECT_EQ(ir->SetRotate(90), ERR_OK);
    Bytes held = extract(*ir);
    EXPECT_EQ(ir->GetGeometricInfo()->imageWidth, 2);
    EXPECT_EQ(Bytes(held.begin() + 32, held.end()), (Bytes{'d', 'a', 'e', 'b', 'f', 'c'}));
    // Flip 1 mirrors each row of the turned picture, so d a becomes a d.
    EXPECT_EQ(ir->SetFlip(1), ERR_OK);
    held = extract(*ir);
    EXPECT_EQ(Bytes(held.begin() + 32, held.end()), (Bytes{'a', 'd', 'b', 'e', 'c', 'f'}));
    // Unsupported turns leave it.
    EXPECT_EQ(ir->SetRotate(45), ERR_OK);
    EXPECT_EQ(ir->SetFlip(7), ERR_OK);
    // Both calls answered ERR_OK, so a caller cannot recognise an unsupported turn by its status.
    EXPECT_EQ(extract(*ir), held);
}

TEST(VisualPixelPart, ExtractTakesTheFirstNodeOnlyForRecordsOfMoreThan999Bytes) {
    PixelLonePart<CVisualPixelData> lone(VREX::CVrexRect(), true);
    const Bytes inVisualNode = pixelRecord(2, 2, 3, 4);
    ASSERT_EQ(lone.visual.Set(pixelValueOf(inVisualNode), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    for (std::size_t size : {std::size_t{1000}, std::size_t{999}}) {
        SCOPED_TRACE(size);
        // Length alone decides. The 1000 bytes are taken from the first node although they are
        // mere pattern bytes without a prepared header, while 999 send the extract to the 44-byte
        // record in the visual node.
        const Bytes inFirst = sitest::patternBytes(size, 3);
        ASSERT_EQ(lone.first.Set(pixelValueOf(inFirst), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(lone.part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
        EXPECT_EQ(bytesOf(value), size == 1000 ? inFirst : inVisualNode);
    }
    // 32 bytes or fewer in the visual node are nothing to write.
    ASSERT_EQ(lone.visual.Set(pixelValueOf(Bytes(32, 1)), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    // The first node still holds its 999 bytes from the loop, so the extract turns to the visual
    // node again and finds nothing beyond the length of a header.
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(lone.part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_BAD_DATA);
    // Without a container there is no image to insert into.
    CResourceValue record = pixelValueOf(inVisualNode);
    EXPECT_EQ(lone.part.InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_UNSUPPORTED);
}

TEST_F(PixelParts, AVisualRecordPopsRescaledToTheTargetAndAnEmptyTargetLeavesItAsItIs) {
    const Bytes record = pixelRecord(8, 6, 3, 6);
    ASSERT_EQ(insert(*visual, record), ERR_OK);
    EXPECT_EQ(visual->GetGeometricInfo()->imageWidth, 8);
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(visual->Push(), ERR_OK);
    ASSERT_EQ(insert(*visual, pixelRecord(2, 2, 3, 7)), ERR_OK);
    ASSERT_EQ(visual->Pop(), ERR_OK);  // the empty target of the standalone image: no rescale
    EXPECT_EQ(extract(*visual), record);
    ASSERT_EQ(visual->ResetPushed(), ERR_OK);
    EXPECT_EQ(visual->Pop(), ERR_WRONG_STATE);

    // With a visual rectangle of 4 x 3 the saved record comes back at that size.
    Image::SYSIMG_FRAMEBUF_T described = container.GetFrameBuffers()[Image::SYSIMG_VISUAL_PIXELS];
    // Only this copy of the descriptor gets the rectangle; the container's own stays empty. The
    // node pointers in the copy still name the container's nodes.
    described.rect3.Set(0, 0, 3, 2);
    auto owned = std::make_unique<CVisualPixelData>();
    // The reference is taken before ownership moves into the image, and Init runs once the part is
    // in the table.
    CVisualPixelData& scaled = *owned;
    CSystemImageTestAccess::replacePart(image(), Image::SYSIMG_VISUAL_PIXELS, std::move(owned));
    ASSERT_EQ(scaled.Init(Image::SYSIMG_VISUAL_PIXELS, nullptr, image().GetQueueId(), described, &image(), &container,
                          Image::SYSIMG_TYPE_MAIN),
              ERR_OK);
    VREX::CServerResource& node = *described.nodes2[0];
    // Setting the node directly keeps the record at 8 x 6, so the new size can only come from the
    // pop: 32 + 4 x 3 x 3 = 68 bytes.
    ASSERT_EQ(node.Set(pixelValueOf(record), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(scaled.Push(), ERR_OK);
    ASSERT_EQ(scaled.Pop(), ERR_OK);
    ASSERT_NE(scaled.GetGeometricInfo(), nullptr);
    EXPECT_EQ(scaled.GetGeometricInfo()->imageWidth, 4);
    EXPECT_EQ(scaled.GetGeometricInfo()->imageHeight, 3);
    EXPECT_EQ(heldBy(node).size(), 32u + 4 * 3 * 3);
}

// Compresses a YCbCr image with libjpeg into a JPEG stream.
Bytes jpegOf(const Bytes& ycbcr, int width, int height) {
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    // libjpeg needs its error handler before the compressor is created. The standard handler ends
    // the process on a fatal error, which is why no status is checked here.
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    // Given a null buffer, jpeg_mem_dest allocates the output itself and leaves it to the caller,
    // hence the free after the bytes are copied.
    unsigned char* stream = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &stream, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_YCbCr;
    // The defaults depend on in_color_space, so this call must follow that assignment, and it must
    // precede the quality setting, which it would otherwise reset.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 90, TRUE);
    jpeg_start_compress(&compress, TRUE);
    while (compress.next_scanline < compress.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(ycbcr.data()) + compress.next_scanline * width * 3;
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    // The pointer and size are final only after jpeg_finish_compress, since the output buffer may
    // have moved while it grew.
    Bytes bytes(stream, stream + size);
    jpeg_destroy_compress(&compress);
    std::free(stream);
    return bytes;
}

// libjpeg's own decoding of a stream into YCbCr.
Bytes decodeJpeg(const Bytes& stream) {
    jpeg_decompress_struct decompress{};
    jpeg_error_mgr errors{};
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    jpeg_mem_src(&decompress, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&decompress, TRUE);
    // Reading the header chooses a default output colour space, so the override has to come after
    // it and before the start. Staying in YCbCr avoids a conversion that would make the pixels
    // differ from those of the visual part.
    decompress.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&decompress);
    Bytes pixels(std::size_t{decompress.output_width} * decompress.output_height * 3);
    while (decompress.output_scanline < decompress.output_height) {
        JSAMPROW row = pixels.data() + std::size_t{decompress.output_scanline} * decompress.output_width * 3;
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    jpeg_finish_decompress(&decompress);
    jpeg_destroy_decompress(&decompress);
    return pixels;
}

TEST_F(PixelParts, AJpegInRecordPopsAsLibjpegDecodesIt) {
    const int width = 32;
    const int height = 16;
    const Bytes ycbcr = sitest::patternBytes(std::size_t{width} * height * 3, 11);
    const Bytes stream = jpegOf(ycbcr, width, height);
    ASSERT_GT(stream.size(), 2u);
    // The saved record: the header, then the stream without its start-of-image marker.
    Bytes record = pixelRecord(width, height, 3);
    record.resize(32);
    record.insert(record.end(), stream.begin() + 2, stream.end());
    // A raw record of this picture has 1,568 bytes, so a shorter one cannot pass for it.
    ASSERT_LT(record.size(), std::size_t{width} * height * 3);
    VREX::CServerResource& node = *container.GetFrameBuffers()[Image::SYSIMG_VISUAL_PIXELS].nodes[0];
    // The node is set directly, because an insert refuses a record whose length does not match its
    // header.
    ASSERT_EQ(node.Set(pixelValueOf(record), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    // The push merely saves the bytes and the pop decodes them. That is why the broken stream
    // below passes its push and fails its pop.
    ASSERT_EQ(visual->Push(), ERR_OK);

    ASSERT_EQ(visual->Pop(), ERR_OK);
    const Bytes popped = heldBy(node);
    ASSERT_EQ(popped.size(), 32u + std::size_t{width} * height * 3);
    EXPECT_EQ(Bytes(popped.begin() + 32, popped.end()), decodeJpeg(stream));

    // A stream that does not decode is refused and leaves the node.
    record.resize(40);
    // Only 8 bytes of the stream now follow the 32-byte header.
    ASSERT_EQ(node.Set(pixelValueOf(record), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(visual->Push(), ERR_OK);
    EXPECT_EQ(visual->Pop(), ERR_BAD_DATA);
    EXPECT_EQ(heldBy(node), record);
}

}  // namespace
