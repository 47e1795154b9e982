// Blocked transposition between scanlines and the column-major image.
//
// A tile is 16 consecutive scanlines by 16 consecutive scanline bytes;
// scanline byte j is image column j / d of channel j % d. Seen from the
// image, the same tile is 16 columns by 16 consecutive rows, each column
// a run of 16 ints.
//
// Into the image (scanlines_to_image) the columns of a tile are walked
// down the whole band before moving right, so each image column receives
// one long run per band while the band itself stays in cache. Out of the
// image (image_to_scanlines, image_to_strip) the samples first pass
// through a small stage, filled from the image column by column in runs
// of up to 1024 rows (2048 with working memory from the caller) and
// emptied into the scanlines a cache line of each at a time (see
// columns_to_scanlines and wide_units).
//
// With SSE2 (every x86-64) a whole tile is transposed in registers: four
// rounds of byte interleaving turn 16 rows into 16 columns. Processors
// with the 512-bit integer instructions (chosen at run time) move the
// full groups of 64 scanline bytes out of the image with them, four tiles
// at once. Tiles cut off by the band's last rows or the scanline's last
// bytes, and machines without SSE2, take the plain per-sample loops. All
// give the same samples: bytes widen to 0..255, ints narrow to their low
// 8 bits.
#include "io/scanlines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELLUMAR_IO_WIDE 1
#define VELLUMAR_IO_AVX512 __attribute__((target("avx512f,avx512bw")))
#endif

namespace vellumar {
namespace detail {
namespace {

constexpr std::ptrdiff_t kTile = 16;

// Set by the test hooks: every move takes the plain per-sample loops;
// no move takes the 512-bit path.
bool g_portable = false;
bool g_narrow = false;

#if defined(VELLUMAR_IO_WIDE)
// Whether the processor has the 512-bit integer instructions that the
// wide paths use.
bool has_wide() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif

// Rows of the TIFF raster turned upright per band: runs of 2 KiB down
// each of the 48 image columns written at a time (16 columns of 3
// channels). Each step across takes a whole cache line (16 pixels) of
// every raster row it visits, so every line of the raster is read from
// memory once; the band's rows stay few enough that their pages, with
// those of the 48 columns, stay in the TLB.
constexpr std::ptrdiff_t kRasterBand = 512;
// Image columns per step across a band of the raster.
constexpr std::ptrdiff_t kRasterStep = 16;
// Bytes of image from which raster_to_image streams its output.
constexpr std::ptrdiff_t kStreamedRaster = std::ptrdiff_t{32} << 20;

// The stage between image columns and scanlines when filling scanlines:
// kGroup scanline bytes (a cache line of each scanline) by kRun rows
// (runs of 4 KiB down each image column), about 68 KiB in all, filled
// kStreams columns at a time.
constexpr std::ptrdiff_t kGroup = 64, kRun = 1024, kStreams = 8;
// Stage bytes from one scanline byte to the next: a cache line more than
// a run, so that the 16 lines a transposition loads fall into different
// sets of the first-level cache.
constexpr std::ptrdiff_t kPitch = kRun + 64;

// Rows of a TIFF strip filled per band: the strip lines that one group of
// stage columns touches (a line per row, finished by the next group) stay
// within the core's own cache.
constexpr std::ptrdiff_t kStripBand = 2 * kRun;

// Scanline r of a band: from a table of row pointers, or at a fixed
// stride in one buffer.
struct RowTable {
    unsigned char *const *p;
    unsigned char *operator[](std::ptrdiff_t r) const { return p[r]; }
};
struct StridedRows {
    unsigned char *base;
    std::ptrdiff_t stride;
    unsigned char *operator[](std::ptrdiff_t r) const { return base + r * stride; }
};

// Whether every one of the count scanlines starts on a cache line, so
// that each stage group of kGroup bytes fills whole lines.
bool lines_aligned(unsigned char *const *rows, std::ptrdiff_t count) {
    for (std::ptrdiff_t r = 0; r < count; ++r)
        if (reinterpret_cast<std::uintptr_t>(rows[r]) % kGroup != 0) return false;
    return true;
}

// Image columns of scanline bytes j0 .. j0 + n - 1, starting at row first.
template <typename T>
void column_starts(T *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                   std::ptrdiff_t first, std::ptrdiff_t j0, std::ptrdiff_t n, T **cols) {
    std::ptrdiff_t x = j0 / d, k = j0 % d;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        cols[i] = img + first + h * x + h * w * k;
        if (++k == d) {
            k = 0;
            ++x;
        }
    }
}

// Per-sample moves of a tile of rn rows by jn bytes (any size up to 16).
void tile_to_columns_plain(const unsigned char *const *rows, std::ptrdiff_t rn,
                           std::ptrdiff_t j0, std::ptrdiff_t jn, int *const *cols,
                           std::ptrdiff_t r0) {
    for (std::ptrdiff_t i = 0; i < jn; ++i)
        for (std::ptrdiff_t r = 0; r < rn; ++r) cols[i][r0 + r] = rows[r][j0 + i];
}

#if defined(__SSE2__)

// Transposes 16 rows of 16 bytes: afterwards v[i] holds byte i of every
// input row. Each round moves bit 3 of the lane number into the row
// number; four rounds exchange the two.
inline void transpose16(__m128i v[16]) {
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) v[i] = t[i];
    }
}

