/*
 * Builds a working measurement service in memory and uses it to check the Measurements interface.
 * Add commands place a geometry in the store of its kind and return a numbered handle; the
 * accessors turn a handle back into the stored entry and return references to its properties.
 * Geometry properties are writable, while results are computed from them on reading, so a changed
 * shape shows in its results at once. The tests cover handle ordering, the identity of returned
 * objects, separation of the four kinds, the nested variants and compile-time read-only access.
 */
#include "core/live/remote/Measurements.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/TransformedProperty.h"

namespace quarn::live::remote {
namespace {

using image::TemperatureUnit;
using image::ThermalValue;

// Holds a geometry that can be set but not subscribed to.
template <typename G>
using MeasuredGeometry = LocalProperty<G, LocalEventMode::onEverySet, Subscriptions::notSubscribable>;
// Keeps a reference to its source property instead of a copy, so the source must live at least as
// long. It offers neither writing nor subscribing.
template <typename T, typename G>
using ComputedFrom = TransformedProperty<T, Property<G>&, Subscriptions::notSubscribable, Access::readOnly>;

// The camera's computed results: in this test camera every value follows the first
// coordinate of the geometry, so a read shows which shape and which position answered.
ThermalValue measuredAt(std::int32_t coordinate, double offset) {
    // A coordinate of 12 with offset 0.5 gives 20 + 12 + 0.5 = 32.5. The offset separates the
    // different results of one shape.
    return ThermalValue(20.0 + coordinate + offset, TemperatureUnit::celsius);
}

struct MeasuredSpot {
    explicit MeasuredSpot(Point at) : position(at) {}

    // Declared before value, which refers to it: members are built in this order and destroyed in
    // reverse.
    MeasuredGeometry<Point> position;
    ComputedFrom<ThermalValue, Point> value{[](Point p) { return measuredAt(p.x, 0.0); }, position};
};

// The properties that every marker shape has, whatever its geometry.
struct MarkerProperties {
    // Indexed by the number of the MarkerType, with the cold spot at 0 and the hot spot at 1. The
    // pointers lead into the derived object, so a copied or moved entry would still point at the
    // old one.
    Property<Point> const* markers[2] = {};
    // Indexed by the number of the MeasurementValueType: average, minimum, maximum.
    Property<ThermalValue> const* values[3] = {};
    LocalProperty<bool, LocalEventMode::onEverySet, Subscriptions::notSubscribable> markersActive{false};
};

// These overloads give the shapes one common way to name their leading coordinate, so a single
// template can serve all three; a line has position where the others have x.
std::int32_t measuredCoordinate(Rectangle r) { return r.x; }
std::int32_t measuredCoordinate(Circle c) { return c.x; }
std::int32_t measuredCoordinate(Line l) { return l.position; }

template <typename G>
struct MeasuredMarkerShape : MarkerProperties {
    // The body runs once all members below exist, and publishes their addresses through the base.
    // Code that knows only MarkerProperties can then reach results without knowing the geometry
    // type. The order of the assignments must match the enum numbers used as indexes.
    explicit MeasuredMarkerShape(G placed) : shape(placed) {
        markers[0] = &coldSpot;
        markers[1] = &hotSpot;
        values[0] = &average;
        values[1] = &minimum;
        values[2] = &maximum;
    }

