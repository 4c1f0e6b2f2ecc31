/*
 * Reads a little-endian record of strings, models and named values from a data file into a
 * CharacterDefinition. Load opens the file, checks the version and hands the same stream to Read,
 * which therefore starts right after the first four bytes. Both go through a DefinitionReader that
 * writes its failure text straight into the definition's error field, and reading stops at the
 * first item that fails.
 */
#include "world3d/character_definition.h"

#include "io/data_file.h"

namespace {

// Reads the file's fields in order and remembers the first one that fails.
class DefinitionReader {
 public:
  DefinitionReader(CFileReader& stream, std::string& error) : stream_(stream), error_(error) {}

  bool Int(int32_t& value, const char* what) {
    uint8_t b[4];
    if (!stream_.Read(b, 4) || stream_.GetTransferred() != 4) return Fail(std::string("the file ends in the ") + what);
    // Low byte first, so 01 00 00 00 gives 1. The top byte is widened to unsigned before its
    // shift, since it can reach the sign bit of an int.
    value = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
    return true;
  }
  bool String(std::string& value, const char* what) {
    if (ReadPrefixedString(value, stream_)) return true;
    return Fail(std::string("the ") + what + " is cut short");
  }
  // A count whose items (at least minItemBytes each) fit in the bytes left.
  bool Count(uint32_t& count, uint32_t minItemBytes, const char* what) {
    int32_t value = 0;
    if (!Int(value, what)) return false;
    // A negative number becomes a huge count here, -1 turning into 4294967295, and is refused by
    // the size test below.
    count = static_cast<uint32_t>(value);
    const int32_t position = stream_.Seek(0, 1);
    const uint32_t size = stream_.GetSize();
    // A failed Seek or a position past the end counts as no bytes left, so only a count of 0
    // passes.
    const uint64_t left = position >= 0 && static_cast<uint32_t>(position) <= size ? size - uint32_t(position) : 0;
    // The product is taken in 64 bits so it cannot wrap. With 100 bytes left, 10 items of 12 bytes
    // need 120 and are refused before a caller reserves memory for them.
    if (uint64_t(count) * minItemBytes > left)
      return Fail(std::string("the ") + what + " " + std::to_string(count) + " is more than the file holds");
    return true;
  }
  bool List(std::vector<std::string>& list, const char* what) {
    list.clear();
    uint32_t count = 0;
    if (!Count(count, 4, what)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (!String(name, what)) return false;
      list.push_back(std::move(name));
    }
    return true;
  }
  bool Fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

 private:
  CFileReader& stream_;
  std::string& error_;
};

}  // namespace

bool CharacterDefinition::Load(const char* path) {
  error.clear();
  if (!path) {
    error = "no definition file named";
    return false;
  }
  CFileReaderPtr holder;
  if (!OpenDataFile(path, holder, true) || !holder) {
    error = std::string("cannot open ") + path;
    return false;
  }
  int32_t version = 0;
  DefinitionReader reader(*holder, error);
  if (!reader.Int(version, "version")) return false;
  if (version != kVersion) {
    error = std::string(path) + ": version " + std::to_string(version) + " is not " + std::to_string(kVersion);
    return false;
  }
  if (Read(*holder, version)) return true;
  // Read gives only the reason, so the path is put in front of it here.
  error = std::string(path) + ": " + error;
  return false;
}

bool CharacterDefinition::Read(CFileReader& stream, int32_t) {
  error.clear();
  DefinitionReader reader(stream, error);
  if (!reader.String(cameraTake, "camera take name") || !reader.Int(number, "number") ||
      !reader.String(secondName, "second name") || !reader.String(mapPoint, "map point name"))
    return false;
  uint32_t count = 0;
  models.clear();
  // Each model needs at least its name's length and two list counts.
  if (!reader.Count(count, 12, "model count")) return false;
  // The entries are made before they are filled, so after a failure part way the models not yet
  // reached remain as empty entries.
  models.resize(count);
  for (CharacterModelEntry& model : models) {
    if (!reader.String(model.name, "model name") || !reader.List(model.takeFiles, "take file list") ||
        !reader.List(model.secondList, "second list"))
      return false;
  }
  // A property takes at least the two 4-byte lengths of its strings.
  if (!reader.Count(count, 8, "property count")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!reader.String(key, "property name") || !reader.String(value, "property value")) return false;
    // A name repeated in the file keeps its last value.
    properties[key] = std::move(value);
  }
  return true;
}
