#pragma once
// The boot scene: brings up the script host and runs "data/script/boot.nut", then calls the
// scripts' update function once a frame until they end the game.
#include <cstdint>

#include "app/scene.h"
#include "platform/window/window.h"

class CLogo : public IScene {
 public:
  CLogo();
  ~CLogo() override;
  int32_t Update() override;
  bool Render() override;
};

// Scene 0 of the program.
IScene* CreateBootScene();

void StartScriptHost();
void StopScriptHost();
// The window thread's hook for the script host's private messages.
int32_t ScriptHostWindowHook(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                             platform::LPARAM lParam);
// Step one of every frame: isActiveWindow, the key frame counters, the global Input object.
void UpdateActiveWindowAndInput();

// The path of the boot script.
inline constexpr const char* kBootScriptPath = "data/script/boot.nut";