    // Must stay ahead of the computed members, which are bound to it by reference.
    MeasuredGeometry<G> shape;
    // The spots share the first coordinate and differ in the second, 0 for cold and 1 for hot, so
    // a mix-up of the two becomes visible.
    ComputedFrom<Point, G> coldSpot{[](G g) { return Point{measuredCoordinate(g), 0}; }, shape};
    ComputedFrom<Point, G> hotSpot{[](G g) { return Point{measuredCoordinate(g), 1}; }, shape};
    ComputedFrom<ThermalValue, G> average{[](G g) { return measuredAt(measuredCoordinate(g), 0.5); }, shape};
    ComputedFrom<ThermalValue, G> minimum{[](G g) { return measuredAt(measuredCoordinate(g), 0.0); }, shape};
    ComputedFrom<ThermalValue, G> maximum{[](G g) { return measuredAt(measuredCoordinate(g), 1.0); }, shape};
};

// The shapes of one kind on the test camera, at most eight, numbered from 1.
template <typename Handle, typename Entry>
class MeasurementsTestKind {
public:
    // Hands out the lowest free number: with 1 and 3 taken the next shape gets 2, and a removed
    // number is used again. When all eight are taken the result carries measurementLimitReached
    // and nothing is stored. Search and insertion happen under one lock, so two callers cannot
    // receive the same number.
    template <typename G>
    Result<Handle> add(G const& geometry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::int32_t id = 1; id <= 8; ++id) {
            if (shapes_.count(Handle{id}) == 0) {
                // The entry sits behind a unique_ptr and is never moved, so references handed out
                // by find and the internal pointers of a marker shape hold until the entry is
                // removed.
                shapes_.emplace(Handle{id}, std::make_unique<Entry>(geometry));
                return Handle{id};
            }
        }
        return make_error_code(live::errc::measurementLimitReached);
    }

    // Erasing a handle that is not in the map does nothing and is not reported. References
    // obtained earlier for an erased shape end with it.
    void remove(Handle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        shapes_.erase(handle);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        shapes_.clear();
    }

    // Copies the handles under the lock, in ascending order of id, which is the map's own order.
    // The copy does not follow later changes.
    std::vector<Handle> list() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Handle> handles;
        for (auto const& entry : shapes_) handles.push_back(entry.first);
        return handles;
    }

    // Throws std::out_of_range for an unknown handle, since a reference cannot express absence.
    // The lock covers the lookup only; the returned entry is used after it is released. The method
    // can be const and still return a mutable entry because a const unique_ptr does not make its
    // target const.
    Entry& find(Handle handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const found = shapes_.find(handle);
        if (found == shapes_.end()) throw std::out_of_range("unknown shape " + std::to_string(handle.id));
        return *found->second;
    }

private:
    // Mutable so that the const methods list and find can lock it.
    mutable std::mutex mutex_;
    std::map<Handle, std::unique_ptr<Entry>> shapes_;
};

// A measurement service built from the in-process templates.
class TestMeasurements : public Measurements {
public:
    // The commands and lists are members returned by reference, so repeated calls give the same
    // object, as one of the tests requires.
    Command<MeasurementSpot(Point)>& addSpot() override { return addSpot_; }
    Property<std::vector<MeasurementSpot>> const& spots() const override { return spotList_; }
    Command<MeasurementRectangle(Rectangle)>& addRectangle() override { return addRectangle_; }
    Property<std::vector<MeasurementRectangle>> const& rectangles() const override { return rectangleList_; }
    Command<MeasurementCircle(Circle)>& addCircle() override { return addCircle_; }
    Property<std::vector<MeasurementCircle>> const& circles() const override { return circleList_; }
    Command<MeasurementLine(Line)>& addLine() override { return addLine_; }
    Property<std::vector<MeasurementLine>> const& lines() const override { return lineList_; }
    Command<void(AnyShape)>& remove() override { return remove_; }
    Command<void()>& removeAll() override { return removeAll_; }

    // Accessors that take a handle look it up at each call and pass on the out_of_range of an
    // unknown one. The reference belongs to the stored entry, not to the handle.
    Property<Point>& position(MeasurementSpot spot) override { return spots_.find(spot).position; }
    Property<ThermalValue> const& value(MeasurementSpot spot) const override { return spots_.find(spot).value; }
    Property<Rectangle>& shape(MeasurementRectangle rectangle) override { return rectangles_.find(rectangle).shape; }
    Property<Circle>& shape(MeasurementCircle circle) override { return circles_.find(circle).shape; }
    Property<Line>& shape(MeasurementLine line) override { return lines_.find(line).shape; }

