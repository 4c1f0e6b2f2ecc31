#pragma once
// The command stream from the device front (any thread) to the backend that executes it
// (the GL render thread). Commands are plain records appended to a byte buffer; variable
// data (vertices, texel rectangles) follows its record inline, padded to 8 bytes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/gfx/d3d9types.h"

namespace platform::gfx {

class CResource;
class CTextureBase;
class CSurface;
class CBuffer;
class CVertexDeclaration;
class CShader;

enum class Op : uint32_t {
  SetRenderState,
  SetSamplerState,
  SetTextureStageState,
  SetTexture,
  SetRenderTarget,
  SetDepthStencil,
  SetViewport,
  SetScissor,
  SetDeclaration,
  SetStream,
  SetIndices,
  SetVertexShader,
  SetPixelShader,
  SetVertexConstants,
  SetPixelConstants,
  Clear,
  Draw,
  DrawIndexed,
  DrawUP,
  CreateResource,
  Upload,
  UploadBuffer,
  Destroy,
  StretchRect,
  ReadSurface,
  Present,
  ResizeBackBuffer,
  Fence,
  CheckShader,
  EndScene,
};

struct CmdState { uint32_t a, b, c; };
struct CmdPtr { uint32_t index; CResource* object; };
struct CmdViewport { D3DVIEWPORT9 vp; };
struct CmdScissor { RECT rect; };
struct CmdStream { uint32_t stream; CBuffer* buffer; uint32_t offset, stride; };
struct CmdConstants { uint32_t start, count; };  // followed by count*4 floats
struct CmdClear { uint32_t flags; D3DCOLOR colour; float z; uint32_t stencil; uint32_t rectCount; };  // + rects
struct CmdDraw { uint32_t type, start, count; };
struct CmdDrawIndexed { uint32_t type; int32_t baseVertex; uint32_t minIndex, numVertices, startIndex, count; };
struct CmdDrawUP { uint32_t type, count, stride, bytes; };  // + vertex bytes
struct CmdUpload { CTextureBase* texture; uint32_t face, level, x, y, width, height, pitch, bytes; };  // + bytes
struct CmdUploadBuffer { CBuffer* buffer; uint32_t offset, bytes; };  // + bytes
struct CmdStretch { CSurface* src; RECT srcRect; CSurface* dst; RECT dstRect; uint32_t filter; };
// `pending`, when set, counts down once the pixels are in `out` (asynchronous reads).
struct CmdRead { CSurface* src; RECT rect; D3DFORMAT format; uint8_t* out; int32_t pitch; std::atomic<int>* pending; };
struct CmdPresent { RECT src, dst; uint32_t hasSrc, hasDst; };
struct CmdResize { uint32_t width, height; D3DFORMAT format; uint32_t depth; D3DFORMAT depthFormat; uint32_t interval; };
struct CmdFence { uint64_t value; };
struct ShaderCheckResult {
  bool ok = true;
  std::string log;
};
struct CmdCheckShader { CShader* shader; ShaderCheckResult* result; };

class CommandBuffer {
 public:
  // A command and its payload go in together: memory running out writes neither.
  template <class T>
  void Put(Op op, const T& payload) {
    const size_t at = bytes_.size();
    constexpr size_t padded = (sizeof(T) + 7) / 8 * 8;
    bytes_.resize(at + 8 + padded);
    std::memcpy(bytes_.data() + at, &op, sizeof(op));
    std::memcpy(bytes_.data() + at + 8, &payload, sizeof(T));
    KeepHeadroom();
  }
  void PutOp(Op op) { PutRaw(&op, sizeof(op), sizeof(uint64_t)); }
  void PutBytes(const void* data, size_t n) { PutRaw(data, n, sizeof(uint64_t)); }
  size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }
  void Clear() { bytes_.clear(); }
  const uint8_t* Data() const { return bytes_.data(); }
  void Swap(CommandBuffer& other) { bytes_.swap(other.bytes_); }
  void Reserve(size_t n) { bytes_.reserve(n); }
  // Takes back what was written past `size` (never allocates).
  void Truncate(size_t size) {
    if (size < bytes_.size()) bytes_.resize(size);
  }

