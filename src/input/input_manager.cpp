/*
 * Turns raw keyboard and joystick state into frame counters and analog values. An update reads the
 * device its map names: a held direction or button counts up, and when let go its count moves to
 * the release field for one frame. A cluster reads no device itself but merges what its members
 * hold, so in a frame the devices are polled first, then the members updated, then the cluster.
 * Watched keys are counted apart from this, in one static shared by the free functions at the end.
 */
#include "input/input_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/input_devices.h"

namespace {

// One frame of a direction axis: c counts frames held (negative direction below 0), r is the
// count reached when the axis was let go.
void StepAxis(bool negative, bool positive, int32_t& c, int32_t& r, float* analog) {
  // Negative wins when both directions are held. A direct flip restarts the count without
  // reporting a release: c = 3 with negative pressed goes to 0, then -1, and r is 0.
  if (negative) {
    if (c > 0) c = 0;
    --c;
    r = 0;
    if (analog) *analog = -1.0f;
  } else if (positive) {
    if (c < 0) c = 0;
    ++c;
    r = 0;
    if (analog) *analog = 1.0f;
  } else {
    // Runs on every idle frame, so a release shows for one frame only: after 5 held frames r is 5,
    // on the next idle frame 0. The sign tells which direction was let go.
    r = c;
    c = 0;
    if (analog) *analog = 0.0f;
  }
}

void StepButton(bool down, int32_t& hold, int32_t& release) {
  if (down) {
    ++hold;
    release = 0;
  } else {
    release = hold;
    hold = 0;
  }
}

bool KeyDown(const uint8_t* keys, int32_t code) { return (keys[code & 0xFF] & 0x80) != 0; }

// Codes 256 to 263 stand for axes 0 to 7; any other code, negative ones included, reads as a
// centred axis.
float AxisOf(const DIJOYSTATE& state, int32_t code) {
  if (code < 256 || code > 263) return 0.0f;
  return GetJoystickAxis(state, code - 256);
}

struct WatchedKeys {
  std::vector<int32_t> list;
  int32_t counters[256] = {};
};

WatchedKeys& Watched() {
  static WatchedKeys keys;
  return keys;
}

}  // namespace

void CInputManager::Clear() {
  holdX = holdY = releaseX = releaseY = 0;
  std::fill(std::begin(hold), std::end(hold), 0);
  std::fill(std::begin(release), std::end(release), 0);
  std::fill(std::begin(analog), std::end(analog), 0.0f);
  std::fill(std::begin(rotate), std::end(rotate), 0.0f);
}

void CInputManager::Update() {
  const DEVICEMAP& m = map;
  if (m.device == -1) {
    const uint8_t* keys = GetKeyboardState();
    // An axis is stepped only when both of its codes are mapped; otherwise its counters and analog
    // value stay as they are.
    if (m.left >= 0 && m.right >= 0) StepAxis(KeyDown(keys, m.left), KeyDown(keys, m.right), holdX, releaseX, &analog[0]);
    if (m.up >= 0 && m.down >= 0) StepAxis(KeyDown(keys, m.up), KeyDown(keys, m.down), holdY, releaseY, &analog[1]);
    for (int i = 0; i < kButtonCount; ++i)
      if (m.buttons[i] >= 0) StepButton(KeyDown(keys, m.buttons[i]), hold[i], release[i]);
    analog[2] = 0.0f;
    std::fill(std::begin(rotate), std::end(rotate), 0.0f);
    return;
  }
  if (m.device < -1) {
    Clear();
    return;
  }
  if (m.device >= GetJoystickCount()) return;
  const DIJOYSTATE& s = GetJoystickState(m.device);
  auto on = [&s](int32_t code) { return code >= 0 && GetJoystickButton(s, code); };
  // No analog output here: the joystick's analog values come from their own axis codes just below,
  // not from the direction codes.
  StepAxis(on(m.left), on(m.right), holdX, releaseX, nullptr);
  StepAxis(on(m.up), on(m.down), holdY, releaseY, nullptr);
  analog[0] = AxisOf(s, m.analog_x);
  analog[1] = AxisOf(s, m.analog_y);
  analog[2] = 0.0f;
  rotate[0] = AxisOf(s, m.rotate_x);
  rotate[1] = AxisOf(s, m.rotate_y);
  rotate[2] = 0.0f;
  for (int i = 0; i < kButtonCount; ++i)
    if (m.buttons[i] >= 0) StepButton(on(m.buttons[i]), hold[i], release[i]);
}

void CInputManagerCluster::Update() {
  Clear();
  // The comparison is strict, so on a tie the earlier member stays. With holdX 3 and then -5,
  // magnitude lets -5 win and lastDevice becomes the second member's device. A release is taken
  // over only while the merged count is 0, and a later member's hold wipes it again.
  auto mergeCounter = [this](int32_t& mine, int32_t& myRelease, const CInputManager& member, int32_t theirs,
                             int32_t theirRelease, bool byMagnitude) {
    bool wins = byMagnitude ? std::abs(mine) < std::abs(theirs) : mine < theirs;
    if (wins) {
      mine = theirs;
      myRelease = 0;
      lastDevice = static_cast<int8_t>(member.map.device);
    } else if (mine == 0 && theirRelease != 0) {
      myRelease = theirRelease;
    }
  };
  for (CInputManager* member : members_) {
    const CInputManager& m = *member;
    mergeCounter(holdX, releaseX, m, m.holdX, m.releaseX, true);
    mergeCounter(holdY, releaseY, m, m.holdY, m.releaseY, true);
    for (int i = 0; i < kButtonCount; ++i) mergeCounter(hold[i], release[i], m, m.hold[i], m.release[i], false);
    // Analog values are merged per component by magnitude and do not touch lastDevice, which also
    // survives Clear and so keeps its value through idle frames.
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(analog[i]) < std::fabs(m.analog[i])) analog[i] = m.analog[i];
      if (std::fabs(rotate[i]) < std::fabs(m.rotate[i])) rotate[i] = m.rotate[i];
    }
  }
}

void CInputManagerCluster::ClearMembers() {
  for (CInputManager* member : members_) member->Clear();
}

void AddWatchedKey(int32_t code) {
  auto& w = Watched();
  // A code listed twice would have its counter stepped twice a frame.
  if (std::find(w.list.begin(), w.list.end(), code) == w.list.end()) w.list.push_back(code);
}

void ClearWatchedKeys() {
  auto& w = Watched();
  w.list.clear();
  // The update walks only the list, so a count left here would stay frozen once its key is no
  // longer watched.
  std::fill(std::begin(w.counters), std::end(w.counters), 0);
}

void UpdateKeyStates() {
  auto& w = Watched();
  const uint8_t* keys = GetKeyboardState();
  for (int32_t code : w.list) {
    int32_t k = code & 0xFF;
    w.counters[k] = KeyDown(keys, k) ? w.counters[k] + 1 : 0;
  }
}

int32_t GetKeyFrameCount(int32_t code) {
  if (code < 0 || code > 255) return 0;
  return Watched().counters[code];
}
