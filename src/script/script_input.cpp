/*
 * Turns keyboard, joystick and mouse state into the counters and axes that scripts read. Each
 * device has a manager with a DEVICEMAP of codes; Update refreshes the managers, lets a cluster
 * combine them, and copies the result into plain fields bound to the script classes. The global
 * Input covers all devices plus the mouse and rotation, while InputSingle wraps one device and
 * InputMulti combines other inputs. Two static lists tie lifetimes together: one holds the inputs
 * the engine owns for scripts, the other the live InputMulti objects that must forget a deleted
 * input. The 3D camera takes its input from here too.
 */
#include "script/script_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/config_data.h"
#include "input/input_devices.h"
#include "io/data_file.h"
#include "platform/window/window.h"
#include "binding/sqrat_class.h"
#include "binding/cloned.h"
#include "script/script_globals.h"
#include "script/script_vm.h"
#include "world3d/camera.h"

namespace {

// The game's picture: the client area of its window, and what full screen scales to fit.
constexpr int32_t kPictureWidth = 800, kPictureHeight = 600;

// Owned here: CreateInput allocates it and ReleaseInput deletes it. It is null outside that span,
// so users of GetGlobalInput have to check.
Input* g_input = nullptr;

// An input made by CreateSingleInput. The engine deletes it, not the script instance, so the
// instance's native pointer is cleared before each deletion.
struct OwnedInput {
  InputSingle* input;
  Sqrat::Object instance;  // the script's view, emptied when the object is deleted
};
std::vector<OwnedInput>& OwnedInputs() {
  static std::vector<OwnedInput> list;
  return list;
}

// Both InputMulti constructors add to this list and the destructor removes from it. ~InputBase
// walks it to find the entries that refer to the dying input.
std::vector<InputMulti*>& LiveMultis() {
  static std::vector<InputMulti*> list;
  return list;
}

// A pointer to an int32_t member, which lets the twelve separately named button fields be reached
// by index.
template <typename T>
using Counter = int32_t T::*;

// Entry i is the hold counter b<i>, so self.*Holds<T>()[3] is self.b3. The order must match the
// manager's hold array, since TakeCounters pairs them by index.
template <typename T>
const Counter<T>* Holds() {
  static const Counter<T> list[12] = {&T::b0, &T::b1, &T::b2, &T::b3, &T::b4,  &T::b5,
                                      &T::b6, &T::b7, &T::b8, &T::b9, &T::b10, &T::b11};
  return list;
}
// The same table for the release counters: entry 3 is b3r.
template <typename T>
const Counter<T>* Releases() {
  static const Counter<T> list[12] = {&T::b0r, &T::b1r, &T::b2r, &T::b3r, &T::b4r,  &T::b5r,
                                      &T::b6r, &T::b7r, &T::b8r, &T::b9r, &T::b10r, &T::b11r};
  return list;
}

// Copies the manager's counters into the object's script values.
template <typename T>
void TakeCounters(T& self, const CInputManager& m) {
  self.x = m.holdX;
  self.y = m.holdY;
  self.xr = m.releaseX;
  self.yr = m.releaseY;
  for (int i = 0; i < 12; ++i) {
    self.*Holds<T>()[i] = m.hold[i];
    self.*Releases<T>()[i] = m.release[i];
  }
}

template <typename T>
void ClearCounters(T& self) {
  self.x = self.y = self.xr = self.yr = 0;
  for (int i = 0; i < 12; ++i) self.*Holds<T>()[i] = self.*Releases<T>()[i] = 0;
}

platform::HWND MainWindow() { return static_cast<platform::HWND>(GetMainWindowHandle()); }

// 180 divided by pi, about 57.2958: atan2(1, 1) = 0.7854 becomes 45 degrees.
constexpr float kRadToDeg = 180.0f * 0.31830987f;

}  // namespace

// Device -1 selects the keyboard. Buttons 0 to 5 get key codes and 6 to 11 a filler: 255 for the
// global Input, 0 for InputSingle.
DEVICEMAP KeyboardDeviceMap(bool unusedButtonsAre255) {
  DEVICEMAP m;
  m.device = -1;
  m.up = 200;
  m.down = 208;
  m.left = 203;
  m.right = 205;
  const int32_t keys[6] = {44, 45, 46, 30, 31, 32};
  for (int i = 0; i < 12; ++i) m.buttons[i] = i < 6 ? keys[i] : (unusedButtonsAre255 ? 255 : 0);
  return m;
}

