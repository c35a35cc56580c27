// Base64 (RFC 4648, with padding), the form in which etcd's HTTP gateway
// carries every key and value.
#ifndef VANTRELD_MIRROR_BASE64_H
#define VANTRELD_MIRROR_BASE64_H

#include <string>

namespace mirror {

std::string EncodeBase64(const std::string& bytes);

// Strict: false (and bytes left unchanged) for any character outside the
// alphabet, a length that is not a multiple of four, misplaced padding or
// non-zero padding bits. A reply from etcd is outside input.
bool DecodeBase64(const std::string& text, std::string& bytes);

} // namespace mirror

#endif
