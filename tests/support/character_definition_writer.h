#pragma once
// The bytes of a character definition file (the cast file of movies), for tests, fuzz seeds and
// the bundled game's generator.
#include <cstdint>
#include <vector>

#include "support/byte_writer.h"
#include "world3d/character_definition.h"

namespace testsupport {

inline std::vector<uint8_t> CharacterDefinitionFile(const CharacterDefinition& d,
                                                    int32_t version = CharacterDefinition::kVersion) {
  ByteWriter w;
  w.I32(version).PrefixedString(d.cameraTake).I32(d.number).PrefixedString(d.secondName).PrefixedString(d.mapPoint);
  auto list = [&w](const std::vector<std::string>& names) {
    w.U32(uint32_t(names.size()));
    for (const std::string& name : names) w.PrefixedString(name);
  };
  w.U32(uint32_t(d.models.size()));
  for (const CharacterModelEntry& model : d.models) {
    w.PrefixedString(model.name);
    list(model.takeFiles);
    list(model.secondList);
  }
  w.U32(uint32_t(d.properties.size()));
  for (const auto& [key, value] : d.properties) w.PrefixedString(key).PrefixedString(value);
  return w.bytes;
}

}  // namespace testsupport