// The codes follow the numbering that GetJoyAxisState and GetJoyButtonState report: 256 to 263 are
// axes 0 to 7, while 0 to 31 and 512 to 528 are read as buttons. So 256 and 257 steer with axes 0
// and 1, and 259 and 260 rotate with axes 3 and 4.
DEVICEMAP JoystickDeviceMap(int32_t index) {
  DEVICEMAP m;
  m.device = index;
  m.up = 516;
  m.down = 513;
  m.left = 515;
  m.right = 512;
  m.analog_x = 256;
  m.analog_y = 257;
  m.rotate_x = 259;
  m.rotate_y = 260;
  for (int i = 0; i < 12; ++i) m.buttons[i] = i;
  return m;
}

// Replaces a map for a joystick that is not connected by an empty one with device -2, meaning no
// device. With two joysticks, devices 0, 1 and the keyboard's -1 pass unchanged, while 2 becomes
// -2.
DEVICEMAP CheckedDeviceMap(const DEVICEMAP& map) {
  if (map.device < GetJoystickCount()) return map;
  DEVICEMAP none;
  none.device = -2;
  return none;
}

// ---- Input ----

void Input::AssignDefaultDevices() {
  // A negative count would turn into a huge size in the cast below.
  int32_t count = std::max(0, GetJoystickCount());
  // The vector gets its full size before any address is taken: the cluster keeps pointers to the
  // elements, and a later reallocation would leave them dangling.
  joysticks.assign(static_cast<size_t>(count), CInputManager());
  // Starting from an empty cluster drops the pointers to the previous managers when this is called
  // again.
  cluster = CInputManagerCluster();
  for (int32_t i = 0; i < count; ++i) {
    joysticks[i].map = JoystickDeviceMap(i);
    cluster.AddMember(&joysticks[i]);
  }
  keyboard.map = KeyboardDeviceMap(true);
  cluster.AddMember(&keyboard);
  rotateRatioMouse = 0.1f;
  rotateRatio = 1.0f;
  rotatePowerMax = 5.0f;
  mouse = false;
  // Both copies start at no device, because Update overwrites this one with the cluster's.
  lastDevice = -2;
  cluster.lastDevice = -2;
  Clear();
}

// Resets the values but keeps the device maps, the mouse switch, the ratios, lastDevice and the
// cursor position. Update relies on this when the cursor leaves the picture: scripts read no
// input, yet cursorX and cursorY still say where it is.
void Input::Clear() {
  x = y = z = xr = yr = dx = dy = 0;
  ax = ay = direction = power = 0.0f;
  rotatePair[0] = rotatePair[1] = 0.0f;
  ClearCounters(*this);
  s0 = s1 = s2 = s3 = s4 = s5 = s6 = s7 = s8 = s9 = 0;
  cluster.ClearMembers();
}

