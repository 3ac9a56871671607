#pragma once
// Finding the next of a few special bytes, sixteen bytes at a time where SSE2 is there.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace corvane {

#if defined(__SSE2__)
// Which of sixteen bytes equal one of four values, as a bit mask.
class ByteMatcher {
public:
    ByteMatcher(char a, char b, char c, char d)
        : a_(_mm_set1_epi8(a)), b_(_mm_set1_epi8(b)), c_(_mm_set1_epi8(c)), d_(_mm_set1_epi8(d)) {}
    unsigned mask(__m128i x) const {
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a_), _mm_cmpeq_epi8(x, b_)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, c_), _mm_cmpeq_epi8(x, d_)));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    }
    static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

private:
    __m128i a_, b_, c_, d_;
};
#endif

// The first byte in [p, end) equal to a, b or c (and d), or end.
inline const char* find_any_of(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const ByteMatcher matcher(a, b, c, d);
    for (; end - p >= 16; p += 16) {
        const unsigned mask = matcher.mask(ByteMatcher::load(p));
        if (mask != 0) return p + __builtin_ctz(mask);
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
    const ByteMatcher matcher(a, b, c, d);
    for (; p < end; p += 16) {
        unsigned mask = matcher.mask(ByteMatcher::load(p));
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
