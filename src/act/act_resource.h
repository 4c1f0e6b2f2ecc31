#pragma once
// The resources of an act: the common base (id, name, own shared pointer, script face),
// bitmaps loaded from image files, render targets and chip maps.
#include <cstdint>
#include <memory>
#include <string>

#include "act/chip_data.h"
#include "act/script_instances.h"
#include "act/self_owned.h"
#include "core/handle.h"
#include "property/binder.h"
#include "property/serializable.h"
#include "binding/sqrat_object.h"

class CActResource : public NamespaceProperty::ISerializable, public TSelfOwned<CActResource> {
 public:
  CActResource();
  ~CActResource() override;
  // Drops the resource's own reference (layers and blits that share it keep it alive).
  void Release() override { ReleaseSelf(); }
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;
  // Registers the resource's script class in the VM's root table: E_INVALIDARG for no VM, else 0.
  virtual int32_t RegisterScriptClass(HSQUIRRELVM vm);
  // Stores a new instance around the resource into the existing slot `name` of object.
  virtual int32_t BindInstance(const Sqrat::Object& object, const char* name);
  // Creates slot `name` (stName when empty) in table holding a new instance around the resource.
  virtual int32_t SetInstance(const Sqrat::Object& table, const char* name);
  // A copy for a staged act; device resources are shared with the source.
  virtual CActResource* Clone() = 0;
  virtual std::string GetTextureName() { return std::string(); }
  virtual void Render() {}
  virtual void Update() {}

  int32_t resourceID = -1;
  std::string stName = "Resource#";
  // Every script instance made around the resource; emptied when it dies.
  CScriptInstanceList scriptInstances;

 protected:
  // The name of the resource's script class ("" when it has none).
  virtual const char* ScriptClassName() const { return ""; }
  // Pushes a new instance of the resource's script class (the class exists).
  virtual void PushScriptInstance(HSQUIRRELVM vm) { sq_pushnull(vm); }
  // Registers the class when the root table lacks it; false when that fails.
  bool EnsureScriptClass(HSQUIRRELVM vm);
};

// A bitmap resource; the source rectangle selects the part of the image it shows.
class CActResource2D : public CActResource {
 public:
  CActResource2D() = default;
  ~CActResource2D() override;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActResource2D>& table);
  int32_t RegisterScriptClass(HSQUIRRELVM vm) override;
  CActResource* Clone() override;
  std::string GetTextureName() override { return stTextureName; }

  // Loads the texture from baseDirectory + stTextureName (".dds", ".png", ".bmp", as is).
  virtual bool LoadResource(const char* baseDirectory);
  // Releases the texture unless it is shared; the handle is cleared in every case. True.
  virtual bool ReleaseResource();
  // The script method "LoadTexture".
  bool LoadTexture(const char* baseDirectory) { return LoadResource(baseDirectory); }

  bool sharedTexture = false;
  std::string stTextureName;
  Handle texture;
  int32_t image_width = 256;
  int32_t image_height = 256;
  float src_x = 0, src_y = 0, src_width = 0, src_height = 0;
  bool sourceRectUnset = true;

 protected:
  const char* ScriptClassName() const override { return "CActResource2D"; }
  void PushScriptInstance(HSQUIRRELVM vm) override;
  void CopyTo(CActResource2D& copy) const;
};

// A resource that owns a render-target texture, or that captures the back buffer; its record
// uses its own property table.
class CActRenderTarget : public CActResource2D {
 public:
  CActRenderTarget() = default;
  ~CActRenderTarget() override;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActRenderTarget>& table);
  int32_t RegisterScriptClass(HSQUIRRELVM vm) override;
  CActResource* Clone() override;
  std::string GetTextureName() override { return "@RenderTarget VRAM"; }
  // Performs a requested back-buffer capture.
  void Render() override;

  // A fresh render-target texture of the size, joined to the device's restore list once.
  virtual bool Resize(int32_t width, int32_t height);
  // Keeps a system-memory copy of the contents for a device reset.
  void SaveContents();
  // Makes the target a back-buffer snapshot of the back buffer's size; false when the back
  // buffer cannot be read.
  bool PrepareBackbufferSnapshot();
  // The script method "SetCapture".
  void SetCapture() { captureRequested = true; }

  // Device loss and restore of the target's texture.
  void OnLost();
  void OnRestore();

  bool captureRequested = false;
  bool backbufferSnapshot = false;
  Handle savedCopy;

 protected:
  const char* ScriptClassName() const override { return "CActRenderTarget"; }
  void PushScriptInstance(HSQUIRRELVM vm) override;

 private:
  bool restoreRegistered_ = false;
};

// A chip-map resource: the chip data file it reads.
class CActResourceChip : public CActResource {
 public:
  CActResourceChip() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActResourceChip>& table);
  CActResource* Clone() override;
  std::string GetTextureName() override { return stChipFile; }
  // The mesh chips' takes by the wall clock, and their instances' matrices.
  void Update() override;
  // The mesh chips' matrices from their takes where they stand.
  void Render() override;
  // Loads the chip data from baseDirectory + stChipFile; on failure the old data stays.
  virtual bool LoadResource(const char* baseDirectory);
  // Loads the files that a chip map flagged as needed.
  virtual bool LoadNeededResources(const char* ignored);
  virtual bool SetResourceFlag(int32_t resourceID, bool needed);
  std::shared_ptr<ResourceInfo> FindResource(int32_t resourceID);
  ChipInfo* FindChip(int32_t chipID);
  // Sets or clears one bit (0 to 63) of the chip's flag set flag1:flag0.
  bool SetChipFlag(int32_t chipID, int32_t bit, bool on);
  // The chip's record itself (not a copy); null for a missing chip.
  ChipInfo* GetChipInfo(int32_t chipID) { return FindChip(chipID); }
  // The script method: an instance referring to the record (to nothing for a missing chip),
  // emptied when the chip data goes.
  Sqrat::Object GetChipInfoInstance(int32_t chipID);
  int32_t RegisterScriptClass(HSQUIRRELVM vm) override;
  const char* ScriptClassName() const override { return "CActResourceChip"; }
  void PushScriptInstance(HSQUIRRELVM vm) override;

  std::string stChipFile;
  std::shared_ptr<CChipData> chipData;
  std::string baseDirectory;
};
