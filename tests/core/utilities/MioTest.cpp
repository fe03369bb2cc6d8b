/*
 * Checks saving and loading of "mio" array files: the exact bytes written, the fields and elements
 * read back, and the refusal of bad shapes, damaged files and failing system calls. Files are made
 * in a scratch directory, either by mio::save or byte by byte with writeBytes, so the writer and
 * the reader are each held against bytes the other did not produce. The expected exception type
 * carries meaning: std::invalid_argument for what the caller passed, std::ios_base::failure for
 * what the file or the system did.
 */
#include "core/utilities/Mio.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/core/utilities/MioSamples.h"
#include "tests/support/ScratchDirectory.h"

namespace mio = quarn::filesystem::mio;
using quarn::testing::ScratchDirectory;

namespace {

// A file that cannot be opened comes back as an empty vector, just like an empty file.
std::vector<std::uint8_t> readBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates, so a loop may reuse one path for shorter contents. The stream closes on
// return, which puts the bytes in the file before the reader opens it.
void writeBytes(std::string const& path, std::vector<std::uint8_t> const& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using quarn::testing::le32;
std::vector<std::uint8_t> const& float32Fixture = quarn::testing::mioFloat32Fixture();

// Runs `read` on a thread of its own on which every close() fails with EIO, as a close on a
// network file system can: a seccomp filter binds that thread alone. Returns what `read`
// threw; nullopt when the filter cannot be installed here. The descriptors left open by the
// refused closes are closed afterwards.
std::optional<std::exception_ptr> runWhereClosesFail(std::string const& path, std::function<void()> const& read) {
    // Tells two outcomes apart that both lack an exception: nullopt when no filter was installed,
    // and an optional holding a null pointer when read returned normally.
    bool installed = false;
    std::exception_ptr thrown;
    // An installed filter cannot be removed again, so it has to end with a thread made for it. The
    // join lets installed and thrown be read afterwards without a lock.
    std::thread([&] {
        // Loads the system call number and compares it with close. On a match the next statement
        // returns EIO without running the call; otherwise one statement is skipped and the call is
        // allowed.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog const filter{static_cast<unsigned short>(std::size(program)), program};
        // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so
        // this order matters.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
            return;
        }
        installed = true;
        // An exception that left the thread function would end the whole program, so it is carried
        // out as a pointer.
        try {
            read();
        } catch (...) {
            thrown = std::current_exception();
        }
    }).join();
    // Descriptors belong to the process, so this thread, which has no filter, can close what the
    // other left open. They are found by their link target, so path must be spelled the way the
    // kernel reports it.
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With the error_code overload an entry that cannot be read gives an empty path, which
        // matches nothing, instead of throwing.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
            ::close(std::stoi(entry.path().filename().string()));
        }
    }
    if (!installed) return std::nullopt;
    return thrown;
}

}  // namespace

TEST(MioFile, SaveWritesHeaderAndElementsAsNumpyLaysThemOut) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    float const values[] = {1, 2, 3, 4, 5, 6};
    mio::save(path, values, mio::ElementType::float32, 1, 1, 2, 3);
    EXPECT_EQ(readBytes(path), float32Fixture);
}

TEST(MioFile, LoadReadsTheFixtureBack) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    writeBytes(path, float32Fixture);

    std::size_t size = 0;
    mio::ElementType type{};
    int d[4] = {};
    mio::loadHeader(path, size, type, d[0], d[1], d[2], d[3]);
    EXPECT_EQ(type, mio::ElementType::float32);
    // Six elements of 4 bytes; the 20 header bytes are not counted.
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(std::vector<int>(d, d + 4), (std::vector<int>{1, 1, 2, 3}));

    std::array<float, 6> values{};
    mio::load(path, values.data(), sizeof(values));
    EXPECT_EQ(values, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
}

TEST(MioFile, EverySampleFileLoadsItsElements) {
    ScratchDirectory dir;
    auto const path = dir.file("s.mio");
    // The loop includes a sample without elements, for which size must be 0 and load must accept
    // an empty destination.
    for (auto const& sample : quarn::testing::validMioSamples()) {
        SCOPED_TRACE(sample.size());
        writeBytes(path, sample);
        std::size_t size = 0;
        mio::ElementType type{};
        int d[4] = {};
        mio::loadHeader(path, size, type, d[0], d[1], d[2], d[3]);
        ASSERT_EQ(size, sample.size() - 20);
        std::vector<std::uint8_t> elements(size);
        mio::load(path, elements.data(), elements.size());
        EXPECT_EQ(elements, std::vector<std::uint8_t>(sample.begin() + 20, sample.end()));
    }
}

