// The template filler: a template's bytes as the page step reads them, filled
// with the main page's values.
#include "core/pages/PageGen.h"
#include "core/platform/TextLines.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = splitLines(bytes);
    const QList<QByteArray> filled = fillLines(
        lines, mainPageValues(QStringLiteral("192.0.2.7"), QStringLiteral("Montag, 1. Juli 2024"),
                              QStringLiteral("12:34"), QStringLiteral("2001:db8::7")));
    // A line keeps its place and, without a placeholder, every byte.
    check(filled.size() == lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains('%'))
            check(filled[i] == lines[i]);
        // The values hold no "%" and none is empty (an empty one would join
        // its neighbours), so none of the placeholders is left over.
        check(!filled[i].contains("%IP%") && !filled[i].contains("%Date%") &&
              !filled[i].contains("%Time%") && !filled[i].contains("%IP6%"));
    }

    // Any placeholder: put back in place of its value, the line is again what it was.
    if (size >= 2) {
        const qsizetype cut = qsizetype(data[0] % 8) + 1;
        const QByteArray placeholder = bytes.mid(1, cut);
        const QByteArray rest = bytes.mid(1 + cut);
        const QByteArray value = "<>";
        const QByteArray result = ReplacePlaceholder(rest, placeholder, value);
        const auto marked = [](const QByteArray& b) {
            return b.contains('<') || b.contains('>');
        };
        if (!placeholder.isEmpty() && !marked(placeholder) && !marked(rest))
            check(QByteArray(result).replace(value, placeholder) == rest);
    }
    return 0;
}