void Input::Update() {
  // Read before this frame's cluster.Update, so it shows what the cluster held after the previous
  // one.
  lastDevice = cluster.lastDevice;
  const DIMOUSESTATE2* mouseState = nullptr;
  if (mouse) {
    platform::HWND window = MainWindow();
    platform::POINT cursor{0, 0};
    platform::GetCursorPos(&cursor);
    platform::ScreenToClient(window, &cursor);
    // In full screen the picture is scaled to fit and centred: the cursor is read on the
    // picture, and the clip below is the picture's, put back into the window.
    platform::RECT client{0, 0, kPictureWidth, kPictureHeight};
    // client already holds the picture's own size, which stays in use if the call fails.
    platform::GetClientRect(window, &client);
    const int32_t clientW = client.right - client.left, clientH = client.bottom - client.top;
    const PictureCursor onPicture = ClientToPicture(cursor.x, cursor.y, clientW, clientH);
    cursorX = onPicture.x;
    cursorY = onPicture.y;
    // Over another window or outside the picture the input reads as nothing this frame.
    if (platform::GetForegroundWindow() != window || cursorX < 0 || cursorX > 799 || cursorY < 0 || cursorY > 599) {
      // The clip is lifted so the user can work elsewhere. The return also skips the keyboard and
      // joysticks, so with the mouse enabled they read as nothing too.
      platform::ClipCursor(nullptr);
      Clear();
      return;
    }
    // The cursor stays inside the picture, 16 of its pixels in from each side.
    const platform::RECT fit = platform::FitPictureRect(clientW, clientH, kPictureWidth, kPictureHeight);
    const int64_t fitW = fit.right - fit.left, fitH = fit.bottom - fit.top;
    // The inverse of ClientToPicture. If the fitted picture is 1440 wide and starts at 240,
    // picture x = 16 gives 240 + 16 * 1440 / 800 = 268, and 784 gives 1651. With an empty fit the
    // coordinate passes through unscaled, as scaling would collapse every point into one.
    const auto toClientX = [&](int64_t px) {
      return fitW > 0 ? int32_t(fit.left + px * fitW / kPictureWidth) : int32_t(px);
    };
    const auto toClientY = [&](int64_t py) {
      return fitH > 0 ? int32_t(fit.top + py * fitH / kPictureHeight) : int32_t(py);
    };
    platform::POINT topLeft{toClientX(16), toClientY(16)}, bottomRight{toClientX(784), toClientY(584)};
    // ClipCursor takes screen coordinates, so both corners are converted first.
    platform::ClientToScreen(window, &topLeft);
    platform::ClientToScreen(window, &bottomRight);
    platform::RECT clip{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    platform::ClipCursor(&clip);
    // Stays null while the mouse is disabled, which the code below uses to choose the source of
    // movement and rotation.
    mouseState = &GetMouseState();
  } else {
    cursorX = cursorY = 0;
  }
  // The devices are updated before the cluster, because the cluster combines their fresh state.
  for (auto& j : joysticks) j.Update();
  keyboard.Update();
  cluster.Update();

  // The stick's length, capped at 1, becomes power: a diagonal (1, 1) has length 1.414 and gives
  // power 1. Up to 0.3 the stick counts as centred and ax and ay are zero, but direction keeps its
  // last value.
  float px = cluster.analog[0], py = cluster.analog[1];
  float length = std::sqrt(px * px + py * py);
  power = length > 1.0f ? 1.0f : length;
  if (power > 0.3f) {
    ax = px;
    ay = py;
    // Taken from the raw axes before the small ones are dropped. For (0.9, 0.1) direction is about
    // 6.3 degrees, although ay then becomes 0 because it is under 0.2.
    direction = std::atan2(py, px) * kRadToDeg;
    if (std::fabs(px) < 0.2f) ax = 0.0f;
    if (std::fabs(py) < 0.2f) ay = 0.0f;
  } else {
    ax = ay = 0.0f;
  }
  TakeCounters(*this, cluster);

  bool moved = false;
  if (mouseState) {
    z = mouseState->lZ;
    dx = mouseState->lX;
    dy = mouseState->lY;
    // Mouse movement takes precedence over the stick for this frame. A movement of 30 with the
    // default ratio 0.1 gives a rotation of 3.
    if (mouseState->lX != 0 || mouseState->lY != 0) {
      rotatePair[0] = static_cast<float>(mouseState->lX) * rotateRatioMouse;
      rotatePair[1] = static_cast<float>(mouseState->lY) * rotateRatioMouse;
      moved = true;
    }
  } else {
    z = dx = dy = 0;
  }
  // With the mouse still or disabled the stick rotates instead, and each axis below 0.2 counts as
  // centred, which keeps a slightly off-centre stick from turning the view.
  if (!moved) {
    for (int i = 0; i < 2; ++i) rotatePair[i] = std::fabs(cluster.rotate[i]) < 0.2f ? 0.0f : cluster.rotate[i];
  }
  // rotateRatio scales both sources, whereas rotateRatioMouse has been applied to the mouse alone.
  rotatePair[0] *= rotateRatio;
  rotatePair[1] *= rotateRatio;
  s0 = s1 = s2 = s3 = s4 = s5 = s6 = s7 = s8 = s9 = 0;
}

// A negative device changes the keyboard's map. Any other number applies the codes to all
// joysticks, each keeping its own index, so passing device 0 or 1 has the same effect.
void Input::SetDeviceAssign(const DeviceMapping& map) {
  if (map.device < 0) {
    keyboard.map = CheckedDeviceMap(map);
    return;
  }
  for (size_t i = 0; i < joysticks.size(); ++i) {
    DEVICEMAP m = map;
    m.device = static_cast<int32_t>(i);
    joysticks[i].map = CheckedDeviceMap(m);
  }
}

void Input::EnableMouse(bool on) {
  mouse = on;
  // The last argument is 1 to show the system cursor and 0 to hide it, the reverse of the mouse
  // switch.
  platform::SendMessage(MainWindow(), kWmShowCursor, 0, on ? 0 : 1);
  // Update touches the clip only while the mouse is on, so the last one has to be lifted here or
  // the cursor would stay confined.
  if (!on) platform::ClipCursor(nullptr);
}

// ---- InputBase, InputSingle, InputMulti ----

InputBase::~InputBase() {
  // Without this an InputMulti would keep calling a deleted input. The derived part is already
  // destroyed at this point, so Forget may only compare the object's address and its manager
  // pointer.
  for (InputMulti* multi : LiveMultis())
    if (multi != this) multi->Forget(this);
}

void InputBase::ClearValues() {
  ClearCounters(*this);
  ax = ay = direction = power = 0.0f;
}

// Works for both derived classes, since manager points at their own device manager or cluster.
// Unlike Input::Update, direction is in radians here and the axes have no dead zone; with both
// axes at 0, direction and power are 0.
void InputBase::Update() {
  manager->Update();
  TakeCounters(*this, *manager);
  ax = manager->analog[0];
  ay = manager->analog[1];
  direction = std::atan2(ay, ax);
  float length = std::sqrt(ax * ax + ay * ay);
  power = length > 1.0f ? 1.0f : length;
}

void InputBase::Clear() {
  ClearValues();
  manager->Clear();
}

// The base class works through manager, so it must point at own before any Update or Clear. A new
// object listens to the keyboard.
InputSingle::InputSingle() {
  manager = &own;
  SetDeviceAssignDefault(-1);
}

// The base copy brings along a pointer to the other object's manager. It is redirected to the
// copy's own, or updating the copy would drive the original.
InputSingle::InputSingle(const InputSingle& other) : InputBase(other), own(other.own) { manager = &own; }

void InputSingle::Clear() { InputBase::Clear(); }

void InputSingle::SetDeviceAssign(const DeviceMapping& map) { own.map = CheckedDeviceMap(map); }

// Below -1 means no device, -1 the keyboard, and 0 or more a joystick index. Joysticks get only
// six mapped buttons here, the rest being set to 0, and an index that is not connected ends as no
// device.
void InputSingle::SetDeviceAssignDefault(int32_t device) {
  if (device < -1) {
    DEVICEMAP none;
    none.device = -2;
    own.map = none;
  } else if (device == -1) {
    own.map = KeyboardDeviceMap(false);
  } else {
    DEVICEMAP m = JoystickDeviceMap(device);
    for (int i = 6; i < 12; ++i) m.buttons[i] = 0;
    own.map = CheckedDeviceMap(m);
  }
}

InputMulti::InputMulti() {
  manager = &own;
  LiveMultis().push_back(this);
}

// The copy shares the appended inputs with the original. Each entry takes one more script
// reference, which the destructor gives back, and manager is redirected to the copy's cluster.
InputMulti::InputMulti(const InputMulti& other) : InputBase(other), own(other.own), entries(other.entries) {
  manager = &own;
  HSQUIRRELVM vm = GetScriptVM();
  for (auto& e : entries)
    if (vm) sq_addref(vm, &e.instance);
  LiveMultis().push_back(this);
}

InputMulti::~InputMulti() {
  auto& live = LiveMultis();
  // Has to come before the releases below: dropping the last reference can delete an input, whose
  // destructor calls Forget on each listed InputMulti and would alter entries during the loop.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // While the VM closes it frees every instance itself.
  HSQUIRRELVM vm = GetScriptVM();
  if (vm && !IsScriptVMClosing())
    for (auto& e : entries) sq_release(vm, &e.instance);
}

// The appended inputs go first, because the cluster reads their managers in InputBase::Update.
// Nested InputMulti objects update their own entries the same way.
void InputMulti::Update() {
  for (auto& e : entries) e.input->Update();
  InputBase::Update();
}

void InputMulti::Clear() {
  for (auto& e : entries) e.input->Clear();
  InputBase::Clear();
}

// Searches this object and everything appended below it, depth first. It ends because Append
// refuses any input that would close a loop.
bool InputMulti::Reaches(const InputBase* target) const {
  if (target == this) return true;
  for (const auto& e : entries) {
    if (e.input == target) return true;
    if (auto* multi = dynamic_cast<const InputMulti*>(e.input); multi && multi->Reaches(target)) return true;
  }
  return false;
}

void InputMulti::Forget(const InputBase* gone) {
  // An input appended more than once has several entries; all of them go, each giving back the
  // reference that Append took.
  auto it = std::remove_if(entries.begin(), entries.end(), [&](Entry& e) {
    if (e.input != gone) return false;
    HSQUIRRELVM vm = GetScriptVM();
    if (vm && !IsScriptVMClosing()) sq_release(vm, &e.instance);
    return true;
  });
  if (it == entries.end()) return;
  entries.erase(it, entries.end());
  // The cluster keeps its counters; its member list is rebuilt without the deleted manager.
  CInputManagerCluster rebuilt;
  // Only the base part is assigned, since copying the whole cluster would bring the old member
  // list along.
  static_cast<CInputManager&>(rebuilt) = static_cast<const CInputManager&>(own);
  rebuilt.lastDevice = own.lastDevice;
  for (CInputManager* member : own.Members())
    if (member != gone->manager) rebuilt.AddMember(member);
  own = rebuilt;
}

// Accepts InputSingle and InputMulti instances and ignores others. The native pointer is untyped,
// so it is cast to its exact class before it converts to InputBase.
void InputMulti::Append(Sqrat::Object object) {
  InputBase* input = nullptr;
  if (Sqrat::IsInstanceOf<InputSingle>(object)) input = static_cast<InputSingle*>(object.GetInstance());
  else if (Sqrat::IsInstanceOf<InputMulti>(object)) input = static_cast<InputMulti*>(object.GetInstance());
  if (!input) return;
  // An input that already contains this one would make Update recurse without end.
  if (auto* multi = dynamic_cast<InputMulti*>(input); multi && multi->Reaches(this)) return;
  Entry e{object.GetObject(), input};
  // The reference keeps the script object alive while it is listed, even if the script drops its
  // own variable.
  sq_addref(object.GetVM(), &e.instance);
  entries.push_back(e);
  own.AddMember(input->manager);
}

// ---- Binding and lifetime ----

namespace {

// DeviceMapping's script constructor sets every code to -1 and names no device.
struct DeviceMapAllocator : Sqrat::DefaultAllocator<DeviceMapping> {
  static SQInteger New(HSQUIRRELVM vm) {
    auto* m = new DeviceMapping();
    m->device = -2;
    m->up = m->down = m->left = m->right = -1;
    m->analog_x = m->analog_y = m->rotate_x = m->rotate_y = -1;
    for (auto& b : m->buttons) b = -1;
    // Index 1 is the instance under construction. The release hook ties the new object to it, so
    // it is deleted when Squirrel frees the instance.
    sq_setinstanceup(vm, 1, m);
    sq_setreleasehook(vm, 1, &Delete);
    return 0;
  }
};

// The counters every input class shows.
template <typename C, typename T>
void BindCounters(Sqrat::Class<C, T>& cls) {
  static const char* const holds[12] = {"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11"};
  static const char* const releases[12] = {"b0r", "b1r", "b2r", "b3r", "b4r",  "b5r",
                                           "b6r", "b7r", "b8r", "b9r", "b10r", "b11r"};
  cls.Var("x", &C::x).Var("y", &C::y).Var("xr", &C::xr).Var("yr", &C::yr);
  cls.Var("ax", &C::ax).Var("ay", &C::ay).Var("direction", &C::direction).Var("power", &C::power);
  using Owner = std::conditional_t<std::is_base_of_v<InputBase, C>, InputBase, Input>;
  // InputSingle and InputMulti both use the member tables of InputBase, where their counters live;
  // Input uses its own.
  for (int i = 0; i < 12; ++i) {
    cls.Var(holds[i], Holds<Owner>()[i]);
    cls.Var(releases[i], Releases<Owner>()[i]);
  }
}

}  // namespace

void BindInput() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::RootTable root(vm);

  // Scripts cannot construct an Input, and the class gets no root name; they only meet instances
  // that the engine hands out.
  Sqrat::Class<Input, Sqrat::NoConstructor<Input>> input(vm);
  BindCounters(input);
  // The names kw, shift, ctrl and space all read the counter b11. The fields s0 to s9 are set to
  // zero by each full Update and by Clear.
  input.Var("lastDevice", &Input::lastDevice)
      .Var("z", &Input::z)
      .Var("dx", &Input::dx)
      .Var("dy", &Input::dy)
      .Var("rotateRatioMouse", &Input::rotateRatioMouse)
      .Var("rotateRatio", &Input::rotateRatio)
      .Var("rotatePowerMax", &Input::rotatePowerMax)
      .Var("s0", &Input::s0)
      .Var("s1", &Input::s1)
      .Var("s2", &Input::s2)
      .Var("s3", &Input::s3)
      .Var("s4", &Input::s4)
      .Var("s5", &Input::s5)
      .Var("s6", &Input::s6)
      .Var("s7", &Input::s7)
      .Var("s8", &Input::s8)
      .Var("s9", &Input::s9)
      .Var("kw", &Input::b11)
      .Var("shift", &Input::b11)
      .Var("ctrl", &Input::b11)
      .Var("space", &Input::b11)
      .Func("SetDeviceAssign", &Input::SetDeviceAssign)
      .Func("Clear", &Input::Clear)
      .Func("EnableMouse", &Input::EnableMouse);

  Sqrat::Class<DeviceMapping, DeviceMapAllocator> map(vm);
  map.Var("device", &DEVICEMAP::device)
      .Var("up", &DEVICEMAP::up)
      .Var("down", &DEVICEMAP::down)
      .Var("left", &DEVICEMAP::left)
      .Var("right", &DEVICEMAP::right)
      .Var("analog_x", &DEVICEMAP::analog_x)
      .Var("analog_y", &DEVICEMAP::analog_y)
      .Var("rotate_x", &DEVICEMAP::rotate_x)
      .Var("rotate_y", &DEVICEMAP::rotate_y);
  // The codes sit in an array, so each name is a property for a fixed index. k1 to k8 repeat b0 to
  // b7, shifted by one: k1 is index 0. The names axis_digital, axis_analog and rotate share index
  // 11, so writing one changes all three.
  map.Prop("b0", &DeviceMapping::GetButton<0>, &DeviceMapping::SetButton<0>)
      .Prop("b1", &DeviceMapping::GetButton<1>, &DeviceMapping::SetButton<1>)
      .Prop("b2", &DeviceMapping::GetButton<2>, &DeviceMapping::SetButton<2>)
      .Prop("b3", &DeviceMapping::GetButton<3>, &DeviceMapping::SetButton<3>)
      .Prop("b4", &DeviceMapping::GetButton<4>, &DeviceMapping::SetButton<4>)
      .Prop("b5", &DeviceMapping::GetButton<5>, &DeviceMapping::SetButton<5>)
      .Prop("b6", &DeviceMapping::GetButton<6>, &DeviceMapping::SetButton<6>)
      .Prop("b7", &DeviceMapping::GetButton<7>, &DeviceMapping::SetButton<7>)
      .Prop("b8", &DeviceMapping::GetButton<8>, &DeviceMapping::SetButton<8>)
      .Prop("b9", &DeviceMapping::GetButton<9>, &DeviceMapping::SetButton<9>)
      .Prop("k1", &DeviceMapping::GetButton<0>, &DeviceMapping::SetButton<0>)
      .Prop("k2", &DeviceMapping::GetButton<1>, &DeviceMapping::SetButton<1>)
      .Prop("k3", &DeviceMapping::GetButton<2>, &DeviceMapping::SetButton<2>)
      .Prop("k4", &DeviceMapping::GetButton<3>, &DeviceMapping::SetButton<3>)
      .Prop("k5", &DeviceMapping::GetButton<4>, &DeviceMapping::SetButton<4>)
      .Prop("k6", &DeviceMapping::GetButton<5>, &DeviceMapping::SetButton<5>)
      .Prop("k7", &DeviceMapping::GetButton<6>, &DeviceMapping::SetButton<6>)
      .Prop("k8", &DeviceMapping::GetButton<7>, &DeviceMapping::SetButton<7>)
      .Prop("axis_digital", &DeviceMapping::GetButton<11>, &DeviceMapping::SetButton<11>)
      .Prop("axis_analog", &DeviceMapping::GetButton<11>, &DeviceMapping::SetButton<11>)
      .Prop("rotate", &DeviceMapping::GetButton<11>, &DeviceMapping::SetButton<11>);
  Sqrat::BindCloned(map);
  root.Bind("DeviceMapping", map);

  Sqrat::Class<InputSingle> single(vm);
  BindCounters(single);
  single.Func("Update", &InputSingle::Update)
      .Func("Clear", &InputSingle::Clear)
      .Func("SetDeviceAssign", &InputSingle::SetDeviceAssign)
      .Func("SetDeviceAssignDefault", &InputSingle::SetDeviceAssignDefault);
  Sqrat::BindCloned(single);
  root.Bind("InputSingle", single);

  Sqrat::Class<InputMulti> multi(vm);
  BindCounters(multi);
  // GetLastDevice is bound as a property, so scripts read it without a call.
  multi.Func("Update", &InputMulti::Update)
      .Func("Clear", &InputMulti::Clear)
      .Func("Append", &InputMulti::Append)
      .Prop("GetLastDevice", &InputMulti::GetLastDevice);
  Sqrat::BindCloned(multi);
  root.Bind("InputMulti", multi);
}

