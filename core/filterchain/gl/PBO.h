#pragma once

// Rings of GL pixel buffer objects for the asynchronous transfers of GLBuffer. The rings enter
// no context guard: GLBuffer calls them with a suitable context current.
//
// PackPBO (downloads): transfer k < count starts the read of the bound read framebuffer into
// buffer k and hands nothing back (the filling phase); from then on buffer k mod count holds
// the read started count transfers earlier, getData maps it, and unlock starts the read of the
// current frame into it.
// UnpackPBO (uploads) has no filling phase: each transfer maps the current buffer, the caller
// writes the frame, and unlock updates the bound texture from it in the same call.
//
// A create with the same byte size and count keeps the buffers and the phase, and takes the
// new format, type and size. The transfer counter is capped: at 0xFFFF it goes back to count,
// so a full ring never fills again.

#include <memory>

namespace quarn::filterChain {

class PBO;

namespace detail {
// Sets the transfer counter of a ring, so that a test reaches the cap without 65534 transfers.
void setRingCounterForTesting(PBO& ring, int counter);
}  // namespace detail

class PBO {
public:
    virtual ~PBO();
    PBO(PBO const&) = delete;
    PBO& operator=(PBO const&) = delete;

    // Deletes the buffer objects.
    virtual void cleanup();
    // false for a count of 0 or less: nothing changes (a ring with buffers keeps them). false
    // for a negative size, a byte size above INT32_MAX, and when the buffers cannot be made:
    // the ring then has no buffers and transfers nothing. A size of 0 makes buffers of 0 bytes,
    // whose transfers move nothing.
    virtual bool create(int format, int type, int width, int height, int stride, int count);
    virtual void lock() = 0;
    // The mapped current buffer, or null (filling, no buffers, or a failed mapping).
    virtual void* getData() const = 0;
    virtual void unlock() = 0;
    // Nothing to resolve: the GL functions are linked.
    virtual void getFunctionPointers();

    // Whether the next transfer is still part of the filling phase.
    bool isFilling() const { return counter < count; }
    bool hasBuffers() const { return names != nullptr; }
    int getCount() const { return count; }
    int getCounter() const { return counter; }
    int getIndex() const { return index; }
    int getFormat() const { return format; }
    int getType() const { return type; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getSize() const { return size; }

protected:
    PBO(unsigned int target, unsigned int usage) : target_(target), usage_(usage) {}

    void bindCurrent() const;
    void unbind() const;
    // Maps the current (bound) buffer with the access bits; null on failure.
    void* map(unsigned int access) const;
    // Unmaps the current buffer when it is mapped; false when nothing was mapped.
    bool unmap() const;
    // The next buffer, and the counter with its cap.
    void advance();

    unsigned int target_;
    unsigned int usage_;
    int size = 0;
    int format = 0;
    int type = 0;
    int width = 0;
    int height = 0;
    int index = 0;
    int counter = 0;
    int count = 0;
    std::unique_ptr<unsigned int[]> names;  // count buffer names, or none
    mutable void* mapped_ = nullptr;

private:
    friend void detail::setRingCounterForTesting(PBO& ring, int counter);
};

class PackPBO final : public PBO {
public:
    // An empty ring, then create with the arguments (its result is not reported).
    PackPBO(int format, int type, int width, int height, int stride, int count);
    ~PackPBO() override;

    void lock() override;
    void* getData() const override;
    void unlock() override;
};

class UnpackPBO final : public PBO {
public:
    UnpackPBO(int format, int type, int width, int height, int stride, int count);
    ~UnpackPBO() override;

    void lock() override;
    void* getData() const override;
    void unlock() override;
};

}  // namespace quarn::filterChain