 private:
  void PutRaw(const void* data, size_t n, size_t align) {
    size_t at = bytes_.size();
    size_t padded = (n + align - 1) / align * align;
    bytes_.resize(at + padded);
    if (n) std::memcpy(bytes_.data() + at, data, n);
    KeepHeadroom();
  }
  // The buffer grows ahead of its use, so that when memory runs out the small commands of
  // the way out (ending a scene, restoring states, releasing) still fit for a while.
  static constexpr size_t kHeadroom = 4096;
  void KeepHeadroom() noexcept {
    if (bytes_.capacity() - bytes_.size() >= kHeadroom) return;
    try {
      bytes_.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + 2 * kHeadroom));
    } catch (const std::bad_alloc&) {
    }
  }
  std::vector<uint8_t> bytes_;
};

// Keeps a command of several parts whole: when memory runs out before its last part is
// written, the parts already written are taken back, so that the render thread never reads
// a command cut short.
class WholeCommand {
 public:
  explicit WholeCommand(CommandBuffer& buffer)
      : buffer_(buffer), size_(buffer.Size()), exceptions_(std::uncaught_exceptions()) {}
  ~WholeCommand() {
    if (std::uncaught_exceptions() > exceptions_) buffer_.Truncate(size_);
  }
  WholeCommand(const WholeCommand&) = delete;
  WholeCommand& operator=(const WholeCommand&) = delete;

 private:
  CommandBuffer& buffer_;
  size_t size_;
  int exceptions_;
};

class CommandReader {
 public:
  CommandReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool More() const { return p_ < end_; }
  Op ReadOp() {
    Op op;
    std::memcpy(&op, p_, sizeof(op));
    p_ += 8;
    return op;
  }
  template <class T>
  T Read() {
    T v;
    std::memcpy(&v, p_, sizeof(T));
    p_ += (sizeof(T) + 7) / 8 * 8;
    return v;
  }
  const uint8_t* Bytes(size_t n) {
    const uint8_t* at = p_;
    p_ += (n + 7) / 8 * 8;
    return at;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Executes command buffers; the GL backend's render thread. Submit hands over a whole
// buffer; Wait returns when every buffer submitted before it has run.
class IExecutor {
 public:
  virtual ~IExecutor() = default;
  virtual void Submit(CommandBuffer&& buffer) = 0;
  virtual void Wait() = 0;
  // Buffers submitted but not yet finished.
  virtual size_t Pending() = 0;
  // Presents and finished scenes (EndScene) queued or being drawn: the device front counts
  // them up, the executor down. The front waits on them to bound the frame latency.
  uint32_t PresentsInFlight() { return presentsInFlight.load(); }
  std::atomic<uint32_t> presentsInFlight{0};
  std::atomic<uint32_t> scenesInFlight{0};
  // Blocks until fewer than `limit` scenes and fewer than `limit` presents are in flight, or
  // until frames are dropped.
  virtual void WaitForFrames(uint32_t limit) = 0;
  // From now on queued draws, clears, copies and presents are skipped (the program ends);
  // resources are still made and freed and reads still answer.
  virtual void DropQueuedFrames() = 0;
  bool Dropping() const { return dropping.load(); }
  std::atomic<bool> dropping{false};
  // Test hook: the render thread stops before its next buffer while held (or until frames
  // are dropped), as a GPU far behind the game would.
  virtual void HoldRenderThread(bool hold) = 0;
  // What became of the scenes and presents that reached the render thread.
  std::atomic<uint64_t> scenesDrawn{0}, scenesDropped{0}, presentsShown{0}, presentsDropped{0};
  // Called on the resetting thread before the back buffer is resized: window mode changes.
  virtual void ApplyWindowMode(const D3DPRESENT_PARAMETERS&) {}
};

}  // namespace platform::gfx
