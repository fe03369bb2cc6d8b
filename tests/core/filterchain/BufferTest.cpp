/*
 * Checks the parts of the buffer base class that do not depend on who owns the memory: the pixel
 * type tables, stride rounding, the span forms of upload and download, and the transfers to and
 * from OpenCV matrices. The tests reach them through CPUBuffer and CPUBufferView. Where a call
 * logs its refusal, linesLoggedBy runs it and returns the captured lines, so the result and the
 * line are checked together. The table mappedTypes drives both the type tests and the matrix round
 * trips.
 */
#include "core/filterchain/Buffer.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "tests/core/filterchain/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;

// Expected lines are compared as whole strings, so this prefix must match the logged signature to
// the character, with the closing colon and space.
constexpr char toOpenCvSignature[] =
    "[static int quarn::filterChain::Buffer::getOCVTypeFromBuffer(quarn::filterChain::PixelType)]: ";
constexpr char fromOpenCvSignature[] =
    "[static quarn::filterChain::PixelType quarn::filterChain::Buffer::getBufferTypeFromOCV(int)]: ";

// Every pixel type with its OpenCV type; OpenCV tells the byte size.
struct MappedType {
    PixelType pixelType;
    int openCvType;
    // False where the way is one-way: the pixel type has an OpenCV type, but that OpenCV type
    // gives PixelType::undefined and an error line.
    bool mapsBack;
};
// Eight rows map both ways; the two signed types and the half float do not. The round trip test
// below walks the same rows, so a new row with mapsBack set is uploaded and downloaded there too.
MappedType const mappedTypes[] = {
    {PixelType::u16c1, CV_16UC1, true},  {PixelType::u16c2, CV_16UC2, true},  {PixelType::u8c1, CV_8UC1, true},
    {PixelType::u8c3, CV_8UC3, true},    {PixelType::u8c4, CV_8UC4, true},    {PixelType::f32c1, CV_32FC1, true},
    {PixelType::f32c2, CV_32FC2, true},  {PixelType::s16c1, CV_16SC1, false}, {PixelType::s32c1, CV_32SC1, false},
    {PixelType::f16c1, CV_16FC1, false}, {PixelType::f32c4, CV_32FC4, true},
};

TEST(BufferPixelTypes, TableAgreesWithOpenCv) {
    for (auto const& mapped : mappedTypes) {
        SCOPED_TRACE(mapped.pixelType);
        EXPECT_EQ(Buffer::getOCVTypeFromBuffer(mapped.pixelType), mapped.openCvType);
        // CV_ELEM_SIZE works the size out from the type number, for example 2 channels × 2 bytes =
        // 4 for CV_16UC2, which gives a second source for the byte counts.
        EXPECT_EQ(Buffer::getBytesPerPixel(mapped.pixelType), CV_ELEM_SIZE(mapped.openCvType));
        auto const lines = linesLoggedBy([&] {
            EXPECT_EQ(Buffer::getBufferTypeFromOCV(mapped.openCvType),
                      mapped.mapsBack ? mapped.pixelType : PixelType::undefined);
        });
        EXPECT_EQ(lines.size(), mapped.mapsBack ? 0u : 1u);
    }
}

TEST(BufferPixelTypes, UnmappedValuesGiveZeroSizeAndMinusOneWithAnErrorLine) {
    EXPECT_EQ(Buffer::getBytesPerPixel(PixelType::undefined), 0);
    EXPECT_EQ(Buffer::getBytesPerPixel(static_cast<PixelType>(3)), 0);
    EXPECT_THAT(linesLoggedBy([] { EXPECT_EQ(Buffer::getOCVTypeFromBuffer(PixelType::undefined), -1); }),
                ElementsAre(test::error(std::string(toOpenCvSignature) + "Undefined PixelType")));
    // A value that names no pixel type also gives -1, but with another line than undefined, so the
    // two cases can be told apart in the log.
    EXPECT_THAT(linesLoggedBy([] { EXPECT_EQ(Buffer::getOCVTypeFromBuffer(static_cast<PixelType>(2048)), -1); }),
                ElementsAre(test::error(std::string(toOpenCvSignature) + "Unsupported Buffer type")));
    EXPECT_THAT(linesLoggedBy([] { EXPECT_EQ(Buffer::getBufferTypeFromOCV(CV_16FC1), PixelType::undefined); }),
                ElementsAre(test::error(std::string(fromOpenCvSignature) + "Unsupported OpenCV type")));
    // Matrix flags above the type bits are masked off.
    EXPECT_EQ(Buffer::getBufferTypeFromOCV(CV_16UC1 | cv::Mat::CONTINUOUS_FLAG), PixelType::u16c1);
}

