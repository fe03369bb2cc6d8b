// PNG pictures through libpng. libpng reports errors by a long jump, so the frames that arm it
// (PngSteps) hold only plain data; the C++ objects live in their callers.

#include "legacy/fileformats/CPNGfileFormat.h"

#include <csetjmp>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <png.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CWriteTarget.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

namespace {

// Also the offset of the first pixel, since a picture record is this header followed directly by
// its rows.
constexpr unsigned int kPngHeaderSize = sizeof(GEOMETRIC_INFO_T);
constexpr unsigned int kPictureRevision = 1637;
constexpr unsigned int kPngRescaleRevision = 100;
// The picture header takes width and height as 16-bit values, so 65535 is the largest side that
// survives the casts in ReadPicture.
constexpr unsigned int kPngMaxSide = 0xFFFF;

// Where the PNG comes from: a file or a block of bytes.
struct PngInput {
    // A non-null file selects reading from it, and data and left are then not used. ReadInput
    // makes this choice on each call.
    std::FILE* file;
    const unsigned char* data;
    std::size_t left;
};

// Where the PNG goes: a growing block (a failed growth is reported after the callback).
struct PngOutput {
    std::vector<unsigned char>* bytes;
    // Tells a failed allocation from other libpng errors once the jump has landed in
    // PngSteps::Encode.
    bool failed;
};

// Must not return to libpng. It lands in whichever setjmp was armed last for this structure: the
// one in Begin, Rows or Encode.
void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadInput(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (input->file != nullptr) {
        // A short count means end of file or a read error; both end the read in the same way.
        if (std::fread(out, 1, count, input->file) != count) {
            png_error(png, "file ends early");
        }
        return;
    }
    if (count > input->left) {
        png_error(png, "data ends early");
    }
    std::memcpy(out, input->data, count);
    input->data += count;
    input->left -= count;
}

// Exceptions stop here, as they must not travel through libpng's C frames. The error is raised by
// WriteOutput after this function has returned, so the long jump does not leave from inside a
// catch block.
bool Append(PngOutput* output, const unsigned char* bytes, std::size_t count) noexcept {
    try {
        output->bytes->insert(output->bytes->end(), bytes, bytes + count);
        return true;
    } catch (...) {
        output->failed = true;
        return false;
    }
}

void WriteOutput(png_structp png, png_bytep bytes, png_size_t count) {
    if (!Append(static_cast<PngOutput*>(png_get_io_ptr(png)), bytes, count)) {
        png_error(png, "out of memory");
    }
}

// The vector needs no flush, yet a null function would make libpng flush the output pointer as a
// FILE.
void FlushOutput(png_structp) {}

// One read: the structures live across the two steps.
struct PngReader {
    png_structp png;
    png_infop info;
    PngInput* input;
    unsigned int width;
    unsigned int height;
    std::size_t rowBytes;
};

// A read runs Begin, then Rows, then End. Begin and Rows leave the structures alone when they
// fail, so End has to run whatever they return; ReadPicture sees to that with a guard object.
struct PngSteps {
    // Reads the header and sets the transforms to 8-bit RGB.
    static unsigned int Begin(PngReader* r) {
        r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (r->png == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        r->info = png_create_info_struct(r->png);
        if (r->info == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        // This jump target is good only until Begin returns, because its frame is gone afterwards.
        // Rows therefore arms its own.
        if (setjmp(png_jmpbuf(r->png)) != 0) {
            return ERR_NOHANDLE;
        }
        png_set_read_fn(r->png, r->input, ReadInput);
        // Makes png_read_info fail on a larger side, before memory for the picture is asked for.
        png_set_user_limits(r->png, kPngMaxSide, kPngMaxSide);
        png_read_info(r->png, r->info);
        // Together these four bring each PNG colour type to three 8-bit samples: expand turns
        // palettes into RGB and small gray depths into 8 bits, then 16-bit samples lose their low
        // byte, alpha is dropped and gray is spread over three channels.
        png_set_expand(r->png);
        png_set_strip_16(r->png);
        png_set_strip_alpha(r->png);
        png_set_gray_to_rgb(r->png);
        // Must be set before the update below, so that png_read_image merges the passes of an
        // interlaced file into full rows.
        png_set_interlace_handling(r->png);
        // Makes the values read next describe the rows after the transforms. A 16-bit RGBA row of
        // 10 pixels is 80 bytes in the file's form and 30 after this call.
        png_read_update_info(r->png, r->info);
        r->width = png_get_image_width(r->png, r->info);
        r->height = png_get_image_height(r->png, r->info);
        r->rowBytes = png_get_rowbytes(r->png, r->info);
        return ERR_OK;
    }

    // Needs one pointer for each of the r->height rows, each with room for r->rowBytes. An error
    // partway leaves the earlier rows filled.
    static unsigned int Rows(PngReader* r, png_bytep* rows) {
        if (setjmp(png_jmpbuf(r->png)) != 0) {
            return ERR_NOHANDLE;
        }
        png_read_image(r->png, rows);
        return ERR_OK;
    }

    // Copes with a Begin that stopped at either creation step: without png there is nothing to
    // free, and without info a null is passed in its place.
    static void End(PngReader* r) {
        if (r->png != nullptr) {
            png_destroy_read_struct(&r->png, r->info != nullptr ? &r->info : nullptr, nullptr);
        }
    }

    // Unlike the reading steps, this creates and frees its structures in one call, so it has no
    // matching End. The encoded bytes are appended to output->bytes, and after a failure part of
    // the stream may remain there.
    static unsigned int Encode(PngOutput* output, png_bytep* rows, unsigned int width, unsigned int height) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
        if (png == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        png_infop info = png_create_info_struct(png);
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            return ERR_OUT_OF_MEMORY;
        }
        if (setjmp(png_jmpbuf(png)) != 0) {
            png_destroy_write_struct(&png, &info);
            return output->failed ? ERR_OUT_OF_MEMORY : ERR_NOHANDLE;
        }
        png_set_write_fn(png, output, WriteOutput, FlushOutput);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_set_rows(png, info, rows);
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct(&png, &info);
        return ERR_OK;
    }
};

// Reads the PNG into a YCbCr picture record (geometric header and pixels).
unsigned int ReadPicture(PngInput& input, std::unique_ptr<unsigned char[]>& picture, unsigned int& size) {
    PngReader reader{nullptr, nullptr, &input, 0, 0, 0};
    // Frees the libpng structures on every return below. It may have a destructor because this
    // function arms no setjmp itself; the jumps end inside PngSteps.
    struct Ender {
        PngReader* reader;
        ~Ender() { PngSteps::End(reader); }
    } ender{&reader};
    unsigned int status = PngSteps::Begin(&reader);
    if (status != ERR_OK) {
        return status;
    }
    // Worked out in 64 bits, as the largest sides give 65535 * 65535 * 3 = 12884508675 bytes, more
    // than 32 bits hold. Such a picture is refused below.
    const std::uint64_t bytes = kPngHeaderSize + std::uint64_t{reader.width} * reader.height * 3;
    // The rowBytes test confirms that the transforms really gave three bytes per pixel. The block
    // is sized from the width and the rows are spaced by rowBytes, so the two must agree.
    if (reader.width == 0 || reader.height == 0 || reader.width > kPngMaxSide || reader.height > kPngMaxSide ||
        reader.rowBytes != std::size_t{reader.width} * 3 || bytes > std::numeric_limits<unsigned int>::max()) {
        return ERR_NOHANDLE;
    }
    picture.reset(new (std::nothrow) unsigned char[bytes]);
    if (!picture) {
        return ERR_OUT_OF_MEMORY;
    }
    std::vector<png_bytep> rows;
    try {
        rows.resize(reader.height);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    for (unsigned int y = 0; y < reader.height; ++y) {
        // libpng decodes straight into the record behind the header, without a second buffer. At
        // width 100, row 2 starts 600 bytes after the header.
        rows[y] = picture.get() + kPngHeaderSize + std::size_t{y} * reader.rowBytes;
    }
    status = PngSteps::Rows(&reader, rows.data());
    if (status != ERR_OK) {
        picture.reset();
        return status;
    }
    // Fields not set here stay zero, which puts the upper left corner and the first valid pixel at
    // 0. The last valid positions are inclusive: a width of 640 gives 639.
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 3;
    header.imageWidth = static_cast<std::uint16_t>(reader.width);
    header.imageHeight = static_cast<std::uint16_t>(reader.height);
    header.lastValidX = static_cast<std::uint16_t>(reader.width - 1);
    header.lastValidY = static_cast<std::uint16_t>(reader.height - 1);
    std::memcpy(picture.get(), &header, kPngHeaderSize);
    auto* pixel = reinterpret_cast<YCBCR_T*>(picture.get() + kPngHeaderSize);
    const std::size_t count = std::size_t{reader.width} * reader.height;
    for (std::size_t i = 0; i < count; ++i) {
        // Source and target are the same three bytes, so the conversion has to read all of them
        // before it stores the first.
        ConvertRGBtoYCBCR(reinterpret_cast<const RGB_T*>(pixel + i), pixel + i, COLOR_SPACE_YCBCR_STUDIO);
    }
    size = static_cast<unsigned int>(bytes);
    return ERR_OK;
}

// Shared by both ReadFile forms. It decodes the picture, fits it to the size the buffer wants and
// adds it as the visual image.
unsigned int ReadCommon(CImageBuffer& buffer, PngInput& input) {
    std::unique_ptr<unsigned char[]> picture;
    unsigned int size = 0;
    unsigned int status = ReadPicture(input, picture, size);
    if (status != ERR_OK) {
        return status;
    }
    buffer.SetFileMode(FILEFORMAT_PNG_NO_IR);  // as far as the buffer allows it
    GEOMETRIC_INFO_T header{};
    std::memcpy(&header, picture.get(), kPngHeaderSize);
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    buffer.GetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, properties);
    const CVrexRect& rect = properties.rect;
    // The edges are inclusive, hence the added 1: left 0 and right 639 make a width of 640.
    const long rw = static_cast<long>(rect.right) + 1 - rect.left;
    const long rh = static_cast<long>(rect.bottom) + 1 - rect.top;
    // An empty rectangle, one that already matches or one with a side above 65535 leaves the
    // picture as decoded. A 640 by 480 picture for a rectangle of 800 by 600 is rescaled.
    if (rw > 0 && rh > 0 && (rw != header.imageWidth || rh != header.imageHeight) && rw <= kPngMaxSide && rh <= kPngMaxSide) {
        const CResourceValue source(reinterpret_cast<char*>(picture.get()), size, CResourceValue::COPY_TYPE_REFERENCE,
                                    CResourceValue::VALUE_HINT_NONE, 0);
        CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
        CImageBuffer::RESCALE_T rescale{1.0, 0, 0};
        char* rescaled = nullptr;
        unsigned int rescaledSize = 0;
        unsigned int revision = 0;
        // A failed rescale keeps the picture at its own size.
        if (RescaleImage(source, static_cast<unsigned int>(rw), static_cast<unsigned int>(rh), result, &rescale.scale,
                         &rescale.xOffset, &rescale.yOffset, COLOR_SPACE_YCBCR_STUDIO) == ERR_OK &&
            result.GetTransparent(&rescaled, rescaledSize, revision, CResourceValue::COPY_TYPE_COPY) == ERR_OK &&
            rescaled != nullptr) {
            // Takes ownership of the rescaled copy and frees the decoded picture. This may happen
            // only now, because RescaleImage read the old block through source.
            picture.reset(reinterpret_cast<unsigned char*>(rescaled));
            size = rescaledSize;
            // Records the scale and offsets that RescaleImage stored, so it is added only when the
            // picture really was rescaled. If this fails, no visual image is added.
            status = buffer.AddPart(CImageBuffer::PART_RESCALE, reinterpret_cast<const unsigned char*>(&rescale),
                                    sizeof(rescale), kPngRescaleRevision, CResourceValue::COPY_TYPE_COPY, nullptr,
                                    CImageBuffer::WRITE_HINT_NONE);
            if (status != ERR_OK) {
                return status;
            }
        }
    }
    status = buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.get(), size, kPictureRevision,
                            CResourceValue::COPY_TYPE_ADOPT, nullptr, CImageBuffer::WRITE_HINT_NONE);
    // Ownership is given up only once AddPart has succeeded; after a failure picture still frees
    // the block.
    if (status == ERR_OK) {
        picture.release();
    }
    return status;
}

// The buffer's visual image as a PNG.
unsigned int Encode(const CImageBuffer& buffer, std::vector<unsigned char>& png) {
    CResourceValue* value = nullptr;
    unsigned int status = buffer.GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &value);
    if (status != ERR_OK) {
        return status;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // A copy is requested because the loop below turns the pixels into RGB in place, while the
    // buffer is const and must keep its YCbCr picture.
    status = value->GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        return status;
    }
    // Frees the copy on every return. The row pointers lead into it, so it has to live until
    // PngSteps::Encode is done.
    std::unique_ptr<char[]> copy(bytes);
    GEOMETRIC_INFO_T header{};
    if (bytes == nullptr || size < kPngHeaderSize) {
        return ERR_BAD_DATA;
    }
    std::memcpy(&header, bytes, kPngHeaderSize);
    // The record must match its header exactly, as the loops below take their bounds from the
    // header alone. A 640 by 480 picture needs 921600 bytes after the header.
    if (header.pixelSize != 3 || header.imageWidth == 0 || header.imageHeight == 0 ||
        kPngHeaderSize + std::uint64_t{header.imageWidth} * header.imageHeight * 3 != size) {
        return ERR_BAD_DATA;
    }
    auto* pixel = reinterpret_cast<RGB_T*>(bytes + kPngHeaderSize);
    const std::size_t count = std::size_t{header.imageWidth} * header.imageHeight;
    for (std::size_t i = 0; i < count; ++i) {
        ConvertYCBCRtoRGB(reinterpret_cast<const YCBCR_T*>(pixel + i), pixel + i, COLOR_SPACE_YCBCR_STUDIO);
    }
    std::vector<png_bytep> rows;
    try {
        rows.resize(header.imageHeight);
        // Half the record size is only a first guess that saves regrowth; Append still enlarges
        // the vector when the PNG turns out longer.
        png.reserve(size / 2);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    for (unsigned int y = 0; y < header.imageHeight; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(bytes + kPngHeaderSize + std::size_t{y} * header.imageWidth * 3);
    }
    PngOutput output{&png, false};
    return PngSteps::Encode(&output, rows.data(), header.imageWidth, header.imageHeight);
}

}  // namespace