void tile_to_columns(const unsigned char *const *rows, std::ptrdiff_t j0, int *const *cols,
                     std::ptrdiff_t r0) {
    __m128i v[16];
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + j0));
    transpose16(v);
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        __m128i *dst = reinterpret_cast<__m128i *>(cols[i] + r0);
        const __m128i lo = _mm_unpacklo_epi8(v[i], zero), hi = _mm_unpackhi_epi8(v[i], zero);
        _mm_storeu_si128(dst, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(hi, zero));
    }
}

#else

void tile_to_columns(const unsigned char *const *rows, std::ptrdiff_t j0, int *const *cols,
                     std::ptrdiff_t r0) {
    tile_to_columns_plain(rows, kTile, j0, kTile, cols, r0);
}

#endif

// Narrows 16 samples of an image column to their low 8 bits.
inline void narrow16(const int *col, unsigned char *out) {
#if defined(__SSE2__)
    // Masking first makes both packs exact: 0..255 saturates to itself.
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i *src = reinterpret_cast<const __m128i *>(col);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(src), low8);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(src + 1), low8);
    const __m128i c = _mm_and_si128(_mm_loadu_si128(src + 2), low8);
    const __m128i e = _mm_and_si128(_mm_loadu_si128(src + 3), low8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
#else
    for (int r = 0; r < 16; ++r) out[r] = static_cast<unsigned char>(col[r]);
#endif
}

// The same for any n samples (the last n < 16 of a run).
void narrow_run(const int *col, std::ptrdiff_t n, unsigned char *out) {
    for (std::ptrdiff_t r = 0; r < n; ++r) out[r] = static_cast<unsigned char>(col[r]);
}

// Scanlines r0 .. r0 + rn - 1, bytes j0 .. j0 + jn - 1, from a stage that
// holds byte j0 + i of band row r0 + r at stage[i * run + r].
template <typename Rows>
void stage_to_rows_plain(const unsigned char *stage, std::ptrdiff_t run, std::ptrdiff_t r0,
                         std::ptrdiff_t rn, std::ptrdiff_t j0, std::ptrdiff_t jn,
                         const Rows &rows) {
    for (std::ptrdiff_t r = 0; r < rn; ++r) {
        unsigned char *row = rows[r0 + r] + j0;
        for (std::ptrdiff_t i = 0; i < jn; ++i) row[i] = stage[i * run + r];
    }
}

// The same for 16 rows by 16 bytes.
template <typename Rows>
void stage_to_rows16(const unsigned char *stage, std::ptrdiff_t run, std::ptrdiff_t r0,
                     std::ptrdiff_t j0, const Rows &rows) {
#if defined(__SSE2__)
    __m128i v[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(stage + i * run));
    transpose16(v);
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[r0 + r] + j0), v[r]);
#else
    stage_to_rows_plain(stage, run, r0, kTile, j0, kTile, rows);
#endif
}

