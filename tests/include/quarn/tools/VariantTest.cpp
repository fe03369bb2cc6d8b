#include "quarn/tools/Variant.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Counts live instances, so that a missed or doubled destruction shows.
struct Tracked {
    static inline int alive = 0;
    static inline int destroyed = 0;
    int id;
    explicit Tracked(int i) : id(i) { ++alive; }
    Tracked(Tracked const& other) : id(other.id) { ++alive; }
    Tracked(Tracked&& other) noexcept : id(other.id) { ++alive; }
    Tracked& operator=(Tracked const&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() {
        --alive;
        ++destroyed;
    }
    bool operator==(Tracked const& other) const { return id == other.id; }
};

// Throws on copy, to show that a failed assignment leaves the target intact.
struct ThrowsOnCopy {
    ThrowsOnCopy() = default;
    ThrowsOnCopy(ThrowsOnCopy const&) { throw std::runtime_error("copy"); }
    ThrowsOnCopy(ThrowsOnCopy&&) noexcept = default;
    ThrowsOnCopy& operator=(ThrowsOnCopy const&) = default;
    ThrowsOnCopy& operator=(ThrowsOnCopy&&) noexcept = default;
};

// Throws on move, so that an assignment across alternatives can leave no alternative alive.
struct ThrowsOnMove {
    ThrowsOnMove() = default;
    ThrowsOnMove(ThrowsOnMove const&) = default;
    ThrowsOnMove(ThrowsOnMove&&) { throw std::runtime_error("move"); }
    ThrowsOnMove& operator=(ThrowsOnMove const&) = default;
    ThrowsOnMove& operator=(ThrowsOnMove&&) = default;
    bool operator==(ThrowsOnMove const&) const { return true; }
};

using MaybeValueless = quarn::variant<int, ThrowsOnMove>;

// Leaves v with no alternative alive: the move of the new alternative throws after the old one is gone.
void makeValueless(MaybeValueless& v) {
    ThrowsOnMove const value;
    MaybeValueless source = value;
    EXPECT_THROW(v = std::move(source), std::runtime_error);
    ASSERT_EQ(v.index(), MaybeValueless::npos);
}

template <typename F>
void expectBadVariantAccess(F&& f) {
    try {
        f();
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "Bad variant access");
    }
}

}  // namespace

TEST(Variant, GetReturnsActiveAlternativeAndRejectsOthers) {
    quarn::variant<bool, int> v = true;
    EXPECT_EQ(v.index(), 0u);
    EXPECT_TRUE(quarn::get<bool>(v));
    expectBadVariantAccess([] {
        quarn::variant<bool, int> b = true;
        quarn::get<int>(b);
    });
    expectBadVariantAccess([] {
        quarn::variant<bool, int> const b = 3;
        quarn::get<bool>(b);
    });

    v = 42;
    EXPECT_EQ(v.index(), 1u);
    quarn::get<int>(v) += 1;
    EXPECT_EQ(quarn::get<int>(v), 43);
}

TEST(Variant, EqualityComparesIndexThenValue) {
    using V = quarn::variant<quarn::monostate, int, long>;
    EXPECT_TRUE(V() == V());                // two monostates
    EXPECT_FALSE(V(1) == V(1L));            // different alternatives, convertible values
    EXPECT_TRUE(V(1) != V(1L));
    EXPECT_TRUE(V(7) == V(7));
    EXPECT_FALSE(V(7) == V(8));
    EXPECT_FALSE(V() == V(0));
}

