/*
 * Builds the script host's VM, fills its root table with natives, value classes and engine
 * classes, and keeps two pieces of state shared with scripts: the global update function and the
 * quit flag. BindScriptGlobals has to run first, since it creates the VM that later calls fetch
 * with GetScriptVM. A script then hands over its update function, CallGlobalUpdateFunction runs it
 * under a name recorded when it was set, and ExitGame raises the flag that IsQuitRequested
 * reports. Small wrappers turn engine results into script values or give an engine function a
 * signature that can be bound.
 */
#include "script/script_globals.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "act/act_data.h"
#include "io/data_file.h"
#include "mesh/sq_mesh_controller.h"
#include "platform/cp932.h"
#include "platform/system.h"
#include "act/act_resource.h"
#include "render/font/add_font_from_file.h"
#include "render/graphics_device.h"
#include "render/render_queue.h"
#include "render/render_system.h"
#include "binding/cloned.h"
#include "script/csv_natives.h"
#include "script/script_input.h"
#include "script/script_vm.h"
#include "script/table_file.h"
#include "script/value_classes.h"
#include "sound/bgm.h"
#include "sound/sound_effect.h"
#include "sound/voice.h"
#include "world2d/actor_2d.h"
#include "world2d/camera_2d.h"
#include "world2d/map_manager.h"
#include "world2d/world_2d.h"
#include "world3d/character.h"
#include "world3d/vehicle.h"
#include "world3d/world.h"

namespace {

// A character's own input object, on the default devices like the global one.
class CharacterInput : public ICharacterInput {
 public:
  // object_ wraps the address of input_, so this object has to stay where it was built; the
  // factory below hands it out by pointer.
  CharacterInput() {
    input_.AssignDefaultDevices();
    object_ = Sqrat::Object(&input_, Sqrat::DefaultVM);
  }
  // The body runs before either member is destroyed, so the instance is detached while input_
  // still exists, for scripts that hold it longer than the character does.
  ~CharacterInput() override { Sqrat::Object::DetachInstance(object_); }
  void Update() override { input_.Update(); }
  Sqrat::Object ScriptObject() override { return object_; }

 private:
  Input input_;
  Sqrat::Object object_;
};

// Raised by ExitGame and lowered by ResetQuitFlag.
bool g_quit = false;

void QZ_318_100() {}

// The logged-on user's name, in the engine's encoding; empty when the system cannot say.
std::string GetUserNameNative() {
  // getpwuid_r stores the entry's strings in this buffer, so the name is copied out before the
  // function returns.
  char buffer[65535];
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string name;
  // getpwuid_r returns 0 with found left null when the user has no entry, so both are checked.
  // getlogin is the second choice, and a null from it leaves the name empty.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) name = found->pw_name;
  else if (const char* login = getlogin()) name = login;
  return platform::Utf8ToCp932(name);
}

// The script gets a signed number, so a count past 2147483647 reads as negative.
int32_t TimeGetTimeNative() { return static_cast<int32_t>(platform::TimeGetTime()); }

void MessageBoxNative(const char* text) { platform::MessageBox(text, "Message", platform::kMbOk); }

// The console is the terminal on standard output, when there is one.
void ClearConsole() {
  // Without this test a redirected output would receive the escape codes as text.
  if (!isatty(STDOUT_FILENO)) return;
  // The first code clears the screen and the second moves the cursor to the top left. The flush
  // makes both take effect without waiting for a newline.
  std::fputs("\x1b[2J\x1b[H", stdout);
  std::fflush(stdout);
}

void SetConsolePos(int32_t x, int32_t y) {
  if (!isatty(STDOUT_FILENO)) return;
  // Narrowing comes before the sign test, so x = 40000 turns into -25536 and is refused, while
  // 65536 turns into 0.
  int16_t column = static_cast<int16_t>(x), row = static_cast<int16_t>(y);
  if (column < 0 || row < 0) return;
  // The terminal counts from 1 and takes the row first: x = 4, y = 2 is sent as 3;5.
  std::printf("\x1b[%d;%dH", row + 1, column + 1);
  std::fflush(stdout);
}

void ShowCallStackNative() { Sqrat::ShowCallStack(GetScriptVM()); }

bool CompileFileNative(const char* path, Sqrat::Object env) { return CompileFile(path, env); }

int32_t GetStackTop() { return static_cast<int32_t>(sq_gettop(GetScriptVM())); }

// An id without text gives a null object, which lets scripts tell it from an empty text. The push
// and the pop balance, and value picks up the string in between.
Sqrat::Object GetEventTextNative(const std::string& id) {
  std::optional<std::string> text = GetEventText(id);
  if (!text) return Sqrat::Object();
  HSQUIRRELVM vm = GetScriptVM();
  sq_pushstring(vm, text->c_str(), static_cast<SQInteger>(text->size()));
  Sqrat::Object value(vm, -1);
  sq_pop(vm, 1);
  return value;
}

// The instance owns a copy of the record, so it stays valid after the table is released or
// reloaded.
Sqrat::Object GetEventVoicePropertyNative(int32_t index) {
  // An index without a record reaches the script as null.
  EventVoiceProperty* record = GetEventVoiceProperty(index);
  if (!record) return Sqrat::Object();
  HSQUIRRELVM vm = GetScriptVM();
  Sqrat::detail::PushCopy(vm, *record);
  Sqrat::Object instance(vm, -1);
  sq_pop(vm, 1);
  return instance;
}

// The overload of the engine's renderer is not a root native.
void DrawGageNative(int32_t x, int32_t y, int32_t width, int32_t height, int32_t value, int32_t max, int32_t colour) {
  // RegisterRootFunction deduces its type from the address it is given, and the address of an
  // overloaded name is ambiguous; this wrapper has one signature.
  DrawGage(x, y, width, height, value, max, colour);
}

}  // namespace

