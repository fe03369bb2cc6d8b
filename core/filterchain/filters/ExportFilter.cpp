#include "core/filterchain/filters/ExportFilter.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/detail/HostTransfer.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Mio.h"
#include "core/utilities/Paths.h"

namespace quarn::filterChain {

namespace {

constexpr int exportCounterLast = 1000;

struct ExportFileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using ExportFile = std::unique_ptr<std::FILE, ExportFileCloser>;

// The MAT Level 4 type code and element type of the one-channel buffers a record holds.
struct MatRecordType {
    std::int32_t code;
    int openCvType;
};

bool matRecordTypeOf(PixelType pixelType, MatRecordType& type) {
    switch (pixelType) {
        case PixelType::f32c1: type = {10, CV_32FC1}; return true;
        case PixelType::u16c1: type = {40, CV_16UC1}; return true;
        case PixelType::u8c1: type = {50, CV_8UC1}; return true;
        default: return false;
    }
}

// The mio element type and channel count of the pixel types the filter's pin accepts; false
// for any other type (one a widened pin lets in), which a mio file would hold mislabelled.
bool mioLayoutOf(PixelType pixelType, std::pair<filesystem::mio::ElementType, int>& layout) {
    using filesystem::mio::ElementType;
    switch (pixelType) {
        case PixelType::u16c1: layout = {ElementType::uint16, 1}; return true;
        case PixelType::u8c1: layout = {ElementType::uint8, 1}; return true;
        case PixelType::u8c3: layout = {ElementType::uint8, 3}; return true;
        case PixelType::u8c4: layout = {ElementType::uint8, 4}; return true;
        case PixelType::f32c1: layout = {ElementType::float32, 1}; return true;
        default: return false;
    }
}

bool writeAll(std::FILE* file, void const* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

}  // namespace

struct ExportFilter::Impl_ {
    std::string filePath;
    std::string fileName;
    cv::Mat matWork;      // the transposed MAT record, reused from frame to frame
    cv::Mat downloaded;   // the host copy of the buffer, reused from frame to frame
    CPUBuffer ringHost;   // where a GL buffer's downloads land, reused from frame to frame
    std::vector<std::uint8_t> packed;  // the packed rows of a mio export
    std::vector<std::uint8_t> encoded;  // the bytes of an image export, reused from frame to frame
};

char const* ExportFilter::getInterfaceName() { return "ExportFilter"; }

Filter* ExportFilter::create() { return new ExportFilter(); }

ExportFilter::ExportFilter() : impl_(std::make_unique<Impl_>()) {
    setName(getInterfaceName());
    EnumFlags<PixelType> const accepted(PixelType::u16c1, PixelType::u8c1, PixelType::u8c3, PixelType::u8c4,
                                        PixelType::f32c1);
    addInputPin("input", this, {}, accepted, {});
    addOutputPin("output", this, {}, accepted, {});
    auto& registry = getParameterRegistry();
    registry.registerParameter("exportType", this, &ExportFilter::getExportType, &ExportFilter::setExportType);
    registry.registerParameter("isBlocking", this, &ExportFilter::isBlocking, &ExportFilter::setBlocking);
    registry.registerParameter("numBuffers", this, &ExportFilter::getNumBuffers, &ExportFilter::setNumBuffers);
    registry.registerParameter("filePath", this, &ExportFilter::getFilePath, &ExportFilter::setFilePath);
    registry.registerParameter("fileName", this, &ExportFilter::getFileName, &ExportFilter::setFileName);
    registry.registerParameter("useFileNamePrefix", this, &ExportFilter::isUseFileNamePrefix,
                               &ExportFilter::setUseFileNamePrefix);
    registry.registerParameter("appendData", this, &ExportFilter::isAppendData, &ExportFilter::setAppendData);
}

ExportFilter::~ExportFilter() = default;

char const* ExportFilter::getDescription() const { return "A filter that exports data to file"; }

void ExportFilter::release() { delete this; }

void ExportFilter::setExportType(ImageFileFormat type) { updateParameter(exportType_, type); }

void ExportFilter::setBlocking(bool blocking) { updateParameter(blocking_, blocking); }

void ExportFilter::setNumBuffers(int numBuffers) { updateParameter(numBuffers_, numBuffers); }

std::string ExportFilter::getFilePath() const { return impl_->filePath; }

void ExportFilter::setFilePath(std::string path) { updateParameter(impl_->filePath, std::move(path)); }

std::string ExportFilter::getFileName() const { return impl_->fileName; }

void ExportFilter::setFileName(std::string name) { updateParameter(impl_->fileName, std::move(name)); }

void ExportFilter::setUseFileNamePrefix(bool useFileNamePrefix) {
    updateParameter(useFileNamePrefix_, useFileNamePrefix);
}

void ExportFilter::setAppendData(bool appendData) { updateParameter(appendData_, appendData); }

std::string ExportFilter::getFullPath(std::string extension) const {
    std::string path = impl_->filePath;
    if (!path.empty()) path += '/';
    path += impl_->fileName;
    if (useFileNamePrefix_ && !appendData_) path += fmt::format("{:04}", counter_);
    path += extension;
    return path;
}

FilterResult ExportFilter::deliverOutput(Object const& object) {
    auto* output = dynamic_cast<OutputPin*>(getPin("output"));
    if (output == nullptr) return detail::loggedFailure(this, errc::outputPinDisconnected);
    return output->deliver(object);
}

FilterResult ExportFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return deliverOutput(object);
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    if (buffer == nullptr || buffer->isEmpty() || !pin.getPixelTypes().contains(buffer->pixelType)) {
        return detail::loggedFailure(this, errc::invalidInput);
    }
    if (isDirty() || buffer->getFrameId() != lastFrame_) {
        FilterResult const exported = exportBuffer(*buffer);
        if (!isSuccess(exported)) return exported;
        counter_ = counter_ < exportCounterLast ? counter_ + 1 : 0;
        lastFrame_ = buffer->getFrameId();
        setDirty(false);
    }
    return deliverOutput(object);
}

FilterResult ExportFilter::exportBuffer(Buffer const& buffer) {
    switch (exportType_) {
        case ImageFileFormat::mat: {
            MatRecordType type{};
            // Refused before the file is opened, so an existing file is never emptied.
            if (!matRecordTypeOf(buffer.pixelType, type)) return detail::loggedFailure(this, errc::invalidInput);
            if (!writeToMatLab(&buffer)) return detail::loggedFailure(this, errc::executionFailed);
            return {};
        }
        case ImageFileFormat::tiff: return exportImage(buffer, ".tiff");
        case ImageFileFormat::png: return exportImage(buffer, ".png");
        case ImageFileFormat::jpeg: return exportImage(buffer, ".jpeg");
        case ImageFileFormat::mio: {
            // A type without a mio layout is refused, not written as single bytes: that file
            // would hold other data than its label says and count as exported.
            std::pair<filesystem::mio::ElementType, int> layout;
            if (!mioLayoutOf(buffer.pixelType, layout)) return detail::loggedFailure(this, errc::invalidInput);
            if (!exportMio(buffer)) return detail::loggedFailure(this, errc::executionFailed);
            return {};
        }
        default: return detail::loggedFailure(this, errc::invalidParameter);
    }
}

FilterResult ExportFilter::exportImage(Buffer const& buffer, char const* extension) {
    std::vector<std::uint8_t>& bytes = impl_->encoded;
    try {
        if (!buffer.download(impl_->downloaded)) return detail::loggedFailure(this, errc::executionFailed);
        if (!cv::imencode(extension, impl_->downloaded, bytes)) {
            return detail::loggedFailure(this, errc::executionFailed);
        }
    } catch (cv::Exception const&) {
        return detail::loggedFailure(this, errc::executionFailed);
    }
    std::error_code const written = filesystem::writeFile(filesystem::toPath(getFullPath("")), bytes);
    if (written) {
        FilterResult const result{written, this};
        logFilterError(result);
        return result;
    }
    return {};
}

bool ExportFilter::exportMio(Buffer const& buffer) {
    std::pair<filesystem::mio::ElementType, int> layout;
    if (!mioLayoutOf(buffer.pixelType, layout)) return false;
    auto const [elementType, channels] = layout;
    // Packed rows, whatever the stride of the buffer's memory.
    auto const rowBytes = static_cast<std::size_t>(buffer.width) * static_cast<std::size_t>(buffer.getBytesPerPixel());
    impl_->packed.resize(rowBytes * static_cast<std::size_t>(buffer.height));
    try {
        if (!buffer.download(impl_->packed.data(), static_cast<int>(rowBytes), buffer.width, buffer.height)) {
            return false;
        }
        filesystem::mio::save(filesystem::toPath(getFullPath(".mio")), impl_->packed.data(), elementType, 1,
                              channels, buffer.height, buffer.width);
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

bool ExportFilter::writeToMatLab(Buffer const* buffer) {
    MatRecordType type{};
    if (buffer == nullptr || !matRecordTypeOf(buffer->pixelType, type)) return false;
    cv::Mat& downloaded = impl_->downloaded;
    cv::Mat ringImage;
    cv::Mat const* pixels = &downloaded;
    try {
        if (auto const* gl = dynamic_cast<GLBuffer const*>(buffer)) {
            // A GL download through a ring of pixel buffers hands back the frame read n downloads
            // earlier and nothing while the ring fills: no record is written until an image has
            // arrived, so that no record holds pixels that were never read.
            CPUBuffer& host = impl_->ringHost;
            bool copied = false;
            if (!gl->download(host, createAsyncParameters(blocking_, numBuffers_), copied)) return false;
            if (!copied) return true;
            ringImage = cv::Mat(host.height, host.width, type.openCvType, host.getData(true),
                                static_cast<std::size_t>(host.stride));
            pixels = &ringImage;
        } else {
            if (!buffer->download(downloaded, createAsyncParameters(blocking_, numBuffers_))) return false;
            // The record is written from the downloaded pixels, so an asynchronous copy must end first.
            detail::finishHostTransfer(*buffer);
        }
    } catch (std::exception const&) {
        return false;
    }
    ExportFile const file(std::fopen(filesystem::toPath(getFullPath(".mat")).c_str(), appendData_ ? "ab" : "wb"));
    if (!file) return false;
    std::string name = "image";
    if (appendData_) name += fmt::format("{:04}", counter_);
    cv::Mat& work = impl_->matWork;
    if (work.rows != buffer->width || work.cols != buffer->height || work.type() != type.openCvType) {
        work.create(buffer->width, buffer->height, type.openCvType);
    }
    if (work.empty()) return true;
    // Column-major, as the format stores matrices: the transposed image, written whole.
    cv::transpose(*pixels, work);
    std::int32_t const header[5] = {type.code, buffer->height, buffer->width, 0,
                                    static_cast<std::int32_t>(name.size() + 1)};
    bool const written = writeAll(file.get(), header, sizeof header) &&
                         writeAll(file.get(), name.c_str(), name.size() + 1) &&
                         writeAll(file.get(), work.data, work.total() * work.elemSize());
    return written && std::fflush(file.get()) == 0;
}

}  // namespace quarn::filterChain
