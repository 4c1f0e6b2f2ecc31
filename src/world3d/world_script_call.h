#pragma once
// A scope held while the 3D world's code runs a script callback (and through the world's frame
// step and Init): a world released or replaced meanwhile by the script is released and
// deleted only once no world code is on the stack any more (world.cpp).

class WorldScriptCall {
 public:
  WorldScriptCall();
  ~WorldScriptCall();
  WorldScriptCall(const WorldScriptCall&) = delete;
  WorldScriptCall& operator=(const WorldScriptCall&) = delete;
};