// The act render target's texture becomes the world target; any other value clears it.
void SetRenderTargetWorldFromAct(Sqrat::Object target) {
  // Keeps its default value when a test below fails, which is how a null or foreign target clears
  // the world target.
  Handle handle;
  HSQUIRRELVM vm = target.GetVM();
  if (vm && target.GetType() == OT_INSTANCE) {
    Sqrat::ClassTypeScope<CActRenderTarget> scope(vm);
    // Until the class is bound on this VM there is no tag to compare an instance with.
    if (Sqrat::ClassType<CActRenderTarget>::Data().initialized) {
      const SQInteger top = sq_gettop(vm);
      sq_pushobject(vm, target.GetObject());
      SQUserPointer p = nullptr;
      // The tag makes Squirrel reject instances of unrelated classes, so the cast below is only
      // reached for a CActRenderTarget. An instance whose native pointer was cleared is skipped as
      // well.
      if (SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, Sqrat::ClassType<CActRenderTarget>::Tag())) && p)
        handle = static_cast<CActRenderTarget*>(p)->texture;
      // Restores the stack whether or not the lookup succeeded.
      sq_settop(vm, top);
    }
  }
  GetRenderSwitches().worldTarget = handle;
}

Sqrat::Function& GlobalUpdateFunction() {
  // Built on the first call and returned by reference, so Assign in SetGlobalUpdateFunction
  // changes the same object that CallGlobalUpdateFunction runs.
  static Sqrat::Function function;
  return function;
}

namespace {
// The update function by where it was set, for error lines and the quit message.
std::string g_updateFunctionName = "the update function";
}  // namespace

void SetGlobalUpdateFunction(Sqrat::Object func) {
  HSQUIRRELVM vm = GetScriptVM();
  Sqrat::RootTable root(vm);
  GlobalUpdateFunction().Assign(root, func);
  // Level 0 is this native and level 1 the script function that called it. With no such caller,
  // the general name is put back so that an earlier script's name does not linger.
  SQStackInfos caller;
  if (SQ_SUCCEEDED(sq_stackinfos(vm, 1, &caller)) && caller.source)
    g_updateFunctionName = std::string("the update function set in ") + caller.source;
  else
    g_updateFunctionName = "the update function";
}

const std::string& GlobalUpdateFunctionName() { return g_updateFunctionName; }

void CallGlobalUpdateFunction() {
  Sqrat::Function& update = GlobalUpdateFunction();
  // Until SetGlobalUpdateFunction has been given a function, a frame does nothing here.
  if (update.IsNull()) return;
  // The scope object lives until this function returns, so the name covers the whole Execute call.
  RunningScriptScope running(g_updateFunctionName);
  update.Execute();  // a failure reaches the terminal through the binding's failed-call hook
}

