#pragma once
// The record with which the entry configures the engine shell.
#include <cstdint>

#include "platform/window/window.h"

class ISceneManager;
class IFrameCompanion;

struct BootConfig {
  platform::HWND hWnd = nullptr;
  platform::HINSTANCE hInstance = nullptr;
  // Back-buffer size handed to device creation; below 1 means the window's client size.
  int32_t width = 0;
  int32_t height = 0;
  // Sound device options; bit 0 asks for a 3D primary buffer and listener.
  uint32_t soundFlags = 0;
  // The scene factory; the shell owns and deletes it at shutdown.
  ISceneManager* sceneManager = nullptr;
  int32_t firstSceneId = 0;
  IFrameCompanion* frameCompanion = nullptr;
  uint8_t useGraphics = 1;
  uint8_t useInput = 1;
  uint8_t useSound = 1;
  uint8_t useIme = 0;
  uint8_t showCursor = 1;
  // 0: the game thread draws and the present thread presents; 1: the present thread does both.
  uint8_t presentThreadDraws = 0;
  uint8_t showFps = 0;
  uint8_t useConvertedAssets = 0;
};