    Property<Point> const& position(MarkerShape marker, MarkerType type) const override {
        // The enum may hold any number after a cast, so its range is checked before it becomes an
        // array index. A wrong type is thus reported ahead of an unknown marker.
        auto const index = static_cast<std::int32_t>(type);
        if (index < 0 || index > 1) throw std::runtime_error("Incorrect MarkerType");
        return *find(marker).markers[index];
    }
    Property<ThermalValue> const& value(MarkerShape marker, MeasurementValueType type) const override {
        // The same check with three entries: 0 to 2 are valid, and anything else throws before the
        // marker is looked up.
        auto const index = static_cast<std::int32_t>(type);
        if (index < 0 || index > 2) throw std::runtime_error("Incorrect MeasurementValueType");
        return *find(marker).values[index];
    }
    Property<bool>& markersActive(MarkerShape marker) override { return find(marker).markersActive; }

private:
    // Leads from a marker of any kind to the part that the three kinds share. The lambdas spell
    // out their return type because the stores yield three different entry types, and the visit
    // needs one common result: a reference to the base.
    MarkerProperties& find(MarkerShape const& marker) const {
        return quarn::visit(
            marker, [this](MeasurementRectangle r) -> MarkerProperties& { return rectangles_.find(r); },
            [this](MeasurementCircle c) -> MarkerProperties& { return circles_.find(c); },
            [this](MeasurementLine l) -> MarkerProperties& { return lines_.find(l); });
    }

    // Takes the variant apart in two steps: a spot is handled directly, while a MarkerShape is
    // itself a variant of rectangle, circle and line and needs the inner visit.
    std::error_code removeShape(AnyShape const& any) {
        quarn::visit(
            any, [this](MeasurementSpot s) { spots_.remove(s); },
            [this](MarkerShape const& marker) {
                quarn::visit(
                    marker, [this](MeasurementRectangle r) { rectangles_.remove(r); },
                    [this](MeasurementCircle c) { circles_.remove(c); },
                    [this](MeasurementLine l) { lines_.remove(l); });
            });
        // Success is returned whether or not the shape existed, because remove ignores unknown
        // handles. Removing the same shape twice is therefore no error.
        return {};
    }

    // Each kind has its own store, so ids are counted separately and four shapes may all have id
    // 1. The stores come before the commands and lists whose functions use them, and so are
    // destroyed after them.
    MeasurementsTestKind<MeasurementSpot, MeasuredSpot> spots_;
    MeasurementsTestKind<MeasurementRectangle, MeasuredMarkerShape<Rectangle>> rectangles_;
    MeasurementsTestKind<MeasurementCircle, MeasuredMarkerShape<Circle>> circles_;
    MeasurementsTestKind<MeasurementLine, MeasuredMarkerShape<Line>> lines_;

    // add returns a Result, so the limit error travels through the command to its error callback
    // without extra code. The lambdas capture this, which ties the commands to this one service
    // object.
    LocalCommand<MeasurementSpot(Point)> addSpot_{[this](Point p) { return spots_.add(p); }};
    LocalCommand<MeasurementRectangle(Rectangle)> addRectangle_{[this](Rectangle r) { return rectangles_.add(r); }};
    LocalCommand<MeasurementCircle(Circle)> addCircle_{[this](Circle c) { return circles_.add(c); }};
    LocalCommand<MeasurementLine(Line)> addLine_{[this](Line l) { return lines_.add(l); }};
    // The lists are generated on each read and hence reflect earlier additions and removals
    // without any update step.
    GeneratorProperty<std::vector<MeasurementSpot>> spotList_{[this] { return spots_.list(); }};
    GeneratorProperty<std::vector<MeasurementRectangle>> rectangleList_{[this] { return rectangles_.list(); }};
    GeneratorProperty<std::vector<MeasurementCircle>> circleList_{[this] { return circles_.list(); }};
    GeneratorProperty<std::vector<MeasurementLine>> lineList_{[this] { return lines_.list(); }};
    LocalCommand<void(AnyShape)> remove_{[this](AnyShape any) { return removeShape(any); }};
    // Each clear takes the lock of its own store, so the four kinds are emptied one after another
    // and not as a single step.
    LocalCommand<void()> removeAll_{[this] {
        spots_.clear();
        rectangles_.clear();
        circles_.clear();
        lines_.clear();
        return std::error_code();
    }};
};

