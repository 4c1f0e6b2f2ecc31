#pragma once
// The layout that lays out a chip map: its stored properties and placed chips.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "act/act_resource.h"
#include "squirrel/squirrel.h"
#include "layout2d/act_layer_layout.h"
#include "layout2d/chip_layout.h"
#include "property/user_data.h"

class C2DMapLayout : public CActLayerLayout {
 public:
  // Bytes of a chip record as written.
  static constexpr uint32_t kStoredChipRecordSize = 40;

  C2DMapLayout() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<C2DMapLayout>& table);

  CActLayerLayout* Clone() override;
  platform::HRESULT SetLayer(CActLayer* newLayer) override;
  platform::HRESULT Update() override { return PrepareChips(0, 0, INT_MAX, INT_MAX); }
  platform::HRESULT DrawLayout(float x, float y) override;
  platform::HRESULT BindInstance() override;
  // Registers "C2DMapLayout" and "ChipLayout" in the VM's root table.
  static bool Bind(HSQUIRRELVM vm);

  // Script methods and read-only properties.
  int32_t ScriptPreArrangement() { return static_cast<int32_t>(PreArrangement()); }
  int32_t GetChipByPosition(int32_t x, int32_t y);
  bool SetChipRect(int32_t chipID, int32_t left, int32_t top, int32_t width, int32_t height);
  bool SetChipLayout(int32_t index, int32_t left, int32_t top);
  ChipLayout* GetChipLayout(int32_t index);
  // The record as a "ChipLayout" instance, null when out of range.
  Sqrat::Object ScriptGetChipLayout(int32_t index);
  bool SetChipID(int32_t index, int32_t chipID);
  int32_t GetChipID(int32_t index);
  int32_t GetLeft() const { return chips.empty() ? 0 : chips.front().left; }
  int32_t GetRight();
  int32_t GetChipCount() const { return static_cast<int32_t>(chips.size()); }
  // Lists the chips inside the view and makes the sprites of those it lists.
  virtual platform::HRESULT PrepareChips(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Computes the chips' boxes, sorts them by box and sets the culling margins and map bounds.
  platform::HRESULT PreArrangement();

  struct ListedChip {
    ChipInfo* info;
    ChipLayout* chip;
    int32_t index;
  };
  // Appends the chips whose boxes lie in the view (widened by the culling margins) to list
  // from position count; hint is where the scan starts and becomes the first chip listed.
  platform::HRESULT ListVisibleChips(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                     std::vector<ListedChip>& list, int32_t& count, int32_t* hint);
  platform::HRESULT CreateChipSprite(ChipLayout& chip);
  // The layer's chip resource, or null once it has been deleted (or there is none).
  CActResourceChip* ChipResource();
  // Mesh chips need the mesh controller's sprite, which does not exist yet: they get none.
  std::shared_ptr<IRender> CreateMeshChipSprite(ChipLayout& chip, MeshResourceInfo& mesh);

    CActLayer* layer = nullptr;  // not owned

  int32_t layerType = 0;
  int32_t maxChipWidth = INT_MAX, maxChipHeight = INT_MAX;
  float alpha = 1.0f;
  float scale = 1.0f;
  int32_t blend = 1;
  int32_t textureFilter = 0;
  bool zTestEnable = false, zWriteEnable = false;
  bool alphaTestEnable = true;
  int32_t curringType = 0;
  int32_t mapChipLeft = 0, mapChipRight = 0, mapChipTop = 0, mapChipBottom = 0;
  std::vector<ChipLayout> chips;
  CActResourceChip* chipResource = nullptr;  // the layer's resource, not owned
  std::weak_ptr<CActResource> chipResourceAlive;  // tells when that resource has been deleted
  std::weak_ptr<CChipData> chipDataRef;
  std::vector<ChipInfo*> resolvedInfos;
  std::vector<std::shared_ptr<ResourceInfo>> chipResources;
  std::vector<std::shared_ptr<IRender>> drawList;
  float renderOffsetX = 0, renderOffsetY = 0, renderZ = 0;
  int32_t cullHint = 0;
  bool cloned = false;

 private:
  void DropSprites();
};