#if defined(__SSE2__)
// Scanlines r0 .. r0 + 15, bytes j0 .. j0 + 63, from the stage as
// stage_to_rows16 moves them, four tiles side by side, each scanline's 64
// bytes (a whole, aligned cache line) then written in one go with
// non-temporal stores: they combine into one write of the line to memory,
// where a cached store would first read the line in.
template <typename Rows>
void stage_to_lines_streamed(const unsigned char *stage, std::ptrdiff_t run, std::ptrdiff_t r0,
                             std::ptrdiff_t j0, const Rows &rows) {
    __m128i line[16][4];
#pragma GCC unroll 1
    for (int t = 0; t < 4; ++t) {
        __m128i v[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(stage + (16 * t + i) * run));
        transpose16(v);
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) line[r][t] = v[r];
    }
#pragma GCC unroll 4
    for (int r = 0; r < 16; ++r) {
        __m128i *dst = reinterpret_cast<__m128i *>(rows[r0 + r] + j0);
        _mm_stream_si128(dst, line[r][0]);
        _mm_stream_si128(dst + 1, line[r][1]);
        _mm_stream_si128(dst + 2, line[r][2]);
        _mm_stream_si128(dst + 3, line[r][3]);
    }
}
#endif

#if defined(VELLUMAR_IO_WIDE)
// GCC 12's 512-bit intrinsics pass an undefined vector as the (unused)
// merge source of unmasked operations and then warn about it where they
// are inlined; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Rows of a stage column written at once by the 512-bit path: a whole
// cache line.
constexpr std::ptrdiff_t kLineRows = 64;
// Columns that the 512-bit path reads at a time: with whole lines of 64
// rows per column and step, four runs in flight keep the memory as busy
// as eight of 16 rows do.
constexpr std::ptrdiff_t kWideStreams = 4;
// The longest run of the 512-bit path, with a stage from the caller: a
// whole column of a picture 2048 rows high, which reads the image almost
// as fast as one sequential pass.
constexpr std::ptrdiff_t kWideRun = 2048;

// A unit of the 512-bit path: one full group of kGroup scanline bytes
// (j0 .. j0 + kGroup - 1, image columns cols[i] from row first) over band
// rows b0 .. b0 + bn - 1, staged at pitch bytes from one scanline byte to
// the next.
struct WideUnit {
    const int *cols[kGroup];
    std::ptrdiff_t j0, b0, bn, pitch;
};

// Stage bytes from one scanline byte to the next for runs of up to run
// rows: whole lines, and a line more, so that the 16 lines a
// transposition loads fall into different sets of the first-level cache.
inline std::ptrdiff_t wide_pitch(std::ptrdiff_t run) {
    return (run + kLineRows - 1) / kLineRows * kLineRows + kLineRows;
}

// Columns i0 .. i0 + kWideStreams - 1 of u, rows r .. r + 63 of its run,
// into the stage (byte i of row r at stage[i * u.pitch + r]). Each column's 64
// rows narrow to their low 8 bits (vpmovdb truncates, 16 samples an
// instruction) and are stored as one whole, aligned cache line: a stage
// line written in pieces at different times would be fetched into the
// first-level cache again and again, taking the places that the loads
// from memory need.
VELLUMAR_IO_AVX512 inline void wide_fill(const WideUnit &u, std::ptrdiff_t i0, std::ptrdiff_t r,
                                         unsigned char *stage) {
#pragma GCC unroll 4
    for (std::ptrdiff_t i = i0; i < i0 + kWideStreams; ++i) {
        const int *src = u.cols[i] + u.b0 + r;
        const __m128i n0 = _mm512_cvtepi32_epi8(_mm512_loadu_si512(src));
        const __m128i n1 = _mm512_cvtepi32_epi8(_mm512_loadu_si512(src + 16));
        const __m128i n2 = _mm512_cvtepi32_epi8(_mm512_loadu_si512(src + 32));
        const __m128i n3 = _mm512_cvtepi32_epi8(_mm512_loadu_si512(src + 48));
        const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(n0), n1, 1);
        const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(n2), n3, 1);
        _mm512_store_si512(stage + i * u.pitch + r, _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1));
    }
}

