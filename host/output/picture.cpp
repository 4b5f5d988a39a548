/*
 * Turns a surface of 32-bit pixels into an FFmpeg frame of a fixed size and pixel format in two
 * passes: each surface row is scaled across, then the results are scaled down. Create() sets up
 * taps, buffers and threads once; Scale() takes a free frame from the pool, runs both passes in
 * slices and hands out a reference to it. Opaque 4:2:0 is converted to Y'CbCr before scaling,
 * while the other formats are scaled as red, green and blue and converted in the pass down. Spans
 * of lit columns limit the work, which is right only while everything outside them is black, both
 * in the buffers between the passes and in each pooled frame.
 */
#include "host/output/picture.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/bicubic.h"
#include "host/thread_budget.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace orvel {

namespace {

// Runs a job on `threads` threads at once, the caller's among them, and returns when all slices
// are done. The other threads wait between jobs, named for what they do.
class Slices {
  public:
    explicit Slices(int threads) {
        // Starts at 1 because slice 0 runs on the thread that calls Run(): 4 threads mean 3
        // workers. They are started in the body, not in an initializer, since Work() uses the
        // mutex and conditions declared after workers_.
        for (int slice = 1; slice < threads; ++slice)
            workers_.emplace_back([this, slice] {
                NameThisThread("orvel-scale");
                Work(slice);
            });
    }
    ~Slices() {
        {
            // Set under the mutex, so that a worker between testing the flag and falling asleep
            // cannot miss the wake-up; it would sleep on and join() would never return.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (std::thread& w : workers_) w.join();
    }
    int count() const { return static_cast<int>(workers_.size()) + 1; }

    // job(slice, slices) for every slice, from the first to slices - 1.
    void Run(const std::function<void(int, int)>& job) {
        if (workers_.empty()) return job(0, 1);
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            // Counts the workers alone, and must be set before they can see the new round, as each
            // takes one off when its slice is done.
            busy_ = static_cast<int>(workers_.size());
            ++round_;
        }
        start_.notify_all();
        job(0, count());
        std::unique_lock lock(mutex_);
        // Only a pointer to the job is shared, and the job lives no longer than this call, so
        // Run() has to outwait every worker even if its own slice ends first. This wait also lets
        // a second pass rely on all of the first.
        done_.wait(lock, [&] { return busy_ == 0; });
        job_ = nullptr;
    }

  private:
    void Work(int slice) {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(int, int)>* job;
            {
                std::unique_lock lock(mutex_);
                // Compares round numbers instead of waiting for a flag: a stray wake-up finds
                // round_ equal to `seen` and sleeps on, while a worker that gets here only after
                // round 1 has begun still sees 1 against 0 and does its slice. No round is
                // skipped, as Run() starts none before the last is finished.
                start_.wait(lock, [&] { return quit_ || round_ != seen; });
                if (quit_) return;
                seen = round_;
                job = job_;
            }
            (*job)(slice, count());
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int, int)>* job_ = nullptr;
    uint64_t round_ = 0;
    int busy_ = 0;
    bool quit_ = false;
};

// Columns [begin, end) of an output row; empty when begin >= end.
struct Span {
    int begin = 0, end = 0;
    bool empty() const { return begin >= end; }
};

// The smallest span that covers both, the gap between them included: {10, 20} and {40, 60} give
// {10, 60}. Empty spans are passed over first, or a default {0, 0} would drag the beginning to
// column 0.
Span Union(Span a, Span b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

}  // namespace

// 576 rows still count as standard definition, 577 as HD. Create() asks this of the output's
// height, not the surface's, to choose the Y'CbCr matrix.
bool IsHdHeight(int height) {
    return height > 576;
}

// A frame of the pool and, for each group of rows (each row of each plane, for planes scaled
// apiece), the columns it holds light in: everything else in it is black.
struct Slot {
    FramePtr frame;
    // Tells what the frame still holds from its last use, which may be several pictures ago, so it
    // belongs to the frame and not to the scaler.
    std::vector<Span> lit;
};

// One plane of opaque 4:2:0 video, scaled apiece from the surface's own Y'CbCr: luma at the
// picture's size, the two chroma lanes at half of it each way, so that the passes do half the
// work of scaling red, green and blue and converting them.
struct PlaneScale {
    // One lane for luma, two for chroma (U, then V), side by side within each row: with a width of
    // 960 and two lanes, lane 1 of row 3 starts at (3 * 2 + 1) * 960 = 6720.
    int width = 0, height = 0, lanes = 1;
    std::vector<Tap> across, down;
    std::vector<int16_t> dark;    // a row of black for each lane, in 1/64 of a level
    std::vector<int16_t> scaled;  // the pass across: each surface row's lanes of `width`
    std::vector<Span> lit;        // and the columns of each that are not black
    int16_t* Row(int row, int lane) {
        return scaled.data() + (static_cast<size_t>(row) * lanes + lane) * width;
    }
};

// Everything kept from one picture to the next. The slices of a pass share it without locks,
// because each writes only its own rows, groups or scratch buffer.
struct Scaler::State {
    SurfaceSize from{};
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool alpha = false;
    // Rows go through in groups: two for 4:2:0 (a chroma row for two luma rows), else one.
    int groupRows = 1;
    int bits = 8;  // of each YUV sample
    YuvMatrix matrix{};
    std::vector<Tap> across, down;
    // The pass across, for every surface row: three planes of `width` (red, green, blue), and
    // the output columns it holds light in; zero outside them.
    std::vector<int16_t> scaled;
    // One span for each surface row, common to its three lanes; the pass down reads it to learn
    // which rows and columns matter.
    std::vector<Span> scaledLit;
    std::vector<int16_t> zeros;
    // Each slice's rows of R, G and B, for one group.
    std::vector<std::vector<uint8_t>> rgb;
    // Opaque 4:2:0 video: luma and chroma scaled apiece, each slice converting surface rows.
    bool planes = false;
    PlaneScale luma, chroma;
    // One surface row of Y', Cb and Cr for each slice, `from.width` samples a lane, left all black
    // between rows.
    std::vector<std::vector<int16_t>> surfaceYuv;
    // Grows to the largest number of frames in use at once and never shrinks. The slots are held
    // by pointer, so the address Take() returns stays valid when the vector grows.
    std::vector<std::unique_ptr<Slot>> pool;
    const UpscaleKernels& kernels = ChosenUpscaleKernels();
    // Declared last and so destroyed first: the threads are joined while the buffers they work on
    // still exist.
    Slices slices;

