#pragma once
// Take files (".tak"): several named clips for one node hierarchy, each node holding one
// translation, rotation and scale key block per clip.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/tree.h"
#include "property/curve_element.h"

class CTakeNode : public TTree<CTakeNode> {
 public:
  ~CTakeNode() override = default;
  // One node record and its children, with takeCount key blocks of each kind when the node
  // has keys; false when the file is cut short or a key block is broken.
  bool Read(NamespaceProperty::IByteReader* stream, uint32_t takeCount);
  // Same names and the same number of children, pairwise the same, in order (keys not compared).
  bool IsSameTree(const CTakeNode& other) const;

  std::string name;
  uint8_t hasKeys = 0;
  // One entry per take of the file; empty when the node has no keys.
  std::vector<NamespaceProperty::TCurveKey<D3DXVECTOR3>> translationKeys;
  std::vector<NamespaceProperty::TCurveKey<D3DXQUATERNION>> rotationKeys;
  std::vector<NamespaceProperty::TCurveKey<D3DXVECTOR3>> scaleKeys;
};

class CTake {
 public:
  CTake();
  // Reads the file (archives allowed) into take; false when it does not open or is broken.
  static bool LoadFile(const char* fileName, CTake* take);
  bool Read(NamespaceProperty::IByteReader& stream);

  CTakeNode root;
  uint32_t takeCount = 0;
  std::vector<int32_t> takeLengths;
  std::unordered_map<std::string, int32_t> takeIndexByName;
};
