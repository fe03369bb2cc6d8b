#include "quarn/tools/Functional.h"
#include "quarn/tools/MakeUnique.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/ToOstreamString.h"
#include "quarn/tools/TransformToVector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A class with a private implementation: const member functions see a const Impl.
class Widget {
public:
    Widget() : Impl_(quarn::make_unique<Impl>()) {}
    std::string constness() const { return Impl_->constness(); }
    std::string constness() { return Impl_->constness(); }

private:
    struct Impl {
        std::string constness() const { return "const"; }
        std::string constness() { return "mutable"; }
    };
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace

TEST(PropagateConst, ConstHolderYieldsConstImplementation) {
    Widget widget;
    EXPECT_EQ(widget.constness(), "mutable");
    EXPECT_EQ(std::as_const(widget).constness(), "const");

    quarn::propagate_const<std::unique_ptr<int>> holder = std::make_unique<int>(1);
    static_assert(std::is_same_v<decltype(*std::as_const(holder)), int const&>);
    quarn::propagate_const<std::unique_ptr<int>> moved = std::move(holder);
    EXPECT_FALSE(holder);
    EXPECT_EQ(*moved, 1);
}

namespace {

// The lines of a source text (comments after // left out) that hold a private implementation
// (a type named Impl or Impl_) in a plain std::unique_ptr rather than in
// quarn::propagate_const<std::unique_ptr<…>>, as "label:line".
std::vector<std::string> plainImplementationHolders(std::string const& text, std::string const& label) {
    static std::regex const holder(
        R"((propagate_const\s*<\s*)?(std::)?unique_ptr\s*<\s*((struct|class)\s+)?(\w+::)*Impl_?\s*>)");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string const code = line.substr(0, line.find("//"));
        if (code.find("unique_ptr") == std::string::npos) continue;
        for (std::sregex_iterator match(code.begin(), code.end(), holder), end; match != end; ++match) {
            if (!(*match)[1].matched) found.push_back(label + ":" + std::to_string(number));
        }
    }
    return found;
}

}  // namespace

// Every class of the core library (core/, legacy/ and include/) keeps its private
// implementation in the const-propagating holder: in a plain unique_ptr a const member
// function could change it.
// The first check shows that the scan finds such a holder.
TEST(PropagateConst, EveryPrivateImplementationOfTheCoreLibraryIsHeldConstPropagating) {
    EXPECT_EQ(plainImplementationHolders("class A {\n"
                                         "    struct Impl;\n"
                                         "    std::unique_ptr<Impl> Impl_;  // plain\n"
                                         "    quarn::propagate_const<std::unique_ptr<Impl>> kept_;\n"
                                         "    std::unique_ptr<A::Impl_> impl_;\n"
                                         "    std::unique_ptr<Other> other_;\n"
                                         "};\n",
                                         "sample"),
              (std::vector<std::string>{"sample:3", "sample:5"}));

    std::vector<std::string> found;
    namespace fs = std::filesystem;
    for (char const* root : {"core", "legacy", "include"}) {
        for (auto const& entry : fs::recursive_directory_iterator(fs::path(CALVORA_SOURCE_DIR) / root)) {
            auto const extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            std::ifstream file(entry.path());
            std::ostringstream text;
            text << file.rdbuf();
            std::string const label = fs::relative(entry.path(), CALVORA_SOURCE_DIR).string();
            auto const lines = plainImplementationHolders(text.str(), label);
            found.insert(found.end(), lines.begin(), lines.end());
        }
    }
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(TransformToVector, AppliesFunctionInOrder) {
    int calls = 0;
    auto twice = [&calls](int x) {
        ++calls;
        return 2 * x;
    };
    EXPECT_TRUE(quarn::transformToVector(quarn::span<int const>(), twice).empty());
    EXPECT_EQ(calls, 0);

    std::vector<int> const values{3, 1, 2};
    EXPECT_EQ(quarn::transformToVector(values, twice), (std::vector<int>{6, 2, 4}));
    std::list<int> const listed{5};
    auto names = quarn::transformToVector(listed, [](int x) { return std::to_string(x); });
    EXPECT_EQ(names, std::vector<std::string>{"5"});
}

TEST(Functional, ComposedAppliesInnerThenOuter) {
    quarn::detail::Composed addOneAfterDoubling([](int x) { return x + 1; }, [](int x) { return 2 * x; });
    EXPECT_EQ(addOneAfterDoubling(3), 7);

    std::function<std::string(std::string)> unchanged = quarn::IdentityFunction{};
    EXPECT_EQ(unchanged("same"), "same");
    EXPECT_EQ(quarn::toOstreamString(12.5), "12.5");
}
