#pragma once
// The ActingPlayer: runs one act. Without a stage it only selects keys on the loaded act;
// BeginStage makes a stage copy of the act, binds it to the act's script tables and runs its
// Init scripts; from then on frame steps, updates, drawing and the scripts' layer operations
// work on the copy while the loaded act stays the template for the next stage.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/blit_command.h"
#include "act/script_instances.h"
#include "platform/gfx/d3d9.h"
#include "core/critical_section.h"
#include "binding/sqrat_object.h"

class CAct;
class CActKey;
class CActLayer;
class CActLayerLayout;
class CActResource;
class CActRenderTarget;

// The cell through which a player reaches an act (it does not own the act).
struct CActRef {
  explicit CActRef(CAct* a = nullptr) : act(a) {}
  CAct* act;
};

class CActPlayer {
 public:
  explicit CActPlayer(CActRef* cell);
  ~CActPlayer();
  CActPlayer(const CActPlayer&) = delete;
  CActPlayer& operator=(const CActPlayer&) = delete;

  static std::unique_ptr<CActPlayer> Create(CActRef* cell);

  // Stage, time and frames: 0 success, E_FAIL failure.
  int32_t BeginStage(int32_t time);
  int32_t EndStage();
  int32_t SetCurrentTime(int32_t ms);
  // 0, 1 (a looping act restarted at frame 0) or E_FAIL (a non-looping act past its end).
  int32_t SetCurrentFrame(int32_t frame);
  int32_t IncrementFrame();
  int32_t GetCurrentTime() const { return currentTime; }
  int32_t GetCurrentFrame() const;

  // The owner's per-frame step after the frame step: swaps the queues and runs the scripts.
  int32_t Update();
  void Sleep(int32_t ms);
  void SleepTo(int32_t ms);
  void Suspend();
  void Resume();
  bool IsActive() const { return staging && !suspended; }

  // Layer list of the stage copy.
  Sqrat::Object CreateLayer2D(const std::string& name, bool front);
  Sqrat::Object CreateLayerString(const std::string& name, bool front);
  int32_t GetLayerOrder(CActLayer* layer);
  bool SwapLayer(int32_t i, int32_t j);
  void DeleteLayer(CActLayer* layer);
  CActKey* GetCurrentKey(int32_t i);
  CActLayer* GetLayer(int32_t i);

  // The player's own blit queue.
  int32_t BitBlt(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource, int32_t srcX,
                 int32_t srcY, int32_t blend, float alpha);
  int32_t BitBltPS(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource, int32_t srcX,
                   int32_t srcY, int32_t pixelShader);
  int32_t StretchBlt(int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight, Sqrat::Object resource,
                     int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight);
  void DrawLine(float x0, float y0, float x1, float y1, int32_t colour);
  void SetBlend(int32_t mode, float alpha) {
    blendMode = mode;
    blendAlpha = alpha;
  }
  int32_t SetBltOrder(int32_t order);
  // Draws the act into the bitmap resource or render target (null: the screen again). True.
  bool SetRenderTarget(Sqrat::Object resource);

  // Resources made and removed at run time (on the stage copy).
  Sqrat::Object CreateResource2D(const std::string& file);
  Sqrat::Object CreateBackbufferSnap();
  // A render target holding a picture of the layer's first visual (null without one).
  Sqrat::Object CreateLayerSnap(CActLayer* layer);
  void DeleteResource(Sqrat::Object resource);
  // A listing of loose files (the game folder's, for relative patterns): ids from 1, never
  // reused; 0 when nothing matches.
  int32_t FindFirstFile(const std::string& pattern);
  bool FindNextFile(int32_t id);
  bool FindClose(int32_t id);
  // The name (no folder) found last by the search; null for an id of no open search.
  const char* GetFindFileName(int32_t id);
  // Pixel shaders from assembly text: the new index (never reused), or -1 when the text does
  // not assemble or the device refuses it.
  int32_t CreatePixelShader(const std::string& source);
  int32_t ReleasePixelShader(int32_t index);
  int32_t SetCurrentPixelShader(int32_t index);

  // The local clock, read afresh on every call.
  int32_t GetYear() const;
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const;
  int32_t GetMin() const;
  int32_t GetSec() const;

  // The act pass: preparation before the device lock, then drawing inside the pass's scene.
  int32_t PrepareDraw();
  int32_t Render(float yOffset);

  // Attaching to a script table: the act table with "global", "resource", "pl" and "player".
  static int32_t AttachToTable(const Sqrat::Object& table, CActPlayer* player);
  static int32_t DetachFromTable(CActPlayer* player);