// Reduces a list of any handle type to plain numbers, so that the four kinds can be compared in
// one table. It expects a successful result, since it asks for the value without looking at the
// error.
template <typename Handle>
std::vector<std::int32_t> idsOf(Result<std::vector<Handle>> const& list) {
    std::vector<std::int32_t> ids;
    for (Handle const& handle : list.value()) ids.push_back(handle.id);
    return ids;
}

using ShapeIds = std::vector<std::int32_t>;

// Handles as map keys, as implementations keep their shapes.
template <typename Handle>
void expectOrderedBySignedId() {
    std::map<Handle, std::string> shapes;
    // Inserted out of order and with both extremes. Signed order starts with INT_MIN and -1; an
    // unsigned comparison would place these two last.
    for (std::int32_t id : {1, -1, INT_MAX, 0, INT_MIN, 8}) shapes.emplace(Handle{id}, std::to_string(id));
    shapes.emplace(Handle{1}, "again");  // equal ids name the same shape
    ShapeIds ordered;
    for (auto const& entry : shapes) ordered.push_back(entry.first.id);
    EXPECT_EQ(ordered, (ShapeIds{INT_MIN, -1, 0, 1, 8, INT_MAX}));
    // The second insertion under id 1 was ignored, as emplace keeps an existing entry; "1" and not
    // "again" is still there.
    EXPECT_EQ(shapes.at(Handle{1}), "1");
    EXPECT_TRUE(Handle{-1} < Handle{1});
    EXPECT_FALSE(Handle{1} < Handle{-1});
    // A handle must not be less than itself, or a map could not recognise equal keys.
    EXPECT_FALSE(Handle{3} < Handle{3});
}

TEST(MeasurementsInterface, HandlesOrderBySignedId) {
    expectOrderedBySignedId<MeasurementSpot>();
    expectOrderedBySignedId<MeasurementRectangle>();
    expectOrderedBySignedId<MeasurementCircle>();
    expectOrderedBySignedId<MeasurementLine>();
    static_assert(!std::is_same_v<MeasurementSpot, MeasurementLine>, "each kind has a handle type of its own");
}

TEST(MeasurementsInterface, TheSameObjectsComeBackOnEveryCall) {
    TestMeasurements measurements;
    Measurements& service = measurements;
    EXPECT_EQ(&service.addSpot(), &service.addSpot());
    EXPECT_EQ(&service.spots(), &service.spots());
    EXPECT_EQ(&service.addLine(), &service.addLine());
    EXPECT_EQ(&service.lines(), &service.lines());
    EXPECT_EQ(&service.remove(), &service.remove());
    EXPECT_EQ(&service.removeAll(), &service.removeAll());

    auto const spot = service.addSpot().executeSync(Point{4, 5}).value();
    auto const circle = service.addCircle().executeSync(Circle{7, 8, 3}).value();
    // A handle rebuilt from the bare id reaches the same property, so the id alone identifies a
    // shape within its kind.
    EXPECT_EQ(&service.position(spot), &service.position(MeasurementSpot{spot.id}));
    EXPECT_EQ(&service.shape(circle), &service.shape(MeasurementCircle{circle.id}));
    EXPECT_EQ(&service.markersActive(circle), &service.markersActive(MarkerShape(circle)));
    EXPECT_EQ(&service.value(MarkerShape(circle), MeasurementValueType::maximum),
              &service.value(MarkerShape(circle), MeasurementValueType::maximum));
    EXPECT_NE(&service.position(MarkerShape(circle), MarkerType::coldSpot),
              &service.position(MarkerShape(circle), MarkerType::hotSpot));
}

