#pragma once
// The root table of the host VM: the global natives, the value classes, the root variables and
// the scripts' global update function.
#include <cstdint>
#include <string>

#include "binding/sqrat_class.h"

// Creates the host VM and fills its root table.
void BindScriptGlobals();

// The one script function the engine calls every frame.
Sqrat::Function& GlobalUpdateFunction();
void SetGlobalUpdateFunction(Sqrat::Object func);
// Calls it with the root table as `this` when one is set; a failing call is ignored (its
// error goes to the terminal).
void CallGlobalUpdateFunction();
// The update function by where it was set ("the update function set in data/script/boot.nut").
const std::string& GlobalUpdateFunctionName();

// The quit flag: set by ExitGame, never cleared.
void ExitGame();
bool IsQuitRequested();
// Clears it again (tests that run the host several times in one process).
void ResetQuitFlag();

// The world target of the 3D renderer from an act render target's instance ({0,0} otherwise).
void SetRenderTargetWorldFromAct(Sqrat::Object target);

// Sends WM_USER + 101 to the main window and reads back the answer its hook stored.
bool IsWindowActive();

// A root native: a native closure whose free variable is the engine function.
template <typename F>
void RegisterRootFunction(const Sqrat::Object& root, const SQChar* name, F function) {
  Sqrat::detail::BindClosure(root.GetVM(), root.GetObject(), name, &function, sizeof function,
                             &Sqrat::detail::FunctionThunk<F>);
}

// The private window messages of the script host.
inline constexpr uint32_t kWmShowCursor = 0x0400 + 100;
inline constexpr uint32_t kWmStoreActiveState = 0x0400 + 101;
