/*
 * Start-up steps that switch on the resource cache, seed the random generator, publish configured
 * resources and provide a chroot view of a tree. The first three fetch their trees through
 * CSupervisor and return ERR_BAD_DATA when the tree they need is absent, so the trees must be set
 * up before these run. Publishing works in two stages: the configuration is built below "appl",
 * then each configured resource gets a node below the root's "public". The chroot step instead
 * owns the tree it makes until it is unloaded or replaced.
 */
#include "legacy/supervisor/CInitLibs.h"

#include <sys/random.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/CShadowResource.h"
#include "legacy/resourcetree/ChRootResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/OpenNode.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace {

using supervisor_detail::OpenNode;

// Node attributes of the public tree's configuration and of the published shadows.
constexpr unsigned kPublicEntryAttr = 0x80001000u;
constexpr unsigned kPublicSwitchAttr = 0x80003000u;
constexpr unsigned kPublishedAttr = 0x333u;
// Words of the system's random source added to the seeds.
constexpr int kRandomWords = 2;

// The value may be used only when this returns true; a node that cannot be opened is never read.
bool ReadNode(CResourceTree* tree, const char* path, CResourceValue& value) {
    OpenNode node;
    return tree->OpenResource(CResourcePath(path), node.out(), nullptr) == ERR_OK &&
           node.get()->Get(value, nullptr) == ERR_OK;
}

// The shadow kind a published type names; anything unknown is a bool.
CServerResource* MakeShadow(const std::string& type, const CResourcePath& name, const CResourcePath& source,
                            CResourceTree* tree) {
    struct Kind {
        const char* type;
        CResourceValue::VALUE_TYPE_T value;
    };
    // "bool" is not listed because it takes the same fallback as an unknown type. "entry" is
    // handled apart, as it names a node type and not a value type.
    static const Kind kKinds[] = {
        {"int32", CResourceValue::VALUE_TYPE_INT32},      {"double", CResourceValue::VALUE_TYPE_DOUBLE},
        {"ascii", CResourceValue::VALUE_TYPE_ASCII},      {"unicode", CResourceValue::VALUE_TYPE_UNICODE},
        {"transparent", CResourceValue::VALUE_TYPE_TRANSPARENT},
    };
    if (type == "entry")
        return new CShadowResource(name, CResource::RES_TYPE_ENTRY, kPublishedAttr, source, tree);
    for (const Kind& kind : kKinds) {
        if (type == kind.type)
            return new CShadowResource(name, kind.value, kPublishedAttr, source, tree);
    }
    return new CShadowResource(name, CResourceValue::VALUE_TYPE_BOOL, kPublishedAttr, source, tree);
}

// The tree a source path lies in: the local tree when its first name is an entry of it,
// otherwise the global tree.
CResourceTree* SourceTree(const CResourcePath& source, CResourceTree* local, CResourceTree* global) {
    CResourcePath first;
    int position = 0;
    if (source.GetPathChunk(0, first, position) == ERR_OK) {
        OpenNode root;
        *root.out() = local->OpenRoot();
        OpenNode node;
        // A plain value of the same name does not count: the first name must be an entry for the
        // local tree to be chosen. The result may be null when there is no global tree, which the
        // caller has to check.
        if (root.get() != nullptr && root.get()->OpenChild(first, node.out(), nullptr) == ERR_OK &&
            node.get()->Type() == CResource::RES_TYPE_ENTRY)
            return local;
    }
    return global;
}

