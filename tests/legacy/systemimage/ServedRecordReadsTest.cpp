// Network clients that read the records of a served image at once. Readers of a record share
// the image's read lock, and some reads change their part as the part is built to (a text part
// keeps the header of the record it built, the GPS part writes the compass direction into its
// record, the fusion part keeps its default valid modes, a colour mask is decoded in place, the
// infrared record is amended with the image's valid rows), and the application fills EXIF records
// under the same lock: every answer is the image's own record, a part's kept header always
// belongs to a record it built, and no two readers write the same state unguarded (the program
// runs under ThreadSanitizer as well).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "legacy/systemimage/CVisibleParamsData.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/Eventually.h"

namespace served_record_reads {
namespace {

using Bytes = std::vector<unsigned char>;
using Image = CSystemImage;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;

constexpr auto kMain = Image::SYSIMG_TYPE_MAIN;
const std::string kImage = ".image.sysimgInstances.main.";
constexpr int kReaders = 3;

// The answers of the clients that are not among those the test allows.
class Unexpected {
public:
    void Add(const std::string& what) {
        std::scoped_lock lock(mMutex);
        mSeen.push_back(what);
    }
    void Report() {
        std::scoped_lock lock(mMutex);
        for (const std::string& what : mSeen) {
            ADD_FAILURE() << what;
        }
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mSeen;  // guarded by mMutex
};

std::string Hex(unsigned status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", status);
    return text;
}

// A binary node's value as the wire hands it over.
unsigned ReadBytes(VREX::CResourceTree& client, const std::string& path, Bytes& bytes) {
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    const unsigned status = servertest::ReadThrough(client, path, &value);
    bytes = status == ERR_OK ? sitest::bytesOf(value) : Bytes();
    return status;
}

// Rounds each client has finished.
bool AllReached(const std::vector<std::atomic<int>>& rounds, int target) {
    for (const auto& done : rounds) {
        if (done.load() < target) {
            return false;
        }
    }
    return true;
}

bool SameHeader(const TEXTCOMMENT_HEADER_T& a, const TEXTCOMMENT_HEADER_T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEXTCOMMENT_HEADER_T Header(std::uint16_t format, std::uint16_t entries, std::uint16_t maxStrLen) {
    TEXTCOMMENT_HEADER_T header{};
    header.endianTest = 53;
    header.format = format;
    header.noOfStringPairs = entries;
    header.maxStrLen = maxStrLen;
    return header;
}

// The application refills the image, now with three comments and two visible parameters, now
// without either, while clients read both records and the application reads the header each
// part keeps of the record it built last. That header is written by every read of a record,
// under the image's read lock that readers share: it must be the header of one of the records.
TEST(ServedRecordReads, TheHeaderATextPartKeepsIsThatOfARecordItBuilt) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);
    CTextCommentData& comments = *container->GetTextCommentData(kMain);
    CVisibleParamsData& params = *container->GetVisibleParamsData(kMain);

