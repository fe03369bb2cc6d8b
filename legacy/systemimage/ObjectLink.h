#pragma once
// The way from resource nodes to the object whose values they publish (a system image
// container, a measurement set, the measure-set part), for nodes that can outlive that object:
// the tree keeps a node while anyone holds it open or when it refuses to delete it, and the
// parts only close their nodes, while the object goes with its owner.
//
// The owner makes the link with its object and hands copies of it to the object's nodes. Before
// the object goes, the owner cuts the link: Cut makes every later use find nothing and waits
// until the uses in flight are over. A node reaches the object only through a Use, for one
// access: while the Use holds the object, the object stays; a Use that finds nothing means the
// object is gone, and the node answers as such.
//
// Taking a Use never waits (a node may take one under any lock, and one access may reach other
// nodes of the same object on the same thread). Cut waits for the uses in flight, so an owner
// cuts before it takes a lock that a use may wait for (the image lock), and never from within a
// use of the same link.
//
// A use costs no lock and no atomic read-modify-write, as node reads take one for every access:
// the thread notes the link in a slot of its own and reads the link's cut mark. A cut sets the
// mark, makes every thread's notes visible to itself at once (the kernel's process-wide
// barrier) and waits until no thread notes the link, looking again after short pauses. Where
// the system refuses the barrier (an old kernel, a sandbox's system-call filter), every use
// fences its note instead; should it refuse a barrier that it granted before, the uses fence
// from then on and every later cut waits a short settling time before it looks, so that notes
// taken without a fence have reached it. A thread with all its slots taken counts further uses
// on the link itself. A Use borrows the link it is made from, which outlives it (a node's own
// member).

#include <atomic>
#include <memory>
#include <utility>

class CSystemImageContainer;

namespace sysimg::detail {

class LinkState;
// A thread's note of one use; null for a use counted on the link.
using LinkUseSlot = std::atomic<const LinkState*>;

// The uses one thread holds: a slot per use, taken from the bottom (a use within a use takes
// the next one). Only the thread writes its slots; cuts read them. Zero until the thread's
// first use, which lists them where the cuts look (ObjectLink.cpp).
struct ThreadLinkUses {
    static constexpr unsigned int kSlots = 16;
    LinkUseSlot slots[kSlots];
    unsigned int top;  // slots at and above are free
    bool listed;       // where the cuts look
    bool ending;       // the thread ends: its uses are counted on the links
};
// In the static TLS block, as the image lock keeps its readers: one load from the thread
// pointer, no lookup call.
[[gnu::tls_model("initial-exec")]] extern thread_local ThreadLinkUses tLinkUses;

// What a cut waits on; defined in ObjectLink.cpp.
class LinkWaiter;

// Whether uses may note themselves without a fence: the process-wide barrier works and every
// cut uses it. Set before the first link is made; cleared for good when the barrier fails.
extern std::atomic<bool> gLinkBarrier;

// The object of a link and its cut mark, shared by every copy of the link.
class LinkState {
public:
    explicit LinkState(void* object);
    ~LinkState();
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // The object, with a use of it noted in slot; null, and nothing noted, once the link is
    // cut.
    void* Acquire(LinkUseSlot*& slot) noexcept {
        ThreadLinkUses& uses = tLinkUses;
        if (!uses.listed || uses.top == ThreadLinkUses::kSlots || !gLinkBarrier.load(std::memory_order_relaxed)) {
            return AcquireOtherwise(slot);
        }
        // The cut's barrier makes sure that either the cut sees the note or this use sees the
        // mark, so the note needs no fence of its own.
        return NoteUse<false>(uses, slot);
    }
    // Ends the use that Acquire noted in slot, on the thread that took it.
    void Release(LinkUseSlot* slot) noexcept {
        if (slot == nullptr) {
            mCounted.fetch_sub(1, std::memory_order_release);
            return;
        }
        // Everything the use did comes before a cut's look that finds the slot free.
        slot->store(nullptr, std::memory_order_release);
        ThreadLinkUses& uses = tLinkUses;
        while (uses.top > 0 && uses.slots[uses.top - 1].load(std::memory_order_relaxed) == nullptr) {
            --uses.top;
        }
    }
    // Every later Acquire finds nothing; returns once no use holds the object.
    void Cut();
    // Links the object again after Cut.
    void Relink(void* object);

private:
    // Notes this link in the thread's next free slot and gives the object, or null (nothing
    // noted) once the link is cut. The note comes before the look at the cut mark: Fenced
    // orders it with a fence of its own, else only the compiler keeps the order (the cut's
    // barrier does the rest).
    template <bool Fenced>
    void* NoteUse(ThreadLinkUses& uses, LinkUseSlot*& slot) noexcept {
        LinkUseSlot& mine = uses.slots[uses.top];
        mine.store(this, std::memory_order_relaxed);
        if constexpr (Fenced) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
        } else {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        if (mCut.load(std::memory_order_acquire)) {
            mine.store(nullptr, std::memory_order_relaxed);
            return nullptr;
        }
        ++uses.top;
        slot = &mine;
        return mpObject.load(std::memory_order_relaxed);
    }
    // A use noted with a fence of its own (no barrier in this system), or counted on the link
    // (a thread with every slot taken, or one not yet listed or ending).
    void* AcquireOtherwise(LinkUseSlot*& slot) noexcept;
    bool InUse() const;

