// The render thread: owns the GL context, keeps its own copy of the device state (fed by
// the command stream) and maps Direct3D 9's conventions onto GL 3.3 core:
//  - every target, the back buffer included, is a texture drawn through a framebuffer object
//    with row 0 at the top, so render targets read back unflipped and textures sample with
//    Direct3D's coordinates; the back buffer is flipped only when it is shown;
//  - clip-space y is negated and half a pixel is added so that pixel centres lie on whole
//    coordinates; depth goes from [0, 1] to GL's [-1, 1];
//  - fixed-function stages, X8 formats (alpha 1), alpha test at 8-bit precision and
//    D3DCOLOR vertex colours are done by generated shaders and GL formats.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/gfx/gl_backend.h"

#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/gfx/device.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/gl_shader_sources.h"

namespace platform::gfx {

namespace {

// How a Direct3D format is stored in GL and how its bytes are passed in. The defaults describe
// A8R8G8B8, whose bytes lie in memory as B, G, R, A. The swizzle says which stored channel, or
// which constant, a shader sees as red, green, blue and alpha.
struct GlFormat {
  GLenum internal = GL_RGBA8, format = GL_BGRA, type = GL_UNSIGNED_BYTE;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  bool depth = false;
  bool decode = false;  // DXT blocks are decoded to BGRA on upload
};

// Formats that aren't listed keep the defaults of GlFormat. The X8 formats use an internal format
// without alpha, which GL samples as alpha 1.
GlFormat GlFormatOf(D3DFORMAT f) {
  GlFormat g;
  auto swz = [&](GLint r, GLint gg, GLint b, GLint a) {
    g.swizzle[0] = r, g.swizzle[1] = gg, g.swizzle[2] = b, g.swizzle[3] = a;
  };
  switch (f) {
    case D3DFMT_X8R8G8B8: g.internal = GL_RGB8; break;
    case D3DFMT_A8B8G8R8: g.format = GL_RGBA; break;
    case D3DFMT_X8B8G8R8: g.internal = GL_RGB8, g.format = GL_RGBA; break;
    case D3DFMT_R8G8B8: g.internal = GL_RGB8, g.format = GL_BGR; break;
    case D3DFMT_R5G6B5: g.internal = GL_RGB565, g.format = GL_RGB, g.type = GL_UNSIGNED_SHORT_5_6_5; break;
    // The internal format does have an alpha bit here, so the swizzle forces alpha to 1 and hides
    // whatever the unused bit holds.
    case D3DFMT_X1R5G5B5:
      g.internal = GL_RGB5_A1, g.type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
      swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case D3DFMT_A1R5G5B5: g.internal = GL_RGB5_A1, g.type = GL_UNSIGNED_SHORT_1_5_5_5_REV; break;
    case D3DFMT_A4R4G4B4: g.internal = GL_RGBA4, g.type = GL_UNSIGNED_SHORT_4_4_4_4_REV; break;
    // One-channel and two-channel formats are stored as red or red-green and spread by the
    // swizzle: A8 reads as black with alpha, L8 as grey with alpha 1.
    case D3DFMT_A8:
      g.internal = GL_R8, g.format = GL_RED;
      swz(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
      break;
    case D3DFMT_L8:
      g.internal = GL_R8, g.format = GL_RED;
      swz(GL_RED, GL_RED, GL_RED, GL_ONE);
      break;
    case D3DFMT_A8L8:
      g.internal = GL_RG8, g.format = GL_RG;
      swz(GL_RED, GL_RED, GL_RED, GL_GREEN);
      break;
    // The channels that the format lacks read as 1.
    case D3DFMT_R32F:
      g.internal = GL_R32F, g.format = GL_RED, g.type = GL_FLOAT;
      swz(GL_RED, GL_ONE, GL_ONE, GL_ONE);
      break;
    case D3DFMT_A16B16G16R16F: g.internal = GL_RGBA16F, g.format = GL_RGBA, g.type = GL_HALF_FLOAT; break;
    case D3DFMT_A32B32G32R32F: g.internal = GL_RGBA32F, g.format = GL_RGBA, g.type = GL_FLOAT; break;
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: g.decode = true; break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
      g.internal = GL_DEPTH24_STENCIL8, g.format = GL_DEPTH_STENCIL, g.type = GL_UNSIGNED_INT_24_8, g.depth = true;
      break;
    case D3DFMT_D16:
      g.internal = GL_DEPTH_COMPONENT16, g.format = GL_DEPTH_COMPONENT, g.type = GL_UNSIGNED_SHORT, g.depth = true;
      break;
    // The 32-bit depth format is stored with 24 bits.
    case D3DFMT_D32:
      g.internal = GL_DEPTH_COMPONENT24, g.format = GL_DEPTH_COMPONENT, g.type = GL_UNSIGNED_INT, g.depth = true;
      break;
    default: break;
  }
  return g;
}

// The GL side of a texture or standalone surface.
struct GlTexture {
  GLuint name = 0;
  GLenum target = GL_TEXTURE_2D;
  GlFormat format;
};

// One image that can be attached to a framebuffer: a mip level of a 2D texture or of one cube
// face. Texture 0 stands for an empty slot. The ordering lets it serve as part of a map key.
struct Attachment {
  GLuint texture = 0;
  GLint level = 0;
  GLenum target = GL_TEXTURE_2D;
  bool operator<(const Attachment& o) const {
    return std::tie(texture, level, target) < std::tie(o.texture, o.level, o.target);
  }
  bool operator==(const Attachment& o) const {
    return texture == o.texture && level == o.level && target == o.target;
  }
};

// Identifies a framebuffer by its attachments. The comparison names both colour slots by hand, so
// a further render target has to be added here as well, or different framebuffers would share one
// entry.
struct FboKey {
  Attachment colour[kMaxRenderTargets];
  Attachment depth;
  bool operator<(const FboKey& o) const {
    return std::tie(colour[0], colour[1], depth) < std::tie(o.colour[0], o.colour[1], o.depth);
  }
};

// A linked program with its uniform locations. A location of -1 means that the program doesn't use
// that uniform, and PrepareDraw then skips it. The versions start at 0 while the executor's
// counters start at 1, so a new program receives all its constants on first use.
struct Program {
  GLuint name = 0;
  GLint vc = -1, pc = -1, halfPixel = -1, viewport = -1, depthRange = -1, tfactor = -1, alphaFunc = -1,
        alphaRef = -1, bumpEnv = -1, bumpLum = -1;
  uint64_t vcVersion = 0, pcVersion = 0;
  uint32_t vsId = 0, psId = 0;
};

// The two BOTH... factors aren't handled here because they set source and destination together;
// ApplyRaster deals with them.
GLenum BlendOf(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOpOf(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum CompareOf(DWORD c) {
  switch (c) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// The names cross over: Direct3D's INCRSAT is GL_INCR, which stops at the limit, while Direct3D's
// INCR is GL_INCR_WRAP.
GLenum StencilOpOf(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

GLenum AddressOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    // Core GL 3.3 has no mode that mirrors once, so coordinates below 0 show the edge texel and no
    // mirrored image.
    case D3DTADDRESS_MIRRORONCE: return GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

GLenum PrimitiveOf(uint32_t t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// Filters other than POINT and NONE, anisotropic ones included, count as linear.
bool Linear(DWORD filter) { return filter != D3DTEXF_POINT && filter != D3DTEXF_NONE; }

float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Splits a packed A8R8G8B8 colour into R, G, B, A floats. 0x80FF4000 becomes about {1.0, 0.25,
// 0.0, 0.5}.
void ColourOf(D3DCOLOR c, float out[4]) {
  out[0] = float((c >> 16) & 0xFF) / 255.0f;
  out[1] = float((c >> 8) & 0xFF) / 255.0f;
  out[2] = float(c & 0xFF) / 255.0f;
  out[3] = float((c >> 24) & 0xFF) / 255.0f;
}

// Joins two worlds. The overridden methods are called from other threads and touch the queue, the
// counters and the flags under mutex_. Run and what it calls belong to the render thread, which
// alone uses the GL context and the state copy. Commands are the way from one to the other.
class GlExecutor final : public IExecutor {
 public:
  GlExecutor(CDevice* device) : device_(device) {}
  ~GlExecutor() override { Stop(); }

  bool Start(const D3DPRESENT_PARAMETERS& params, std::string* error) {
    // Test hook: every scene takes the render thread at least this long, as on a GPU far
    // slower than the game; the program says at the end what became of its frames.
    if (const char* slow = std::getenv("KN_TEST_SLOW_GPU_MS")) slowSceneMs_ = std::max(0, std::atoi(slow));
    // A window passed in belongs to the caller. Without one a hidden window is created, since SDL
    // ties a GL context to a window, and ownsWindow_ records that it has to be destroyed here.
    window_ = static_cast<SDL_Window*>(params.hDeviceWindow);
    if (!window_) {
      window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 int(std::max(1u, params.BackBufferWidth)), int(std::max(1u, params.BackBufferHeight)),
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!window_) {
        *error = std::string("cannot create a window for GL: ") + SDL_GetError();
        return false;
      }
      ownsWindow_ = true;
    }
    // SDL reads these attributes when the context is created, so they must be set before the
    // render thread starts.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::thread([this] { Run(); });
    // Start doesn't return until the render thread has reported success or an error, so a failed
    // context can be answered with a failed device.
    startCv_.wait(lock, [this] { return started_; });
    if (!startError_.empty()) {
      *error = startError_;
      lock.unlock();
      // The thread is joined before the window goes, because it deletes its context for that
      // window on the way out. Joining here also makes the later Stop a no-op.
      thread_.join();
      if (ownsWindow_) SDL_DestroyWindow(window_);
      ownsWindow_ = false;
      return false;
    }
    return true;
  }

  void Submit(CommandBuffer&& buffer) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A thread that queues faster than the GPU works (a loader filling textures) waits for
    // the queue to shrink, so that frames queued behind its work are not held up for ever.
    doneCv_.wait(lock, [this] { return queuedBytes_ <= kMaxQueuedBytes || dropping.load() || stopped_; });
    // The limit is tested before the buffer is added, so the total may pass it by one buffer. This
    // also means that a buffer larger than the limit gets through instead of waiting for ever.
    queuedBytes_ += buffer.Size();
    queue_.push_back(std::move(buffer));
    // submitted_ and completed_ count buffers, not commands. Wait and Pending are built on the
    // difference.
    ++submitted_;
    cv_.notify_all();
  }

  void Wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The target is fixed on entry, so buffers that other threads submit in the meantime don't
    // prolong the wait.
    uint64_t target = submitted_;
    doneCv_.wait(lock, [&] { return completed_ >= target || stopped_; });
  }

  // Full screen covers the desktop without changing its mode; Present scales the back
  // buffer to the window, as a display mode of the back buffer's size would show it.
  void ApplyWindowMode(const D3DPRESENT_PARAMETERS& p) override {
    // Only a window supplied by the caller changes its mode; the hidden one stays hidden.
    if (ownsWindow_ || !window_) return;
    SDL_SetWindowFullscreen(window_, p.Windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  size_t Pending() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes the buffer being executed at the moment, as completed_ grows only after it is done.
    return size_t(submitted_ - completed_);
  }

  void WaitForFrames(uint32_t limit) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Both counters have to be below the limit. They are unsigned, so a limit of 0 can't be met,
    // and the call would then return only when frames are dropped or the thread has stopped.
    doneCv_.wait(lock, [&] {
      return (scenesInFlight.load() < limit && presentsInFlight.load() < limit) || dropping.load() || stopped_;
    });
  }

  void DropQueuedFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a waiter can't test its condition, miss the change and then sleep
    // through the notification. One notification wakes a held or idle render thread, the other the
    // threads blocked in Submit, Wait or WaitForFrames.
    dropping = true;
    cv_.notify_all();
    doneCv_.notify_all();
  }

  void HoldRenderThread(bool hold) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // While held, the render thread leaves queued buffers alone, so a Wait on them blocks too.
    // Dropping frames or stopping overrides the hold.
    held_ = hold;
    cv_.notify_all();
  }

 private:
  void Stop() {
    // There is nothing to stop if Start failed or was not called; a failed Start has already
    // joined the thread and destroyed its window.
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      cv_.notify_all();
    }
    // The render thread works through the rest of the queue before it ends, and the window has to
    // outlive the context that it deletes there.
    thread_.join();
    if (ownsWindow_) SDL_DestroyWindow(window_);
    if (slowSceneMs_ > 0) {
      std::fprintf(stderr, "kestrowyn: slow GPU test hook: %llu scenes drawn, %llu dropped\n",
                   static_cast<unsigned long long>(scenesDrawn.load()),
                   static_cast<unsigned long long>(scenesDropped.load()));
      std::fflush(stderr);
    }
  }

  // The life of the render thread: create the context, report to Start, execute buffers until told
  // to stop, then release everything GL. The context is created here because it has to be current
  // on the thread that uses it.
  void Run() {
    context_ = SDL_GL_CreateContext(window_);
    std::string error;
    if (!context_) {
      error = std::string("cannot create a GL 3.3 core context: ") + SDL_GetError();
    } else {
      int major = 0, minor = 0;
      glGetIntegerv(GL_MAJOR_VERSION, &major);
      glGetIntegerv(GL_MINOR_VERSION, &minor);
      // The version is compared as one number: 3.2 gives 32 and is refused, 4.1 gives 41 and
      // passes.
      if (major * 10 + minor < 33) error = "GL 3.3 is not available";
    }
    // Runs before started_ is set, so once Start returns the GL objects exist.
    if (error.empty()) InitGl();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
      startError_ = error;
      startCv_.notify_all();
    }
    if (!error.empty()) {
      if (context_) SDL_GL_DeleteContext(context_);
      return;
    }
    for (;;) {
      CommandBuffer buffer;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes for a stop request or for work that isn't held back. A stop request overrides the
        // hold.
        cv_.wait(lock, [this] { return stop_ || (!queue_.empty() && (!held_ || dropping.load())); });
        // Leaves only when the queue is empty, so commands queued before the stop, Destroy among
        // them, still run.
        if (queue_.empty() && stop_) break;
        buffer = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so other threads can go on queueing while GL works.
      Execute(buffer);
      const size_t executed = buffer.Size();
      // A GL error means a mapping above is wrong; say so once per kind rather than per frame.
      for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        if (reportedErrors_.insert(e).second) SDL_LogWarn(SDL_LOG_CATEGORY_RENDER, "GL error 0x%04X", e);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted after the execution, so a caller returning from Wait can rely on the effects,
        // such as pixels read back or a shader result. queuedBytes_ drops here too, which may let
        // a blocked Submit go on.
        ++completed_;
        queuedBytes_ -= executed;
        doneCv_.notify_all();
      }
    }
    // Needs the context to be current, so it comes before the context is released and deleted.
    ReleaseGl();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets waiters leave even if their own condition can no longer come true.
    stopped_ = true;
    doneCv_.notify_all();
  }

