#pragma once

// A thermal image loaded from a radiometric file (FFF or radiometric JPEG) that remembers the
// path it came from, so that save() writes it back there. It opens from a path, from bytes or
// from a stream; every open replaces the image in the same object and rebuilds its settings
// objects, and the measurements stored in the file are read. A file that holds several frames
// is stepped through with the owned sequence player.
//
// isThermalImage() tells from the first bytes whether a file, buffer or stream holds a
// radiometric image, without loading it. The stream form never throws, and the byte form throws
// only for null or empty input; both never read outside what they are given and end after a
// number of steps bounded by the input's size.
//
// Errors: std::invalid_argument for bad arguments and non-infrared images, std::system_error
// with the format's code when its loader fails, std::runtime_error when the format loaded
// nothing, std::logic_error (logged) for save() of an image that did not come from a path.
// A failed open leaves the settings objects of the previous image; they read the format's
// current frame on every call. Movable, not copyable; a moved-from object may only be
// destroyed or assigned to.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/image/ThermalImage.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"

namespace quarn::image {

namespace playback {
class ThermalSequencePlayer;
}

class ThermalImageFile : public ThermalImage {
public:
    // The factory's default format (or the given one; null means the default), no image.
    ThermalImageFile();
    explicit ThermalImageFile(std::unique_ptr<formats::Format> format);
    // Default construction, then open(); the open's exception leaves the constructor.
    explicit ThermalImageFile(char const* path);
    explicit ThermalImageFile(std::string path);
    explicit ThermalImageFile(quarn::span<std::uint8_t const> bytes);
    explicit ThermalImageFile(std::istream& stream);
    ~ThermalImageFile() override;
    ThermalImageFile(ThermalImageFile&&) noexcept;
    ThermalImageFile& operator=(ThermalImageFile&&) noexcept;
    ThermalImageFile(ThermalImageFile const&) = delete;
    ThermalImageFile& operator=(ThermalImageFile const&) = delete;

    // A path equal to the stored file name is not loaded again. On success the path becomes
    // the file name. On failure the file name keeps its old value while the format still holds
    // the previous image; when the format took the refused file's image (a load that failed
    // part-way, a file that counts no images, an image that is not infrared) the name is
    // cleared, so save() cannot write that image over the previous file. A load that fails throws
    // std::system_error with the format's code, "Failed to open the image: " + path + ": " +
    // the code's message, and what the file shows in parentheses where the code says less
    // ("is a directory", "not an image file", "the JPEG data ends early", ...).
    void open(char const* path);
    void open(std::string path);
    // Clears the file name before loading, so it stays empty also when loading fails. Failures
    // as for a path, without the path.
    void open(quarn::span<std::uint8_t const> bytes);
    // Reads the stream's remaining content and opens it as bytes.
    void open(std::istream& stream);

    // Overwrite the file the image was opened from, rendering the picture or with the given one.
    // The inherited create() and insert() change the image in place, like calibration or
    // rotation, and keep the file name: the caller chose to change this file's image, so save()
    // writes the changed image back (unlike a refused open, which clears the name because the
    // caller never chose the image it left behind). Use saveAs() for another file.
    void save(FileFormat format) const;
    void save(filterChain::Buffer const& picture, FileFormat format) const;

    // Empty text unless the image came from a path.
    char const* getFileName() const;

    playback::ThermalSequencePlayer& getThermalSequencePlayer();
    playback::ThermalSequencePlayer const& getThermalSequencePlayer() const;

    // std::invalid_argument "The fileName is empty"; std::runtime_error "Unable to open file "
    // + path when the file cannot be opened.
    static bool isThermalImage(std::string const& path);
    // Reads from the stream's current position; false for anything unreadable.
    static bool isThermalImage(std::istream& stream);
    // std::invalid_argument "Input data is nullptr" for null data or no bytes.
    static bool isThermalImage(quarn::span<std::uint8_t const> bytes);

private:
    // Loads through the loader; describe() says what is wrong with the source when it fails.
    template <typename Loader, typename Describe>
    void loadWith(std::string const& suffix, Loader&& loader, Describe&& describe);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::image
