#pragma once
// D3DX-shaped effects. An effect is built from an EffectDesc, our own C++ description of
// what an effect file holds: parameters (with semantics, annotations and initial values),
// shaders written in GLSL (see ShaderCode) with the parameters and samplers they use,
// techniques and passes with their states. Parameter registers are assigned when the
// effect is made, and each shader gets a define per parameter it uses:
//   matrix  name -> mat4 built from its registers (use as `v * name`, like mul(v, name))
//   vector  name -> vec4;  scalar name -> float;  arrays: name_at(i)
//   sampler name -> the sampler it is bound to (s0, s1, ... in the order listed)
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9math.h"

namespace platform {

using D3DXHANDLE = const char*;

enum D3DXPARAMETER_CLASS : uint32_t {
  D3DXPC_SCALAR,
  D3DXPC_VECTOR,
  D3DXPC_MATRIX_ROWS,
  D3DXPC_MATRIX_COLUMNS,
  D3DXPC_OBJECT,
  D3DXPC_STRUCT,
};

enum D3DXPARAMETER_TYPE : uint32_t {
  D3DXPT_VOID,
  D3DXPT_BOOL,
  D3DXPT_INT,
  D3DXPT_FLOAT,
  D3DXPT_STRING,
  D3DXPT_TEXTURE,
  D3DXPT_TEXTURE1D,
  D3DXPT_TEXTURE2D,
  D3DXPT_TEXTURE3D,
  D3DXPT_TEXTURECUBE,
  D3DXPT_SAMPLER,
  D3DXPT_SAMPLER1D,
  D3DXPT_SAMPLER2D,
  D3DXPT_SAMPLER3D,
  D3DXPT_SAMPLERCUBE,
  D3DXPT_PIXELSHADER,
  D3DXPT_VERTEXSHADER,
};

enum : DWORD {
  D3DXFX_DONOTSAVESTATE = 1,
  D3DXFX_DONOTSAVESHADERSTATE = 2,
  D3DXFX_DONOTSAVESAMPLERSTATE = 4,
};

struct D3DXPARAMETER_DESC {
  const char* Name;
  const char* Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
};
enum : DWORD { D3DX_PARAMETER_SHARED = 1 };

struct D3DXTECHNIQUE_DESC {
  const char* Name;
  UINT Passes;
  UINT Annotations;
};

// The shader "functions" of a pass are the shaders' code records.
struct D3DXPASS_DESC {
  const char* Name;
  UINT Annotations;
  const ShaderCode* pVertexShaderFunction;
  const ShaderCode* pPixelShaderFunction;
};

struct D3DXEFFECT_DESC {
  const char* Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
};

struct D3DXSEMANTIC {
  UINT Usage;
  UINT UsageIndex;
};

// Vertex-shader inputs and pixel-shader sampler names of a shader function.
HRESULT D3DXGetShaderInputSemantics(const ShaderCode* function, D3DXSEMANTIC* semantics, UINT* count);
HRESULT D3DXGetShaderSamplers(const ShaderCode* function, const char** samplers, UINT* count);

// ---------------------------------------------------------------------------------------------
// Descriptions

struct EffectAnnotation {
  std::string name;
  D3DXPARAMETER_TYPE type = D3DXPT_STRING;
  std::string stringValue;
  float floatValue = 0;
  int intValue = 0;
};

struct EffectParameter {
  std::string name;
  std::string semantic;
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1, columns = 1, elements = 0;
  std::vector<float> initial;  // floats (ints and bools as their values)
  std::string stringValue;
  bool shared = false;  // lives in the effect pool, shared by its effects
  std::vector<EffectAnnotation> annotations;
  // Samplers: the texture parameter they read and their sampler states.
  std::string texture;
  std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> samplerStates;
  // Pixel- or vertex-shader variables: index into EffectDesc::shaders.
  int shader = -1;
};

struct EffectShader {
  ShaderCode code;                    // stage, GLSL body, vertex inputs
  std::vector<std::string> uses;      // parameters the code reads
  std::vector<std::string> samplers;  // sampler parameters, bound to s0, s1, ... in order
};

struct EffectPass {
  std::string name;
  std::vector<EffectAnnotation> annotations;
  int vertexShader = -1, pixelShader = -1;  // into EffectDesc::shaders
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> renderStates;
  struct StageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
  };
  std::vector<StageState> stageStates;
};

struct EffectTechnique {
  std::string name;
  std::vector<EffectAnnotation> annotations;
  std::vector<EffectPass> passes;
};

struct EffectDesc {
  std::string creator;
  std::vector<EffectParameter> parameters;
  std::vector<EffectShader> shaders;
  std::vector<EffectTechnique> techniques;
};

// ---------------------------------------------------------------------------------------------
// Interfaces

class ID3DXEffectPool : public IUnknown {};

class ID3DXEffect : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetDesc(D3DXEFFECT_DESC* desc) = 0;
  virtual HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) = 0;
  virtual HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) = 0;
  virtual HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) = 0;

  // Handles; names are accepted wherever a handle is.
  virtual D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) = 0;
  virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) = 0;
  virtual D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) = 0;
  virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) = 0;
  virtual D3DXHANDLE GetTechnique(UINT index) = 0;
  virtual D3DXHANDLE GetTechniqueByName(const char* name) = 0;
  virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
  virtual D3DXHANDLE GetPassByName(D3DXHANDLE technique, const char* name) = 0;

  virtual HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) = 0;
  virtual HRESULT GetValue(D3DXHANDLE parameter, void* data, UINT bytes) = 0;
  virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
  virtual HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) = 0;
  virtual HRESULT SetInt(D3DXHANDLE parameter, int32_t value) = 0;
  virtual HRESULT GetInt(D3DXHANDLE parameter, int32_t* value) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
  virtual HRESULT GetFloat(D3DXHANDLE parameter, float* value) = 0;
  virtual HRESULT SetFloatArray(D3DXHANDLE parameter, const float* values, UINT count) = 0;
  virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* value) = 0;
  virtual HRESULT GetVector(D3DXHANDLE parameter, D3DXVECTOR4* value) = 0;
  virtual HRESULT SetVectorArray(D3DXHANDLE parameter, const D3DXVECTOR4* values, UINT count) = 0;
  virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* value) = 0;
  virtual HRESULT GetMatrix(D3DXHANDLE parameter, D3DXMATRIX* value) = 0;
  virtual HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* values, UINT count) = 0;
  virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) = 0;
  virtual HRESULT GetString(D3DXHANDLE parameter, const char** value) = 0;
  virtual HRESULT GetPixelShader(D3DXHANDLE parameter, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT GetVertexShader(D3DXHANDLE parameter, IDirect3DVertexShader9** shader) = 0;

  virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
  virtual D3DXHANDLE GetCurrentTechnique() = 0;
  // Saves the device states the technique's passes change (unless flags say not to).
  virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
  virtual HRESULT BeginPass(UINT pass) = 0;
  // Sends parameter changes made inside a pass to the device.
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  // Restores what Begin saved.
  virtual HRESULT End() = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};

HRESULT D3DXCreateEffectPool(ID3DXEffectPool** pool);
// Builds the effect; on failure `errors` (when given) says why.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const EffectDesc& desc, DWORD flags, ID3DXEffectPool* pool,
                         ID3DXEffect** effect, std::string* errors = nullptr);

}  // namespace platform