  // The act that operations work on: the stage copy while the stage runs, else the loaded act.
  CAct* CurrentAct() const;
  CAct* LoadedAct() const { return actRef ? actRef->act : nullptr; }
  bool HasStage() const { return staging && stageAct; }
  // The act table inside the attached table (null when missing).
  Sqrat::Object ActTable() const;

  struct PreparedLayer {
    std::shared_ptr<CActLayer> layer;
    CActLayerLayout* layout;
  };

  CActRef* actRef;
  int32_t currentTime = 0;
  bool staging = false;
  CAct* stageAct = nullptr;
  CActRef* stageRef = nullptr;
  QZ::CCriticalSection layerLock;
  // The largest layer id of the act AddLayer last added to, and that act's layer count then.
  int32_t largestLayerID_ = -1;
  const CAct* largestIdAct_ = nullptr;
  size_t largestIdCount_ = 0;
  QZ::CCriticalSection blitBackLock;
  QZ::CCriticalSection blitFrontLock;
  std::vector<BlitCommand> blitBack;
  std::vector<BlitCommand> blitFront;
  std::vector<PreparedLayer> preparedLayers;
  std::vector<std::shared_ptr<CActLayer>> deletedLayers;
  int32_t deletedLayersState = 2;
  std::vector<BlitRecord> blitRecords;
  // The resource the act is drawn into instead of the screen; kept alive while it is the target.
  std::shared_ptr<CActResource> renderTarget;
  // A search keeps the names found when it began and where it stands among them.
  struct FileSearch {
    std::vector<std::string> names;
    size_t current = 0;
  };
  std::map<int32_t, FileSearch> searches;
  int32_t lastSearchId = 0;
  uint32_t wakeTime = 0;
  bool suspended = false;
  int32_t blendMode = 1;
  float blendAlpha = 1.0f;
  int32_t bltOrder = 0;
  // Views of the stage copy's fields; null while no stage copy is bound.
  int32_t* marginLeft = nullptr;
  int32_t* marginRight = nullptr;
  int32_t* marginTop = nullptr;
  int32_t* marginBottom = nullptr;
  float* offsetX = nullptr;
  float* offsetY = nullptr;
  bool* visible = nullptr;
  int32_t* resolutionMs = nullptr;
  int32_t* screenWidth = nullptr;
  int32_t* screenHeight = nullptr;
  std::string* stName = nullptr;
  int32_t* templateLayerID = nullptr;
  // A released entry stays in place as null, so that indices never change.
  std::vector<platform::IDirect3DPixelShader9*> pixelShaders;
  int32_t currentPixelShader = -1;
  HSQUIRRELVM vm = nullptr;
  Sqrat::Object table;
  // The instances "pl" and "player" (and any a script kept of them) go empty with the player.
  CScriptInstanceList scriptInstances;
  std::string actName;

 private:
  int32_t Resolution() const;
  // The shader at the index; null for a released entry or an index outside the list.
  platform::IDirect3DPixelShader9* PixelShaderAt(int32_t index) const;
  void PointViews(CAct* act);
  // Empties both queues and the prepared records (and the prepared layers when asked).
  void ClearQueues(bool preparedToo);
  void Queue(BlitCommand command);
  Sqrat::Object AddLayer(const std::string& name, bool front, bool stringLayout);
  void RemoveLayerAt(CAct* act, size_t index, bool keepUntilReleased);
  // Marks the time the act's scripts run, so that a stage copy replaced meanwhile is kept
  // until they returned.
  class ScriptRun {
   public:
    explicit ScriptRun(CActPlayer& player);
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

   private:
    CActPlayer& player_;
  };
  int32_t scriptDepth_ = 0;
  std::vector<std::unique_ptr<CAct>> retiredStages_;
  // Adds a resource to the stage copy with the next free id and a run-time name, loads it and
  // publishes it in the act's "resource" table; removed again when the load fails.
  Sqrat::Object AddRunTimeResource(CActResource2D* resource, const std::function<bool()>& load);
  void DrawLayerSnapshot(CActLayer* layer, CActLayerLayout* layout, CActRenderTarget* target);
  // Takes the resource off the stage copy and every layer showing it.
  void RemoveResource(CActResource* resource);
  // Draws the stage copy inside the act pass's scene, yOffset pixels lower.
  int32_t DrawStagedAct(float yOffset);
};

// Frees a player made by CActPlayer::Create.
void DeleteActPlayer(std::unique_ptr<CActPlayer>& player);
// Attaches the player to the VM's root table.
int32_t BindActingPlayer(HSQUIRRELVM vm, CActPlayer* player);
// Registers the script class "ActingPlayer" in the VM's root table.
int32_t RegisterActingPlayer(HSQUIRRELVM vm);
// The stage copy's layer list rebuilt so that every subtree follows its root in pre-order.
void RebuildLayerTree(CAct* act);