  void InitGl() {
    glGenVertexArrays(1, &vao_);
    // A core profile context can't draw without a vertex array object. A single one stays bound
    // for good, and its attributes are set again for each draw.
    glBindVertexArray(vao_);
    glGenBuffers(1, &upBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, upBuffer_);
    glBufferData(GL_ARRAY_BUFFER, kUpBufferSize, nullptr, GL_STREAM_DRAW);
    glGenSamplers(GLsizei(kMaxSamplers), samplers_);
    // Rows are taken as packed to the byte. With GL's default of 4, an L8 row of 3 pixels would be
    // read as 4 bytes and the following rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Images are stored with Direct3D's top row at GL's y = 0, which mirrors the winding. A
    // triangle that is clockwise in Direct3D counts as counter-clockwise here and so is a front
    // face. ApplyRaster's culling and stencil sides depend on this.
    glFrontFace(GL_CCW);
    state_.SetDefaults(true);
    // ApplySampler also binds the sampler object to its unit, so each sampler has to be applied
    // once even if no state changes.
    std::fill(std::begin(samplerDirty_), std::end(samplerDirty_), true);
    // Four floats for each register, 256 for vertices and 224 for pixels. PrepareDraw uploads
    // exactly these counts, so the sizes have to change together.
    vc_.assign(256 * 4, 0.0f);
    pc_.assign(224 * 4, 0.0f);
  }

  void ReleaseGl() {
    // Objects the caller still holds when the device goes keep their front data; their GL
    // records go with the context.
    for (CResource* r : std::vector<CResource*>(created_.begin(), created_.end())) FreeBackend(r);
    for (auto& [key, fbo] : fbos_) glDeleteFramebuffers(1, &fbo);
    fbos_.clear();
    for (auto& [key, p] : programs_) glDeleteProgram(p.name);
    programs_.clear();
    for (auto& [key, sh] : shaders_) glDeleteShader(sh);
    shaders_.clear();
    glDeleteSamplers(GLsizei(kMaxSamplers), samplers_);
    glDeleteBuffers(1, &upBuffer_);
    glDeleteVertexArrays(1, &vao_);
  }

  // -------------------------------------------------------------------------------------------
  // Command dispatch

