// Quarter turns by re-indexing: the result is H wide and W high, and
// result(j, i) is source(H-1-i, j) for the clockwise turn and
// source(i, W-1-j) for the counter-clockwise one.
//
// A result column is a source row, so a straight walk reads (or writes)
// with the stride of a whole column. The vector levels therefore move the
// picture in square blocks of B x B samples (B = 16 with 512-bit registers,
// 8 with 256-bit ones): B pieces of source columns are loaded, transposed
// in registers and stored as B pieces of result columns. The blocks are
// visited in tiles of kTileRows result rows by kTileCols result columns;
// inside a tile the source pieces that a later block of the same columns
// will need are requested ahead, so the many short pieces do not wait on
// memory one after another. For results of a mebibyte or more the result
// pieces are stored past the caches when they are whole lines, which
// spares the reads of lines that are about to be overwritten entirely.
#include <cstdint>

#include "Vellumar.h"
#include "geometry/kernels.h"
#include "geometry/rotation_simd.h"

#if VELLUMAR_ROTATION_X86
#include <immintrin.h>
#endif

namespace vellumar {
namespace detail {
namespace {

// Results of at least this many bytes are written past the caches where a
// vector level can. Such a result and its source do not both stay in one
// core's second-level cache, and ordinary stores would first read every
// result line, which a block's pieces overwrite whole; below it, the
// result is left in the cache for whoever reads it next.
constexpr std::size_t kStreamBytes = std::size_t(1) << 20;
// Tiles of the portable walk.
constexpr std::ptrdiff_t kTile = 64;

// result(j, i) for result rows [j0, j1) and columns [i0, i1), one sample
// at a time.
template <bool Clockwise>
void turn_plain(const int *src, std::ptrdiff_t w, std::ptrdiff_t h, int *dst, std::ptrdiff_t j0,
                std::ptrdiff_t j1, std::ptrdiff_t i0, std::ptrdiff_t i1) {
    for (std::ptrdiff_t i = i0; i < i1; ++i) {
        int *o = dst + w * i;
        if (Clockwise) {
            const int *s = src + (h - 1 - i);
            for (std::ptrdiff_t j = j0; j < j1; ++j) o[j] = s[h * j];
        } else {
            const int *s = src + i;
            for (std::ptrdiff_t j = j0; j < j1; ++j) o[j] = s[h * (w - 1 - j)];
        }
    }
}

template <bool Clockwise>
void turn_plane_portable(const int *src, std::ptrdiff_t w, std::ptrdiff_t h, int *dst) {
    for (std::ptrdiff_t j0 = 0; j0 < w; j0 += kTile) {
        const std::ptrdiff_t j1 = j0 + kTile < w ? j0 + kTile : w;
        for (std::ptrdiff_t i0 = 0; i0 < h; i0 += kTile)
            turn_plain<Clockwise>(src, w, h, dst, j0, j1, i0, i0 + kTile < h ? i0 + kTile : h);
    }
}

#if VELLUMAR_ROTATION_X86
// Tiles of the block walk, in result rows and result columns.
constexpr std::ptrdiff_t kTileRows = 256, kTileCols = 32;
// How many result columns ahead (source rows ahead) the source is
// requested, into the second-level cache: nearer, the pieces arrive late;
// into the first level, they crowd out the tile being moved.
constexpr std::ptrdiff_t kAhead = 64;

// The first sample of the source piece that becomes result rows j .. j+B-1
// of result columns i .. i+B-1, for source column k of the block (k = 0 ..
// B-1, result row j + k): the source rows H-B-i .. H-1-i (clockwise) or
// i .. i+B-1 (counter-clockwise).
template <bool Clockwise, int B>
inline const int *piece(const int *src, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t j,
                        std::ptrdiff_t i, int k) {
    return Clockwise ? src + (h - B - i) + h * (j + k) : src + i + h * (w - 1 - j - k);
}

// After the transposition register m holds source row m of the loaded
// pieces across the B source columns, which is the piece of result column
// i + B-1-m (clockwise: loaded row m is source row H-B-i+m) or i + m.
template <bool Clockwise, int B>
inline std::ptrdiff_t result_column(std::ptrdiff_t i, int m) {
    return Clockwise ? i + (B - 1 - m) : i + m;
}

struct Avx2Block {
    static constexpr int B = 8;

