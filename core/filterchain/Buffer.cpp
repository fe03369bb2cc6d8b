/*
 * Adapts the transfer calls of Buffer to one another and translates pixel types to and from
 * OpenCV. The byte-span and cv::Mat overloads check or convert their arguments and then call the
 * overload that takes a raw pointer with stride, width and height. Pixel sizes and type
 * conversions are looked up in a single table, so a new pixel type needs a row there. Bad span
 * arguments throw, whereas an unknown pixel type is logged and reported through the return value.
 */
#include "core/filterchain/Buffer.h"

#include <cstdint>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/RowCopy.h"

namespace quarn::filterChain {

namespace {

// These texts name the function in log entries and are written by hand, so they do not follow a
// change of the declarations.
constexpr char uploadBytesSignature[] =
    "bool quarn::filterChain::Buffer::upload(quarn::Bytes, int, int, int, quarn::filterChain::PixelType, "
    "quarn::optional<AsyncParameters>)";
constexpr char downloadBytesSignature[] =
    "bool quarn::filterChain::Buffer::download(quarn::WritableBytes, int, int, int, "
    "quarn::optional<AsyncParameters>) const";
constexpr char toOpenCvSignature[] =
    "static int quarn::filterChain::Buffer::getOCVTypeFromBuffer(quarn::filterChain::PixelType)";
constexpr char fromOpenCvSignature[] =
    "static quarn::filterChain::PixelType quarn::filterChain::Buffer::getBufferTypeFromOCV(int)";

struct PixelTypeInfo {
    PixelType pixelType;
    int bytesPerPixel;
    int openCvType;
    bool fromOpenCv;  // whether the OpenCV type maps back to this pixel type
};

// Rows marked false convert to OpenCV only: an s16c1 buffer can be downloaded into a CV_16SC1
// matrix, but uploading such a matrix finds no pixel type and returns false.
constexpr PixelTypeInfo pixelTypes[] = {
    {PixelType::u16c1, 2, CV_16UC1, true},  {PixelType::u16c2, 4, CV_16UC2, true},
    {PixelType::u8c1, 1, CV_8UC1, true},    {PixelType::u8c3, 3, CV_8UC3, true},
    {PixelType::u8c4, 4, CV_8UC4, true},    {PixelType::f32c1, 4, CV_32FC1, true},
    {PixelType::f32c2, 8, CV_32FC2, true},  {PixelType::s16c1, 2, CV_16SC1, false},
    {PixelType::s32c1, 4, CV_32SC1, false}, {PixelType::f16c1, 2, CV_16FC1, false},
    {PixelType::f32c4, 16, CV_32FC4, true},
};

// The result points into the static table and is null for a type without a row,
// PixelType::undefined among them.
PixelTypeInfo const* findPixelType(PixelType pixelType) {
    for (auto const& info : pixelTypes)
        if (info.pixelType == pixelType) return &info;
    return nullptr;
}

// Validates the arguments of a transfer over a byte span of the given size.
void checkSpan(char const* signature, std::size_t spanSize, int stride, int width, int height) {
    // Signs are tested first, because the casts below would turn a negative value into a huge
    // unsigned one.
    if (stride < 0 || width < 0 || height < 0) {
        detail::logAndThrow<std::invalid_argument>(signature, "Dimensions must not be negative");
    }
    // Multiplied in 64 bits, since stride * height can exceed an int. A stride of 1280 and a
    // height of 480 need at least 614400 bytes.
    if (static_cast<std::uint64_t>(spanSize) < static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height)) {
        detail::logAndThrow<std::invalid_argument>(signature, "Span size must be at least stride * height");
    }
}

}  // namespace

Buffer::Buffer(DeviceType type) : deviceType(type) {}

Buffer::Buffer(DeviceType type, int w, int h, PixelType pt, EnumFlags<Flag>)
    : width(w), height(h), pixelType(pt), deviceType(type) {}

Buffer::~Buffer() = default;

bool Buffer::upload(CPUBufferView const& view, quarn::optional<AsyncParameters> async) {
    return upload(view.getData(), view.stride, view.width, view.height, view.pixelType, async);
}

