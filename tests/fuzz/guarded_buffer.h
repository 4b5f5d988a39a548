// Memory for the fuzzer's surfaces and snapshots: pages mapped between two inaccessible guard
// pages, so a read or write that runs off the end of what the module was given faults at once.
// The words a call may not touch are filled with a per-position canary; under AddressSanitizer
// they are also poisoned, so that reading them is reported as well.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvel::fuzzing {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "orvel-fuzz: %s\n", what);
    std::abort();
}

// `usable` bytes of read-write memory with a PROT_NONE page before and after.
class GuardedPages {
  public:
    explicit GuardedPages(size_t usable) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (usable + page_ - 1) / page_ * page_;
        if (usable_ == 0) usable_ = page_;
        void* map = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) Fail("mmap failed");
        base_ = static_cast<unsigned char*>(map);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + usable_, page_, PROT_NONE);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    ~GuardedPages() {
        ASAN_UNPOISON_MEMORY_REGION(begin(), usable_);
        munmap(base_, usable_ + 2 * page_);
    }

    unsigned char* begin() const { return base_ + page_; }          // just after the lower guard
    unsigned char* end() const { return base_ + page_ + usable_; }  // the upper guard itself
    size_t size() const { return usable_; }
    void Protect(int prot) const { mprotect(begin(), usable_, prot); }

  private:
    size_t page_ = 0, usable_ = 0;
    unsigned char* base_ = nullptr;
};

// A surface as the module addresses it: word x + y * pitch from the pointer it is handed. Its
// addressable words (the union of the width × height rectangle's rows, which overlap when
// |pitch| < width) sit flush against the guard on the side the rows grow towards: above for a
// pitch of 0 or more, below for a negative one. Everything else in the pages is canary.
class GuardedSurface {
  public:
    static constexpr size_t kSlackWords = 64;  // canaries at least this deep on the other side

