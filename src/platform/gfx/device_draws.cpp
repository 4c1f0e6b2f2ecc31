// Device draws: vertex declarations and FVF, streams and indices, draw calls, shaders and their constants.
#include "platform/gfx/device.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/device_internal.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {

using namespace detail;

// Implements the device's vertex setup, draw calls and shader handling by keeping a local copy of
// the bound state and recording matching commands for an executor. Public methods take the
// recursive mutex and then check their arguments. Setters update the local state and emit a
// command; getters answer from the local state alone, so they need not wait for the executor.
// Draws pass ValidateDraw first, which needs a declaration bound through SetVertexDeclaration or
// SetFVF. New shaders go through CheckShader, the one place here that submits the pending commands
// and waits for the result.
HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateVertexDeclaration");
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  *decl = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  // The list ends at the first element whose Stream is 0xFF, and that end marker is not stored.
  for (int i = 0; elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // The index test also bounds the walk over an array with no end marker: with the limit of 64,
    // elements 0 to 63 are accepted and a further one fails the call.
    if (i >= int(MAXD3DDECLLENGTH) || e.Stream >= kMaxStreams || DeclTypeSize(e.Type) == 0) return D3DERR_INVALIDCALL;
    // A usage and usage index pair may occur once across all streams, so a second TEXCOORD 0 is
    // refused even if it sits in another stream.
    for (auto& prev : list)
      if (prev.Usage == e.Usage && prev.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    list.push_back(e);
  }
  if (ShouldFailCreate("CreateVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* d = new CVertexDeclaration(this, std::move(list));
  ++liveObjects_;
  *decl = d;
  return D3D_OK;
}

HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexDeclaration", Id(declaration));
  auto* d = static_cast<CVertexDeclaration*>(declaration);
  SetBinding(declaration_, d);
  // SetFVF skips its lookup when the format equals fvf_, trusting that the bound declaration
  // belongs to it. Without this reset, SetFVF with the earlier format would keep the declaration
  // set here.
  fvf_ = 0;
  Emit(Op::SetDeclaration, CmdPtr{0, d});
  return D3D_OK;
}

// Hands out the bound declaration with a reference added for the caller. After SetFVF this is the
// declaration built from the format; with nothing bound the result is null and the call still
// succeeds.
HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!declaration) return D3DERR_INVALIDCALL;
  auto* d = static_cast<CVertexDeclaration*>(declaration_);
  if (d) d->Ref();
  *declaration = d;
  return D3D_OK;
}

// Binds a declaration built from the format code. Each format is converted once and kept in
// fvfDeclarations_, so later calls with it reuse the same object.
HRESULT CDevice::SetFVF(DWORD fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetFVF", double(fvf));
  // Zero only forgets the format: the declaration stays bound, and draws can still use it.
  if (fvf == 0) {
    fvf_ = 0;
    return D3D_OK;
  }
  // The format in use again: its declaration is the one bound (every other change of the
  // declaration clears fvf_).
  if (fvf == fvf_) {
    Emit(Op::SetDeclaration, CmdPtr{0, declaration_});
    return D3D_OK;
  }
  // The lookup inserts a null entry for a new format, and cached refers to that entry, so
  // assigning it below fills the map.
  CVertexDeclaration*& cached = fvfDeclarations_[fvf];
  if (!cached) {
    std::vector<D3DVERTEXELEMENT9> elements;
    uint32_t stride;
    if (!FvfToElements(fvf, &elements, &stride)) {
      // Removes the null entry the lookup made. The reference cached is invalid from here on, so
      // the method must return without using it.
      fvfDeclarations_.erase(fvf);
      return D3DERR_INVALIDCALL;
    }
    cached = new CVertexDeclaration(this, std::move(elements));
    ++liveObjects_;
  }
  SetBinding(declaration_, cached);
  fvf_ = fvf;
  Emit(Op::SetDeclaration, CmdPtr{0, cached});
  return D3D_OK;
}

// Gives 0 after SetVertexDeclaration or SetFVF(0), even though a declaration may be bound.
HRESULT CDevice::GetFVF(DWORD* fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return D3D_OK;
}

HRESULT CDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetStreamSource", double(stream), Id(buffer), double(offset), double(stride));
  if (stream >= kMaxStreams) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CVertexBuffer*>(buffer);
  SetBinding(streams_[stream].buffer, b);
  streams_[stream].offset = offset;
  streams_[stream].stride = stride;
  Emit(Op::SetStream, CmdStream{stream, b, offset, stride});
  return D3D_OK;
}

// All three outputs are required. The buffer comes back with an added reference, or as null when
// the stream has none, for example after DrawPrimitiveUP on stream 0.
HRESULT CDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stream >= kMaxStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CVertexBuffer*>(streams_[stream].buffer);
  if (b) b->Ref();
  *buffer = b;
  *offset = streams_[stream].offset;
  *stride = streams_[stream].stride;
  return D3D_OK;
}

HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetIndices", Id(indices));
  auto* b = static_cast<CIndexBuffer*>(indices);
  SetBinding(indices_, b);
  Emit(Op::SetIndices, CmdPtr{0, b});
  return D3D_OK;
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!indices) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CIndexBuffer*>(indices_);
  if (b) b->Ref();
  *indices = b;
  return D3D_OK;
}

// Checks shared by the draw calls, which hold the lock already. It runs before their early exit
// for zero primitives, so even an empty draw fails without a declaration.
HRESULT CDevice::ValidateDraw(UINT primitiveCount) {
  if (!declaration_) return D3DERR_INVALIDCALL;
  if (primitiveCount > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawPrimitive", double(type), double(startVertex), double(primitiveCount));
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  // A vertex count of zero for a nonzero primitive count means the type gives no usable count, so
  // the draw is refused.
  if (VertexCountOf(type, primitiveCount) == 0 && primitiveCount) return D3DERR_INVALIDCALL;
  // When the cooperative level is not D3D_OK, a valid draw reports success but records nothing.
  if (coop_ != D3D_OK || primitiveCount == 0) return D3D_OK;
  Emit(Op::Draw, CmdDraw{uint32_t(type), startVertex, primitiveCount});
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                                      UINT numVertices, UINT startIndex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawIndexedPrimitive", double(type), double(baseVertexIndex), double(minVertexIndex), double(numVertices),
         double(startIndex), double(primitiveCount));
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  if (!indices_) return D3DERR_INVALIDCALL;
  auto* ib = static_cast<CIndexBuffer*>(indices_);
  uint32_t indexSize = ib->format == D3DFMT_INDEX32 ? 4 : 2;
  // The sum is 64-bit so that a large startIndex cannot wrap round and pass the test. With
  // startIndex 6, 6 indices to read and 2-byte indices, (6 + 6) * 2 = 24 bytes must fit in the
  // buffer.
  uint64_t needed = (uint64_t(startIndex) + VertexCountOf(type, primitiveCount)) * indexSize;
  if (needed > ib->size) return D3DERR_INVALIDCALL;
  if (coop_ != D3D_OK || primitiveCount == 0) return D3D_OK;
  Emit(Op::DrawIndexed, CmdDrawIndexed{uint32_t(type), baseVertexIndex, minVertexIndex, numVertices, startIndex,
                                       primitiveCount});
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawPrimitiveUP", double(type), double(primitiveCount), double(stride));
  if (!data || stride == 0) return D3DERR_INVALIDCALL;
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  uint32_t vertices = VertexCountOf(type, primitiveCount);
  if (vertices == 0 && primitiveCount) return D3DERR_INVALIDCALL;
  // Drawing from user memory leaves stream 0 unset afterwards.
  SetBinding(streams_[0].buffer, nullptr);
  // This comes after the argument checks, so a rejected call leaves stream 0 as it was.
  streams_[0].offset = streams_[0].stride = 0;
  if (coop_ != D3D_OK || primitiveCount == 0) {
    // The local stream 0 is already cleared, so the executor is told the same even though no draw
    // is recorded.
    Emit(Op::SetStream, CmdStream{0, nullptr, 0, 0});
    return D3D_OK;
  }
  if (executor_) {
    // The command header carries this length for the vertex data that follows it: 3 vertices with
    // a stride of 20 give 60 bytes.
    uint32_t bytes = vertices * stride;
    WholeCommand whole(pending_);
    pending_.Put(Op::DrawUP, CmdDrawUP{uint32_t(type), primitiveCount, stride, bytes});
    pending_.PutBytes(data, bytes);
    // The reset must follow the draw and its data, so that later commands see stream 0 unset, as
    // streams_[0] already says.
    pending_.Put(Op::SetStream, CmdStream{0, nullptr, 0, 0});
  }
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreatePixelShader");
  if (!shader || !function) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  ShaderCode code;
  std::vector<DWORD> tokens;
  std::string error;
  if (!TranslatePixelShader(function, &tokens, &code, &error)) return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreatePixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new CPixelShader(this, std::move(code), std::move(tokens));
  ++liveObjects_;
  // On failure CheckShader has already dropped the reference to s, so it must not be used or
  // released again; the caller's pointer stays null.
  if (!CheckShader(s, nullptr)) return D3DERR_INVALIDCALL;
  *shader = s;
  return D3D_OK;
}

