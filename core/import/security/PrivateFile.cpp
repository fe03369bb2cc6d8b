/*
 * Writes a text to a file only its owner may use and reports failure through the outcome instead
 * of throwing. The first error is the one kept: it skips the writing, and the close still runs.
 */
#include "core/import/security/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::import::security {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

FileWriteOutcome writePrivateFile(std::string const& path, std::string const& text) {
    FileWriteOutcome outcome;
    int const descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        outcome.error = lastError();
        return outcome;
    }
    outcome.opened = true;
    // The mode given to open applies only to a file it creates, so fchmod tightens an existing
    // one. It comes before the truncation, so a refused change leaves the old content whole.
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(descriptor, 0) != 0) {
        outcome.error = lastError();
    }
    std::size_t written = 0;
    while (!outcome.error && written < text.size()) {
        ssize_t const count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            outcome.error = lastError();
        } else {
            written += static_cast<std::size_t>(count);
        }
    }
    if (::close(descriptor) != 0 && !outcome.error) {
        outcome.error = lastError();
    }
    return outcome;
}

}  // namespace quarn::import::security
