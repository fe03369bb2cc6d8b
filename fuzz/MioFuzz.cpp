// libFuzzer target for the "mio" matrix file reader: the input is the whole file. The header
// is read, then (when the announced elements are not too large to allocate) the elements,
// into a buffer of the announced size and into one a byte too small.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/utilities/Mio.h"

namespace mio = quarn::filesystem::mio;

namespace {

constexpr std::size_t kMaxElementBytes = 1u << 20;

// The input as a file in memory, reachable by a path.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : mFd(::memfd_create("mio", MFD_CLOEXEC)) {
        for (std::size_t done = 0; mFd >= 0 && done < size;) {
            const ssize_t written = ::write(mFd, data + done, size - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
    }
    ~MemoryFile() {
        if (mFd >= 0)
            ::close(mFd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return mFd >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(mFd); }

private:
    int mFd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    if (!file.ok())
        return 0;
    const std::string path = file.path();
    std::size_t dataSize = 0;
    mio::ElementType type{};
    int d[4] = {};
    try {
        mio::loadHeader(path, dataSize, type, d[0], d[1], d[2], d[3]);
    } catch (const std::exception&) {
        return 0;
    }
    if (dataSize > kMaxElementBytes)
        return 0;
    std::vector<unsigned char> elements(dataSize + 1);
    try {
        mio::load(path, elements.data(), dataSize, type, d[0], d[1], d[2], d[3]);
    } catch (const std::exception&) {
    }
    if (dataSize > 0) {
        try {
            mio::load(path, elements.data(), dataSize - 1);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
