/*
 * Checks the operating-system layer by comparing its results with the platform itself: errno,
 * getpid, timegm, real files and a real child process. The last error is the errno of the calling
 * thread, so GetLastError has to be read before another call can change it. Work that deletes the
 * process-wide context key runs in child processes and returns its verdict as an exit code. The
 * file tests share a fixture with a temporary directory and pass wide paths, which the layer turns
 * into UTF-8.
 */
#include "legacy/platform/OsLayer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "legacy/platform/UserGroups.h"
#include "tests/legacy/platform/OsTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

// POSIX leaves this declaration to the program; the spawn test passes the variable on so that the
// child inherits the environment.
extern char** environ;

namespace {

using ostest::TempDir;
using ostest::widen;

}  // namespace

// --- Per-thread context -----------------------------------------------------

TEST(ThreadContext, KeyIsCreatedOnceUnderConcurrentFirstCalls) {
    std::atomic<bool> go{false};
    std::vector<uint64_t> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // The threads spin until all have been started, so that their first calls overlap as
            // closely as possible; otherwise one thread could finish before the next began.
            while (!go) {
            }
            check_tls_index();
            seen[i] = get_tls_index();
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    for (uint64_t key : seen) {
        EXPECT_EQ(key, seen[0]);
    }
    EXPECT_NE(seen[0] & 0xFFFFFFFFu, 0xFFFFFFFFu);
}

TEST(ThreadContext, InitGivesAFreshContextAndDeinitDropsIt) {
    check_tls_index();
    EXPECT_EQ(common_thread_init(), 1);
    set_user_id(9);
    set_group_id(3);
    EXPECT_EQ(common_thread_init(), 1);  // zeroes the thread's context
    EXPECT_EQ(get_user_id(), 0);
    EXPECT_EQ(get_group_id(), 0);
    set_user_id(9);
    EXPECT_EQ(common_thread_deinit(), 1);
    EXPECT_EQ(common_thread_deinit(), 1);  // nothing left to free
    EXPECT_EQ(get_user_id(), 0);           // a new zeroed context on first use
    common_thread_deinit();
}

TEST(ThreadContext, AfterTheKeyIsDeletedNothingUsesIt) {
    // Deleting the key is process-wide and final: checked in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The verdict is gathered in one flag and becomes the exit code. After the deletion a stored
    // user id is dropped (7 goes in, 0 comes out), init and deinit still report 1, and a second
    // deletion gives EINVAL.
    EXPECT_EXIT(
        {
            common_thread_init();
            set_user_id(5);
            common_thread_deinit();
            bool fine = delete_tls_key() == 0;
            check_tls_index();  // not created again
            fine = fine && (get_tls_index() & 0xFFFFFFFFu) == 0xFFFFFFFFu;
            fine = fine && common_thread_init() == 1 && common_thread_deinit() == 1;
            set_user_id(7);
            fine = fine && get_user_id() == 0 && delete_tls_key() == EINVAL;
            std::exit(fine ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ThreadContext, AThreadStillRunningWhenTheKeyIsDeletedFreesItsContextAtDeinit) {
    // The process end deletes the key while task threads may still be finishing; the leak check
    // at the child's exit fails the case if their contexts are lost.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> stage{0};
            std::thread task([&] {
                // Stage 1 says the context exists, stage 2 that the key is gone. The main thread
                // deletes the key between the two, so this deinit runs without a key and still has
                // to find and free the context.
                common_thread_init();
                set_user_id(4);
                stage = 1;
                while (stage != 2) {
                }
                common_thread_deinit();
            });
            while (stage != 1) {
            }
            const bool deleted = delete_tls_key() == 0;
            stage = 2;
            task.join();
            std::exit(deleted ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ThreadIds, UniqueAmongLivingThreadsAndStable) {
    const uint64_t mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    uint64_t other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<unsigned long>(getpid()));
}

TEST(LastError, IsPerThreadErrno) {
    SetLastError(ENOENT);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));
    unsigned otherBefore = 1;
    // otherBefore starts at 1, so the 0 must have come from the new thread. The EACCES it leaves
    // behind belongs to its own errno and must not replace the ENOENT set above.
    std::thread([&] {
        SetLastError(0);
        otherBefore = GetLastError();
        SetLastError(EACCES);
    }).join();
    EXPECT_EQ(otherBefore, 0u);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));
}

