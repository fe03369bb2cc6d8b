#pragma once

// A fresh directory under the system's temporary folder for one test, removed with
// everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quarn::testing {

class ScratchDirectory final {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "calvora-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch directory");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(ScratchDirectory const&) = delete;
    ScratchDirectory& operator=(ScratchDirectory const&) = delete;

    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }
    std::string operator/(std::string const& name) const { return file(name); }

private:
    std::string path_;
};

}  // namespace quarn::testing
