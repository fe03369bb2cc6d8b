// Shared main of the benchmark programs. Benchmarks come in pairs named
// "<Group>/ours" and "<Group>/anchor"; after the run, each group's ratio of our
// time to the anchor's time is printed (below 1.0: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median stands for the group; otherwise each single run does.
            const bool usable = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                                                  : run.repetitions <= 1;
            if (run.error_occurred || run.iterations == 0 || !usable) {
                continue;
            }
            const std::string& name = run.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            const std::string group = name.substr(0, slash);
            std::string role = name.substr(slash + 1);
            role = role.substr(0, role.find('/'));
            const double seconds = run.GetAdjustedRealTime();
            if (role == "ours") {
                groups_[group].ours = seconds;
            } else if (role == "anchor") {
                groups_[group].anchor = seconds;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s\n", "group", "ours/anchor");
        for (const auto& [group, times] : groups_) {
            if (times.ours > 0 && times.anchor > 0) {
                std::printf("%-40s %12.3f\n", group.c_str(), times.ours / times.anchor);
            }
        }
    }

private:
    struct Times {
        double ours = 0;
        double anchor = 0;
    };
    std::map<std::string, Times> groups_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
