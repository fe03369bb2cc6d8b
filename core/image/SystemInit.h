#pragma once

// The process-wide holder of the system path: the folder that the system image format uses as
// the home of its working files. Its first use hands the empty path to the format factory,
// which roots the older image library's folders in a private folder of the process (see
// quarn::formats::alpha::initRootDirectory). The format factory touches it before anything
// else, so the folders are set before the first format exists.

#include <string>

namespace quarn::image {

class SystemInit {
public:
    // The one object; made on first use (safe from several threads).
    static SystemInit& instance();

    SystemInit(SystemInit const&) = delete;
    SystemInit& operator=(SystemInit const&) = delete;

    // Stores the path with a final "/" ("./" for an empty one) and hands it to the formats.
    void setSystemPath(std::string path);
    // Stores the empty path and hands it to the formats.
    void resetSystemPath();
    std::string getSystemPath() const { return systemPath_; }

private:
    SystemInit();

    std::string systemPath_;
};

}  // namespace quarn::image
