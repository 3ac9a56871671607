#pragma once
// Finding the next of a few special bytes, sixteen bytes at a time where SSE2 is there.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace corvane {

// The first byte in [p, end) equal to a, b or c (and d), or end.
inline const char* find_any_of(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vd = _mm_set1_epi8(d);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const char x = *p;
        if (x == a || x == b || x == c || x == d) return p;
    }
    return end;
}

inline const char* find_any_of(const char* p, const char* end, char a, char b, char c) {
    return find_any_of(p, end, a, b, c, c);
}

// As find_any_of, for a buffer that stays readable for kScanPadding bytes after `end`: the last
// block is loaded whole and masked, so short runs cost one block.
inline constexpr std::size_t kScanPadding = 16;

inline const char* find_any_of_padded(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vd = _mm_set1_epi8(d);
    for (; p < end; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (end - p < 16) mask &= (1u << (end - p)) - 1;
        if (mask != 0) return p + __builtin_ctz(mask);
    }
    return end;
#else
    return find_any_of(p, end, a, b, c, d);
#endif
}

inline const char* find_any_of_padded(const char* p, const char* end, char a, char b, char c) {
    return find_any_of_padded(p, end, a, b, c, c);
}

}  // namespace corvane