// The arguments are width, bytes per pixel and alignment. 10 × 3 = 30 goes up to 32, 16 is already
// a multiple and stays, and 642 × 2 = 1284 goes up to 81 × 16 = 1296.
TEST(Buffer, StrideRoundsRowsUpToTheAlignment) {
    CPUBuffer buffer;
    EXPECT_EQ(buffer.calculateStride(10, 3, 16), 32);
    EXPECT_EQ(buffer.calculateStride(16, 1, 16), 16);
    EXPECT_EQ(buffer.calculateStride(0, 4, 16), 0);
    EXPECT_EQ(buffer.calculateStride(642, 2, 16), 1296);
}

TEST(Buffer, EmptyMeansAZeroSide) {
    CPUBufferView view(nullptr, 0, 0, 5, PixelType::u8c1);
    EXPECT_TRUE(view.isEmpty());
    // Only a side equal to zero counts as empty. Width -1 does not, so code that sees isEmpty()
    // return false must not take both sides to be positive.
    CPUBufferView negative(nullptr, 0, -1, 5, PixelType::u8c1);
    EXPECT_FALSE(negative.isEmpty());
}

// A blocking transfer is expressed by an absent optional, so the buffer count is dropped when the
// first argument is true.
TEST(Buffer, AsyncParametersAreAbsentForBlockingTransfers) {
    EXPECT_FALSE(createAsyncParameters(true, 3).has_value());
    ASSERT_TRUE(createAsyncParameters(false, 3).has_value());
    EXPECT_EQ(createAsyncParameters(false, 3)->numBuffers, 3);
}

TEST(BufferSpanTransfers, RefuseSpansShorterThanStrideTimesHeight) {
    constexpr char uploadSignature[] =
        "[bool quarn::filterChain::Buffer::upload(quarn::Bytes, int, int, int, quarn::filterChain::PixelType, "
        "quarn::optional<AsyncParameters>)]: ";
    CPUBuffer buffer;
    std::vector<std::uint8_t> const bytes(64, 1);
    std::vector<test::LogLine> lines;
    try {
        lines = linesLoggedBy([&] {
            // Four rows at a stride of 16 need 64 bytes; the span offers 63 and is refused. The
            // same call with all 64 succeeds below.
            buffer.upload(quarn::Bytes(bytes.data(), 63), 16, 16, 4, PixelType::u8c1);
        });
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(e.what(), std::string(uploadSignature) + "Span size must be at least stride * height");
    }
    // The span is measured before the buffer is shaped, so the refused call leaves it empty.
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_TRUE(buffer.upload(quarn::Bytes(bytes), 16, 16, 4, PixelType::u8c1));
    EXPECT_EQ(buffer.getData()[63], 1);

    // The product is taken in 64 bits: 65536 × 65536 does not wrap to 0.
    EXPECT_THROW(buffer.upload(quarn::Bytes(bytes), 65536, 1, 65536, PixelType::u8c1), std::invalid_argument);
}

TEST(BufferSpanTransfers, RefuseNegativeDimensionsBeforeTouchingMemory) {
    constexpr char downloadSignature[] =
        "[bool quarn::filterChain::Buffer::download(quarn::WritableBytes, int, int, int, "
        "quarn::optional<AsyncParameters>) const]: ";
    CPUBuffer const buffer(4, 4, PixelType::u8c1, Buffer::Flag::zeroFill);
    std::vector<std::uint8_t> destination(64, 9);
    // The exception leaves linesLoggedBy before it can return its lines, so this test uses the
    // shared capture directly. The first take() throws away whatever was logged earlier.
    auto& capture = test::LogCapture::instance();
    capture.take();
    try {
        buffer.download(quarn::WritableBytes(destination), 16, -1, 4);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(e.what(), std::string(downloadSignature) + "Dimensions must not be negative");
    }
    EXPECT_THAT(capture.take(),
                ElementsAre(test::error(std::string(downloadSignature) + "Dimensions must not be negative")));
    EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 9));
    // The same destination with a valid height is written: its 9 turns into the 0 of the
    // zero-filled buffer, which shows that the refusal above was about the height alone.
    EXPECT_TRUE(buffer.download(quarn::WritableBytes(destination), 16, 4, 4));
    EXPECT_EQ(destination[0], 0);
}

// Fills the data as one run of bytes, which is right here because a matrix made by this
// constructor has no gaps between its rows. A fixed seed repeats the same bytes in every run.
cv::Mat randomMatrix(int rows, int cols, int type, unsigned seed) {
    cv::Mat matrix(rows, cols, type);
    std::mt19937 generator(seed);
    auto* bytes = matrix.data;
    for (std::size_t i = 0; i < matrix.total() * matrix.elemSize(); ++i) bytes[i] = static_cast<std::uint8_t>(generator());
    return matrix;
}