// Publishes one configured resource below the root's "public"; nothing when the parent of the
// target is missing there.
void Publish(CResource* resource, CResource* publicRoot, CResourceTree* local, CResourceTree* global) {
    const std::string type = supervisor_detail::ReadText(resource, "type");
    const CResourcePath source(supervisor_detail::ReadText(resource, "source").c_str());
    CResourcePath target(supervisor_detail::ReadText(resource, "target").c_str());
    // The target is looked up below publicRoot, so a leading root mark must go first.
    target.MakeRelative();
    if (target.IsEmpty())
        return;
    // Splits the target in two: "cam.status" gives the name "status" and the parent "cam", while
    // plain "status" leaves the parent empty and lands directly below publicRoot.
    CResourcePath name(target);
    name.StripPath();
    CResourcePath parentPath(target);
    parentPath.StripName();
    OpenNode parent;
    if (parentPath.IsEmpty()) {
        // The borrowed node is opened once more before parent holds it, so that parent and the
        // caller's publicRoot each have an opening of their own.
        publicRoot->Open();
        *parent.out() = publicRoot;
    } else if (local->OpenResource(publicRoot, parentPath, parent.out(), nullptr) != ERR_OK) {
        // Parents are not created on the way. Resources are published in list order, so an entry
        // has to be configured ahead of the resources placed below it unless it already exists.
        return;
    }
    // An entry without a source shadows nothing; it is a plain node that groups others, and it
    // needs no source tree.
    if (type == "entry" && source.IsEmpty()) {
        supervisor_detail::AddNode(parent.get(),
                                   new CServerResource(name, CResource::RES_TYPE_ENTRY, kPublishedAttr));
        return;
    }
    CResourceTree* tree = SourceTree(source, local, global);
    if (tree == nullptr)
        return;
    supervisor_detail::AddNode(parent.get(), MakeShadow(type, name, source, tree));
}

}  // namespace

// --- Cache ------------------------------------------------------------------------------------

unsigned CLibActivateServerResourceCache::Init() {
    // The cast gives null both for a missing tree and for one that is not a CServerResourceTree,
    // so a single test covers the two cases.
    auto* tree = dynamic_cast<CServerResourceTree*>(CSupervisor().GetLocalResourceTree());
    if (tree == nullptr)
        return ERR_BAD_DATA;
    return tree->SetCache(true);
}

// --- Random seeds -----------------------------------------------------------------------------

unsigned CLibInitRandomizer::Init() {
    CSupervisor supervisor;
    CResourceTree* tree = supervisor.GetGlobalResourceTree();
    if (tree == nullptr)
        tree = supervisor.GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_BAD_DATA;
    // These two seeds are always there; the serial, the article and the random words join when
    // they can be read, which makes two to six seeds.
    std::vector<unsigned long> seeds{static_cast<unsigned long>(unixtime(nullptr)),
                                     static_cast<unsigned long>(GetTickCount())};
    CResourceValue serial;
    // Going through unsigned keeps a negative number at 32 bits: -1 becomes 4294967295 instead of
    // being sign-extended where unsigned long is wider.
    if (ReadNode(tree, "version.product.serial", serial))
        seeds.push_back(static_cast<unsigned long>(
            static_cast<unsigned>(CText(supervisor_detail::TextOf(serial).c_str()).ToInt())));
    CResourceValue article;
    if (ReadNode(tree, "version.product.article", article)) {
        const std::string text = supervisor_detail::TextOf(article);
        // The checksum folds an article text of any length into one seed.
        CCrc32 crc(CCrc32::kStandardPolynomial, false);
        seeds.push_back(crc.Calc(text.data(), text.size()));
    }
    // The time, the ticks and a product's numbers can be guessed; the generator also draws the
    // keys of message queues, so the system's random source joins the seeds.
    std::uint32_t random[kRandomWords] = {};
    // Flags of 0 make the call wait until the system's source is initialised. A failed or short
    // read adds nothing, and seeding goes on with the others.
    if (::getrandom(random, sizeof random, 0) == static_cast<ssize_t>(sizeof random)) {
        for (const std::uint32_t word : random)
            seeds.push_back(word);
    }
    init_by_array(seeds.data(), static_cast<int>(seeds.size()));
    return ERR_OK;
}

// --- Public tree -------------------------------------------------------------------------------