TEST(MioFile, ElementSizeFollowsTheTypeCode) {
    // dataBytes is 12 times the element size: code 8 has 16-byte elements and gives 192, code 11
    // has 4-byte elements and gives 48. The codes 13 and -1 have no known size and count as one
    // byte per element.
    struct Case { std::int32_t code; std::size_t dataBytes; };
    // Shape (1, 3, 2, 2): 12 elements.
    Case const cases[] = {{0, 12},   {1, 12},   {2, 24},   {3, 24}, {4, 48},  {5, 48},  {6, 96},  {7, 96},
                          {8, 192},  {9, 192},  {10, 24},  {11, 48}, {12, 96}, {13, 12}, {-1, 12}};
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    // As large as the biggest case needs, so save has enough source bytes for every code.
    std::vector<std::uint8_t> const data(192, 0x5a);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        mio::save(path, data.data(), static_cast<mio::ElementType>(c.code), 1, 3, 2, 2);
        EXPECT_EQ(readBytes(path).size(), 20 + c.dataBytes);
        std::size_t size = 0;
        mio::ElementType type{};
        int d1, d2, d3, d4;
        mio::loadHeader(path, size, type, d1, d2, d3, d4);
        // An unknown code must come back unchanged, not be replaced or refused.
        EXPECT_EQ(static_cast<std::int32_t>(type), c.code);
        EXPECT_EQ(size, c.dataBytes);
    }
}

TEST(MioFile, LoadRefusesTooSmallDestinationWithoutWritingIt) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    writeBytes(path, float32Fixture);

    // One byte less than the 24 the fixture holds, filled with a pattern that would reveal even a
    // partial write.
    std::vector<std::uint8_t> small(23, 0xee);
    try {
        mio::load(path, small.data(), small.size());
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Destination buffer is too small.");
    }
    EXPECT_EQ(small, std::vector<std::uint8_t>(23, 0xee));

    // The header's fields still come back with the refusal.
    std::size_t size = 0;
    mio::ElementType headerType{};
    int h1 = 0, h2 = 0, h3 = 0, h4 = 0;
    mio::loadHeader(path, size, headerType, h1, h2, h3, h4);
    mio::ElementType type{};
    // Starting at -1 shows that load really filled the fields before it threw.
    int d1 = -1, d2 = -1, d3 = -1, d4 = -1;
    EXPECT_THROW(mio::load(path, small.data(), small.size(), type, d1, d2, d3, d4), std::invalid_argument);
    EXPECT_EQ(type, headerType);
    EXPECT_EQ(std::vector<int>({d1, d2, d3, d4}), std::vector<int>({h1, h2, h3, h4}));

    // Six bytes more than needed: the first 24 receive the elements and the rest must keep the
    // pattern.
    std::vector<std::uint8_t> large(30, 0xee);
    mio::load(path, large.data(), large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.begin() + 24, float32Fixture.begin() + 20));
    EXPECT_EQ(std::vector<std::uint8_t>(large.begin() + 24, large.end()), std::vector<std::uint8_t>(6, 0xee));
}

TEST(MioFile, EmptyShapeLoadsNothingAndTrailingBytesAreIgnored) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    // A null source is acceptable only because 1 x 0 x 5 x 5 leaves nothing to write; the same
    // pointer with a non-empty shape is refused in a later test.
    mio::save(path, nullptr, mio::ElementType::uint16, 1, 0, 5, 5);
    EXPECT_EQ(readBytes(path).size(), 20u);
    mio::load(path, nullptr, 0);

    // The header announces two one-byte elements but five bytes follow, so the three 9s are
    // surplus and must not reach the destination.
    auto bytes = le32({0, 1, 1, 1, 2});
    bytes.insert(bytes.end(), {7, 8, 9, 9, 9});
    writeBytes(path, bytes);
    std::uint8_t two[2] = {};
    mio::load(path, two, sizeof(two));
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(two[1], 8);
}