// Compares bytes, not numbers: random bytes read as floats may be NaN, which never equals itself.
// Going row by row allows the two matrices to have different strides.
bool sameMatrices(cv::Mat const& a, cv::Mat const& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int row = 0; row < a.rows; ++row)
        if (std::memcmp(a.ptr(row), b.ptr(row), a.cols * a.elemSize()) != 0) return false;
    return true;
}

TEST(BufferMatrices, MatAndUMatRoundTripsForTheEightMappedTypes) {
    for (auto const& mapped : mappedTypes) {
        if (!mapped.mapsBack) continue;
        SCOPED_TRACE(mapped.pixelType);
        // 7 rows and 13 columns differ, so a mix-up of width and height would fail the checks
        // below.
        cv::Mat const source = randomMatrix(7, 13, mapped.openCvType, 5);
        CPUBuffer buffer;
        ASSERT_TRUE(buffer.upload(source));
        EXPECT_EQ(buffer.pixelType, mapped.pixelType);
        EXPECT_EQ(buffer.width, 13);
        EXPECT_EQ(buffer.height, 7);
        cv::Mat downloaded;
        ASSERT_TRUE(buffer.download(downloaded));
        EXPECT_TRUE(sameMatrices(downloaded, source));

        // The UMat refers to the memory of the Mat, so source must stay alive while uploaded is in
        // use.
        cv::UMat const uploaded = source.getUMat(cv::ACCESS_READ);
        CPUBuffer fromUMat;
        ASSERT_TRUE(fromUMat.upload(uploaded));
        cv::UMat back;
        ASSERT_TRUE(fromUMat.download(back));
        EXPECT_TRUE(sameMatrices(back.getMat(cv::ACCESS_READ), source));
    }
}

TEST(BufferMatrices, SignedAndHalfMatricesCannotBeUploadedButBuffersOfThemDownload) {
    cv::Mat const signedPixels = randomMatrix(3, 4, CV_16SC1, 1);
    CPUBuffer buffer;
    EXPECT_EQ(linesLoggedBy([&] { EXPECT_FALSE(buffer.upload(signedPixels)); }).size(), 1u);
    EXPECT_TRUE(buffer.isEmpty());

    CPUBuffer signedBuffer;
    // The pointer form is told the pixel type and needs no mapping from OpenCV. The download needs
    // only the way to OpenCV, which s16c1 has, so it works although the matrix upload was refused.
    ASSERT_TRUE(signedBuffer.upload(signedPixels.data, static_cast<int>(signedPixels.step[0]), 4, 3,
                                    PixelType::s16c1));
    cv::Mat downloaded;
    ASSERT_TRUE(signedBuffer.download(downloaded));
    EXPECT_TRUE(sameMatrices(downloaded, signedPixels));
}

TEST(BufferMatrices, DownloadKeepsAMatrixOfTheRightShapeAndWritesIntoIt) {
    CPUBuffer buffer(5, 3, PixelType::u8c1, Buffer::Flag::zeroFill);
    cv::Mat parent(10, 10, CV_8UC1, cv::Scalar(7));
    // The window shares the memory of parent. Had download made a new matrix, parent would keep
    // all its 100 sevens; written in place, 5 × 3 = 15 of them become zero.
    cv::Mat window = parent(cv::Rect(2, 2, 5, 3));
    ASSERT_TRUE(buffer.download(window));
    EXPECT_EQ(window.data, parent.ptr(2) + 2);  // not re-created
    EXPECT_EQ(cv::countNonZero(parent), 100 - 15);
}

TEST(BufferMatrices, BaseUMatDownloadOnlyShapesTheMatrix) {
    std::vector<std::uint8_t> pixels(12, 3);
    CPUBufferView const view(pixels.data(), 4, 4, 3, PixelType::u8c1);
    cv::UMat matrix;
    // The matrix gets its shape and type, but the result is false because no pixels were copied. A
    // caller must go by the result, not by the shape.
    EXPECT_FALSE(view.download(matrix));
    EXPECT_EQ(matrix.rows, 3);
    EXPECT_EQ(matrix.cols, 4);
    EXPECT_EQ(matrix.type(), CV_8UC1);
}

// A matrix cannot take a negative size: OpenCV's own error says so.
TEST(BufferMatrices, ANegativeSizeRaisesOpenCvsErrorOnDownload) {
    CPUBufferView const narrow(nullptr, 0, -1, 5, PixelType::u8c1);
    CPUBufferView const low(nullptr, 4, 4, -2, PixelType::u8c1);
    // A negative width and a negative height are each tried on a Mat and on a UMat.
    for (CPUBufferView const* view : {&narrow, &low}) {
        cv::Mat matrix;
        EXPECT_THROW((void)view->download(matrix), cv::Exception);
        cv::UMat umatrix;
        EXPECT_THROW((void)view->download(umatrix), cv::Exception);
    }
}

}  // namespace
}  // namespace quarn::filterChain