    VREX::CImageBuffer full(0);
    sitest::addRecord(full, {FFF_TAG_TEXT_COMMENT, 1, 101,
                             sitest::textRecord("1 index\r\n1.label unicode \"a\"\r\n2 index\r\n2.label unicode \"b\"\r\n"
                                                "3 index\r\n3.label unicode \"c\"\r\n",
                                                3)});
    sitest::addRecord(full, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                             sitest::textRecord("1 index\r\n1.param text \"basicImgData.objectParams.emissivity\"\r\n"
                                                "2 index\r\n2.param text \"basicImgData.objectParams.ambTemp\"\r\n",
                                                2)});
    // The records of the full image, as the tree hands them out (without the dump's time line).
    ASSERT_EQ(container->RecallBuffer(full, kMain, false), ERR_OK);
    const std::string commentsPath = kImage + "textComments.rawData";
    const std::string paramsPath = kImage + "visibleParams.rawData";
    Bytes fullComments;
    Bytes fullParams;
    {
        auto client = servertest::ConnectAsRoot(server);
        ASSERT_EQ(ReadBytes(*client, commentsPath, fullComments), ERR_OK);
        ASSERT_EQ(ReadBytes(*client, paramsPath, fullParams), ERR_OK);
    }
    fullComments = sysimg::detail::WithoutCommentLines(fullComments);
    fullParams = sysimg::detail::WithoutCommentLines(fullParams);
    const TEXTCOMMENT_HEADER_T commentsHeaders[] = {Header(1, 3, 100), Header(0, 0, 0)};
    const TEXTCOMMENT_HEADER_T paramsHeaders[] = {Header(1, 2, 100), Header(0, 0, 0)};
    TEXTCOMMENT_HEADER_T read = comments.GetHeader();
    ASSERT_TRUE(SameHeader(read, commentsHeaders[0])) << read.format << " " << read.noOfStringPairs;
    read = params.GetHeader();
    ASSERT_TRUE(SameHeader(read, paramsHeaders[0])) << read.format << " " << read.noOfStringPairs;

    Unexpected unexpected;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> rounds(kReaders + 1);
    std::vector<std::thread> threads;
    // Readers of both records: the full image's record, or none from the image without them
    // (the wire's failure, 0xA5, for the part's "not found").
    for (int k = 0; k < kReaders; ++k) {
        threads.emplace_back([&, k] {
            auto client = servertest::ConnectAsRoot(server);
            while (!stop.load()) {
                Bytes bytes;
                unsigned status = ReadBytes(*client, commentsPath, bytes);
                if (!(status == ERR_RES_OPERATION_FAILED ||
                      (status == ERR_OK && sysimg::detail::WithoutCommentLines(bytes) == fullComments))) {
                    unexpected.Add("comments read " + Hex(status) + ", " + std::to_string(bytes.size()) + " bytes");
                }
                status = ReadBytes(*client, paramsPath, bytes);
                if (!(status == ERR_RES_OPERATION_FAILED ||
                      (status == ERR_OK && sysimg::detail::WithoutCommentLines(bytes) == fullParams))) {
                    unexpected.Add("parameters read " + Hex(status) + ", " + std::to_string(bytes.size()) + " bytes");
                }
                ++rounds[k];
            }
        });
    }
    // The application reads the headers under the read lock, as a direct reader of parts does.
    threads.emplace_back([&] {
        const auto oneOf = [](const TEXTCOMMENT_HEADER_T& header, const TEXTCOMMENT_HEADER_T (&allowed)[2]) {
            return SameHeader(header, allowed[0]) || SameHeader(header, allowed[1]);
        };
        while (!stop.load()) {
            container->ReadLock(kMain);
            const TEXTCOMMENT_HEADER_T commentsHeader = comments.GetHeader();
            const TEXTCOMMENT_HEADER_T paramsHeader = params.GetHeader();
            container->ReadUnlock(kMain);
            if (!oneOf(commentsHeader, commentsHeaders)) {
                unexpected.Add("comments header " + std::to_string(commentsHeader.format) + "/" +
                               std::to_string(commentsHeader.noOfStringPairs) + "/" +
                               std::to_string(commentsHeader.maxStrLen));
            }
            if (!oneOf(paramsHeader, paramsHeaders)) {
                unexpected.Add("parameters header " + std::to_string(paramsHeader.format) + "/" +
                               std::to_string(paramsHeader.noOfStringPairs) + "/" +
                               std::to_string(paramsHeader.maxStrLen));
            }
            ++rounds[kReaders];
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // hang guard
    int refills = 0;
    while ((refills < 200 || !AllReached(rounds, 20)) && std::chrono::steady_clock::now() < deadline) {
        VREX::CImageBuffer empty(0);
        ASSERT_EQ(container->RecallBuffer(refills % 2 == 0 ? empty : full, kMain, false), ERR_OK);
        ++refills;
    }
    EXPECT_TRUE(AllReached(rounds, 20)) << refills << " refills";
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    unexpected.Report();
    server.Stop();
    container.reset();
}

// A raw mask plane of 16 x 8 pixels and the same plane PNG-compressed behind its header.
Bytes RawMask() {
    constexpr std::uint16_t kWidth = 16;
    constexpr std::uint16_t kHeight = 8;
    Bytes plane(32, 0);
    const std::uint16_t geometry[] = {1, kWidth, kHeight};
    std::memcpy(plane.data(), geometry, sizeof geometry);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        plane.push_back(static_cast<unsigned char>(i % 5 == 0 ? 1 : 0));
    }
    return plane;
}

Bytes PngMask(const Bytes& raw) {
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, raw.data(), sizeof header);
    Bytes stream(raw.size() + 4096);
    unsigned int length = static_cast<unsigned int>(stream.size());
    EXPECT_EQ(VREX::CPNGcompress().Compress(raw.data() + 32, header.imageWidth, header.imageHeight, 8, stream.data(),
                                            &length),
              0u);
    Bytes plane(raw.begin(), raw.begin() + 32);
    plane.insert(plane.end(), stream.begin(), stream.begin() + length);
    return plane;
}

template <typename Record>
Bytes BytesOf(const Record& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Clients read the GPS and fusion records, the fusion part's valid modes, the colour mask, the
// infrared record and the image id at once, while another client writes the mask again as PNG
// and the fusion part's valid modes as 0, and the application fills EXIF records for storing (the
// JPEG meta part's fill holds the read lock). Each of those reads changes its part (direction,
// valid modes, mask decoded in place) or builds an amended copy of the infrared record: every
// answer is the one a lone reader gets, and the reads take turns where they change their part.
TEST(ServedRecordReads, ReadsThatChangeTheirPartGiveEveryClientTheImagesRecord) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);

