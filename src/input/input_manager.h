#pragma once
// Per-frame control state of one input device read through a device mapping, clusters that
// merge several devices, and the frame counters of the watched keyboard keys.
#include <cstdint>
#include <vector>

// Which device and which codes feed a manager (84 bytes, script class "DeviceMapping").
struct DEVICEMAP {
  int32_t device = 0;  // -1 keyboard, 0.. joystick index, below -1 no device
  int32_t up = 0, down = 0, left = 0, right = 0;
  int32_t analog_x = 0, analog_y = 0;
  int32_t rotate_x = 0, rotate_y = 0;
  int32_t buttons[12] = {};
};
static_assert(sizeof(DEVICEMAP) == 84, "DEVICEMAP is 21 words");

class CInputManager {
 public:
  static constexpr int kButtonCount = 12;

  CInputManager() = default;
  virtual ~CInputManager() = default;
  virtual void Update();

  // Sets the counters and values (everything but the map) to 0.
  void Clear();

  DEVICEMAP map{};
  int32_t holdX = 0;
  int32_t holdY = 0;
  int32_t hold[kButtonCount] = {};
  int32_t releaseX = 0;
  int32_t releaseY = 0;
  int32_t release[kButtonCount] = {};
  float analog[3] = {};
  float rotate[3] = {};
};

class CInputManagerCluster : public CInputManager {
 public:
  void Update() override;
  void ClearMembers();
  void AddMember(CInputManager* member) { members_.push_back(member); }
  const std::vector<CInputManager*>& Members() const { return members_; }

  int8_t lastDevice = 0;

 private:
  std::vector<CInputManager*> members_;
};

// Watched keys: keyboard keys whose held frames are counted for IsPushKey.
void AddWatchedKey(int32_t code);
void ClearWatchedKeys();
void UpdateKeyStates();
int32_t GetKeyFrameCount(int32_t code);
