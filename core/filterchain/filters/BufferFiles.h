#pragma once

// Buffers in and out of the system: image, mio and raw pixel files, images encoded in memory,
// and host access to any buffer. The functions hold no state; every failure is an exception.
//
// Two decoders differ on purpose: load keeps depth, channels and alpha (colour in OpenCV's
// blue, green, red order), decodeBuffer always gives one gray channel.
//
// Raw pixel files have no header: height rows of exactly width × bytes per pixel bytes, top
// row first. mio files written here and read here hold packed rows as well (d0 = 1, d1 = the
// channels, d2 = the height, d3 = the width).

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/ImageFileFormat.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::filterChain {

// Fills the buffer from a file OpenCV decodes (unchanged depth and channels), else from a mio
// file. std::invalid_argument "The fileName is empty"; std::system_error with the read's code;
// std::runtime_error with OpenCV's text, "Not a mio file" (neither an image nor a mio table
// that describes a u8c1, u8c3, u8c4, u16c1 or f32c1 image exactly) or "Failed to upload the
// data to the buffer".
void load(std::string const& path, Buffer& buffer);
CPUBuffer load(std::string const& path);
// Loads directory/prefix + index (at least four digits) + suffix for every index from first to
// last, appending to out; an exception stops the loop and keeps what was appended.
void load(std::string const& directory, std::string const& prefix, std::string const& suffix, std::uint64_t first,
          std::uint64_t last, std::vector<CPUBuffer>& out);

// Writes the buffer through an ExportFilter: path + ".mat" or ".mio" for those formats, the
// path itself for images. std::invalid_argument "The fileName is empty", "Directory <dir>
// doesn't exist" or "No file name specified - "<path>" is a directory path"; std::runtime_error
// "Failed to save the image:<path>" when the export fails.
void save(std::string const& path, Buffer const& buffer, ImageFileFormat format);

// Raw pixel files. std::invalid_argument "The fileName is empty", "Unsupported pixel type"
// (no size, or a width below 1); std::system_error with the read's code; std::runtime_error
// "Data size doesn't match" or "Failed to upload the data to the buffer".
void loadPixelData(std::string const& path, Buffer& buffer, int width, int height, PixelType type);
CPUBuffer loadPixelData(std::string const& path, int width, int height, PixelType type);
void loadPixelData(std::string const& directory, std::string const& prefix, std::string const& suffix, int width,
                   int height, std::uint64_t first, std::uint64_t last, PixelType type, std::vector<CPUBuffer>& out);
// The path checks of save; std::runtime_error "Failed to download the data from the buffer";
// std::system_error with the write's code.
void savePixelData(std::string const& path, Buffer const& buffer);

// The buffer as a TIFF, PNG or JPEG file in memory. std::runtime_error "Failed to download the
// buffer to a cv::Mat" or "Failed to encode the buffer"; std::invalid_argument "Unsupported
// encoding" for the other formats; OpenCV's errors pass.
void encodeBuffer(Buffer const& buffer, std::vector<std::uint8_t>& out, ImageFileFormat format);
// An image file in memory as one gray channel of its depth. std::runtime_error "Failed to
// decode the data" or "Failed to upload the OpenCV data to the buffer".
void decodeBuffer(std::vector<std::uint8_t> const& bytes, Buffer& buffer);
CPUBuffer decodeBuffer(std::vector<std::uint8_t> const& bytes);

// A view of the buffer's own host memory (its stride, size, type, colour space and FrameId),
// or empty when the memory is not reachable from the host. A GLBuffer gives none: its host
// mirror holds rows of another layout than its pixel type.
quarn::optional<CPUBufferView> asCpuBuffer(Buffer const& buffer);
// Always a view: the buffer's own memory, or scratch after a download into it (scratch takes
// the colour space and FrameId). std::runtime_error "Failed to download the data from the
// buffer" when the download is refused.
CPUBufferView asCpuBuffer(Buffer const& buffer, CPUBuffer& scratch,
                          quarn::optional<Buffer::AsyncParameters> async = {});
// Calls fn once with a host view of the buffer, valid only during the call; an empty fn
// raises std::bad_function_call.
void withCpuBuffer(Buffer const& buffer, std::function<void(CPUBufferView const&)> const& fn,
                   quarn::optional<Buffer::AsyncParameters> async = {});

}  // namespace quarn::filterChain