    std::atomic<bool> mCut{false};
    std::atomic<void*> mpObject;            // changed by Relink only, while no use holds it
    std::atomic<unsigned int> mCounted{0};  // uses counted on the link
    std::unique_ptr<LinkWaiter> mpWaiter;
};

}  // namespace sysimg::detail

template <class T>
class ObjectLink {
public:
    // Links nothing: every use finds nothing.
    ObjectLink() = default;
    // A new link to an object.
    static ObjectLink To(T* object) { return ObjectLink(std::make_shared<sysimg::detail::LinkState>(object)); }

    // True for a link made to an object (cut or not), false for one that links nothing.
    bool Made() const { return mState != nullptr; }
    // Every later use finds nothing; returns once no use holds the object.
    void Cut() const {
        if (mState != nullptr) {
            mState->Cut();
        }
    }

    // Links the object again after Cut: for an owner that set its object aside (its nodes
    // found nothing meanwhile) and takes it back with the same nodes.
    void Relink(T* object) const {
        if (mState != nullptr) {
            mState->Relink(object);
        }
    }

    // Holds the object of a link for one access.
    class Use {
    public:
        explicit Use(const ObjectLink& link)
            : mpState(link.mState.get()),
              mpObject(mpState != nullptr ? static_cast<T*>(mpState->Acquire(mpSlot)) : nullptr) {}
        ~Use() {
            if (mpObject != nullptr) {
                mpState->Release(mpSlot);
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // The object; null when the link is cut or links nothing.
        T* get() const { return mpObject; }
        T* operator->() const { return mpObject; }
        T& operator*() const { return *mpObject; }
        explicit operator bool() const { return mpObject != nullptr; }

    private:
        sysimg::detail::LinkState* mpState;  // the borrowed link's
        sysimg::detail::LinkUseSlot* mpSlot = nullptr;
        T* mpObject;
    };

private:
    explicit ObjectLink(std::shared_ptr<sysimg::detail::LinkState> state) : mState(std::move(state)) {}

    std::shared_ptr<sysimg::detail::LinkState> mState;
};

// The link from a container's nodes to the container, cut by the container's destructor. It is
// made from the container a node is built for (the container's own link; a link to nothing for
// null), so that the nodes' constructors and bindings take the container as they always did.
class ContainerLink : public ObjectLink<CSystemImageContainer> {
public:
    ContainerLink() = default;
    ContainerLink(CSystemImageContainer* container);  // NOLINT(google-explicit-constructor): see above
    explicit ContainerLink(const ObjectLink<CSystemImageContainer>& link) : ObjectLink<CSystemImageContainer>(link) {}
};
