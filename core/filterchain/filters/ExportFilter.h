#pragma once

// Writes each new buffer reaching "input" to a file and passes the buffer on unchanged through
// "output": Level 4 MAT-files (optionally one variable per frame appended to one file), mio
// matrix files, and TIFF, PNG and JPEG images encoded by OpenCV. A frame delivered again
// (same FrameId, no parameter changed) is passed on without being written again.
//
// File names: filePath + "/" (when filePath is not empty) + fileName + the four-digit export
// counter (only with useFileNamePrefix on and appendData off) + ".mat" or ".mio"; images get
// no extension. The counter runs 0, 1, ..., 1000, 0, ...
//
// A failed export (errc 2 for a MAT export of a colour buffer, or a mio export of a type
// outside the pin's own five that a widened pin lets in; errc 7 for a failed transfer,
// encoding, open or write, or the write's own code for an image file) is logged and returned;
// nothing is delivered, and the counter, the last FrameId and the dirty flag stay, so the same
// buffer is written when it arrives again. The filter writes wherever the process may write.

#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ImageFileFormat.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <string>

namespace quarn::filterChain {

class ExportFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    ExportFilter();
    ~ExportFilter() override;

    char const* getDescription() const override;
    void release() override;

    // Registered parameters, in index order; setters mark the filter dirty only on a change
    // and validate nothing.
    ImageFileFormat getExportType() const { return exportType_; }
    void setExportType(ImageFileFormat type);
    bool isBlocking() const { return blocking_; }
    void setBlocking(bool blocking);
    int getNumBuffers() const { return numBuffers_; }
    void setNumBuffers(int numBuffers);
    std::string getFilePath() const;
    void setFilePath(std::string path);
    std::string getFileName() const;
    void setFileName(std::string name);
    bool isUseFileNamePrefix() const { return useFileNamePrefix_; }
    void setUseFileNamePrefix(bool useFileNamePrefix);
    bool isAppendData() const { return appendData_; }
    void setAppendData(bool appendData);

    // The path of the next file with the given extension.
    std::string getFullPath(std::string extension) const;

    // Writes (or appends) one MAT record of a u16c1, u8c1 or f32c1 buffer; false when the
    // buffer's type has no MAT record here, or the download, the open or a write fails.
    bool writeToMatLab(Buffer const* buffer);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult exportBuffer(Buffer const& buffer);
    FilterResult exportImage(Buffer const& buffer, char const* extension);
    bool exportMio(Buffer const& buffer);
    FilterResult deliverOutput(Object const& object);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    ImageFileFormat exportType_ = ImageFileFormat::mat;
    int counter_ = 0;
    bool blocking_ = true;
    int numBuffers_ = 3;
    bool useFileNamePrefix_ = false;
    bool appendData_ = false;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