void CreateInput() {
  // A repeated call replaces the previous object; deleting null on the first call does nothing.
  delete g_input;
  g_input = new Input();
  g_input->AssignDefaultDevices();
  Sqrat::RootTable root(Sqrat::DefaultVM);
  // Both names refer to the same object, so a change through one shows through the other.
  root.SetInstance("input", g_input);
  root.SetInstance("inputGlobal", g_input);
  // Emptied first so that a repeated call starts from a fresh list.
  ClearWatchedKeys();
  static const int32_t keys[] = {59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  87,  88,  2,   3,
                                 4,   5,   6,   7,   8,   9,   10,  11,  1,   57,  203, 205, 200, 208,
                                 199, 207, 211, 201, 209, 28};
  for (int32_t key : keys) AddWatchedKey(key);
}

void ReleaseInput() {
  HSQUIRRELVM vm = GetScriptVM();
  for (auto& owned : OwnedInputs()) {
    if (vm && owned.instance.GetType() == OT_INSTANCE) {
      owned.instance.Push();
      // A script may keep the instance after this, so its pointer is cleared before the object
      // behind it is deleted.
      sq_setinstanceup(vm, -1, nullptr);
      sq_pop(vm, 1);
    }
    delete owned.input;
  }
  OwnedInputs().clear();
  delete g_input;
  g_input = nullptr;
}

