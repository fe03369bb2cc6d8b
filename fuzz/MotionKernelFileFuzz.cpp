// libFuzzer target for the motion deblurring filter's kernel file: the input is the whole file,
// offered as a bank for maxMotion 2. A bank is taken only from a well-formed file (type 11,
// dimensions 3, 3, 5, 5, complete data, anything after it unread) and then has the sizes 5, 5,
// 3, 3 (225 floats); a file that cannot be read throws std::ios_base::failure, the bank untouched.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace quarn::filterChain {
// The deblurring filter's kernel-file loader, kept private, fuzzed here.
struct MotionDeblurringFilterAccess {
    static bool loadKernelFile(std::string const& path, int maxMotion, emxArray_real32_T* bank) {
        return CPUMotionDeblurringFilter::loadKernelFile(path, maxMotion, bank);
    }
};
}  // namespace quarn::filterChain

namespace {

// The input as a file in memory, reachable by a path.
class MotionFuzzFile {
public:
    MotionFuzzFile(std::uint8_t const* data, std::size_t size) : fd_(::memfd_create("kernels", MFD_CLOEXEC)) {
        for (std::size_t done = 0; fd_ >= 0 && done < size;) {
            ssize_t const written = ::write(fd_, data + done, size - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
    }
    ~MotionFuzzFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MotionFuzzFile(MotionFuzzFile const&) = delete;
    MotionFuzzFile& operator=(MotionFuzzFile const&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    MotionFuzzFile file(data, size);
    if (!file.ok()) return 0;
    quarn::filterChain::detail::EmxReal32 const bank = quarn::filterChain::detail::newEmxReal32(4);
    bool loaded = false;
    try {
        loaded = quarn::filterChain::MotionDeblurringFilterAccess::loadKernelFile(file.path(), 2, bank.get());
    } catch (std::ios_base::failure const&) {
    }
    std::int32_t const wellFormed[5] = {11, 3, 3, 5, 5};
    bool const expected = size >= 20 + 225 * 4 && std::memcmp(data, wellFormed, sizeof wellFormed) == 0;
    if (loaded != expected) std::abort();
    bool const sized = bank->sizes[0] == 5 && bank->sizes[1] == 5 && bank->sizes[2] == 3 && bank->sizes[3] == 3;
    bool const untouched = bank->sizes[0] == 0 && bank->sizes[1] == 0 && bank->sizes[2] == 0 && bank->sizes[3] == 0;
    if (loaded ? !sized : !untouched) std::abort();
    return 0;
}