unsigned CLibInitPublicTree::Init() {
    CSupervisor supervisor;
    CResourceTree* local = supervisor.GetLocalResourceTree();
    if (local == nullptr)
        return ERR_BAD_DATA;
    OpenNode appl;
    const unsigned opened = local->OpenResource(CResourcePath("appl"), appl.out(), nullptr);
    if (opened != ERR_OK)
        return opened;
    // The result is ignored because the registry is optional: without it the configuration nodes
    // are still made, but "resources" is not filled from it.
    OpenNode registry;
    local->OpenResource(CResourcePath("registry"), registry.out(), nullptr);

    OpenNode publicConfig;
    // From here on opened holds ERR_OK, so later returns of it report success. Only a missing
    // local tree or a failed open of "appl" makes this step fail.
    if (supervisor_detail::AddAndOpen(appl.get(),
                                      new CServerResource("public", CResource::RES_TYPE_ENTRY, kPublicEntryAttr),
                                      publicConfig) != ERR_OK)
        return opened;
    supervisor_detail::AddNode(publicConfig.get(),
                               new CServerResource("active", CResourceValue(false), kPublicSwitchAttr));
    supervisor_detail::AddNode(publicConfig.get(),
                               new CServerResource("lockdown", CResourceValue(false), kPublicSwitchAttr));
    OpenNode resources;
    supervisor_detail::AddAndOpen(publicConfig.get(), new CResSupvPublicResource("resources"), resources);
    // Must run before the loop below, which walks the children this call creates.
    if (resources.get() != nullptr && registry.get() != nullptr)
        local->CreateFromRegistry(resources.get(), registry.get(), nullptr);

    // Publishing needs "active" to read true; otherwise the configuration nodes stay and the root
    // gets no "public" entry from here.
    if (!supervisor_detail::ReadBool(publicConfig.get(), "active") || resources.get() == nullptr)
        return opened;
    OpenNode root;
    *root.out() = local->OpenRoot();
    OpenNode publicRoot;
    if (supervisor_detail::AddAndOpen(root.get(),
                                      new CServerResource("public", CResource::RES_TYPE_ENTRY,
                                                          CResource::RES_ATTR_ADD_DEFAULTS),
                                      publicRoot) != ERR_OK)
        return opened;
    OpenNode resource;
    if (resources.get()->OpenChild(CResource::CHILD_FIRST, resource.out(), nullptr) != ERR_OK)
        return opened;
    while (resource.get() != nullptr) {
        Publish(resource.get(), publicRoot.get(), local, supervisor.GetGlobalResourceTree());
        OpenNode next;
        // Iterate starts from the current node, so that node is kept open until the next one is
        // there. An error ends the walk, and what was published so far stays.
        if (resource.get()->Iterate(next.out(), nullptr) != ERR_OK)
            break;
        // After the swap next holds the old node, whose scope ends with this pass, and resource
        // holds the one to publish next.
        std::swap(*resource.out(), *next.out());
    }
    return opened;
}

// --- Chroot view -----------------------------------------------------------------------------

CLibChRootTree::CLibChRootTree() = default;

// Defined here, where ChRootResourceTree is a complete type, since deleting the owned tree needs
// its full definition.
CLibChRootTree::~CLibChRootTree() = default;

unsigned CLibChRootTree::Init() {
    mTree = std::make_unique<ChRootResourceTree>();
    return ERR_OK;
}

// A repeated Init, of either form, destroys the earlier view once the new one is built, so
// pointers from GetTree must be fetched again.
unsigned CLibChRootTree::Init(const CResourcePath& path, CResourceTree* tree) {
    mTree = std::make_unique<ChRootResourceTree>(path, tree);
    return ERR_OK;
}

unsigned CLibChRootTree::Unload() {
    mTree.reset();
    return ERR_OK;
}

// The container keeps ownership. The result is null before Init and after Unload, and a pointer
// obtained earlier dangles once the tree is unloaded.
CResourceTree* CLibChRootTree::GetTree() {
    return mTree.get();
}

}  // namespace VREX
