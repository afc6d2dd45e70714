#include "core/address/ReplyScanner.h"

#include <QList>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64, GCC and Clang also build the scan for AVX2 (with BMI, which comes
// with it) and choose it at run time; other builds keep the SSE2 or the plain
// classification.
#if defined(__x86_64__) && defined(__GNUC__)
#define NETLARK_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr qsizetype TailLength = 24;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool containsAsciiNoCase(QStringView text, QStringView needle) {
    for (qsizetype i = 0; i + needle.size() <= text.size(); ++i) {
        qsizetype j = 0;
        while (j < needle.size() && asciiLower(text[i + j].unicode()) == needle[j].unicode())
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

// The number of one to three digits at pos, 0 to 255; pos moves past it.
// Nothing when there is none, it is longer, or it is too large.
std::optional<int> octetAt(QStringView text, qsizetype& pos) {
    int value = 0;
    qsizetype digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        if (++digits > 3)
            return std::nullopt;
        value = value * 10 + (text[pos].unicode() - u'0');
        ++pos;
    }
    if (digits == 0 || value > 255)
        return std::nullopt;
    return value;
}

// The address that starts at a digit, with its four numbers; nothing when the
// text there is no address.
std::optional<std::array<int, 4>> addressAt(QStringView text, qsizetype pos) {
    std::array<int, 4> octets{};
    for (int k = 0; k < 4; ++k) {
        const std::optional<int> octet = octetAt(text, pos);
        if (!octet)
            return std::nullopt;
        octets[k] = *octet;
        if (k < 3) {
            if (pos >= text.size() || text[pos] != u'.')
                return std::nullopt;
            ++pos;
        }
    }
    // Not followed by a dot and a digit: then it was part of something longer.
    if (pos + 1 < text.size() && text[pos] == u'.' && isDigit(text[pos + 1]))
        return std::nullopt;
    return octets;
}

// Where an address may begin: a digit after no digit, no sign and no digit
// followed by a dot.
bool mayBegin(QStringView text, qsizetype pos) {
    if (!isDigit(text[pos]))
        return false;
    if (pos == 0)
        return true;
    const QChar before = text[pos - 1];
    if (isDigit(before) || before == u'-' || before == u'+')
        return false;
    return !(before == u'.' && pos >= 2 && isDigit(text[pos - 2]));
}

// The scan classifies the text in blocks of 64 characters, a bit for each, and
// finds by bit arithmetic where an address's shape (a number, then three dots,
// each after a number) reaches the fourth number; only there does it read the
// characters again. Most dots of a page (version strings, prices, host names)
// never get that far.
constexpr qsizetype BlockLength = 64;

struct BlockMasks {
    std::uint64_t digits = 0;
    std::uint64_t dots = 0;
};

// Inlined and unrolled also at -O2: the loop of the scan is no faster than this.
#if defined(__SSE2__)
Q_ALWAYS_INLINE BlockMasks classify(const char16_t* block) {
    BlockMasks masks;
    // Saturating to bytes keeps every character above U+00FF away from digits and dots.
    const __m128i toSigned = _mm_set1_epi8(char(0x80 - '0'));
    const __m128i digitLimit = _mm_set1_epi8(char(0x80 + 10));
    const __m128i dot = _mm_set1_epi8('.');
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const char16_t* at = block + 16 * k;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
        const __m128i bytes = _mm_packus_epi16(low, high);
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, toSigned), digitLimit);
        const __m128i isDot = _mm_cmpeq_epi8(bytes, dot);
        masks.digits |= std::uint64_t(unsigned(_mm_movemask_epi8(digit))) << (16 * k);
        masks.dots |= std::uint64_t(unsigned(_mm_movemask_epi8(isDot))) << (16 * k);
    }
    return masks;
}
#else
BlockMasks classify(const char16_t* block) {
    BlockMasks masks;
    for (int i = 0; i < BlockLength; ++i) {
        masks.digits |= std::uint64_t(block[i] >= u'0' && block[i] <= u'9') << i;
        masks.dots |= std::uint64_t(block[i] == u'.') << i;
    }
    return masks;
}
#endif