Input* GetGlobalInput() { return g_input; }

// Maps a client position onto the 800 x 600 picture. If the fitted picture starts at 240 and is
// 1440 wide, x = 960 gives (960 - 240) * 800 / 1440 = 400 with scale 0.556, while x = 100 gives
// -77, which Update treats as outside.
PictureCursor ClientToPicture(int32_t x, int32_t y, int32_t clientW, int32_t clientH) {
  PictureCursor out{x, y, 1};
  const platform::RECT r = platform::FitPictureRect(clientW, clientH, kPictureWidth, kPictureHeight);
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  // An empty fit would divide by zero, so the position is returned unchanged with scale 1.
  if (w <= 0 || h <= 0) return out;
  out.x = int32_t((int64_t(x) - r.left) * kPictureWidth / w);
  out.y = int32_t((int64_t(y) - r.top) * kPictureHeight / h);
  out.scale = float(kPictureWidth) / float(w);
  return out;
}

// ---- Natives ----

bool IsKeyDown(int32_t key) { return (GetKeyboardState()[key & 0xFF] & 0x80) != 0; }

// Key repeat counted in frames: true on the first frame a key is down, then from frame 33 on every
// eighth frame, so 33, 41, 49. Between 2 and 32 the result is false.
bool IsPushKey(int32_t key) {
  int32_t c = GetKeyFrameCount(key & 0xFF);
  return c == 1 || (c > 30 && c % 8 == 1);
}