// --- Clocks -------------------------------------------------------------------

TEST(Clocks, TickCountFollowsTheWallClockAndMonotonicTimeTheMonotonicOne) {
    long seconds = 0;
    unsigned ms = 0;
    unixmillitime(&seconds, &ms);
    // The product is formed in 64 bits and then cut to 32; it wraps after 2^32 ms, about 49.7
    // days. An unsigned difference stays right across the wrap: ticks 3 against 0xFFFFFFFE give 5.
    const unsigned expectedTicks = static_cast<unsigned>(static_cast<uint64_t>(seconds) * 1000u + ms);
    EXPECT_LE(GetTickCount() - expectedTicks, 1000u);  // unsigned: wraps like the ticks
    EXPECT_LE(std::labs(unixtime(nullptr) - seconds), 1);

    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    EXPECT_LE(std::labs(GetMonotonicTime() - static_cast<long>(monotonic.tv_sec)), 1);
    long monoSeconds = 0;
    unsigned monoMs = 1000;
    // EXPECT_EQ takes its operands by reference, so monoSeconds is read after the call has stored
    // into it. Starting monoMs at 1000 makes a value that was never stored fail the next check.
    EXPECT_EQ(GetMonotonicMilliTime(&monoSeconds, &monoMs), monoSeconds);
    EXPECT_LT(monoMs, 1000u);
    EXPECT_LE(std::labs(monoSeconds - static_cast<long>(monotonic.tv_sec)), 1);
}

TEST(Clocks, SleepWaitsAtLeastTheTime) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Sleep(30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(Sleep(0), 0);
}

// --- Calendar -----------------------------------------------------------------

TEST(Calendar, DaysInMonthFollowTheGregorianCalendar) {
    struct Case {
        unsigned year;
        int month;
        unsigned days;
    };
    // Century years are leap years only when divisible by 400, hence 28 days in 2100 and 1900 but
    // 29 in 2000. Months outside 1 to 12 give 0.
    const Case cases[] = {{2100, 2, 28}, {1900, 2, 28}, {2000, 2, 29}, {2024, 2, 29}, {2019, 2, 28},
                          {2019, 4, 30}, {2019, 12, 31}, {2019, 13, 0}, {2019, 0, 0}, {2019, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        EXPECT_EQ(getdaysinmonth(c.year, c.month), c.days);
    }
    // Oracle: the platform's UTC conversion over four centuries.
    for (int year = 1800; year < 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            tm first{};
            first.tm_year = year - 1900;
            first.tm_mon = month - 1;
            first.tm_mday = 1;
            tm next = first;
            next.tm_mon += 1;
            // timegm normalises its fields, so month 12 counted from 0 becomes January of the next
            // year and December needs no special case. The years 1800 to 2199 span one full
            // 400-year cycle.
            const auto days = static_cast<unsigned>((timegm(&next) - timegm(&first)) / 86400);
            ASSERT_EQ(getdaysinmonth(static_cast<unsigned>(year), month), days) << year << "-" << month;
        }
    }
}

TEST(Calendar, MonthNames) {
    EXPECT_STREQ(getmonthname(1), "Jan");
    EXPECT_STREQ(getmonthname(6), "Jun");
    EXPECT_STREQ(getmonthname(12), "Dec");
    for (int month : {0, 13, -1, 1000}) {
        EXPECT_STREQ(getmonthname(month), "???") << month;
    }
}