// However large the other dimensions, a 0 among them makes the shape empty: the file is its
// header alone, and both readers take it.
TEST(MioFile, AZeroDimensionEmptiesTheShapeWhereverItStands) {
    // The product reaches 2^63 before a trailing 0 is multiplied in, so an overflow check that
    // ignores later zeros would refuse a valid empty shape.
    constexpr int big = 2097152;  // 2^21: three of them and a byte exceed a signed 64-bit size
    struct Case { char const* name; mio::ElementType type; std::array<int, 4> dims; };
    Case const cases[] = {
        {"zero first", mio::ElementType::uint8, {0, big, big, big}},
        {"zero last, after an overflowing product", mio::ElementType::uint8, {big, big, big, 0}},
        {"zero third, wide elements", mio::ElementType::int128, {INT32_MAX, INT32_MAX, 0, INT32_MAX}},
    };
    ScratchDirectory dir;
    auto const path = dir.file("empty.mio");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const& d = c.dims;
        auto const header = le32({static_cast<std::int32_t>(c.type), d[0], d[1], d[2], d[3]});
        EXPECT_NO_THROW(mio::save(path, nullptr, c.type, d[0], d[1], d[2], d[3]));
        EXPECT_EQ(readBytes(path), header);
        // Writes the header by hand again, so that the reading half does not depend on what save
        // produced.
        writeBytes(path, header);
        // A start value other than 0 proves that loadHeader sets the size.
        std::size_t size = 1;
        mio::ElementType type{};
        int d1 = -1, d2 = -1, d3 = -1, d4 = -1;
        ASSERT_NO_THROW(mio::loadHeader(path, size, type, d1, d2, d3, d4));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ((std::array<int, 4>{d1, d2, d3, d4}), d);
        EXPECT_NO_THROW(mio::load(path, nullptr, 0));
    }
    // A 0 does not excuse a negative dimension.
    EXPECT_THROW(mio::save(path, nullptr, mio::ElementType::uint8, 0, -1, 1, 1), std::invalid_argument);
    // The same rule on the reading side, where the bad dimension comes from the file and so is
    // reported as a stream failure.
    writeBytes(path, le32({0, 0, -1, 1, 1}));
    std::size_t size = 0;
    mio::ElementType type{};
    int d1, d2, d3, d4;
    EXPECT_THROW(mio::loadHeader(path, size, type, d1, d2, d3, d4), std::ios_base::failure);
}

TEST(MioFile, MalformedFilesFailCleanlyBeforeAnyAllocation) {
    struct Case { char const* name; std::vector<std::uint8_t> bytes; };
    // Appends n element bytes to a header; 23 of them fall one short of the 24 that shape (1, 1,
    // 2, 3) announces.
    auto withData = [](std::vector<std::uint8_t> header, std::size_t n) {
        header.resize(header.size() + n, 1);
        return header;
    };
    // The cancelling case multiplies to 1 x -2 x -2 x 1 = 4 and has 4 bytes of data, so only a
    // check of each dimension's sign can catch it. The INT32_MAX cases need the size to be
    // computed without wrapping and compared with the real file length.
    Case const cases[] = {
        {"empty file", {}},
        {"truncated header", {0x0b, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"header only, data announced", le32({11, 1, 1, 2, 3})},
        {"data cut short", withData(le32({11, 1, 1, 2, 3}), 23)},
        {"4 EiB announced by a 20-byte file", le32({0, INT32_MAX, INT32_MAX, 1, 1})},
        {"negative dimension", le32({0, 1, -1, 4, 4})},
        {"negative dimensions cancelling out", withData(le32({0, 1, -2, -2, 1}), 4)},
        {"size beyond 64 bits", le32({8, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX})},
    };
    ScratchDirectory dir;
    auto const path = dir.file("bad.mio");
    // Large enough for the 24-byte cases, so the refusal there can only come from the file. The 4
    // EiB case would not fit, yet still expects a stream failure, so the file must be checked
    // before the destination.
    std::vector<std::uint8_t> destination(64);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        std::size_t size = 0;
        mio::ElementType type{};
        int d1, d2, d3, d4;
        EXPECT_THROW(mio::loadHeader(path, size, type, d1, d2, d3, d4), std::ios_base::failure);
        EXPECT_THROW(mio::load(path, destination.data(), destination.size()), std::ios_base::failure);
    }
    std::size_t size = 0;
    mio::ElementType type{};
    int d1, d2, d3, d4;
    EXPECT_THROW(mio::loadHeader(dir.file("missing.mio"), size, type, d1, d2, d3, d4), std::ios_base::failure);
}

