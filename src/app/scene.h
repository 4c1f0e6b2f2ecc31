#pragma once
// The interfaces through which a game plugs into the engine shell: scenes made by id by a
// scene manager, and an optional second per-frame object.
#include <cstdint>

// One scene: all of the game runs inside the current scene.
class IScene {
 public:
  virtual ~IScene() = default;
  // One frame of logic; the id of the scene to run next (this one's to stay, -1 to quit).
  virtual int32_t Update() = 0;
  // Draws the frame; true when it produced a frame that may be presented.
  virtual bool Render() = 0;
  virtual void Reserved() {}
  // The scene becomes current; the first scene gets -1.
  virtual void Enter(int32_t previousId) { (void)previousId; }
  // The scene is replaced, before it is retired.
  virtual void Leave(int32_t nextId) { (void)nextId; }
};

// The scene factory. The shell owns it and deletes it at shutdown, through this interface.
class ISceneManager {
 public:
  virtual ~ISceneManager() = default;
  virtual void Init() = 0;
  virtual void Term() = 0;
  // At the start of every game-thread frame.
  virtual void Update() = 0;
  // Part of the frame-ready test after a scene's Render.
  virtual bool IsReady() = 0;
  // The scene for an id, or none.
  virtual IScene* CreateScene(int32_t id) = 0;
};

// An optional second per-frame object, owned and deleted by the shell like the manager.
class IFrameCompanion {
 public:
  virtual ~IFrameCompanion() = default;
  virtual void Init() = 0;
  virtual void Term() = 0;
  virtual void Update() = 0;
  virtual bool CanSwapScene() = 0;
  virtual bool IsFrameReady() = 0;
};