TEST(Calendar, FieldsReadAsUtcWhateverTheLocalZone) {
    // POSIX zone strings count west as positive, so -1 is one hour east. Reading the fields as
    // local time would make the results below 3600 seconds smaller.
    quarn::testing::ScopedTimeZone zone("CET-1");
    const LOC_TIME_T epoch{1970, 1, 1, 0, 0, 0};
    EXPECT_EQ(unixtimefromloc(&epoch), 0);
    const LOC_TIME_T summer{2019, 6, 15, 12, 34, 56};
    EXPECT_EQ(unixtimefromloc(&summer), 1560602096);
    EXPECT_EQ(convtotime_t(&summer), 1560602096);
    EXPECT_EQ(unixtimefromloc(nullptr), -1);
    // The year does not fit the int field of tm. Since -1 is also the valid time one second before
    // the epoch, the last error is what tells the two apart.
    const LOC_TIME_T huge{INT64_MAX, 1, 1, 0, 0, 0};
    EXPECT_EQ(unixtimefromloc(&huge), -1);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(EOVERFLOW));

    LOC_TIME_T local{};
    // The reverse direction does use the local zone, so the pair is no round trip: 12:34:56 turned
    // into seconds above comes back as 13:34:56.
    getloctime(0, &local);
    EXPECT_EQ(local.year, 1970);
    EXPECT_EQ(local.month, 1);
    EXPECT_EQ(local.day, 1);
    EXPECT_EQ(local.hour, 1);  // one hour east of UTC
    EXPECT_EQ(local.minute, 0);
    EXPECT_EQ(local.second, 0);
    LOC_TIME_T converted{};
    convtoloctime(1560602096, &converted);
    EXPECT_EQ(converted.hour, 13);  // "CET-1" has no summer time
}

TEST(IntegerSquareRoot, RootAndSixteenFractionBits) {
    struct Case {
        unsigned x;
        unsigned short root;
        unsigned short fraction;
    };
    // The fraction is truncated, not rounded: the root of 2 is 1.41421356, and 0.41421356 · 65536
    // = 27145.9 gives 27145.
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 27145}, {4, 2, 0}, {0xFFFFFFFFu, 65535, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        unsigned short root = 1;
        unsigned short fraction = 1;
        usqrt(c.x, &root, &fraction);
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(fraction, c.fraction);
    }
    // Oracle: floor(sqrt(x * 2^32)) by integer correction of the floating root.
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        const unsigned x = random();
        // Multiplying by 2^32 before taking the root moves the result up by 16 bits, so root and
        // fraction appear as one integer. For x = 2 the root of 2^33 is 92681, which is 1 · 65536
        // + 27145.
        const uint64_t scaled = static_cast<uint64_t>(x) << 32;
        auto expected = static_cast<uint64_t>(std::sqrt(static_cast<long double>(scaled)));
        while (expected * expected > scaled) {
            --expected;
        }
        while ((expected + 1) * (expected + 1) <= scaled) {
            ++expected;
        }
        unsigned short root = 0;
        unsigned short fraction = 0;
        usqrt(x, &root, &fraction);
        ASSERT_EQ((uint64_t{root} << 16) | fraction, expected) << x;
    }
}

// --- Environment and module name ----------------------------------------------

TEST(Environment, CopiesAreAlwaysTerminatedOrReportTheNeededSize) {
    quarn::testing::ScopedEnvironment environment("CALVORA_OS_TEST", "abc");
    environment.set("CALVORA_OS_TEST_UNSET", nullptr);
    struct Case {
        const char* name;
        unsigned size;
        unsigned long result;
        const char* text;  // what the buffer holds afterwards
    };
    // When the value and its terminator fit, the result is the length; otherwise it is the size
    // needed with the terminator: "abc" gives 3 in 4 bytes and 4 in 3 bytes. A text of # means the
    // buffer keeps its filler, as with size 0 or an unset name.
    const Case cases[] = {{"CALVORA_OS_TEST", 8, 3, "abc"},     {"CALVORA_OS_TEST", 4, 3, "abc"},
                          {"CALVORA_OS_TEST", 3, 4, ""},        {"CALVORA_OS_TEST", 1, 4, ""},
                          {"CALVORA_OS_TEST", 0, 4, "#"},       {"CALVORA_OS_TEST_UNSET", 8, 0, "#"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.size));
        char buffer[16];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(GetEnvironmentVariableA(c.name, buffer, c.size), c.result);
        EXPECT_EQ(std::string(buffer, std::strlen(c.text)), c.text);
        for (size_t i = c.size; i < sizeof(buffer); ++i) {
            ASSERT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
        }
    }
    EXPECT_EQ(GetEnvironmentVariableA("CALVORA_OS_TEST", nullptr, 0), 4u);
    EXPECT_EQ(GetEnvironmentVariableA(nullptr, nullptr, 0), 0u);
}

