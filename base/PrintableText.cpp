/*
 * Escapes one string as a single tab-separated field. The text is first passed through QString, so
 * invalid UTF-8 becomes U+FFFD; each resulting byte is then copied as is or rewritten as a
 * backslash escape.
 */
#include "base/PrintableText.h"

#include <QString>

#include <cstdio>

std::string TsvField(const std::string& text) {
    const QByteArray utf8 =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string out;
    out.reserve(static_cast<std::size_t>(utf8.size()));
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char hex[8];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            // U+0080..U+009F: C1 controls, which terminals obey as escapes too.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            // The continuation byte is consumed here too, so 0xC2 0x85 (U+0085) becomes \xC2\x85
            // and the loop resumes after it.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(utf8[++i]));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