bool Buffer::upload(cv::Mat const& matrix, quarn::optional<AsyncParameters> async) {
    PixelType const type = getBufferTypeFromOCV(matrix.type());
    // getBufferTypeFromOCV has already logged the reason.
    if (type == PixelType::undefined) return false;
    // step[0] is the distance between rows in bytes, so a matrix that is a region of a larger one
    // is read with the right stride.
    return upload(matrix.data, static_cast<int>(matrix.step[0]), matrix.cols, matrix.rows, type, async);
}

bool Buffer::upload(cv::UMat const& matrix, quarn::optional<AsyncParameters>) {
    // The mapping of the matrix ends when this call returns, so the copy cannot outlive it:
    // it is always synchronous.
    cv::Mat const mapped = matrix.getMat(cv::ACCESS_READ);
    return upload(mapped, quarn::optional<AsyncParameters>{});
}

bool Buffer::download(CPUBufferSpan span, quarn::optional<AsyncParameters> async) const {
    return download(span.getDataMutable(), span.stride, span.width, span.height, async);
}

bool Buffer::download(cv::Mat& matrix, quarn::optional<AsyncParameters> async) const {
    // The matrix takes its type from this buffer, whatever type it had before.
    int const type = getOCVTypeFromBuffer(pixelType);
    if (type == -1) return false;
    // create keeps a matrix of at most two dimensions that already has this shape and type.
    matrix.create(height, width, type);
    // data and step are read after create, which may have given the matrix new memory.
    return download(matrix.data, static_cast<int>(matrix.step[0]), matrix.cols, matrix.rows, async);
}

bool Buffer::download(cv::UMat& matrix, quarn::optional<AsyncParameters>) const {
    int const type = getOCVTypeFromBuffer(pixelType);
    if (type != -1) matrix.create(height, width, type);
    return false;
}

void Buffer::setBufferType(std::uint64_t type) { bufferType = type; }

std::uint64_t Buffer::getBufferType() const { return bufferType; }

// The row length is widened to 64 bits before the multiplication, so the product cannot overflow;
// the aligned result still has to fit an int.
int Buffer::calculateStride(int w, int bytesPerPixel, int alignment) {
    return static_cast<int>(detail::alignUp(static_cast<std::int64_t>(w) * bytesPerPixel, alignment));
}

// The pointer overload receives no length, so the span is checked here, before bytes are
// transferred.
bool Buffer::upload(quarn::Bytes data, int s, int w, int h, PixelType pt, quarn::optional<AsyncParameters> async) {
    checkSpan(uploadBytesSignature, data.size(), s, w, h);
    return upload(data.data(), s, w, h, pt, async);
}

bool Buffer::download(quarn::WritableBytes data, int s, int w, int h,
                      quarn::optional<AsyncParameters> async) const {
    checkSpan(downloadBytesSignature, data.size(), s, w, h);
    return download(data.data(), s, w, h, async);
}

// An unknown type gives 0 without a log entry, unlike the OpenCV conversions below.
int Buffer::getBytesPerPixel(PixelType pt) {
    auto const* info = findPixelType(pt);
    return info != nullptr ? info->bytesPerPixel : 0;
}

// Failure is -1 because 0 is a valid OpenCV type, CV_8UC1.
int Buffer::getOCVTypeFromBuffer(PixelType pt) {
    if (auto const* info = findPixelType(pt)) return info->openCvType;
    detail::logError(toOpenCvSignature, pt == PixelType::undefined ? "Undefined PixelType" : "Unsupported Buffer type");
    return -1;
}

PixelType Buffer::getBufferTypeFromOCV(int type) {
    // Keeps the depth and channel bits, so a value that also carries matrix flags still finds its
    // row.
    int const masked = type & 0xfff;
    for (auto const& info : pixelTypes)
        if (info.fromOpenCv && info.openCvType == masked) return info.pixelType;
    detail::logError(fromOpenCvSignature, "Unsupported OpenCV type");
    return PixelType::undefined;
}

// An empty optional stands for a blocking transfer, and numBuffers is then ignored.
quarn::optional<Buffer::AsyncParameters> createAsyncParameters(bool isBlocking, int numBuffers) {
    if (isBlocking) return {};
    return Buffer::AsyncParameters{numBuffers};
}

}  // namespace quarn::filterChain