// Scanlines b0 + r .. b0 + r + 15 of u from the stage. One register takes
// the same 16 rows of stage columns i, i + 16, i + 32 and i + 48, so that
// the byte interleaving transposes four 16 x 16 tiles at once (one per
// 128-bit lane) and leaves each scanline's 64 bytes of the group in one
// register, in order.
template <typename Rows>
VELLUMAR_IO_AVX512 inline void wide_empty(const WideUnit &u, const unsigned char *stage,
                                          std::ptrdiff_t r, const Rows &rows, bool stream) {
    __m512i v[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const unsigned char *at = stage + i * u.pitch + r;
        __m512i x = _mm512_castsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i *>(at)));
        x = _mm512_inserti32x4(x, _mm_load_si128(reinterpret_cast<const __m128i *>(at + 16 * u.pitch)), 1);
        x = _mm512_inserti32x4(x, _mm_load_si128(reinterpret_cast<const __m128i *>(at + 32 * u.pitch)), 2);
        v[i] = _mm512_inserti32x4(x, _mm_load_si128(reinterpret_cast<const __m128i *>(at + 48 * u.pitch)), 3);
    }
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
        __m512i t[16];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm512_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm512_unpackhi_epi8(v[i], v[i + 8]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) v[i] = t[i];
    }
    const std::ptrdiff_t row = u.b0 + r;
    if (stream) {
#pragma GCC unroll 16
        for (int q = 0; q < 16; ++q)
            _mm512_stream_si512(reinterpret_cast<__m512i *>(rows[row + q] + u.j0), v[q]);
    } else {
#pragma GCC unroll 16
        for (int q = 0; q < 16; ++q) _mm512_storeu_si512(rows[row + q] + u.j0, v[q]);
    }
}

// The full groups of scanline bytes (the first m / kGroup * kGroup bytes
// of each scanline) of scanlines 0 .. count - 1 from the image with
// 512-bit vectors, in runs of up to run rows through the two stages of
// 2 * kGroup * wide_pitch(run) bytes at stage (aligned to a cache line);
// returns how many bytes of each scanline are done.
//
// The units (group by run, in the order columns_to_scanlines takes them)
// are pipelined through the two stages: while one unit's columns are read
// from memory into one stage, the previous unit is transposed out of the
// other into the scanlines, a step of 16 rows after every so many steps
// of reading, so that the memory never waits for the transposition.
// Reading takes the columns kWideStreams at a time, a line of 64 rows of
// each in turn, and fetches the next ones (in the last of a unit, the
// next unit's first) a line per 16 rows meanwhile.
template <typename Rows>
VELLUMAR_IO_AVX512 std::ptrdiff_t wide_units(const int *img, std::ptrdiff_t w, std::ptrdiff_t h,
                                             std::ptrdiff_t d, std::ptrdiff_t first,
                                             std::ptrdiff_t count, const Rows &rows, bool stream,
                                             unsigned char *stage, std::ptrdiff_t run) {
    const std::ptrdiff_t groups = w * d / kGroup;
    if (groups == 0 || count <= 0) return 0;
    const std::ptrdiff_t runs = (count + run - 1) / run, units = groups * runs;
    const std::ptrdiff_t pitch = wide_pitch(run);
    WideUnit unit[2];
    unit[0].pitch = unit[1].pitch = pitch;
    const int *ahead[kWideStreams];  // the first columns of the unit after the current one
    std::ptrdiff_t ahead_b0 = 0, ahead_bn = 0;
    for (std::ptrdiff_t k = 0; k <= units; ++k) {
        WideUnit &cur = unit[k & 1];
        const WideUnit &prev = unit[(k + 1) & 1];
        unsigned char *const fill = stage + (k & 1) * kGroup * pitch;
        const unsigned char *const out = stage + ((k + 1) & 1) * kGroup * pitch;
        const std::ptrdiff_t prev_full = k > 0 ? prev.bn / kTile * kTile : 0;
        std::ptrdiff_t er = 0;  // the previous unit's next row to transpose out
        if (k < units) {
            cur.j0 = k / runs * kGroup;
            cur.b0 = k % runs * run;
            cur.bn = count - cur.b0 < run ? count - cur.b0 : run;
            column_starts(img, w, h, d, first, cur.j0, kGroup, cur.cols);
            ahead_bn = 0;
            if (k + 1 < units) {
                ahead_b0 = (k + 1) % runs * run;
                ahead_bn = count - ahead_b0 < run ? count - ahead_b0 : run;
                column_starts(img, w, h, d, first, (k + 1) / runs * kGroup, kWideStreams, ahead);
            }
            const std::ptrdiff_t lines = cur.bn / kLineRows, steps = kGroup / kWideStreams * lines;
            for (std::ptrdiff_t s = 0; s < steps; ++s) {
                const std::ptrdiff_t i0 = s / lines * kWideStreams, r = s % lines * kLineRows;
                if (i0 + kWideStreams < kGroup) {
                    for (std::ptrdiff_t i = i0 + kWideStreams; i < i0 + 2 * kWideStreams; ++i)
#pragma GCC unroll 4
                        for (std::ptrdiff_t q = 0; q < kLineRows; q += kTile)
                            __builtin_prefetch(cur.cols[i] + cur.b0 + r + q, 0, 2);
                } else {
                    for (std::ptrdiff_t i = 0; i < kWideStreams; ++i)
                        for (std::ptrdiff_t q = r; q < r + kLineRows && q < ahead_bn; q += kTile)
                            __builtin_prefetch(ahead[i] + ahead_b0 + q, 0, 2);
                }
                wide_fill(cur, i0, r, fill);
                while (er < prev_full && er * steps < (s + 1) * prev_full) {
                    wide_empty(prev, out, er, rows, stream);
                    er += kTile;
                }
            }
            // Rows past the last whole line, 16 at a time.
            for (std::ptrdiff_t r = lines * kLineRows; r + kTile <= cur.bn; r += kTile)
                for (std::ptrdiff_t i = 0; i < kGroup; ++i)
                    _mm_store_si128(reinterpret_cast<__m128i *>(fill + i * pitch + r),
                                    _mm512_cvtepi32_epi8(_mm512_loadu_si512(cur.cols[i] + cur.b0 + r)));
        }
        if (k > 0) {
            for (; er < prev_full; er += kTile) wide_empty(prev, out, er, rows, stream);
            // The last rows of the run, fewer than 16: sample by sample.
            for (std::ptrdiff_t r = prev_full; r < prev.bn; ++r) {
                unsigned char *row = rows[prev.b0 + r] + prev.j0;
                for (std::ptrdiff_t i = 0; i < kGroup; ++i)
                    row[i] = static_cast<unsigned char>(prev.cols[i][prev.b0 + r]);
            }
        }
    }
    return groups * kGroup;
}

