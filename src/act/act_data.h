#pragma once
// The acts that scripts start with CreateAct: one record per act owning the loaded act, the
// cell its player reaches it through and the player; a list the boot scene ticks, draws in a
// pass of its own and deletes at its end.
#include <cstdint>
#include <list>
#include <memory>

#include "act/act_player.h"
#include "core/object_manager.h"

class CAct;

namespace NamespaceGlobal {

struct ActData : CObjectBase {
  ActData() { referenceCount = 1; }
  ~ActData();
  ActData(const ActData&) = delete;
  ActData& operator=(const ActData&) = delete;

  CAct* act = nullptr;
  CActRef* actRef = nullptr;
  std::unique_ptr<CActPlayer> player;
};

}  // namespace NamespaceGlobal

// The resource id and name of the 3D scene's picture that every started act carries.
inline constexpr int32_t kSceneTargetResourceID = 0xffff;
inline constexpr const char* kSceneTargetResourceName = "hTargetColor0";

// Loads the act file, adds the scene picture, makes its player and attaches it to the default
// VM's root table, and lists the act. Always 1.
int32_t CreateAct(const char* file);
// One frame of every listed act: the frame step, then the player's update.
void UpdateActs();
// The act pass: prepares every act, then draws them in one scene with black bands where the
// acts do not cover the picture. False when the scene cannot begin.
bool RenderActs();
// Deletes every listed act.
void ReleaseActs();
// The listed acts, in creation order.
const std::list<NamespaceGlobal::ActData*>& ActList();
