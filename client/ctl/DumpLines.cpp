/*
 * Joins the escaped key and content with a raw tab, so the only raw tab and LF in a line are its
 * separator and its end.
 */
#include "DumpLines.h"

namespace vantreldctl {

std::string EscapeForLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Doubled so that a backslash followed by "n" in the text stays distinct from an escaped
        // LF.
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string DumpLine(const std::string& key, const std::string& content) {
    return EscapeForLine(key) + '\t' + EscapeForLine(content) + '\n';
}

} // namespace vantreldctl