// wide_units with the caller's stage (for runs of up to kWideRun rows)
// or, without one, two stages of its own for runs of kRun rows.
template <typename Rows>
VELLUMAR_IO_AVX512 std::ptrdiff_t columns_to_scanlines_wide(const int *img, std::ptrdiff_t w,
                                                            std::ptrdiff_t h, std::ptrdiff_t d,
                                                            std::ptrdiff_t first, std::ptrdiff_t count,
                                                            const Rows &rows, bool stream,
                                                            unsigned char *stage) {
    if (stage != nullptr) {
        const std::ptrdiff_t run = count < kWideRun ? count : kWideRun;
        return wide_units(img, w, h, d, first, count, rows, stream, stage, run);
    }
    alignas(64) unsigned char own[2 * kGroup * kPitch];
    static_assert(kPitch == kRun + kLineRows, "the pitch of the stages of their own is wide_pitch(kRun)");
    return wide_units(img, w, h, d, first, count, rows, stream, own, kRun);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Scanlines 0 .. count - 1 of rows (image rows first .. first + count - 1)
// from the image. A few image columns at a time, each read in a long run,
// is what the hardware prefetcher follows at full speed, while the
// scanlines are best written a cache line at a time; a small stage in
// between connects the two: kGroup scanline bytes by up to kRun rows,
// filled column by column and emptied 16 rows at a time.
//
// With stream (whole, aligned lines that the caller hands on at once
// rather than reads back here), each line of a full group goes straight
// to memory: a band of scanlines is larger than the core's caches, so
// cached stores would read every line in from memory only to write it
// back, doubling what the band costs.
//
// Scanline bytes before from (a multiple of kGroup) are left alone: the
// 512-bit path has filled them.
template <typename Rows>
void columns_to_scanlines(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                          std::ptrdiff_t first, std::ptrdiff_t count, const Rows &rows,
                          bool stream, std::ptrdiff_t from) {
    const std::ptrdiff_t m = w * d;
    alignas(64) unsigned char stage[kGroup * kPitch];
    const int *cols[kGroup];
    for (std::ptrdiff_t j0 = from; j0 < m; j0 += kGroup) {
        const std::ptrdiff_t jn = m - j0 < kGroup ? m - j0 : kGroup;
        column_starts(img, w, h, d, first, j0, jn, cols);
        for (std::ptrdiff_t b0 = 0; b0 < count; b0 += kRun) {
            const std::ptrdiff_t bn = count - b0 < kRun ? count - b0 : kRun;
            // Eight columns at a time, 16 rows of each in turn: eight
            // runs in flight keep the memory busy, where one column after
            // another would wait for each page afresh. The next eight
            // columns are fetched a line of each per step meanwhile, so
            // that their runs do not start with a wait for memory.
            for (std::ptrdiff_t i0 = 0; i0 < jn; i0 += kStreams) {
                const std::ptrdiff_t in = jn - i0 < kStreams ? jn - i0 : kStreams;
                const std::ptrdiff_t next = jn - i0 - in < kStreams ? jn - i0 - in : kStreams;
                std::ptrdiff_t r = 0;
                if (!g_portable)
                    for (; r + kTile <= bn; r += kTile) {
                        for (std::ptrdiff_t i = i0 + in; i < i0 + in + next; ++i)
                            __builtin_prefetch(cols[i] + b0 + r, 0, 2);
                        for (std::ptrdiff_t i = i0; i < i0 + in; ++i)
                            narrow16(cols[i] + b0 + r, stage + i * kPitch + r);
                    }
                if (r < bn)
                    for (std::ptrdiff_t i = i0; i < i0 + in; ++i)
                        narrow_run(cols[i] + b0 + r, bn - r, stage + i * kPitch + r);
            }
            std::ptrdiff_t r = 0;
            for (; !g_portable && r + kTile <= bn; r += kTile) {
                std::ptrdiff_t i = 0;
#if defined(__SSE2__)
                if (stream && jn == kGroup) {
                    stage_to_lines_streamed(stage + r, kPitch, b0 + r, j0, rows);
                    continue;
                }
#endif
                for (; i + kTile <= jn; i += kTile)
                    stage_to_rows16(stage + i * kPitch + r, kPitch, b0 + r, j0 + i, rows);
                if (i < jn)
                    stage_to_rows_plain(stage + i * kPitch + r, kPitch, b0 + r, kTile, j0 + i, jn - i, rows);
            }
            if (r < bn) stage_to_rows_plain(stage + r, kPitch, b0 + r, bn - r, j0, jn, rows);
        }
    }
#if defined(__SSE2__)
    // Orders the streamed lines before whatever reads the band next.
    if (stream) _mm_sfence();
#else
    (void)stream;
#endif
}

// Image rows y0 .. y1 - 1, columns x0 .. x1 - 1, from the raster, one
// sample at a time, column by column: each column of each channel is
// written in one run, where row by row every sample would land on a page
// of its own (the few rows before and after the streamed blocks span the
// whole width).
void raster_rows_plain(const std::uint32_t *raster, std::ptrdiff_t w, std::ptrdiff_t h,
                       std::ptrdiff_t y0, std::ptrdiff_t y1, std::ptrdiff_t x0, std::ptrdiff_t x1,
                       int *img) {
    int *const red = img, *const green = img + h * w, *const blue = img + 2 * h * w;
    for (std::ptrdiff_t x = x0; x < x1; ++x) {
        const std::ptrdiff_t at = h * x;
        for (std::ptrdiff_t y = y0; y < y1; ++y) {
            const std::uint32_t px = raster[(h - 1 - y) * w + x];
            red[at + y] = static_cast<int>(px & 0xFFu);
            green[at + y] = static_cast<int>((px >> 8) & 0xFFu);
            blue[at + y] = static_cast<int>((px >> 16) & 0xFFu);
        }
    }
}

#if defined(__SSE2__)
// Image rows y .. y + 15 of columns x0 .. x0 + 3 from the raster, so that
// each column of each channel receives a whole run of 16 ints at once;
// with stream (runs that are whole, aligned cache lines) through
// non-temporal stores, a line at a time.
inline void raster_block(const std::uint32_t *raster, std::ptrdiff_t w, std::ptrdiff_t h,
                         std::ptrdiff_t x0, std::ptrdiff_t y, int *img, bool stream) {
    int *const red = img, *const green = img + h * w, *const blue = img + 2 * h * w;
    const __m128i low8 = _mm_set1_epi32(0xFF);
    __m128i col[4][4];  // [column][group of 4 rows]
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        // Image rows y + 4q .. y + 4q + 3 are raster rows h - 1 - y - 4q
        // downwards.
        const std::uint32_t *src = raster + (h - 1 - y - 4 * q) * w + x0;
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src - w));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src - 2 * w));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src - 3 * w));
        const __m128i t0 = _mm_unpacklo_epi32(p0, p1), t1 = _mm_unpacklo_epi32(p2, p3);
        const __m128i t2 = _mm_unpackhi_epi32(p0, p1), t3 = _mm_unpackhi_epi32(p2, p3);
        col[0][q] = _mm_unpacklo_epi64(t0, t1);
        col[1][q] = _mm_unpackhi_epi64(t0, t1);
        col[2][q] = _mm_unpacklo_epi64(t2, t3);
        col[3][q] = _mm_unpackhi_epi64(t2, t3);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const std::ptrdiff_t at = y + h * (x0 + i);
        __m128i *const dst[3] = {reinterpret_cast<__m128i *>(red + at),
                                 reinterpret_cast<__m128i *>(green + at),
                                 reinterpret_cast<__m128i *>(blue + at)};
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const __m128i v = _mm_and_si128(_mm_srli_epi32(col[i][q], 8 * c), low8);
                if (stream)
                    _mm_stream_si128(dst[c] + q, v);
                else
                    _mm_storeu_si128(dst[c] + q, v);
            }
    }
}
#endif

