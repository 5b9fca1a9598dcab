// SPDX-License-Identifier: MIT
#include "turtle_text.hpp"

#include "host/library/utf8_path.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool isControl(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f); }

} // namespace

std::string turtleString(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        uint32_t codePoint = 0;
        const size_t length = utf8SequenceLength(text, codePoint);
        if (length == 0) {
            quoted += "\xEF\xBF\xBD"; // U+FFFD
            text.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\b': quoted += "\\b"; break;
        case '\f': quoted += "\\f"; break;
        default:
            if (isControl(codePoint)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(codePoint));
                quoted += escape;
            } else {
                quoted.append(text.data(), length);
            }
        }
        text.remove_prefix(length);
    }
    return quoted + "\"";
}

bool isTurtleSafeIri(std::string_view iri) {
    while (!iri.empty()) {
        uint32_t codePoint = 0;
        const size_t length = utf8SequenceLength(iri, codePoint);
        if (length == 0 || isControl(codePoint) || codePoint == ' ' ||
            (codePoint < 0x80 && std::strchr("<>\"{}|^`\\", static_cast<char>(codePoint)) != nullptr)) {
            return false;
        }
        iri.remove_prefix(length);
    }
    return true;
}
