/*
 * Builds an effect from an EffectDesc and runs its techniques on a device. Building gives each
 * parameter a value store, assigns shader constants to registers, puts GLSL macros for them before
 * the shader source and compiles it. Setters change only the store and raise its version; the
 * device sees the value when BeginPass or CommitChanges compares versions and uploads what
 * differs. The call order is Begin, then BeginPass, optional CommitChanges and EndPass for each
 * pass, then End, which puts back the device state that Begin saved. Handles are the addresses of
 * the effect's own records, so the record vectors must not grow once building is done.
 */
#include "platform/gfx/d3dx9effect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace platform {

// Can be called twice: first with null semantics to learn the count, then with an array of at
// least that size. A pixel stage reports zero inputs.
HRESULT D3DXGetShaderInputSemantics(const ShaderCode* function, D3DXSEMANTIC* semantics, UINT* count) {
  if (!function || !count) return D3DERR_INVALIDCALL;
  UINT n = function->stage == ShaderCode::Vertex ? UINT(function->inputs.size()) : 0;
  if (semantics)
    for (UINT i = 0; i < n; ++i) semantics[i] = D3DXSEMANTIC{function->inputs[i].usage, function->inputs[i].usageIndex};
  *count = n;
  return D3D_OK;
}

// The names handed out point into the ShaderCode's own strings, so they are valid only while that
// object lives unchanged. Null samplers asks for the count alone.
HRESULT D3DXGetShaderSamplers(const ShaderCode* function, const char** samplers, UINT* count) {
  if (!function || !count) return D3DERR_INVALIDCALL;
  UINT n = UINT(function->samplers.size());
  if (samplers)
    for (UINT i = 0; i < n; ++i) samplers[i] = function->samplers[i].name.c_str();
  *count = n;
  return D3D_OK;
}

namespace {

// The value of a parameter; shared parameters keep theirs in the pool.
struct Storage {
  std::vector<float> data;
  IDirect3DBaseTexture9* texture = nullptr;
  std::string text;
  // Raised on each write. It starts at 1 because users of the value keep 0 for "not uploaded yet",
  // so even an untouched initial value counts as new.
  uint64_t version = 1;
  ~Storage() {
    if (texture) texture->Release();
  }
};

// Lets effects share parameter values by name. An effect holds a reference on its pool, and each
// ParamRec also holds the Storage through a shared_ptr.
class CEffectPool final : public ID3DXEffectPool {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // Finds or makes the slot for a name. Only the name is the key, not type or size. `created`
  // tells the caller that the new Storage is still empty and that it has to size and fill it.
  std::shared_ptr<Storage> Shared(const EffectParameter& p, bool* created) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = shared_[p.name];
    *created = !slot;
    if (!slot) slot = std::make_shared<Storage>();
    return slot;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Storage>> shared_;
};

struct AnnotationRec {
  EffectAnnotation desc;
};

// A parameter's description joined to its value. The value sits behind a shared_ptr so that
// effects of one pool can point to the same Storage and see each other's version changes.
struct ParamRec {
  EffectParameter desc;
  std::shared_ptr<Storage> storage;
  std::vector<AnnotationRec> annotations;
  // Floats stored for one array element: 16 for a matrix, 4 for a vector, 1 for anything else.
  // Vectors take 4 whatever their column count.
  UINT floatsPerElement = 1;
  bool IsMatrix() const { return desc.cls == D3DXPC_MATRIX_ROWS || desc.cls == D3DXPC_MATRIX_COLUMNS; }
  bool IsNumeric() const {
    return desc.type == D3DXPT_FLOAT || desc.type == D3DXPT_INT || desc.type == D3DXPT_BOOL;
  }
  bool IsTexture() const { return desc.type >= D3DXPT_TEXTURE && desc.type <= D3DXPT_TEXTURECUBE; }
  // A description with 0 elements means "not an array", yet it still occupies one element of
  // storage.
  UINT Elements() const { return std::max(1u, desc.elements); }
  // A scalar takes a full four-component register too, so float[3] uses 3 registers although it
  // stores only 3 floats.
  UINT RegistersPerElement() const { return IsMatrix() ? 4 : 1; }
};

// A compiled shader with its upload plan. Of vs and ps just the one matching the stage is set. The
// ParamRec pointers aim into CEffect::params_, which keeps its size after they are taken.
struct ShaderRec {
  EffectShader desc;
  ShaderCode code;  // the code given to the device, with its defines and samplers
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  struct Constant {
    ParamRec* param;
    UINT reg;
    // Storage version last sent to the registers; 0 forces the next upload.
    uint64_t uploaded = 0;
  };
  std::vector<Constant> constants;
  std::vector<ParamRec*> samplers;  // sampler parameters, register = position
  // Runs parallel to samplers and holds the version of the texture parameter last bound, not of
  // the sampler parameter.
  std::vector<uint64_t> samplerUploaded;
};

struct PassRec {
  EffectPass desc;
  std::vector<AnnotationRec> annotations;
};

struct TechniqueRec {
  std::string name;
  std::vector<AnnotationRec> annotations;
  std::vector<PassRec> passes;
};

enum class Kind { Parameter, Annotation, Technique, Pass };

class CEffect final : public ID3DXEffect {
 public:
  CEffect(IDirect3DDevice9* device, CEffectPool* pool) : device_(device), pool_(pool) {
    device_->AddRef();
    if (pool_) pool_->AddRef();
  }
  // Shaders go before the device reference that created them. Clearing the parameters drops their
  // Storage, which releases a texture once no other effect of the pool shares it.
  ~CEffect() override {
    for (auto& s : shaders_) {
      if (s.vs) s.vs->Release();
      if (s.ps) s.ps->Release();
    }
    params_.clear();
    if (pool_) pool_->Release();
    device_->Release();
  }