void ExitGame() {
  // This is only a request: control returns to the calling script, which carries on after the
  // call.
  g_quit = true;
  // The game ends with the next update: what the GPU has not drawn yet is never seen.
  if (platform::IDirect3DDevice9* device = CGraphicsDevice::Instance().device) platform::DropQueuedFrames(device);
}
bool IsQuitRequested() { return g_quit; }
void ResetQuitFlag() { g_quit = false; }

void BindScriptGlobals() {
  // Everything below registers on this VM, so it has to exist before the root table is fetched.
  CreateScriptVM();
  Sqrat::RootTable root(GetScriptVM());
  BindValueClasses(root);

  RegisterRootFunction(root, "QZ_318_100", &QZ_318_100);
  RegisterRootFunction(root, "ExitGame", &ExitGame);
  RegisterRootFunction(root, "DrawString", &DrawString);
  RegisterRootFunction(root, "DrawInteger", &DrawInteger);
  RegisterRootFunction(root, "DrawFloat", &DrawFloat);
  RegisterRootFunction(root, "DrawGage", &DrawGageNative);
  RegisterRootFunction(root, "SetGlobalUpdateFunction", &SetGlobalUpdateFunction);
  RegisterRootFunction(root, "GetUserName", &GetUserNameNative);
  RegisterRootFunction(root, "timeGetTime", &TimeGetTimeNative);
  RegisterRootFunction(root, "AddFontFromFile", &AddFontFromFile);
  RegisterRootFunction(root, "MessageBox", &MessageBoxNative);
  RegisterRootFunction(root, "ClearConsole", &ClearConsole);
  RegisterRootFunction(root, "SetConsolePos", &SetConsolePos);
  RegisterRootFunction(root, "IsWindowActive", &IsWindowActive);
  RegisterRootFunction(root, "NewThread", &NewThread);
  RegisterRootFunction(root, "ShowCallStack", &ShowCallStackNative);
  RegisterRootFunction(root, "CompileFile", &CompileFileNative);
  RegisterRootFunction(root, "GetStackTop", &GetStackTop);
  RegisterRootFunction(root, "CreateCSV", &CreateCSV);
  RegisterRootFunction(root, "SaveCSV", &SaveCSV);
  RegisterRootFunction(root, "LoadCSVtoArray", &LoadCSVtoArray);
  RegisterRootFunction(root, "LoadCSVtoTable", &LoadCSVtoTable);
  RegisterRootFunction(root, "LoadTable", &LoadTable);
  RegisterRootFunction(root, "SaveTable", &SaveTable);
  RegisterRootFunction(root, "CreateSingleInput", &CreateSingleInput);
  RegisterRootFunction(root, "ReleaseSingleInput", &ReleaseSingleInput);
  RegisterRootFunction(root, "IsKeyDown", &IsKeyDown);
  RegisterRootFunction(root, "IsPushKey", &IsPushKey);
  RegisterRootFunction(root, "GetKeyboardState", &GetKeyboardStateNative);
  RegisterRootFunction(root, "GetJoyAxisState", &GetJoyAxisState);
  RegisterRootFunction(root, "GetJoyButtonState", &GetJoyButtonState);
  RegisterRootFunction(root, "SetMouseSpeed", &SetMouseSpeed);
  RegisterRootFunction(root, "SetReverseCameraH", &SetReverseCameraH);
  RegisterRootFunction(root, "SetReverseCameraV", &SetReverseCameraV);
  RegisterRootFunction(root, "GetVolumeBgm", &GetVolumeBgm);
  RegisterRootFunction(root, "SetVolumeBgm", &SetVolumeBgm);
  RegisterRootFunction(root, "PlayBgm", &PlayBgm);
  RegisterRootFunction(root, "PlayBgmOnce", &PlayBgmOnce);
  RegisterRootFunction(root, "PlayBgmSync", &PlayBgmSync);
  RegisterRootFunction(root, "FadeBgm", &FadeBgm);
  RegisterRootFunction(root, "StopBgm", &StopBgm);
  RegisterRootFunction(root, "GetBgmName", &GetBgmName);
  RegisterRootFunction(root, "PlayEnvSound", &PlayEnvSound);
  RegisterRootFunction(root, "FadeEnvSound", &FadeEnvSound);
  RegisterRootFunction(root, "StopEnvSound", &StopEnvSound);
  RegisterRootFunction(root, "CreateSE", &CreateSE);
  RegisterRootFunction(root, "ReleaseSE", &ReleaseSE);
  RegisterRootFunction(root, "GetVolumeSE", &GetVolumeSE);
  RegisterRootFunction(root, "SetVolumeSE", &SetVolumeSE);
  RegisterRootFunction(root, "PlaySE", &PlaySE);
  RegisterRootFunction(root, "PlaySE3D", &PlaySE3D);
  RegisterRootFunction(root, "CreateEventVoice", &CreateEventVoice);
  RegisterRootFunction(root, "ReleaseEventVoice", &ReleaseEventVoice);
  RegisterRootFunction(root, "PlayEventVoice", &PlayEventVoice);
  RegisterRootFunction(root, "PlayEventVoice3D", &PlayEventVoice3D);
  RegisterRootFunction(root, "GetEventText", &GetEventTextNative);
  RegisterRootFunction(root, "UpdateEventVoicePosition", &UpdateEventVoicePosition);
  RegisterRootFunction(root, "GetEventVoiceProperty", &GetEventVoicePropertyNative);
  RegisterRootFunction(root, "Vec3Set", &Vec3Set);
  RegisterRootFunction(root, "Vec3Get", &Vec3Get);
  RegisterRootFunction(root, "Vec3Add", &Vec3Add);
  RegisterRootFunction(root, "Vec3Sub", &Vec3Sub);
  // The product and quotient names give the sum and difference: scripts rely on it.
  RegisterRootFunction(root, "Vec3Mul", &Vec3Add);
  RegisterRootFunction(root, "Vec3Div", &Vec3Sub);
  RegisterRootFunction(root, "Vec3Normalize", &Vec3Normalize);
  RegisterRootFunction(root, "Vec3Length", &Vec3Length);
  RegisterRootFunction(root, "Vec3LengthSq", &Vec3LengthSq);
  RegisterRootFunction(root, "Vec3LengthXY", &Vec3LengthXY);
  RegisterRootFunction(root, "Vec3LengthXYSq", &Vec3LengthXYSq);
  RegisterRootFunction(root, "CreateAct", &CreateAct);
  // World and character scripts are compiled through these hooks. A world script gets a null
  // environment object, while a character script gets the one passed to the hook.
  SetWorldScriptRunner([](const std::string& path) { return CompileFile(path, Sqrat::Object()); });
  SetCharacterScriptRunner(&CompileFile);
  // Each call builds a new CharacterInput with its own managers, so clearing or reassigning one
  // leaves the other characters and the global input as they are.
  SetCharacterInputFactory([]() -> ICharacterInput* { return new CharacterInput; });
  InstallCameraHost();
  RegisterRootFunction(root, "CreateWorld", &CreateWorld);
  RegisterRootFunction(root, "ReleaseWorld", &ReleaseWorld);
  RegisterRootFunction(root, "CreateWorld2D", &CreateWorld2D);
  RegisterRootFunction(root, "ReleaseWorld2D", &ReleaseWorld2D);
  RegisterRootFunction(root, "SetRenderStateShadow", &SetRenderStateShadow);
  RegisterRootFunction(root, "SetRenderStateOutline", &SetRenderStateOutline);
  RegisterRootFunction(root, "SetRenderTargetWorldFromAct", &SetRenderTargetWorldFromAct);

  // Created here so that a script reading it early finds a slot; Squirrel raises an error for a
  // missing one.
  root.SetValue("isActiveWindow", false);
  // The engine classes, in the order their subsystems bind them (the 2D world's binding
  // registers the render-queue classes too).
  BindMeshController();
  BindWorld();
  BindWorld2D();
  BindActor2D();
  BindCharacter();
  BindItem();
  BindObject();
  BindVehicle();
  BindMapManager();
  // Registers the input classes only; the root slots `input` and `inputGlobal` are filled
  // separately by CreateInput.
  BindInput();
  BindCamera();
  BindCamera2D();
  BindTime();
}