// Equal ids in all four kinds: each selector reaches its own kind only, through every form
// of the remove command.
TEST(MeasurementsInterface, SelectorsReachTheirOwnKind) {
    TestMeasurements service;
    EXPECT_TRUE(service.spots().getSync().value().empty());
    EXPECT_TRUE(service.rectangles().getSync().value().empty());
    EXPECT_TRUE(service.circles().getSync().value().empty());
    EXPECT_TRUE(service.lines().getSync().value().empty());

    // Expecting id 1 four times works only if all stores are empty beforehand; a kind that still
    // held its shape would return 2.
    auto const addAll = [&service] {
        EXPECT_EQ(service.addSpot().executeSync(Point{1, 1}).value().id, 1);
        EXPECT_EQ(service.addRectangle().executeSync(Rectangle{2, 2, 4, 4}).value().id, 1);
        EXPECT_EQ(service.addCircle().executeSync(Circle{3, 3, 1}).value().id, 1);
        EXPECT_EQ(service.addLine().executeSync(Line{5, 1}).value().id, 1);
    };
    auto const listed = [&service] {
        return std::vector<ShapeIds>{idsOf(service.spots().getSync()), idsOf(service.rectangles().getSync()),
                                     idsOf(service.circles().getSync()), idsOf(service.lines().getSync())};
    };
    addAll();

    // Pairs the shape to remove with the ids then left, in the order spots, rectangles, circles,
    // lines.
    struct Row {
        AnyShape shape;
        std::vector<ShapeIds> remaining;
    };
    Row const rows[] = {
        {MeasurementSpot{1}, {{}, {1}, {1}, {1}}},
        {MarkerShape(MeasurementRectangle{1}), {{1}, {}, {1}, {1}}},
        {MarkerShape(MeasurementCircle{1}), {{1}, {1}, {}, {1}}},
        {MarkerShape(MeasurementLine{1}), {{1}, {1}, {1}, {}}},
    };
    for (Row const& row : rows) {
        // The first removal does the work and is checked against the row. The callback form and
        // the future form then repeat it on a shape already gone, which must succeed as well.
        EXPECT_FALSE(service.remove().executeSync(row.shape));
        EXPECT_EQ(listed(), row.remaining) << row.shape.index();
        // Starts as an error, so the check below also fails if neither callback is called.
        std::error_code answered = make_error_code(live::errc::internalError);
        service.remove().execute([&] { answered = {}; }, [&](std::error_code ec) { answered = ec; }, row.shape);
        EXPECT_FALSE(answered);
        EXPECT_EQ(service.remove().execute(row.shape).get(), std::error_code());
        // One row leaves three kinds filled; they are cleared so that addAll can expect id 1
        // everywhere again.
        service.removeAll().executeSync();
        addAll();
    }

    // A line keeps its handle while its results follow its geometry.
    MarkerShape const line = MeasurementLine{1};
    // Moving the line from 5 to 12 must show in its computed results: the hot spot becomes (12, 1)
    // and the average 20 + 12 + 0.5 = 32.5. That number is exact in binary, so plain equality is
    // enough.
    EXPECT_FALSE(service.shape(MeasurementLine{1}).setSync(Line{12, 1}));
    EXPECT_EQ(service.shape(MeasurementLine{1}).getSync().value(), (Line{12, 1}));
    EXPECT_EQ(service.position(line, MarkerType::hotSpot).getSync().value(), (Point{12, 1}));
    EXPECT_EQ(service.value(line, MeasurementValueType::average).getSync().value().value, 32.5);
    EXPECT_EQ(service.value(MeasurementSpot{1}).getSync().value().unit, TemperatureUnit::celsius);

    EXPECT_FALSE(service.removeAll().executeSync());
    EXPECT_EQ(listed(), (std::vector<ShapeIds>{{}, {}, {}, {}}));
}

