#include "squirrel/proto/sqproto.h"

#include <cstring>

namespace sqproto {

bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Integer: return i == o.i;
    case Kind::Float: return std::memcmp(&f, &o.f, sizeof f) == 0;  // bit patterns, as literals are kept
    case Kind::String: return s == o.s;
  }
  return false;
}

}  // namespace sqproto