    explicit State(int threads) : slices(threads) {}

    const int16_t* ScaledRow(int row, int lane) const {
        return scaled.data() + (static_cast<size_t>(row) * 3 + lane) * width;
    }
    int16_t* ScaledRow(int row, int lane) {
        return scaled.data() + (static_cast<size_t>(row) * 3 + lane) * width;
    }
    // Rounded up, so that an odd last row gets a group to itself: 5 rows in groups of two make 3
    // groups.
    int groups() const { return (height + groupRows - 1) / groupRows; }

    Span OutputColumns(int lo, int hi) const { return Reached(across, lo, hi); }
    static Span Reached(const std::vector<Tap>& taps, int lo, int hi);
    void ScaleAcrossRows(const uint32_t* pixels, int slice, int slices);
    void ScaleDownGroups(Slot& slot, int slice, int slices);
    void ScaleAcrossPlanes(const uint32_t* pixels, int slice, int slices);
    void ScaleDownPlanes(Slot& slot, int slice, int slices);
    void Clear(AVFrame& f, int group, Span span) const;
    void Write(AVFrame& f, int group, Span span, const uint8_t* rgb, int rows) const;
    Result<Slot*> Take();
};

// The output columns whose taps reach source columns lo .. hi.
Span Scaler::State::Reached(const std::vector<Tap>& taps, int lo, int hi) {
    // Takes lo and hi as inclusive and gives a half-open span. Both searches are binary and need
    // tap indices that never decrease along the row. For lit columns 10 to 12, a tap whose last
    // index is 9 is left out and one whose last index is 10 opens the span; a first index of 12 is
    // still inside, and 13 ends it.
    const auto first = std::partition_point(taps.begin(), taps.end(),
                                            [&](const Tap& t) { return t.index[kTaps - 1] < lo; });
    const auto last =
        std::partition_point(first, taps.end(), [&](const Tap& t) { return t.index[0] <= hi; });
    return {static_cast<int>(first - taps.begin()), static_cast<int>(last - taps.begin())};
}

namespace {

// The first and last lit words of a surface row (lo > hi when it is dark).
void LitWords(const uint32_t* row, int width, int& lo, int& hi) {
    // The top byte is masked off, so 0xFF000000 is dark too. In a dark row of 8 words the first
    // loop runs lo up to 8 while hi stays 7, and callers test for lo <= hi.
    lo = 0;
    hi = width - 1;
    while (lo <= hi && (row[lo] & 0xFFFFFF) == 0) ++lo;
    while (hi >= lo && (row[hi] & 0xFFFFFF) == 0) --hi;
}

// The line size counts bytes, so the row's offset is added before the cast; on the returned
// pointer an index counts samples of T. The product is taken in ptrdiff_t, which also suits a
// negative line size.
template <class T>
T* Row(const AVFrame& f, int plane, int y) {
    return reinterpret_cast<T*>(f.data[plane] + static_cast<ptrdiff_t>(y) * f.linesize[plane]);
}

// Callers trim spans with min and max and may pass one whose begin lies past its end. The test is
// needed, as std::fill would run out of bounds on such a range.
void Fill(const AVFrame& f, int plane, int y, Span span, uint8_t value) {
    if (!span.empty())
        std::fill(Row<uint8_t>(f, plane, y) + span.begin, Row<uint8_t>(f, plane, y) + span.end,
                  value);
}

}  // namespace

void Scaler::State::ScaleAcrossPlanes(const uint32_t* pixels, int slice, int slices) {
    std::vector<int16_t>& yuv = surfaceYuv[static_cast<size_t>(slice)];
    const int fw = from.width;
    int16_t* lanes[3] = {yuv.data(), yuv.data() + fw, yuv.data() + 2 * fw};
    // Contiguous shares that leave no row out and give none twice: 10 rows in 3 slices are 0 to 2,
    // 3 to 5 and 6 to 9.
    for (int r = from.height * slice / slices; r < from.height * (slice + 1) / slices; ++r) {
        const uint32_t* row = pixels + static_cast<ptrdiff_t>(r) * fw;
        int lo, hi;
        LitWords(row, fw, lo, hi);
        // The slice's row stays black but where it is lit: the taps reach a little beyond.
        if (lo <= hi)
            SurfaceYuv(row + lo, hi - lo + 1, matrix, lanes[0] + lo, lanes[1] + lo, lanes[2] + lo);
        // Both planes are scaled from the same converted row, luma from lane 0 and chroma from
        // lanes 1 and 2. Each has its own taps, hence its own span of output columns for the same
        // light.
        for (PlaneScale* p : {&luma, &chroma}) {
            Span& lit = p->lit[static_cast<size_t>(r)];
            // Back to black where it was lit, then the new light.
            for (int lane = 0; lane < p->lanes && !lit.empty(); ++lane)
                std::fill(p->Row(r, lane) + lit.begin, p->Row(r, lane) + lit.end,
                          p->dark[static_cast<size_t>(lane) * p->width]);
            lit = lo <= hi ? Reached(p->across, lo, hi) : Span{};
            for (int lane = 0; lane < p->lanes && !lit.empty(); ++lane)
                kernels.scaleAcrossPlane(lanes[p == &luma ? 0 : 1 + lane], p->across.data(),
                                         lit.begin, lit.end, p->Row(r, lane));
        }
        // Puts the scratch row back to black for the next surface row. Otherwise taps reaching
        // past that row's lit columns would pick up light from this one.
        if (lo <= hi) {
            std::fill(lanes[0] + lo, lanes[0] + hi + 1, int16_t{16 * 64});
            for (int c = 1; c < 3; ++c)
                std::fill(lanes[c] + lo, lanes[c] + hi + 1, int16_t{128 * 64});
        }
    }
}

void Scaler::State::ScaleDownPlanes(Slot& slot, int slice, int slices) {
    constexpr int kBand = 8;  // rows in turn by bands, as ScaleDownGroups
    const AVFrame& f = *slot.frame;
    // Luma and chroma rows are numbered in one run, which also indexes slot.lit: at 1080 luma
    // rows, row 1100 is chroma row 20. With 3 slices, slice 0 takes rows 0 to 7, 24 to 31 and so
    // on, so no two slices write the same row.
    const int rows = luma.height + chroma.height;
    for (int band = slice; band * kBand < rows; band += slices)
        for (int i = band * kBand; i < std::min(rows, (band + 1) * kBand); ++i) {
            PlaneScale& p = i < luma.height ? luma : chroma;
            const int y = i < luma.height ? i : i - luma.height;
            const Tap& t = p.down[static_cast<size_t>(y)];
            std::array<const int16_t*, kTaps> sources[2];
            Span span;
            for (int k = 0; k < kTaps; ++k) {
                const int r = t.index[static_cast<size_t>(k)];
                const Span lit = p.lit[static_cast<size_t>(r)];
                // The joined span can be wider than the light of a single source row, so that row
                // is also read outside its own span. This is why the pass across has to restore
                // black there.
                span = Union(span, lit);
                for (int lane = 0; lane < p.lanes; ++lane)
                    sources[lane][static_cast<size_t>(k)] =
                        lit.empty() ? p.dark.data() + static_cast<size_t>(lane) * p.width
                                    : p.Row(r, lane);
            }
            const int plane = &p == &luma ? 0 : 1;
            if (!span.empty())
                for (int lane = 0; lane < p.lanes; ++lane)
                    kernels.scaleDown(sources[lane].data(), t.weight.data(), span.begin, span.end,
                                      Row<uint8_t>(f, plane + lane, y));
            // The new light has already overwritten its columns, so only the old light on either
            // side is cleared. With {100, 300} before and {150, 400} now, the left piece is {100,
            // 150} and the right one, {400, 300}, is empty.
            Span& was = slot.lit[static_cast<size_t>(i)];
            const uint8_t black = &p == &luma ? 16 : 128;
            for (int lane = 0; lane < p.lanes && !was.empty(); ++lane) {
                if (span.empty()) {
                    Fill(f, plane + lane, y, was, black);
                } else {
                    Fill(f, plane + lane, y, {was.begin, std::min(was.end, span.begin)}, black);
                    Fill(f, plane + lane, y, {std::max(was.begin, span.end), was.end}, black);
                }
            }
            was = span;
        }
}

void Scaler::State::ScaleAcrossRows(const uint32_t* pixels, int slice, int slices) {
    const int rows = from.height;
    for (int r = rows * slice / slices; r < rows * (slice + 1) / slices; ++r) {
        const uint32_t* row = pixels + static_cast<ptrdiff_t>(r) * from.width;
        Span& lit = scaledLit[static_cast<size_t>(r)];
        // The buffer still holds the previous picture. Its old span is zeroed before `lit` is
        // replaced, since afterwards nothing would tell where the stale light lies.
        if (!lit.empty())
            for (int lane = 0; lane < 3; ++lane)
                std::fill(ScaledRow(r, lane) + lit.begin, ScaledRow(r, lane) + lit.end, 0);
        int lo, hi;
        LitWords(row, from.width, lo, hi);
        lit = lo <= hi ? OutputColumns(lo, hi) : Span{};
        // The three lanes lie `width` samples apart, as ScaledRow() lays them out, so passing the
        // first lane and that distance is enough.
        if (!lit.empty())
            ScaleAcross(row, across.data(), lit.begin, lit.end, ScaledRow(r, 0),
                        static_cast<ptrdiff_t>(width));
    }
}

void Scaler::State::ScaleDownGroups(Slot& slot, int slice, int slices) {
    // Groups in turn by bands of eight, so that every slice has its share of the lit middle.
    constexpr int kBand = 8;
    uint8_t* rgbRows = rgb[static_cast<size_t>(slice)].data();
    const size_t plane = static_cast<size_t>(width);
    for (int band = slice; band * kBand < groups(); band += slices) {
        for (int g = band * kBand; g < std::min(groups(), (band + 1) * kBand); ++g) {
            // `rows` is 1 instead of 2 for the last group of an odd height, so no output row
            // beyond the picture is filtered.
            const int first = g * groupRows, rows = std::min(groupRows, height - first);
            std::array<const int16_t*, kTaps> sources[2][3];
            Span span;
            for (int i = 0; i < rows; ++i) {
                const Tap& t = down[static_cast<size_t>(first + i)];
                for (int k = 0; k < kTaps; ++k) {
                    const int r = t.index[static_cast<size_t>(k)];
                    const bool dark = scaledLit[static_cast<size_t>(r)].empty();
                    span = Union(span, scaledLit[static_cast<size_t>(r)]);
                    for (int lane = 0; lane < 3; ++lane)
                        sources[i][lane][static_cast<size_t>(k)] =
                            dark ? zeros.data() : ScaledRow(r, lane);
                }
            }
            // A chroma sample covers two columns, so the span is widened to whole pairs: {5, 7}
            // becomes {4, 8}, or {4, 7} in a picture 7 wide. With a half pair, Clear() beside the
            // span would blacken a chroma sample that Write() has just made.
            if (groupRows == 2) span = {span.begin & ~1, std::min(width, (span.end + 1) & ~1)};
            Span& was = slot.lit[static_cast<size_t>(g)];
            if (!span.empty()) {
                for (int i = 0; i < rows; ++i) {
                    const int16_t* weights = down[static_cast<size_t>(first + i)].weight.data();
                    for (int lane = 0; lane < 3; ++lane)
                        kernels.scaleDown(sources[i][lane].data(), weights, span.begin, span.end,
                                          rgbRows + (static_cast<size_t>(i) * 3 + lane) * plane);
                }
                Write(*slot.frame, g, span, rgbRows, rows);
            }
            // What was lit before and is not now goes back to black.
            if (!was.empty()) {
                if (span.empty()) {
                    Clear(*slot.frame, g, was);
                } else {
                    Clear(*slot.frame, g, {was.begin, std::min(was.end, span.begin)});
                    Clear(*slot.frame, g, {std::max(was.begin, span.end), was.end});
                }
            }
            was = span;
        }
    }
}

// Black, or transparent, in columns `span` of a group's rows: the colour of the surface's dark.
void Scaler::State::Clear(AVFrame& f, int group, Span span) const {
    // The trimmed spans from ScaleDownGroups() may have their begin past their end, so this test
    // has to come before the fills.
    if (span.empty()) return;
    const int first = group * groupRows, rows = std::min(groupRows, height - first);
    const int b = span.begin, e = span.end;
    for (int y = first; y < first + rows; ++y) {
        switch (format) {
            case AV_PIX_FMT_BGRA:  // opaque black: B, G, R, 255
                std::fill(Row<uint32_t>(f, 0, y) + b, Row<uint32_t>(f, 0, y) + e, 0xFF000000u);
                break;
            case AV_PIX_FMT_RGBA:
                std::fill(Row<uint32_t>(f, 0, y) + b, Row<uint32_t>(f, 0, y) + e, 0u);
                break;
            case AV_PIX_FMT_RGB24:
                std::fill(Row<uint8_t>(f, 0, y) + 3 * b, Row<uint8_t>(f, 0, y) + 3 * e, 0);
                break;
            case AV_PIX_FMT_GBRP:
            case AV_PIX_FMT_GBRAP:
                for (int p = 0; p < (alpha ? 4 : 3); ++p)
                    std::fill(Row<uint8_t>(f, p, y) + b, Row<uint8_t>(f, p, y) + e, 0);
                break;
            case AV_PIX_FMT_YUVA420P:
                std::fill(Row<uint8_t>(f, 0, y) + b, Row<uint8_t>(f, 0, y) + e, 16);
                if (alpha) std::fill(Row<uint8_t>(f, 3, y) + b, Row<uint8_t>(f, 3, y) + e, 0);
                break;
            default:  // AV_PIX_FMT_YUVA444P10LE
                // Black at 10 bits is the 8-bit level shifted by two: luma 16 becomes 64 and
                // chroma 128 becomes 512. The alpha of 0 makes it transparent as well.
                std::fill(Row<uint16_t>(f, 0, y) + b, Row<uint16_t>(f, 0, y) + e, 64);
                for (int p = 1; p < 3; ++p)
                    std::fill(Row<uint16_t>(f, p, y) + b, Row<uint16_t>(f, p, y) + e, 512);
                std::fill(Row<uint16_t>(f, 3, y) + b, Row<uint16_t>(f, 3, y) + e, 0);
        }
    }
    // The group's single chroma row has the group's own number. The end is rounded up for an odd
    // width: columns 0 to 6 need samples 0 to 3.
    if (groupRows == 2)
        for (int p = 1; p < 3; ++p)
            std::fill(Row<uint8_t>(f, p, group) + b / 2, Row<uint8_t>(f, p, group) + (e + 1) / 2,
                      128);
}

// Columns `span` of a group's rows from their red, green and blue (`rows` rows of three lanes,
// `width` apart), in the frame's format.
void Scaler::State::Write(AVFrame& f, int group, Span span, const uint8_t* rgbRows,
                          int rows) const {
    const int first = group * groupRows;
    const int b = span.begin, e = span.end;
    const uint8_t* table = UnpremultiplyTable();
    const YuvMatrix& m = matrix;
    // The levels of black and of neutral chroma: 16 and 128 at 8 bits, 64 and 512 at 10. Inside
    // this method they hide the members of the same names.
    const int luma = 16 << (bits - 8), chroma = 128 << (bits - 8);
    auto lane = [&](int row, int l) {
        return rgbRows + (static_cast<size_t>(row) * 3 + l) * width;
    };
    for (int i = 0; i < rows; ++i) {
        const int y = first + i;
        const uint8_t *r = lane(i, 0), *g = lane(i, 1), *bl = lane(i, 2);
        switch (format) {
            case AV_PIX_FMT_BGRA:
                kernels.packBgra(r, g, bl, b, e, Row<uint8_t>(f, 0, y));
                break;
            case AV_PIX_FMT_RGB24: {
                uint8_t* out = Row<uint8_t>(f, 0, y);
                for (int x = b; x < e; ++x) {
                    out[3 * x] = r[x];
                    out[3 * x + 1] = g[x];
                    out[3 * x + 2] = bl[x];
                }
                break;
            }
            // FFmpeg orders these planes green, blue, red, so red goes to plane 2.
            case AV_PIX_FMT_GBRP:
                std::copy(g + b, g + e, Row<uint8_t>(f, 0, y) + b);
                std::copy(bl + b, bl + e, Row<uint8_t>(f, 1, y) + b);
                std::copy(r + b, r + e, Row<uint8_t>(f, 2, y) + b);
                break;
            case AV_PIX_FMT_RGBA: {
                uint8_t* out = Row<uint8_t>(f, 0, y);
                for (int x = b; x < e; ++x) {
                    // The brightest channel becomes the alpha, and the table has 256 entries for
                    // each alpha. For red 64, green 32 and blue 0 the alpha is 64, and green is
                    // read from entry 64 * 256 + 32 = 16416. No channel can exceed the alpha, so
                    // the rest of that stretch is never read.
                    const uint8_t a = std::max({r[x], g[x], bl[x]});
                    const uint8_t* t = table + a * 256;
                    out[4 * x] = t[r[x]];
                    out[4 * x + 1] = t[g[x]];
                    out[4 * x + 2] = t[bl[x]];
                    out[4 * x + 3] = a;
                }
                break;
            }
            case AV_PIX_FMT_GBRAP: {
                uint8_t *G = Row<uint8_t>(f, 0, y), *B = Row<uint8_t>(f, 1, y),
                        *R = Row<uint8_t>(f, 2, y), *A = Row<uint8_t>(f, 3, y);
                for (int x = b; x < e; ++x) {
                    const uint8_t a = std::max({r[x], g[x], bl[x]});
                    const uint8_t* t = table + a * 256;
                    G[x] = t[g[x]];
                    B[x] = t[bl[x]];
                    R[x] = t[r[x]];
                    A[x] = a;
                }
                break;
            }
            default:
                break;  // YUV: below, with the chroma
        }
    }
    if (format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_GBRP ||
        format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_GBRAP)
        return;

    // A transparent picture's Y'CbCr from its straight colours, with the brightness as alpha.
    auto straight = [&](int row, int x, int& R, int& G, int& B) {
        R = lane(row, 0)[x];
        G = lane(row, 1)[x];
        B = lane(row, 2)[x];
        int a = 255;
        if (alpha) {
            a = std::max({R, G, B});
            const uint8_t* t = table + a * 256;
            R = t[R];
            G = t[G];
            B = t[B];
        }
        return a;
    };
    for (int i = 0; i < rows; ++i) {
        const int y = first + i;
        for (int x = b; x < e; ++x) {
            int R, G, B;
            const int a = straight(i, x, R, G, B);
            // The matrix is in units of 1/32768, and adding 1 << 14, half a unit of the result,
            // makes the shift round to nearest: a sum of 49152 (1.5) becomes 65536 >> 15 = 2.
            const int Y = luma + ((m.yr * R + m.yg * G + m.yb * B + (1 << 14)) >> 15);
            // At 8 bits the chroma is left to the loop after this one, because it needs both rows
            // of the group.
            if (bits == 8) {
                Row<uint8_t>(f, 0, y)[x] = static_cast<uint8_t>(Y);
                if (alpha) Row<uint8_t>(f, 3, y)[x] = static_cast<uint8_t>(a);
                continue;
            }
            // 4:4:4 at 10 bits: the chroma of every pixel; the alpha widened by a shift, as
            // FFmpeg widens and narrows depths, so that it comes back exactly through FFmpeg.
            Row<uint16_t>(f, 0, y)[x] = static_cast<uint16_t>(Y);
            Row<uint16_t>(f, 1, y)[x] = static_cast<uint16_t>(
                chroma + ((m.ur * R + m.ug * G + m.ub * B + (1 << 14)) >> 15));
            Row<uint16_t>(f, 2, y)[x] = static_cast<uint16_t>(
                chroma + ((m.vr * R + m.vg * G + m.vb * B + (1 << 14)) >> 15));
            Row<uint16_t>(f, 3, y)[x] = static_cast<uint16_t>(a << 2);
        }
    }
    if (groupRows != 2) return;
    // 4:2:0: each chroma sample from the mean of its two by two pixels (the edge's repeated).
    uint8_t *U = Row<uint8_t>(f, 1, group), *V = Row<uint8_t>(f, 2, group);
    // Relies on the even begin set in ScaleDownGroups(), so that x / 2 is the sample of this pair.
    // At an odd right edge or in a one-row group, the min() calls read the last column or row
    // twice, which keeps the count at four.
    for (int x = b; x < e; x += 2) {
        int R = 0, G = 0, B = 0;
        for (int i = 0; i < 2; ++i)
            for (int dx = 0; dx < 2; ++dx) {
                int r1, g1, b1;
                straight(std::min(i, rows - 1), std::min(x + dx, e - 1), r1, g1, b1);
                R += r1;
                G += g1;
                B += b1;
            }
        // The sums hold four pixels, so the shift is 17 instead of 15, dividing by four as well,
        // and half a unit is 1 << 16. Reds of 10, 20, 30 and 40 add up to 100 and count as 25.
        U[x / 2] =
            static_cast<uint8_t>(chroma + ((m.ur * R + m.ug * G + m.ub * B + (1 << 16)) >> 17));
        V[x / 2] =
            static_cast<uint8_t>(chroma + ((m.vr * R + m.vg * G + m.vb * B + (1 << 16)) >> 17));
    }
}

// Refuses bad requests before any thread or buffer exists. An opaque format with alpha wanted, or
// an alpha format without it, is an error, so later code can take the format and `alpha` to agree.
Result<Scaler> Scaler::Create(SurfaceSize from, int width, int height, AVPixelFormat format,
                              Alpha alpha, int threads) {
    const bool transparent = alpha == Alpha::Brightness;
    const bool opaqueFormat = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGB24 ||
                              format == AV_PIX_FMT_GBRP || format == AV_PIX_FMT_YUV420P;
    const bool alphaFormat = format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_GBRAP ||
                             format == AV_PIX_FMT_YUVA420P || format == AV_PIX_FMT_YUVA444P10LE;
    if (transparent && !alphaFormat)
        return Fail("the picture scaler cannot make alpha in this pixel format");
    if (!transparent && !opaqueFormat)
        return Fail("the picture scaler cannot make this pixel format");
    if (from.width < 1 || from.height < 1 || width < 1 || height < 1)
        return Fail("the picture scaler needs a picture of at least one pixel");
    // A thread count of zero or less gives one slice, run by the caller alone.
    auto s = std::make_unique<State>(std::max(1, threads));
    s->from = from;
    s->width = width;
    s->height = height;
    s->format = format;
    s->alpha = transparent;
    // Opaque 4:2:0 needs no groups of two, as its chroma is scaled as a plane of its own.
    s->groupRows = format == AV_PIX_FMT_YUVA420P ? 2 : 1;
    s->bits = format == AV_PIX_FMT_YUVA444P10LE ? 10 : 8;
    s->matrix = YuvMatrixFor(IsHdHeight(height), s->bits);
    s->planes = format == AV_PIX_FMT_YUV420P;
    if (s->planes) {
        // Luma at the picture's size, chroma at half of it (rounded up) each way.
        auto plane = [&](PlaneScale& p, int w, int h, int lanes, int16_t dark) {
            p.width = w;
            p.height = h;
            p.lanes = lanes;
            p.across = FilterTaps(from.width, w);
            p.down = FilterTaps(from.height, h);
            p.dark.assign(static_cast<size_t>(lanes) * w, dark);
            p.scaled.resize(static_cast<size_t>(from.height) * lanes * w);
            // Starts the buffer at black to match the empty spans set below. The first picture
            // clears nothing, so it depends on this.
            for (int r = 0; r < from.height; ++r)
                std::fill(p.Row(r, 0), p.Row(r, 0) + static_cast<ptrdiff_t>(lanes) * w, dark);
            p.lit.assign(static_cast<size_t>(from.height), Span{});
        };
        plane(s->luma, width, height, 1, 16 * 64);
        // Rounded up, so that an odd last column or row still has chroma: 1921 by 1081 gives 961
        // by 541.
        plane(s->chroma, (width + 1) / 2, (height + 1) / 2, 2, 128 * 64);
        std::vector<int16_t> black(static_cast<size_t>(from.width) * 3, 128 * 64);
        std::fill(black.begin(), black.begin() + from.width, int16_t{16 * 64});
        s->surfaceYuv.assign(static_cast<size_t>(s->slices.count()), black);
        return Scaler(std::move(s));
    }
    s->across = FilterTaps(from.width, width);
    s->down = FilterTaps(from.height, height);
    s->scaled.assign(static_cast<size_t>(from.height) * 3 * width, 0);
    s->scaledLit.assign(static_cast<size_t>(from.height), Span{});
    s->zeros.assign(static_cast<size_t>(width), 0);
    // A separate buffer for each slice, the caller's included, with room for three lanes of every
    // row in a group.
    s->rgb.assign(static_cast<size_t>(s->slices.count()),
                  std::vector<uint8_t>(static_cast<size_t>(width) * 3 * s->groupRows));
    return Scaler(std::move(s));
}

// Moving a Scaler passes on only this pointer. The State stays where it is, as it must, because
// its threads hold the address of its Slices. A Scaler that has been moved from has no State and
// must not be asked to scale.
Scaler::Scaler(std::unique_ptr<State> state) : s_(std::move(state)) {}
Scaler::Scaler(Scaler&&) noexcept = default;
Scaler& Scaler::operator=(Scaler&&) noexcept = default;
// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
Scaler::~Scaler() = default;

// A frame of the pool that nobody else holds, or a new one, all black.
Result<Slot*> Scaler::State::Take() {
    // FFmpeg calls a frame writable when nobody else holds a reference to its buffers, so a
    // picture handed out by Scale() keeps its slot out of use until the last holder lets go.
    for (const std::unique_ptr<Slot>& slot : pool)
        if (av_frame_is_writable(slot->frame.get())) return slot.get();
    auto slot = std::make_unique<Slot>();
    slot->frame.reset(av_frame_alloc());
    if (!slot->frame) return Fail("out of memory");
    slot->frame->format = format;
    slot->frame->width = width;
    slot->frame->height = height;
    if (av_frame_get_buffer(slot->frame.get(), 0) < 0) return Fail("out of memory");
    // FFmpeg does not clear a new buffer, so the whole picture is painted black once. Only then
    // are the empty spans below true, and later pictures touch just the columns that change.
    if (planes) {
        for (int y = 0; y < luma.height; ++y) Fill(*slot->frame, 0, y, {0, luma.width}, 16);
        for (int y = 0; y < chroma.height; ++y)
            for (int plane = 1; plane < 3; ++plane)
                Fill(*slot->frame, plane, y, {0, chroma.width}, 128);
        slot->lit.assign(static_cast<size_t>(luma.height + chroma.height), Span{});
    } else {
        for (int g = 0; g < groups(); ++g) Clear(*slot->frame, g, {0, width});
        slot->lit.assign(static_cast<size_t>(groups()), Span{});
    }
    // The slot joins the pool only when fully set up; after a failure above, the pool is as it
    // was.
    pool.push_back(std::move(slot));
    return pool.back().get();
}

// Reads `pixels` as from.height rows of from.width words with no gap between them, and only during
// the call. Calls on one Scaler must not overlap, since they share the buffers and the threads.
Result<FramePtr> Scaler::Scale(const uint32_t* pixels) {
    State& s = *s_;
    Result<Slot*> slot = s.Take();
    if (!slot) return slot.error();
    if (s.planes) {
        // Two separate runs, because an output row may draw on surface rows that another slice
        // scaled; the pass down can start only when the whole pass across is done.
        s.slices.Run([&](int slice, int slices) { s.ScaleAcrossPlanes(pixels, slice, slices); });
        s.slices.Run([&](int slice, int slices) { s.ScaleDownPlanes(**slot, slice, slices); });
    } else {
        s.slices.Run([&](int slice, int slices) { s.ScaleAcrossRows(pixels, slice, slices); });
        s.slices.Run([&](int slice, int slices) { s.ScaleDownGroups(**slot, slice, slices); });
    }
    // A second reference to the slot's buffers, not a copy. It stays valid after the Scaler is
    // gone, but its holder must not draw into it: the slot's spans would no longer tell what the
    // frame contains when it is used again.
    FramePtr frame(av_frame_alloc());
    if (!frame || av_frame_ref(frame.get(), (*slot)->frame.get()) < 0) return Fail("out of memory");
    return frame;
}

}  // namespace orvel
