#pragma once
// The OpenGL 3.3 core backend: a render thread that owns the GL context of the device's
// window (or of a hidden window for offscreen devices) and runs the device's commands.
#include <memory>
#include <string>

#include "platform/gfx/commands.h"
#include "platform/gfx/d3d9.h"

namespace platform::gfx {

class CDevice;

// Starts the render thread and makes its context; null (with the reason) when that fails.
std::unique_ptr<IExecutor> CreateGlExecutor(CDevice* device, const D3DPRESENT_PARAMETERS& params, std::string* error);

}  // namespace platform::gfx