// Reports the lowest code that is down, or -1 for none; with several keys held the others go
// unseen.
int32_t GetKeyboardStateNative() {
  const uint8_t* keys = GetKeyboardState();
  for (int32_t i = 0; i < 256; ++i)
    if (keys[i] & 0x80) return i;
  return -1;
}

// Gives the code of the first axis pushed past half way, in the form a DeviceMapping takes. The
// result does not tell which joystick it came from.
int32_t GetJoyAxisState() {
  for (int32_t j = 0; j < GetJoystickCount(); ++j) {
    const DIJOYSTATE& s = GetJoystickState(j);
    for (int32_t code = 256; code <= 263; ++code)
      if (std::fabs(GetJoystickAxis(s, code - 256)) > 0.5f) return code;
  }
  return -1;
}

// Searches both button ranges of one joystick before moving to the next, and like the axis search
// returns only the code, or -1.
int32_t GetJoyButtonState() {
  for (int32_t j = 0; j < GetJoystickCount(); ++j) {
    const DIJOYSTATE& s = GetJoystickState(j);
    for (int32_t code = 0; code < 32; ++code)
      if (GetJoystickButton(s, code)) return code;
    for (int32_t code = 512; code <= 528; ++code)
      if (GetJoystickButton(s, code)) return code;
  }
  return -1;
}