// Image rows y0 .. y1 - 1 of columns x0 .. x0 + n - 1 (n a multiple of 4,
// at most 16): blocks of 16 rows four columns at a time, the rows left
// over one sample at a time.
void raster_columns(const std::uint32_t *raster, std::ptrdiff_t w, std::ptrdiff_t h,
                    std::ptrdiff_t x0, std::ptrdiff_t n, std::ptrdiff_t y0, std::ptrdiff_t y1,
                    int *img, bool stream) {
    std::ptrdiff_t y = y0;
#if defined(__SSE2__)
    // The raster lines that the step after next will take, from the same
    // rows, are fetched into the core's cache meanwhile: one line from each
    // of many rows, a whole raster row apart, is a pattern the hardware
    // does not fetch ahead of.
    const std::ptrdiff_t ahead = x0 + n + kRasterStep;
    for (; y + 16 <= y1; y += 16) {
        if (ahead < w)
            for (std::ptrdiff_t q = 0; q < 16; ++q)
                __builtin_prefetch(raster + (h - 1 - y - q) * w + ahead, 0, 2);
#pragma GCC unroll 1
        for (std::ptrdiff_t x = x0; x < x0 + n; x += 4) raster_block(raster, w, h, x, y, img, stream);
    }
#else
    (void)stream;
#endif
    raster_rows_plain(raster, w, h, y, y1, x0, x0 + n, img);
}

