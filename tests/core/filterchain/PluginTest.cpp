/*
 * Runs the shared-library wrappers, the plug-in folder rules and the plug-in loading of both
 * factories against real libraries copied into scratch folders. A loading test fills a
 * PluginFolder, names it with setPluginDirectories and then creates filters or buffers through a
 * factory; marker files show whether a plug-in's code ran, and stillLoaded whether its library
 * stayed in memory. The folder list and the factories are shared by the whole process, and a
 * factory loads plug-ins on first use. Tests that expect an empty list or a first use therefore
 * need a process in which no earlier test touched that state.
 */
#include "core/filterchain/PluginLoader.h"

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/SharedLibrary.h"
#include "core/utilities/FileSystem.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/PluginFolder.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using test::builtPlugin;
using test::linesLoggedBy;
using test::PluginFolder;

// Log lines are compared whole, so this must match the signature of loadPluginLibraries to the
// letter; renaming the function or changing a parameter type means changing this text too.
constexpr char loadPrefix[] =
    "[std::vector<quarn::filterChain::SharedLibrary> quarn::filterChain::loadPluginLibraries(const char *, "
    "quarn::filterChain::PluginKind, const quarn::filterChain::PluginRegistration &)]: ";

// Asks the system loader with RTLD_NOLOAD, which finds a library only if it is already in memory,
// so the question itself never loads the file or runs its constructors.
bool stillLoaded(std::string const& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A handle that is found adds a reference to the library; without the dlclose below, asking
    // would keep the library loaded and spoil later checks.
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Catches only the named type, which the caller must spell out because it cannot be deduced. An
// exception of another kind escapes and fails the test, so each use checks the type as well as the
// text; a call that throws nothing yields a text that matches no expected message.
template <typename Exception>
std::string pluginMessageOf(std::function<void()> const& call) {
    try {
        call();
    } catch (Exception const& e) {
        return e.what();
    }
    return "no exception";
}

TEST(SharedLibrary, OpensClosesAndRemembersThePathItTried) {
    SharedLibrary library(builtPlugin("testfilter"));
    ASSERT_TRUE(library.isLoaded());
    EXPECT_NE(library.getSymbol("exports"), nullptr);
    EXPECT_EQ(library.getSymbol("absent"), nullptr);
    EXPECT_EQ(library.getSymbol(nullptr), nullptr);  // never handed to the loader

    // A move hands over both the handle and the name: the source reports not loaded and an empty
    // name, not a null one.
    SharedLibrary moved(std::move(library));
    EXPECT_TRUE(moved.isLoaded());
    EXPECT_FALSE(library.isLoaded());  // NOLINT: moved-from holds nothing
    EXPECT_STREQ(library.getName(), "");

    // A failed load still drops the library held before: the name becomes the path just tried, and
    // "exports", found earlier, can no longer be looked up.
    EXPECT_FALSE(moved.load("/no/such/libx.so", SharedLibrary::Binding::immediate));
    EXPECT_STREQ(moved.getName(), "/no/such/libx.so");
    EXPECT_EQ(moved.getSymbol("exports"), nullptr);
    moved.free();
    EXPECT_STREQ(moved.getName(), "");
    // A null path counts as a failed load, in load and in the constructor alike, and does not
    // throw.
    EXPECT_FALSE(moved.load(static_cast<char const*>(nullptr), SharedLibrary::Binding::lazyGlobal));
    EXPECT_FALSE(SharedLibrary(static_cast<char const*>(nullptr)).isLoaded());

    EXPECT_STREQ(SharedLibrary::getFilePrefix(), "lib");
    EXPECT_STREQ(SharedLibrary::getFileExtension(), ".so");
}

// Each file is a copy of a working plug-in, so only its name can decide. The "lib" prefix is not
// required, since foo.so is taken, while another case, a version suffix or another extension rules
// a file out.
TEST(SharedLibrary, LoadFromDirectoryTakesFilesEndingInExactlyDotSo) {
    PluginFolder folder;
    folder.copy("otherfilter", "libfoo.so");
    folder.copy("testfilter", "foo.so");
    folder.copy("otherfilter", "libbar.SO");
    folder.copy("otherfilter", "libfoo.so.1");
    folder.copy("otherfilter", "libfoo.dylib");
    std::vector<std::string> names;
    // The names are copied into strings because the libraries live in a temporary list that is
    // destroyed when the loop ends. Their order is left open, as the matcher below shows.
    for (auto const& library : SharedLibrary::loadFromDirectory(folder.path())) names.emplace_back(library.getName());
    EXPECT_THAT(names, UnorderedElementsAre(folder.file("libfoo.so"), folder.file("foo.so")));
    EXPECT_TRUE(SharedLibrary::loadFromDirectory("/no/such/folder").empty());
    EXPECT_TRUE(SharedLibrary::loadFromDirectory(static_cast<char const*>(nullptr)).empty());
}

TEST(GlobalSharedLibrary, SearchPathsAreTriedInOrderBeforeTheFirstLoadOnly) {
    // The message lists the paths tried in braces, so an empty list prints as {} and two paths as
    // {"a", "b"}.
    EXPECT_EQ(pluginMessageOf<std::runtime_error>([] { GlobalSharedLibrary().load(); }),
              "Could not load library from any of the search paths: {}");
    EXPECT_EQ(pluginMessageOf<std::runtime_error>([] { GlobalSharedLibrary({"a", "b"}).load(); }),
              "Could not load library from any of the search paths: {\"a\", \"b\"}");
    EXPECT_EQ(pluginMessageOf<std::runtime_error>([] { GlobalSharedLibrary().loadFrom("/no/libx.so"); }),
              "Could not load library /no/libx.so");

    GlobalSharedLibrary library({"/no/such/liba.so"});
    // A fetch that finds nothing does not settle the library: paths may still be added afterwards,
    // and the load below searches again.
    EXPECT_FALSE(library.fetch().isLoaded());  // fetch never throws
    library.appendSearchPath(builtPlugin("testfilter"));
    library.prependSearchPath("/no/such/libb.so");
    EXPECT_THAT(library.getSearchPaths(),
                ElementsAre("/no/such/libb.so", "/no/such/liba.so", builtPlugin("testfilter")));
    // The two missing files are tried first and fail; the third path, the built plug-in, succeeds
    // and becomes the library's name.
    EXPECT_TRUE(library.load());
    EXPECT_STREQ(library.fetch().getName(), builtPlugin("testfilter").c_str());
    // After one success the choice is final. Loading again or changing the paths throws
    // logic_error, where a failed search throws runtime_error.
    EXPECT_EQ(pluginMessageOf<std::logic_error>([&] { library.load(); }), "Library has already been loaded");
    EXPECT_EQ(pluginMessageOf<std::logic_error>([&] { library.loadFrom("x"); }), "Library has already been loaded");
    EXPECT_EQ(pluginMessageOf<std::logic_error>([&] { library.appendSearchPath("x"); }),
              "Library has already been loaded - search paths should be appended before first usage");
    EXPECT_EQ(pluginMessageOf<std::logic_error>([&] { library.prependSearchPath("x"); }),
              "Library has already been loaded - search paths should be prepended before first usage");
}

TEST(GlobalSharedLibrary, DefaultPathsLeaveTheSearchToTheSystemLoader) {
    EXPECT_THAT(GlobalSharedLibrary::getDefaultSearchDirectories(), IsEmpty());
    // The name has no slash, so dlopen looks for it in the system's library path and not in the
    // working folder.
    EXPECT_THAT(GlobalSharedLibrary::getDefaultSearchPathsFor("SDL2"), ElementsAre("libSDL2.so"));
}

TEST(PluginFolders, MustBeAbsoluteAndCompareInNormalForm) {
    EXPECT_THAT(getPluginDirectories(), IsEmpty());
    // One relative path refuses the whole list: "/abs" is valid, yet the list is still empty
    // afterwards.
    EXPECT_THROW(setPluginDirectories({"/abs", "plugins"}), std::invalid_argument);
    EXPECT_THAT(getPluginDirectories(), IsEmpty());
    // Stored and queried paths are both reduced before they are compared: "/opt/app/./plugins/"
    // and "/opt/app/lib/../plugins/" each become "/opt/app/plugins". A parent folder does not
    // match, and a relative query is answered with false, not with an exception.
    setPluginDirectories({"/opt/app/./plugins/"});
    EXPECT_TRUE(isPluginDirectory("/opt/app/plugins"));
    EXPECT_TRUE(isPluginDirectory("/opt/app/lib/../plugins/"));
    EXPECT_FALSE(isPluginDirectory("/opt/app"));
    EXPECT_FALSE(isPluginDirectory("plugins"));
}

TEST(FilterPlugins, AValidPlugInRegistersItsFilterForTheDeviceOfItsPrefix) {
    PluginFolder folder;
    folder.copy("testfilter", "libtestfilter.so");
    setPluginDirectories({folder.path()});
    auto& factory = FilterFactory::instance();  // first use: loads the configured folder

    // The name passed here is the device prefix joined to the key: "CPU" and "TestFilter". The
    // queries below use the bare key, and under the undefined device that key finds nothing.
    FilterPtr filter(factory.create("CPUTestFilter", "mine"));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->getName(), "mine");
    EXPECT_STREQ(filter->getDescription(), "A filter from a test plug-in");
    EXPECT_EQ(filter->getDeviceType(), DeviceType::cpu);
    EXPECT_EQ(factory.getSupportedDeviceTypes("TestFilter"), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(factory.listFilters().back(), "TestFilter");
    EXPECT_EQ(factory.create(DeviceType::undefined, "TestFilter", nullptr), nullptr);

    // It works as a filter of the chain.
    test::RecordingFilter upstream("up");
    test::RecordingFilter downstream("down");
    // Wires upstream to the plug-in's filter and that to downstream. The final check compares
    // addresses, so the plug-in must pass on the very object it was given, not a copy.
    ASSERT_TRUE(upstream.output->connect(*dynamic_cast<InputPin*>(filter->getPin("input"))));
    ASSERT_TRUE(dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*downstream.input));
    Object object;
    EXPECT_TRUE(isSuccess(upstream.output->deliver(object)));
    EXPECT_THAT(downstream.received, ElementsAre(&object));
}

