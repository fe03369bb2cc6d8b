// Hot paths of the server resource tree against their natural anchors:
// - opening 10,000 nodes by absolute path with the path cache on, against looking the same
//   paths up in a std::unordered_map<std::string, node*>;
// - writing an int32 node that has 10 subscribers of the queue kind, against storing an integer
//   under a mutex and pushing the 512-byte notification onto 10 std::deque queues.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;

constexpr int kEntries = 100;
constexpr int kValuesPerEntry = 100;
constexpr int kSubscribers = 10;
// Messages a subscriber queue holds before the benchmark empties it (outside the timing).
constexpr unsigned int kQueueCapacity = 1000;

// 100 entries of 100 int32 nodes each: ".e<i>.v<j>".
struct PathTree {
    // Fills paths, texts and nodes in step, so one index names the same node in all three:
    // ".e3.v7" is at 307. An entry is attached to the root before it is opened, and stays open
    // while its values are added.
    PathTree() {
        CResource* root = tree.OpenRoot();
        auto* rootNode = static_cast<CServerResource*>(root);
        for (int i = 0; i < kEntries; ++i) {
            const std::string entryName = "e" + std::to_string(i);
            auto* entry = new CServerResource(entryName.c_str(), CResource::RES_TYPE_ENTRY,
                                              CResource::RES_ATTR_ADD_DEFAULTS);
            rootNode->AddChild(entry, nullptr);
            entry->Open();
            for (int j = 0; j < kValuesPerEntry; ++j) {
                const std::string name = "v" + std::to_string(j);
                auto* value = new CServerResource(name.c_str(), CResourceValue(j), CResource::RES_ATTR_ADD_DEFAULTS);
                entry->AddChild(value, nullptr);
                const std::string path = "." + entryName + "." + name;
                paths.emplace_back(path.c_str());
                texts.push_back(path);
                nodes.push_back(value);
            }
            entry->Close();
        }
        root->Close();
        // Switched on only after the tree is complete and its root closed, so the build runs
        // before this call.
        tree.SetCache(true);
    }

    CServerResourceTree tree;
    std::vector<CResourcePath> paths;
    std::vector<std::string> texts;
    // Plain pointers to nodes of the tree, which PathTree does not delete; use them only while the
    // tree exists.
    std::vector<CServerResource*> nodes;
};

void OpenByPathOurs(benchmark::State& state) {
    PathTree t;
    std::size_t i = 0;
    for (auto _ : state) {
        CResource* node = nullptr;
        // The node comes back through the pointer argument, and the Close below balances this
        // open, so the timing covers the pair.
        t.tree.OpenResource(t.paths[i], &node, nullptr);
        benchmark::DoNotOptimize(node);
        node->Close();
        // Goes through the paths in order and wraps from 9,999 to 0 with a comparison, which
        // spares a division in the timed loop.
        i = i + 1 == t.paths.size() ? 0 : i + 1;
    }
}
BENCHMARK(OpenByPathOurs)->Name("OpenByPath/ours");

void OpenByPathAnchor(benchmark::State& state) {
    PathTree t;
    std::unordered_map<std::string, CServerResource*> map;
    for (std::size_t k = 0; k < t.texts.size(); ++k) {
        map.emplace(t.texts[k], t.nodes[k]);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // A find on a key known to be present, so the result can be dereferenced unchecked.
        // Nothing is opened or closed here.
        auto found = map.find(t.texts[i]);
        benchmark::DoNotOptimize(found->second);
        i = i + 1 == t.texts.size() ? 0 : i + 1;
    }
}
BENCHMARK(OpenByPathAnchor)->Name("OpenByPath/anchor");

void SetWithSubscribersOurs(benchmark::State& state) {
    // Runs before the first queue is created.
    FMQ_Init(nullptr);
    CServerResourceTree tree;
    auto* root = static_cast<CServerResource*>(tree.OpenRoot());
    auto* node = new CServerResource("n", CResourceValue(0), CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR);
    root->AddChild(node, nullptr);
    node->Open();
    // Held by pointer, so a queue object keeps its address when the vector grows.
    std::vector<std::unique_ptr<VREX::CQueue>> queues;
    for (int s = 0; s < kSubscribers; ++s) {
        queues.push_back(std::make_unique<VREX::CQueue>());
        const std::wstring name = L"bench" + std::to_wstring(s);
        // The names "bench0" to "bench9" keep the queues apart, and 512 matches the message size
        // of the anchor. Init comes before GetQueueID, whose result ties the subscription to this
        // queue.
        queues.back()->Init(name.c_str(), kQueueCapacity, 512, 0);
        node->AddSubscr(CResource::QUEUE_FOREVER, queues.back()->GetQueueID(), 0, static_cast<unsigned int>(s), 0,
                        CResource::NOREPLY, 0, 0, nullptr);
    }
    const CResourceValue value(42);
    unsigned int held = 0;
    std::array<unsigned int, 128> buffer{};
    for (auto _ : state) {
        node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
        // held counts the writes since the queues were last emptied. After 1,000 writes the queues
        // are emptied with the clock stopped, and counting starts again.
        if (++held == kQueueCapacity) {
            state.PauseTiming();
            for (auto& queue : queues) {
                queue->Empty();
            }
            held = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(buffer);
    // The queues are deleted while the node and the root are still open; then the node is closed
    // before its parent.
    for (auto& queue : queues) {
        queue->Delete();
    }
    node->Close();
    root->Close();
}
BENCHMARK(SetWithSubscribersOurs)->Name("SetWithSubscribers/ours");

void SetWithSubscribersAnchor(benchmark::State& state) {
    using Message = std::array<unsigned char, 512>;
    std::mutex mutex;
    int stored = 0;
    std::vector<std::deque<Message>> queues(kSubscribers);
    unsigned int held = 0;
    for (auto _ : state) {
        {
            // The inner block releases the mutex before the message is built, so the lock covers
            // just the store.
            std::scoped_lock lock(mutex);
            stored = 42;
        }
        Message message{};
        // The four bytes of the integer go to offset 16, well within the 512; the rest of the
        // message stays zero.
        std::memcpy(message.data() + 16, &stored, sizeof stored);
        for (auto& queue : queues) {
            // Copies the whole message into each queue, 5,120 bytes for one write.
            queue.push_back(message);
        }
        if (++held == kQueueCapacity) {
            state.PauseTiming();
            // Without this the queues would grow with the iteration count; here they hold at most
            // 1,000 messages each, about 5 MB together.
            for (auto& queue : queues) {
                queue.clear();
            }
            held = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(stored);
}
BENCHMARK(SetWithSubscribersAnchor)->Name("SetWithSubscribers/anchor");

}  // namespace
