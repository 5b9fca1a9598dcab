// SPDX-License-Identifier: MIT
#include "printable_text.hpp"

#include "host/library/utf8_path.hpp"

#include <cstdint>

namespace {

void appendEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        uint32_t codePoint = 0;
        const size_t length = utf8SequenceLength(text, codePoint);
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