void SetMouseSpeed(int32_t speed) { g_configData.cameraSpeed = speed; }
void SetReverseCameraH(bool on) { g_configData.reverseCameraH = on ? 1 : 0; }
void SetReverseCameraV(bool on) { g_configData.reverseCameraV = on ? 1 : 0; }

Sqrat::Object CreateSingleInput() {
  auto* single = new InputSingle();
  Sqrat::Object instance(single, Sqrat::DefaultVM);
  // The list now owns the object, which lives until ReleaseSingleInput or ReleaseInput deletes it,
  // whatever the script does with its reference.
  OwnedInputs().push_back({single, instance});
  return instance;
}

void ReleaseSingleInput(Sqrat::Object object) {
  // Looked up by native pointer, so an object the script constructed itself, or one already
  // released, matches no entry and is left alone.
  void* native = object.GetInstance();
  auto& list = OwnedInputs();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->input != native) continue;
    // The script's instance no longer reaches the deleted object.
    HSQUIRRELVM vm = it->instance.GetVM();
    if (vm) {
      it->instance.Push();
      sq_setinstanceup(vm, -1, nullptr);
      sq_pop(vm, 1);
    }
    // Erasing invalidates the iterator, so the pointer is saved first.
    InputSingle* doomed = it->input;
    list.erase(it);
    delete doomed;
    return;
  }
}