    VREX::CImageBuffer buffer(0);
    GPS_DATA_T gps{};
    gps.dataValid = 1;
    gps.latitude = 59.3;
    gps.longitude = 18.1;
    gps.swapPattern = 53;
    sitest::addRecord(buffer, {FFF_TAG_GPS, 1, 100, BytesOf(gps)});
    FUSION_DATA_T fusion{};
    fusion.swapPattern = 53;
    fusion.fusionMode = 1;
    fusion.validModes = 0;
    sitest::addRecord(buffer, {FFF_TAG_FUSION, 1, 102, BytesOf(fusion)});
    const Bytes rawMask = RawMask();
    const Bytes pngMask = PngMask(rawMask);
    ALT_COLOR_SCHEME_T scheme{};
    scheme.endianTest = 53;
    scheme.visible = 1;
    scheme.maskStorage = CAltColorSchemeData::kMaskPng;
    Bytes schemeBlock = BytesOf(scheme);
    schemeBlock.insert(schemeBlock.end(), pngMask.begin(), pngMask.end());
    sitest::addRecord(buffer, {FFF_TAG_ALT_COLOR_SCHEME, 1, 100, schemeBlock});
    GEOMETRIC_INFO_T pixelsHeader{};
    pixelsHeader.pixelSize = 2;
    pixelsHeader.imageWidth = 16;
    pixelsHeader.imageHeight = 12;
    pixelsHeader.lastValidX = 15;
    pixelsHeader.lastValidY = 11;
    Bytes pixels = sitest::patternBytes(32 + 16 * 12 * 2, 7);
    std::memcpy(pixels.data(), &pixelsHeader, sizeof pixelsHeader);
    sitest::addRecord(buffer, {FFF_TAG_PIXELS, 1, 100, pixels});
    ASSERT_EQ(container->RecallBuffer(buffer, kMain, false), ERR_OK);
    // The image's valid rows and stripes go into every extract of the infrared record.
    container->WriteLock(kMain);
    GEOMETRIC_INFO_T& geometry = *container->GetBasicImageData(kMain)->GetGeometricInfo();
    geometry.stripeFields = 3;
    geometry.firstValidY = 2;
    geometry.lastValidY = 9;
    container->WriteUnlock(kMain);

