#pragma once
// Helpers for the tests of ".rsc" text: dumping a subtree to a string, splitting text into
// lines, reading a node's value by path, and a tree that holds every kind of value.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace rsc_test {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;

struct DumpOptions {
    CResourceTree::PATH_TYPE_T pathType = CResourceTree::PATH_TYPE_BASE;
    const char* hashId = "NONE";
    const char* id = nullptr;
    CResourceTree::PERSISTENCE_T persistence = CResourceTree::PERSISTENCE_ALL;
    CResourceTree::DEFAULT_T defaults = CResourceTree::DEFAULT_WRITE;
    CResourceTree::GID_FILTER_T gidFilter = CResourceTree::GID_FILTER_NONE;
    unsigned int gidMask = 0;
    VREX::CResourceSet* nodes = nullptr;
};

// The text of a dump into memory, without its final zero byte. The node is opened for the dump,
// as a node handed out by the tree would be.
inline std::string DumpText(CServerResourceTree& tree, CResource* node, const DumpOptions& options = {}) {
    servertree_test::Opened opened(node);
    std::vector<char> out;
    const unsigned int status =
        tree.DumpMemory(node, out, options.nodes, options.pathType, options.hashId, options.id, options.persistence,
                        options.defaults, nullptr, options.gidFilter, options.gidMask);
    EXPECT_EQ(status, ERR_OK);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
    return std::string(out.data(), out.empty() ? 0 : out.size() - 1);
}

// The lines of a text split at CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The node lines of a dump: every line after the head and before a hash line, without the
// continuation lines of transparent values.
inline std::vector<std::string> NodeLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

inline unsigned int ReloadText(CServerResourceTree& tree, CResource* node, const std::string& text,
                               unsigned int flags = 0, const char* prefix = nullptr) {
    servertree_test::Opened opened(node);
    return tree.ReloadMemory(node, text.data(), static_cast<unsigned int>(text.size()), flags,
                             CResourceTree::HASH_TYPE_NONE, prefix, CResourceTree::INFO_TYPE_SILENT, nullptr);
}

// The value at an absolute path; the status of the open or the read on failure.
inline unsigned int ValueAt(CServerResourceTree& tree, const char* path, CResourceValue& value) {
    CResource* node = nullptr;
    unsigned int status = tree.OpenResource(CResourcePath(path), &node, nullptr);
    if (status != ERR_OK) {
        return status;
    }
    status = node->Get(value, nullptr);
    node->Close();
    return status;
}

inline bool Exists(CServerResourceTree& tree, const char* path) {
    CResource* node = nullptr;
    if (tree.OpenResource(CResourcePath(path), &node, nullptr) != ERR_OK) {
        return false;
    }
    node->Close();
    return true;
}

inline CResourceValue BytesValue(const std::vector<unsigned char>& bytes) {
    return CResourceValue(reinterpret_cast<char*>(const_cast<unsigned char*>(bytes.data())),
                          static_cast<unsigned int>(bytes.size()), CResourceValue::COPY_TYPE_COPY,
                          CResourceValue::VALUE_HINT_NONE, 0);
}

// One value of each kind worth a round trip, with the name of its node.
struct NamedValue {
    const char* name;
    CResourceValue value;
};

inline std::vector<NamedValue> EveryKindOfValue() {
    std::vector<unsigned char> ramp(100);
    for (std::size_t k = 0; k < ramp.size(); ++k) {
        ramp[k] = static_cast<unsigned char>(k * 7 + 250);
    }
    std::vector<NamedValue> values;
    values.push_back({"yes", CResourceValue(true)});
    values.push_back({"no", CResourceValue(false)});
    values.push_back({"zero", CResourceValue(0)});
    values.push_back({"negative", CResourceValue(-2147483647 - 1)});
    values.push_back({"largest", CResourceValue(2147483647)});
    values.push_back({"tenth", CResourceValue(0.1)});
    values.push_back({"third", CResourceValue(1.0 / 3.0)});
    values.push_back({"huge", CResourceValue(-1.5e300)});
    values.push_back({"tiny", CResourceValue(4.9e-324)});
    values.push_back({"plain", CResourceValue("plain words")});
    values.push_back({"empty", CResourceValue("")});
    values.push_back({"quoted", CResourceValue("say \"hi\" to C:\\dir\\new\\")});
    values.push_back({"backslashes", CResourceValue("C:\\new\\ a\\\\b \\r\\")});
    values.push_back({"breaks", CResourceValue("one\r\ntwo\nthree\r")});
    values.push_back({"injected", CResourceValue("x\"\r\n.evil int32 666\r\n")});
    values.push_back({"hashed", CResourceValue("#FF0000")});
    values.push_back({"wide", CResourceValue(L"gr\u00fcn \u20ac \U0001F600 \\ \"q\" \r\n")});
    values.push_back({"wideEmpty", CResourceValue(L"")});
    values.push_back({"noBytes", BytesValue({})});
    values.push_back({"threeBytes", BytesValue({0x0a, 0x0b, 0x0c})});
    values.push_back({"rampBytes", BytesValue(ramp)});
    return values;
}

}  // namespace rsc_test