  // The order matters: parameters first, since shaders look them up by name, then shaders, since
  // passes refer to them by index, then techniques. On false the effect is half built and good
  // only for Release.
  bool Build(const EffectDesc& desc, std::string* error) {
    creator_ = desc.creator;
    params_.reserve(desc.parameters.size());
    for (const EffectParameter& p : desc.parameters) {
      ParamRec rec;
      rec.desc = p;
      bool created = true;
      // A shared parameter without a pool quietly becomes private to this effect.
      rec.storage = (p.shared && pool_) ? pool_->Shared(p, &created) : std::make_shared<Storage>();
      rec.floatsPerElement = rec.IsMatrix() ? 16 : (p.cls == D3DXPC_VECTOR ? 4 : 1);
      // Only the first effect to name a shared parameter sizes and initialises it. Later effects
      // take over the current value and their own initial values are ignored.
      if (created) {
        rec.storage->data.assign(size_t(rec.floatsPerElement) * rec.Elements(), 0.0f);
        // Missing initial values stay 0 and surplus ones are dropped: two values given for a
        // float4 yield (a, b, 0, 0).
        std::copy_n(p.initial.begin(), std::min(p.initial.size(), rec.storage->data.size()), rec.storage->data.begin());
        rec.storage->text = p.stringValue;
      }
      for (auto& a : p.annotations) rec.annotations.push_back({a});
      params_.push_back(std::move(rec));
    }
    // Handles are registered only after the vector is complete, because the addresses of its
    // elements serve as the handles.
    for (auto& p : params_) Know(&p, Kind::Parameter);
    for (auto& p : params_)
      for (auto& a : p.annotations) Know(&a, Kind::Annotation);
    for (auto& p : params_) {
      // A sampler that names no texture is accepted; Upload then binds null to its register.
      if (p.desc.type >= D3DXPT_SAMPLER && p.desc.type <= D3DXPT_SAMPLERCUBE && !p.desc.texture.empty() &&
          !Find(p.desc.texture)) {
        *error = "sampler " + p.desc.name + " reads unknown texture " + p.desc.texture;
        return false;
      }
    }

    // Sized once before building, so that each ShaderRec is filled in its final place.
    shaders_.resize(desc.shaders.size());
    for (size_t i = 0; i < desc.shaders.size(); ++i)
      if (!BuildShader(desc.shaders[i], &shaders_[i], error)) return false;
    for (auto& p : params_) {
      // GetPixelShader and GetVertexShader index shaders_ without a range check and rely on this
      // test.
      if ((p.desc.type == D3DXPT_PIXELSHADER || p.desc.type == D3DXPT_VERTEXSHADER) &&
          (p.desc.shader < 0 || size_t(p.desc.shader) >= shaders_.size())) {
        *error = "shader variable " + p.desc.name + " names no shader";
        return false;
      }
    }

    techniques_.reserve(desc.techniques.size());
    for (const EffectTechnique& t : desc.techniques) {
      TechniqueRec rec;
      rec.name = t.name;
      for (auto& a : t.annotations) rec.annotations.push_back({a});
      for (const EffectPass& p : t.passes) {
        // A negative index means the pass sets no shader of that stage, so only the upper bound is
        // an error here.
        for (int s : {p.vertexShader, p.pixelShader})
          if (s >= int(shaders_.size())) {
            *error = "pass " + p.name + " names shader " + std::to_string(s);
            return false;
          }
        if (p.vertexShader >= 0 && desc.shaders[size_t(p.vertexShader)].code.stage != ShaderCode::Vertex) {
          *error = "pass " + p.name + ": vertex shader is not a vertex stage";
          return false;
        }
        if (p.pixelShader >= 0 && desc.shaders[size_t(p.pixelShader)].code.stage != ShaderCode::Pixel) {
          *error = "pass " + p.name + ": pixel shader is not a pixel stage";
          return false;
        }
        PassRec pr;
        pr.desc = p;
        for (auto& a : p.annotations) pr.annotations.push_back({a});
        rec.passes.push_back(std::move(pr));
      }
      techniques_.push_back(std::move(rec));
    }
    // Techniques and passes are registered after they have been moved to their final place; an
    // address taken from the local `rec` would be stale.
    for (auto& t : techniques_) {
      Know(&t, Kind::Technique);
      for (auto& a : t.annotations) Know(&a, Kind::Annotation);
      for (auto& p : t.passes) {
        Know(&p, Kind::Pass);
        for (auto& a : p.annotations) Know(&a, Kind::Annotation);
      }
    }
    // The first technique is current until SetTechnique picks another. With no techniques Begin
    // fails.
    current_ = techniques_.empty() ? nullptr : &techniques_[0];
    return true;
  }

  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }

  HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DXEFFECT_DESC{creator_.c_str(), UINT(params_.size()), UINT(techniques_.size()), UINT(shaders_.size())};
    return D3D_OK;
  }

  HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    // Annotations are tried first because Param knows only parameters. They are reachable by
    // handle alone, not by name, and are described as a single 1 by 1 value.
    if (auto* a = As<AnnotationRec>(h, Kind::Annotation)) {
      *desc = D3DXPARAMETER_DESC{a->desc.name.c_str(), nullptr, a->desc.type == D3DXPT_STRING ? D3DXPC_OBJECT : D3DXPC_SCALAR,
                                 a->desc.type, 1, 1, 0, 0, 0, 0, 4};
      return D3D_OK;
    }
    ParamRec* p = Param(h);
    if (!p) return D3DERR_INVALIDCALL;
    // The strings in the result belong to the effect. The byte size comes from the storage, so a
    // matrix array of 3 reports 3 * 16 * 4 = 192 bytes.
    const EffectParameter& d = p->desc;
    *desc = D3DXPARAMETER_DESC{d.name.c_str(),
                               d.semantic.empty() ? nullptr : d.semantic.c_str(),
                               d.cls,
                               d.type,
                               d.rows,
                               d.columns,
                               d.elements,
                               UINT(p->annotations.size()),
                               0,
                               d.shared ? DWORD(D3DX_PARAMETER_SHARED) : 0,
                               UINT(p->storage->data.size() * sizeof(float))};
    return D3D_OK;
  }

  HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* desc) override {
    TechniqueRec* t = Technique(h);
    if (!t || !desc) return D3DERR_INVALIDCALL;
    *desc = D3DXTECHNIQUE_DESC{t->name.c_str(), UINT(t->passes.size()), UINT(t->annotations.size())};
    return D3D_OK;
  }

  // Passes are found by handle only, since a pass name need not be unique across techniques. The
  // function pointers lead to the final code, macros included, and are null where the pass sets no
  // shader.
  HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* desc) override {
    auto* p = As<PassRec>(h, Kind::Pass);
    if (!p || !desc) return D3DERR_INVALIDCALL;
    desc->Name = p->desc.name.c_str();
    desc->Annotations = UINT(p->annotations.size());
    desc->pVertexShaderFunction = p->desc.vertexShader >= 0 ? &shaders_[size_t(p->desc.vertexShader)].code : nullptr;
    desc->pPixelShaderFunction = p->desc.pixelShader >= 0 ? &shaders_[size_t(p->desc.pixelShader)].code : nullptr;
    return D3D_OK;
  }

  // Parameters have no children here, so a non-null parent finds nothing.
  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
    if (parent || index >= params_.size()) return nullptr;
    return H(&params_[index]);
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override {
    if (parent || !name) return nullptr;
    return H(Find(name));
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) override {
    if (parent || !semantic) return nullptr;
    for (auto& p : params_)
      if (p.desc.semantic == semantic) return H(&p);
    return nullptr;
  }
  // The object may be a parameter, technique or pass handle, or the name of a parameter or
  // technique.
  D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override {
    auto* list = AnnotationsOf(object);
    return list && index < list->size() ? H(&(*list)[index]) : nullptr;
  }
  D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) override {
    auto* list = AnnotationsOf(object);
    if (!list || !name) return nullptr;
    for (auto& a : *list)
      if (a.desc.name == name) return H(&a);
    return nullptr;
  }
  D3DXHANDLE GetTechnique(UINT index) override { return index < techniques_.size() ? H(&techniques_[index]) : nullptr; }
  D3DXHANDLE GetTechniqueByName(const char* name) override {
    if (!name) return nullptr;
    for (auto& t : techniques_)
      if (t.name == name) return H(&t);
    return nullptr;
  }
  D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
    TechniqueRec* t = Technique(technique);
    return t && index < t->passes.size() ? H(&t->passes[index]) : nullptr;
  }
  D3DXHANDLE GetPassByName(D3DXHANDLE technique, const char* name) override {
    TechniqueRec* t = Technique(technique);
    if (!t || !name) return nullptr;
    for (auto& p : t->passes)
      if (p.desc.name == name) return H(&p);
    return nullptr;
  }

  // For a texture, data points to a texture pointer and bytes is not looked at. For numbers the
  // bytes are taken as floats without conversion and cut to whole floats and to the storage size:
  // 18 bytes write 4 floats.
  HRESULT SetValue(D3DXHANDLE h, const void* data, UINT bytes) override {
    ParamRec* p = Param(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->IsTexture()) return SetTexture(h, *static_cast<IDirect3DBaseTexture9* const*>(data));
    if (!p->IsNumeric()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(bytes / sizeof(float), p->storage->data.size());
    std::memcpy(p->storage->data.data(), data, n * sizeof(float));
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT GetValue(D3DXHANDLE h, void* data, UINT bytes) override {
    ParamRec* p = Param(h);
    if (!p || !data || !p->IsNumeric()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(bytes / sizeof(float), p->storage->data.size());
    std::memcpy(data, p->storage->data.data(), n * sizeof(float));
    return D3D_OK;
  }
  HRESULT SetBool(D3DXHANDLE h, BOOL v) override { return SetFloats(h, {v ? 1.0f : 0.0f}); }
  HRESULT GetBool(D3DXHANDLE h, BOOL* v) override {
    float f;
    HRESULT hr = GetFloat(h, &f);
    // The null test on v comes after the read, so a null v still yields the result code of
    // GetFloat.
    if (SUCCEEDED(hr) && v) *v = f != 0.0f;
    return hr;
  }
  HRESULT SetInt(D3DXHANDLE h, int32_t v) override { return SetFloats(h, {float(v)}); }
  HRESULT GetInt(D3DXHANDLE h, int32_t* v) override {
    float f;
    HRESULT hr = GetFloat(h, &f);
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (SUCCEEDED(hr) && v) *v = int32_t(f);
    return hr;
  }
  HRESULT SetFloat(D3DXHANDLE h, float v) override { return SetFloats(h, {v}); }
  // Reads the first stored float, also for vectors, arrays and matrices. Numeric storage holds at
  // least one float, so index 0 exists.
  HRESULT GetFloat(D3DXHANDLE h, float* v) override {
    ParamRec* p = Param(h);
    if (!p || !v || !p->IsNumeric()) return D3DERR_INVALIDCALL;
    *v = p->storage->data[0];
    return D3D_OK;
  }
  // Fills the storage from the start across element borders. Values beyond its size are dropped,
  // and floats past a short input keep their old value.
  HRESULT SetFloatArray(D3DXHANDLE h, const float* values, UINT count) override {
    ParamRec* p = Param(h);
    if (!p || !values || !p->IsNumeric()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(count, p->storage->data.size());
    std::copy_n(values, n, p->storage->data.begin());
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    return SetFloats(h, {v->x, v->y, v->z, v->w});
  }
  HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    ParamRec* p = Param(h);
    if (!p || !v || !p->IsNumeric()) return D3DERR_INVALIDCALL;
    // Parameters with fewer than four floats are padded with zeros, so a scalar 2 reads as (2, 0,
    // 0, 0).
    float f[4] = {};
    std::copy_n(p->storage->data.begin(), std::min<size_t>(4, p->storage->data.size()), f);
    *v = D3DXVECTOR4(f[0], f[1], f[2], f[3]);
    return D3D_OK;
  }
  HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* values, UINT count) override {
    ParamRec* p = Param(h);
    // Only four-float elements match the layout of D3DXVECTOR4, which allows the straight copy of
    // 16 bytes per element.
    if (!p || !values || !p->IsNumeric() || p->floatsPerElement != 4) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(count, p->Elements());
    std::memcpy(p->storage->data.data(), values, n * 16);
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override {
    ParamRec* p = Param(h);
    if (!p || !m || !p->IsMatrix()) return D3DERR_INVALIDCALL;
    // 64 bytes are the 16 floats of one matrix, kept in row order; Upload does the transposing.
    // For an array this sets element 0 only.
    std::memcpy(p->storage->data.data(), &m->_11, 64);
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
    ParamRec* p = Param(h);
    if (!p || !m || !p->IsMatrix()) return D3DERR_INVALIDCALL;
    std::memcpy(&m->_11, p->storage->data.data(), 64);
    return D3D_OK;
  }
  HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
    ParamRec* p = Param(h);
    if (!p || !m || !p->IsMatrix()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(count, p->Elements());
    std::memcpy(p->storage->data.data(), m, n * 64);
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
    ParamRec* p = Param(h);
    if (!p || !p->IsTexture()) return D3DERR_INVALIDCALL;
    // The new reference is taken before the old one is dropped, so setting the same texture again
    // cannot destroy it in between.
    if (t) t->AddRef();
    if (p->storage->texture) p->storage->texture->Release();
    p->storage->texture = t;
    ++p->storage->version;
    return D3D_OK;
  }
  HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** t) override {
    ParamRec* p = Param(h);
    if (!p || !t || !p->IsTexture()) return D3DERR_INVALIDCALL;
    *t = p->storage->texture;
    // The caller gets a reference of its own and must release it. An unset texture gives null with
    // D3D_OK.
    if (*t) (*t)->AddRef();
    return D3D_OK;
  }
  // The returned text belongs to the effect or its pool storage and must not be freed by the
  // caller.
  HRESULT GetString(D3DXHANDLE h, const char** v) override {
    if (!v) return D3DERR_INVALIDCALL;
    if (auto* a = As<AnnotationRec>(h, Kind::Annotation)) {
      if (a->desc.type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
      *v = a->desc.stringValue.c_str();
      return D3D_OK;
    }
    ParamRec* p = Param(h);
    if (!p || p->desc.type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    *v = p->storage->text.c_str();
    return D3D_OK;
  }
  HRESULT GetPixelShader(D3DXHANDLE h, IDirect3DPixelShader9** shader) override {
    ParamRec* p = Param(h);
    if (!p || !shader || p->desc.type != D3DXPT_PIXELSHADER) return D3DERR_INVALIDCALL;
    *shader = shaders_[size_t(p->desc.shader)].ps;
    if (*shader) (*shader)->AddRef();
    // A variable whose shader is of the vertex stage has a null ps, which is reported as a
    // failure.
    return *shader ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT GetVertexShader(D3DXHANDLE h, IDirect3DVertexShader9** shader) override {
    ParamRec* p = Param(h);
    if (!p || !shader || p->desc.type != D3DXPT_VERTEXSHADER) return D3DERR_INVALIDCALL;
    *shader = shaders_[size_t(p->desc.shader)].vs;
    if (*shader) (*shader)->AddRef();
    return *shader ? D3D_OK : D3DERR_INVALIDCALL;
  }

  HRESULT SetTechnique(D3DXHANDLE h) override {
    TechniqueRec* t = Technique(h);
    if (!t) return D3DERR_INVALIDCALL;
    current_ = t;
    return D3D_OK;
  }
  D3DXHANDLE GetCurrentTechnique() override { return H(current_); }

  // State is saved once for the whole technique, before any pass has touched the device. A second
  // Begin without End is refused, as it would overwrite the saved state.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (!current_ || inBegin_) return D3DERR_INVALIDCALL;
    inBegin_ = true;
    saveFlags_ = flags;
    saved_ = Saved{};
    if (!(flags & D3DXFX_DONOTSAVESTATE)) SaveState();
    if (passes) *passes = UINT(current_->passes.size());
    return D3D_OK;
  }

  HRESULT BeginPass(UINT index) override {
    if (!inBegin_ || pass_ || index >= current_->passes.size()) return D3DERR_INVALIDCALL;
    pass_ = &current_->passes[index];
    const EffectPass& d = pass_->desc;
    // Results of the individual state calls are ignored; a refused state does not stop the pass.
    for (auto& [state, value] : d.renderStates) device_->SetRenderState(state, value);
    for (auto& s : d.stageStates) device_->SetTextureStageState(s.stage, s.type, s.value);
    // A pass without a shader index leaves the device's current shader of that stage in place.
    if (d.vertexShader >= 0) device_->SetVertexShader(shaders_[size_t(d.vertexShader)].vs);
    if (d.pixelShader >= 0) device_->SetPixelShader(shaders_[size_t(d.pixelShader)].ps);
    // Registers and samplers may have been overwritten by another pass or effect since the last
    // use, so the versions are cleared and CommitChanges sends everything for these shaders.
    for (int s : {d.vertexShader, d.pixelShader}) {
      if (s < 0) continue;
      for (auto& c : shaders_[size_t(s)].constants) c.uploaded = 0;
      std::fill(shaders_[size_t(s)].samplerUploaded.begin(), shaders_[size_t(s)].samplerUploaded.end(), 0);
    }
    return CommitChanges();
  }

  // Needed after changing parameters inside an open pass, before drawing. It sends only values
  // whose version moved since the last upload and does not repeat render or stage states.
  HRESULT CommitChanges() override {
    if (!pass_) return D3DERR_INVALIDCALL;
    for (int s : {pass_->desc.vertexShader, pass_->desc.pixelShader})
      if (s >= 0) Upload(shaders_[size_t(s)]);
    return D3D_OK;
  }

  HRESULT EndPass() override {
    if (!pass_) return D3DERR_INVALIDCALL;
    // The device keeps the pass's states and shaders until the next pass or End changes them.
    pass_ = nullptr;
    return D3D_OK;
  }

  HRESULT End() override {
    if (!inBegin_) return D3DERR_INVALIDCALL;
    // Also closes a pass that was left open.
    pass_ = nullptr;
    inBegin_ = false;
    if (!(saveFlags_ & D3DXFX_DONOTSAVESTATE)) RestoreState();
    return D3D_OK;
  }

  HRESULT OnLostDevice() override {
    lost_ = true;  // shaders and parameters live outside the default pool: nothing to release
    return D3D_OK;
  }
  HRESULT OnResetDevice() override {
    lost_ = false;
    return D3D_OK;
  }

 private:
  // Device state as it was at Begin. The texture and shader pointers carry the references that the
  // device's Get calls added; RestoreState gives them up.
  struct Saved {
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> renderStates;
    std::vector<EffectPass::StageState> stageStates;
    std::vector<std::tuple<DWORD, D3DSAMPLERSTATETYPE, DWORD>> samplerStates;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> textures;
    bool shaders = false;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
  };

  // Gives the used parameters consecutive registers in the order of `uses`. A matrix, a float[3]
  // and a float4 start at registers 0, 4 and 7. Each name becomes a macro or function, so the GLSL
  // body can use parameter names directly.
  bool BuildShader(const EffectShader& in, ShaderRec* out, std::string* error) {
    out->desc = in;
    out->code = in.code;
    bool vertex = in.code.stage == ShaderCode::Vertex;
    const char* bank = vertex ? "vc" : "pc";
    UINT limit = vertex ? 256 : 224;
    UINT next = 0;
    std::ostringstream defines;
    for (const std::string& name : in.uses) {
      ParamRec* p = Find(name);
      if (!p || !p->IsNumeric()) {
        *error = "shader uses unknown or non-numeric parameter " + name;
        return false;
      }
      UINT reg = next;
      UINT count = p->Elements() * p->RegistersPerElement();
      // A range may end exactly at the limit: in a pixel shader a matrix at register 220 ends at
      // 224 and fits. Upload relies on this bound for its local array.
      if (reg + count > limit) {
        *error = "shader constants exceed the register file at " + name;
        return false;
      }
      next += count;
      out->constants.push_back({p, reg, 0});
      // Writes a register reference with an offset: for a vertex shader and reg 4, r(" + 1") gives
      // "vc[4 + 1]".
      auto r = [&](const std::string& offset) { return std::string(bank) + "[" + std::to_string(reg) + offset + "]"; };
      bool array = p->desc.elements > 0;
      // Single values become macros, while arrays become a function called name_at(i). With reg 8,
      // element 2 of a matrix array reads registers 16 to 19.
      if (p->IsMatrix()) {
        if (array)
          defines << "mat4 " << name << "_at(int i) { return mat4(" << r(" + 4 * i") << ", " << r(" + 4 * i + 1") << ", "
                  << r(" + 4 * i + 2") << ", " << r(" + 4 * i + 3") << "); }\n";
        else
          defines << "#define " << name << " mat4(" << r("") << ", " << r(" + 1") << ", " << r(" + 2") << ", "
                  << r(" + 3") << ")\n";
      } else if (p->desc.cls == D3DXPC_VECTOR) {
        if (array)
          defines << "vec4 " << name << "_at(int i) { return " << r(" + i") << "; }\n";
        else
          defines << "#define " << name << " " << r("") << "\n";
      } else {
        // Registers hold floats only, so int and bool parameters are converted back in the shader
        // from the x component.
        std::string conv = p->desc.type == D3DXPT_INT ? "int" : p->desc.type == D3DXPT_BOOL ? "bool" : "float";
        if (array)
          defines << conv << " " << name << "_at(int i) { return " << conv << "(" << r(" + i") << ".x); }\n";
        else
          defines << "#define " << name << " " << conv << "(" << r("") << ".x)\n";
      }
    }
    if (!in.samplers.empty() && vertex) {
      *error = "vertex shaders take no samplers here";
      return false;
    }
    // The position in the list is the register number, which Upload and SaveState use as the
    // device's sampler index.
    for (size_t i = 0; i < in.samplers.size(); ++i) {
      ParamRec* p = Find(in.samplers[i]);
      if (!p || p->desc.type < D3DXPT_SAMPLER || p->desc.type > D3DXPT_SAMPLERCUBE || i >= kMaxSamplers) {
        *error = "shader uses unknown sampler " + in.samplers[i];
        return false;
      }
      out->samplers.push_back(p);
      out->code.samplers.push_back(
          {p->desc.name, uint8_t(i), p->desc.type == D3DXPT_SAMPLERCUBE ? SamplerKind::Cube : SamplerKind::Tex2D});
      defines << "#define " << p->desc.name << " s" << i << "\n";
    }
    out->samplerUploaded.assign(out->samplers.size(), 0);
    // The macros must stand before the body that uses them.
    out->code.source = defines.str() + in.code.source;
    std::string log;
    // Creating the shader also compiles it, so errors in the GLSL appear while building and not at
    // the first draw.
    HRESULT hr = vertex ? device_->CreateVertexShaderGLSL(out->code, &out->vs, &log)
                        : device_->CreatePixelShaderGLSL(out->code, &out->ps, &log);
    if (FAILED(hr)) {
      *error = std::string(vertex ? "vertex" : "pixel") + " shader does not compile: " + log;
      return false;
    }
    return true;
  }

  void Upload(ShaderRec& s) {
    bool vertex = s.desc.code.stage == ShaderCode::Vertex;
    // Large enough for the whole vertex bank of 256 registers, the bigger of the two.
    float regs[4 * 256];
    for (auto& c : s.constants) {
      ParamRec* p = c.param;
      if (c.uploaded == p->storage->version) continue;
      c.uploaded = p->storage->version;
      const std::vector<float>& data = p->storage->data;
      UINT elements = p->Elements();
      UINT count = elements * p->RegistersPerElement();
      // Clears the components a scalar leaves unset: 2.5 is sent as (2.5, 0, 0, 0).
      std::fill(regs, regs + count * 4, 0.0f);
      for (UINT e = 0; e < elements; ++e) {
        const float* src = data.data() + size_t(e) * p->floatsPerElement;
        float* dst = regs + size_t(e) * p->RegistersPerElement() * 4;
        // The value in row 0, column 1 moves from src[1] to dst[4], the first component of the
        // second register.
        if (p->IsMatrix()) {
          // Registers hold the columns, so that mat4(registers) in GLSL is the matrix itself.
          for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) dst[col * 4 + row] = src[row * 4 + col];
        } else {
          std::copy_n(src, p->floatsPerElement, dst);
        }
      }
      if (vertex)
        device_->SetVertexShaderConstantF(c.reg, regs, count);
      else
        device_->SetPixelShaderConstantF(c.reg, regs, count);
    }
    for (size_t i = 0; i < s.samplers.size(); ++i) {
      ParamRec* sampler = s.samplers[i];
      ParamRec* texture = sampler->desc.texture.empty() ? nullptr : Find(sampler->desc.texture);
      // With no texture the version counts as 1, which differs from the cleared 0, so null is
      // bound once per BeginPass and then skipped.
      uint64_t version = texture ? texture->storage->version : 1;
      if (s.samplerUploaded[i] == version) continue;
      s.samplerUploaded[i] = version;
      device_->SetTexture(DWORD(i), texture ? texture->storage->texture : nullptr);
      // Sampler states go out only together with the texture, since both hang on the same version
      // test.
      for (auto& [type, value] : sampler->desc.samplerStates) device_->SetSamplerState(DWORD(i), type, value);
    }
  }

  // Records just what the passes of the current technique can change, plus the shaders. Shader
  // constants are not saved and keep the effect's values after End.
  void SaveState() {
    auto addRs = [&](D3DRENDERSTATETYPE st) {
      // A render state used by several passes is saved once.
      for (auto& [s, v] : saved_.renderStates)
        if (s == st) return;
      DWORD v = 0;
      device_->GetRenderState(st, &v);
      saved_.renderStates.push_back({st, v});
    };
    for (auto& pass : current_->passes) {
      for (auto& [st, v] : pass.desc.renderStates) addRs(st);
      for (auto& ss : pass.desc.stageStates) {
        DWORD v = 0;
        device_->GetTextureStageState(ss.stage, ss.type, &v);
        // Several passes may record the same stage state twice. That is harmless, because nothing
        // is set while saving and both entries hold the same value.
        saved_.stageStates.push_back({ss.stage, ss.type, v});
      }
      // This flag leaves out the textures as well as the sampler states.
      if (!(saveFlags_ & D3DXFX_DONOTSAVESAMPLERSTATE) && pass.desc.pixelShader >= 0) {
        ShaderRec& ps = shaders_[size_t(pass.desc.pixelShader)];
        for (size_t i = 0; i < ps.samplers.size(); ++i) {
          IDirect3DBaseTexture9* t = nullptr;
          device_->GetTexture(DWORD(i), &t);
          // Null is recorded too, so that a register which was empty is emptied again. Each entry
          // owns its own reference, even when two passes use the same register.
          saved_.textures.push_back({DWORD(i), t});
          for (auto& [type, value] : ps.samplers[i]->desc.samplerStates) {
            DWORD v = 0;
            device_->GetSamplerState(DWORD(i), type, &v);
            saved_.samplerStates.emplace_back(DWORD(i), type, v);
          }
        }
      }
    }
    if (!(saveFlags_ & D3DXFX_DONOTSAVESHADERSTATE)) {
      saved_.shaders = true;
      device_->GetVertexShader(&saved_.vs);
      device_->GetPixelShader(&saved_.ps);
    }
  }

  void RestoreState() {
    for (auto& [st, v] : saved_.renderStates) device_->SetRenderState(st, v);
    for (auto it = saved_.stageStates.rbegin(); it != saved_.stageStates.rend(); ++it)
      device_->SetTextureStageState(it->stage, it->type, it->value);
    for (auto it = saved_.samplerStates.rbegin(); it != saved_.samplerStates.rend(); ++it)
      device_->SetSamplerState(std::get<0>(*it), std::get<1>(*it), std::get<2>(*it));
    for (auto it = saved_.textures.rbegin(); it != saved_.textures.rend(); ++it) {
      device_->SetTexture(it->first, it->second);
      // The saved reference is dropped only after the texture has been handed back to the device.
      if (it->second) it->second->Release();
    }
    if (saved_.shaders) {
      device_->SetVertexShader(saved_.vs);
      device_->SetPixelShader(saved_.ps);
      if (saved_.vs) saved_.vs->Release();
      if (saved_.ps) saved_.ps->Release();
    }
    // Forgets the pointers whose references have just been given up.
    saved_ = Saved{};
  }

  // Shared path of the scalar and vector setters. It writes only as many floats as both sides
  // have: SetFloat on a vector changes x alone, and SetVector on a scalar stores just x. Matrices
  // are refused.
  HRESULT SetFloats(D3DXHANDLE h, std::initializer_list<float> values) {
    ParamRec* p = Param(h);
    if (!p || !p->IsNumeric() || p->IsMatrix()) return D3DERR_INVALIDCALL;
    size_t n = std::min(values.size(), p->storage->data.size());
    std::copy_n(values.begin(), n, p->storage->data.begin());
    ++p->storage->version;
    return D3D_OK;
  }

  void Know(const void* record, Kind kind) { handles_[record] = kind; }
  D3DXHANDLE H(const void* record) const { return static_cast<D3DXHANDLE>(record); }

  // Turns a handle into a record only if its address is registered with the wanted kind. The
  // handle is not dereferenced before that, so the cast cannot produce the wrong type.
  template <class T>
  T* As(D3DXHANDLE h, Kind kind) {
    auto it = handles_.find(static_cast<const void*>(h));
    if (it == handles_.end() || it->second != kind) return nullptr;
    return static_cast<T*>(const_cast<void*>(static_cast<const void*>(h)));
  }

  bool IsHandle(D3DXHANDLE h) const { return handles_.count(static_cast<const void*>(h)) != 0; }

  // Linear search; with duplicate names the first parameter wins.
  ParamRec* Find(const std::string& name) {
    for (auto& p : params_)
      if (p.desc.name == name) return &p;
    return nullptr;
  }

  // A parameter by handle, or by name when the handle is none of ours.
  ParamRec* Param(D3DXHANDLE h) {
    if (!h) return nullptr;
    // A handle of another kind, such as a technique's, gives null here and is not read as a name.
    if (IsHandle(h)) return As<ParamRec>(h, Kind::Parameter);
    return Find(h);
  }

  // Same rule as Param: a known handle must be a technique, and any other pointer is read as a
  // null-terminated name.
  TechniqueRec* Technique(D3DXHANDLE h) {
    if (!h) return nullptr;
    if (IsHandle(h)) return As<TechniqueRec>(h, Kind::Technique);
    for (auto& t : techniques_)
      if (t.name == h) return &t;
    return nullptr;
  }

  std::vector<AnnotationRec>* AnnotationsOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    if (auto* p = As<ParamRec>(h, Kind::Parameter)) return &p->annotations;
    if (auto* t = As<TechniqueRec>(h, Kind::Technique)) return &t->annotations;
    if (auto* p = As<PassRec>(h, Kind::Pass)) return &p->annotations;
    // Names are tried only for unknown pointers, parameters before techniques, so a parameter
    // hides a technique of the same name. Passes cannot be reached by name.
    if (!IsHandle(h)) {
      if (ParamRec* p = Find(h)) return &p->annotations;
      if (TechniqueRec* t = Technique(h)) return &t->annotations;
    }
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
  IDirect3DDevice9* device_;
  CEffectPool* pool_;
  std::string creator_;
  // Handles, shader constants and sampler lists point at these elements, so nothing may be added
  // or removed after Build.
  std::vector<ParamRec> params_;
  std::vector<ShaderRec> shaders_;
  std::vector<TechniqueRec> techniques_;
  std::unordered_map<const void*, Kind> handles_;
  TechniqueRec* current_ = nullptr;
  // The open pass, or null between passes; BeginPass and CommitChanges use it to check the call
  // order.
  PassRec* pass_ = nullptr;
  bool inBegin_ = false;
  bool lost_ = false;
  // Flags given to Begin, kept so that End decides about restoring in the same way Begin decided
  // about saving.
  DWORD saveFlags_ = 0;
  Saved saved_;
};

}  // namespace

// The pool starts with one reference, which belongs to the caller. Effects add their own, so the
// caller may release it while effects still use it.
HRESULT D3DXCreateEffectPool(ID3DXEffectPool** pool) {
  if (!pool) return D3DERR_INVALIDCALL;
  *pool = new CEffectPool;
  return D3D_OK;
}

// The flags argument is ignored. The pool may be null; otherwise it must come from
// D3DXCreateEffectPool, as it is cast without a check.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const EffectDesc& desc, DWORD, ID3DXEffectPool* pool,
                         ID3DXEffect** effect, std::string* errors) {
  if (!device || !effect) return D3DERR_INVALIDCALL;
  *effect = nullptr;
  auto* e = new CEffect(device, static_cast<CEffectPool*>(pool));
  std::string why;
  if (!e->Build(desc, &why)) {
    if (errors) *errors = why;
    // Drops the only reference, which deletes the effect together with the shaders made before the
    // failure. The caller's pointer stays null.
    e->Release();
    return D3DERR_INVALIDCALL;
  }
  *effect = e;
  return D3D_OK;
}

}  // namespace platform
