#pragma once
// A layer of an act: its stored settings, its place in the layer tree, its keys, time lines
// and script, the resource it shows and the key that is current.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/act_script.h"
#include "act/blit_command.h"
#include "act/script_instances.h"
#include "act/self_owned.h"
#include "property/serializable.h"
#include "property/user_data.h"
#include "binding/sqrat_object.h"

class CActKey;
class CActTimeLine;
class CActLayer;
class CActResource;

// Where a layout that binds itself to the layer keeps the values the layer's script
// properties read and write; all null until then.
struct AliasPtr {
  float* roll_x = nullptr;
  float* roll_y = nullptr;
  float* roll_z = nullptr;
  float* cor_x = nullptr;
  float* cor_y = nullptr;
  float* cor_z = nullptr;
  float* scale_x = nullptr;
  float* scale_y = nullptr;
  float* scale_z = nullptr;
  float* cos_x = nullptr;
  float* cos_y = nullptr;
  float* cos_z = nullptr;
  float* alpha = nullptr;
  int32_t* blend = nullptr;
  int32_t* colorR = nullptr;
  int32_t* colorG = nullptr;
  int32_t* colorB = nullptr;
};

// The stored settings of a layer and what it owns.
struct LayerData {
  int32_t resourceID = -1;
  int32_t layerID = -1;
  std::string stName = "Layer_";
  bool visible = true;
  int32_t parentID = -1;
  bool debugOnly = false;
  float dst_x = 0, dst_y = 0, dst_z = 0;
  float prev_x = 0, prev_y = 0, prev_z = 0;
  float ox = 0, oy = 0, oz = 0;
  bool expand = true;
  bool useKeyTimeline = true;
  std::vector<CActLayer*> children;  // not owned
  CActLayer* parent = nullptr;
  std::shared_ptr<CActResource> resource;
  std::vector<CActKey*> keys;           // owned
  std::vector<CActTimeLine*> timeLines;  // owned
  CActScript script;
  Sqrat::Object scriptInstance;
};

class CActLayer : public NamespaceProperty::ISerializable, public AliasPtr, public LayerData,
                  public TSelfOwned<CActLayer> {
 public:
  CActLayer();
  ~CActLayer() override;
  CActLayer(const CActLayer&) = delete;
  CActLayer& operator=(const CActLayer&) = delete;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  // Drops the layer's own reference (the act's way of letting it go).
  void Release() override { ReleaseSelf(); }
  static void DeclareProperties(NamespaceProperty::TUserData<CActLayer>& table);

  // A copy without tree links (parentID -1), with fresh key selection and draw queue.
  virtual CActLayer* Clone();
  // Shows the resource: E_FAIL for null, else 0.
  virtual int32_t AssociateResource(CActResource* resource);
  // The sum of the dst positions of the layer and its ancestors; nothing when any is null.
  virtual void GetWorldPosition(float* x, float* y, float* z);

  // Moves layer under newParent (the root when null). A newParent inside the layer's own
  // subtree is refused: the layer goes to the root and the result is E_FAIL.
  static int32_t SetParent(CActLayer* layer, CActLayer* newParent);
  // Whether layer is this layer or lies below it.
  bool IsSelfOrAncestorOf(const CActLayer* layer) const;
  // Appends the key; its index, or -1 for null.
  static int32_t AddKey(CActLayer* layer, CActKey* key);
  static CActKey* GetKeyAt(CActLayer* layer, int32_t n);

  // Selects the key that covers frame: 1 when the layer has run past its last key or
  // cannot select (no keys, no resource), else 0.
  int32_t SetFrame(int32_t frame, const std::vector<CActResource*>& resources);
  int32_t SelectKey(int32_t i, const std::vector<CActResource*>& resources);
  // Remembers the position and calls the layer script's Update: E_FAIL without a script
  // instance, else 0.
  int32_t RunUpdate();

  int32_t GetChildCount() const { return static_cast<int32_t>(children.size()); }
  CActLayer* GetChild(int32_t i) const;

  // Script face: publishes the layer and its subtree in an act table (slot stName).
  int32_t BindInstance(const Sqrat::Object& table, bool flag);
  // The layer instance's "script" table; empty without a script instance.
  std::shared_ptr<Sqrat::Table> GetScriptTable() const;
  // Size of the first key's visual (an exact 2D resource's source size, a text's extent).
  float GetWidth();
  float GetHeight();
  // The blit queue: script methods append to blitBack; the player swaps it into blitFront.
  int32_t BitBlt(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource, int32_t srcX,
                 int32_t srcY, int32_t blend, float alpha);
  int32_t BitBltPS(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource, int32_t srcX,
                   int32_t srcY, int32_t pixelShader);
  int32_t StretchBlt(int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight, Sqrat::Object resource,
                     int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight);
  void SetBlend(int32_t mode, float alpha) {
    blendMode = mode;
    blendAlpha = alpha;
  }
  int32_t SetBltOrder(int32_t order);
  int32_t AssociateResourceInstance(Sqrat::Object resource);
  // A new instance around the i-th child (an empty one out of range), not its bound one.
  Sqrat::Object GetChildAt(int32_t i);
  // Turns blitFront into prepared records (a visible layer only).
  int32_t PrepareBlits();
  // Draws the prepared records at (x, y): negative orders first (a visible layer only).
  int32_t DrawBlits(float x, float y);
  // Registers the script class "CActLayer" in the VM's root table; false when it fails.
  static bool RegisterScriptClass(HSQUIRRELVM vm);

  // Every script instance made around the layer; emptied when it dies.
  CScriptInstanceList scriptInstances;
  int32_t currentKey = -1;
  int32_t blendMode = 1;
  float blendAlpha = 1.0f;
  int32_t bltOrder = 0;
  std::vector<BlitCommand> blitBack;
  std::vector<BlitCommand> blitFront;
  std::vector<BlitRecord> blitRecords;

 private:
  void ClearContents();
  // Script instances that still name this layer lose their engine pointer, so that a script
  // that kept one reaches no freed layer.
  void ForgetScriptInstances();
};