    template <bool Clockwise, bool Stream>
    VELLUMAR_ROTATION_AVX2 static inline void move(const int *src, std::ptrdiff_t w, std::ptrdiff_t h,
                                                   int *dst, std::ptrdiff_t j, std::ptrdiff_t i) {
        __m256i r[8], t[8];
#pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(piece<Clockwise, 8>(src, w, h, j, i, k)));
#pragma GCC unroll 16
        for (int k = 0; k < 8; k += 2) {
            t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
            t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < 8; k += 4) {
            r[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
            r[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
            r[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
            r[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
        }
        // r[e] (e < 4) holds elements e and e + 4 of pieces 0 .. 3 in its two
        // halves, r[4 + e] the same of pieces 4 .. 7.
#pragma GCC unroll 16
        for (int e = 0; e < 4; ++e) {
            t[e] = _mm256_permute2x128_si256(r[e], r[4 + e], 0x20);
            t[4 + e] = _mm256_permute2x128_si256(r[e], r[4 + e], 0x31);
        }
#pragma GCC unroll 16
        for (int m = 0; m < 8; ++m) {
            __m256i *o = reinterpret_cast<__m256i *>(dst + w * result_column<Clockwise, 8>(i, m) + j);
            if (Stream) {
                // As two 128-bit streamed stores: some processors (AMD family
                // 19h here) write 256-bit ones at half the rate, while both
                // halves still fill one write-combining line.
                __m128i *q = reinterpret_cast<__m128i *>(o);
                _mm_stream_si128(q, _mm256_castsi256_si128(t[m]));
                _mm_stream_si128(q + 1, _mm256_extracti128_si256(t[m], 1));
            } else {
                _mm256_storeu_si256(o, t[m]);
            }
        }
    }
};

// GCC 12's 512-bit unpack and lane-shuffle intrinsics pass an undefined
// vector as the (unused) merge source and then warn about it where they
// are inlined; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct Avx512Block {
    static constexpr int B = 16;

    template <bool Clockwise, bool Stream>
    VELLUMAR_ROTATION_AVX512 static inline void move(const int *src, std::ptrdiff_t w, std::ptrdiff_t h,
                                                     int *dst, std::ptrdiff_t j, std::ptrdiff_t i) {
        __m512i r[16], t[16];
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_si512(piece<Clockwise, 16>(src, w, h, j, i, k));
#pragma GCC unroll 16
        for (int k = 0; k < 16; k += 2) {
            t[k] = _mm512_unpacklo_epi32(r[k], r[k + 1]);
            t[k + 1] = _mm512_unpackhi_epi32(r[k], r[k + 1]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < 16; k += 4) {
            r[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
            r[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
            r[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
            r[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
        }
        // r[4g + e], 128-bit lane L: element 4L + e of pieces 4g .. 4g+3.
        // Two rounds of lane shuffles gather the four lanes of one element.
#pragma GCC unroll 16
        for (int e = 0; e < 4; ++e) {
            t[e] = _mm512_shuffle_i32x4(r[e], r[4 + e], 0x88);
            t[4 + e] = _mm512_shuffle_i32x4(r[e], r[4 + e], 0xdd);
            t[8 + e] = _mm512_shuffle_i32x4(r[8 + e], r[12 + e], 0x88);
            t[12 + e] = _mm512_shuffle_i32x4(r[8 + e], r[12 + e], 0xdd);
        }
#pragma GCC unroll 16
        for (int e = 0; e < 4; ++e) {
            r[e] = _mm512_shuffle_i32x4(t[e], t[8 + e], 0x88);
            r[8 + e] = _mm512_shuffle_i32x4(t[e], t[8 + e], 0xdd);
            r[4 + e] = _mm512_shuffle_i32x4(t[4 + e], t[12 + e], 0x88);
            r[12 + e] = _mm512_shuffle_i32x4(t[4 + e], t[12 + e], 0xdd);
        }
#pragma GCC unroll 16
        for (int m = 0; m < 16; ++m) {
            int *o = dst + w * result_column<Clockwise, 16>(i, m) + j;
            if (Stream)
                _mm512_stream_si512(reinterpret_cast<__m512i *>(o), r[m]);
            else
                _mm512_storeu_si512(o, r[m]);
        }
    }
};

// The blocks of result rows [ja, jb) and result columns [ia, ib), both
// multiples of B apart, tile by tile.
// With Whole, every source piece lies in one cache line, which one request
// fetches; otherwise its first and last samples are requested.
template <class K, bool Clockwise, bool Stream, bool Whole>
inline __attribute__((always_inline)) void turn_blocks(const int *src, std::ptrdiff_t w, std::ptrdiff_t h,
                                                       int *dst, std::ptrdiff_t ja, std::ptrdiff_t jb,
                                                       std::ptrdiff_t ia, std::ptrdiff_t ib) {
    constexpr int B = K::B;
    for (std::ptrdiff_t j0 = ja; j0 < jb; j0 += kTileRows) {
        const std::ptrdiff_t j1 = j0 + kTileRows < jb ? j0 + kTileRows : jb;
        for (std::ptrdiff_t i0 = ia; i0 < ib; i0 += kTileCols) {
            const std::ptrdiff_t i1 = i0 + kTileCols < ib ? i0 + kTileCols : ib;
            for (std::ptrdiff_t i = i0; i < i1; i += B)
                for (std::ptrdiff_t j = j0; j < j1; j += B) {
                    const std::ptrdiff_t ahead = i + kAhead;
                    if (ahead + B <= ib)
                        for (int k = 0; k < B; ++k) {
                            const int *p = piece<Clockwise, B>(src, w, h, j, ahead, k);
                            _mm_prefetch(reinterpret_cast<const char *>(p), _MM_HINT_T1);
                            if (!Whole) _mm_prefetch(reinterpret_cast<const char *>(p + (B - 1)), _MM_HINT_T1);
                        }
                    K::template move<Clockwise, Stream>(src, w, h, dst, j, i);
                }
        }
    }
}

// Where the first block starts so that its pieces (of B samples) begin at
// a multiple of B samples from address 0, given the address (in samples)
// of the first of them at offset 0, or 0 when that cannot be: the pieces
// in every line then are read (or written) whole.
template <int B>
inline std::ptrdiff_t aligned_start(std::uintptr_t addr, bool possible) {
    if (!possible || addr % sizeof(int) != 0) return 0;
    return static_cast<std::ptrdiff_t>((B - addr / sizeof(int) % B) % B);
}

// One plane with the blocks of K. When the result height W is a multiple
// of B every result column starts at the same offset within a line, and
// the blocks begin at the first result row whose piece is aligned
// (streamed stores need that); likewise, when the source height H is a
// multiple of B, at the first result column whose source pieces are
// aligned, so that a load never takes the end of one line and the start of
// the next. The result rows and columns outside the blocks are moved one
// by one.
template <class K, bool Clockwise>
inline __attribute__((always_inline)) void turn_plane_blocks(const int *src, std::ptrdiff_t w,
                                                             std::ptrdiff_t h, int *dst, bool stream) {
    constexpr int B = K::B;
    const std::uintptr_t out_at = reinterpret_cast<std::uintptr_t>(dst);
    stream = stream && w % B == 0 && out_at % sizeof(int) == 0;
    const std::ptrdiff_t ja = aligned_start<B>(out_at, stream);
    const std::ptrdiff_t jb = w >= ja ? ja + (w - ja) / B * B : ja;
    // Clockwise, the pieces of result column i start at source row H-B-i;
    // counter-clockwise at row i.
    const std::uintptr_t src_at = h >= B ? reinterpret_cast<std::uintptr_t>(Clockwise ? src + (h - B) : src) : 0;
    const bool whole = h % B == 0 && h >= B && src_at % sizeof(int) == 0;
    std::ptrdiff_t ia = aligned_start<B>(src_at, whole);
    if (Clockwise && ia != 0) ia = B - ia;
    const std::ptrdiff_t ib = h >= ia ? ia + (h - ia) / B * B : ia;
    if (jb > ja && ib > ia) {
        if (stream && whole)
            turn_blocks<K, Clockwise, true, true>(src, w, h, dst, ja, jb, ia, ib);
        else if (stream)
            turn_blocks<K, Clockwise, true, false>(src, w, h, dst, ja, jb, ia, ib);
        else if (whole)
            turn_blocks<K, Clockwise, false, true>(src, w, h, dst, ja, jb, ia, ib);
        else
            turn_blocks<K, Clockwise, false, false>(src, w, h, dst, ja, jb, ia, ib);
        turn_plain<Clockwise>(src, w, h, dst, 0, ja, 0, h);
        turn_plain<Clockwise>(src, w, h, dst, jb, w, 0, h);
        turn_plain<Clockwise>(src, w, h, dst, ja, jb, 0, ia);
        turn_plain<Clockwise>(src, w, h, dst, ja, jb, ib, h);
        // Streamed stores are ordered before anything the caller does next.
        if (stream) _mm_sfence();
        return;
    }
    turn_plane_portable<Clockwise>(src, w, h, dst);
}

template <bool Clockwise>
VELLUMAR_ROTATION_AVX2 void turn_plane_avx2(const int *src, std::ptrdiff_t w, std::ptrdiff_t h, int *dst,
                                            bool stream) {
    turn_plane_blocks<Avx2Block, Clockwise>(src, w, h, dst, stream);
}

template <bool Clockwise>
VELLUMAR_ROTATION_AVX512 void turn_plane_avx512(const int *src, std::ptrdiff_t w, std::ptrdiff_t h,
                                                int *dst, bool stream) {
    turn_plane_blocks<Avx512Block, Clockwise>(src, w, h, dst, stream);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <bool Clockwise>
void turn(const int *img, const int *wp, const int *hp, const int *dp, int *out, TurnLevel level,
          bool stream) {
    const std::ptrdiff_t w = *wp, h = *hp, d = *dp;
    std::size_t total;
    if (w <= 0 || h <= 0 || d <= 0 || !image_size(*wp, *hp, *dp, &total)) return;
    const std::ptrdiff_t plane = w * h;
    if (level > rotation_level()) level = rotation_level();
    for (std::ptrdiff_t c = 0; c < d; ++c) {
        const int *src = img + plane * c;
        int *dst = out + plane * c;
#if VELLUMAR_ROTATION_X86
        if (level == TurnLevel::avx512) {
            turn_plane_avx512<Clockwise>(src, w, h, dst, stream);
            continue;
        }
        if (level == TurnLevel::avx2) {
            turn_plane_avx2<Clockwise>(src, w, h, dst, stream);
            continue;
        }
#endif
        (void)stream;
        turn_plane_portable<Clockwise>(src, w, h, dst);
    }
}

// Whether a result of this many samples is written past the caches.
bool stream_result(const int *w, const int *h, const int *d) {
    return sample_count(w, h, d) >= kStreamBytes / sizeof(int);
}

}  // namespace

template <bool Clockwise>
void quarter_turn(const int *img, const int *w, const int *h, const int *d, int *out, bool blocks) {
    turn<Clockwise>(img, w, h, d, out, blocks ? TurnLevel::avx512 : TurnLevel::portable,
                    blocks && stream_result(w, h, d));
}

template void quarter_turn<true>(const int *, const int *, const int *, const int *, int *, bool);
template void quarter_turn<false>(const int *, const int *, const int *, const int *, int *, bool);

void quarter_turn_at(bool clockwise, const int *img, const int *w, const int *h, const int *d, int *out,
                     TurnLevel level, bool stream) {
    if (clockwise)
        turn<true>(img, w, h, d, out, level, stream);
    else
        turn<false>(img, w, h, d, out, level, stream);
}

}  // namespace detail
}  // namespace vellumar

using namespace vellumar::detail;

extern "C" {

void rotate90Clockwise(int *img, int *w, int *h, int *d, int *out) { quarter_turn<true>(img, w, h, d, out, true); }

void rotate90CounterClockwise(int *img, int *w, int *h, int *d, int *out) {
    quarter_turn<false>(img, w, h, d, out, true);
}

}  // extern "C"