#if defined(NETLARK_SCAN_AVX2)
// The same in two halves of 32 characters; the pack works within 128-bit
// lanes, so a permute puts the bytes back in order.
__attribute__((target("avx2,bmi"))) BlockMasks classifyAvx2(const char16_t* block) {
    BlockMasks masks;
    const __m256i toSigned = _mm256_set1_epi8(char(0x80 - '0'));
    const __m256i digitLimit = _mm256_set1_epi8(char(0x80 + 10));
    const __m256i dot = _mm256_set1_epi8('.');
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        const char16_t* at = block + 32 * k;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        const __m256i digit = _mm256_cmpgt_epi8(digitLimit, _mm256_add_epi8(bytes, toSigned));
        const __m256i isDot = _mm256_cmpeq_epi8(bytes, dot);
        masks.digits |= std::uint64_t(unsigned(_mm256_movemask_epi8(digit))) << (32 * k);
        masks.dots |= std::uint64_t(unsigned(_mm256_movemask_epi8(isDot))) << (32 * k);
    }
    return masks;
}
#endif

// Bit i of a mask stands for character i of the block: the mask of the
// characters before, with the previous block's last one in bit 0.
std::uint64_t before(std::uint64_t mask, std::uint64_t previous) {
    return mask << 1 | previous >> 63;
}

// The sum of a run mask and marks on it, with the carry from the previous
// block: each mark carries over the run above it and sets the bit after it.
// A carry comes in only where a run goes on from the previous block, so no
// mark stands in bit 0 then and the carry can take that bit (cheaper than an
// add with carry, whose flag would have to be saved for each of the three).
std::uint64_t carried(std::uint64_t run, std::uint64_t marks, std::uint64_t& carry) {
    const std::uint64_t total = run + (marks | carry);
    carry = total < run;
    return total;
}

// Block by block, where the first digit of an address's fourth number may
// stand. Looks back only, so a block is done once it is classified.
class ShapeScan {
public:
    std::uint64_t next(const BlockMasks& block) {
        const std::uint64_t digits = block.digits;
        const std::uint64_t dots = block.dots;
        const std::uint64_t afterDigit = before(digits, FDigits);
        // Dots after a digit: where a number of an address may end.
        const std::uint64_t ends = dots & afterDigit;
        // A digit after no digit and no such dot (a sign is checked on the characters).
        const std::uint64_t starts = digits & ~(afterDigit | before(ends, FEnds));
        // Each sum carries a mark over the number after it: from the first
        // digit onto the first dot, then from that dot (part of the run, so
        // that it carries too) onto the second, and from there to the third.
        const std::uint64_t first = carried(digits, starts, FCarries[0]) & ends;
        const std::uint64_t second = carried(digits | first, first, FCarries[1]) & ends;
        const std::uint64_t third = carried(digits | second, second, FCarries[2]) & ends;
        const std::uint64_t fourth = digits & before(third, FThird);
        FDigits = digits;
        FEnds = ends;
        FThird = third;
        return fourth;
    }

private:
    std::uint64_t FDigits = 0;
    std::uint64_t FEnds = 0;
    std::uint64_t FThird = 0;
    std::array<std::uint64_t, 3> FCarries{};
};

// Where the address whose fourth number begins at pos begins: back over three
// dots and the numbers before them.
qsizetype addressStart(QStringView text, qsizetype pos) {
    qsizetype start = pos - 1;
    for (int k = 0; k < 3; ++k) {
        --start;
        while (start > 0 && isDigit(text[start - 1]))
            --start;
        if (k < 2)
            --start;
    }
    return start;
}

ReplyState replyState(ReplyState::Kind kind, int status = 0, qsizetype length = 0,
                      const QString& location = {}) {
    ReplyState state;
    state.kind = kind;
    state.status = status;
    state.length = length;
    state.location = location;
    return state;
}

// The value of a header field, null when the header does not have it.
QString headerField(QStringView header, QStringView name) {
    for (QStringView line : header.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toString();
    }
    return {};
}

// The first address among the hits of a block that begins at base; rarely
// called, so kept out of the loop.
Q_NEVER_INLINE std::optional<QString> addressAmong(QStringView text, qsizetype base,
                                                   std::uint64_t hits) {
    for (; hits != 0; hits &= hits - 1) {
        const qsizetype start = addressStart(text, base + std::countr_zero(hits));
        if (!mayBegin(text, start))
            continue;
        const auto octets = addressAt(text, start);
        if (octets && *octets != std::array<int, 4>{})
            return QStringLiteral("%1.%2.%3.%4")
                .arg((*octets)[0])
                .arg((*octets)[1])
                .arg((*octets)[2])
                .arg((*octets)[3]);
    }
    return std::nullopt;
}