    // What a lone reader gets.
    const std::vector<std::string> records = {"gps.rawData", "fusion.rawData", "altColorScheme.altColorSchemeData.pixelMask",
                                              "irPixels.rawData"};
    std::vector<Bytes> expected(records.size());
    {
        auto client = servertest::ConnectAsRoot(server);
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(ReadBytes(*client, kImage + records[i], expected[i]), ERR_OK) << records[i];
        }
    }
    EXPECT_EQ(expected[2], rawMask);
    GEOMETRIC_INFO_T amended;
    std::memcpy(&amended, expected[3].data(), sizeof amended);
    EXPECT_EQ(amended.firstValidY, 2);
    EXPECT_EQ(amended.stripeFields, 3);

    Unexpected unexpected;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> rounds(kReaders + 2);
    std::vector<std::thread> clients;
    for (int k = 0; k < kReaders; ++k) {
        clients.emplace_back([&, k] {
            auto client = servertest::ConnectAsRoot(server);
            while (!stop.load()) {
                for (std::size_t i = 0; i < records.size(); ++i) {
                    Bytes bytes;
                    const unsigned status = ReadBytes(*client, kImage + records[i], bytes);
                    if (status != ERR_OK || bytes != expected[i]) {
                        unexpected.Add(records[i] + " read " + Hex(status) + ", " + std::to_string(bytes.size()) +
                                       " bytes");
                    }
                }
                CResourceValue modes;
                unsigned status = servertest::ReadThrough(*client, kImage + "fusion.fusionData.validModes", &modes);
                if (status != ERR_OK || (modes.GetInt() != 0 && modes.GetInt() != 31)) {
                    unexpected.Add("validModes read " + Hex(status) + ", " + std::to_string(modes.GetInt()));
                }
                CResourceValue id;
                status = servertest::ReadThrough(*client, kImage + "jpegMeta.jpegData.imageID", &id);
                if (status != ERR_OK || id.GetAscii() == nullptr || std::string(id.GetAscii()) != std::string(32, '0')) {
                    unexpected.Add("imageID read " + Hex(status));
                }
                ++rounds[k];
            }
        });
    }
    clients.emplace_back([&] {
        auto client = servertest::ConnectAsRoot(server);
        const CResourceValue mask = sitest::transparentValue(pngMask, 100);
        while (!stop.load()) {
            unsigned status = servertest::WriteThrough(*client, kImage + "altColorScheme.altColorSchemeData.pixelMask", mask);
            if (status != ERR_OK) {
                unexpected.Add("mask write " + Hex(status));
            }
            status = servertest::WriteThrough(*client, kImage + "fusion.fusionData.validModes", CResourceValue(0));
            if (status != ERR_OK) {
                unexpected.Add("validModes write " + Hex(status));
            }
            ++rounds[kReaders];
        }
    });
    clients.emplace_back([&] {
        servertree_test::AsUser application(0, 0);
        CJPEGMetaData& meta = *container->GetCurrentSysimg().GetJPEGMetaData();
        while (!stop.load()) {
            _exif_data_t exif{};
            meta.GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE);
            if (std::string(exif.imageUniqueId) != std::string(32, '0')) {
                unexpected.Add("EXIF id " + std::string(exif.imageUniqueId));
            }
            ++rounds[kReaders + 1];
        }
    });
    EXPECT_TRUE(quarn::testing::eventually([&] { return AllReached(rounds, 30); }, std::chrono::minutes(3)));
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    unexpected.Report();
    server.Stop();
    container.reset();
}