TEST(FilterPlugins, RefusedFilesAreSkippedSilentlyAndUnloadedWhileTheOthersLoad) {
    PluginFolder folder;
    folder.copy("testfilter", "libtestfilter.so");
    folder.copy("bufferkind", "libbufferkind.so");
    folder.copy("version2", "libversion2.so");
    folder.copy("noexports", "libnoexports.so");
    folder.copy("nullname", "libnullname.so");
    folder.copy("nullcreator", "libnullcreator.so");
    folder.write("libjunk.so", "not a library\n");
    folder.copy("otherfilter", "libbar.SO");
    folder.copy("otherfilter", "foo.so.1");
    // The factory is fetched before the folder is configured, so its first-use loading does not
    // see the folder and the explicit loadPlugins call below is the one whose log is captured.
    auto& factory = FilterFactory::instance();
    setPluginDirectories({folder.path()});

    EXPECT_THAT(linesLoggedBy([&] { factory.loadPlugins(folder.path().c_str()); }), IsEmpty());
    EXPECT_NE(FilterPtr(factory.create("CPUTestFilter", nullptr)), nullptr);
    EXPECT_EQ(FilterPtr(factory.create("TestBuffer", nullptr)), nullptr);  // a buffer creator is no filter
    EXPECT_EQ(FilterPtr(factory.create("CPUOtherTestFilter", nullptr)), nullptr);
    // An accepted library has to stay in memory, because the code that creates its filters lives
    // in it.
    EXPECT_TRUE(stillLoaded(folder.file("libtestfilter.so")));
    // These five are real libraries that can be opened, so they must be closed again after being
    // refused. The junk file is left out because it can never be loaded at all.
    for (char const* file : {"libbufferkind.so", "libversion2.so", "libnoexports.so", "libnullname.so",
                             "libnullcreator.so"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(stillLoaded(folder.file(file)));
    }
    // The misnamed files were never opened.
    EXPECT_FALSE(folder.ran("otherfilter"));
}

TEST(FilterPlugins, AFolderThatIsNotConfiguredOpensNothing) {
    PluginFolder folder;
    folder.copy("testfilter", "libtestfilter.so");
    auto& factory = FilterFactory::instance();
    setPluginDirectories({"/somewhere/else"});
    EXPECT_THAT(linesLoggedBy([&] { factory.loadPlugins(folder.path().c_str()); }),
                ElementsAre(test::error(loadPrefix + ("Plug-in folder \"" + folder.path() +
                                                      "\" is not configured; nothing was loaded from it"))));
    // Opening a library is enough to run its constructor, so a missing marker proves that the
    // folder check comes before any file is opened.
    EXPECT_FALSE(folder.ran("testfilter"));  // the library's constructor never ran
    EXPECT_EQ(FilterPtr(factory.create("CPUTestFilter", nullptr)), nullptr);
    // A missing configured folder holds no plug-ins and says nothing.
    setPluginDirectories({folder.path() + "/missing"});
    EXPECT_THAT(linesLoggedBy([&] { factory.loadPlugins((folder.path() + "/missing").c_str()); }), IsEmpty());

    // Once configured, the same folder loads; loading the list again registers nothing twice.
    setPluginDirectories({folder.path() + "/"});
    // The folder was configured with a trailing slash and is named here without one; the two match
    // in normal form.
    factory.loadPlugins(folder.path().c_str());
    EXPECT_TRUE(folder.ran("testfilter"));
    EXPECT_NE(FilterPtr(factory.create("CPUTestFilter", nullptr)), nullptr);
    // A null folder stands for the configured list, so this visits the same folder a second time.
    EXPECT_THAT(linesLoggedBy([&] { factory.loadPlugins(nullptr); }), IsEmpty());
    auto const names = factory.listFilters();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TestFilter"), 1);
}

TEST(FilterPlugins, FirstUseLoadsThePluginsFolderBesideTheProgramAndTheListedFolders) {
    PluginFolder folder;
    folder.copy("testfilter", "libtestfilter.so");
    // A plug-in in <program folder>/plugins, which is not listed.
    std::string const besideProgram = filesystem::getExecutableDirectory() + "/plugins";
    // The folder must be filled before the factory's first use below, since that is when it is
    // read.
    std::filesystem::create_directories(besideProgram);
    // Cleans up in a destructor, and is set up before the copy, so that the folder also goes away
    // if a later step throws. On Linux a loaded library keeps working after its file is removed.
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } const removeAfterwards{besideProgram};
    // Overwriting lets the test run again when an interrupted run left its copy behind.
    std::filesystem::copy_file(builtPlugin("otherfilter"), besideProgram + "/libotherfilter.so",
                               std::filesystem::copy_options::overwrite_existing);

    setPluginDirectories({folder.path()});
    auto& factory = FilterFactory::instance();
    EXPECT_NE(FilterPtr(factory.create("CPUTestFilter", nullptr)), nullptr);
    EXPECT_NE(FilterPtr(factory.create("CPUOtherTestFilter", nullptr)), nullptr);
    // Named, the default folder loads too, although it is not listed.
    EXPECT_THAT(linesLoggedBy([&] { factory.loadPlugins(besideProgram.c_str()); }), IsEmpty());
}

TEST(BufferPlugins, FirstUseLoadsBufferPlugInsOfTheConfiguredFolders) {
    PluginFolder folder;
    folder.copy("bufferkind", "libbufferkind.so");
    folder.copy("testfilter", "libtestfilter.so");
    setPluginDirectories({folder.path()});
    std::vector<test::LogLine> lines;
    // The capture has to surround the first use of the buffer factory, since that is when the
    // plug-ins load; a later call would have nothing to log.
    lines = linesLoggedBy([] { BufferFactory::instance(); });
    std::unique_ptr<Buffer> buffer(BufferFactory::instance().create("TestBuffer"));
    EXPECT_NE(dynamic_cast<CPUBuffer*>(buffer.get()), nullptr);
    // The filter plug-in is of the other kind: skipped without a message.
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_EQ(BufferFactory::instance().create("CPUTestFilter"), nullptr);
}

}  // namespace
}  // namespace quarn::filterChain