// Has the executor check a new shader and blocks until the answer is there. Without an executor
// the shader is accepted unchecked. On failure it fills log, if given, and releases s, so callers
// must let go of the pointer. The caller holds the lock.
bool CDevice::CheckShader(CShader* s, std::string* log) {
  if (!executor_) return true;
  ShaderCheckResult result;
  Emit(Op::CheckShader, CmdCheckShader{s, &result});
  SubmitPending();
  // The command holds a pointer to result on this stack frame, so the method may not return before
  // the executor is done. Submitting first matters too: the check would otherwise still sit in the
  // pending commands during the wait.
  executor_->Wait();
  if (result.ok) return true;
  if (log) *log = result.log;
  s->Unref();
  return false;
}

// Shared by both stages: a shader from GLSL, checked by compiling it (the caller holds the lock).
template <typename Shader, typename Interface>
HRESULT CDevice::CreateGlslShader(const ShaderCode& code, ShaderCode::Stage stage, const char* failName,
                                  Interface** shader, std::string* log) {
  // A shader of the wrong stage is refused here, before the cast-free new Shader below could wrap
  // vertex code in a pixel shader object or the reverse.
  if (!shader || code.stage != stage) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (ShouldFailCreate(failName)) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new Shader(this, code, {});
  ++liveObjects_;
  if (!CheckShader(s, log)) return D3DERR_INVALIDCALL;
  *shader = s;
  return D3D_OK;
}

// The bound shader of a stage with a reference for the caller (the caller holds the lock).
template <typename Shader, typename Interface>
HRESULT CDevice::GetBoundShader(CResource* bound, Interface** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  auto* s = static_cast<Shader*>(bound);
  if (s) s->Ref();
  *shader = s;
  return D3D_OK;
}

HRESULT CDevice::CreatePixelShaderGLSL(const ShaderCode& code, IDirect3DPixelShader9** shader, std::string* log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreatePixelShaderGLSL");
  return CreateGlslShader<CPixelShader>(code, ShaderCode::Pixel, "CreatePixelShader", shader, log);
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetPixelShader", Id(shader));
  auto* s = static_cast<CPixelShader*>(shader);
  SetBinding(pixelShader_, s);
  Emit(Op::SetPixelShader, CmdPtr{0, s});
  return D3D_OK;
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetBoundShader<CPixelShader>(pixelShader_, shader);
}

// Writes whole registers of four floats, 16 bytes each, to the local bank and records the same
// data for the executor. With start 10 and count 2, 32 bytes go to float index 40 onwards. The
// bank is updated even without an executor, since GetConstants reads from it. The caller holds the
// lock.
HRESULT CDevice::SetConstants(std::vector<float>& bank, Op op, UINT limit, UINT start, const float* data,
                              UINT count) {
  // The sum is widened to 64 bits so it cannot wrap. With a limit of 224, start 223 and count 1
  // pass, while count 2 gives 225 and fails.
  if (!data || uint64_t(start) + count > limit) return D3DERR_INVALIDCALL;
  std::memcpy(bank.data() + start * 4, data, count * 16);
  if (executor_) {
    WholeCommand whole(pending_);
    pending_.Put(op, CmdConstants{start, count});
    pending_.PutBytes(data, count * 16);
  }
  return D3D_OK;
}

HRESULT CDevice::GetConstants(const std::vector<float>& bank, UINT limit, UINT start, float* data, UINT count) {
  if (!data || uint64_t(start) + count > limit) return D3DERR_INVALIDCALL;
  std::memcpy(data, bank.data() + start * 4, count * 16);
  return D3D_OK;
}

HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetPixelShaderConstantF", double(start), double(count));
  // The pixel stage accepts registers 0 to 223. GetPixelShaderConstantF repeats this limit, so the
  // two must change together.
  return SetConstants(psConstants_, Op::SetPixelConstants, 224, start, data, count);
}

HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetConstants(psConstants_, 224, start, data, count);
}

HRESULT CDevice::CreateVertexShaderGLSL(const ShaderCode& code, IDirect3DVertexShader9** shader, std::string* log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateVertexShaderGLSL");
  return CreateGlslShader<CVertexShader>(code, ShaderCode::Vertex, "CreateVertexShader", shader, log);
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexShader", Id(shader));
  auto* s = static_cast<CVertexShader*>(shader);
  SetBinding(vertexShader_, s);
  Emit(Op::SetVertexShader, CmdPtr{0, s});
  return D3D_OK;
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetBoundShader<CVertexShader>(vertexShader_, shader);
}

HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexShaderConstantF", double(start), double(count));
  // The vertex stage has its own bank and accepts registers 0 to 255, a limit shared with
  // GetVertexShaderConstantF.
  return SetConstants(vsConstants_, Op::SetVertexConstants, 256, start, data, count);
}

HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetConstants(vsConstants_, 256, start, data, count);
}

}  // namespace platform::gfx
