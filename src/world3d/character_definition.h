#pragma once
// Character definition files: the cast of a World movie, each model with its take files, the
// camera take, the map point where the movie is placed and free named values.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CFileReader;

struct CharacterModelEntry {
  std::string name;  // the mesh is "data/character/model/" + name + ".msh"
  std::vector<std::string> takeFiles;
  std::vector<std::string> secondList;  // kept for the movie player
};

class CharacterDefinition {
 public:
  static constexpr int32_t kVersion = 1;

  // Opens the path (archives allowed), checks the version and reads the body. False, with the
  // reason in error, for a missing path or file, another version or a damaged body; what was
  // read before the damage stays in the record.
  bool Load(const char* path);
  // Reads the body after the version; false at the first item that cannot be read.
  bool Read(CFileReader& stream, int32_t version);

  std::vector<CharacterModelEntry> models;
  int32_t number = 0;          // kept for the movie player
  std::string cameraTake;      // camera take file
  std::string secondName;      // kept for the movie player
  std::map<std::string, std::string> properties;
  std::string mapPoint;        // World map point the movie is placed at
  std::string error;           // why the last Load or Read failed; empty after success
};
