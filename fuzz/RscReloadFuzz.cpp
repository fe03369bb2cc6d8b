// libFuzzer target for ".rsc" resource text: the reload of arbitrary text into a server tree
// (from memory, and line by line through ParseLine from a file), and the round trip of what was
// built: the tree dumped, reloaded into a fresh tree and dumped again must give the same lines.
//
// Input: one control byte, then the text. Control bit 0: reload with flags bit 0 (deletion
// markers); bit 1: only the lines below ".a"; bit 2: reload into a tree that already holds
// nodes (to replace and delete).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "legacy/resourcetree/CServerResourceTree.h"

namespace {

using VREX::CResource;
using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;

void AddBelow(CResource* parent, CServerResource* child) {
    parent->Open();
    if (static_cast<CServerResource*>(parent)->AddChild(child, nullptr) != 0) {
        delete child;
    }
    parent->Close();
}

void Populate(CServerResourceTree& tree) {
    CResource* root = tree.OpenRoot();
    auto* a = new CServerResource("a", CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS);
    AddBelow(root, a);
    AddBelow(a, new CServerResource("x", CResourceValue(5), CResource::RES_ATTR_ADD_DEFAULTS));
    AddBelow(a, new CServerResource("t", CResourceValue("text"), CResource::RES_ATTR_ADD_DEFAULTS));
    AddBelow(root, new CServerResource("i", CResource::RES_TYPE_INDEX, CResource::RES_ATTR_ADD_DEFAULTS));
    root->Close();
}

// The text of a dump without its head (which holds the time).
std::string DumpedBody(CServerResourceTree& tree) {
    std::vector<char> out;
    CResource* root = tree.OpenRoot();
    tree.DumpMemory(root, out, nullptr, CResourceTree::PATH_TYPE_BASE, "NONE", nullptr,
                    CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                    CResourceTree::GID_FILTER_NONE, 0);
    root->Close();
    const std::string text(out.data(), out.empty() ? 0 : out.size() - 1);
    std::size_t body = 0;
    for (int line = 0; line < 3 && body != std::string::npos; ++line) {
        body = text.find("\r\n", body);
        body = body == std::string::npos ? body : body + 2;
    }
    return body == std::string::npos ? std::string() : text.substr(body);
}

void ParseLinesFromFile(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return;
    }
    std::vector<char> line(size + 2);
    std::vector<char> path(size + 2), typeWord(size + 2), valueText(size + 2);
    CResourceValue value;
    unsigned int fields = 0;
    unsigned int lineNumber = 0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
        CServerResourceTree::ParseLine(file, line.data(), path.data(), typeWord.data(), valueText.data(), value,
                                       fields, lineNumber, nullptr, 0, CResourceTree::INFO_TYPE_SILENT);
    }
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<unsigned int>(size - 1);
    const unsigned int flags = control & 1u;

    CServerResourceTree tree(nullptr);
    if ((control & 4u) != 0) {
        Populate(tree);
    }
    CResource* root = tree.OpenRoot();
    tree.ReloadMemory(root, text, length, flags, CResourceTree::HASH_TYPE_NONE, (control & 2u) != 0 ? ".a" : nullptr,
                      CResourceTree::INFO_TYPE_SILENT, nullptr);
    root->Close();

    // What was built survives a round trip through its own text.
    const std::string first = DumpedBody(tree);
    CServerResourceTree copy(nullptr);
    CResource* copyRoot = copy.OpenRoot();
    copy.ReloadMemory(copyRoot, first.data(), static_cast<unsigned int>(first.size()), 1,
                      CResourceTree::HASH_TYPE_NONE, nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr);
    copyRoot->Close();
    if (DumpedBody(copy) != first) {
        std::fprintf(stderr, "round trip differs:\n%s\n---\n%s\n", first.c_str(), DumpedBody(copy).c_str());
        std::abort();
    }

    ParseLinesFromFile(data + 1, size - 1);
    return 0;
}