    GuardedSurface(int32_t width, int32_t height, int32_t pitch)
        : width_(width), height_(height), pitch_(pitch) {
        const bool empty = width <= 0 || height <= 0;
        int64_t lowest = 0, highest = -1;
        if (!empty) {
            const int64_t lastRow = static_cast<int64_t>(height - 1) * pitch;
            lowest = lastRow < 0 ? lastRow : 0;
            highest = (lastRow > 0 ? lastRow : 0) + width - 1;
        }
        const size_t span = static_cast<size_t>(highest - lowest + 1);
        pages_ = std::make_unique<GuardedPages>((span + kSlackWords) * sizeof(uint32_t));
        words_ = reinterpret_cast<uint32_t*>(pages_->begin());
        count_ = pages_->size() / sizeof(uint32_t);
        // Where the lowest addressable word goes. An empty surface is handed over pointing at
        // the upper guard page itself, so touching its word 0 faults.
        const size_t first = empty ? count_ : pitch < 0 ? 0 : count_ - span;
        top_ = words_ + first - lowest;
        allowed_.assign(count_, 0);
        if (!empty) {
            // Rows in rising address order; where they overlap, only the new part is marked, so
            // this costs the span, not width × height (a pitch of 0 makes every row the same).
            const int64_t rows = pitch == 0 ? 1 : height;
            int64_t marked = 0;
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t y = pitch < 0 ? rows - 1 - r : r;
                const int64_t row = static_cast<int64_t>(first) - lowest + y * pitch;
                for (int64_t i = std::max(row, marked); i < row + width; ++i) {
                    allowed_[static_cast<size_t>(i)] = 1;
                }
                marked = std::max(marked, row + width);
            }
        }
        for (size_t i = 0; i < count_; ++i) words_[i] = allowed_[i] ? 0 : Canary(i);
        Poison();
    }

    uint32_t* top() const { return top_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t pitch() const { return pitch_; }

    // Sets every word the module may touch; fill(i) gives the i-th one in memory order.
    template <class Fill>
    void FillRectangle(Fill fill) {
        size_t n = 0;
        for (size_t i = 0; i < count_; ++i)
            if (allowed_[i]) words_[i] = fill(n++);
    }

    // Remembers the rectangle, for the checks that follow the next call.
    __attribute__((no_sanitize("address"))) void Remember() {
        before_.resize(count_);
        for (size_t i = 0; i < count_; ++i)
            if (allowed_[i]) before_[i] = words_[i];
    }

    // Makes this surface, of the same geometry as `other`, a word-for-word copy of it.
    __attribute__((no_sanitize("address"))) void CopyFrom(const GuardedSurface& other) {
        for (size_t i = 0; i < count_; ++i) words_[i] = other.words_[i];
    }

    // Fails unless every word equals the one at the same place in `other` (same geometry).
    __attribute__((no_sanitize("address"))) void CheckSameAs(const GuardedSurface& other,
                                                             const char* what) const {
        for (size_t i = 0; i < count_; ++i) {
            if (words_[i] != other.words_[i]) {
                std::fprintf(stderr,
                             "orvel-fuzz: %s\n  surface %d x %d, pitch %d; word offset %td "
                             "from (0, 0): 0x%08X, against 0x%08X\n",
                             what, width_, height_, pitch_, (words_ + i) - top_, words_[i],
                             other.words_[i]);
                std::abort();
            }
        }
    }

    // After a call that may draw: every word outside the rectangle still holds its canary, and
    // inside it every word only grew, lane by lane, unless it was the key word 0xFF000000.
    void CheckDrawn() const { Check(true); }
    // After a call that must not draw at all.
    void CheckUnchanged() const { Check(false); }

  private:
    static uint32_t Canary(size_t i) {
        return 0xC0DE0000u ^ static_cast<uint32_t>(i * 2654435761u);
    }

    __attribute__((no_sanitize("address"))) void Check(bool mayDraw) const {
        for (size_t i = 0; i < count_; ++i) {
            const uint32_t now = words_[i];
            if (!allowed_[i]) {
                if (now != Canary(i)) Report("a word outside width x height was written", i);
                continue;
            }
            const uint32_t was = before_[i];
            if (!mayDraw) {
                if (now != was) Report("a call that draws nothing changed the surface", i);
                continue;
            }
            if (was == 0xFF000000u) continue;  // the key word gives way to whatever is drawn
            for (int shift = 0; shift < 32; shift += 8) {
                if (((now >> shift) & 0xFF) < ((was >> shift) & 0xFF)) {
                    Report("a lane of a surface word went down: drawing only adds", i);
                }
            }
        }
    }

    [[noreturn]] void Report(const char* what, size_t i) const {
        const ptrdiff_t offset = (words_ + i) - top_;
        std::fprintf(stderr,
                     "orvel-fuzz: %s\n  surface %d x %d, pitch %d; word offset %td from (0, 0); "
                     "was 0x%08X, now 0x%08X\n",
                     what, width_, height_, pitch_, offset, allowed_[i] ? before_[i] : Canary(i),
                     words_[i]);
        std::abort();
    }

    // Poisons the canary words, as far as AddressSanitizer's 8-byte granules allow: a granule
    // can be poisoned from some byte to its end, so a canary word that shares a granule with a
    // later rectangle word stays readable.
    void Poison() const {
        size_t i = 0;
        while (i < count_) {
            if (allowed_[i]) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < count_ && !allowed_[j]) ++j;
            ASAN_POISON_MEMORY_REGION(words_ + i, (j - i) * sizeof(uint32_t));
            i = j;
        }
    }

    int32_t width_, height_, pitch_;
    std::unique_ptr<GuardedPages> pages_;
    uint32_t* words_ = nullptr;
    size_t count_ = 0;
    uint32_t* top_ = nullptr;
    std::vector<uint8_t> allowed_;  // 1 for the words of the rectangle
    std::vector<uint32_t> before_;
};

}  // namespace orvel::fuzzing