// Scanlines 0 .. count - 1 of rows from the image: the full groups of
// scanline bytes with 512-bit vectors where the processor has them, the
// rest (or all) by columns_to_scanlines.
template <typename Rows>
void fill_scanlines(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                    std::ptrdiff_t first, std::ptrdiff_t count, const Rows &rows, bool stream,
                    unsigned char *stage) {
    std::ptrdiff_t from = 0;
#if defined(VELLUMAR_IO_WIDE)
    if (!g_portable && !g_narrow && has_wide())
        from = columns_to_scanlines_wide(img, w, h, d, first, count, rows, stream, stage);
#else
    (void)stage;
#endif
    columns_to_scanlines(img, w, h, d, first, count, rows, stream, from);
}

}  // namespace

void scanlines_to_image(const unsigned char *const *rows, std::ptrdiff_t count,
                        std::ptrdiff_t first, std::ptrdiff_t w, std::ptrdiff_t h,
                        std::ptrdiff_t d, int *img) {
    const std::ptrdiff_t m = w * d;
    int *cols[kTile], *next[kTile];
    for (std::ptrdiff_t j0 = 0; j0 < m; j0 += kTile) {
        const std::ptrdiff_t jn = m - j0 < kTile ? m - j0 : kTile;
        column_starts(img, w, h, d, first, j0, jn, cols);
        // The next block's columns are prefetched row for row while this
        // block is moved, so that they are near when it starts.
        const std::ptrdiff_t nn = m - j0 - kTile < 0 ? 0 : m - j0 - kTile < kTile ? m - j0 - kTile : kTile;
        if (nn > 0) column_starts(img, w, h, d, first, j0 + kTile, nn, next);
        for (std::ptrdiff_t r0 = 0; r0 < count; r0 += kTile) {
            const std::ptrdiff_t rn = count - r0 < kTile ? count - r0 : kTile;
            for (std::ptrdiff_t i = 0; i < nn; ++i) __builtin_prefetch(next[i] + r0, 1, 2);
            if (jn == kTile && rn == kTile && !g_portable)
                tile_to_columns(rows + r0, j0, cols, r0);
            else
                tile_to_columns_plain(rows + r0, rn, j0, jn, cols, r0);
        }
    }
}

