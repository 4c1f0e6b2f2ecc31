#pragma once
// Act files for the tests: acts built in memory and written with the records' own Save,
// behind the file header; loose files in a fresh folder; a script VM.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/act_time_line.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "render/render_fixtures.h"
#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"
#include "support/byte_writer.h"

namespace acttest {

using rendertest::TempFolder;

// The header of an act file followed by the act record.
inline std::vector<uint8_t> ActFile(const std::vector<uint8_t>& record, uint32_t magic = kActFileMagic,
                                    uint32_t version = 1, const std::vector<uint8_t>& skipped = {}) {
  testsupport::ByteWriter w;
  w.U32(magic).U32(version).U32(static_cast<uint32_t>(skipped.size()));
  w.Bytes(skipped.data(), skipped.size());
  w.Bytes(record.data(), record.size());
  return w.bytes;
}

inline std::vector<uint8_t> RecordOf(NamespaceProperty::ISerializable& object) {
  NamespaceProperty::CMemoryWriter writer;
  EXPECT_TRUE(object.Save(&writer));
  return writer.Bytes();
}

inline CActLayer* NewLayer(int32_t layerID, int32_t parentID = -1, int32_t resourceID = -1) {
  auto* layer = new CActLayer;
  layer->layerID = layerID;
  layer->parentID = parentID;
  layer->resourceID = resourceID;
  layer->stName = "L" + std::to_string(layerID);
  return layer;
}

inline CActKey* NewKey(int32_t beginFrame, int32_t activeLength, int32_t resourceID, float x = 0, float y = 0,
                       float z = 0) {
  auto* key = new CActKey;
  key->beginFrame = beginFrame;
  key->activeLength = activeLength;
  key->resourceID = resourceID;
  key->layerX = x, key->layerY = y, key->layerZ = z;
  return key;
}

inline CActResource2D* NewBitmap(int32_t resourceID, const std::string& textureName) {
  auto* resource = new CActResource2D;
  resource->resourceID = resourceID;
  resource->stTextureName = textureName;
  resource->stName = "R" + std::to_string(resourceID);
  return resource;
}

// Every read code back to the declared tables, so one test's schemas do not reach another.
inline void ResetActTables() {
  using namespace NamespaceProperty;
  BinderOf<CAct>().ResetReadCodes();
  BinderOf<CActLayer>().ResetReadCodes();
  BinderOf<CActKey>().ResetReadCodes();
  BinderOf<CActTimeLine>().ResetReadCodes();
  BinderOf<CActScript>().ResetReadCodes();
  BinderOf<CActResource2D>().ResetReadCodes();
  BinderOf<CActRenderTarget>().ResetReadCodes();
  BinderOf<CActResourceChip>().ResetReadCodes();
}

// A VM of its own that the binding layer uses as its default.
class ScriptVM {
 public:
  ScriptVM() : vm(sq_open(1024)) {
    previous_ = Sqrat::DefaultVM;
    Sqrat::DefaultVM = vm;
  }
  ~ScriptVM() {
    Sqrat::DefaultVM = previous_;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;

  // Runs source in the root table; false on a compile or run error.
  bool Run(const std::string& source) {
    SQInteger top = sq_gettop(vm);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "test", SQTrue));
    if (ok) {
      sq_pushroottable(vm);
      ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    }
    sq_settop(vm, top);
    return ok;
  }
  // The integer value of a root-table expression, or fallback.
  SQInteger Int(const std::string& expression, SQInteger fallback = -999) {
    SQInteger top = sq_gettop(vm);
    SQInteger value = fallback;
    std::string source = "return (" + expression + ");";
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "expr", SQTrue))) {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) {
        if (sq_gettype(vm, -1) == OT_BOOL) {
          SQBool b;
          sq_getbool(vm, -1, &b);
          value = b;
        } else {
          sq_getinteger(vm, -1, &value);
        }
      }
    }
    sq_settop(vm, top);
    return value;
  }
  Sqrat::Object Root() {
    sq_pushroottable(vm);
    Sqrat::Object root(vm, -1);
    sq_pop(vm, 1);
    return root;
  }
  Sqrat::Object NewTable() {
    sq_newtable(vm);
    Sqrat::Object table(vm, -1);
    sq_pop(vm, 1);
    return table;
  }
  HSQUIRRELVM vm;

 private:
  HSQUIRRELVM previous_;
};

}  // namespace acttest