  void Execute(const CommandBuffer& buffer) {
    // Records follow each other without separators: an operation, its structure and sometimes
    // trailing bytes. Each case must consume its whole record, or the next operation would be read
    // from the middle of the data.
    CommandReader r(buffer.Data(), buffer.Size());
    while (r.More()) {
      Op op = r.ReadOp();
      switch (op) {
        case Op::SetRenderState: {
          auto c = r.Read<CmdState>();
          // The alpha test chooses between programs with and without a discard.
          if ((c.a == D3DRS_ALPHATESTENABLE || c.a == D3DRS_ALPHAFUNC) && state_.rs[c.a] != c.b) programDirty_ = true;
          state_.rs[c.a] = c.b;
          rasterDirty_ = true;
          break;
        }
        case Op::SetSamplerState: {
          auto c = r.Read<CmdState>();
          state_.samp[c.a][c.b] = c.c;
          samplerDirty_[c.a] = true;
          break;
        }
        case Op::SetTextureStageState: {
          auto c = r.Read<CmdState>();
          state_.tss[c.a][c.b] = c.c;
          programDirty_ = true;
          break;
        }
        case Op::SetTexture: {
          auto c = r.Read<CmdPtr>();
          auto* t = static_cast<CTextureBase*>(c.object);
          // The generated stages depend on whether a stage has a texture, and of which kind.
          auto kind = [](CTextureBase* x) { return !x ? 0 : x->faces == 6 ? 2 : 1; };
          if (kind(t) != kind(textures_[c.index])) programDirty_ = true;
          textures_[c.index] = t;
          textureDirty_ = true;
          break;
        }
        case Op::SetRenderTarget: {
          auto c = r.Read<CmdPtr>();
          // The index 0xFFFFFFFF isn't a target slot; it names the surface that DoPresent shows.
          if (c.index == 0xFFFFFFFFu) {
            backBuffer_ = static_cast<CSurface*>(c.object);
          } else {
            targets_[c.index] = static_cast<CSurface*>(c.object);
            fboDirty_ = true;
          }
          break;
        }
        case Op::SetDepthStencil: {
          auto c = r.Read<CmdPtr>();
          depth_ = static_cast<CSurface*>(c.object);
          fboDirty_ = true;
          break;
        }
        case Op::SetViewport: viewport_ = r.Read<CmdViewport>().vp; break;
        case Op::SetScissor: scissor_ = r.Read<CmdScissor>().rect; break;
        case Op::SetDeclaration:
          declaration_ = static_cast<CVertexDeclaration*>(r.Read<CmdPtr>().object);
          programDirty_ = true;
          break;
        case Op::SetStream: {
          auto c = r.Read<CmdStream>();
          // Just remembered here. SetAttributes turns it into GL pointers at draw time, when the
          // declaration is known too.
          streams_[c.stream] = c;
          break;
        }
        case Op::SetIndices:
          indices_ = static_cast<CBuffer*>(r.Read<CmdPtr>().object);
          break;
        case Op::SetVertexShader:
          vertexShader_ = static_cast<CShader*>(r.Read<CmdPtr>().object);
          programDirty_ = true;
          break;
        case Op::SetPixelShader:
          pixelShader_ = static_cast<CShader*>(r.Read<CmdPtr>().object);
          // The raster state depends on the pixel shader as well, because writes to the second
          // target are masked off when none is set.
          programDirty_ = rasterDirty_ = true;
          break;
        case Op::SetVertexConstants: {
          auto c = r.Read<CmdConstants>();
          // start and count are in registers of four floats: start 10 and count 2 copy 32 bytes to
          // float 40. Nothing is checked here, so the sender has to keep start + count within the
          // 256 registers.
          std::memcpy(vc_.data() + c.start * 4, r.Bytes(c.count * 16), c.count * 16);
          // Programs compare this number with the one they last uploaded, so a change reaches each
          // program when it is next used.
          ++vcVersion_;
          break;
        }
        case Op::SetPixelConstants: {
          auto c = r.Read<CmdConstants>();
          std::memcpy(pc_.data() + c.start * 4, r.Bytes(c.count * 16), c.count * 16);
          ++pcVersion_;
          break;
        }
        case Op::Clear: {
          auto c = r.Read<CmdClear>();
          // The rectangles are taken out of the buffer even when the clear is then dropped, so the
          // reader moves past them.
          const auto* rects = reinterpret_cast<const D3DRECT*>(c.rectCount ? r.Bytes(c.rectCount * sizeof(D3DRECT))
                                                                           : nullptr);
          // When frames are dropped, clears, draws and stretches are skipped, but state changes,
          // uploads, creation and destruction still run. The state copy and the resources
          // therefore stay correct for whatever comes later.
          if (!dropping.load()) DoClear(c, rects);
          break;
        }
        case Op::Draw: {
          auto c = r.Read<CmdDraw>();
          if (!dropping.load()) DoDraw(c);
          break;
        }
        case Op::DrawIndexed: {
          auto c = r.Read<CmdDrawIndexed>();
          if (!dropping.load()) DoDrawIndexed(c);
          break;
        }
        case Op::DrawUP: {
          auto c = r.Read<CmdDrawUP>();
          // Fetched before the test for dropping, for the same reason as the rectangles of a
          // clear.
          const uint8_t* bytes = r.Bytes(c.bytes);
          if (!dropping.load()) DoDrawUP(c, bytes);
          break;
        }
        case Op::CreateResource: DoCreate(r.Read<CmdPtr>().object); break;
        case Op::Upload: {
          auto c = r.Read<CmdUpload>();
          DoUpload(c, r.Bytes(c.bytes));
          break;
        }
        case Op::UploadBuffer: {
          auto c = r.Read<CmdUploadBuffer>();
          DoUploadBuffer(c, r.Bytes(c.bytes));
          break;
        }
        case Op::Destroy: DoDestroy(r.Read<CmdPtr>().object); break;
        case Op::StretchRect: {
          auto c = r.Read<CmdStretch>();
          if (!dropping.load()) DoStretch(c);
          break;
        }
        case Op::ReadSurface: DoRead(r.Read<CmdRead>()); break;
        case Op::Present: DoPresent(r.Read<CmdPresent>()); break;
        case Op::ResizeBackBuffer: {
          auto c = r.Read<CmdResize>();
          // The swap interval is the one thing changed here. It is 0 for immediate presentation
          // and 1 for the others; the new size comes with the back buffer surface itself.
          SDL_GL_SetSwapInterval(c.interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
          break;
        }
        // Carries no work, but its record still has to be consumed.
        case Op::Fence: r.Read<CmdFence>(); break;
        case Op::CheckShader: DoCheckShader(r.Read<CmdCheckShader>()); break;
        case Op::EndScene: {
          ++(dropping.load() ? scenesDropped : scenesDrawn);
          // The count goes down under the lock and is followed by a notification, so WaitForFrames
          // can't miss it. Dropped scenes are counted off as well, or the waiting thread would
          // never get below its limit.
          std::unique_lock<std::mutex> lock(mutex_);
          if (slowSceneMs_ > 0)
            cv_.wait_for(lock, std::chrono::milliseconds(slowSceneMs_), [this] { return dropping.load() || stop_; });
          scenesInFlight.fetch_sub(1);
          doneCv_.notify_all();
          break;
        }
      }
    }
  }

  // -------------------------------------------------------------------------------------------
  // Resources

  static GlTexture* TexOf(CResource* r) { return static_cast<GlTexture*>(r->backend); }

  // Makes the GL object for a resource and hangs its record on r->backend: a GLuint for buffers, a
  // GlTexture for the rest. The storage is allocated without contents; uploads fill it later.
  void DoCreate(CResource* r) {
    if (r->type == D3DRTYPE_VERTEXBUFFER || r->type == D3DRTYPE_INDEXBUFFER) {
      auto* b = static_cast<CBuffer*>(r);
      auto* name = new GLuint(0);
      glGenBuffers(1, name);
      // The copy-write binding point plays no part in drawing, so creating or filling a buffer
      // leaves the vertex and index bindings alone.
      glBindBuffer(GL_COPY_WRITE_BUFFER, *name);
      glBufferData(GL_COPY_WRITE_BUFFER, b->size, nullptr,
                   (b->usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
      r->backend = name;
      created_.insert(r);
      return;
    }
    auto* t = new GlTexture;
    t->format = GlFormatOf(r->format);
    uint32_t w, h, levels = 1;
    bool cube = false;
    if (r->type == D3DRTYPE_SURFACE) {
      auto* s = static_cast<CSurface*>(r);
      w = s->width, h = s->height;
    } else {
      auto* tb = static_cast<CTextureBase*>(r);
      w = tb->width, h = tb->height, levels = tb->levelCount, cube = tb->faces == 6;
    }
    t->target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glGenTextures(1, &t->name);
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    glBindTexture(t->target, t->name);
    GLenum internal = t->format.internal;
    for (uint32_t l = 0; l < levels; ++l) {
      // A level is the base size shifted right but at least 1, so level 3 of a 16x4 texture is
      // 2x1.
      GLsizei lw = GLsizei(std::max(1u, w >> l)), lh = GLsizei(std::max(1u, h >> l));
      if (cube) {
        for (int f = 0; f < 6; ++f)
          glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, GLint(l), GLint(internal), lw, lh, 0, t->format.format,
                       t->format.type, nullptr);
      } else {
        glTexImage2D(GL_TEXTURE_2D, GLint(l), GLint(internal), lw, lh, 0, t->format.format, t->format.type, nullptr);
      }
    }
    // GL takes a mipmapped texture as incomplete if levels up to the maximum are missing, and the
    // default maximum is far higher than a short chain. Naming the last real level makes such a
    // chain usable.
    glTexParameteri(t->target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    glTexParameteriv(t->target, GL_TEXTURE_SWIZZLE_RGBA, t->format.swizzle);
    r->backend = t;
    created_.insert(r);
    textureDirty_ = true;
    // New targets start defined: colour black, depth 1 and stencil 0 (Direct3D leaves them
    // undefined; a fixed start keeps frames that skip a clear reproducible).
    if (!cube && (r->usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))) {
      GLuint fbo;
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glDisable(GL_SCISSOR_TEST);
      if (t->format.depth) {
        // D24X8 shares the GL storage of D24S8 but is attached as depth only, so its stencil bits
        // aren't used. FboFor and BindTargets make the same distinction.
        bool stencil = r->format == D3DFMT_D24S8;
        glFramebufferTexture2D(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, t->name, 0);
        glDrawBuffer(GL_NONE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_DEPTH_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
      } else {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
      // The temporary framebuffer, the masks and the scissor test were changed behind the state
      // tracking, so both have to be applied again before the next draw.
      fboDirty_ = rasterDirty_ = true;
    }
  }

  void DoUpload(const CmdUpload& c, const uint8_t* bytes) {
    GlTexture* t = TexOf(c.texture);
    // There is nothing to fill if the texture has no GL record.
    if (!t) return;
    Level& level = c.texture->At(c.face, c.level);
    GLenum target = t->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + c.face : GL_TEXTURE_2D;
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    glBindTexture(t->target, t->name);
    // Limits the size to what is left of the level. The inner minimum keeps the unsigned
    // subtraction from wrapping if x lies outside. A 4-pixel DXT block for a level 2 pixels wide
    // gives w = 2.
    uint32_t w = std::min(c.width, level.width - std::min(level.width, c.x));
    uint32_t h = std::min(c.height, level.height - std::min(level.height, c.y));
    if (w == 0 || h == 0) return;
    if (t->format.decode) {
      // Whole blocks are decoded, so the size is rounded up to multiples of 4. The row length
      // tells GL how wide the decoded rows really are, while w and h select the part that is
      // copied: of a 4x4 block for a 2x2 level, the top left quarter.
      uint32_t bw = (c.width + 3) / 4 * 4, bh = (c.height + 3) / 4 * 4;
      std::vector<uint8_t> pixels(size_t(bw) * bh * 4);
      DecodeDxt(c.texture->format, bytes, c.pitch, bw, bh, pixels.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bw));
      glTexSubImage2D(target, GLint(c.level), GLint(c.x), GLint(c.y), GLsizei(w), GLsizei(h), GL_BGRA,
                      GL_UNSIGNED_BYTE, pixels.data());
    } else {
      uint32_t bpp = GetFormatInfo(c.texture->format).bytesPerPixel;
      // GL wants the distance between rows in pixels, so the pitch is divided by the pixel size:
      // 256 bytes at 4 bytes per pixel are 64.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(c.pitch / std::max(1u, bpp)));
      glTexSubImage2D(target, GLint(c.level), GLint(c.x), GLint(c.y), GLsizei(w), GLsizei(h), t->format.format,
                      t->format.type, bytes);
    }
    // The row length is global GL state and would distort later uploads if it stayed set.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  void DoUploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) {
    auto* name = static_cast<GLuint*>(c.buffer->backend);
    if (!name) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, *name);
    glBufferSubData(GL_COPY_WRITE_BUFFER, c.offset, c.bytes, bytes);
  }

  // The GL object and record of a buffer or texture; the resource itself stays.
  void FreeBackend(CResource* r) {
    // Changes created_, which is why ReleaseGl walks over a copy of the set.
    created_.erase(r);
    if (r->type == D3DRTYPE_VERTEXBUFFER || r->type == D3DRTYPE_INDEXBUFFER) {
      if (auto* name = static_cast<GLuint*>(r->backend)) {
        glDeleteBuffers(1, name);
        delete name;
      }
    } else if (auto* t = TexOf(r); t && (r->type == D3DRTYPE_SURFACE || r->type == D3DRTYPE_TEXTURE ||
                                         r->type == D3DRTYPE_CUBETEXTURE)) {
      // Cached framebuffers that use the texture have to go with it. GL may hand out the same name
      // again, and an old entry would then match a new texture.
      for (auto it = fbos_.begin(); it != fbos_.end();) {
        const FboKey& k = it->first;
        if (k.colour[0].texture == t->name || k.colour[1].texture == t->name || k.depth.texture == t->name) {
          glDeleteFramebuffers(1, &it->second);
          // Deleting the bound framebuffer makes GL fall back to framebuffer 0, so the targets
          // must be bound again.
          if (it->second == boundFbo_) boundFbo_ = 0, fboDirty_ = true;
          it = fbos_.erase(it);
        } else {
          ++it;
        }
      }
      glDeleteTextures(1, &t->name);
      delete t;
    }
    r->backend = nullptr;
  }

  // The last step in a resource's life, ending with the delete of the object itself. Commands run
  // in order, so those queued earlier have already finished with it.
  void DoDestroy(CResource* r) {
    FreeBackend(r);
    if (r->type == kShaderType) {
      auto* sh = static_cast<CShader*>(r);
      // Programs linked from the shader are of no use without it. currentProgram_ points into this
      // map and has to be cleared before its entry is erased.
      for (auto it = programs_.begin(); it != programs_.end();) {
        if (it->second.vsId == sh->id || it->second.psId == sh->id) {
          glDeleteProgram(it->second.name);
          if (currentProgram_ == &it->second) currentProgram_ = nullptr;
          it = programs_.erase(it);
        } else {
          ++it;
        }
      }
      // These are the three keys under which a shader can be cached: as a vertex shader, as a
      // pixel shader, and as a pixel shader without the alpha test.
      const std::string id = std::to_string(sh->id);
      for (const std::string& key : {"v" + id, "p" + id, "p" + id + "|opaque"}) {
        auto it = shaders_.find(key);
        if (it != shaders_.end()) {
          glDeleteShader(it->second);
          shaders_.erase(it);
        }
      }
    }
    r->backend = nullptr;
    // The front unbinds an object before it goes; drop any copy of the binding held here.
    for (auto& t : textures_)
      if (t == r) t = nullptr;
    // A target may be one level of a texture, so the comparison is with the surface's owner and
    // not with the surface.
    for (auto& t : targets_)
      if (t && &t->Owner() == r) t = nullptr, fboDirty_ = true;
    if (depth_ && &depth_->Owner() == r) depth_ = nullptr, fboDirty_ = true;
    if (backBuffer_ == r) backBuffer_ = nullptr;
    if (declaration_ == r || vertexShader_ == r || pixelShader_ == r) programDirty_ = true;
    if (declaration_ == r) declaration_ = nullptr;
    for (auto& s : streams_)
      if (s.buffer == r) s.buffer = nullptr;
    if (indices_ == r) indices_ = nullptr;
    if (vertexShader_ == r) vertexShader_ = nullptr;
    if (pixelShader_ == r) pixelShader_ = nullptr;
    delete r;
  }

  // -------------------------------------------------------------------------------------------
  // Targets

  Attachment AttachmentOf(CSurface* s) {
    // The default result, with texture 0, means that nothing is attached. It is returned for a
    // null surface and for an owner without a GL record.
    Attachment a;
    if (!s) return a;
    // The GL record belongs to the owner: the texture for one of its levels, or the surface itself
    // if it stands alone.
    CResource& owner = s->Owner();
    GlTexture* t = TexOf(&owner);
    if (!t) return a;
    a.texture = t->name;
    a.level = GLint(s->level);
    a.target = t->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face : GL_TEXTURE_2D;
    return a;
  }

  // Finds or creates the framebuffer for a set of surfaces, each of which may be null. A new one
  // is left bound but a cached one isn't, so callers bind the result themselves. Entries live
  // until one of their textures is freed.
  GLuint FboFor(CSurface* c0, CSurface* c1, CSurface* ds) {
    FboKey key;
    key.colour[0] = AttachmentOf(c0);
    key.colour[1] = AttachmentOf(c1);
    key.depth = AttachmentOf(ds);
    auto it = fbos_.find(key);
    if (it != fbos_.end()) return it->second;
    GLuint fbo;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (int i = 0; i < 2; ++i)
      if (key.colour[i].texture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, key.colour[i].target, key.colour[i].texture,
                               key.colour[i].level);
    if (key.depth.texture) {
      bool stencil = ds->format == D3DFMT_D24S8;
      glFramebufferTexture2D(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                             key.depth.target, key.depth.texture, key.depth.level);
    }
    // Empty slots are switched off, since GL 3.3 calls a framebuffer incomplete if a selected
    // buffer has no attachment.
    GLenum buffers[2] = {key.colour[0].texture ? GLenum(GL_COLOR_ATTACHMENT0) : GLenum(GL_NONE),
                         key.colour[1].texture ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE)};
    glDrawBuffers(2, buffers);
    if (!key.colour[0].texture) glReadBuffer(GL_NONE);
    fbos_[key] = fbo;
    boundFbo_ = fbo;
    return fbo;
  }

  void BindTargets() {
    if (!fboDirty_) return;
    // A depth surface smaller than the colour target cannot be attached in GL; Direct3D would
    // refuse to draw, here the depth is left out.
    CSurface* ds = depth_;
    if (ds && targets_[0] && (ds->width < targets_[0]->width || ds->height < targets_[0]->height)) ds = nullptr;
    GLuint fbo = FboFor(targets_[0], targets_[1], ds);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    boundFbo_ = fbo;
    // Kept for DoClear and ApplyRaster, which leave out depth and stencil work if no such surface
    // is attached.
    hasDepth_ = ds != nullptr;
    hasStencil_ = ds && ds->format == D3DFMT_D24S8;
    fboDirty_ = false;
    // Whether the depth and stencil tests may be enabled depends on the new targets, so the raster
    // state has to be worked out again.
    rasterDirty_ = true;
  }

  void ApplyViewport() {
    // The bytes are compared with what GL was last given, which saves the calls when nothing has
    // changed. Code that sets GL's viewport elsewhere would have to update applied_ too.
    if (std::memcmp(&applied_, &viewport_, sizeof(viewport_)) == 0) return;
    glViewport(GLint(viewport_.X), GLint(viewport_.Y), GLsizei(viewport_.Width), GLsizei(viewport_.Height));
    glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    applied_ = viewport_;
  }

  // GL clears obey the write masks and the scissor rectangle. The masks are therefore opened for
  // the parts being cleared, and the scissor is used to confine the clear. Depth or stencil flags
  // without a matching surface are ignored.
  void DoClear(const CmdClear& c, const D3DRECT* rects) {
    BindTargets();
    ApplyViewport();
    GLbitfield mask = 0;
    if (c.flags & D3DCLEAR_TARGET) {
      float col[4];
      ColourOf(c.colour, col);
      glClearColor(col[0], col[1], col[2], col[3]);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if ((c.flags & D3DCLEAR_ZBUFFER) && hasDepth_) {
      glClearDepth(std::clamp(c.z, 0.0f, 1.0f));
      glDepthMask(GL_TRUE);
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((c.flags & D3DCLEAR_STENCIL) && hasStencil_) {
      glClearStencil(GLint(c.stencil & 0xFF));
      glStencilMask(0xFF);
      mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (!mask) return;
    // Clears are limited to the viewport, and to the rectangles when given.
    glEnable(GL_SCISSOR_TEST);
    // Intersects a rectangle with the viewport. With a viewport at (100, 50) of size 200x100, the
    // rectangle 0,0 to 150,80 becomes glScissor(100, 50, 50, 30). No vertical flip is needed
    // because row 0 of a target is GL's row 0. An empty intersection clears nothing.
    auto clearRect = [&](int x1, int y1, int x2, int y2) {
      x1 = std::max(x1, int(viewport_.X));
      y1 = std::max(y1, int(viewport_.Y));
      x2 = std::min(x2, int(viewport_.X + viewport_.Width));
      y2 = std::min(y2, int(viewport_.Y + viewport_.Height));
      if (x2 <= x1 || y2 <= y1) return;
      glScissor(x1, y1, x2 - x1, y2 - y1);
      glClear(mask);
    };
    if (c.rectCount == 0) {
      // Without rectangles an oversized one is passed, which the intersection cuts down to the
      // viewport.
      clearRect(0, 0, 1 << 30, 1 << 30);
    } else {
      for (uint32_t i = 0; i < c.rectCount; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    // The masks and the scissor now hold the values of the clear and not those of the render
    // states.
    rasterDirty_ = true;
  }

  void DoStretch(const CmdStretch& c) {
    // A depth surface goes into the depth slot and a colour surface into the first colour slot, so
    // one path serves both kinds. Both framebuffers are fetched before either is bound, since
    // FboFor may bind a new one.
    GLuint src = FboFor(c.src->IsDepth() ? nullptr : c.src, nullptr, c.src->IsDepth() ? c.src : nullptr);
    GLuint dst = FboFor(c.dst->IsDepth() ? nullptr : c.dst, nullptr, c.dst->IsDepth() ? c.dst : nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    GLbitfield mask = c.src->IsDepth() ? (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT) : GL_COLOR_BUFFER_BIT;
    // GL accepts linear filtering for colour blits only; a depth blit has to use the nearest
    // pixel.
    GLenum filter = (mask == GL_COLOR_BUFFER_BIT && Linear(c.filter)) ? GL_LINEAR : GL_NEAREST;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitFramebuffer(c.srcRect.left, c.srcRect.top, c.srcRect.right, c.srcRect.bottom, c.dstRect.left,
                      c.dstRect.top, c.dstRect.right, c.dstRect.bottom, mask, filter);
    // The read and draw framebuffers now differ from the bound targets, and the colour mask and
    // scissor test were changed.
    fboDirty_ = rasterDirty_ = true;
  }

  void DoRead(const CmdRead& c) {
    GLuint fbo = FboFor(c.src, nullptr, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GlFormat f = GlFormatOf(c.format);
    GLenum format = f.format, type = f.type;
    if (c.format == D3DFMT_X8R8G8B8 || c.format == D3DFMT_R8G8B8 || f.decode) format = GL_BGRA, type = GL_UNSIGNED_BYTE;
    if (c.format == D3DFMT_X1R5G5B5) format = GL_BGRA;
    uint32_t bpp = std::max(1u, GetFormatInfo(c.format).bytesPerPixel);
    // As in uploads, the pitch in bytes becomes a row length in pixels, so the rows land where the
    // receiver expects them.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(uint32_t(c.pitch) / bpp));
    glReadPixels(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, format, type,
                 c.out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Signals the end of the read, so it comes after the pixels are in c.out. The memory behind
    // c.out has to stay valid until then.
    if (c.pending) c.pending->fetch_sub(1);
    // X8 formats read back with their unused byte at 255, as the GPU stores them.
    fboDirty_ = true;
  }

  // Shows the back buffer, or just does the accounting if frames are being dropped. The in-flight
  // count goes down on either path, since WaitForFrames depends on it.
  void DoPresent(const CmdPresent& c) {
    const bool drop = dropping.load();
    ++(drop ? presentsDropped : presentsShown);
    if (!drop && backBuffer_ && TexOf(backBuffer_)) {
      GLuint src = FboFor(backBuffer_, nullptr, nullptr);
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(window_, &w, &h);
      int32_t bw = int32_t(backBuffer_->width), bh = int32_t(backBuffer_->height);
      RECT s = c.hasSrc ? c.src : RECT{0, 0, bw, bh};
      // The destination is in back-buffer pixels (the client area Direct3D would present to);
      // the window may be larger, so it is scaled to the drawable.
      RECT d = c.hasDst ? c.dst : RECT{0, 0, bw, bh};
      // Scales from back-buffer pixels to window pixels: with an 800x600 back buffer and a
      // 1600x1200 drawable, 100,50 becomes 200,100. Multiplying first keeps the precision of the
      // integer division.
      d = RECT{d.left * w / bw, d.top * h / bh, d.right * w / bw, d.bottom * h / bh};
      glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // With equal sizes each pixel is copied unchanged; linear filtering is used only when the
      // image is scaled.
      bool same = (s.right - s.left) == (d.right - d.left) && (s.bottom - s.top) == (d.bottom - d.top);
      // The back buffer's top row goes to the top of the window.
      glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, h - d.top, d.right, h - d.bottom,
                        GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
      SDL_GL_SwapWindow(window_);
      fboDirty_ = rasterDirty_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    presentsInFlight.fetch_sub(1);
    doneCv_.notify_all();
  }

  // -------------------------------------------------------------------------------------------
  // Drawing

  void ApplyRaster() {
    // Translates the render states into GL state in one go. It runs only when rasterDirty_ is set,
    // so code that changes such GL state directly has to set that flag.
    const DWORD* rs = state_.rs;
    if (rs[D3DRS_ALPHABLENDENABLE]) {
      glEnable(GL_BLEND);
      // The two BOTH... source factors fix the destination factor as well, so dst is ignored for
      // them.
      auto pair = [](DWORD src, DWORD dst, GLenum* s, GLenum* d) {
        if (src == D3DBLEND_BOTHSRCALPHA) {
          *s = GL_SRC_ALPHA, *d = GL_ONE_MINUS_SRC_ALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
          *s = GL_ONE_MINUS_SRC_ALPHA, *d = GL_SRC_ALPHA;
        } else {
          *s = BlendOf(src), *d = BlendOf(dst);
        }
      };
      GLenum s, d, sa, da;
      pair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &s, &d);
      GLenum op = BlendOpOf(rs[D3DRS_BLENDOP]), opa = op;
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        pair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &sa, &da);
        opa = BlendOpOf(rs[D3DRS_BLENDOPALPHA]);
      } else {
        // Without separate alpha blending, the alpha channel follows the colour factors and the
        // colour operation.
        sa = s, da = d;
      }
      glBlendFuncSeparate(s, d, sa, da);
      glBlendEquationSeparate(op, opa);
      float bf[4];
      ColourOf(rs[D3DRS_BLENDFACTOR], bf);
      glBlendColor(bf[0], bf[1], bf[2], bf[3]);
    } else {
      glDisable(GL_BLEND);
    }
    auto mask = [&](GLuint i, DWORD m) {
      glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    };
    mask(0, rs[D3DRS_COLORWRITEENABLE]);
    // The fixed-function stages write the first target only, as Direct3D 9's do.
    mask(1, pixelShader_ ? rs[D3DRS_COLORWRITEENABLE1] : 0);
    // Enabling the depth test also requires an attached depth surface. BindTargets may have left
    // it out because of its size.
    if (rs[D3DRS_ZENABLE] && hasDepth_) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(CompareOf(rs[D3DRS_ZFUNC]));
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_STENCILENABLE] && hasStencil_) {
      glEnable(GL_STENCIL_TEST);
      // The reference is limited to 255, the largest value that 8 stencil bits hold.
      GLint ref = GLint(std::min<DWORD>(rs[D3DRS_STENCILREF], 255));
      glStencilFuncSeparate(GL_FRONT, CompareOf(rs[D3DRS_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
      glStencilOpSeparate(GL_FRONT, StencilOpOf(rs[D3DRS_STENCILFAIL]), StencilOpOf(rs[D3DRS_STENCILZFAIL]),
                          StencilOpOf(rs[D3DRS_STENCILPASS]));
      // Direct3D's counter-clockwise faces are GL's back faces here (see the y flip).
      bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
      glStencilFuncSeparate(GL_BACK, CompareOf(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref,
                            rs[D3DRS_STENCILMASK]);
      glStencilOpSeparate(GL_BACK, StencilOpOf(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                          StencilOpOf(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                          StencilOpOf(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
      glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
    // Clockwise triangles are GL's front faces here (see InitGl), so culling CW removes the front
    // and culling CCW the back.
    switch (rs[D3DRS_CULLMODE]) {
      case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
      case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
      default: glDisable(GL_CULL_FACE);
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                     : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                             : GL_FILL);
    if (rs[D3DRS_SCISSORTESTENABLE]) {
      glEnable(GL_SCISSOR_TEST);
      // GL rejects negative sizes, so an inverted rectangle becomes an empty one.
      glScissor(scissor_.left, scissor_.top, std::max(0, scissor_.right - scissor_.left),
                std::max(0, scissor_.bottom - scissor_.top));
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    if (bias != 0.0f || slope != 0.0f) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      // Direct3D gives the bias as a depth value, GL in steps of the depth buffer. With 24 bits
      // there are 16777215 steps, so a bias of 0.0001 becomes about 1678.
      glPolygonOffset(slope, bias * 16777215.0f);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
    rasterDirty_ = false;
  }

  void ApplySampler(uint32_t i) {
    const DWORD* s = state_.samp[i];
    GLuint sm = samplers_[i];
    bool mag = Linear(s[D3DSAMP_MAGFILTER]), min = Linear(s[D3DSAMP_MINFILTER]);
    GLenum minFilter;
    // GL combines the minification and mip filters in one value. NONE selects the values without
    // mipmaps, POINT the nearest level, and the rest blend between two levels.
    switch (s[D3DSAMP_MIPFILTER]) {
      case D3DTEXF_NONE: minFilter = min ? GL_LINEAR : GL_NEAREST; break;
      case D3DTEXF_POINT: minFilter = min ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
      default: minFilter = min ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, GLint(AddressOf(s[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, GLint(AddressOf(s[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, GLint(AddressOf(s[D3DSAMP_ADDRESSW])));
    float border[4];
    ColourOf(s[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    // Direct3D's highest allowed level is GL's smallest level of detail: a value of 2 keeps levels
    // 0 and 1 from being used.
    glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, float(s[D3DSAMP_MAXMIPLEVEL]));
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, AsFloat(s[D3DSAMP_MIPMAPLODBIAS]));
    glBindSampler(i, sm);
    samplerDirty_[i] = false;
  }

  void BindTextures(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (samplerDirty_[i]) ApplySampler(i);
      CTextureBase* t = textures_[i];
      GlTexture* g = t ? TexOf(t) : nullptr;
      GLuint name = g ? g->name : 0;
      GLenum target = g ? g->target : GL_TEXTURE_2D;
      if (boundTexture_[i] != name || boundTarget_[i] != target) {
        glActiveTexture(GL_TEXTURE0 + i);
        // A unit can hold a 2D and a cube texture at once. When the kind changes, the old one is
        // unbound from its own target first.
        if (boundTexture_[i] && boundTarget_[i] != target) glBindTexture(boundTarget_[i], 0);
        glBindTexture(target, name);
        boundTexture_[i] = name;
        boundTarget_[i] = target;
      }
    }
    textureDirty_ = false;
  }

  // Returns 0 on failure. The log goes to the caller if why is given; otherwise it is written out
  // together with the source.
  GLuint Compile(GLenum type, const std::string& source, std::string* why = nullptr) {
    GLuint sh = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetShaderInfoLog(sh, sizeof(log), nullptr, log);
      if (why) {
        *why = log;
      } else {
        SDL_LogError(SDL_LOG_CATEGORY_RENDER, "shader compile failed: %s\n%s", log, source.c_str());
      }
      glDeleteShader(sh);
      return 0;
    }
    return sh;
  }

  // Compiles a newly made shader now, so that its creation can fail as Direct3D's does.
  void DoCheckShader(const CmdCheckShader& c) {
    CShader* s = c.shader;
    bool vertex = s->code.stage == ShaderCode::Vertex;
    // This key, without a suffix, is the one SelectProgram looks up, for pixel shaders when the
    // alpha test is on. The variant without the test is compiled at the first draw that needs it.
    std::string key = (vertex ? "v" : "p") + std::to_string(s->id);
    std::string source = vertex ? WrittenVertexSource(s->code) : WrittenPixelSource(s->code);
    GLuint sh = Compile(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, source, &c.result->log);
    // The result is written through the pointer in the command, so the thread that asked has to
    // keep it alive until the command has run.
    c.result->ok = sh != 0;
    if (sh) shaders_[key] = sh;
  }

  Program* Link(GLuint vs, GLuint fs, const std::vector<ShaderSampler>& samplers, uint32_t vsId, uint32_t psId) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetProgramInfoLog(p, sizeof(log), nullptr, log);
      SDL_LogError(SDL_LOG_CATEGORY_RENDER, "shader link failed: %s", log);
      glDeleteProgram(p);
      return nullptr;
    }
    Program prog;
    prog.name = p;
    prog.vc = glGetUniformLocation(p, "vc");
    prog.pc = glGetUniformLocation(p, "pc");
    prog.halfPixel = glGetUniformLocation(p, "kn_halfPixel");
    prog.viewport = glGetUniformLocation(p, "kn_viewport");
    prog.depthRange = glGetUniformLocation(p, "kn_depthRange");
    prog.tfactor = glGetUniformLocation(p, "kn_tfactor");
    prog.alphaFunc = glGetUniformLocation(p, "kn_alphaFunc");
    prog.alphaRef = glGetUniformLocation(p, "kn_alphaRef");
    prog.bumpEnv = glGetUniformLocation(p, "kn_bumpEnv");
    prog.bumpLum = glGetUniformLocation(p, "kn_bumpLum");
    prog.vsId = vsId;
    prog.psId = psId;
    // glUniform1i acts on the program in use, so it has to be made current before the samplers are
    // set.
    glUseProgram(p);
    // Sampler register n is read from texture unit n, the unit where BindTextures puts texture n.
    // A sampler the linker removed has location -1 and is skipped.
    for (auto& s : samplers) {
      GLint loc = glGetUniformLocation(p, ("s" + std::to_string(s.reg)).c_str());
      if (loc >= 0) glUniform1i(loc, s.reg);
    }
    // Stored under the key that SelectProgram has just built, so Link relies on programKey_ being
    // up to date. Entries of an unordered_map keep their address as others come and go, so the
    // returned pointer can be held in currentProgram_.
    auto* stored = &programs_[ProgramKeyString()];
    *stored = prog;
    return stored;
  }

  std::string ProgramKeyString() { return programKey_; }

  // The source is generated only if the key is missing. A failed compilation is cached as 0 too,
  // so the same source isn't compiled and reported at each draw.
  GLuint CachedShader(const std::string& key, GLenum type, const std::function<std::string()>& source) {
    auto it = shaders_.find(key);
    if (it != shaders_.end()) return it->second;
    GLuint sh = Compile(type, source());
    shaders_[key] = sh;
    return sh;
  }

  // Builds a text key from whatever influences the generated code, and links a program only for a
  // key not seen before. A new setting that changes the shader source must become part of the key,
  // or draws would pick up the wrong program. Null means that the draw can't be done.
  Program* SelectProgram() {
    // Vertex stage: the set shader, or the generated one for the declaration's layout.
    std::string vkey, fkey;
    std::vector<ShaderSampler> samplers;
    // Pre-transformed vertices skip the bound vertex shader, as Direct3D 9 does.
    CShader* vertexShader = declaration_ && declaration_->positionT ? nullptr : vertexShader_;
    if (vertexShader) {
      vkey = "v" + std::to_string(vertexShader->id);
    } else {
      // The generated vertex shader depends on which attributes exist, so each known element adds
      // a letter for its location and a mark for transformed positions. An ordinary element at
      // location 3 adds "D-".
      vkey = "fv";
      if (declaration_)
        for (auto& e : declaration_->elements) {
          int loc = AttributeLocation(e.Usage, e.UsageIndex);
          if (loc >= 0) vkey += char('A' + loc), vkey += (e.Usage == D3DDECLUSAGE_POSITIONT ? 'T' : '-');
        }
    }
    FragmentKey fk{};
    if (pixelShader_) {
      fkey = "p" + std::to_string(pixelShader_->id);
      samplers = pixelShader_->code.samplers;
    } else {
      for (uint32_t i = 0; i < kMaxTextureStages; ++i) {
        const DWORD* t = state_.tss[i];
        uint32_t* k = fk.stage[i];
        k[0] = t[D3DTSS_COLOROP];
        // Later stages stay zero in the key, so leftover settings behind the first disabled stage
        // don't lead to extra programs.
        if (k[0] == D3DTOP_DISABLE) break;
        k[1] = t[D3DTSS_COLORARG1], k[2] = t[D3DTSS_COLORARG2];
        k[3] = t[D3DTSS_ALPHAOP], k[4] = t[D3DTSS_ALPHAARG1], k[5] = t[D3DTSS_ALPHAARG2];
        // Packs three settings into one number: the third colour argument from bit 16, the third
        // alpha argument from bit 0, and the top bit for a result that goes to the temporary
        // register. Arguments 2 and 1 with that bit give 0x80020001.
        k[6] = ((t[D3DTSS_COLORARG0] & 0xFF) << 16) | (t[D3DTSS_ALPHAARG0] & 0xFF) |
               (t[D3DTSS_RESULTARG] == D3DTA_TEMP ? 0x80000000u : 0);
        CTextureBase* tex = textures_[i];
        k[7] = !tex ? 0 : tex->faces == 6 ? 2 : 1;
        k[8] = t[D3DTSS_TEXCOORDINDEX] & 7;
      }
      fkey = "f";
      for (auto& st : fk.stage)
        for (uint32_t v : st) fkey += std::to_string(v) + ",";
    }
    // Without the alpha test the pixel shader has no discard (see PixelSource).
    const bool alphaTest = state_.rs[D3DRS_ALPHATESTENABLE] && state_.rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS;
    if (!alphaTest) fkey += "|opaque";
    programKey_ = vkey + "|" + fkey;
    auto it = programs_.find(programKey_);
    if (it != programs_.end()) return &it->second;
    GLuint vs = vertexShader ? CachedShader(vkey, GL_VERTEX_SHADER,
                                            [&] { return WrittenVertexSource(vertexShader->code); })
                              : CachedShader(vkey, GL_VERTEX_SHADER, [&] { return FixedVertexSource(declaration_); });
    GLuint fs;
    if (pixelShader_) {
      fs = CachedShader(fkey, GL_FRAGMENT_SHADER, [&] { return WrittenPixelSource(pixelShader_->code, alphaTest); });
    } else {
      // Generated before the cache is asked, because it also fills samplers, and Link needs those
      // even if the fragment shader is already compiled.
      std::string body = FixedFragmentSource(fk, &samplers);
      fs = CachedShader(fkey, GL_FRAGMENT_SHADER, [&] { return PixelSource(body, samplers, alphaTest); });
    }
    if (!vs || !fs) return nullptr;
    return Link(vs, fs, samplers, vertexShader ? vertexShader->id : 0, pixelShader_ ? pixelShader_->id : 0);
  }

  // Brings GL in line with the state copy before a draw. Targets come first, since binding them
  // decides whether depth and stencil exist and marks the raster state for renewal. False means
  // that the draw is skipped: no declaration, no first target or no usable program.
  bool PrepareDraw() {
    if (!declaration_ || !targets_[0]) return false;
    BindTargets();
    ApplyViewport();
    if (rasterDirty_) ApplyRaster();
    Program* p = currentProgram_;
    // programDirty_ stays set if no program could be made, so the next draw tries again.
    if (programDirty_ || !p) {
      p = SelectProgram();
      if (!p) return false;
      programDirty_ = false;
    }
    if (currentProgram_ != p) {
      glUseProgram(p->name);
      currentProgram_ = p;
    }
    // All registers are uploaded together, but only if they have changed since this program last
    // received them.
    if (p->vc >= 0 && p->vcVersion != vcVersion_) {
      glUniform4fv(p->vc, 256, vc_.data());
      p->vcVersion = vcVersion_;
    }
    if (p->pc >= 0 && p->pcVersion != pcVersion_) {
      glUniform4fv(p->pc, 224, pc_.data());
      p->pcVersion = pcVersion_;
    }
    float vw = float(std::max(1u, viewport_.Width)), vh = float(std::max(1u, viewport_.Height));
    // Clip space is 2 wide over the whole viewport, so half a pixel is 1 / width. For 800 pixels
    // that is 0.00125, and 0.00125 * 400 = 0.5.
    if (p->halfPixel >= 0) glUniform2f(p->halfPixel, 1.0f / vw, 1.0f / vh);
    // Pixel centres: Direct3D's (x, y) is GL's (x + 0.5, y + 0.5).
    if (p->viewport >= 0) glUniform4f(p->viewport, float(viewport_.X) - 0.5f, float(viewport_.Y) - 0.5f, vw, vh);
    if (p->depthRange >= 0) glUniform2f(p->depthRange, viewport_.MinZ, viewport_.MaxZ);
    if (p->tfactor >= 0) {
      float tf[4];
      ColourOf(state_.rs[D3DRS_TEXTUREFACTOR], tf);
      glUniform4fv(p->tfactor, 1, tf);
    }
    // With the test disabled, the function passed is 8, the value of D3DCMP_ALWAYS.
    if (p->alphaFunc >= 0)
      glUniform1i(p->alphaFunc, state_.rs[D3DRS_ALPHATESTENABLE] ? GLint(state_.rs[D3DRS_ALPHAFUNC]) : 8);
    if (p->alphaRef >= 0) glUniform1f(p->alphaRef, float(state_.rs[D3DRS_ALPHAREF] & 0xFF));
    if (p->bumpEnv >= 0 || p->bumpLum >= 0) {
      // The bump-mapping states of the eight stages, as the 1.x addressing instructions read them.
      float env[8][4], lum[8][2];
      auto asFloat = [](DWORD bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      };
      for (int i = 0; i < 8; ++i) {
        const DWORD* t = state_.tss[i];
        env[i][0] = asFloat(t[D3DTSS_BUMPENVMAT00]), env[i][1] = asFloat(t[D3DTSS_BUMPENVMAT01]);
        env[i][2] = asFloat(t[D3DTSS_BUMPENVMAT10]), env[i][3] = asFloat(t[D3DTSS_BUMPENVMAT11]);
        lum[i][0] = asFloat(t[D3DTSS_BUMPENVLSCALE]), lum[i][1] = asFloat(t[D3DTSS_BUMPENVLOFFSET]);
      }
      if (p->bumpEnv >= 0) glUniform4fv(p->bumpEnv, 8, &env[0][0]);
      if (p->bumpLum >= 0) glUniform2fv(p->bumpLum, 8, &lum[0][0]);
    }
    // Without a pixel shader only the fixed-function stages can sample, so the remaining units
    // aren't touched.
    BindTextures(pixelShader_ ? kMaxSamplers : kMaxTextureStages);
    return true;
  }

  // Points the attributes at the streams; upOffset >= 0 means stream 0 is the user-memory data.
  void SetAttributes(int64_t upOffset, uint32_t upStride, int32_t baseVertex) {
    // Collects a bit for each location in use. At the end, locations left enabled by the previous
    // draw but not needed now are switched off, so that GL doesn't fetch from a buffer that no
    // longer fits.
    uint32_t used = 0;
    for (auto& e : declaration_->elements) {
      int loc = AttributeLocation(e.Usage, e.UsageIndex);
      // An element that no shader input corresponds to is left out.
      if (loc < 0) continue;
      GLuint buffer;
      uint64_t offset;
      GLsizei stride;
      if (upOffset >= 0 && e.Stream == 0) {
        buffer = upBuffer_, offset = uint64_t(upOffset), stride = GLsizei(upStride);
      } else {
        const CmdStream& s = streams_[e.Stream];
        auto* name = s.buffer ? static_cast<GLuint*>(s.buffer->backend) : nullptr;
        if (!name) {
          // With the array disabled GL supplies a constant value for this input, and the draw goes
          // on without the stream.
          glDisableVertexAttribArray(GLuint(loc));
          continue;
        }
        buffer = *name, offset = s.offset, stride = GLsizei(s.stride);
        offset += uint64_t(int64_t(baseVertex) * stride);
      }
      offset += e.Offset;
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      GLint size = 4;
      GLenum type = GL_FLOAT;
      GLboolean norm = GL_FALSE;
      switch (e.Type) {
        case D3DDECLTYPE_FLOAT1: size = 1; break;
        case D3DDECLTYPE_FLOAT2: size = 2; break;
        case D3DDECLTYPE_FLOAT3: size = 3; break;
        // The size GL_BGRA makes GL swap red and blue while fetching, which fits the byte order of
        // D3DCOLOR. GL allows it only with normalised bytes.
        case D3DDECLTYPE_D3DCOLOR: size = GL_BGRA, type = GL_UNSIGNED_BYTE, norm = GL_TRUE; break;
        case D3DDECLTYPE_UBYTE4: type = GL_UNSIGNED_BYTE; break;
        case D3DDECLTYPE_UBYTE4N: type = GL_UNSIGNED_BYTE, norm = GL_TRUE; break;
        case D3DDECLTYPE_SHORT2: size = 2, type = GL_SHORT; break;
        case D3DDECLTYPE_SHORT4: type = GL_SHORT; break;
        case D3DDECLTYPE_SHORT2N: size = 2, type = GL_SHORT, norm = GL_TRUE; break;
        case D3DDECLTYPE_SHORT4N: type = GL_SHORT, norm = GL_TRUE; break;
        case D3DDECLTYPE_USHORT2N: size = 2, type = GL_UNSIGNED_SHORT, norm = GL_TRUE; break;
        case D3DDECLTYPE_USHORT4N: type = GL_UNSIGNED_SHORT, norm = GL_TRUE; break;
        default: break;
      }
      glEnableVertexAttribArray(GLuint(loc));
      glVertexAttribPointer(GLuint(loc), size, type, norm, stride, reinterpret_cast<const void*>(offset));
      used |= 1u << loc;
    }
    for (int loc = 0; loc < 16; ++loc)
      if (!(used & (1u << loc)) && (enabledAttributes_ & (1u << loc))) glDisableVertexAttribArray(GLuint(loc));
    enabledAttributes_ = used;
  }

  void DoDraw(const CmdDraw& c) {
    if (!PrepareDraw()) return;
    SetAttributes(-1, 0, 0);
    // The command counts primitives and GL counts vertices: 2 triangles are 6 vertices in a list
    // and 4 in a strip.
    glDrawArrays(PrimitiveOf(c.type), GLint(c.start), GLsizei(VertexCountOf(D3DPRIMITIVETYPE(c.type), c.count)));
  }

  void DoDrawIndexed(const CmdDrawIndexed& c) {
    if (!indices_ || !indices_->backend || !PrepareDraw()) return;
    SetAttributes(-1, 0, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, *static_cast<GLuint*>(indices_->backend));
    // The index size also sets the start offset, which GL takes in bytes: start index 6 is byte 12
    // with 16-bit indices and byte 24 with 32-bit ones.
    bool wide = indices_->format == D3DFMT_INDEX32;
    glDrawElementsBaseVertex(PrimitiveOf(c.type), GLsizei(VertexCountOf(D3DPRIMITIVETYPE(c.type), c.count)),
                             wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(uintptr_t(c.startIndex) * (wide ? 4 : 2)), c.baseVertex);
  }

  void DoDrawUP(const CmdDrawUP& c, const uint8_t* bytes) {
    if (!PrepareDraw()) return;
    // User-memory vertices go into a streaming buffer, restarted (orphaned) when full.
    uint32_t bytesNeeded = c.bytes;
    // Data larger than the whole streaming buffer can't be drawn, and the call is skipped.
    if (bytesNeeded > kUpBufferSize) return;
    // Rounds the write position up to a multiple of the stride, which must not be 0: position 100
    // with stride 24 becomes 120.
    uint64_t offset = (upOffset_ + c.stride - 1) / c.stride * c.stride;
    glBindBuffer(GL_ARRAY_BUFFER, upBuffer_);
    if (offset + bytesNeeded > kUpBufferSize) {
      // Gives the buffer fresh storage while earlier draws keep reading the old one, so writing
      // can start again at 0 without waiting.
      glBufferData(GL_ARRAY_BUFFER, kUpBufferSize, nullptr, GL_STREAM_DRAW);
      offset = 0;
    }
    // Unsynchronised mapping is possible because the ranges between two restarts don't overlap; a
    // draw still in progress reads a different part.
    void* dst = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(offset), bytesNeeded,
                                 GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (!dst) return;
    std::memcpy(dst, bytes, bytesNeeded);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    upOffset_ = offset + bytesNeeded;
    SetAttributes(int64_t(offset), c.stride, 0);
    glDrawArrays(PrimitiveOf(c.type), 0, GLsizei(VertexCountOf(D3DPRIMITIVETYPE(c.type), c.count)));
  }

  static constexpr uint32_t kUpBufferSize = 8u << 20;
  // The texture unit used for creation and uploads. It must lie above the units used for drawing,
  // since BindTextures remembers what those hold and wouldn't notice a change.
  static constexpr GLenum kScratchUnit = 31;

  CDevice* device_;
  SDL_Window* window_ = nullptr;
  bool ownsWindow_ = false;
  SDL_GLContext context_ = nullptr;
  std::thread thread_;
  // Guards the queue, the counters and the flags below, down to held_. The render-thread state
  // further down has no lock, because other threads reach it through commands only.
  std::mutex mutex_;
  // cv_ wakes the render thread, doneCv_ the threads that wait for progress, and startCv_ the
  // caller of Start.
  std::condition_variable cv_, doneCv_, startCv_;
  std::deque<CommandBuffer> queue_;
  uint64_t submitted_ = 0, completed_ = 0;
  static constexpr size_t kMaxQueuedBytes = 32u << 20;
  size_t queuedBytes_ = 0;  // of the buffers queued and the one running
  bool stop_ = false, stopped_ = false, started_ = false;
  bool held_ = false;  // the test hook: see HoldRenderThread
  int slowSceneMs_ = 0;  // the test hook: see Start
  std::string startError_;

  // Render-thread state.
  DeviceState state_;
  CTextureBase* textures_[kMaxSamplers] = {};
  CSurface* targets_[kMaxRenderTargets] = {};
  CSurface* depth_ = nullptr;
  CSurface* backBuffer_ = nullptr;
  CVertexDeclaration* declaration_ = nullptr;
  CmdStream streams_[kMaxStreams] = {};
  CBuffer* indices_ = nullptr;
  CShader* vertexShader_ = nullptr;
  CShader* pixelShader_ = nullptr;
  std::vector<float> vc_, pc_;
  uint64_t vcVersion_ = 1, pcVersion_ = 1;
  D3DVIEWPORT9 viewport_{0, 0, 1, 1, 0.0f, 1.0f};
  D3DVIEWPORT9 applied_{0, 0, 0, 0, -1.0f, -1.0f};  // what GL has; never a valid viewport at start
  RECT scissor_{};
  bool rasterDirty_ = true, fboDirty_ = true, textureDirty_ = true, programDirty_ = true;
  bool samplerDirty_[kMaxSamplers] = {};
  bool hasDepth_ = false, hasStencil_ = false;
  GLuint vao_ = 0, upBuffer_ = 0, boundFbo_ = 0;
  uint64_t upOffset_ = 0;
  GLuint samplers_[kMaxSamplers] = {};
  GLuint boundTexture_[kMaxSamplers] = {};
  GLenum boundTarget_[kMaxSamplers] = {};
  uint32_t enabledAttributes_ = 0;
  std::map<FboKey, GLuint> fbos_;
  std::unordered_map<std::string, Program> programs_;
  std::unordered_map<std::string, GLuint> shaders_;
  std::set<CResource*> created_;  // buffers and textures with a GL record
  std::string programKey_;
  std::set<GLenum> reportedErrors_;
  // Points into programs_, so whoever erases an entry there has to clear it first.
  Program* currentProgram_ = nullptr;
};

}  // namespace

std::unique_ptr<IExecutor> CreateGlExecutor(CDevice* device, const D3DPRESENT_PARAMETERS& params, std::string* error) {
  auto executor = std::make_unique<GlExecutor>(device);
  std::string why;
  // After a failure, Start has already joined its thread and destroyed a window of its own, so the
  // executor can simply be dropped.
  if (!executor->Start(params, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  return executor;
}

}  // namespace platform::gfx
