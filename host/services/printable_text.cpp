// SPDX-License-Identifier: MIT
#include "printable_text.hpp"

#include <cstdint>

namespace {

void appendEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

// Length of the well-formed UTF-8 sequence at the start of `text` (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t sequenceLength(std::string_view text, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead < 0x80) return codePoint = lead, 1;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2, lowest = 0x80, codePoint = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, lowest = 0x800, codePoint = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, lowest = 0x10000, codePoint = lead & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        codePoint = codePoint << 6 | (next & 0x3f);
    }
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        uint32_t codePoint = 0;
        const size_t length = sequenceLength(text, codePoint);
        if (length == 0) {
            appendEscape(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        const bool control = codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
        for (size_t i = 0; i < length; ++i) {
            if (control) appendEscape(out, static_cast<unsigned char>(text[i]));
            else out += text[i];
        }
        text.remove_prefix(length);
    }
    return out;
}