TEST(ModuleFileName, WritesPosixOnlyWhenItFits) {
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    // The size counts wide characters: five letters and a terminator just fit in 6. With 5 no
    // partial name is left; the first character becomes the terminator and the second keeps its
    // filler.
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, 6), 5u);
    EXPECT_EQ(std::wstring(buffer), L"POSIX");
    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, 5), 0u);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ERANGE));
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(buffer[1], L'#');
}

// --- Processes and libraries -----------------------------------------------------

TEST(Processes, TerminateSendsSigtermToThatProcessOnly) {
    pid_t child = 0;
    // posix_spawnp takes pointers to non-const characters, so the arguments are arrays and not
    // literals. The 60 seconds are long enough that the signal is what ends the child.
    char sleepProgram[] = "sleep";
    char duration[] = "60";
    char* argv[] = {sleepProgram, duration, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(FTerminateProcess(static_cast<unsigned long>(child), 0), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // Ids the platform would read as process groups are refused.
    for (unsigned long pid : {0ul, static_cast<unsigned long>(-1L), 0x80000000ul}) {
        SCOPED_TRACE(pid);
        // For the platform's kill, 0 means the caller's own process group, -1 every process it may
        // signal, and 0x80000000 turns negative in a 32-bit pid_t. Letting one through could end
        // the test program itself.
        EXPECT_EQ(FTerminateProcess(pid, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<unsigned>(EINVAL));
    }
    EXPECT_EQ(FCloseProcess(static_cast<unsigned long>(child)), 1);
}

TEST(Libraries, LoadByNameAndReleaseThroughTheHandle) {
    VREX::LibraryHandle library(FLoadLibrary(L"libm.so.6"));
    ASSERT_NE(library, nullptr);
    using Cosine = double (*)(double);
    auto cosine = reinterpret_cast<Cosine>(dlsym(library.get(), "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    EXPECT_EQ(FLoadLibrary(L"/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));
    EXPECT_EQ(FFreeLibrary(nullptr), 0);
}

TEST(Libraries, PathsLongerThanTheBufferFailInsteadOfBeingCut) {
    // 1000 ASCII bytes fit the 1024-byte buffer: the platform looks the path up.
    std::wstring fits = L"/nonexistent";
    // Steps of 50 characters take the 12 of the prefix to 1012, which with the terminator stays
    // within 1024. Each name is kept short, so no single component can cause ENAMETOOLONG.
    while (fits.size() < 1000) {
        fits += L"/" + std::wstring(49, L'a');
    }
    EXPECT_EQ(FLoadLibrary(fits.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));

    // 600 characters but 1200 bytes of UTF-8: too long.
    std::wstring tooLong = L"/nonexistent";
    // Twelve steps add 51 characters but 101 bytes each, 624 characters and 1224 bytes in all.
    // Counted in characters the path would seem to fit, so the limit must apply to the converted
    // bytes.
    for (int i = 0; i < 12; ++i) {
        tooLong += L"/" + std::wstring(50, L'\u00e9');
    }
    EXPECT_EQ(FLoadLibrary(tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENAMETOOLONG));
}

// --- Files ----------------------------------------------------------------------

namespace {

class OsFiles : public testing::Test {
protected:
    TempDir dir_;
};

}  // namespace

TEST_F(OsFiles, CreateFileFollowsAccessAndDisposition) {
    struct Case {
        const char* name;
        unsigned access;
        unsigned disposition;
        bool existing;
        bool opens;
        const char* after;  // content after writing "X" (when the stream can write)
        int error;          // last error when it does not open
    };
    // Write access alone appends to an existing file (abcX), read and write starts at its
    // beginning (Xbc). With no access bits the two creating dispositions still open a writable
    // stream, while opening an existing file fails with EINVAL.
    const Case cases[] = {
        {"create new, exists", 3, 1, true, false, "abc", EEXIST},
        {"create new, missing", 3, 1, false, true, "X", 0},
        {"create new, no access", 0, 1, false, true, "X", 0},
        {"create always", 3, 2, true, true, "X", 0},
        {"create always, no access", 0, 2, true, true, "X", 0},
        {"truncate", 1, 5, true, true, "", 0},
        {"open existing, write appends", 2, 3, true, true, "abcX", 0},
        {"open existing, read", 1, 3, true, true, "abc", 0},
        {"open existing, rw", 3, 3, true, true, "Xbc", 0},
        {"open existing, missing", 1, 3, false, false, nullptr, ENOENT},
        {"open existing, no access", 0, 3, true, false, "abc", EINVAL},
        {"open always, missing, rw", 3, 4, false, true, "X", 0},
        {"open always, missing, read", 1, 4, false, false, nullptr, ENOENT},
        {"open always, existing", 3, 4, true, true, "Xbc", 0},
        {"unknown disposition", 3, 9, true, false, "abc", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / "file";
        // The cases share one path, so the file of the previous case has to go first; a missing
        // file is fine here.
        std::remove(path.c_str());
        if (c.existing) {
            ostest::writeFile(path, "abc");
        }
        FILE* stream = FCreateFile(widen(path).c_str(), c.access, 0, nullptr, c.disposition);
        EXPECT_EQ(stream != nullptr, c.opens);
        if (stream == nullptr) {
            EXPECT_EQ(GetLastError(), static_cast<unsigned>(c.error));
        } else {
            if ((c.access & 2u) != 0 || c.access == 0) {
                unsigned put = 0;
                EXPECT_EQ(FWriteFile(stream, "X", 1, &put), 1);
                EXPECT_EQ(put, 1u);
            }
            std::fclose(stream);
        }
        if (c.after != nullptr) {
            EXPECT_EQ(ostest::readFile(path), c.after);
        } else {
            EXPECT_FALSE(ostest::exists(path));
        }
    }
}

TEST_F(OsFiles, ReadFileAtEndAndOnErrors) {
    const std::string path = dir_ / "data";
    ostest::writeFile(path, "hello");
    FILE* in = _wfopen(widen(path).c_str(), L"rb");
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    unsigned got = 99;
    EXPECT_EQ(FReadFile(in, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 5u);
    // The end of the file is a success with count 0, not an error, so a reader has to look at the
    // count to stop.
    EXPECT_EQ(FReadFile(in, buffer, sizeof(buffer), &got), 1);  // end of file
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(FReadFile(in, buffer, 0, &got), 1);
    std::fclose(in);

    FILE* out = _wfopen(widen(path).c_str(), L"wb");  // not readable: a read error
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(FReadFile(out, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(got, 0u);
    std::fclose(out);
    EXPECT_EQ(FReadFile(nullptr, buffer, 1, &got), 0);
}

TEST_F(OsFiles, SetFilePointerMovesAndReportsTheWholePosition) {
    FILE* f = FCreateFile(widen(dir_ / "seek").c_str(), 3, 0, nullptr, 2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FWriteFile(f, "0123456789", 10, nullptr), 1);
    // The last argument chooses the origin: 2 the end, 1 the current position, 0 the start. In 10
    // bytes the three moves lead to 10 - 3 = 7, 7 + 1 = 8 and then 2.
    EXPECT_EQ(FSetFilePointer(f, -3, nullptr, 2), 7u);
    EXPECT_EQ(FSetFilePointer(f, 1, nullptr, 1), 8u);
    EXPECT_EQ(FSetFilePointer(f, 2, nullptr, 0), 2u);
    char c = 0;
    unsigned got = 0;
    // C requires a repositioning between a write and a read on the same stream, which the moves
    // above provide.
    ASSERT_EQ(FReadFile(f, &c, 1, &got), 1);
    EXPECT_EQ(c, '2');

    // Beyond 4 GiB through the upper half (nothing is written, the file stays small).
    int high = 1;
    EXPECT_EQ(FSetFilePointer(f, 5, &high, 0), 5u);
    EXPECT_EQ(high, 1);
    // Together the halves made 2^32 + 5 = 4294967301. Moving by 0 from the current position
    // queries it: high goes in as 0 and comes back as 1.
    high = 0;
    EXPECT_EQ(FSetFilePointer(f, 0, &high, 1), 5u);
    EXPECT_EQ(high, 1);

    // A move before the start fails and the position stays.
    EXPECT_EQ(FSetFilePointer(f, 3, nullptr, 0), 3u);
    EXPECT_EQ(FSetFilePointer(f, -10, nullptr, 1), 3u);
    EXPECT_EQ(FFlush(f), 1);
    std::fclose(f);
    EXPECT_EQ(FFlush(nullptr), 0);
    // Without a file there is no position: all bits set, and the upper half is left alone.
    high = 7;
    EXPECT_EQ(FSetFilePointer(nullptr, 0, &high, 0), 0xFFFFFFFFu);
    EXPECT_EQ(high, 7);
}

TEST_F(OsFiles, DeleteMoveAndUtf8Names) {
    const std::wstring wideDir = widen(dir_.path());
    const std::wstring from = wideDir + L"/\u00e9t\u00e9.txt";  // "été.txt"
    const std::wstring to = wideDir + L"/target";
    FILE* f = FCreateFile(from.c_str(), 2, 0, nullptr, 2);
    ASSERT_NE(f, nullptr);
    FWriteFile(f, "new", 3, nullptr);
    std::fclose(f);
    EXPECT_EQ(ostest::readFile(dir_ / "\xC3\xA9t\xC3\xA9.txt"), "new");

    // A move onto an existing file replaces it. The source is gone afterwards, so repeating the
    // move fails with ENOENT.
    ostest::writeFile(dir_ / "target", "old");
    EXPECT_EQ(FMoveFile(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(ostest::readFile(dir_ / "target"), "new");
    EXPECT_EQ(FMoveFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));

    EXPECT_EQ(FDeleteFile(to.c_str()), 1);
    EXPECT_FALSE(ostest::exists(dir_ / "target"));
    EXPECT_EQ(FDeleteFile(to.c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));
    EXPECT_EQ(FDeleteFile(nullptr), 0);
}

TEST_F(OsFiles, OpenUsesTheFirstTwoModeCharacters) {
    const std::string path = dir_ / "modes";
    ostest::writeFile(path, "abc");
    // "w+x" would refuse the existing file; its first two characters empty it.
    FILE* f = _wfopen(widen(path).c_str(), L"w+x");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(ostest::readFile(path), "");
    EXPECT_EQ(_wfopen(widen(path).c_str(), L"\u00e9b"), nullptr);
    EXPECT_EQ(_wfopen(widen(path).c_str(), L""), nullptr);
    EXPECT_EQ(_wfopen(nullptr, L"rb"), nullptr);
}

TEST_F(OsFiles, PathsLongerThanTheBufferFail) {
    // About 3000 bytes of UTF-8 reach the platform (which finds nothing) ...
    std::wstring fits = widen(dir_.path()) + L"/missing";
    // Thirty steps of 101 bytes add 3030 bytes; the twelve added further down bring 1212 more.
    // Each name has only 100 bytes, so it is the total length that gets refused.
    for (int i = 0; i < 30; ++i) {
        fits += L"/" + std::wstring(50, L'\u00e9');
    }
    EXPECT_EQ(FCreateFile(fits.c_str(), 1, 0, nullptr, 3), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENOENT));
    // ... 4200 bytes are refused before, never cut to an existing shorter path.
    std::wstring tooLong = fits;
    for (int i = 0; i < 12; ++i) {
        tooLong += L"/" + std::wstring(50, L'\u00e9');
    }
    EXPECT_EQ(FCreateFile(tooLong.c_str(), 3, 0, nullptr, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENAMETOOLONG));
    EXPECT_EQ(FDeleteFile(tooLong.c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(ENAMETOOLONG));
}
