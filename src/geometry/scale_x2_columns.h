// The integer columns of the scalings by 2 (see scale_x2.h), written once
// for any vector width. A unit includes this inside an anonymous
// namespace after defining X2_TARGET, the target attribute of its
// instruction set, and a lane type L with:
//
//   V, kLanes            the vector of kLanes ints (8 or 16), and zero()
//   load(p)              kLanes ints from p
//   add(a, b), half(s), quarter(s)
//                        lane sums, and trunc(s / 2) and trunc(s / 4)
//   fold(any, v)         any with v + 2^29 or-ed in, for the range test
//   clear(any)           whether bits 30 and 31 are clear in every lane
//   weave(x, y, lo, hi)  lo = x0, y0, x1, y1, ..., hi = the rest
//   store(p, v), stream(p, v)
//                        ordinary and streaming stores (the streaming
//                        one to an address aligned to the vector)
//
// A result column is formed kLanes source rows (2 kLanes result rows, one
// or two lines) to a vector block, and each block is stored as soon as it
// is formed, so that the stores go on while the next block is computed.
// Result column 2c + 1 follows column 2c in memory, so the columns of a
// picture, taken in order, write the result plane from start to end; for
// large results the blocks are placed on the lines of the result and
// written with streaming stores, whole lines straight to memory without
// reading them first.

// 2 kLanes consecutive results of one result column of kind K, from
// source rows r .. r + kLanes - 1 and the row below each; Late picks the
// results of rows 2r + 1 .. 2r + 2 kLanes instead of 2r .. 2r + 2 kLanes - 1
// (a column whose lines start at odd result rows). lo receives the first
// kLanes, hi the others. The even column reads s1 alongside, folding it
// into any for its range test; nearest neighbour reads s0 alone.
template <class L, X2Kind K, bool Late>
X2_TARGET inline void block(const int *s0, const int *s1, std::ptrdiff_t r, typename L::V &any, typename L::V &lo,
                            typename L::V &hi) {
    using V = typename L::V;
    V x, y;  // the results of the first and of the second row of each pair
    if (K == kX2Odd) {
        const V p0 = L::add(L::load(s0 + r), L::load(s1 + r));
        const V p1 = L::add(L::load(s0 + r + 1), L::load(s1 + r + 1));
        const V q = L::quarter(L::add(p0, p1));
        x = Late ? q : L::half(p0);
        y = Late ? L::half(p1) : q;
    } else if (K == kX2Even) {
        const V a = L::load(s0 + r), b = L::load(s0 + r + 1);
        const V m = L::half(L::add(a, b));
        x = Late ? m : a;
        y = Late ? b : m;
        any = L::fold(any, L::load(s1 + r));
    } else {
        const V a = L::load(s0 + r), b = L::load(s0 + r + 1);
        x = Late ? b : a;
        y = b;
    }
    L::weave(x, y, lo, hi);
}

template <class L, bool Stream>
X2_TARGET inline void put(int *p, typename L::V v) {
    if (Stream)
        L::stream(p, v);
    else
        L::store(p, v);
}

// The blocks of a column from source row r, results from y on, while the
// rows they need exist below them; returns the first result row left.
template <class L, X2Kind K, bool Late, bool Stream>
X2_TARGET std::ptrdiff_t blocks(const int *s0, const int *s1, std::ptrdiff_t h, std::ptrdiff_t r, int *o,
                                std::ptrdiff_t y, typename L::V &any) {
    constexpr std::ptrdiff_t n = L::kLanes;
    typename L::V lo, hi;
    for (; r + n + 1 <= h; r += n, y += 2 * n) {
        block<L, K, Late>(s0, s1, r, any, lo, hi);
        put<L, Stream>(o + y, lo);
        put<L, Stream>(o + y + n, hi);
    }
    return y;
}

// One result column of kind K into o (2h ints), h >= kX2MinRows. Where
// the results are streamed, the column's whole lines start at result row
// `head`; the partial line before it (shared with the column before) and
// the one at the end take ordinary stores, and every whole line is
// written once, by streaming stores. The results of the last source row,
// whose neighbours below are the base sample, are formed by the kernel
// (nearest neighbour repeats the sample). The return is, for the even
// column, whether s1 is within range, and otherwise true.
template <class L, X2Kind K, bool Stream>
X2_TARGET bool x2_column_of(const int *s0, const int *s1, std::ptrdiff_t h, int *o) {
    constexpr std::ptrdiff_t n = L::kLanes, line = 16;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(o);
    const std::ptrdiff_t head = Stream ? static_cast<std::ptrdiff_t>(((64 - (at & 63)) & 63) / 4) : 0;
    typename L::V any = L::zero(), lo, hi;
    alignas(64) int edge[2 * n + 2 + line];
    if (head > 0) {
        block<L, K, false>(s0, s1, 0, any, lo, hi);
        L::store(edge, lo);
        L::store(edge + n, hi);
        for (std::ptrdiff_t i = 0; i < head; ++i) o[i] = edge[i];
    }
    const std::ptrdiff_t y = head % 2 ? blocks<L, K, true, Stream>(s0, s1, h, (head - 1) / 2, o, head, any)
                                      : blocks<L, K, false, Stream>(s0, s1, h, head / 2, o, head, any);
    // Results 2h - 2n - 2 .. 2h - 1 in edge, of which those from y on (at
    // most 2n, since the blocks stop less than n source rows before h - 1)
    // are still to be stored: the whole lines among them first.
    block<L, K, false>(s0, s1, h - n - 1, any, lo, hi);
    L::store(edge, lo);
    L::store(edge + n, hi);
    const int a = s0[h - 1], b = s1[h - 1];
    const double fx = K == kX2Odd ? 0.5 : 0.0;
    edge[2 * n] = K == kX2Nearest ? a : trunc_to_int(bilinear_value(a, b, a, a, fx, 0.0));
    edge[2 * n + 1] = K == kX2Nearest ? a : trunc_to_int(bilinear_value(a, b, a, a, fx, 0.5));
    const int *e = edge + (y - (2 * h - 2 * n - 2));
    const std::ptrdiff_t left = 2 * h - y;
    std::ptrdiff_t i = 0;
    for (; i + line <= left; i += line)
        for (std::ptrdiff_t k = 0; k < line; k += n) put<L, Stream>(o + y + i + k, L::load(e + i + k));
    for (; i < left; ++i) o[y + i] = e[i];
    if (K != kX2Even) return true;
    const std::uint32_t last = static_cast<std::uint32_t>(b) + 0x20000000u;
    return L::clear(any) && (last >> 30) == 0;
}

// Streaming stores need whole lines, which a column reaches only on an
// int boundary.
inline bool streams(const int *o, bool stream) { return stream && (reinterpret_cast<std::uintptr_t>(o) & 3) == 0; }

// Result column of the given kind, as x2_column.
template <class L>
X2_TARGET bool x2_any_column(X2Kind kind, const int *s0, const int *s1, std::ptrdiff_t h, int *o, bool stream) {
    const bool s = streams(o, stream);
    switch (kind) {
        case kX2Even: return s ? x2_column_of<L, kX2Even, true>(s0, s1, h, o) : x2_column_of<L, kX2Even, false>(s0, s1, h, o);
        case kX2Odd: return s ? x2_column_of<L, kX2Odd, true>(s0, s1, h, o) : x2_column_of<L, kX2Odd, false>(s0, s1, h, o);
        default:
            return s ? x2_column_of<L, kX2Nearest, true>(s0, s0, h, o) : x2_column_of<L, kX2Nearest, false>(s0, s0, h, o);
    }
}