TEST(MeasurementsInterface, ReadingAnAlternativeNotHeldIsBadVariantAccess) {
    // An AnyShape has index 0 for a spot and 1 for any marker. Which marker it is shows only in
    // the inner variant, where a circle is again index 1.
    AnyShape const spot = MeasurementSpot{-1};
    AnyShape const circle = MarkerShape(MeasurementCircle{2});
    EXPECT_EQ(spot.index(), 0u);
    EXPECT_EQ(circle.index(), 1u);
    EXPECT_EQ(quarn::get<MarkerShape>(circle).index(), 1u);
    EXPECT_EQ(quarn::get<MeasurementCircle>(quarn::get<MarkerShape>(circle)).id, 2);

    // Catches the base class std::logic_error and compares the text, so the concrete exception
    // type stays open. A read that returns normally is recorded as a failure explicitly, since the
    // catch block would simply be skipped.
    auto const expectBadAccess = [](auto&& read) {
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), "Bad variant access");
        }
    };
    expectBadAccess([&] { (void)quarn::get<MarkerShape>(spot); });
    expectBadAccess([&] { (void)quarn::get<MeasurementSpot>(circle); });
    expectBadAccess([&] { (void)quarn::get<MeasurementLine>(quarn::get<MarkerShape>(circle)); });
}

// Whether set(value, onSuccess, onError) can be called on P.
template <typename P, typename T, typename = void>
struct CanSetMeasurement : std::false_type {};
// Chosen when the set expression compiles for P; otherwise substitution fails quietly and the
// primary template answers false. declval keeps the constness of P, so a const property with a
// non-const set counts as not settable.
template <typename P, typename T>
struct CanSetMeasurement<P, T,
                         std::void_t<decltype(std::declval<P>().set(std::declval<T const&>(), std::function<void()>(),
                                                                    std::function<void(std::error_code)>()))>>
    : std::true_type {};

// Three conditions together: the referred type is const, set cannot be called on it, and the
// accessor returns an lvalue reference instead of a temporary. The reference is removed before the
// const test because a reference type itself is never const.
template <typename P, typename T>
constexpr bool readOnlyAccess = std::is_const_v<std::remove_reference_t<P>> && !CanSetMeasurement<P, T>::value &&
                                std::is_lvalue_reference_v<P>;

TEST(MeasurementsInterface, ConstAccessorsGiveReadAccessOnly) {
    using M = Measurements;
    // These checks run at compile time; declval stands in for a service, and no accessor is
    // actually called.
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().spots()), std::vector<MeasurementSpot>>);
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().rectangles()), std::vector<MeasurementRectangle>>);
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().circles()), std::vector<MeasurementCircle>>);
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().lines()), std::vector<MeasurementLine>>);
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().value(MeasurementSpot{})), ThermalValue>);
    static_assert(
        readOnlyAccess<decltype(std::declval<M const&>().position(MarkerShape(), MarkerType::coldSpot)), Point>);
    static_assert(readOnlyAccess<decltype(std::declval<M const&>().value(MarkerShape(), MeasurementValueType::average)),
                                 ThermalValue>);
    // The writable settings stay writable.
    static_assert(CanSetMeasurement<decltype(std::declval<M&>().position(MeasurementSpot{})), Point>::value);
    // These positive cases also guard the trait itself: if it answered false for everything, the
    // read-only checks above would pass without meaning.
    static_assert(CanSetMeasurement<decltype(std::declval<M&>().shape(MeasurementLine{})), Line>::value);
    static_assert(CanSetMeasurement<decltype(std::declval<M&>().markersActive(MarkerShape())), bool>::value);
}

TEST(MeasurementsInterface, GeometryRecordsKeepTheirFieldOrder) {
    // Initialisation goes by position, so swapping two fields of the same type would still
    // compile. Three different numbers make such a swap fail the assertion below.
    constexpr Circle circle{-3, 4, 5};
    static_assert(circle.x == -3 && circle.y == 4 && circle.radius == 5);
    constexpr Line line{-7, 1};
    static_assert(line.position == -7 && line.orientation == 1);
    // The sizes fix the records at twelve and eight bytes, so an added field or padding fails the
    // build.
    static_assert(sizeof(Circle) == 12 && sizeof(Line) == 8);
    // One differing last field is enough for inequality, which shows that radius and orientation
    // take part in the comparison.
    EXPECT_NE(circle, (Circle{-3, 4, 6}));
    EXPECT_NE(line, (Line{-7, 0}));
    EXPECT_EQ(line, (Line{-7, 1}));
}

}  // namespace
}  // namespace quarn::live::remote
