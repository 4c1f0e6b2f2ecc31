#pragma once
// Camera take files ("CAMT"): the camera work of an in-engine movie. Named takes with their
// lengths, camera records with animated translation, rotation, scale and field of view and
// fixed lens properties, and switch curves naming the live camera at each frame.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "property/curve_element.h"

class CCameraTake {
 public:
  CCameraTake();
  // One camera record: name, properties and curves. False when the record is cut short or
  // a curve is of an unknown or wrong class; the curves read so far are kept.
  bool Read(NamespaceProperty::IByteReader* stream, int version);

  std::map<std::string, std::shared_ptr<NamespaceProperty::ICurveElement>> curves;
  std::string name = "Camera";
  std::map<std::string, std::string> properties;
  // First key blocks of the curves "Translate", "Rotate", "Scale" and "FV"; null when absent.
  NamespaceProperty::TCurveKey<D3DXVECTOR3>* translateKeys = nullptr;
  NamespaceProperty::TCurveKey<D3DXQUATERNION>* rotateKeys = nullptr;
  NamespaceProperty::TCurveKey<D3DXVECTOR3>* scaleKeys = nullptr;
  NamespaceProperty::TCurveKey<float>* fieldOfViewKeys = nullptr;
  float upVector[3] = {1.0f, 0.0f, 0.0f};
  float focalLength = 1.0f;
  float nearPlane = 0.0f;
  float farPlane = 65535.0f;

 private:
  // Points the key fields at the curves and reads the lens values from the properties.
  void ApplyMaps();
};

class CCameraTakeSet {
 public:
  // Opens the file (archives allowed), checks "CAMT" and version 1, skips the header's skip
  // length and reads the rest.
  bool LoadFile(const char* fileName);
  bool Read(NamespaceProperty::IByteReader* stream, int version);

  std::vector<CCameraTake> cameras;
  int32_t setValue = 0;
  // Key values are the 1-based number of the live camera, 0 for none.
  std::vector<NamespaceProperty::TCurveKey<int32_t>> switchCurves;
  int32_t takeCount = 0;
  std::vector<int32_t> takeLengths;
  std::map<std::string, int32_t> takeIndexByName;
};

// "CAMT" read as a little-endian u32.
constexpr uint32_t kCameraTakeMagic = 0x544D4143;
