// The output of "vantreldctl dump": one line per mapping, key, a tab and
// content, with backslash, tab, CR and LF written as \\, \t, \r and \n so
// that every mapping stays on one line and the line splits at its one tab.
#ifndef VANTRELD_CTL_DUMPLINES_H
#define VANTRELD_CTL_DUMPLINES_H

#include <string>

namespace vantreldctl {

std::string EscapeForLine(const std::string& text);
std::string DumpLine(const std::string& key, const std::string& content);

} // namespace vantreldctl

#endif
