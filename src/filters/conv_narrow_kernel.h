// Column loops of the 16-bit integer correlation (conv_narrow.h), written
// once for both vector widths. No include guard: conv_narrow.cpp includes
// this inside one namespace per instruction set, after defining there
// NARROW_TARGET, the vector type Vec with its lane count `lanes`, and the
// operations zero, load, broadcast, term, add, store_clipped and
// stream_out.

// Rows [y0, y0 + B * lanes) of one output column from the padded source
// columns cols[0..kw) (row y of the output reads their rows y .. y + kh - 1),
// fetching the matching rows of column ahead (if any) into the cache.
template <int B>
NARROW_TARGET VELLUMAR_INLINE void narrow_rows(const std::uint16_t *const *cols, const NarrowTerm *terms,
                                               std::ptrdiff_t kw, std::ptrdiff_t kh, std::ptrdiff_t y0,
                                               int offset, const int *ahead, int *o) {
    Vec acc[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) acc[b] = zero();
    for (std::ptrdiff_t k = 0; k < kw; ++k) {
        const std::uint16_t *col = cols[k] + y0;
        const NarrowTerm *t = terms + kh * k;
        for (std::ptrdiff_t l = 0; l < kh; ++l) {
            const Vec mul = broadcast(t[l].mul);
            const __m128i shift = _mm_cvtsi32_si128(t[l].shift);
#pragma GCC unroll 8
            for (int b = 0; b < B; ++b) acc[b] = add(acc[b], term(load(col + l + lanes * b), mul, shift));
        }
    }
    if (ahead != nullptr)
        for (std::ptrdiff_t i = 0; i < B * lanes; i += 64 / static_cast<std::ptrdiff_t>(sizeof(int)))
            __builtin_prefetch(ahead + y0 + i);
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) store_clipped(acc[b], offset, o + y0 + lanes * b);
}

// One output column of h >= lanes rows: blocks of B vectors, then single
// vectors, the last of them ending at the last row (it may repeat rows
// already done, which get the same values again); through wide and
// streamed out when wide is given.
template <int B>
NARROW_TARGET void narrow_column(const std::uint16_t *const *cols, const NarrowTerm *terms, std::ptrdiff_t kw,
                                 std::ptrdiff_t kh, std::ptrdiff_t h, int offset, const int *ahead, int *o,
                                 int *wide) {
    int *target = wide != nullptr ? wide : o;
    std::ptrdiff_t y = 0;
    for (; y + B * lanes <= h; y += B * lanes) narrow_rows<B>(cols, terms, kw, kh, y, offset, ahead, target);
    for (; y + lanes <= h; y += lanes) narrow_rows<1>(cols, terms, kw, kh, y, offset, nullptr, target);
    if (y < h) narrow_rows<1>(cols, terms, kw, kh, h - lanes, offset, nullptr, target);
    if (wide != nullptr) stream_out(wide, o, h);
}

// Source column col of h samples into its padded 16-bit form at p: top
// copies of the first sample, the column, bottom copies of the last, each
// as s * 256. False when a sample lies outside 0..255.
NARROW_TARGET bool narrow_convert(const int *col, std::ptrdiff_t h, std::ptrdiff_t top, std::ptrdiff_t bottom,
                                  std::uint16_t *p) {
    unsigned bits = 0;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const unsigned s = static_cast<unsigned>(col[y]);
        bits |= s;
        p[top + y] = static_cast<std::uint16_t>(s << 8);
    }
    if (bits > 255) return false;
    for (std::ptrdiff_t y = 0; y < top; ++y) p[y] = p[top];
    for (std::ptrdiff_t y = top + h; y < top + h + bottom; ++y) p[y] = p[top + h - 1];
    return true;
}