std::size_t scanline_stage_bytes(std::ptrdiff_t row_bytes, std::ptrdiff_t count) {
#if defined(VELLUMAR_IO_WIDE)
    if (g_portable || g_narrow || !has_wide() || row_bytes < kGroup || count <= kRun) return 0;
    const std::ptrdiff_t run = count < kWideRun ? count : kWideRun;
    return static_cast<std::size_t>(2 * kGroup * wide_pitch(run));
#else
    (void)row_bytes;
    (void)count;
    return 0;
#endif
}

void image_to_scanlines(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                        std::ptrdiff_t first, std::ptrdiff_t count, unsigned char *const *rows,
                        unsigned char *stage) {
    fill_scanlines(img, w, h, d, first, count, RowTable{rows}, !g_portable && lines_aligned(rows, count),
                   stage);
}

void image_to_strip(const int *img, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t d,
                    unsigned char *strip) {
    const std::ptrdiff_t m = w * d;
    for (std::ptrdiff_t y0 = 0; y0 < h; y0 += kStripBand) {
        const std::ptrdiff_t n = h - y0 < kStripBand ? h - y0 : kStripBand;
        fill_scanlines(img, w, h, d, y0, n, StridedRows{strip + y0 * m, m}, false, nullptr);
    }
}

void scanlines_portable(bool on) { g_portable = on; }

void scanlines_narrow(bool on) { g_narrow = on; }

void raster_to_image(const std::uint32_t *raster, std::ptrdiff_t w, std::ptrdiff_t h, int *img) {
    // Rows 0 .. from - 1 take the plain loops, so that the 16-row blocks
    // begin at row from; with stream, every block's runs are whole,
    // aligned cache lines, which go straight to memory (see
    // raster_block): a picture this large leaves the caches on its way
    // out anyway, and cached stores would first read each line in.
    std::ptrdiff_t from = 0;
    bool stream = false;
#if defined(__SSE2__)
    // With h a multiple of 16, every column of every channel starts at
    // the same offset within a cache line as the image does.
    const std::ptrdiff_t line_ints = 16;
    if (!g_portable && h % line_ints == 0 && w >= 4 &&
        3 * w * h >= kStreamedRaster / static_cast<std::ptrdiff_t>(sizeof(int))) {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(img) % 64;
        if (offset % sizeof(int) == 0) {
            from = static_cast<std::ptrdiff_t>((64 - offset) % 64 / sizeof(int));
            stream = true;
        }
    }
#endif
    raster_rows_plain(raster, w, h, 0, from, 0, w, img);
    if (g_portable) {
        raster_rows_plain(raster, w, h, from, h, 0, w, img);
        return;
    }
    for (std::ptrdiff_t y0 = from; y0 < h; y0 += kRasterBand) {
        const std::ptrdiff_t y1 = h - y0 < kRasterBand ? h : y0 + kRasterBand;
        std::ptrdiff_t x0 = 0;
        for (; x0 + kRasterStep <= w; x0 += kRasterStep)
            raster_columns(raster, w, h, x0, kRasterStep, y0, y1, img, stream);
        // The last columns: as many fours as there are, then one by one.
        const std::ptrdiff_t fours = (w - x0) / 4 * 4;
        if (fours > 0) raster_columns(raster, w, h, x0, fours, y0, y1, img, stream);
        raster_rows_plain(raster, w, h, y0, y1, x0 + fours, w, img);
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#endif
}

}  // namespace detail
}  // namespace vellumar