// The pixels of the infrared and of the visual part live in a frame buffer's node, whose buffer
// a refill with a larger record replaces. Clients read the record and a field of its header
// (nodes that take no image lock) while the application refills the image with records of
// growing height, each filled with a byte of its own: every answer is one whole record, never
// one freed or half written.
TEST(ServedRecordReads, PixelReadsDuringRefillsGetOneWholeRecord) {
    struct Case {
        const char* part;
        std::uint32_t tag;
        std::uint16_t pixelSize;
    };
    const Case cases[] = {{"irPixels", FFF_TAG_PIXELS, 2}, {"visualPixels", FFF_TAG_VISUAL_PIXELS, 3}};
    constexpr std::uint16_t kWidth = 16;
    constexpr std::uint16_t kFirstHeight = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        servertest::LoopbackServer server;
        servertree_test::AsUser root(0, 0);
        auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
        ASSERT_EQ(container->InitStandalone(), ERR_OK);
        // The record of height h: its pixel bytes all hold h.
        const auto record = [&c](std::uint16_t height) {
            GEOMETRIC_INFO_T header{};
            header.pixelSize = c.pixelSize;
            header.imageWidth = kWidth;
            header.imageHeight = height;
            header.lastValidX = kWidth - 1;
            header.lastValidY = static_cast<std::uint16_t>(height - 1);
            Bytes bytes(sizeof header + std::size_t{kWidth} * height * c.pixelSize, static_cast<unsigned char>(height));
            std::memcpy(bytes.data(), &header, sizeof header);
            return bytes;
        };
        const auto whole = [&c](const Bytes& bytes) {
            GEOMETRIC_INFO_T header{};
            if (bytes.size() < sizeof header) {
                return false;
            }
            std::memcpy(&header, bytes.data(), sizeof header);
            if (header.imageWidth != kWidth || header.pixelSize != c.pixelSize ||
                bytes.size() != sizeof header + std::size_t{kWidth} * header.imageHeight * c.pixelSize) {
                return false;
            }
            for (std::size_t i = sizeof header; i < bytes.size(); ++i) {
                if (bytes[i] != static_cast<unsigned char>(header.imageHeight)) {
                    return false;
                }
            }
            return true;
        };

        Unexpected unexpected;
        std::atomic<bool> stop{false};
        std::atomic<int> lastHeight{kFirstHeight};
        std::vector<std::atomic<int>> rounds(kReaders);
        std::vector<std::thread> clients;
        const std::string part = kImage + c.part;
        for (int k = 0; k < kReaders; ++k) {
            clients.emplace_back([&, k] {
                auto client = servertest::ConnectAsRoot(server);
                while (!stop.load()) {
                    // A refill empties the node before it stores the next record: an empty one
                    // is refused, any other read is a whole record.
                    Bytes bytes;
                    if (ReadBytes(*client, part + ".rawData", bytes) == ERR_OK && !whole(bytes)) {
                        unexpected.Add("rawData read " + std::to_string(bytes.size()) + " bytes of no one record");
                    }
                    CResourceValue height;
                    if (servertest::ReadThrough(*client, part + ".geometricInfo.imageHeight", &height) == ERR_OK &&
                        (height.GetInt() < kFirstHeight || height.GetInt() > lastHeight.load())) {
                        unexpected.Add("imageHeight read " + std::to_string(height.GetInt()));
                    }
                    ++rounds[k];
                }
            });
        }
        int refills = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        for (int height = kFirstHeight;
             (refills < 200 || !AllReached(rounds, 100)) && std::chrono::steady_clock::now() < deadline;
             ++height, ++refills) {
            if (height > 250) {
                height = kFirstHeight;  // the buffer keeps the largest size from here on
            }
            lastHeight = std::max(lastHeight.load(), height);
            VREX::CImageBuffer buffer(0);
            sitest::addRecord(buffer, {c.tag, 1, 100, record(static_cast<std::uint16_t>(height))});
            ASSERT_EQ(container->RecallBuffer(buffer, kMain, false), ERR_OK);
        }
        EXPECT_TRUE(AllReached(rounds, 100)) << refills << " refills";
        stop = true;
        for (std::thread& client : clients) {
            client.join();
        }
        unexpected.Report();
        server.Stop();
        container.reset();
    }
}

}  // namespace
}  // namespace served_record_reads