namespace {

// What the 3D camera reads each step: the global Input's rotation, the raw mouse and keyboard
// and the cursor's client position.
void ReadCameraInput(CameraInput& out) {
  // Without a global Input the rotation fields keep what the caller put there.
  if (const Input* input = GetGlobalInput()) out.rotateX = input->rotatePair[0], out.rotateY = input->rotatePair[1];
  const DIMOUSESTATE2& mouse = GetMouseState();
  // Read straight from the device, so the camera gets movement even while Input's own mouse switch
  // is off.
  out.mouseX = mouse.lX, out.mouseY = mouse.lY, out.wheel = mouse.lZ;
  for (int i = 0; i < 3; ++i) out.buttons[i] = (mouse.rgbButtons[i] & 0x80) != 0;
  out.keys = GetKeyboardState();
  platform::POINT cursor{0, 0};
  platform::GetCursorPos(&cursor);
  platform::ScreenToClient(MainWindow(), &cursor);
  platform::RECT client{0, 0, kPictureWidth, kPictureHeight};
  platform::GetClientRect(MainWindow(), &client);
  // The scale goes along with the position, so the camera can relate window pixels to picture
  // pixels.
  const PictureCursor p = ClientToPicture(cursor.x, cursor.y, client.right - client.left, client.bottom - client.top);
  out.cursorX = p.x, out.cursorY = p.y, out.mouseScale = p.scale;
}

void ShowCameraCursor(bool show) { platform::SendMessage(MainWindow(), kWmShowCursor, 0, show ? 1 : 0); }

}  // namespace

// Registers callbacks only, so it may run before CreateInput; ReadCameraInput checks for the
// global Input at each call.
void InstallCameraHost() {
  CameraHost host;
  host.readInput = &ReadCameraInput;
  host.showCursor = &ShowCameraCursor;
  SetCameraHost(host);
}
