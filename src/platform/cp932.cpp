/*
 * Walks double-byte strings one character at a time and converts text between CP932, UTF-8 and
 * UTF-32 through iconv. The conversions share one loop and differ only in the encodings and the
 * replacement they pass; each call opens and closes its own descriptor, so no state carries over
 * between calls.
 */
#include "platform/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace platform {

const char* CharNext(const char* p) {
  if (*p == '\0') return p;
  if (IsLeadByte(*p) && p[1] != '\0') return p + 2;
  return p + 1;
}

// A trail byte can have the value of a lead byte or of an ASCII letter, so p[-1] alone does not
// tell where the character began. Walking from start keeps the last boundary before p.
const char* CharPrev(const char* start, const char* p) {
  if (p <= start) return start;
  const char* q = start;
  const char* prev = start;
  while (q < p) {
    prev = q;
    const char* next = CharNext(q);
    if (next == q) break;
    q = next;
  }
  return prev;
}

namespace {
std::string Convert(const char* to, const char* from, const std::string& text, const std::string& replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (rc == static_cast<size_t>(-1)) {
      // A full output buffer is no error: in and inLeft have already advanced, so the loop resumes
      // with the rest.
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: skip one byte and mark it.
      out += replacement;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}
}  // namespace

std::string Cp932ToUtf8(const std::string& text) { return Convert("UTF-8", "CP932", text, "?"); }
std::string Utf8ToCp932(const std::string& text) { return Convert("CP932", "UTF-8", text, "?"); }

std::u32string Cp932ToCodePoints(const std::string& text) {
  // The replacement is '?' as one whole UTF-32LE unit; its length is given because the literal
  // contains zero bytes.
  std::string utf32 = Convert("UTF-32LE", "CP932", text, std::string("?\0\0\0", 4));
  std::u32string out;
  for (size_t i = 0; i + 4 <= utf32.size(); i += 4) {
    const auto* b = reinterpret_cast<const uint8_t*>(utf32.data() + i);
    out.push_back(static_cast<char32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24)));
  }
  return out;
}

}  // namespace platform
