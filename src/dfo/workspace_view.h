// The one zero-filled block of doubles a derivative-free run gets (the
// cores allocate nothing else), seen as the slices the cores carve from it.
#ifndef QUORVEL_DFO_WORKSPACE_VIEW_H
#define QUORVEL_DFO_WORKSPACE_VIEW_H

#include "index.h"

#include <cassert>

namespace dfo {

// Hands out a block of `size` doubles slice by slice, in the order the
// partition of a method's state lists them.  The caller promises that the
// block holds `size` doubles; debug builds check that every slice fits and
// that the partition uses the block exactly (finish()).
class WorkspaceView {
public:
    WorkspaceView(double* block, Index size) : next_(block), end_(block + size) {}

    double* take(Index count) {
        assert(count >= 0 && count <= end_ - next_);
        double* slice = next_;
        next_ += count;
        return slice;
    }

    // The rest of the block, as the procedures' scratch.
    double* rest(Index& count) {
        count = end_ - next_;
        double* slice = next_;
        next_ = end_;
        return slice;
    }

    void finish() const { assert(next_ == end_); }

private:
    double* next_;
    double* end_;
};

// The scratch vectors the procedures share: each call names the slices it
// uses by offset and length, and debug builds check that they lie inside.
// A procedure's slices are free again when it returns unless its contract
// says otherwise.
class Scratch {
public:
    Scratch() = default;
    Scratch(double* block, Index size) : block_(block), size_(size) {}

    double* slice(Index offset, Index count) const {
        assert(offset >= 0 && count >= 0 && offset + count <= size_);
        return block_ + offset;
    }

    Index size() const { return size_; }

private:
    double* block_ = nullptr;
    Index size_ = 0;
};

}  // namespace dfo

#endif