TEST(MioFile, SaveReportsFilesItCannotWrite) {
    ScratchDirectory dir;
    float const values[] = {1, 2, 3, 4, 5, 6};
    EXPECT_THROW(mio::save(dir.file("no/such/dir.mio"), values, mio::ElementType::float32, 1, 1, 2, 3),
                 std::ios_base::failure);
    // The device does not exist everywhere, so this part runs only where it can be written to.
    if (::access("/dev/full", W_OK) == 0) {
        // Every write to /dev/full fails with "no space left"; the buffered bytes only
        // reach it when the file is closed.
        EXPECT_THROW(mio::save("/dev/full", values, mio::ElementType::float32, 1, 1, 2, 3), std::ios_base::failure);
    }
}

TEST(MioFile, SaveRefusesImpossibleShapesWithoutCreatingTheFile) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    // A single byte suffices as the source, since the shapes must be refused before any element is
    // read.
    std::uint8_t const byte = 0;
    EXPECT_THROW(mio::save(path, &byte, mio::ElementType::uint8, 1, -1, 1, 1), std::invalid_argument);
    EXPECT_THROW(mio::save(path, &byte, mio::ElementType::int128, INT32_MAX, INT32_MAX, INT32_MAX, 2),
                 std::invalid_argument);
    EXPECT_THROW(mio::save(path, nullptr, mio::ElementType::uint8, 1, 1, 1, 1), std::invalid_argument);
    // Proves that the arguments are checked before the file is opened, since opening it would have
    // left an empty file behind.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(MioFile, ReaderTakesHeaderAndElementsFromTheFileItOpened) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    auto const cutPath = dir.file("cut.mio");
    writeBytes(path, float32Fixture);
    writeBytes(cutPath, float32Fixture);
    // Both readers must be built before the files change below; they keep the files they opened,
    // not the paths.
    mio::Reader replaced(path);
    mio::Reader cutShort(cutPath);

    // A new file put in place of the path leaves the opened one as it was.
    auto other = le32({0, 1, 1, 1, 2});
    other.insert(other.end(), {7, 8});
    writeBytes(dir.file("other.mio"), other);
    // The rename puts another file under the same name while the opened one lives on, so the
    // reader must still report 24 bytes of float32 and not two of uint8.
    ASSERT_EQ(std::rename(dir.file("other.mio").c_str(), path.c_str()), 0);
    EXPECT_EQ(replaced.type(), mio::ElementType::float32);
    EXPECT_EQ(replaced.dataSize(), 24u);
    std::array<float, 6> values{};
    replaced.readElements(values.data(), sizeof(values));
    EXPECT_EQ(values, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));

    // The opened file cut short after its header was checked: the read fails instead of
    // returning part of the elements.
    ASSERT_EQ(::truncate(cutPath.c_str(), 22), 0);
    EXPECT_THROW(cutShort.readElements(values.data(), sizeof(values)), std::ios_base::failure);
}

TEST(MioFile, ReadersReportAFailedClose) {
    ScratchDirectory dir;
    auto const path = dir.file("m.mio");
    writeBytes(path, float32Fixture);
    std::size_t size = 0;
    mio::ElementType type{};
    int d[4] = {};
    std::array<float, 6> values{};
    struct Case { char const* name; std::function<void()> read; };
    // The lambdas write their results into the variables above by reference. Reading itself
    // succeeds in each, so the exception can only stem from the close.
    Case const cases[] = {
        {"loadHeader", [&] { mio::loadHeader(path, size, type, d[0], d[1], d[2], d[3]); }},
        {"load", [&] { mio::load(path, values.data(), sizeof(values), type, d[0], d[1], d[2], d[3]); }},
        {"load without the header's fields", [&] { mio::load(path, values.data(), sizeof(values)); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const thrown = runWhereClosesFail(path, c.read);
        // No filter means the failure cannot be produced here, so the test is skipped rather than
        // passed.
        if (!thrown.has_value()) GTEST_SKIP() << "seccomp filters cannot be installed here";
        try {
            // Rethrowing a null pointer is not allowed, hence the check. A null one means read
            // returned normally, and control falls through to the reported failure.
            if (*thrown) std::rethrow_exception(*thrown);
            ADD_FAILURE() << "the failed close went unreported";
        } catch (std::ios_base::failure const& e) {
            // Error codes are equal only if value and category both match, so the exception must
            // carry the EIO of the close in the generic category.
            EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category())) << e.what();
        }
    }
}