template <BlockMasks (*Classify)(const char16_t*)>
std::optional<QString> scanBlocks(QStringView text) {
    const char16_t* data = text.utf16();
    const qsizetype whole = text.size() - text.size() % BlockLength;
    ShapeScan shape;
    for (qsizetype base = 0; base < whole; base += BlockLength) {
        if (const std::uint64_t hits = shape.next(Classify(data + base))) {
            if (auto address = addressAmong(text, base, hits))
                return address;
        }
    }
    if (whole == text.size())
        return std::nullopt;
    // The last block, padded with characters that are neither digit nor dot.
    std::array<char16_t, BlockLength> tail{};
    std::copy(data + whole, data + text.size(), tail.begin());
    return addressAmong(text, whole, shape.next(Classify(tail.data())));
}

#if defined(NETLARK_SCAN_AVX2)
// Flattened, so that the classification is inlined into the loop compiled for AVX2.
__attribute__((target("avx2,bmi"), flatten)) std::optional<QString>
scanBlocksAvx2(QStringView text) {
    return scanBlocks<classifyAvx2>(text);
}
#endif

} // namespace

bool replyComplete(QStringView reply) {
    const QStringView tail = reply.size() > TailLength ? reply.last(TailLength) : reply;
    return containsAsciiNoCase(tail, u"/html>") || containsAsciiNoCase(tail, u"/body>");
}

QStringView replyBody(QStringView reply) {
    const qsizetype end = reply.indexOf(u"\n\r\n");
    return end < 0 ? reply : reply.sliced(end + 1);
}

std::optional<QString> scanReplyAddress(QStringView reply) {
    const QStringView text = replyBody(reply).left(ReplyScanLimit);
#if defined(NETLARK_SCAN_AVX2)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    }();
    if (avx2)
        return scanBlocksAvx2(text);
#endif
    return scanBlocks<classify>(text);
}

ReplyState examineReply(QStringView reply, bool closed) {
    const QStringView prefix = u"HTTP/";
    if (!reply.startsWith(prefix)) {
        if (reply.size() < prefix.size() && prefix.startsWith(reply) && !closed)
            return {};
        // Not an HTTP reply: the page as it stands, as far as the end test goes.
        if (replyComplete(reply) || (closed && !reply.isEmpty()))
            return replyState(ReplyState::Page, 0, reply.size());
        return replyState(closed ? ReplyState::Truncated : ReplyState::Partial);
    }

    qsizetype headerEnd = reply.indexOf(u"\r\n\r\n");
    qsizetype bodyStart = headerEnd + 4;
    const qsizetype bareEnd = reply.indexOf(u"\n\n");
    if (bareEnd >= 0 && (headerEnd < 0 || bareEnd < headerEnd)) {
        headerEnd = bareEnd;
        bodyStart = bareEnd + 2;
    }
    if (headerEnd < 0)
        return replyState(closed ? ReplyState::Truncated : ReplyState::Partial);

    const QStringView header = reply.left(headerEnd);
    const QStringView statusLine = header.left(header.indexOf(u'\n')).trimmed();
    const QList<QStringView> parts = statusLine.split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
    if (!ok || status < 100)
        return replyState(ReplyState::Malformed);

    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) {
        const QString location = headerField(header, u"Location");
        if (!location.isEmpty())
            return replyState(ReplyState::Redirect, status, 0, location);
    }
    if (status < 200 || status >= 300)
        return replyState(ReplyState::Status, status);

    const QString lengthText = headerField(header, u"Content-Length");
    const qlonglong length = lengthText.toLongLong(&ok);
    const bool known = ok && length >= 0;
    const qsizetype body = reply.size() - bodyStart;
    if (known && body >= length)
        return replyState(ReplyState::Page, status, bodyStart + qsizetype(length));
    if (replyComplete(reply))
        return replyState(ReplyState::Page, status, reply.size());
    if (!closed)
        return {};
    if (known)
        return replyState(ReplyState::Truncated, status);
    return replyState(ReplyState::Page, status, reply.size());
}
