// A 64-bit digest of a content, so that the import can tell what it
// published from what a table row holds without keeping a copy of every
// content. It is SipHash-2-4 under a key drawn afresh by each process: a
// program that writes into fleet/ cannot make a content of its own pass for
// the mirror's.
#ifndef VANTRELD_MIRROR_CONTENTHASH_H
#define VANTRELD_MIRROR_CONTENTHASH_H

#include <cstdint>
#include <string>

namespace mirror {

uint64_t ContentHash(const std::string& content);

} // namespace mirror

#endif