// ReadCommon's status is kept until the file is closed, so the handle is released on success and
// failure alike. The unnamed last argument is ignored.
unsigned int CPNGfileFormat::ReadFile(CImageBuffer& buffer, const CText& path, unsigned int) {
    std::FILE* file = std::fopen(path.AsChar() != nullptr ? path.AsChar() : "", "rb");
    if (file == nullptr) {
        return ERR_CANT_OPEN_FILE_FOR_READING;
    }
    PngInput input{file, nullptr, 0};
    const unsigned int status = ReadCommon(buffer, input);
    std::fclose(file);
    return status;
}

unsigned int CPNGfileFormat::ReadFile(CImageBuffer& buffer, const char* data, unsigned int size, unsigned int) {
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    // A null file makes ReadInput take its bytes from data. The block is only read, and stays with
    // the caller.
    PngInput input{nullptr, reinterpret_cast<const unsigned char*>(data), size};
    return ReadCommon(buffer, input);
}

unsigned int CPNGfileFormat::WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) {
    // The target is opened first, so a target the overwrite rule refuses gives the open's status
    // even when the buffer has no picture; a failed encoding then undoes the open.
    CWriteTarget target;
    // Overwrite values above OVERWRITE_REPLACE are all opened as OVERWRITE_UPDATE.
    unsigned int status = target.Open(path, overwrite > OVERWRITE_REPLACE ? OVERWRITE_UPDATE : overwrite);
    if (status != ERR_OK) {
        return status;
    }
    std::vector<unsigned char> png;
    status = Encode(buffer, png);
    if (status == ERR_OK) {
        status = target.Write(png.data(), png.size());
    }
    if (status != ERR_OK) {
        target.Discard();
        return status;
    }
    // The write counts as done only when this succeeds, so its status is the one returned.
    return target.Commit();
}

unsigned int CPNGfileFormat::WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size) {
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    *data = nullptr;
    // Both results are cleared before any work, so after a later failure the caller finds a null
    // pointer and a size of 0.
    size = 0;
    std::vector<unsigned char> png;
    const unsigned int status = Encode(buffer, png);
    if (status != ERR_OK) {
        return status;
    }
    // The size is returned as an unsigned int, so a longer PNG is refused rather than reported
    // with a cut-off length.
    if (png.size() > std::numeric_limits<unsigned int>::max()) {
        return ERR_OUT_OF_RANGE;
    }
    // The vector frees its own memory on return, so the caller gets a separate block, to be
    // released with delete[].
    char* out = new (std::nothrow) char[png.size()];
    if (out == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(out, png.data(), png.size());
    *data = out;
    size = static_cast<unsigned int>(png.size());
    return ERR_OK;
}

}  // namespace VREX