TEST(Variant, AssigningOtherAlternativeDestroysOldValueOnce) {
    Tracked::alive = 0;
    {
        quarn::variant<int, Tracked, std::string> target = Tracked(1);
        quarn::variant<int, Tracked, std::string> const source = std::string("two");
        Tracked::destroyed = 0;
        int const aliveBefore = Tracked::alive;
        target = source;
        EXPECT_EQ(Tracked::destroyed, 1);
        EXPECT_EQ(Tracked::alive, aliveBefore - 1);
        EXPECT_EQ(target.index(), 2u);
        EXPECT_EQ(quarn::get<std::string>(target), "two");

        target = Tracked(5);  // move-assign across alternatives
        EXPECT_EQ(quarn::get<Tracked>(target).id, 5);
        target = target;  // self-assignment keeps the value
        EXPECT_EQ(quarn::get<Tracked>(target).id, 5);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Variant, SameAlternativeIsAssignedInPlace) {
    Tracked::alive = 0;
    {
        quarn::variant<int, Tracked> a = Tracked(1);
        quarn::variant<int, Tracked> b = Tracked(2);
        Tracked::destroyed = 0;
        a = b;
        EXPECT_EQ(Tracked::destroyed, 0);
        EXPECT_EQ(quarn::get<Tracked>(a).id, 2);
        quarn::variant<int, Tracked> moved(std::move(a));
        EXPECT_EQ(quarn::get<Tracked>(moved).id, 2);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Variant, FailedCopyAssignmentLeavesTargetUnchanged) {
    quarn::variant<int, ThrowsOnCopy> target = 9;
    quarn::variant<int, ThrowsOnCopy> const source = ThrowsOnCopy();
    EXPECT_THROW(target = source, std::runtime_error);
    EXPECT_EQ(quarn::get<int>(target), 9);
}

// Without an alive alternative nothing can be copied, moved, assigned or compared: each
// such use is refused, so no operation goes on as if the variant held a value.
TEST(Variant, ValuelessVariantRefusesEveryUseButDestruction) {
    MaybeValueless a = 1;
    MaybeValueless b = 2;
    makeValueless(a);
    makeValueless(b);
    expectBadVariantAccess([&] { MaybeValueless copy(a); });
    expectBadVariantAccess([&] { MaybeValueless moved(std::move(a)); });
    expectBadVariantAccess([&] { (void)(a == b); });
    EXPECT_FALSE(a == MaybeValueless(3));  // different indices: unequal, nothing dispatched

    MaybeValueless target = 5;
    expectBadVariantAccess([&] { target = a; });
    EXPECT_EQ(quarn::get<int>(target), 5);  // the copy is made first: the target keeps its value
    expectBadVariantAccess([&] { target = std::move(a); });
    expectBadVariantAccess([&] { b = std::move(a); });
    expectBadVariantAccess([&] { quarn::visit(a, [](auto const&) {}); });
    a = a;  // self-assignment does nothing
}

TEST(Variant, VisitCallsMatchingOverloadWithGenericCatchAll) {
    using V = quarn::variant<int, std::string, double>;
    auto describe = [](V const& v) {
        return quarn::visit(
            v, [](int i) { return "int " + std::to_string(i); },
            [](std::string const& s) { return "string " + s; }, [](auto const&) { return std::string("other"); });
    };
    EXPECT_EQ(describe(V(3)), "int 3");
    EXPECT_EQ(describe(V(std::string("x"))), "string x");
    EXPECT_EQ(describe(V(1.5)), "other");

    V mutableValue = 4;
    quarn::visit(mutableValue, [](auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>) value *= 10;
    });
    EXPECT_EQ(quarn::get<int>(mutableValue), 40);

    std::string movedOut =
        quarn::visit(V(std::string("taken")), [](std::string&& s) { return std::move(s); },
                     [](auto&&) { return std::string(); });
    EXPECT_EQ(movedOut, "taken");
}

// Holders offer exactly the copy and move operations of what they hold.
namespace {
struct ConstMember {
    int const value;
};
}  // namespace
static_assert(!std::is_copy_constructible_v<quarn::variant<int, std::unique_ptr<int>>>);
static_assert(std::is_nothrow_move_constructible_v<quarn::variant<int, std::unique_ptr<int>>>);
static_assert(std::is_move_assignable_v<quarn::variant<int, std::unique_ptr<int>>>);
static_assert(std::is_copy_constructible_v<quarn::variant<int, ConstMember>>);
static_assert(!std::is_copy_assignable_v<quarn::variant<int, ConstMember>>);
static_assert(!std::is_default_constructible_v<quarn::variant<ConstMember, int>>);
