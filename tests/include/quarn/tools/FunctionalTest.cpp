#include "quarn/tools/Functional.h"
#include "quarn/tools/MakeUnique.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/ToOstreamString.h"
#include "quarn/tools/TransformToVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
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
