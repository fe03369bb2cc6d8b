// Calculations of different images on different threads give exactly the serial results:
// the frequency table and the power cache are per thread.
#include <array>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMSpot.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// Every result of every active function, in list order.
std::vector<double> resultsOf(MeasuredImage& image) {
    // States and values go into one flat list, so two runs can be compared with a single ==. The
    // kinds are walked as numbers, which needs the enumerators from MFR_VALUE to MFR_RADIUS to be
    // consecutive.
    std::vector<double> results;
    for (CMarkerBase* m = image.functions()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* f = dynamic_cast<CMeasureFunc*>(m);
        if (!f->IsActive()) {
            continue;
        }
        for (unsigned int kind = MFR_VALUE; kind <= MFR_RADIUS; ++kind) {
            for (bool kelvin : {false, true}) {
                // A fixed start value keeps the list repeatable where GetResult leaves the value
                // untouched.
                double value = -12345.0;
                const MFR_RES_STATE_T state = f->GetResult(static_cast<MFRidEnum>(kind), value, kelvin);
                results.push_back(state);
                results.push_back(value);
            }
        }
    }
    return results;
}

// Runs the functions in list order, the same in each pass; the isotherm's results depend on that
// order.
void recalc(MeasuredImage& image) {
    for (CMarkerBase* m = image.functions()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* f = dynamic_cast<CMeasureFunc*>(m);
        if (f->IsActive()) {
            image.run(*f);
        }
    }
}

// The converter is set up again after R is changed and before the scene is made. Seed and R
// together make the two images differ.
std::unique_ptr<MeasuredImage> makeImage(unsigned int seed, float r) {
    auto image = std::make_unique<MeasuredImage>(320, 240);
    image->basic->GetCalibParameters()->R = r;
    image->basic->GetCalibInfo()->lensHFoV = 24.0f;
    image->reinitConverter();
    image->scene(seed, 300);
    CMeasureData& data = *image->data;
    bool active = false;
    data.GetMIsotherm(1, active)->SetActive(true, image->basic);
    for (unsigned int id = 1; id <= 6; ++id) {
        CMBox* box = data.GetMBox(id, active);
        box->SetPos(static_cast<int>(id) * 30, static_cast<int>(id) * 20, 100, 80);
        box->SetActive(true);
        CMCircle* circle = data.GetMCircle(id, active);
        circle->SetPos(160, 120, static_cast<int>(id) * 15);
        circle->SetActive(true);
    }
    // Spot 14 lies at (280, 210), still inside the 320 x 240 image.
    for (unsigned int id = 1; id <= 14; ++id) {
        CMSpot* spot = data.GetMSpot(id, active);
        spot->SetPos(static_cast<int>(id) * 20, static_cast<int>(id) * 15);
        spot->SetActive(true);
    }
    return image;
}

TEST(MeasureConcurrency, TwoThreadsOnTwoImagesGiveTheSerialResults) {
    std::array<std::unique_ptr<MeasuredImage>, 2> images = {makeImage(31, 184300.0f), makeImage(32, 250000.0f)};
    std::array<std::vector<double>, 2> serial;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The isotherm latches its limits in the first pass, after the boxes that count its
        // coverage: from the second pass on every pass gives the same results.
        recalc(*images[i]);
        recalc(*images[i]);
        serial[i] = resultsOf(*images[i]);
    }
    // If both images gave the same numbers, a mix-up between the threads would go unseen.
    ASSERT_NE(serial[0], serial[1]);
    // An array of bool gives each thread an object of its own to write; the packed bits of a
    // vector<bool> would be shared.
    std::array<bool, 2> same = {true, true};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                recalc(*images[i]);
                // Once false, the flag stays false, so a later matching round cannot hide a
                // mismatch.
                same[i] = same[i] && resultsOf(*images[i]) == serial[i];
            }
        });
    }
    // The flags are read after both joins, when no thread writes them any more.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

}  // namespace
